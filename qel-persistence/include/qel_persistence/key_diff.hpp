// The diff between two ordered key lists of a live result: removals, at most one move and insertions, or a reload.
#pragma once

#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

// Stores `keys` as the record's result and answers the edits from the old result to it.
ResultDiff diff_ordered_keys(LiveQueryRecord& record, std::vector<ModelKey> keys);
// The diff alone, from `old_keys` to `new_keys`.
ResultDiff diff_key_lists(std::span<const ModelKey> old_keys, std::span<const ModelKey> new_keys);

template<typename Set> std::vector<ModelKey> keys_in_set(std::span<const ModelKey> keys, const Set& set)
{
    std::vector<ModelKey> out;
    for (ModelKey key : keys) {
        if (set.contains(key))
            out.push_back(key);
    }
    return out;
}

} // namespace qel_persistence
