/*
 * Builds pages and dynamic content inside a given guard and toolbar scope. One path swaps the
 * innermost guard for the length of a build; the other records the toolbar context in a shared
 * cell and reopens it whenever conditional content is built later. The guard list lives in the
 * shared nav_build_state, so each replacement must be paired with a restore in nesting order.
 */
#include "qel_pieces/nav/scoped_builds.hpp"

#include "qel_core/toolbar.hpp"
#include "qel_pieces/nav/context.hpp"

namespace qel_pieces::nav {

std::optional<NavGuard> nav_guard_replace_top(NavGuard guard)
{
    std::optional<NavGuard> previous;
    auto guards = nav_build_state().guards.borrow_mut();
    if (!guards->empty()) {
        previous = std::move(guards->back());
        guards->pop_back();
    }
    guards->push_back(std::move(guard));
    return previous;
}

void nav_guard_restore(std::optional<NavGuard> previous)
{
    // Declared before the borrow so that it is destroyed after it: the guard's destructor then
    // runs with the list free to be borrowed again.
    std::optional<NavGuard> dropped;
    auto guards = nav_build_state().guards.borrow_mut();
    if (!guards->empty()) {
        dropped = std::move(guards->back());
        guards->pop_back();
    }
    if (previous)
        guards->push_back(std::move(*previous));
}

namespace {

// Puts the guard innermost for its lifetime.
class GuardReplacement {
public:
    explicit GuardReplacement(NavGuard guard)
        : m_previous(nav_guard_replace_top(std::move(guard)))
    { }
    ~GuardReplacement() { nav_guard_restore(std::move(m_previous)); }
    GuardReplacement(const GuardReplacement&) = delete;
    GuardReplacement& operator=(const GuardReplacement&) = delete;

private:
    // Empty if there was no guard to replace; the destructor then only pops.
    std::optional<NavGuard> m_previous;
};

} // namespace

NodeId nav_page_in_toolbar_scope(NavGuard guard, NodeId node, NodeId window,
    std::optional<qel_core::toolbar::Condition> parent_condition, std::move_only_function<NodeId(NodeId)> content,
    NodeId parent)
{
    // The order matters: the scope opens under the new guard and closes before the old guard
    // returns.
    GuardReplacement replaced(std::move(guard));
    ToolbarScopeBracket scope(node, 3, window, std::move(parent_condition));
    return content(parent);
}

ScopeCapture scope_capture_new()
{
    return std::make_shared<qel::BorrowCell<std::optional<ToolbarContextCapture>>>();
}

NodeId build_in_captured_scope(PieceBox piece, const ScopeCapture& capture, NodeId parent)
{
    bool open = false;
    NodeId node {};
    NodeId host {};
    uint8_t kind = 0;
    // The fields are copied out so that the cell is no longer borrowed while build_piece runs.
    std::optional<qel_core::toolbar::Condition> context;
    {
        auto recorded = capture->borrow();
        if (recorded->has_value() && (*recorded)->scope.first) {
            open = true;
            node = (*recorded)->scope.second;
            host = (*recorded)->host;
            kind = (*recorded)->scope_flag;
            context = (*recorded)->context;
        }
    }
    if (!open)
        return build_piece(std::move(piece), parent);
    ToolbarScopeBracket scope(node, kind, host, std::move(context));
    return build_piece(std::move(piece), parent);
}

NodeId capture_and_build_dynamic(ConditionalProps dynamic, const ScopeCapture& capture, NodeId parent)
{
    {
        // The old capture is moved out and destroyed only after the mutable borrow has ended.
        std::optional<ToolbarContextCapture> dropped = std::exchange(*capture->borrow_mut(), capture_toolbar_context());
    }
    auto in_scope = [capture](qel::SharedFn<PieceBox()> make) {
        return qel::SharedFn<PieceBox()>([capture, make] {
            // make() runs outside the captured scope; only the build happens inside it. Sharing
            // the box lets the closure be copied although the piece can only be moved, and the
            // first build uses the piece up.
            auto made = std::make_shared<PieceBox>(make());
            return nav_piece(
                [capture, made](NodeId into) { return build_in_captured_scope(std::move(*made), capture, into); });
        });
    };
    dynamic.content = in_scope(dynamic.content);
    if (dynamic.fallback)
        dynamic.fallback = in_scope(*dynamic.fallback);
    return kind_build(std::move(dynamic), parent);
}

} // namespace qel_pieces::nav
