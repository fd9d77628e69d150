/*
 * Keeps a stack of navigation pages in line with a signal that holds a list of keys. The build
 * either creates its own navigation node or joins the enclosing one, then sets up an effect that
 * compares the keys with the pages already pushed and pops and pushes the difference. Back actions
 * and the registered entry go through an operations object over the same signal, so the signal
 * stays the source from which pages follow. One state object, shared by these parts, records the
 * pushed pages, the depth and the back hold.
 */
#include "qel_pieces/nav/stack.hpp"

#include "qel_core/nav.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/nav/stack_plan.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/watch.hpp"

namespace qel_pieces::nav {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;
using qel_core::toolbar::Condition;

namespace {

// Shared by the effect, the watch and the cleanup of one stack. The pages list holds pushed pages
// only, bottom to top; the root page is not in it, so an empty list means the root is showing.
struct StackState {
    NavScope scope;
    bool own_node { false };
    qel_reactive::NodeKey owner {};
    NodeId window {};
    std::optional<Condition> parent_condition;
    // The number of keys, read by the toolbar conditions to tell which page is on top.
    qel_reactive::Signal<uint64_t> depth;
    StackPageBuilder page;
    std::optional<qel::SharedFn<std::string(const std::string&)>> page_title;
    // Shared with the stack's operations object; pop_top_page asks it whether a pop still has to
    // be sent to the node.
    std::shared_ptr<NativePops> native_pops = std::make_shared<NativePops>();
    qel::BorrowCell<std::vector<NavPageEntry>> pages;
    // Set when the caller gave an on_back handler. The next field tells whether the hold is in
    // force now, so that it is raised and released in turn.
    bool holds_on_back { false };
    bool holding { false };
    // The keys of the last sync. Empty before the first run, so the first run goes through even
    // for an empty stack.
    std::optional<std::vector<std::string>> previous;
    BackAction back_action;
};

// Without a title function the key itself serves as the title.
std::string page_title_of(const StackState& state, const std::string& key)
{
    return state.page_title ? (*state.page_title)(key) : key;
}

// Active while the enclosing toolbar context holds and the stack's depth is the position (0: the root page).
Condition depth_condition(const StackState& state, uint64_t position)
{
    return [parent = state.parent_condition, depth = state.depth, position] {
        if (parent && !(*parent)())
            return false;
        // If the depth can no longer be read, the fallback is the largest 64-bit value, which no
        // page position reaches, so the condition is false.
        return depth.try_get().value_or(~uint64_t(0)) == position;
    };
}

// Undoes one push_page: takes the entry off, tells the node, removes the page and drops one back
// action. Does nothing on an empty stack.
void pop_top_page(StackState& state)
{
    NavPageEntry page;
    {
        // The inner block ends the mutable borrow before the calls below, so none of them runs
        // while the list is borrowed.
        auto pages = state.pages.borrow_mut();
        if (pages->empty())
            return;
        page = std::move(pages->back());
        pages->pop_back();
    }
    if (state.native_pops->take_or_pop())
        nav_send(state.scope.node, NavNodeValue { NavNodeValue::Pop {} });
    nav_remove_page(state.scope, page, false);
    nav_drop_back_action(state.scope);
}

// Builds the page and its content first, then announces it to the node, and records it last. The
// position is the depth at which this page is on top, so the first page above the root has
// position 1.
void push_page(StackState& state, const std::string& key, uint64_t position)
{
    std::string title = page_title_of(state, key);
    NodeId page = nav_page_build(state.scope.node, NavPageProps { title, NavPageRole::Page }, state.scope.page_sizes);
    // Each page gets its own owner, kept in its entry, so its reactive parts can be disposed apart
    // from the other pages.
    qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(state.owner);
    qel_reactive::with_owner(owner, [&] {
        // Makes this scope the innermost one while the content builds, which is how a stack nested
        // in the page finds it and joins.
        NavScopeBracket joined(state.scope);
        ToolbarScopeBracket scope(page, 3, state.window, depth_condition(state, position));
        build_piece(state.page(key), page);
    });
    nav_send(state.scope.node, NavNodeValue { NavNodeValue::Pushed { title, false } });
    // One back action per page; pop_top_page drops one in return, and the two must stay paired.
    nav_push_back_action(state.scope, state.back_action);
    state.pages.borrow_mut()->push_back({ key, owner, page });
}

void sync(StackState& state, const std::vector<std::string>& keys)
{
    std::vector<std::string> shown;
    for (const NavPageEntry& page : *state.pages.borrow())
        shown.push_back(page.key);
    // The plan says how many pages to pop from the top, how many stay and which keys to push.
    NavStackPlan plan = nav_stack_plan(shown, keys);
    // Pops come first because new pages go on top of the kept ones.
    for (size_t i = 0; i < plan.pop; ++i)
        pop_top_page(state);
    for (size_t i = 0; i < plan.push.size(); ++i)
        push_page(state, plan.push[i], plan.keep + i + 1);
    // Set after the new pages are built, so the toolbar conditions change over to a page that
    // exists.
    state.depth.set(keys.size());
    if (state.holds_on_back) {
        bool holding = !state.pages.borrow()->empty();
        // Adjusts only on a change between empty and not empty; going from one page to three
        // leaves the hold alone.
        if (holding != state.holding) {
            state.holding = holding;
            node_hold_adjust(state.scope, holding);
        }
    }
    tree::tree_sync_native();
}

// Pops every page this stack pushed onto an enclosing navigation (or only disposes their owners once its node is
// gone).
void release_joined(StackState& state)
{
    // With the node gone there is nothing to pop from, so only the owners are disposed. The list
    // is emptied first, and its borrow has ended before the owners' cleanup runs.
    if (!tree::tree_contains(state.scope.node)) {
        std::vector<NavPageEntry> pages = std::exchange(*state.pages.borrow_mut(), {});
        for (const NavPageEntry& page : pages)
            qel_reactive::dispose_owner(page.owner);
        return;
    }
    if (state.holding) {
        state.holding = false;
        node_hold_adjust(state.scope, false);
    }
    // The borrow in the condition is a temporary that ends before the body, which pop_top_page
    // needs to borrow the list mutably.
    while (!state.pages.borrow()->empty())
        pop_top_page(state);
    tree::tree_sync_native();
}

// No key means that the root page is showing.
std::optional<std::string> top_key(const std::vector<std::string>& keys)
{
    if (keys.empty())
        return std::nullopt;
    return keys.back();
}

} // namespace

NavStackProps nav_stack_spec_new(qel_reactive::Signal<std::vector<std::string>> stack, PieceBox root)
{
    NavStackProps props;
    props.stack = stack;
    // The box is shared by copies of the builder, but building moves its content out, so the root
    // can be built only once.
    auto held = std::make_shared<PieceBox>(std::move(root));
    props.root = [held](NodeId parent) { return build_piece(std::move(*held), parent); };
    // Until a page builder is set, pushed keys show an empty page.
    props.page = [](const std::string&) { return nav_empty_page(); };
    return props;
}

NavStackProps nav_stack_set_page_builder(NavStackProps props, StackPageBuilder page)
{
    props.page = std::move(page);
    return props;
}

NavStackProps nav_stack_set_title_text(NavStackProps props, TextValue title)
{
    // Wraps the title in a function that reads it anew on each call.
    props.title = qel_core::text_from_fn([title = std::move(title)] { return qel_core::text_get(title); });
    return props;
}

NavStackProps nav_stack_set_title_localized(NavStackProps props, LocalizedText title)
{
    props.title = localized(std::move(title));
    return props;
}

// The order matters: restored keys go into the signal and the root is built before the effect
// first syncs, so pushed pages land above the root. Returns the new navigation node, or the root's
// own node when joining an enclosing navigation.
NodeId nav_stack_build(NavStackProps props, NodeId parent)
{
    std::string title = qel_core::text_get_untracked(props.title);
    auto state = std::make_shared<StackState>();
    state->parent_condition = qel_core::toolbar::toolbar_build_context();
    state->depth = qel_reactive::create_signal<uint64_t>(0);
    state->owner = qel_reactive::current_owner();
    state->window = qel_core::toolbar::current_window_id();
    state->page = props.page;
    state->page_title = props.page_title;
    state->holds_on_back = props.on_back.has_value();

    // A deep link takes precedence over the restored stack. If nothing can be restored, the
    // caller's keys stay.
    if (props.route_key && !qel_core::nav::has_deeplink_env()) {
        std::optional<std::vector<std::string>> keys
            = nav_restored_stack(qel_core::nav::call_nav_hook(*props.route_key), false);
        if (keys)
            props.stack.set(std::move(*keys));
    }

    std::optional<NavScope> enclosing = innermost_nav_scope();
    // Joins only an enclosing scope that has a node, index 0 counting as none, and that does not
    // forbid joining.
    state->own_node = !enclosing || enclosing->node.index == 0 || (enclosing->no_join && *enclosing->no_join);
    NodeId result {};
    if (state->own_node) {
        state->scope = nav_scope_new({});
        NavNodeProps node_props;
        node_props.title = title;
        NavLayoutCells cells;
        cells.page_sizes = state->scope.page_sizes;
        state->scope.node = tree::build_kind<tree::kinds::Nav>(
            parent, node_props, std::make_shared<NavLayout>(std::move(cells)), nav_node_params(), 1);
        result = state->scope.node;
        NodeId root_page = nav_page_build(result, NavPageProps { title, NavPageRole::Page }, state->scope.page_sizes);
        NavScopeBracket pushed(state->scope);
        // Position 0 makes the root's toolbar items active only while no page is pushed.
        ToolbarScopeBracket scope(root_page, 3, state->window, depth_condition(*state, 0));
        props.root(root_page);
        for (ToolbarItems& group : props.toolbars)
            toolbar_mount_items(root_page, std::move(group));
    } else {
        // The copied scope points at the enclosing node, so pushed pages go there; the root is
        // built straight into the parent without a page of its own.
        state->scope = *enclosing;
        {
            NavScopeBracket pushed(state->scope);
            result = props.root(parent);
        }
        for (ToolbarItems& group : props.toolbars)
            toolbar_mount_items(std::nullopt, std::move(group));
    }

    NavStackOps ops(props.stack, props.on_back, state->native_pops);
    // Must be set before the effect below, since the first sync may already push pages that
    // register this action.
    state->back_action = [ops](bool native) { ops.back_dispatch(native); };

    std::weak_ptr<StackState> weak = state;
    qel_reactive::create_effect(
        [state, stack = props.stack] {
            std::vector<std::string> keys = stack.get();
            if (state->previous && *state->previous == keys)
                return;
            // Only the stack signal is tracked. Without untrack, signals read by page builders
            // would rerun the sync.
            qel_reactive::untrack([&] { sync(*state, keys); });
            state->previous = std::move(keys);
        },
        0);
    qel_reactive::watch([stack = props.stack] { return stack.with([](const auto& keys) { return top_key(keys); }); },
        [weak](const std::optional<std::string>& top) {
            auto state = weak.lock();
            if (!state || !top)
                return;
            bool innermost = false;
            {
                auto actions = state->scope.back_actions->borrow();
                // Several stacks can share one node through joining. The title is sent only if the
                // latest back action is this stack's own, so a stack underneath does not overwrite
                // the title of the page on top.
                innermost = !actions->empty() && actions->back() == state->back_action;
            }
            if (innermost)
                nav_send(state->scope.node, NavNodeValue { NavNodeValue::Title { page_title_of(*state, *top) } });
        });
    // Covers the root's title, which the watch above skips when there are no keys. Emptiness is
    // part of the watched value, so the title is sent again on return to the root and not just
    // when its text changes.
    if (state->own_node && std::holds_alternative<qel_core::TextFn>(props.title.value)) {
        qel_reactive::watch(
            [title = props.title, stack = props.stack] {
                return std::make_pair(
                    qel_core::text_get(title), stack.with([](const auto& keys) { return keys.empty(); }));
            },
            [node = state->scope.node](const std::pair<std::string, bool>& now) {
                if (now.second)
                    nav_send(node, NavNodeValue { NavNodeValue::Title { now.first } });
            });
    }
    if (props.route_key) {
        qel_reactive::watch([stack = props.stack] { return qel_core::nav::format_route(stack.get()); },
            [key = *props.route_key](const std::string& route) { qel_core::nav::notify_nav_hook(key, route); });
    }

    if (state->own_node) {
        // Only the stack that made the node handles its events; a joined stack relies on the back
        // actions it adds to the shared scope. The back flag is passed on to the action as its
        // native argument.
        attach_node_handler(state->scope.node, [scope = state->scope](tree::NodeEventValue& payload) {
            if (auto* route = std::get_if<event::Text28>(&payload))
                qel_core::nav::navigate_route(route->text);
            else if (auto* back = std::get_if<event::Back>(&payload))
                nav_call_back_action(scope, back->flag != 0);
        });
    } else {
        // A joined stack's pages sit on a node it does not own, so it has to take them down itself
        // when its owner is cleaned up.
        qel_reactive::add_owner_cleanup(state->owner, [state] { release_joined(*state); });
    }

    // The functions hold copies of the operations object, not the state, so the registered entry
    // does not keep the state alive through a direct capture.
    nav_register_entry({ [ops](std::string_view text) { return ops.reset(text); }, [ops] { return ops.go_back(); },
        [ops] { return ops.top(); }, [ops](std::string_view key) { return ops.push(key); },
        [ops] { return ops.keys(); } });
    return result;
}

} // namespace qel_pieces::nav
