// The navigation menu: the form of a split view's sidebar that the backend shows as one native menu ("qel.nav_menu")
// holding the whole sidebar as one value. What the user does on it comes back as node events: a row chosen (its id
// is written into the split view's selection and reported as the route), a row moved (kind 0: both ids must pass the
// move guard), a row regrouped (kind 1: the regroup check on the current rows decides), the toggle pressed, and the
// tab strip's commands. The node is also a target of the reorder list command, answered by the same checks (a refusal
// comes back as its text). Never calls the toolkit.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/nav/menu_value.hpp"
#include "qel_pieces/nav/presentation.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/signal.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_pieces::nav {

// Kind 0: a move between two rows, allowed when the guard answers true for both ids.
struct NavMenuMove {
    qel::SharedFn<bool(const std::string& id)> guard;
    qel::SharedFn<void(const std::string& from, const std::string& to)> on_move;
};

// Kind 1: a regroup between two display positions; the handler gets the move, or none when the row stays in place.
struct NavMenuRegroup {
    std::shared_ptr<NavSpec> spec;
    MobilityFn mobility;
    qel::SharedFn<void(std::optional<NavMoveTo> move)> on_regroup;
};

using RowPredicate = qel::SharedFn<bool(const std::optional<std::string>& id)>;

// A split view's gate as its menu sees it: choosing a row while one pane is shown at a time and the gate is closed
// shows the gated content (the middle column as a page).
struct NavMenuGate {
    NodeId nav {};
    std::shared_ptr<NavPresentation> presentation;
    qel_reactive::Signal<bool> gate;
    std::optional<RowPredicate> filter;
};

struct NavMenuToggle {
    FlagSource value;
    qel::SharedFn<void()> action;
};

struct NavMenuProps {
    NavRowTable table;
    std::optional<uint64_t> selected;
    // Receives the menu node's id.
    std::shared_ptr<NodeId> menu_node;
    std::variant<std::monostate, NavMenuMove, NavMenuRegroup> reorder;
    std::optional<NavMenuToggle> on_toggle;
    std::optional<qel::SharedFn<void(const qel_core::tree::NodeEventValue&)>> on_command;
    // The split view's row ids and page names, read when a row is chosen.
    std::shared_ptr<std::vector<std::optional<std::string>>> row_ids;
    std::shared_ptr<std::vector<std::string>> page_names;
    qel_reactive::Signal<std::optional<std::string>> selection;
    // The rows, flattened again when a reorder command asks for a move.
    std::shared_ptr<NavSpec> spec;
    std::optional<NavMenuGate> gate;
};

NodeId nav_menu_build(NavMenuProps props, NodeId parent);

} // namespace qel_pieces::nav
