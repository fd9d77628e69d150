#include "qel_reactive/node_list.hpp"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace qel_reactive {
namespace {

std::vector<NodeKey> keys(uint32_t count)
{
    std::vector<NodeKey> out;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(NodeKey { 2 * i + 1, i + 1 });
    return out;
}

NodeList list_of(const std::vector<NodeKey>& entries)
{
    NodeList list;
    for (NodeKey key : entries)
        list.push_back({ key, key.index });
    return list;
}

// Sizes on both sides of the inline room: copies, moves and edits behave as a vector's would.
TEST(NodeList, BehavesAsAVectorInlineAndOnTheHeap)
{
    for (uint32_t count : { 0u, 1u, 2u, 3u, 9u }) {
        SCOPED_TRACE(count);
        std::vector<NodeKey> expected = keys(count);
        NodeList list = list_of(expected);
        EXPECT_EQ(list, expected);

        NodeList copy = list;
        NodeList moved = std::move(list);
        EXPECT_EQ(copy, expected);
        EXPECT_EQ(moved, expected);
        EXPECT_TRUE(list.empty());
        list.push_back({ NodeKey { 1, 42 }, 0 }); // a moved-from list is usable again
        EXPECT_EQ(list, (std::vector<NodeKey> { NodeKey { 1, 42 } }));

        NodeList assigned = list_of(keys(5));
        assigned = copy;
        EXPECT_EQ(assigned, expected);
        assigned = std::move(moved);
        EXPECT_EQ(assigned, expected);

        if (count == 0)
            continue;
        // Erasing keeps the order of the rest; shrinking and clearing keep the storage for the next growth.
        copy.erase(copy.begin());
        expected.erase(expected.begin());
        EXPECT_EQ(copy, expected);
        size_t capacity = copy.capacity();
        copy.clear();
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(copy.capacity(), capacity);
        for (NodeKey key : keys(count))
            copy.push_back({ key, 0 });
        EXPECT_EQ(copy, keys(count));
        copy.resize(1);
        EXPECT_EQ(copy, keys(1));
    }
}

} // namespace
} // namespace qel_reactive
