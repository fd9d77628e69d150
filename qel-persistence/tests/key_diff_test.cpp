/*
 * Compares an old and a new key list through diff_ordered_keys, which returns the difference and
 * also stores the new list in the query record. The steps of a difference are then replayed on the
 * old list, which must lead to the new one. Step positions refer to the list as the earlier steps
 * left it, so their order matters.
 */
#include "qel_persistence/key_diff.hpp"
#include "qel_persistence/query.hpp"
#include "test_keys.hpp"
#include <gtest/gtest.h>
#include <unordered_set>

using namespace qel_persistence;

namespace {

using C = KeyListChange;
using test_support::ids;
using test_support::K;
using test_support::keys;

// For a move, index counts before the key is taken out and to counts afterwards: move(0, 2) on 1,
// 2, 3 leaves 2, 3 and then gives 2, 3, 1.
std::vector<ModelKey> apply_changes(std::vector<ModelKey> keys, const std::vector<KeyListChange>& changes)
{
    for (auto& change : changes) {
        switch (change.kind) {
        case C::Kind::Remove:
            keys.erase(keys.begin() + ptrdiff_t(change.index));
            break;
        case C::Kind::Move:
            keys.erase(keys.begin() + ptrdiff_t(change.index));
            keys.insert(keys.begin() + ptrdiff_t(change.to), change.key);
            break;
        case C::Kind::Insert:
            keys.insert(keys.begin() + ptrdiff_t(change.index), change.key);
            break;
        }
    }
    return keys;
}

TEST(KeyDiff, Cases)
{
    struct Case {
        std::vector<int64_t> old_keys;
        std::vector<int64_t> new_keys;
        ResultDiff expected;
    };
    auto changes = [](std::vector<KeyListChange> list) {
        return ResultDiff { ResultDiff::Kind::Changes, std::move(list) };
    };
    ResultDiff unchanged { ResultDiff::Kind::Unchanged, {} };
    ResultDiff reload { ResultDiff::Kind::Reload, {} };
    // Removals run from the back, so earlier positions stay valid, and insertions follow from the
    // front. From 1, 2, 3 to 4, 3, 5 the removals leave 3, then 4 goes in at 0 and 5 at 2. Two
    // swapped pairs need more than one move and give a reload.
    std::vector<Case> cases = {
        { { 1, 2, 3 }, { 1, 2, 3 }, unchanged },
        { {}, {}, unchanged },
        { { 1, 2, 3 }, { 1, 3 }, changes({ C::remove(1, K(2)) }) },
        { { 1, 2, 3, 4 }, { 2, 4 }, changes({ C::remove(2, K(3)), C::remove(0, K(1)) }) },
        { { 1, 2, 3 }, { 3, 1, 2 }, changes({ C::move(2, 0, K(3)) }) },
        { { 1, 2, 3 }, { 2, 3, 1 }, changes({ C::move(0, 2, K(1)) }) },
        { { 1, 2, 3, 4 }, { 2, 1, 4, 3 }, reload },
        { {}, { 5, 6 }, changes({ C::insert(0, K(5)), C::insert(1, K(6)) }) },
        { { 1, 2 }, { 3, 2, 1 }, changes({ C::move(0, 1, K(1)), C::insert(0, K(3)) }) },
        { { 1, 2, 3 }, { 4, 3, 5 },
            changes({ C::remove(1, K(2)), C::remove(0, K(1)), C::insert(0, K(4)), C::insert(2, K(5)) }) },
        { { 1, 2 }, {}, changes({ C::remove(1, K(2)), C::remove(0, K(1)) }) },
    };
    for (auto& c : cases) {
        LiveQueryRecord record = prepare_live_query(Query {});
        record.keys = keys(c.old_keys);
        auto diff = diff_ordered_keys(record, keys(c.new_keys));
        EXPECT_EQ(diff, c.expected) << testing::PrintToString(c.old_keys) << " -> "
                                    << testing::PrintToString(c.new_keys);
        // Holds for a reload too, which carries no steps.
        EXPECT_EQ(ids(record.keys), c.new_keys);
        if (diff.kind == ResultDiff::Kind::Changes) {
            EXPECT_EQ(ids(apply_changes(keys(c.old_keys), diff.changes)), c.new_keys);
        }
    }
}

TEST(KeyDiff, KeysInSet)
{
    auto list = keys({ 5, 1, 9, 3 });
    // The set has no order of its own; the result follows the list.
    std::unordered_set<ModelKey, KeyedHash> set = { K(3), K(5) };
    EXPECT_EQ(ids(keys_in_set(list, set)), (std::vector<int64_t> { 5, 3 }));
}

} // namespace
