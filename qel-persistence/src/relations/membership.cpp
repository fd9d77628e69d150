/*
 * Answers many-to-many lookups from a link table, overlaying the container's pending changes on
 * the stored rows. rights_cache maps a left key to its right ids and lefts_cache does the reverse,
 * so one link touches an entry in each. A removed member either drops the affected lists and
 * queues a reload of the link table, or has its links removed one by one through the link store; a
 * cascade rule then deletes the members it leaves without links.
 */
#include "qel_persistence/relations.hpp"

#include "qel_persistence/sql_text.hpp"
#include <algorithm>
#include <fmt/format.h>

namespace qel_persistence {

void MembershipRelation::clear_caches()
{
    rights_cache.borrow_mut()->clear();
    lefts_cache.borrow_mut()->clear();
}

std::vector<ModelKey> MembershipRelation::membership_ids(ModelKey key, Side side)
{
    {
        // The borrow must end with this block, because load_membership_ids borrows the same cache
        // mutably to store its result.
        auto cache = (side == Side::Left ? rights_cache : lefts_cache).borrow();
        if (auto found = cache->find(key); found != cache->end())
            return found->second;
    }
    if (auto host = container.lock()) {
        auto change = host->pending_state(side == Side::Left ? left_model : right_model, key);
        if (change && change->is_removed())
            return {};
    }
    return load_membership_ids(key, side);
}

std::vector<ModelKey> MembershipRelation::load_membership_ids(ModelKey key, Side side)
{
    bool left = side == Side::Left;
    std::string own = quote_identifier(left ? left_column : right_column);
    std::string other = quote_identifier(left ? right_column : left_column);
    std::string order = (left && ordered) ? fmt::format("position, {}", other) : other;
    auto host = container.lock();
    if (!host)
        return {};
    std::vector<ModelKey> ids
        = host->select_keys(fmt::format("SELECT {} FROM {} WHERE {} = ? ORDER BY {}", other, quoted_table, own, order),
            { to_sql_value(key) });
    StoreId other_model = left ? right_model : left_model;
    auto removed = [&](StoreId store, ModelKey k) {
        auto change = host->pending_state(store, k);
        return change && change->is_removed();
    };
    std::erase_if(ids, [&](ModelKey id) { return removed(other_model, id); });
    // Pending link rows are laid over the stored list: with stored ids 2 and 5 in key order, a
    // pending link to 3 gives 2, 3, 5, and a pending removal of 5 then leaves 2, 3.
    for (auto& [link_key, change] : host->pending_rows(link_model)) {
        auto pair = resolve_link_pair(link_key);
        if (!pair || (left ? pair->first : pair->second) != key)
            continue;
        ModelKey other_key = left ? pair->second : pair->first;
        bool alive = !change.is_removed() && !removed(other_model, other_key);
        auto at = std::find(ids.begin(), ids.end(), other_key);
        if (!alive) {
            if (at != ids.end())
                ids.erase(at);
            continue;
        }
        if (at != ids.end())
            continue;
        if (left && ordered) {
            double position = link_position(key, other_key);
            // Inserting before the first greater position puts a new link after those with an
            // equal one: position 2 goes behind an existing 2 and ahead of 3.
            auto before
                = std::find_if(ids.begin(), ids.end(), [&](ModelKey id) { return link_position(key, id) > position; });
            ids.insert(before, other_key);
        } else {
            auto before = std::find_if(ids.begin(), ids.end(), [&](ModelKey id) { return !key_less(id, other_key); });
            ids.insert(before, other_key);
        }
    }
    (left ? rights_cache : lefts_cache).borrow_mut()->insert_or_assign(key, ids);
    return ids;
}

double MembershipRelation::link_position(ModelKey left, ModelKey right)
{
    // The link store is asked first; the database is read only for ordered relations, and a
    // missing row counts as 0.0.
    if (link_store) {
        if (auto position = link_store->position(link_pair_key(left, right)))
            return *position;
    }
    if (!ordered)
        return 0.0;
    auto host = container.lock();
    if (!host)
        return 0.0;
    auto position = host->select_real(fmt::format("SELECT position FROM {} WHERE {} = ? AND {} = ?", quoted_table,
                                          quote_identifier(left_column), quote_identifier(right_column)),
        { to_sql_value(left), to_sql_value(right) });
    return position.value_or(0.0);
}

void MembershipRelation::forget_link(ModelKey left, ModelKey right)
{
    rights_cache.borrow_mut()->erase(left);
    lefts_cache.borrow_mut()->erase(right);
}

void MembershipRelation::link_row_changed(ModelKey link_key)
{
    auto pair = resolve_link_pair(link_key);
    if (!pair)
        return;
    // Both cached lists go before anyone is notified, so an observer that reads the relation at
    // once gets a fresh list.
    forget_link(pair->first, pair->second);
    if (!model)
        return;
    model->notify_record_ids(left_model, pair->first, field_name_hash(relation_name), relation_name);
    if (inverse_name)
        model->notify_record_ids(right_model, pair->second, field_name_hash(*inverse_name), *inverse_name);
}

void MembershipRelation::member_removed(Side side, ModelKey key)
{
    bool left = side == Side::Left;
    MembershipRule rule = left ? left_delete_rule : right_delete_rule;
    auto host = container.lock();
    bool recording = model && model->change_recording_active();
    // Without change recording or a transaction hook, nothing here needs the removal of each link
    // row, so the table is reloaded as a whole.
    bool direct = host && !recording && !host->has_transaction_hook();
    if (direct) {
        (left ? rights_cache : lefts_cache).borrow_mut()->erase(key);
        {
            auto other = (left ? lefts_cache : rights_cache).borrow_mut();
            // The links are not loaded on this path, so every list on the other side is searched
            // for the key and dropped whole if it holds it.
            std::erase_if(*other, [&](auto& entry) {
                return std::find(entry.second.begin(), entry.second.end(), key) != entry.second.end();
            });
        }
        host->queue_table_reload(link_table);
        // Stored link rows are the database's to remove; they come back through the reload.
        if (rule != MembershipRule::Cascade)
            return;
    }
    if (!host)
        return;
    // Called instead of membership_ids, which would return nothing for a key whose own removal is
    // already pending.
    std::vector<ModelKey> linked = load_membership_ids(key, side);
    if (!direct) {
        for (ModelKey other : linked) {
            auto pair = left ? std::pair { key, other } : std::pair { other, key };
            ModelKey link_key = link_pair_key(pair.first, pair.second);
            if (!link_store)
                continue;
            // Written back first so that the recorded removal carries the row and its position.
            if (recording && link_store->contains(link_key)) {
                LinkRow row { pair.first, pair.second, link_position(pair.first, pair.second) };
                link_store->put(std::span(&row, 1));
            }
            link_store->remove("unlink", ChangeKind::Removed, link_key);
        }
    }
    if (rule != MembershipRule::Cascade)
        return;
    for (ModelKey other : linked) {
        auto remaining = membership_ids(other, left ? Side::Right : Side::Left);
        // The removed key may still be listed, depending on whether its links are already gone
        // from view. With key 7, a list that is empty or holds just 7 means orphaned, while 7 and
        // 9 keep the member.
        bool orphaned = remaining.empty() || (remaining.size() == 1 && remaining.front() == key);
        if (!orphaned)
            continue;
        if (left)
            delete_right(other);
        else
            delete_left(other);
    }
}

} // namespace qel_persistence
