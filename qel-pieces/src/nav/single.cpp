/*
 * Builds a navigation with one root page and, over it, at most one further page that a boolean
 * gate signal opens and closes. nav_single_build either makes a Nav node of its own or joins a
 * scope handed in, builds the content there and then calls single_register, which reads the
 * scope's node and so has to run last. After that the gate is the single switch: the back action
 * and the route entry just set it to false, and the watcher on it builds or removes the page. The
 * closures share one SingleState, which remembers the open page.
 */
#include "qel_pieces/nav/single.hpp"

#include "qel_core/nav.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/nav/stack_plan.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/watch.hpp"

namespace qel_pieces::nav {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

struct SingleState {
    NavScope scope;
    qel_reactive::NodeKey owner {};
    NodeId window {};
    // The back action notes a native pop here, and the gate watcher then asks it whether a Pop
    // still has to be sent to the node.
    std::shared_ptr<NativePops> native_pops = std::make_shared<NativePops>();
    std::optional<NavPageEntry> gated_page;
};

// Returns true only if the gate was open and is now closed, which the route entry passes on as its
// answer. The untracked read keeps a caller's effect from depending on the gate.
bool close_gate(const std::optional<qel_reactive::Signal<bool>>& gate)
{
    if (!gate || !gate->get_untracked())
        return false;
    gate->set(false);
    return true;
}

// The gated page, its title effect, its back action and the route entry.
void single_register(NavSingleProps& props, const std::shared_ptr<SingleState>& state)
{
    std::optional<qel_reactive::Signal<bool>> gate = props.gate;
    if (gate) {
        // Removes nothing itself: the watcher below reacts to the gate. A native pop is noted
        // before the gate is set, because the watcher consults the count when it closes the page.
        BackAction back = [gate = *gate, pops = state->native_pops](bool native) {
            if (native)
                pops->add();
            gate.set(false);
        };
        std::string fallback_title = props.title;
        qel_reactive::watch([gate = *gate] { return gate.get(); },
            [state, back, fallback_title, gated_title = props.gated_title, row_id = props.row_id, spec = props.spec](
                bool open) {
                // Testing gated_page as well as the gate makes a repeated report of the same value
                // harmless: a second true builds no second page.
                if (open && !state->gated_page) {
                    std::string title = gated_title ? qel_core::text_get_untracked(*gated_title) : fallback_title;
                    NodeId page = nav_page_build(
                        state->scope.node, NavPageProps { title, NavPageRole::Page }, state->scope.page_sizes);
                    nav_push_back_action(state->scope, back);
                    // The page's owner hangs under the one saved at build time, not under
                    // whichever owner is current when the watcher runs.
                    qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(state->owner);
                    qel_reactive::with_owner(owner, [&] {
                        NavScopeBracket joined(state->scope);
                        ToolbarScopeBracket scope(page, 3, state->window, std::nullopt);
                        build_piece(spec ? nav_page_for_id(*spec, row_id) : nav_empty_page(), page);
                    });
                    state->gated_page = NavPageEntry { row_id.value_or(""), owner, page };
                    bool flag = spec && nav_row_flag_by_id(*spec, row_id.value_or(""));
                    nav_send(state->scope.node, NavNodeValue { NavNodeValue::Pushed { title, flag } });
                    tree::tree_sync_native();
                } else if (!open && state->gated_page) {
                    // The entry is moved out and the field reset before the page is taken down, so
                    // a nested report of a closed gate finds nothing to remove.
                    NavPageEntry page = std::move(*state->gated_page);
                    state->gated_page.reset();
                    if (state->native_pops->take_or_pop())
                        nav_send(state->scope.node, NavNodeValue { NavNodeValue::Pop {} });
                    nav_drop_back_action(state->scope);
                    nav_remove_page(state->scope, page, true);
                }
            });
    }
    // Picks the title in order: the gated title while the gate is open, then the dynamic title,
    // then the fixed one. With no gated title the gate is not read, so it causes no rerun.
    qel_reactive::watch(
        [gate, title = props.title, gated_title = props.gated_title, dynamic_title = props.dynamic_title] {
            // Tracked, so the title follows the gate.
            bool open = gate && gated_title && gate->get();
            if (open)
                return qel_core::text_get(*gated_title);
            if (dynamic_title)
                return qel_core::text_get(*dynamic_title);
            return title;
        },
        [node = state->scope.node, first = std::make_shared<bool>(true), title = props.title](const std::string& text) {
            // The node was made with the plain title.
            if (std::exchange(*first, false) && text == title)
                return;
            // The flag is cleared by the first text whatever it is, so a later change back to the
            // plain title is still sent.
            nav_send(node, NavNodeValue { NavNodeValue::Title { text } });
        });
    // For routes this navigation has no place of its own: an empty text or a step back closes the
    // gate, the current text is empty, and a push is refused.
    nav_register_entry({ [gate](std::string_view text) { return text.empty() && close_gate(gate); },
        [gate] { return close_gate(gate); }, [] { return std::string(); }, [](std::string_view) { return false; },
        [] { return std::vector<std::string> {}; } });
}

} // namespace

NodeId nav_single_build(NavSingleProps props, NodeId parent)
{
    auto state = std::make_shared<SingleState>();
    state->owner = qel_reactive::current_owner();
    state->window = qel_core::toolbar::current_window_id();
    PageToolbarCondition condition
        = wrap_with_toolbar_context(nav_toolbar_condition(std::nullopt, props.toolbar_gate, std::nullopt));
    NodeId result {};
    if (props.join) {
        // No node is made when joining: the content goes straight into the parent, and later
        // titles and pushes are sent to the joined scope's node.
        state->scope = *props.join;
        auto [open, scope_node] = qel_core::toolbar::toolbar_scope_node();
        NavScopeBracket joined(state->scope);
        ToolbarScopeBracket scope(open ? scope_node : parent, 3, state->window, condition);
        result = props.content(parent);
    } else {
        state->scope = nav_scope_new({});
        NavNodeProps node_props;
        node_props.title = props.title;
        NavLayoutCells cells;
        // Layout and scope share one cell of page sizes, so the gated page, built later with the
        // same cell, is known to the layout too.
        cells.page_sizes = state->scope.page_sizes;
        state->scope.node = tree::build_kind<tree::kinds::Nav>(
            parent, node_props, std::make_shared<NavLayout>(std::move(cells)), nav_node_params(), 1);
        result = state->scope.node;
        NodeId root_page
            = nav_page_build(result, NavPageProps { props.title, NavPageRole::Page }, state->scope.page_sizes);
        {
            NavScopeBracket pushed(state->scope);
            ToolbarScopeBracket scope(root_page, 3, state->window, condition);
            props.content(root_page);
            for (ToolbarItems& group : props.toolbars)
                toolbar_mount_items(root_page, std::move(group));
        }
        // The handler copies the scope, so the scope's node must be filled in by now. A nonzero
        // flag marks a Back that the platform has carried out itself.
        attach_node_handler(result, [scope = state->scope](tree::NodeEventValue& payload) {
            if (auto* route = std::get_if<event::Text28>(&payload))
                qel_core::nav::navigate_route(route->text);
            else if (auto* back = std::get_if<event::Back>(&payload))
                nav_call_back_action(scope, back->flag != 0);
        });
    }
    single_register(props, state);
    return result;
}

} // namespace qel_pieces::nav
