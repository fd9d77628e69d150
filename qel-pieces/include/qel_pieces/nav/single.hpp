// The single page: a "qel.nav" node with one root page showing one piece of content under a title, a host for page
// stacks built inside it (their pages are pushed onto this node). An optional gate opens a page over the root with a
// row's page and closes it again (a back request closes it too); the title follows the gate. Joined form: built with
// an enclosing navigation's scope, it makes no node and its gated page goes onto that navigation. Registers a route
// entry that can only close the gate. Never calls the toolkit except through tree accesses.
#pragma once

#include "qel_pieces/kinds/nav_scope.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/signal.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_pieces::nav {

struct NavSingleProps {
    std::string title;
    std::move_only_function<NodeId(NodeId parent)> content;
    // A second condition of the root page's toolbar items: while it holds false they are shown even against a veto.
    std::optional<qel_reactive::Signal<bool>> toolbar_gate;
    std::vector<ToolbarItems> toolbars;
    // The title while the gate is open, and otherwise (the plain title when absent).
    std::optional<TextValue> gated_title;
    std::optional<TextValue> dynamic_title;
    std::optional<qel_reactive::Signal<bool>> gate;
    // The row whose page the gate opens.
    std::optional<std::string> row_id;
    std::shared_ptr<NavSpec> spec;
    // Given: join this navigation instead of making a node.
    std::optional<NavScope> join;
};

// Answers the "qel.nav" node, or in the joined form the content's node.
NodeId nav_single_build(NavSingleProps props, NodeId parent);

} // namespace qel_pieces::nav
