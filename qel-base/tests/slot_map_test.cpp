/*
 * Pins how SlotMap issues keys and tells live ones from stale ones. A key pairs a slot's index
 * with a version; removing a value frees the slot, and the next insert there gets a version two
 * higher, so older keys to that slot stop matching. Lookups, removal, iteration and clear are all
 * checked against this rule. Index 0 is reserved, so the first value sits at index 1.
 */
#include "qel_base/slot_map.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(SlotMap, FirstKeyIsIndexOneVersionOne)
{
    qel::SlotMap<std::string> map;
    auto key = map.insert("a");
    EXPECT_EQ(key.index, 1u);
    EXPECT_EQ(key.version, 1u);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_FALSE(map.contains(qel::SlotKey { 0, 0 }));
    EXPECT_FALSE(map.contains(qel::SlotKey::null()));
}

TEST(SlotMap, IssuedKeyLookupTellsLiveFromStaleAcrossRemovalReuseAndClear)
{
    qel::SlotMap<int> map;
    auto a = map.insert(1);
    auto b = map.insert(2);
    // For a live key get_issued gives the same pointer as get. It is asked here only about keys
    // that this map handed out.
    ASSERT_EQ(map.get_issued(a), map.get(a));
    EXPECT_EQ(*map.get_issued(b), 2);
    map.remove(a);
    EXPECT_EQ(map.get_issued(a), nullptr);
    auto reused = map.insert(3);
    ASSERT_EQ(reused.index, a.index);
    // The slot is live again under the same index, so only the version keeps the old key from
    // reaching the new value 3.
    EXPECT_EQ(map.get_issued(a), nullptr);
    EXPECT_EQ(*map.get_issued(reused), 3);
    map.clear();
    for (auto key : { a, b, reused })
        EXPECT_EQ(map.get_issued(key), nullptr);
}

TEST(SlotMap, RemovedSlotIsReusedLastInFirstOutWithVersionTwoHigher)
{
    qel::SlotMap<int> map;
    auto a = map.insert(1);
    auto b = map.insert(2);
    ASSERT_EQ(map.remove(a), 1);
    ASSERT_EQ(map.remove(b), 2);
    EXPECT_EQ(map.get(a), nullptr);
    EXPECT_FALSE(map.remove(a).has_value());

    auto c = map.insert(3); // most recently freed slot first
    EXPECT_EQ(c.index, b.index);
    EXPECT_EQ(c.version, b.version + 2);
    // Slots were freed in the order a, b, so b's was taken first and a's is left. Its version went
    // from 1 to 3.
    auto d = map.insert(4);
    EXPECT_EQ(d.index, a.index);
    EXPECT_EQ(d.version, 3u);
    EXPECT_FALSE(map.contains(a));
    EXPECT_FALSE(map.contains(b));
    EXPECT_EQ(*map.get(d), 4);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_THROW(map[a], qel::Panic);
}

TEST(SlotMap, OnlyTheExactLiveKeyReachesAValue)
{
    qel::SlotMap<std::string> map;
    auto key = map.insert("live");
    // The fields are version, then index. The one live key is version 1 at index 1, and each entry
    // here misses it in at least one field.
    const qel::SlotKey not_live[] = {
        { 0, 0 }, // reserved slot
        { 0, key.index }, // version 0 never names a live slot
        { 2, key.index }, // even version
        { 3, key.index }, // a future version
        { 1, 2 }, // index out of range
        qel::SlotKey::null(),
    };
    for (auto stale : not_live) {
        EXPECT_FALSE(map.contains(stale)) << stale.version << "," << stale.index;
        EXPECT_EQ(map.get(stale), nullptr);
        EXPECT_FALSE(map.remove(stale).has_value());
        // The index operator panics on a stale key, where get answers null and remove an empty
        // optional.
        try {
            (void)map[stale];
            ADD_FAILURE() << "no panic for a stale key";
        } catch (const qel::Panic& panic) {
            EXPECT_EQ(panic.text(), "qel slot map: invalid key");
        }
    }
    EXPECT_EQ(map[key], "live");
    EXPECT_EQ(map.size(), 1u);
}

TEST(SlotMap, EveryReuseOfASlotGivesTheNextOddVersion)
{
    qel::SlotMap<int> map;
    std::vector<qel::SlotKey> issued;
    for (int round = 0; round < 5; ++round) {
        auto key = map.insert(round);
        EXPECT_EQ(key.index, 1u);
        // The five rounds give versions 1, 3, 5, 7 and 9, and none of the earlier keys may match
        // the current one.
        EXPECT_EQ(key.version, uint32_t(2 * round + 1));
        for (auto old : issued)
            EXPECT_FALSE(map.contains(old));
        issued.push_back(key);
        EXPECT_EQ(map.remove(key), round);
    }
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.capacity_slots(), 2u); // the reserved slot and the one reused slot
}

TEST(SlotMap, ForEachVisitsLiveValuesInIndexOrderWithTheirKeys)
{
    qel::SlotMap<char> map;
    auto a = map.insert('a');
    auto b = map.insert('b');
    auto c = map.insert('c');
    map.remove(b);
    auto d = map.insert('d'); // reuses b's slot
    std::vector<std::pair<qel::SlotKey, char>> seen;
    map.for_each([&](qel::SlotKey key, char& value) { seen.emplace_back(key, value); });
    // The order follows the slot index and not the time of insertion: d was inserted last but sits
    // at index 2, between a and c.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(a, 'a'));
    EXPECT_EQ(seen[1], std::make_pair(d, 'd'));
    EXPECT_EQ(seen[2], std::make_pair(c, 'c'));
}

TEST(SlotMap, ClearKeepsEarlierKeysStale)
{
    qel::SlotMap<int> map;
    auto a = map.insert(1);
    auto b = map.insert(2);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains(a));
    // After clear the slots are handed out from the lowest index up, so a's comes before b's.
    // After single removals the last one freed comes first.
    auto c = map.insert(3);
    auto d = map.insert(4);
    EXPECT_FALSE(map.contains(a));
    EXPECT_FALSE(map.contains(b));
    EXPECT_EQ(c.index, a.index); // slots are reused, with new versions
    EXPECT_EQ(c.version, a.version + 2);
    EXPECT_EQ(d.index, b.index);
    EXPECT_EQ(map.capacity_slots(), 3u);
    // Both old slots are taken again, so this insert has to add a new one at index 3.
    EXPECT_EQ(map.insert(5).index, 3u);
}

// The node arena's id has the same layout under another name.
struct NodeId {
    uint32_t version;
    uint32_t index;
};

TEST(SlotMap, ServesOtherKeyTypesAndPacksVersionHigh)
{
    qel::SlotMap<std::string, NodeId> arena;
    NodeId id = arena.insert("node");
    EXPECT_EQ(id.version, 1u);
    EXPECT_EQ(id.index, 1u);
    EXPECT_EQ(*arena.get(id), "node");
    arena.remove(id);
    EXPECT_EQ(arena.get(id), nullptr);

    qel::SlotKey key { 3, 7 };
    // The version fills the upper 32 bits and the index the lower 32.
    EXPECT_EQ(key.packed(), (uint64_t(3) << 32) | 7u);
    EXPECT_EQ(qel::SlotKey::unpack(key.packed()), key);
    // The null key is version 1 with index 0xFFFFFFFF. Its version is odd like a live one, so the
    // index is what sets it apart.
    EXPECT_EQ(qel::SlotKey::null().packed(), 0x1FFFFFFFFull);
    EXPECT_TRUE(qel::SlotKey::null().is_null());
}

} // namespace
