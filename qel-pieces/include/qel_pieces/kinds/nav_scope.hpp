// What the navigation pieces keep per interface thread while they build: the stack of enclosing navigation scopes,
// the guards that may veto leaving, and the counter of presentation stamps (the most recently presented cover has
// the largest). Also the context value a cover gives its content, back handlers registered under the current owner,
// the capture of the current toolbar context, and the condition that decides whether a page's toolbar items count.
// Interface thread only; every cell is borrow-checked and released before anything it holds is called.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/toolbar_records.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_pieces {

using qel_core::tree::NodeId;

// What a navigation piece pushes while it builds a page's content. The three shared values are the navigation
// piece's own; the hold count is what `node_hold_adjust` works on.
struct NavScope {
    NodeId node {};
    std::shared_ptr<void> first;
    std::shared_ptr<void> second;
    std::shared_ptr<void> third;
    std::shared_ptr<uint64_t> hold_count;
};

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
