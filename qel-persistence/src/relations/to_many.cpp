/*
 * Serves a one-to-many relation in both directions. A child list is a SELECT overlaid with the
 * container's pending rows, and loading it also fills the child-to-parent map. When a child is
 * removed or re-linked, that map, or failing it the stored row, tells which lists to drop before
 * their parents are announced. Removing a parent either leaves stored children to the database or
 * applies the delete rule child by child.
 */
#include "qel_persistence/relations.hpp"

#include "qel_persistence/sql_text.hpp"
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace qel_persistence {

void ToManyRelation::announce(ModelKey parent)
{
    if (model)
        model->notify_record_ids(parent_model, parent, field_name_hash(relation_name), relation_name);
}

void ToManyRelation::clear_caches()
{
    children_cache.borrow_mut()->clear();
    parent_cache.borrow_mut()->clear();
}

std::vector<ModelKey> ToManyRelation::children_of(ModelKey parent)
{
    {
        auto cache = children_cache.borrow();
        if (auto found = cache->find(parent); found != cache->end())
            return found->second;
    }
    auto host = container.lock();
    if (!host)
        return {};
    auto key = quote_identifier(key_column);
    auto sql = fmt::format("SELECT {0} FROM {1} WHERE {2} = ? ORDER BY {3}, {0}", key, quoted_table,
        quote_identifier(link_column), quote_identifier(order_column.value_or(key_column)));
    std::vector<ModelKey> children = host->select_keys(sql, { to_sql_value(parent) });
    // The container's unsaved edits count: a reader sees its own changes before they are written.
    for (auto& [child, change] : host->pending_rows(child_model)) {
        // A pending row can remove a listed child, move it to another parent or bring in a new
        // one; belongs covers these cases by comparing its current link with this parent.
        bool belongs = !change.is_removed() && read_parent(child) == std::optional(parent);
        auto at = std::find(children.begin(), children.end(), child);
        if (at != children.end()) {
            if (!belongs)
                children.erase(at);
            continue;
        }
        if (!belongs)
            continue;
        if (!sort_field) {
            auto position = std::find_if(
                children.begin(), children.end(), [&](ModelKey existing) { return !key_less(existing, child); });
            children.insert(position, child);
            continue;
        }
        // A child without a sort value gets INFINITY; nothing compares greater, so it lands at the
        // end. Otherwise it goes behind equal values: 4 added to 1, 4, 6 gives 1, 4, 4, 6.
        double value = sort_key(child).value_or(INFINITY);
        auto position = std::find_if(children.begin(), children.end(),
            [&](ModelKey existing) { return sort_key(existing).value_or(0.0) > value; });
        children.insert(position, child);
    }
    {
        // Filled after the overlay, so the map names the parent a pending edit chose and not the
        // stored one.
        auto parents = parent_cache.borrow_mut();
        for (ModelKey child : children)
            (*parents)[child] = parent;
    }
    children_cache.borrow_mut()->insert_or_assign(parent, children);
    return children;
}

std::optional<ModelKey> ToManyRelation::parent_of(ModelKey child)
{
    {
        auto cache = parent_cache.borrow();
        if (auto found = cache->find(child); found != cache->end())
            return found->second;
    }
    // A link found by read_parent takes precedence; the stored row is consulted only when it gives
    // none.
    if (auto parent = read_parent(child))
        return parent;
    auto host = container.lock();
    if (!host)
        return std::nullopt;
    auto keys = host->select_keys(fmt::format("SELECT {} FROM {} WHERE {} = ?", quote_identifier(link_column),
                                      quoted_table, quote_identifier(key_column)),
        { to_sql_value(child) });
    if (keys.empty())
        return std::nullopt;
    return keys.front();
}

void ToManyRelation::forget_children(ModelKey parent)
{
    std::optional<std::vector<ModelKey>> children;
    {
        auto cache = children_cache.borrow_mut();
        if (auto found = cache->find(parent); found != cache->end()) {
            // The list is moved out before its entry is erased, because it names the children
            // whose parent_cache entries must go too; otherwise parent_of would go on returning
            // this parent.
            children = std::move(found->second);
            cache->erase(found);
        }
    }
    if (!children)
        return;
    auto parents = parent_cache.borrow_mut();
    for (ModelKey child : *children)
        parents->erase(child);
}

void ToManyRelation::child_removed(ModelKey child)
{
    std::optional<ModelKey> cached;
    {
        auto parents = parent_cache.borrow();
        if (auto found = parents->find(child); found != parents->end())
            cached = found->second;
    }
    // The cached parent is enough to find the list to drop, and needs no query for a row that may
    // already be gone.
    if (cached) {
        forget_children(*cached);
        announce(*cached);
        return;
    }
    // While the container writes, its commit invalidates the caches of every table it wrote.
    if (auto host = container.lock(); host && host->committing())
        return;
    if (auto parent = parent_of(child)) {
        forget_children(*parent);
        announce(*parent);
    }
}

void ToManyRelation::link_field_changed(ModelKey child)
{
    // By now read_parent gives the new link, so the old one has to come from the cache or from the
    // stored row.
    std::optional<ModelKey> new_parent = read_parent(child);
    std::optional<ModelKey> old_parent;
    {
        auto parents = parent_cache.borrow();
        if (auto found = parents->find(child); found != parents->end())
            old_parent = found->second;
    }
    if (!old_parent) {
        if (auto host = container.lock(); host && !host->committing()) {
            // The stored row still holds the old link.
            auto keys = host->select_keys(fmt::format("SELECT {} FROM {} WHERE {} = ?", quote_identifier(link_column),
                                              quoted_table, quote_identifier(key_column)),
                { to_sql_value(child) });
            if (!keys.empty())
                old_parent = keys.front();
        }
    }
    // With old parent 3 and new parent 5 both lists are dropped, then both are announced; with no
    // new parent only 3 is. Dropping both first keeps an observer of 3 from reading a stale list
    // of 5.
    bool new_differs = new_parent && new_parent != old_parent;
    if (old_parent) {
        forget_children(*old_parent);
        if (new_differs)
            forget_children(*new_parent);
        announce(*old_parent);
        if (new_differs)
            announce(*new_parent);
        return;
    }
    if (new_parent) {
        forget_children(*new_parent);
        announce(*new_parent);
    }
}

void ToManyRelation::parent_removed(ModelKey parent)
{
    auto host = container.lock();
    bool recording = model && model->change_recording_active();
    bool hooked = host && host->has_transaction_hook();
    // Deny never takes this shortcut, since it has to load the children to know whether any exist.
    if (!recording && !hooked && delete_rule != DeleteRule::Deny) {
        // Stored children are left to the database's foreign-key action and come back through the reload.
        forget_children(parent);
        if (!host)
            return;
        host->queue_table_reload(child_table);
        // The foreign-key action works on stored rows, so children linked to this parent in
        // pending changes get the rule applied here. They are collected first, so that
        // delete_child and set_parent run only after the walk over the pending rows is finished.
        std::vector<ModelKey> pending_children;
        for (auto& [child, change] : host->pending_rows(child_model)) {
            if (change.is_written() && read_parent(child) == std::optional(parent))
                pending_children.push_back(child);
        }
        for (ModelKey child : pending_children) {
            if (delete_rule == DeleteRule::Cascade)
                delete_child(child);
            else
                set_parent(child, std::nullopt);
        }
        return;
    }
    // Read before the caches are dropped, and dropped afterwards because children_of may just have
    // filled them.
    std::vector<ModelKey> children = children_of(parent);
    forget_children(parent);
    if (children.empty())
        return;
    switch (delete_rule) {
    case DeleteRule::Nullify:
        before_rule(children);
        for (ModelKey child : children)
            set_parent(child, std::nullopt);
        break;
    case DeleteRule::Cascade:
        if (recording)
            before_rule(children);
        for (ModelKey child : children)
            delete_child(child);
        break;
    case DeleteRule::Deny:
        if (host)
            host->report_error(fmt::format(
                "deny: `{}` was deleted while `{}` rows still reference it — use ModelContainer::delete for deny "
                "relations",
                relation_name, link_field));
        break;
    }
}

std::vector<ModelKey> deny_children(ToManyRelation& relation, ModelKey parent)
{
    // A parent already pending removal is treated as having no children to deny for.
    if (auto host = relation.container.lock()) {
        if (auto change = host->pending_state(relation.parent_model, parent); change && change->is_removed())
            return {};
    }
    return relation.children_of(parent);
}

} // namespace qel_persistence
