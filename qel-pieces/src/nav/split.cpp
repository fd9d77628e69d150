// The split view's build and its pages: selection, the pages kept in step with the rows and the presentation, and
// the page builder of rows beside the middle column. The sidebar's pieces compile apart (split_sidebar.cpp).
#include "split_state.hpp"

#include "qel_core/ambient.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/nav/menu_value.hpp"
#include "qel_pieces/nav/scoped_builds.hpp"
#include "qel_pieces/nav/single.hpp"
#include "qel_pieces/nav/stack_plan.hpp"
#include "qel_pieces/node_ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/watch.hpp"

#include <algorithm>
#include <variant>

namespace qel_pieces::nav::split_detail {

namespace tree = qel_core::tree;

// No selection and an empty id both read as the empty text, which the code below treats as nothing
// selected. The read is untracked, so callers do not come to depend on the selection.
std::string selection_text(const SplitState& state)
{
    return state.selection.get_untracked().value_or("");
}

// Searches from the front, so the first of two equal ids wins. With the ids "a", absent, "b", the
// text "b" gives 1 + 1 = 2 and the empty text gives 1.
std::optional<size_t> position_of(const RowIds& ids, std::string_view id)
{
    for (size_t i = 0; i < ids->size(); ++i) {
        if ((*ids)[i].value_or("") == id)
            return i;
    }
    return std::nullopt;
}

// A row with exactly that id (an absent id matching only the empty text).
std::optional<std::optional<std::string>> find_row_id(const RowIds& ids, std::string_view text)
{
    // The outer optional tells whether there is such a row, the inner one is the row's id, which
    // may itself be absent. Callers must test the outer one before they use the value.
    if (std::optional<size_t> i = position_of(ids, text))
        return (*ids)[*i];
    return std::nullopt;
}

namespace {

// Marks the selected row in whichever sidebar was built: the menu, or the tree or list kept in
// sidebar_node. A node index of 0 means that kind was not built. An empty position clears the
// mark.
void send_marks(SplitState& state, std::optional<uint64_t> position)
{
    if (state.scope.menu_node->index != 0)
        tree::send_value(tree::kind_node<tree::kinds::NavMenu>(*state.scope.menu_node),
            tree::NavMenuValue { tree::NavMenuValue::Selection { position } }, 0);
    if (state.sidebar_node.index != 0)
        tree::tree_set_selected_index(
            state.sidebar_node, position ? std::optional<int64_t>(int64_t(*position)) : std::nullopt);
}

// Shows or hides the middle column for the row about to be shown. The cell is written first, since
// the layout reads the same one; then the flag behind the column's toolbar condition is set and
// the node is told. An unchanged answer sends nothing.
void on_select(SplitState& state, const std::optional<std::string>& id)
{
    if (!state.filter_enabled)
        return;
    bool shown = state.page_filter ? (*state.page_filter)(id) : true;
    if (shown == *state.middle_shown)
        return;
    *state.middle_shown = shown;
    if (state.middle_flag)
        state.middle_flag->set(shown);
    nav_send(state.scope.node, NavNodeValue { NavNodeValue::Middle { shown } });
}

// The cell and the node have to change together: select, the gate watcher and the route entry's
// step back read the cell to learn whether the middle column stands as a step of its own.
void set_gated(SplitState& state, bool on)
{
    *state.scope.gated = on;
    nav_send(state.scope.node, NavNodeValue { NavNodeValue::Gated { on } });
}

// Captures the signal alone. The action is stored in the scope that the state holds, so capturing
// the state would make it keep itself alive.
BackAction clear_selection_action(const SplitState& state)
{
    return [selection = state.selection](bool) { selection.set(std::nullopt); };
}

} // namespace

// Makes the row's page the shown page, building it the first time; never writes the selection.
void select(const std::shared_ptr<SplitState>& shared, const std::string& id)
{
    // Takes down the old page where only one may stand, then leaves early for an empty id, an
    // unknown row, a page already built or a closed gate, and otherwise builds the page. The field
    // selected names the page last dealt with and is separate from the selection signal, which may
    // already be ahead of it.
    SplitState& state = *shared;
    // Repeated calls for the same row end here. Code that needs the work done again for the same
    // row, as the gate watcher and the reordering of pages do, must first reset selected.
    if (*state.selected.borrow() == std::optional<std::string>(id))
        return;
    NavPresentation presentation = *state.presentation;
    bool switcher = is_switcher(presentation);
    // In this mode the middle column is a step between the rows and the row's page, and the gate
    // decides whether that page is open.
    bool gated = presentation == NavPresentation::Stacked && state.gate_enabled && state.gate.has_value();
    // Outside a switcher one page stands at a time, so the old one goes before the new one is
    // built. A switcher keeps its pages and only changes which is shown.
    if (!switcher) {
        std::optional<NavPageEntry> shown;
        {
            // The borrow ends with this block, before the teardown below, so code run by that
            // teardown can borrow the pages again.
            auto pages = state.pages.borrow_mut();
            if (!pages->empty()) {
                shown = std::move(pages->back());
                pages->pop_back();
            }
        }
        if (shown) {
            // The owner is disposed first, so the page's effects have stopped by the time its
            // nodes go. Each pushed page has one back action, so one is dropped with it, along
            // with the size kept for its node.
            qel_reactive::dispose_owner(shown->owner);
            nav_send(state.scope.node, NavNodeValue { NavNodeValue::Pop {} });
            nav_drop_back_action(state.scope);
            state.scope.page_sizes->borrow_mut()->erase(shown->node);
            tree::tree_remove_node_and_sync(shown->node);
        }
    }
    *state.selected.borrow_mut() = std::nullopt;
    // With nothing selected the middle step is left as well, and the back action that was pushed
    // on entering it goes too. Pages of a switcher stay built.
    if (id.empty()) {
        if (*state.scope.gated) {
            set_gated(state, false);
            nav_drop_back_action(state.scope);
        }
        send_marks(state, std::nullopt);
        return;
    }
    std::optional<size_t> found = position_of(state.row_ids, id);
    // A selection without a row shows nothing new and leaves selected empty, so a later call for
    // the same id, once its row has arrived, is not cut short by the first check.
    if (!found) {
        send_marks(state, std::nullopt);
        return;
    }
    size_t i = *found;
    std::optional<std::string> row_id = (*state.row_ids)[i];
    on_select(state, row_id);
    std::optional<size_t> kept;
    {
        auto pages = state.pages.borrow();
        for (size_t k = 0; k < pages->size(); ++k) {
            if ((*pages)[k].key == id) {
                kept = k;
                break;
            }
        }
    }
    // In a switcher the page may have been built before, and then it is only shown again. The node
    // receives true for such a page and false, further down, for one that is new.
    if (kept) {
        nav_send(state.scope.node, NavNodeValue { NavNodeValue::Show { *kept, true } });
        *state.selected.borrow_mut() = id;
        send_marks(state, i);
        return;
    }
    std::string name = (*state.page_names)[i];
    // Becomes true only where there is a middle column and it applies to this row. While it is
    // false the page goes by the row's own name, even if a content title was given.
    bool ok = false;
    bool gate_open = false;
    if (state.filter_enabled) {
        ok = state.page_filter ? (*state.page_filter)(row_id) : true;
        if (gated && ok) {
            // Entering the middle step pushes its back action once. Moving to another row while
            // already gated must not push a second, or Back would need an extra step to return to
            // the rows.
            if (!*state.scope.gated) {
                set_gated(state, true);
                nav_push_back_action(state.scope, clear_selection_action(state));
            }
            // With the gate closed no page is built, yet selected and the marks name the row. When
            // the gate opens, its watcher clears selected and calls select again to build the
            // page.
            if (!state.gate->get_untracked()) {
                set_gated(state, true);
                *state.selected.borrow_mut() = id;
                send_marks(state, i);
                return;
            }
            // Back actions now stack up as clear the selection, then close the gate. The first
            // Back from the page closes the gate, and the second clears the selection.
            gate_open = true;
        } else if (gated && *state.scope.gated) {
            // The new row has no middle column, so the step left over from the row before it is
            // undone together with its back action.
            set_gated(state, false);
            nav_drop_back_action(state.scope);
        }
    }
    if (ok && state.content_title)
        name = qel_core::text_get_untracked(*state.content_title);
    // The tab takes its key and title when its page is attached.
    send_tab_labels(state, std::pair(id, name));
    NodeId page = nav_page_build(state.scope.node, NavPageProps { name, NavPageRole::Page }, state.scope.page_sizes);
    // Keeps the nodes in the order they were attached, which is the order send_tab_labels uses.
    // Reordering the pages leaves this list alone.
    if (state.tabs)
        state.page_nodes.push_back(page);
    if (!switcher) {
        // A page opened through the gate goes back to the middle column, any other page goes back
        // to the rows. The push has its counterpart in the drop near the top of this function.
        if (gate_open)
            nav_push_back_action(state.scope, [gate = *state.gate](bool) { gate.set(false); });
        else
            nav_push_back_action(state.scope, clear_selection_action(state));
        nav_send(state.scope.node, NavNodeValue { NavNodeValue::Pushed { name, nav_row_flag_by_id(*state.spec, id) } });
    }
    // Made under the owner saved at build time, since select also runs from watchers and handlers.
    // Disposing it ends the page's reactive work without touching the other pages.
    qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(state.page_owner);
    // Tracks the selection, so the toolbar items of a page apply only while its row is selected.
    // That matters in a switcher, where the pages of other rows remain in the tree.
    qel_core::toolbar::Condition current
        = [selection = state.selection, id] { return selection.get().value_or("") == id; };
    qel_reactive::with_owner(owner, [&] {
        PieceBox piece = state.content ? (*state.content)(row_id) : nav_page_for_id(*state.spec, row_id);
        if (!switcher) {
            NavScopeBracket joined(state.scope);
            ToolbarScopeBracket scope(page, 3, state.window, current);
            build_piece(std::move(piece), page);
        } else {
            // Several pages stand side by side in a switcher, so the content is guarded by the
            // same condition as the toolbar and does not join the split view's own scope.
            NavGuardBracket guard(current);
            ToolbarScopeBracket scope(page, 3, state.window, current);
            build_piece(std::move(piece), page);
        }
    });
    uint64_t position = 0;
    {
        auto pages = state.pages.borrow_mut();
        // Taken before the entry is added, so it is the new page's own index: with two pages
        // present the new one is at 2.
        position = pages->size();
        pages->push_back({ id, owner, page });
    }
    if (switcher)
        nav_send(state.scope.node, NavNodeValue { NavNodeValue::Show { position, false } });
    tree::tree_run_layout();
    std::optional<TextValue> title
        = ok && state.content_title ? state.content_title : nav_row_label_by_id(*state.spec, id);
    // A computed title names the navigation to assistive technology while its page stands; a fixed one needs nothing.
    if (title && std::holds_alternative<qel_core::TextFn>(title->value)) {
        // Watched under the page's owner, so the label stops following this title as soon as the
        // page is removed.
        qel_reactive::with_owner(owner, [&] {
            qel_reactive::watch([title = *title] { return qel_core::text_get(title); },
                [node = state.scope.node](const std::string& text) {
                    tree::AccessibleProps label;
                    label.label = text;
                    tree_update_accessibility(node, std::move(label));
                });
        });
    }
    *state.selected.borrow_mut() = id;
    send_marks(state, i);
}

// Rebuilds the full list of tab keys and titles from the pages that stand, adding the one about to
// be attached, and sends it only if it differs from the last. With "a" and "b" standing and "c"
// coming, the node gets three keys before the third page exists.
void send_tab_labels(SplitState& state, const std::optional<std::pair<std::string, std::string>>& coming)
{
    if (!state.tabs)
        return;
    tree::NavPageLabels labels;
    std::vector<NodeId> kept;
    {
        auto pages = state.pages.borrow();
        for (NodeId node : state.page_nodes) {
            // A node whose entry is gone belongs to a removed page. It is skipped here and falls
            // out of page_nodes when the kept nodes replace the list.
            auto page = std::ranges::find(*pages, node, &NavPageEntry::node);
            if (page == pages->end())
                continue;
            kept.push_back(node);
            std::optional<size_t> row = position_of(state.row_ids, page->key);
            labels.keys.push_back(page->key);
            // Titles come from the present row names. A page kept for a selection that has no row
            // gets an empty title, so keys and titles stay the same length.
            labels.titles.push_back(row && *row < state.page_names->size() ? (*state.page_names)[*row] : "");
        }
    }
    state.page_nodes = std::move(kept);
    if (coming) {
        labels.keys.push_back(coming->first);
        labels.titles.push_back(coming->second);
    }
    // Once the coming page has been attached, a later call without one yields the same list,
    // provided its name matches the row's, and sends nothing.
    if (state.sent_labels && state.sent_labels->keys == labels.keys && state.sent_labels->titles == labels.titles)
        return;
    state.sent_labels = labels;
    tree::send_value(tree::kind_node<tree::kinds::Nav>(state.scope.node), std::move(labels), 0);
}

// Selects the first row when nothing is selected and there are rows.
void select_first_when_empty(SplitState& state)
{
    // Only the signal is set here. The page follows from the watcher on the selection or from a
    // select call that the caller makes afterwards.
    if (!selection_text(state).empty() || state.row_ids->empty())
        return;
    state.selection.set(state.row_ids->front());
}

// A comparison that gives no list of changed rows counts as different. Section titles are compared
// separately, so a renamed section alone makes the tables unequal.
bool tables_equal(const NavRowTable& a, const NavRowTable& b)
{
    std::optional<std::vector<uint64_t>> changed = nav_changed_rows(a, b);
    return changed && changed->empty() && a.section_titles == b.section_titles;
}

// The pages effect's work once the rows differ from the ones it saw last.
void rows_changed(const std::shared_ptr<SplitState>& shared, NavRowTable table)
{
    SplitState& state = *shared;
    // The difference has to be taken before menu_table is overwritten below, and it is needed
    // later for the menu. The ids and names are then assigned in place, so whoever shares those
    // vectors, such as the content builder, sees the new rows.
    std::optional<std::vector<uint64_t>> changed = nav_changed_rows(state.menu_table, table);
    state.menu_table = table;
    *state.row_ids = table.ids;
    *state.page_names = table.labels;
    std::string selected_text = selection_text(state);
    bool listed = find_row_id(state.row_ids, selected_text).has_value();
    // The caller's predicate is asked only about a nonempty selection that has lost its row. If it
    // agrees, both the selection and its page survive.
    bool keep = !selected_text.empty() && !listed && state.keep_unlisted && (*state.keep_unlisted)(selected_text);
    std::vector<NavPageEntry> going;
    {
        // Pages are sorted into two lists under one borrow, and those that go are removed only
        // after it has ended.
        auto pages = state.pages.borrow_mut();
        std::vector<NavPageEntry> staying;
        for (NavPageEntry& page : *pages) {
            if (find_row_id(state.row_ids, page.key) || (keep && page.key == selected_text))
                staying.push_back(std::move(page));
            else
                going.push_back(std::move(page));
        }
        *pages = std::move(staying);
    }
    for (const NavPageEntry& page : going) {
        {
            auto selected = state.selected.borrow_mut();
            // Without this, select would take the removed page for the one on show and return at
            // once if its id came back.
            if (*selected == page.key)
                *selected = std::nullopt;
        }
        nav_remove_page(state.scope, page, false);
    }
    if (!going.empty())
        tree::tree_run_layout();
    // A selection that lost its row is cleared first. Outside the stacked form the first row may
    // then take its place, while a stack can go back to its list of rows.
    if (!keep && !selected_text.empty() && !listed)
        state.selection.set(std::nullopt);
    if (*state.presentation != NavPresentation::Stacked)
        select_first_when_empty(state);
    // Read again, because the two steps above may have changed the selection.
    selected_text = selection_text(state);
    std::optional<size_t> position = position_of(state.row_ids, selected_text);
    if (state.scope.menu_node->index != 0) {
        tree::send_value(tree::kind_node<tree::kinds::NavMenu>(*state.scope.menu_node),
            nav_menu_value(table, position ? std::optional<uint64_t>(*position) : std::nullopt, std::move(changed)), 0);
    }
    // The ids and names are plain shared vectors, which announce nothing when assigned. Raising
    // this count gives reactive readers something to depend on.
    state.revision.update([](uint64_t& count) { ++count; });
    if (is_switcher(*state.presentation)) {
        // Copied before the loop, so that work done inside select cannot change the list being
        // walked.
        std::vector<std::string> ids;
        for (const auto& id : *state.row_ids)
            ids.push_back(id.value_or(""));
        for (const std::string& id : ids) {
            bool built = false;
            for (const NavPageEntry& page : *state.pages.borrow())
                built = built || page.key == id;
            // A switcher needs a page for each row. Building one goes through select and so also
            // shows it for a moment; the call near the end brings the selected page back.
            if (!built)
                select(shared, id);
        }
        // For each new place, former holds the page's old place. Pages "a", "b", "c" with rows now
        // in the order "c", "a", "b" give 2, 0, 1, and since former[0] is not 0 the node is told
        // to reorder.
        std::vector<uint64_t> former;
        bool in_order = true;
        {
            auto pages = state.pages.borrow_mut();
            std::vector<bool> taken(pages->size(), false);
            std::vector<NavPageEntry> ordered;
            for (const std::string& id : ids) {
                for (size_t k = 0; k < pages->size(); ++k) {
                    if (!taken[k] && (*pages)[k].key == id) {
                        taken[k] = true;
                        former.push_back(k);
                        ordered.push_back((*pages)[k]);
                        break;
                    }
                }
            }
            // Pages that match no row, such as one kept for an unlisted selection, follow the
            // others in their old order. Leaving them out would lose their entries while their
            // nodes still stood.
            for (size_t k = 0; k < pages->size(); ++k) {
                if (!taken[k]) {
                    former.push_back(k);
                    ordered.push_back((*pages)[k]);
                }
            }
            for (size_t k = 0; k < former.size(); ++k)
                in_order = in_order && former[k] == k;
            *pages = std::move(ordered);
        }
        if (!in_order) {
            // Places have changed, so selected is cleared afterwards: the select call below then
            // runs in full and sends Show with the selected page's new index.
            nav_send(state.scope.node, NavNodeValue { NavNodeValue::Reorder { former } });
            *state.selected.borrow_mut() = std::nullopt;
        }
    }
    select(shared, selected_text);
    send_tab_labels(state, std::nullopt);
    // Stored last, as the table is still used above. The rows effect compares the next table with
    // this one to decide whether there is work to do.
    state.pages_table = std::move(table);
}

// Brings the pages in line with a new presentation.
void apply_presentation(const std::shared_ptr<SplitState>& shared, NavPresentation next, bool tell_node)
{
    // Writes the plain cell before the signal, so whatever the signal wakes finds both in
    // agreement. The pages are then cut down to one or filled up to one for each row, depending on
    // which side of the switcher boundary the change crosses.
    SplitState& state = *shared;
    NavPresentation old = *state.presentation;
    *state.presentation = next;
    *state.scope.no_join = next == NavPresentation::Split;
    state.presentation_signal.set(uint8_t(next));
    // False when the backend itself reported the change, since the node then has it already.
    if (tell_node)
        nav_send(state.scope.node, NavNodeValue { NavNodeValue::Presentation { next } });
    if (is_switcher(old) && !is_switcher(next)) {
        // The shown page stays (leaving no page would show nothing until the selection changes).
        std::optional<std::string> selected = *state.selected.borrow();
        // The whole list is taken out at once, so no borrow is open while pages are removed. Only
        // the selected page is put back.
        std::vector<NavPageEntry> pages = std::exchange(*state.pages.borrow_mut(), {});
        for (NavPageEntry& page : pages) {
            if (selected && page.key == *selected)
                state.pages.borrow_mut()->push_back(std::move(page));
            else
                nav_remove_page(state.scope, page, false);
        }
        // The new form expects exactly one back action for the page that stays, which select later
        // drops together with that page. Old actions are cleared so the two remain in step.
        state.scope.back_actions->borrow_mut()->clear();
        if (selected)
            nav_push_back_action(state.scope, clear_selection_action(state));
        tree::tree_run_layout();
    } else if (!is_switcher(old) && is_switcher(next)) {
        // Walks a copy of the ids and builds the missing pages through select. With "b" selected
        // among "a", "b" and "c", each is shown in turn and the last call returns to "b".
        std::vector<std::optional<std::string>> ids = *state.row_ids;
        for (const auto& id : ids)
            select(shared, id.value_or(""));
        select(shared, selection_text(state));
    }
    // A stack without a middle column starts at its list of rows, so nothing is selected for the
    // user there. The other forms have room beside the rows that would otherwise stay empty.
    if (!(next == NavPresentation::Stacked && !state.has_middle))
        select_first_when_empty(state);
}

NavFeatureAnswers ask_features()
{
    NavFeatureAnswers answers;
    answers.split = tree::tree_supports(feature_split);
    answers.switcher = tree::tree_supports(feature_switcher);
    answers.compact_switcher = tree::tree_supports(feature_compact_switcher);
    answers.adaptive = tree::tree_supports(feature_adaptive);
    answers.middle_column = tree::tree_supports(feature_middle_column);
    return answers;
}

SizeClasses size_classes_of(NodeId window)
{
    qel_core::ambient::SizeClasses classes = qel_core::ambient::window_size_classes_of(window);
    // Unknown classes give the default value, as if nothing had been measured. The braces below
    // fill in the height first and the width second.
    if (!classes.known())
        return {};
    return { classes.height, classes.width };
}

namespace {

// The signal carries the presentation as a byte, so both switcher values are compared in that
// form.
bool is_switcher_byte(uint8_t presentation)
{
    return presentation == uint8_t(NavPresentation::Switcher)
        || presentation == uint8_t(NavPresentation::SwitcherMedium);
}

// What the page builder of rows beside the middle column reads, copied out of the state so that the builder keeps no
// reference to the state that holds it.
struct ContentParts {
    std::shared_ptr<NavSpec> spec;
    std::optional<RowPredicate> page_filter;
    qel_reactive::Signal<uint8_t> presentation;
    NodeId window {};
    std::optional<TextValue> content_title;
    std::optional<qel_reactive::Signal<bool>> gate;
    // Pointers to the same vectors the state holds, so a title worked out later uses the rows of
    // that moment and not those at the time of copying.
    RowIds row_ids;
    std::shared_ptr<std::vector<std::string>> page_names;
    // Copied once the split view's node exists, because a joined page sends its messages to the
    // node named here.
    NavScope scope;
    std::optional<qel::SharedFn<PieceBox()>> middle;
    double middle_width { nav_default_middle_width };
};

// The window's classes known and not compact.
bool wide_window(NodeId window)
{
    // A window whose size is not known counts as not wide, so its pages take the form with one
    // pane at a time until the classes arrive.
    qel_core::ambient::SizeClasses classes = qel_core::ambient::window_size_classes_of(window);
    return classes.known() && classes.width != 0;
}

// The middle column's piece at its width beside the row's page.
PieceBox middle_arrangement(const ContentParts& parts, const std::optional<std::string>& id)
{
    // The build function moves the pieces out of this vector, so the returned piece serves for one
    // build.
    auto children = std::make_shared<std::vector<PieceBox>>();
    PieceBox middle = parts.middle ? (*parts.middle)() : nav_empty_page();
    // The middle column is held at a fixed width and grows only in height; the row's page next to
    // it takes up what is left both ways.
    children->push_back(box_record(piece_record(std::move(middle)).frame(parts.middle_width).fill(FillAxes::Vertical)));
    children->push_back(box_record(piece_record(nav_page_for_id(*parts.spec, id)).fill(FillAxes::Both)));
    return nav_piece([children](NodeId parent) {
        NodeId row = stack_container_node(parent, 0, CrossAlignment::Start, Axis::Horizontal);
        for (PieceBox& child : *children)
            build_piece(std::move(child), row);
        return row;
    });
}

// The row's page under a title: in a compact window as a navigation of its own (opened further by the gate), one
// pane at a time joined to the split view's navigation, which holds the gate itself.
PieceBox titled_page(const ContentParts& parts, const std::optional<std::string>& id, const ScopeCapture& capture)
{
    // Tries the row's label, then the name kept for its place in the table, then the id itself.
    // All of it is untracked, so a changed label does not rebuild the page.
    std::string title = qel_reactive::untrack([&] {
        if (std::optional<TextValue> label = nav_row_label_by_id(*parts.spec, id.value_or("")))
            return qel_core::text_get_untracked(*label);
        if (std::optional<size_t> i = position_of(parts.row_ids, id.value_or("")); i && *i < parts.page_names->size())
            return (*parts.page_names)[*i];
        return id.value_or("");
    });
    auto single = [parts, id, title, capture](bool own_node) {
        return nav_piece([parts, id, title, capture, own_node](NodeId parent) {
            NavSingleProps props;
            props.title = title;
            props.content
                = [spec = parts.spec, id](NodeId into) { return build_piece(nav_page_for_id(*spec, id), into); };
            props.gated_title = parts.content_title;
            props.row_id = id;
            props.spec = parts.spec;
            // With a node of its own the page opens and closes by the gate. When joined it gets no
            // gate, because select already builds and removes the whole page by it, and two
            // parties acting on one gate would clash.
            if (own_node)
                props.gate = parts.gate;
            else
                props.join = parts.scope;
            auto made = std::make_shared<NavSingleProps>(std::move(props));
            // A branch may be built long after the split view was, when the brackets of that time
            // have ended, so it is built in the scope that was captured.
            return build_in_captured_scope(
                nav_piece([made](NodeId into) { return nav_single_build(std::move(*made), into); }), capture, parent);
        });
    };
    ConditionalProps compact = conditional(
        [presentation = parts.presentation, window = parts.window] {
            // Both the presentation and the window's classes are consulted, so a switcher page
            // changes form when its window is resized. Outside a switcher the window is not asked.
            return is_switcher_byte(presentation.get()) && !wide_window(window);
        },
        [single] {
            return single(true);
        }).otherwise([single] {
              return single(false);
          }).props;
    return nav_piece([compact](NodeId parent) { return kind_build(compact, parent); });
}

} // namespace

ContentBuilder split_content_builder(
    const SplitState& state, std::optional<qel::SharedFn<PieceBox()>> middle, double middle_width)
{
    // The list follows the order of the fields in ContentParts, and the values are those the state
    // has at this moment. Anything the builder needs must therefore be set in the state before
    // this call.
    ContentParts parts { state.spec, state.page_filter, state.presentation_signal, state.window, state.content_title,
        state.gate, state.row_ids, state.page_names, state.scope, std::move(middle), middle_width };
    return [parts](const std::optional<std::string>& id) -> PieceBox {
        // A row the middle column is not meant for gets its bare page. This is settled when the
        // page is built and does not change with the presentation.
        if (parts.page_filter && !(*parts.page_filter)(id))
            return nav_page_for_id(*parts.spec, id);
        // Side by side the middle column is a page of the node beside this one: the page holds the row alone.
        ScopeCapture outer = scope_capture_new();
        ScopeCapture inner = scope_capture_new();
        // Three forms follow the presentation: split gives the row's page alone, a switcher in a
        // wide window puts the middle column beside it, and a stack or a switcher in a compact
        // window gives the titled page.
        ConditionalProps shown = conditional(
            [presentation = parts.presentation] { return presentation.get() == uint8_t(NavPresentation::Split); },
            [parts, id] { return nav_page_for_id(*parts.spec, id); })
                                     .otherwise([parts, id, inner] {
                                         ConditionalProps arranged = conditional(
                                             [presentation = parts.presentation, window = parts.window] {
                                                 return is_switcher_byte(presentation.get()) && wide_window(window);
                                             },
                                             [parts, id] {
                                                 return middle_arrangement(parts, id);
                                             }).otherwise([parts, id, inner] {
                                                   return titled_page(parts, id, inner);
                                               }).props;
                                         // The same inner capture is handed to titled_page above,
                                         // so what is captured here is what that page is later
                                         // built in.
                                         return nav_piece([arranged, inner](NodeId parent) {
                                             return capture_and_build_dynamic(arranged, inner, parent);
                                         });
                                     })
                                     .props;
        return nav_piece([shown, outer](NodeId parent) { return capture_and_build_dynamic(shown, outer, parent); });
    };
}

} // namespace qel_pieces::nav::split_detail

