#include "qel_base/slot_map.hpp"

#include <gtest/gtest.h>
#include <string>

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
    auto d = map.insert(4);
    EXPECT_EQ(d.index, a.index);
    EXPECT_EQ(d.version, 3u);
    EXPECT_FALSE(map.contains(a));
    EXPECT_FALSE(map.contains(b));
    EXPECT_EQ(*map.get(d), 4);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_THROW(map[a], qel::Panic);
}

} // namespace
