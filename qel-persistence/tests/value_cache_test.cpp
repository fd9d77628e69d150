/*
 * Checks that SizedValueCache keeps its entries, their order and their total size in step through
 * inserts, evictions and removals. The budget is passed with each insert, and the sizes are made
 * up, so the totals can be worked out by hand.
 */
#include "qel_persistence/value_cache.hpp"
#include <gtest/gtest.h>

using namespace qel_persistence;

namespace {

// Reports a chosen size without allocating that much.
struct Sized final : SizedValue {
    explicit Sized(uint64_t n)
        : bytes(n)
    { }
    uint64_t size() const override { return bytes; }
    uint64_t bytes;
};

std::shared_ptr<const SizedValue> value(uint64_t size)
{
    return std::make_shared<Sized>(size);
}

TEST(SizedValueCache, EvictsOldestWhileOverBudget)
{
    SizedValueCache cache;
    cache.insert({ 1, 1, "a" }, value(60), 100);
    // 60 + 50 exceeds 100, so the older entry goes and 50 remains.
    cache.insert({ 1, 2, "a" }, value(50), 100);
    EXPECT_EQ(cache.total(), 50u);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.get({ 1, 1, "a" }));
    EXPECT_TRUE(cache.get({ 1, 2, "a" }));
}

TEST(SizedValueCache, ReinsertMovesToBackAndOversizeDropsTheOldEntry)
{
    SizedValueCache cache;
    cache.insert({ 1, 1, "a" }, value(10), 100);
    cache.insert({ 1, 2, "a" }, value(10), 100);
    cache.insert({ 1, 1, "a" }, value(20), 100);
    ASSERT_EQ(cache.order().size(), 2u);
    EXPECT_EQ(cache.order().back(), (CacheKey { 1, 1, "a" }));
    EXPECT_EQ(cache.total(), 30u);
    // 101 can never fit, so it is not stored, yet the old 20 under that key goes too, leaving 10.
    cache.insert({ 1, 1, "a" }, value(101), 100);
    EXPECT_FALSE(cache.get({ 1, 1, "a" }));
    EXPECT_EQ(cache.total(), 10u);
    EXPECT_EQ(cache.order().size(), 1u);
}

TEST(SizedValueCache, RemovesByItemAndOwner)
{
    SizedValueCache cache;
    // Sizes are powers of two, so a total identifies the survivors: 12 is 4 + 8.
    cache.insert({ 1, 1, "a" }, value(1), 100);
    cache.insert({ 1, 1, "b" }, value(2), 100);
    cache.insert({ 1, 2, "a" }, value(4), 100);
    cache.insert({ 2, 1, "a" }, value(8), 100);
    cache.remove_owner(7);
    EXPECT_EQ(cache.size(), 4u);
    cache.remove_item(1, 1);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.get({ 1, 2, "a" }));
    EXPECT_EQ(cache.total(), 12u);
    cache.remove_owner(1);
    EXPECT_EQ(cache.total(), 8u);
    EXPECT_EQ(cache.order().size(), 1u);
    cache.remove({ 2, 1, "a" });
    EXPECT_EQ(cache.total(), 0u);
    EXPECT_TRUE(cache.order().empty());
}

} // namespace