namespace qel_pieces::nav {

namespace event = qel_core::tree::event;

using namespace split_detail;

// Works in a fixed order: presentation and rows, the restored selection, the node with its sidebar
// and middle page, the first row's page, and only then the watchers and handlers. The first page
// is thus built directly, and the watchers deal with later changes.
NodeId nav_split_build(NavSplitProps props, NodeId parent)
{
    auto state = std::make_shared<SplitState>();
    state->revision = qel_reactive::create_signal<uint64_t>(0);
    state->window = qel_core::toolbar::current_window_id();
    NavFeatureAnswers answers = ask_features();
    NavPresentationChoice choice = nav_choose_presentation(answers, props.presentation_policy, props.presentation,
        size_classes_of(state->window), props.middle.has_value());
    // The choice has one presentation for the state and another for the node, which need not be
    // equal. Pages follow the first, and the node's properties below take the second.
    state->presentation = std::make_shared<NavPresentation>(choice.state);
    // Holds the same value as the cell above: plain code reads the cell, conditions that must
    // rerun read the signal. A change has to go through apply_presentation, which writes both.
    state->presentation_signal = qel_reactive::create_signal<uint8_t>(uint8_t(choice.state));
    state->middle_shown = std::make_shared<bool>(true);
    std::string title = qel_core::text_get_untracked(props.title);

    state->spec = nav_spec(std::move(props.entries), std::move(props.fallback));
    // Read untracked because the effect further down is what follows the rows; this first table
    // only fills the sidebar and the names.
    NavRowTable table = qel_reactive::untrack([&] { return nav_flatten_rows(*state->spec); });
    state->row_ids = std::make_shared<std::vector<std::optional<std::string>>>(table.ids);
    state->page_names = std::make_shared<std::vector<std::string>>(table.labels);
    state->selection = props.selection;
    state->menu_table = table;

    // A stored selection is brought back only when no deep link was given, so it cannot override
    // one. It has to happen before the first row is chosen, or that choice would count as the
    // selection.
    if (props.route_key && !qel_core::nav::has_deeplink_env()) {
        RestoredSelection restored
            = nav_restored_selection(qel_core::nav::call_nav_hook(*props.route_key), false, *state->row_ids);
        if (restored.change)
            state->selection.set(restored.selection);
    }

    state->has_middle = choice.has_middle;
    state->page_filter = props.middle_shown_for;
    // Settles the column's visibility before the node is made, so the node starts out right. With
    // nothing selected the first row is asked about, as that is the row chosen below; the test for
    // rows guards front().
    if (choice.has_middle && props.middle_shown_for && !state->row_ids->empty()) {
        std::optional<std::string> current = state->selection.get_untracked();
        if (!current)
            current = state->row_ids->front();
        *state->middle_shown = (*props.middle_shown_for)(current);
    }

    state->gate = props.gate;
    state->gate_enabled = answers.middle_column == tree::FeatureSupport::Partial && choice.has_middle;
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
    // Where the policy always gives a switcher, no sidebar toggle is offered even if one was asked
    // for.
    bool sidebar_toggle
        = props.sidebar_toggle && props.presentation_policy != uint8_t(PresentationPolicy::AlwaysSwitcher);
    node_props.sidebar_toggle = sidebar_toggle;
    node_props.middle_shown = *state->middle_shown;
    node_props.presentation = choice.node;
    // The layout gets a copy of these cells, and the sidebar and middle nodes are written through
    // them after it was made. They reach the layout because the copies point to the same places.
    NavLayoutCells cells;
    cells.page_sizes = state->scope.page_sizes;
    cells.presentation = state->presentation;
    cells.middle_shown = state->middle_shown;
    cells.middle_width = props.middle_width;
    NodeId node = tree::build_kind<tree::kinds::Nav>(
        parent, node_props, std::make_shared<NavLayout>(cells), nav_node_params(), 1);
    state->scope.node = node;
    if (props.on_command)
        attach_node_handler(node, [command = *props.on_command](tree::NodeEventValue& payload) { command(payload); });

    NodeId sidebar_page = nav_page_build(node, NavPageProps { title, NavPageRole::Sidebar }, state->scope.page_sizes);
    *cells.sidebar = sidebar_page;
    if (props.search)
        nav_split_toolbar_effect(*props.search, node, sidebar_page, *search_snapshot);
    {
        ToolbarScopeBracket scope(sidebar_page, 2, state->window, std::nullopt);
        if (sidebar_toggle && tree::tree_supports(tree::Feature::Toolbar) != tree::FeatureSupport::None)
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
        // Chooses one of three sidebars. Without a tree, a reorder request with partial support
        // gives the list, one with native support gives the menu with reordering, and any other
        // case a plain menu. It captures by reference and must not outlive this block.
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
        // With a footer, the header and rows share an inner stack and the footer stands after it
        // in the outer one. Without a footer a single stack is enough.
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
        NodeId middle_page = nav_page_build(node, NavPageProps { title, NavPageRole::Middle }, state->scope.page_sizes);
        *cells.middle = middle_page;
        // Exists only when a middle piece was given, which is why on_select tests for it before
        // setting it.
        state->middle_flag = qel_reactive::create_signal(*state->middle_shown);
        // The column's toolbar items apply while the column can be seen. In the split form that
        // needs only the flag; in the other forms an open gate means the row's page covers the
        // column. A flag that is gone counts as hidden, a gate that is gone as closed.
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
        // An empty scope is put in force for the middle piece, so that no enclosing navigation's
        // scope applies while it is built.
        NavScopeBracket barrier(std::nullopt);
        ToolbarScopeBracket scope(middle_page, 2, state->window, active);
        build_piece((*props.middle)(), middle_page);
    }

    // These fields come before the first select: it makes page owners under page_owner and builds
    // with content, and the content builder copies the title, gate and rows out of the state.
    state->content_title = props.content_title;
    state->page_owner = qel_reactive::current_owner();
    if (state->has_middle)
        state->content = split_content_builder(*state, props.middle, props.middle_width);
    state->keep_unlisted = props.keep_unlisted;
    state->tabs = props.tabs.has_value();

    if (!(choice.state == NavPresentation::Stacked && !choice.has_middle))
        select_first_when_empty(*state);
    // Builds the first page at once. If the watcher below then reports the same id, select returns
    // at its first check.
    select(state, selection_text(*state));

    // The handler attached further down holds the state strongly, while the watchers hold it
    // weakly and do nothing once it is gone.
    qel_reactive::watch([selection = state->selection] { return selection.get().value_or(""); },
        [weak = std::weak_ptr<SplitState>(state)](const std::string& id) {
            if (auto state = weak.lock())
                select(state, id);
        });
    if (props.gate) {
        qel_reactive::watch([gate = *props.gate] { return gate.get(); },
            [weak = std::weak_ptr<SplitState>(state), seen = std::make_shared<std::optional<bool>>()](bool open) {
                // The first report is passed over, since the select call above has already taken
                // the gate's value into account.
                bool first = !seen->has_value();
                *seen = open;
                auto state = weak.lock();
                if (first || !state || !state->gate_enabled || *state->presentation != NavPresentation::Stacked
                    || !*state->scope.gated)
                    return;
                if (open) {
                    std::optional<std::string> selected = *state->selected.borrow();
                    // The row was chosen while the gate was closed, so selected names it though no
                    // page stands. Clearing the field lets select run again, this time with the
                    // gate open.
                    if (state->pages.borrow()->empty() && selected) {
                        *state->selected.borrow_mut() = std::nullopt;
                        select(state, *selected);
                    }
                    return;
                }
                // Closing removes the page but leaves selected as it is, so opening the gate again
                // rebuilds the page for the same row.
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
                // Drops the action that closes the gate. The one pushed on entering the middle
                // step stays, so the next Back clears the selection.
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
                    // The last value is remembered, so the node is adjusted only when it changes.
                    // The Back handler below reads the same cell.
                    if (!state || *state->holding == held)
                        return;
                    *state->holding = held;
                    node_hold_adjust(state->scope, held);
                });
        }
    }
    if (nav_adapts(answers, props.presentation)) {
        // Works out the presentation anew whenever the window's size classes change. The caller's
        // fixed presentation is left out, and an answer equal to the present one causes no work.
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
    if (answers.adaptive == tree::FeatureSupport::Partial) {
        // The backend decides the presentation and reports it.
        attach_node_handler(node, [weak = std::weak_ptr<SplitState>(state)](tree::NodeEventValue& payload) {
            auto* reported = std::get_if<event::Flag24>(&payload);
            auto state = weak.lock();
            // The number is checked before it is turned into a presentation, so a report above the
            // last known value is ignored.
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
            // This read is tracked and is what makes the effect run again. Until rows_changed has
            // stored a table there is nothing to compare with, so the rows are processed even if
            // they match those read during the build.
            NavRowTable now = nav_flatten_rows(*state->spec);
            if (state->pages_table && tables_equal(*state->pages_table, now))
                return;
            // Untracked, because rows_changed reads the selection and other signals, and the
            // effect is to rerun for the rows alone.
            qel_reactive::untrack([&] { rows_changed(state, std::move(now)); });
        },
        0);
    if (props.row_values)
        row_values_effect(state, *props.row_values);
    if (state->tabs) {
        // The strip reports the tab the user selected by its place, which is the row's: the tabs stand in row order.
        attach_node_handler(node, [weak = std::weak_ptr<SplitState>(state)](tree::NodeEventValue& payload) {
            auto* chosen = std::get_if<event::SelectIndex>(&payload);
            auto state = weak.lock();
            // The place is checked against the present rows, so a report that arrives after rows
            // were removed cannot read past the end.
            if (!chosen || !state || chosen->index >= state->row_ids->size())
                return;
            state->selection.set((*state->row_ids)[chosen->index]);
        });
    }
    attach_node_handler(node, [state](tree::NodeEventValue& payload) {
        if (auto* route = std::get_if<event::Text28>(&payload)) {
            qel_core::nav::navigate_route(route->text);
            return;
        }
        auto* back = std::get_if<event::Back>(&payload);
        if (!back)
            return;
        bool native = back->flag != 0;
        // While the node is held, a Back not carried out by the platform closes the gate first, as
        // long as at most one back action remains. Otherwise the topmost action would clear the
        // selection straight away.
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
        // The result tells whether the text was understood: an empty text clears the selection, a
        // known id selects its row, and an unknown id changes nothing.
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
        // Goes back one step at a time. In the split form with a middle column that applies, an
        // open gate and "b" selected, the first call closes the gate, the second clears the
        // selection, and the third returns false.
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
        // Unlike reset, an empty text does not clear the selection here; it succeeds only if some
        // row has an absent or empty id.
        auto push = [state](std::string_view text) {
            std::optional<std::optional<std::string>> found = find_row_id(state->row_ids, text);
            if (!found)
                return false;
            state->selection.set(*found);
            return true;
        };
        // The path is the selected id alone, or empty when nothing is selected. These functions
        // hold the state strongly, so it lives at least as long as they do.
        nav_register_entry({ reset, go_back, [state] { return selection_text(*state); }, push,
            [state] {
                std::string selected = selection_text(*state);
                return selected.empty() ? std::vector<std::string> {} : std::vector<std::string> { selected };
            } });
    }
    return node;
}

} // namespace qel_pieces::nav
