// What the navigation pieces keep per interface thread while they build: the stack of enclosing navigation scopes,
// the guards that may veto leaving, and the counter of presentation stamps (the most recently presented cover has
// the largest). Also the context value a cover gives its content, back handlers registered under the current owner,
// the capture of the current toolbar context, and the condition that decides whether a page's toolbar items count.
// Interface thread only; every cell is borrow-checked and released before anything it holds is called.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/toolbar_records.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qel_pieces {

using qel_core::tree::NodeId;

// The last size each page of a navigation reported, by page node.
using PageSizes = std::shared_ptr<qel::BorrowCell<std::unordered_map<NodeId, qel_core::layout::Size>>>;

// A navigation's back actions, innermost last: each takes whether the native view already popped its page itself.
using BackAction = qel::SharedFn<void(bool native)>;
using BackActions = std::shared_ptr<qel::BorrowCell<std::vector<BackAction>>>;

// What a navigation piece pushes while it builds a page's content; copies share every part. Pieces built inside find
// the navigation node their pages go to.
struct NavScope {
    NodeId node {};
    PageSizes page_sizes;
    BackActions back_actions;
    // Set while a gated selection shows the middle column as a page.
    std::shared_ptr<bool> gated;
    // The attached navigation menu's node (index 0: none).
    std::shared_ptr<NodeId> menu_node;
    // While set, a page stack built inside makes a navigation node of its own instead of pushing its pages here (a
    // split view side by side).
    std::shared_ptr<bool> no_join;
    // What `node_hold_adjust` counts.
    std::shared_ptr<uint64_t> hold_count;
};

// A new scope of the node with empty parts.
NavScope nav_scope_new(NodeId node);

struct NavBuildState {
    // Innermost last; its length is the navigation depth.
    qel::BorrowCell<std::vector<std::optional<NavScope>>> scopes;
    qel::BorrowCell<std::vector<qel::SharedFn<bool()>>> guards;
    uint64_t next_stamp { 1 };
};

// The thread's record, created on first use.
NavBuildState& nav_build_state();

// A copy of the innermost scope; none when the stack is empty or its top entry is.
std::optional<NavScope> innermost_nav_scope();

// Takes the next presentation stamp.
uint64_t take_presentation_stamp();

// The context value a cover provides to the owner of its content.
struct CoverScope {
    // The cover's current presentation stamp, 0 while it is closed.
    std::shared_ptr<uint64_t> stamp;
    // The enclosing cover's level plus 1.
    uint64_t level { 0 };
    static constexpr std::string_view qel_type_name = "CoverScope";
};

// The enclosing cover's scope as seen from the owner (the current one when none is given).
std::optional<CoverScope> enclosing_cover_scope(std::optional<qel_reactive::NodeKey> from = std::nullopt);

using BackEnabled = std::variant<bool, qel::SharedFn<bool()>>;

// Registers a back handler for the node under the current owner: ranked by the enclosing cover's stamp at the time of
// asking (0 outside every cover), allowed by the guards as they are now, enabled by `enabled`. The registration ends
// with the owner; an effect tells the window whenever the handler's enabled state changes.
void back_handler_attach(NodeId node, BackEnabled enabled, qel::SharedFn<void()> handler);

struct ToolbarContextCapture {
    NodeId host {};
    std::optional<qel_core::toolbar::Condition> context;
    // The innermost toolbar scope's node and whether one is open.
    std::pair<bool, NodeId> scope;
    uint8_t scope_flag { 0 };
};

ToolbarContextCapture capture_toolbar_context();

using PageToolbarCondition = qel::SharedFn<bool()>;
using VetoSignal = qel_reactive::Signal<std::optional<qel::SharedFn<bool()>>>;

// True unless the gate is closed; a bypass holding false opens a gated page even against the veto; otherwise the
// veto's answer, negated. A disposed gate counts as closed, a disposed or empty veto as no veto.
PageToolbarCondition nav_toolbar_condition(std::optional<qel_reactive::Signal<bool>> gate,
    std::optional<qel_reactive::Signal<bool>> bypass, std::optional<VetoSignal> veto);

// Also requires the innermost toolbar build context, when there is one.
PageToolbarCondition wrap_with_toolbar_context(PageToolbarCondition condition);

} // namespace qel_pieces
