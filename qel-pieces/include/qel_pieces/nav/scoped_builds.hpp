// Builds that run under a context recorded or chosen earlier: content a dynamic piece rebuilds long after its page was
// built still puts its toolbar items into the scope that was open when the piece was set up; a page's content built
// with its own navigation guard innermost. Every bracket is undone also when the build unwinds.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/toolbar_records.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/nav_scope.hpp"
#include "qel_pieces/piece.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace qel_pieces::nav {

using NavGuard = qel::SharedFn<bool()>;

// Replaces the innermost guard (answering it, none when there was none) and puts the new one innermost.
std::optional<NavGuard> nav_guard_replace_top(NavGuard guard);
// Drops the innermost guard and puts the previous one back, when given.
void nav_guard_restore(std::optional<NavGuard> previous);

// Builds the content with the guard innermost, inside a toolbar scope of kind 3 for the node, then puts the guards
// back as they were; answers the content's node.
NodeId nav_page_in_toolbar_scope(NavGuard guard, NodeId node, NodeId window,
    std::optional<qel_core::toolbar::Condition> parent_condition, std::move_only_function<NodeId(NodeId)> content,
    NodeId parent);

// The toolbar scope open when a page's content was set up, for its later rebuilds.
using ScopeCapture = std::shared_ptr<qel::BorrowCell<std::optional<ToolbarContextCapture>>>;

ScopeCapture scope_capture_new();

// Builds the piece inside the recorded scope when one was open at the recording, else as it is.
NodeId build_in_captured_scope(PieceBox piece, const ScopeCapture& capture, NodeId parent);

// Records the scope open now, then builds a dynamic piece whose every build, now or on a later rebuild, runs in it.
NodeId capture_and_build_dynamic(ConditionalProps dynamic, const ScopeCapture& capture, NodeId parent);

} // namespace qel_pieces::nav
