#include "split_state.hpp"

#include "qel_core/ambient.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/nav/stack_plan.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/watch.hpp"

namespace qel_pieces::nav {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

using namespace split_detail;

NodeId nav_split_build(NavSplitProps props, NodeId parent)
{
    auto state = std::make_shared<SplitState>();
    state->revision = qel_reactive::create_signal<uint64_t>(0);
    state->window = qel_core::toolbar::current_window_id();
    NavFeatureAnswers answers = ask_features();
    NavPresentationChoice choice = nav_choose_presentation(answers, props.presentation_policy, props.presentation,
        size_classes_of(state->window), props.middle.has_value());
    state->presentation = std::make_shared<NavPresentation>(choice.state);
    state->presentation_signal = qel_reactive::create_signal<uint8_t>(uint8_t(choice.state));
    state->middle_shown = std::make_shared<bool>(true);
    std::string title = qel_core::text_get_untracked(props.title);

    state->spec = nav_spec(std::move(props.entries), std::move(props.fallback));
    NavRowTable table = qel_reactive::untrack([&] { return nav_flatten_rows(*state->spec); });
    state->row_ids = std::make_shared<std::vector<std::optional<std::string>>>(table.ids);
    state->page_names = std::make_shared<std::vector<std::string>>(table.labels);
    state->selection = props.selection;
    state->menu_table = table;

    if (props.route_key && !qel_core::nav::has_deeplink_env()) {
        RestoredSelection restored
            = nav_restored_selection(qel_core::nav::call_nav_hook(*props.route_key), false, *state->row_ids);
        if (restored.change)
            state->selection.set(restored.selection);
    }

    state->has_middle = choice.has_middle;
    state->page_filter = props.middle_shown_for;
    if (choice.has_middle && props.middle_shown_for && !state->row_ids->empty()) {
        std::optional<std::string> current = state->selection.get_untracked();
        if (!current)
            current = state->row_ids->front();
        *state->middle_shown = (*props.middle_shown_for)(current);
    }

    state->gate = props.gate;
    state->gate_enabled = answers.middle_column == uint8_t(tree::FeatureSupport::Partial) && choice.has_middle;
    state->filter_enabled = choice.has_middle;

    state->scope = nav_scope_new({});
    *state->scope.no_join = choice.state == NavPresentation::Split;
    NavNodeProps node_props;
    node_props.has_middle = choice.has_middle;
    node_props.middle_width = props.middle_width;
    node_props.title = title;
    node_props.tabs = props.tabs;
    std::optional<NavSearchSnapshot> search_snapshot;
    if (props.search)
        search_snapshot = nav_search_snapshot(*props.search);
    node_props.search = search_snapshot;
    node_props.automatic = !props.presentation.has_value();
    bool sidebar_toggle
        = props.sidebar_toggle && props.presentation_policy != uint8_t(PresentationPolicy::AlwaysSwitcher);
    node_props.sidebar_toggle = sidebar_toggle;
    node_props.middle_shown = *state->middle_shown;
    node_props.presentation = uint8_t(choice.node);
    NavLayoutCells cells;
    cells.page_sizes = state->scope.page_sizes;
    cells.presentation = state->presentation;
    cells.middle_shown = state->middle_shown;
    cells.middle_width = props.middle_width;
    NodeId node = tree::with_tree_op(
        parent, "qel.nav", qel::ErasedRef::of(node_props), std::make_shared<NavLayout>(cells), nav_node_params(), 1);
    state->scope.node = node;
    if (props.on_command)
        attach_node_handler(node, [command = *props.on_command](tree::NodeEventValue& payload) { command(payload); });

    NodeId sidebar_page = nav_page_build(node, NavPageProps { title, 0 }, state->scope.page_sizes);
    *cells.sidebar = sidebar_page;
    if (props.search)
        nav_split_toolbar_effect(*props.search, node, sidebar_page, *search_snapshot);
    {
        ToolbarScopeBracket scope(sidebar_page, 2, state->window, std::nullopt);
        if (sidebar_toggle && tree::tree_supports(56) != tree::FeatureSupport::None)
            toolbar_mount_items(sidebar_page, std::vector<ToolbarItem> { sidebar_toggle_item(node) });
        for (ToolbarItems& group : props.toolbars)
            toolbar_mount_items(sidebar_page, std::move(group));
    }

    {
        NavScopeBracket pushed(state->scope);
        // GTK moves sidebar rows in the framework's list; a backend that moves them natively does it in its menu.
        bool list_sidebar = props.tree_sidebar == 0 && props.reorder
            && tree::tree_supports(feature_nav_reorder) == tree::FeatureSupport::Partial;
        std::optional<NavReorder> menu_reorder;
        if (props.tree_sidebar == 0 && props.reorder
            && tree::tree_supports(feature_nav_reorder) == tree::FeatureSupport::Native)
            menu_reorder = props.reorder;
        std::move_only_function<void(NodeId)> sidebar = [&](NodeId into) {
            if (props.tree_sidebar != 0)
                state->sidebar_node
                    = build_piece(sidebar_tree(state, table, props.row_values, props.on_section_toggle), into);
            else if (list_sidebar)
                state->sidebar_node = build_piece(sidebar_list(state, table, *props.reorder, props.row_values), into);
            else
                nav_menu_build(menu_props(state, table, menu_reorder, props), into);
        };
        NodeId stack = stack_container_node(sidebar_page, 4, CrossAlignment::Start, Axis::Vertical);
        if (props.sidebar_footer) {
            NodeId outer = stack;
            stack = stack_container_node(outer, 4, CrossAlignment::Start, Axis::Vertical);
            if (props.sidebar_header)
                build_piece((*props.sidebar_header)(), stack);
            sidebar(stack);
            build_piece((*props.sidebar_footer)(), outer);
        } else {
            if (props.sidebar_header)
                build_piece((*props.sidebar_header)(), stack);
            sidebar(stack);
        }
    }

    if (props.middle) {
        NodeId middle_page = nav_page_build(node, NavPageProps { title, 1 }, state->scope.page_sizes);
        *cells.middle = middle_page;
        state->middle_flag = qel_reactive::create_signal(*state->middle_shown);
        qel_core::toolbar::Condition active
            = [flag = *state->middle_flag, presentation = state->presentation_signal, gate = props.gate] {
                  if (!flag.try_get().value_or(false))
                      return false;
                  if (presentation.get() == uint8_t(NavPresentation::Split))
                      return true;
                  if (!gate)
                      return true;
                  std::optional<bool> open = gate->try_get();
                  return !open || !*open;
              };
        NavScopeBracket barrier(std::nullopt);
        ToolbarScopeBracket scope(middle_page, 2, state->window, active);
        build_piece((*props.middle)(), middle_page);
    }

    state->content_title = props.content_title;
    state->page_owner = qel_reactive::current_owner();
    if (state->has_middle)
        state->content = split_content_builder(*state, props.middle, props.middle_width);
    state->keep_unlisted = props.keep_unlisted;

    if (!(choice.state == NavPresentation::Stacked && !choice.has_middle))
        select_first_when_empty(*state);
    select(state, selection_text(*state));

    qel_reactive::watch([selection = state->selection] { return selection.get().value_or(""); },
        [weak = std::weak_ptr<SplitState>(state)](const std::string& id) {
            if (auto state = weak.lock())
                select(state, id);
        });
    if (props.gate) {
        qel_reactive::watch([gate = *props.gate] { return gate.get(); },
            [weak = std::weak_ptr<SplitState>(state), seen = std::make_shared<std::optional<bool>>()](bool open) {
                bool first = !seen->has_value();
                *seen = open;
                auto state = weak.lock();
                if (first || !state || !state->gate_enabled || *state->presentation != NavPresentation::Stacked
                    || !*state->scope.gated)
                    return;
                if (open) {
                    std::optional<std::string> selected = *state->selected.borrow();
                    if (state->pages.borrow()->empty() && selected) {
                        *state->selected.borrow_mut() = std::nullopt;
                        select(state, *selected);
                    }
                    return;
                }
                std::optional<NavPageEntry> last;
                {
                    auto pages = state->pages.borrow_mut();
                    if (!pages->empty()) {
                        last = std::move(pages->back());
                        pages->pop_back();
                    }
                }
                if (last) {
                    nav_remove_page(state->scope, *last, false);
                    tree::tree_run_layout();
                }
                nav_drop_back_action(state->scope);
            });
        if (props.middle && !choice.has_middle) {
            qel_reactive::watch(
                [gate = *props.gate, presentation = state->presentation_signal, selection = state->selection,
                    filter = props.middle_shown_for] {
                    std::string id = selection.get().value_or("");
                    bool held
                        = gate.get_untracked() && presentation.get() == uint8_t(NavPresentation::Split) && !id.empty();
                    if (held && filter)
                        held = (*filter)(id);
                    return held;
                },
                [weak = std::weak_ptr<SplitState>(state)](bool held) {
                    auto state = weak.lock();
                    if (!state || *state->holding == held)
                        return;
                    *state->holding = held;
                    node_hold_adjust(state->scope, held);
                });
        }
    }
    if (nav_adapts(answers, props.presentation)) {
        qel_reactive::watch(
            [window = state->window, answers, policy = props.presentation_policy] {
                return nav_candidate_presentation(answers, policy, std::nullopt, size_classes_of(window));
            },
            [weak = std::weak_ptr<SplitState>(state)](NavPresentation next) {
                auto state = weak.lock();
                if (state && next != *state->presentation)
                    apply_presentation(state, next, true);
            });
    }
    if (answers.adaptive == uint8_t(tree::FeatureSupport::Partial)) {
        // The backend decides the presentation and reports it.
        attach_node_handler(node, [weak = std::weak_ptr<SplitState>(state)](tree::NodeEventValue& payload) {
            auto* reported = std::get_if<event::Flag24>(&payload);
            auto state = weak.lock();
            if (!reported || !state || reported->flag > uint8_t(NavPresentation::SwitcherMedium))
                return;
            apply_presentation(state, NavPresentation(reported->flag), false);
            tree::tree_sync_native();
        });
    }
    qel_reactive::create_effect(
        [weak = std::weak_ptr<SplitState>(state)] {
            auto state = weak.lock();
            if (!state)
                return;
            NavRowTable now = nav_flatten_rows(*state->spec);
            if (state->pages_table && tables_equal(*state->pages_table, now))
                return;
            qel_reactive::untrack([&] { rows_changed(state, std::move(now)); });
        },
        0);
    if (props.row_values)
        row_values_effect(state, *props.row_values);
    attach_node_handler(node, [state](tree::NodeEventValue& payload) {
        if (auto* route = std::get_if<event::Text28>(&payload)) {
            qel_core::nav::navigate_route(route->text);
            return;
        }
        auto* back = std::get_if<event::Back>(&payload);
        if (!back)
            return;
        bool native = back->flag != 0;
        if (!native && *state->holding && state->scope.back_actions->borrow()->size() <= 1 && state->gate) {
            state->gate->set(false);
            return;
        }
        nav_call_back_action(state->scope, native);
    });
    if (props.route_key) {
        qel_reactive::watch([selection = state->selection] { return selection.get().value_or(""); },
            [key = *props.route_key](const std::string& id) { qel_core::nav::notify_nav_hook(key, id); });
    }

    if (props.routed) {
        auto reset = [state](std::string_view text) {
            if (text.empty()) {
                state->selection.set(std::nullopt);
                return true;
            }
            std::optional<std::optional<std::string>> found = find_row_id(state->row_ids, text);
            if (!found)
                return false;
            state->selection.set(*found);
            return true;
        };
        bool middle_given = props.middle.has_value();
        auto go_back = [state, middle_given] {
            std::string selected = selection_text(*state);
            if (selected.empty())
                return false;
            bool filtered = !state->page_filter || (*state->page_filter)(std::optional<std::string>(selected));
            NavPresentation presentation = *state->presentation;
            bool gated_here = presentation == NavPresentation::Split
                || (presentation == NavPresentation::Stacked && state->gate_enabled && *state->scope.gated);
            if (state->gate && state->gate->get_untracked() && middle_given && filtered && gated_here) {
                state->gate->set(false);
                return true;
            }
            state->selection.set(std::nullopt);
            return true;
        };
        auto push = [state](std::string_view text) {
            std::optional<std::optional<std::string>> found = find_row_id(state->row_ids, text);
            if (!found)
                return false;
            state->selection.set(*found);
            return true;
        };
        nav_register_entry({ reset, go_back, [state] { return selection_text(*state); }, push,
            [state] {
                std::string selected = selection_text(*state);
                return selected.empty() ? std::vector<std::string> {} : std::vector<std::string> { selected };
            } });
    }
    return node;
}

} // namespace qel_pieces::nav
