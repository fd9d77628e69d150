/*
 * Holds toolbar items in contributions, in bars and in published lists per window, and keeps these
 * copies in step. Adding, replacing, removing or retargeting a contribution requests a build,
 * which is put off to the end of the running turn where there is one. Single-item updates and
 * events from the native toolbar patch the stored copies directly instead, and events then go on
 * to the item's handler. A stack of scopes decides which node a new contribution belongs to.
 * Borrows of the tables end before handlers, the menu or the tree are called, since those may come
 * back here.
 */
#include "qel_core/toolbar.hpp"

#include "core_state.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <set>

namespace qel_core::toolbar {

namespace {

ToolbarState& toolbar_state()
{
    return core_state_app().services.toolbar;
}

NodeId resolved_target(const ToolbarContribution& contribution)
{
    // A target cell takes precedence over the fixed node, so repointing a shared cell moves every
    // contribution that holds it.
    return contribution.target_cell ? *contribution.target_cell : contribution.target;
}

// Releases the handlers of removed items that no contribution holds any more.
void release_handlers(const std::vector<ToolbarItem>& removed)
{
    // Extracted handlers are parked here and destroyed after the borrow ends, because destroying a
    // closure can run arbitrary destructors.
    std::vector<ToolbarHandler> released;
    std::vector<uint64_t> actions;
    {
        auto tables = toolbar_state().tables.borrow_mut();
        // Handler ids still in use by some contribution. The removed items must already be out of
        // the table when this is collected, or their own handlers would count as held.
        std::set<uint64_t> held;
        for (const auto& [id, contribution] : tables->contributions) {
            for (const ToolbarItem& item : contribution.items)
                held.insert(item.handler);
        }
        for (const ToolbarItem& item : removed) {
            // Zero means the item has no handler.
            if (!item.handler || held.contains(item.handler))
                continue;
            if (auto node = tables->handlers.extract(item.handler))
                released.push_back(std::move(node.mapped()));
            // Buttons and menus use their handler id as a menu action id too, so that registration
            // has to go as well.
            bool action = std::holds_alternative<qel_spec::toolbar_kind::Button>(item.spec.kind)
                || std::holds_alternative<qel_spec::toolbar_kind::Menu>(item.spec.kind);
            if (action)
                actions.push_back(item.handler);
        }
    }
    menu::action_remove_all(actions);
}

// Turns an event that changes an item's own state into the matching update; for other events there
// is nothing to patch and the result is empty.
std::optional<ToolbarItemUpdate> derived_update(const std::string& id, const ToolbarEvent& event)
{
    if (auto* text = std::get_if<event::Text>(&event))
        return ToolbarItemUpdate { id, qel_spec::toolbar_update::SetText { text->text } };
    if (auto* toggled = std::get_if<event::Toggled>(&event))
        return ToolbarItemUpdate { id, qel_spec::toolbar_update::SetOn { toggled->on } };
    if (auto* selected = std::get_if<event::Selected>(&event))
        return ToolbarItemUpdate { id, qel_spec::toolbar_update::Select { selected->index } };
    return std::nullopt;
}

} // namespace

static bool apply_update(const ToolbarItemUpdate& update, std::vector<ToolbarItem>& items)
{
    for (ToolbarItem& item : items) {
        if (item.spec.id != update.id)
            continue;
        // The update function works on a list of specs, so the spec is copied into a list of one
        // and written back only on success. A refused update leaves the item as it was, and the
        // item's handler is never touched.
        std::vector<ToolbarItemSpec> one { item.spec };
        if (!qel_spec::apply_item_update(update, one))
            return false;
        item.spec = std::move(one.front());
        return true;
    }
    return false;
}

// Scopes.

void push_toolbar_scope(NodeId scope, uint8_t flag, NodeId host, std::optional<Condition> condition)
{
    toolbar_state().scopes.borrow_mut()->push_back({ scope, host, std::move(condition), flag });
}

void pop_toolbar_scope()
{
    // Declared outside the borrow so that the scope's condition is destroyed only once the stack
    // is free again.
    std::optional<ToolbarScope> popped;
    {
        auto scopes = toolbar_state().scopes.borrow_mut();
        if (scopes->empty())
            return;
        popped = std::move(scopes->back());
        scopes->pop_back();
    }
}

std::pair<bool, NodeId> toolbar_scope_node()
{
    {
        auto scopes = toolbar_state().scopes.borrow();
        // The flag tells a node taken from an open scope from the fallback to the current window.
        if (!scopes->empty())
            return { true, scopes->back().scope };
    }
    return { false, current_window_id() };
}

NodeId toolbar_host_node()
{
    {
        auto scopes = toolbar_state().scopes.borrow();
        if (!scopes->empty())
            return scopes->back().host;
    }
    return current_window_id();
}

void toolbar_host_link(NodeId node)
{
    conformance::register_search_target(node);
}

void toolbar_host_unlink(NodeId node)
{
    conformance::unregister_search_target(node);
}

std::optional<Condition> toolbar_build_context()
{
    auto scopes = toolbar_state().scopes.borrow();
    if (scopes->empty())
        return std::nullopt;
    return scopes->back().condition;
}

uint8_t innermost_toolbar_scope_flag()
{
    auto scopes = toolbar_state().scopes.borrow();
    return scopes->empty() ? 0 : scopes->back().flag;
}

NodeId current_window_id()
{
    NodeId window = core_state_app().current_window;
    if (window.is_some())
        return window;
    // With no current window set, the main root stands in for it.
    return tree::tree_main_root();
}

// Contributions.

uint64_t add_toolbar_contribution(ToolbarKey key, std::vector<ToolbarItem> items, std::optional<Condition> condition)
{
    // The host is fixed at the moment of adding: the innermost scope's host, or the current
    // window. A cell from the reactive context, if there is one, overrides it later in
    // resolved_target.
    NodeId target = toolbar_host_node();
    TargetCell cell;
    if (auto context = qel_reactive::use_context<ToolbarTargetContext>())
        cell = context->cell;
    uint64_t id;
    {
        auto tables = toolbar_state().tables.borrow_mut();
        // Ids start at 1 and only grow, and the map is ordered by them, so walks over the
        // contributions go from oldest to newest.
        id = tables->next_contribution++;
        ToolbarContribution contribution { std::move(items), target, id, std::move(cell), std::move(condition), key };
        tables->contributions.insert_or_assign(id, std::move(contribution));
    }
    request_toolbar_build();
    return id;
}

void replace_toolbar_items(uint64_t id, std::vector<ToolbarItem> items)
{
    std::vector<ToolbarItem> old;
    {
        auto tables = toolbar_state().tables.borrow_mut();
        auto it = tables->contributions.find(id);
        if (it == tables->contributions.end())
            return;
        // The new items go in before the old ones are released, so a handler used by both
        // survives: replacing items with handlers 5 and 6 by one with handler 6 releases only 5.
        old = std::exchange(it->second.items, std::move(items));
    }
    release_handlers(old);
    request_toolbar_build();
}

void relabel_toolbar_items(uint64_t id, const std::vector<std::pair<std::string, std::optional<std::string>>>& labels)
{
    std::vector<ToolbarItem> items;
    {
        auto tables = toolbar_state().tables.borrow();
        auto it = tables->contributions.find(id);
        if (it == tables->contributions.end())
            return;
        // Works on a copy, because replace_toolbar_items borrows the tables itself. The copy keeps
        // its handler ids, so relabelling releases none of them.
        items = it->second.items;
    }
    // Labels are matched by position and the shorter list sets the limit: with three items and two
    // labels, the third item keeps its label and tooltip.
    for (size_t i = 0; i < std::min(items.size(), labels.size()); ++i) {
        items[i].spec.label = labels[i].first;
        items[i].spec.tooltip = labels[i].second;
    }
    replace_toolbar_items(id, std::move(items));
}

void remove_toolbar_contribution(uint64_t id)
{
    std::optional<ToolbarContribution> removed;
    {
        auto tables = toolbar_state().tables.borrow_mut();
        if (auto node = tables->contributions.extract(id))
            removed = std::move(node.mapped());
    }
    if (!removed)
        return;
    // The contribution has left the table by now, so its own items no longer hold their handlers.
    release_handlers(removed->items);
    request_toolbar_build();
}

void remove_window_toolbars(NodeId window)
{
    ToolbarState& state = toolbar_state();
    std::vector<ToolbarItem> removed_items;
    std::vector<ToolbarContribution> removed;
    {
        auto tables = state.tables.borrow_mut();
        for (auto it = tables->contributions.begin(); it != tables->contributions.end();) {
            // Compares the resolved target, so a contribution whose cell was repointed goes with
            // the window it now belongs to.
            if (resolved_target(it->second) == window) {
                // The items are copied before the contribution is moved away on the next line; the
                // moved contributions live on until the function returns, outside this borrow.
                removed_items.insert(removed_items.end(), it->second.items.begin(), it->second.items.end());
                removed.push_back(std::move(it->second));
                it = tables->contributions.erase(it);
            } else {
                ++it;
            }
        }
    }
    release_handlers(removed_items);
    {
        auto bars = state.bars.borrow_mut();
        std::erase_if(*bars, [&](const ToolbarBar& bar) { return bar.key == ToolbarKey { 0, window }; });
    }
    auto tables = state.tables.borrow_mut();
    tables->published.erase(window);
    for (auto it = tables->native_ids.begin(); it != tables->native_ids.end();) {
        // Native ids are keyed by window word and path, so this drops the closed window's ids and,
        // with each, its alias.
        if (it->first.first == window.word()) {
            tables->aliases.erase(it->second);
            it = tables->native_ids.erase(it);
        } else {
            ++it;
        }
    }
}

TargetCell new_toolbar_target(NodeId node)
{
    return std::make_shared<NodeId>(node);
}

void set_toolbar_target(const TargetCell& cell, NodeId node)
{
    // An unchanged target returns early and so costs no build.
    if (!cell || *cell == node)
        return;
    *cell = node;
    request_toolbar_build();
}

bool defer_to_turn_end(std::move_only_function<void()> rebuild)
{
    // Handed back when no batch or turn is running: the caller rebuilds now, and the closure is dropped.
    return qel_reactive::defer_to_turn_end(std::move(rebuild)).has_value();
}

void request_toolbar_build()
{
    ToolbarFlags& flags = toolbar_state().flags;
    // Requests made while one is outstanding stop here, so three contributions added in one batch
    // schedule a single build.
    if (std::exchange(flags.build_requested, true))
        return;
    // True means the deferral was declined, so the build has to run right here.
    if (defer_to_turn_end([] { build_core_toolbar(); }))
        build_core_toolbar();
}

// Updates and events.

uint64_t toolbar_register_handler(ToolbarHandler handler)
{
    // The id comes from the counter shared with the menu, which lets the same number serve as
    // handler key and action id.
    uint64_t id = menu::next_shared_id();
    std::optional<ToolbarHandler> replaced;
    {
        auto tables = toolbar_state().tables.borrow_mut();
        // The handler is passed as a copy, so it is still intact for the exchange if the id is
        // already taken. The handler it displaces is destroyed after the borrow.
        auto [it, inserted] = tables->handlers.try_emplace(id, handler);
        if (!inserted)
            replaced = std::exchange(it->second, std::move(handler));
    }
    return id;
}

void toolbar_apply_item_update(ToolbarKey key, const ToolbarItemUpdate& update)
{
    ToolbarState& state = toolbar_state();
    std::optional<NodeId> target;
    {
        auto tables = state.tables.borrow_mut();
        for (auto& [id, contribution] : tables->contributions) {
            if (contribution.key == key) {
                apply_update(update, contribution.items);
                target = resolved_target(contribution);
            }
        }
    }
    // No contribution has this key, so there is no window whose bar could be patched.
    if (!target)
        return;
    {
        auto bars = state.bars.borrow_mut();
        for (ToolbarBar& bar : *bars) {
            // A window's bar has kind 0 and the window as its node.
            if (bar.key == ToolbarKey { 0, *target })
                apply_update(update, bar.items);
        }
    }
    bool shown = tree::tree_apply_toolbar_item(*target, update);
    // The published list follows what the tree accepted, so it is patched only when the tree
    // reports success.
    if (shown) {
        auto tables = state.tables.borrow_mut();
        if (auto it = tables->published.find(*target); it != tables->published.end())
            apply_update(update, it->second);
    }
}

namespace {

std::optional<std::pair<ToolbarKey, std::string>> find_item_by_native(uint64_t native_id, bool window_bars_only)
{
    auto bars = toolbar_state().bars.borrow();
    // The first pass looks at window bars (kind 0), the second at the others, so a window's bar
    // wins when both carry the same handler.
    for (int pass = 0; pass < 2; ++pass) {
        for (const ToolbarBar& bar : *bars) {
            if ((bar.key.kind == 0) != (pass == 0))
                continue;
            for (const ToolbarItem& item : bar.items) {
                if (item.handler == native_id)
                    return std::pair { bar.key, item.spec.id };
            }
        }
        if (window_bars_only)
            break;
    }
    return std::nullopt;
}

} // namespace

void toolbar_apply_update_by_id(uint64_t native_id, const ToolbarEvent& event)
{
    ToolbarState& state = toolbar_state();
    if (auto found = find_item_by_native(native_id, false)) {
        auto& [key, id] = *found;
        // The stored copies are patched before the handler runs, so a handler that reads the
        // toolbar already sees the new text, state or selection.
        if (std::optional<ToolbarItemUpdate> update = derived_update(id, event)) {
            {
                auto tables = state.tables.borrow_mut();
                for (auto& [contribution_id, contribution] : tables->contributions) {
                    // For a window bar, the contributions that resolve to that window match; for
                    // another bar, those whose own key has a nonzero kind and the same node.
                    bool matches = key.kind == 0 ? resolved_target(contribution) == key.node
                                                 : contribution.key.kind != 0 && contribution.key.node == key.node;
                    if (matches)
                        apply_update(*update, contribution.items);
                }
            }
            {
                auto bars = state.bars.borrow_mut();
                for (ToolbarBar& bar : *bars) {
                    if (bar.key == key)
                        apply_update(*update, bar.items);
                }
            }
            if (key.kind != 1) {
                auto tables = state.tables.borrow_mut();
                if (auto it = tables->published.find(key.node); it != tables->published.end())
                    apply_update(*update, it->second);
            }
        }
    }
    std::optional<ToolbarHandler> handler;
    {
        auto tables = state.tables.borrow();
        uint64_t target = native_id;
        // An aliased native id leads to another handler: with an alias from 40 to 7, an event for
        // 40 runs handler 7.
        if (auto alias = tables->aliases.find(native_id); alias != tables->aliases.end())
            target = alias->second;
        // The handler is copied out, so it may remove its own registration while it runs.
        if (auto it = tables->handlers.find(target); it != tables->handlers.end())
            handler = it->second;
    }
    // Running in a batch also defers toolbar builds the handler asks for, so none starts in the
    // middle of it.
    if (handler)
        qel_reactive::batch([&] { (*handler)(event); });
}

void deliver_toolbar_text(uint64_t native_id, const ToolbarEvent& event)
{
    if (auto* text = std::get_if<event::Text>(&event)) {
        // Text in a window bar is first sent to the tree and, if accepted, to the published list.
        // The call at the end then patches contributions and bars and runs the handler, as it does
        // for other events.
        if (auto found = find_item_by_native(native_id, true)) {
            NodeId target = found->first.node;
            ToolbarItemUpdate update { found->second, qel_spec::toolbar_update::SetText { text->text } };
            if (tree::tree_apply_toolbar_item(target, update)) {
                auto tables = toolbar_state().tables.borrow_mut();
                if (auto it = tables->published.find(target); it != tables->published.end())
                    apply_update(update, it->second);
            }
        }
    }
    toolbar_apply_update_by_id(native_id, event);
}

std::vector<ToolbarItem> toolbar_items_snapshot()
{
    std::vector<ToolbarItem> items;
    for (const ToolbarBar& bar : *toolbar_state().bars.borrow())
        items.insert(items.end(), bar.items.begin(), bar.items.end());
    return items;
}

void toggle_split_sidebar(NodeId node)
{
    tree::tree_toggle_sidebar(node);
}

std::vector<ToolbarBar> toolbar_bars_snapshot()
{
    return *toolbar_state().bars.borrow();
}

std::vector<ToolbarItem> published_items(NodeId target)
{
    auto tables = toolbar_state().tables.borrow();
    auto it = tables->published.find(target);
    // An unknown window gives an empty list, the same as a window with nothing published.
    return it == tables->published.end() ? std::vector<ToolbarItem> {} : it->second;
}

std::optional<uint64_t> toolbar_alias(uint64_t native_id)
{
    auto tables = toolbar_state().tables.borrow();
    auto it = tables->aliases.find(native_id);
    if (it == tables->aliases.end())
        return std::nullopt;
    return it->second;
}

std::optional<ToolbarContribution> toolbar_contribution(uint64_t id)
{
    auto tables = toolbar_state().tables.borrow();
    auto it = tables->contributions.find(id);
    if (it == tables->contributions.end())
        return std::nullopt;
    // The caller gets a copy; changes to it do not reach the table and have to go through
    // replace_toolbar_items.
    return it->second;
}

} // namespace qel_core::toolbar
