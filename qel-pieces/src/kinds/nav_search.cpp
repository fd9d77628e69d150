/*
 * Runs the search field of a navigation node, either as a toolbar item or inside the page. A
 * snapshot supplies the starting values; the wiring built from it then works in two directions.
 * Events from the field write the typed text to the query signal and pass submits on, while
 * effects carry the application's changes back to the field. Both directions share one cell with
 * the text the field shows, which keeps typed text from being sent back to where it came from.
 */
#include "qel_pieces/kinds/nav_search.hpp"

#include "leaf_support.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_reactive/owner.hpp"

#include <memory>

namespace qel_pieces {

namespace core = qel_core::toolbar;
namespace tree = qel_core::tree;

namespace {

using QueryCell = std::shared_ptr<qel::BorrowCell<std::string>>;

std::string placeholder_now(const NavSearch& search)
{
    return search.placeholder ? qel_core::text_get_untracked(*search.placeholder) : std::string();
}

core::ToolbarItem search_item(
    std::string query, std::string placeholder, std::vector<std::string> scopes, uint64_t handler)
{
    core::ToolbarItem item;
    item.spec.id = std::string(nav_search_item_id);
    // The label takes a copy of the placeholder, so it must be set before the next line moves the
    // placeholder away.
    item.spec.label = placeholder;
    item.spec.kind = qel_spec::toolbar_kind::Search { std::move(query), std::move(placeholder), std::move(scopes) };
    item.spec.enabled = true;
    item.handler = handler;
    // The search item's own scope flag.
    item.presentation.scope_flag = 3;
    item.placement = core::ToolbarPlacement::TrailingLast;
    return item;
}

core::ToolbarKey key_of(ToolbarHost host)
{
    return { 0, host.value_or(NodeId {}) };
}

void send(ToolbarHost host, decltype(qel_spec::ToolbarItemUpdate::change) change)
{
    // The update finds its item by id, so this must be the id search_item gives, under the same
    // host key the contribution was added with.
    core::toolbar_apply_item_update(key_of(host), { std::string(nav_search_item_id), std::move(change) });
}

void push_inline(NodeId node, SearchUpdate update)
{
    leaf::push(tree::kind_node<tree::kinds::Nav>(node), std::move(update), leaf::relayout_none);
}

} // namespace

// Turns the wished placement into one the backend can show. Automatic needs both a toolbar and
// toolbar search and otherwise goes inline; an explicit Toolbar looks at toolbar search alone. Any
// support level other than None is enough.
NavSearchMode nav_search_mode(NavSearchPlacement placement)
{
    auto lacks = [](tree::Feature feature) { return tree::tree_supports(feature) == tree::FeatureSupport::None; };
    switch (placement) {
    case NavSearchPlacement::Automatic:
        return lacks(tree::Feature::Toolbar) || lacks(tree::Feature::ToolbarSearch) ? NavSearchMode::Inline
                                                                                    : NavSearchMode::Toolbar;
    case NavSearchPlacement::Toolbar:
        return lacks(tree::Feature::ToolbarSearch) ? NavSearchMode::Inline : NavSearchMode::Toolbar;
    case NavSearchPlacement::Inline:
        return NavSearchMode::Inline;
    }
    return NavSearchMode(placement);
}

NavSearchSnapshot nav_search_snapshot(const NavSearch& search)
{
    NavSearchSnapshot snapshot;
    snapshot.query = search.query.get_untracked()->get_untracked();
    // The suggestions are worked out from the query just read, so the two agree in the snapshot.
    if (search.suggestions)
        snapshot.suggestions = qel_reactive::untrack([&] { return (*search.suggestions)(snapshot.query); });
    snapshot.placeholder = placeholder_now(search);
    snapshot.mode = nav_search_mode(search.placement);
    for (const TextValue& scope : search.scopes)
        snapshot.scopes.push_back(qel_core::text_get_untracked(scope));
    if (search.selected_scope)
        snapshot.selected_scope = (*search.selected_scope)();
    snapshot.flag_a = search.flag_a;
    snapshot.flag_b = search.flag_b;
    return snapshot;
}

qel_reactive::Effect nav_split_toolbar_effect(
    const NavSearch& search, NodeId node, ToolbarHost host, const NavSearchSnapshot& snapshot)
{
    NavSearchMode mode = nav_search_mode(search.placement);
    // What the field last showed or the user last typed: the query effect tells the user's typing from the
    // application's changes by it.
    QueryCell shown = std::make_shared<qel::BorrowCell<std::string>>(snapshot.query);
    // The cleanups below hang on the owner current at this call, so the field's registration lasts
    // as long as that owner.
    qel_reactive::NodeKey owner = qel_reactive::current_owner();

    if (mode == NavSearchMode::Toolbar) {
        uint64_t handler = core::toolbar_register_handler(
            [shown, query = search.query, submit = search.on_submit](const core::ToolbarEvent& event) {
                // The cell is written before the query, because setting the query can run the
                // query effect, which has to find both equal. The write borrow also ends with its
                // statement, before that effect borrows the cell.
                if (auto* text = std::get_if<core::event::Text>(&event)) {
                    *shown->borrow_mut() = text->text;
                    query.get_untracked()->set(text->text);
                } else if (std::holds_alternative<core::event::Activated>(event) && submit) {
                    // The toolkit submits what the field shows.
                    std::string text = *shown->borrow();
                    (*submit)(std::move(text));
                }
            });
        uint64_t toolbar = core::add_toolbar_contribution(key_of(host),
            { search_item(snapshot.query, snapshot.placeholder, snapshot.scopes, handler) }, std::nullopt);
        // Only a computed placeholder can change and needs following. A change replaces the whole
        // item, so the new one is filled with the text now shown; the snapshot's query would throw
        // away what has been typed since.
        if (search.placeholder && std::holds_alternative<qel_core::TextFn>(search.placeholder->value)) {
            qel_reactive::watch_from(
                std::optional<std::string>(snapshot.placeholder),
                [text = *search.placeholder] { return qel_core::text_get(text); },
                [toolbar, shown, scopes = snapshot.scopes, handler](const std::string& placeholder) {
                    std::string query = *shown->borrow();
                    core::replace_toolbar_items(toolbar, { search_item(query, placeholder, scopes, handler) });
                });
        }
        // As with back handlers, the contribution is removed only while the core state still
        // exists.
        qel_reactive::add_owner_cleanup(owner, [toolbar] {
            if (qel_core::core_state_available())
                core::remove_toolbar_contribution(toolbar);
        });
    }
    if (mode == NavSearchMode::Inline) {
        // The user's typing in the node's field and Enter there, as the toolbar's field reports them; the window's
        // search step of the automation sends the same as a search text and a submitted text.
        attach_node_handler(
            node, [shown, query = search.query, submit = search.on_submit](tree::NodeEventValue& event) {
                const std::string* typed = nullptr;
                if (auto* changed = std::get_if<tree::event::TextChanged>(&event))
                    typed = &changed->text;
                else if (auto* searched = std::get_if<tree::event::Text37>(&event))
                    typed = &searched->text;
                if (typed) {
                    *shown->borrow_mut() = *typed;
                    query.get_untracked()->set(*typed);
                } else if (std::holds_alternative<tree::event::Submit>(event) && submit) {
                    // The text is copied so that the borrow is over before the application's
                    // submit runs, which may itself change the query. A Text40 event brings its
                    // own text and changes neither the cell nor the query.
                    std::string text = *shown->borrow();
                    (*submit)(std::move(text));
                } else if (auto* submitted = std::get_if<tree::event::Text40>(&event); submitted && submit) {
                    (*submit)(submitted->text);
                }
            });
        // The field stands in the page, not in the bar: its window's search still has to find it.
        core::toolbar_host_link(node);
        qel_reactive::add_owner_cleanup(owner, [node] {
            if (qel_core::core_state_available())
                core::toolbar_host_unlink(node);
        });
    }

    // Seeded with the snapshot's query, which the field already shows, so an unchanged first run
    // has nothing to send. The outer source is read untracked and the signal inside it tracked.
    qel_reactive::Effect last = qel_reactive::watch_from(
        std::optional<std::string>(snapshot.query), [query = search.query] { return query.get_untracked()->get(); },
        [shown, mode, node, host](const std::string& text) {
            // When the user types "ab", the cell already holds "ab" and the effect stops here.
            // When the application then sets "abc", the texts differ, so the cell is updated and
            // the field is sent the new text.
            if (*shown->borrow() == text)
                return;
            *shown->borrow_mut() = text;
            if (mode == NavSearchMode::Toolbar)
                send(host, qel_spec::toolbar_update::SetText { text });
            else
                push_inline(node, { SearchUpdate::Text { text } });
        });
    if (search.selected_scope) {
        last = qel_reactive::watch_from(
            std::optional<uint64_t>(snapshot.selected_scope), [scope = *search.selected_scope] { return scope(); },
            [node](uint64_t index) { push_inline(node, { SearchUpdate::Scope { index } }); });
    }
    if (search.suggestions) {
        last = qel_reactive::watch_from(
            std::optional<std::vector<std::string>>(snapshot.suggestions),
            [query = search.query, suggestions = *search.suggestions] {
                // The query is read tracked here, so typing also brings new suggestions, and so
                // does a change in whatever the suggestion function itself reads.
                return suggestions(query.get_untracked()->get());
            },
            [mode, node, host](const std::vector<std::string>& list) {
                if (mode == NavSearchMode::Toolbar)
                    send(host, qel_spec::toolbar_update::SetList { list });
                else
                    push_inline(node, { SearchUpdate::Suggestions { list } });
            });
    }
    // The caller gets the effect created last: that of the suggestions if there are any, else that
    // of the selected scope, else that of the query.
    return last;
}

} // namespace qel_pieces
