/*
 * Turns two key lists into the edits that lead from the old one to the new one: removals, then at
 * most one move, then insertions, each index counted in the list as the earlier edits leave it.
 * When those edits cannot produce the new list, the result is Reload with no edits. A live query
 * record keeps the latest list, which is the old side of the next comparison.
 */
#include "qel_persistence/key_diff.hpp"

#include <algorithm>
#include <unordered_set>

namespace qel_persistence {

ResultDiff diff_key_lists(std::span<const ModelKey> old_keys, std::span<const ModelKey> new_keys)
{
    // The common refresh changes nothing: one length check and one block comparison.
    if (std::equal(old_keys.begin(), old_keys.end(), new_keys.begin(), new_keys.end()))
        return { ResultDiff::Kind::Unchanged, {} };
    std::unordered_set<ModelKey, KeyedHash> new_set(new_keys.begin(), new_keys.end());
    std::unordered_set<ModelKey, KeyedHash> old_set(old_keys.begin(), old_keys.end());
    ResultDiff diff { ResultDiff::Kind::Changes, {} };
    // Going from the back keeps the lower indexes valid: turning [A,B,C,D] into [A,D] removes 2,
    // then 1.
    for (size_t i = old_keys.size(); i-- > 0;) {
        if (!new_set.contains(old_keys[i]))
            diff.changes.push_back(KeyListChange::remove(i, old_keys[i]));
    }
    std::vector<ModelKey> kept = keys_in_set(old_keys, new_set);
    std::vector<ModelKey> target = keys_in_set(new_keys, old_set);
    if (kept != target) {
        size_t j = 0;
        while (kept[j] == target[j])
            ++j;
        // The target index counts positions after the key is taken out: moving 0 to 2 in [A,B,C,D]
        // gives [B,C,A,D].
        auto try_move = [](std::vector<ModelKey> list, size_t from, size_t to) {
            ModelKey key = list[from];
            list.erase(list.begin() + ptrdiff_t(from));
            list.insert(list.begin() + ptrdiff_t(to), key);
            return list;
        };
        size_t i = size_t(std::find(target.begin(), target.end(), kept[j]) - target.begin());
        if (auto moved = try_move(kept, j, i); moved == target) {
            diff.changes.push_back(KeyListChange::move(j, i, kept[j]));
            kept = std::move(moved);
        } else {
            // The first mismatch can also come from a key that moved forward. For [A,B,C] to
            // [C,A,B], moving A to 1 gives [B,A,C] and fails, while moving C from 2 to 0 succeeds.
            size_t a = size_t(std::find(kept.begin(), kept.end(), target[j]) - kept.begin());
            if (auto second = try_move(kept, a, j); second == target) {
                diff.changes.push_back(KeyListChange::move(a, j, target[j]));
                kept = std::move(second);
            } else {
                return { ResultDiff::Kind::Reload, {} };
            }
        }
    }
    // Front to back order makes each index final when it is used, since later insertions land
    // behind it.
    for (size_t i = 0; i < new_keys.size(); ++i) {
        if (old_set.contains(new_keys[i]))
            continue;
        if (i > kept.size())
            return { ResultDiff::Kind::Reload, {} };
        diff.changes.push_back(KeyListChange::insert(i, new_keys[i]));
        kept.insert(kept.begin() + ptrdiff_t(i), new_keys[i]);
    }
    if (!std::equal(kept.begin(), kept.end(), new_keys.begin(), new_keys.end()))
        return { ResultDiff::Kind::Reload, {} };
    return diff;
}

ResultDiff diff_ordered_keys(LiveQueryRecord& record, std::vector<ModelKey> keys)
{
    // The comparison must come before the move below, which overwrites the old keys. A Reload
    // result also stores the new list, so the next comparison starts from it.
    ResultDiff diff = diff_key_lists(record.keys, keys);
    if (diff.kind != ResultDiff::Kind::Unchanged)
        record.keys = std::move(keys);
    return diff;
}

} // namespace qel_persistence
