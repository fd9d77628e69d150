/*
 * Keeps the build-time stacks of navigation scopes and guards, and turns what they hold into a
 * registered page. The bracket objects push on construction and pop the last element on
 * destruction, so their lifetimes must nest, and nav_register_entry has to run while the enclosing
 * brackets are alive because it reads both stacks. The rest serves a built navigation node:
 * NavLayout sizes its children from shared cells, nav_remove_page tears down one page, and the
 * back action functions treat a scope's list as a stack whose last element is current.
 */
#include "qel_pieces/nav/context.hpp"

#include "qel_core/nav.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/owner.hpp"

namespace qel_pieces::nav {

namespace tree = qel_core::tree;
namespace layout = qel_core::layout;

NavScopeBracket::NavScopeBracket(std::optional<NavScope> scope)
{
    nav_build_state().scopes.borrow_mut()->push_back(std::move(scope));
}

NavScopeBracket::~NavScopeBracket()
{
    // Declared outside the inner block so that the popped scope is destroyed after the borrow
    // ends; destruction that reached this stack again would otherwise meet a list that is still
    // mutably borrowed.
    std::optional<NavScope> dropped;
    {
        auto scopes = nav_build_state().scopes.borrow_mut();
        if (!scopes->empty()) {
            dropped = std::move(scopes->back());
            scopes->pop_back();
        }
    }
}

NavGuardBracket::NavGuardBracket(qel::SharedFn<bool()> guard)
{
    nav_build_state().guards.borrow_mut()->push_back(std::move(guard));
}

NavGuardBracket::~NavGuardBracket()
{
    // As with scopes, this hold on the guard is given up only once the list has been released.
    std::optional<qel::SharedFn<bool()>> dropped;
    {
        auto guards = nav_build_state().guards.borrow_mut();
        if (!guards->empty()) {
            dropped = std::move(guards->back());
            guards->pop_back();
        }
    }
}

ToolbarScopeBracket::ToolbarScopeBracket(
    NodeId node, uint8_t kind, NodeId window, std::optional<qel_core::toolbar::Condition> condition)
{
    qel_core::toolbar::push_toolbar_scope(node, kind, window, std::move(condition));
}

ToolbarScopeBracket::~ToolbarScopeBracket()
{
    qel_core::toolbar::pop_toolbar_scope();
}

size_t nav_depth()
{
    return nav_build_state().scopes.borrow()->size();
}

uint64_t nav_register_entry(NavEntryOps ops)
{
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    std::optional<CoverScope> cover = enclosing_cover_scope(owner);
    // Under a cover the stamp is shared, so the priority closure below follows later changes to
    // it; without a cover the page gets a stamp of its own, starting at 0.
    std::shared_ptr<uint64_t> stamp = cover ? cover->stamp : std::make_shared<uint64_t>(0);
    // Copies the guard stack as it stands now, because the brackets pop their guards while the
    // page goes on asking. With no guards the page always counts as active.
    auto guards = std::make_shared<const std::vector<qel::SharedFn<bool()>>>(*nav_build_state().guards.borrow());
    auto page = std::make_shared<qel_core::nav::NavPage>();
    page->open = std::move(ops.open);
    page->back = std::move(ops.back);
    page->top = std::move(ops.top);
    page->push = std::move(ops.push);
    page->segments = std::move(ops.segments);
    page->priority = [stamp] { return *stamp; };
    page->active = [guards] {
        for (const auto& guard : *guards)
            if (!guard())
                return false;
        return true;
    };
    // Two open scopes inside a cover of level 3 give order 5.
    page->order = nav_depth() + (cover ? cover->level : 0);
    uint64_t id = qel_core::nav::nav_register_page(std::move(page));
    // Ties the entry to the owner that was current at registration. Unregistering is skipped if
    // the core state is already gone when the cleanup runs.
    qel_reactive::add_owner_cleanup(owner, [id] {
        if (qel_core::core_state_available())
            qel_core::nav::unregister_nav_entry(id);
    });
    return id;
}

void nav_send(NodeId nav, NavNodeValue value)
{
    tree::send_value(tree::kind_node<tree::kinds::Nav>(nav), std::move(value), 0);
}

tree::LayoutParams nav_node_params()
{
    tree::LayoutParams params;
    params.fills_width = true;
    params.fills_height = true;
    return params;
}

layout::Size NavLayout::measure(layout::LayoutContext&, const std::vector<NodeId>&, layout::ProposedSize proposal) const
{
    // Each axis falls back separately: a proposal of width 300 with no height measures 300 by 640.
    return { proposal.width.value_or(480), proposal.height.value_or(640) };
}

void NavLayout::place(layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const
{
    NavPresentation state = *m_cells.presentation;
    bool has_middle = m_cells.middle->index != 0;
    for (NodeId child : children) {
        // A stored size takes precedence over the pane calculation. It is copied out so that the
        // borrow of the map ends before the child is placed.
        std::optional<layout::Size> stored;
        if (m_cells.page_sizes) {
            auto sizes = m_cells.page_sizes->borrow();
            if (auto found = sizes->find(child); found != sizes->end())
                stored = found->second;
        }
        if (stored) {
            cx.place_child_unmirrored(child, { 0, 0, stored->width, stored->height });
            continue;
        }
        NavPane pane = NavPane::Content;
        // Index 0 means there is no such pane, so it is ruled out before comparing. A child that
        // matches neither cell is laid out as content.
        if (m_cells.sidebar->index != 0 && child == *m_cells.sidebar)
            pane = NavPane::Sidebar;
        else if (has_middle && child == *m_cells.middle)
            pane = NavPane::Middle;
        double width
            = nav_pane_width(state, pane, bounds.width, m_cells.middle_width, *m_cells.middle_shown, has_middle);
        cx.place_child_unmirrored(child, { 0, 0, width, bounds.height });
    }
}

namespace {

class FunctionPiece final : public Piece {
public:
    explicit FunctionPiece(std::move_only_function<NodeId(NodeId)> build)
        : m_build(std::move(build))
    { }
    NodeId build(NodeId parent) && override { return m_build(parent); }

private:
    std::move_only_function<NodeId(NodeId)> m_build;
};

} // namespace

PieceBox nav_piece(std::move_only_function<NodeId(NodeId parent)> build)
{
    return std::make_unique<FunctionPiece>(std::move(build));
}

void nav_remove_page(const NavScope& scope, const NavPageEntry& page, bool sync)
{
    // The owner is disposed while the node is still in the tree. The size entry goes as well, so
    // NavLayout cannot find a leftover size under this node.
    qel_reactive::dispose_owner(page.owner);
    if (scope.page_sizes)
        scope.page_sizes->borrow_mut()->erase(page.node);
    if (sync)
        tree::tree_remove_node_and_sync(page.node);
    else
        tree::tree_remove_node(page.node);
}

void nav_drop_back_action(const NavScope& scope)
{
    // Locals are destroyed in reverse order, so declaring this before the borrow releases the list
    // first and destroys the action afterwards.
    std::optional<BackAction> dropped;
    auto actions = scope.back_actions->borrow_mut();
    if (!actions->empty()) {
        dropped = std::move(actions->back());
        actions->pop_back();
    }
}

void nav_push_back_action(const NavScope& scope, BackAction action)
{
    scope.back_actions->borrow_mut()->push_back(std::move(action));
}

void nav_call_back_action(const NavScope& scope, bool native)
{
    // The action is copied and called after the borrow ends, so it may itself push or drop back
    // actions on this scope. An empty list does nothing.
    std::optional<BackAction> action;
    {
        auto actions = scope.back_actions->borrow();
        if (!actions->empty())
            action = actions->back();
    }
    if (action)
        (*action)(native);
}

} // namespace qel_pieces::nav
