// The desktop connection's export and subscription bookkeeping, without a bus.
#include "qel_toolkit_gtk/desktop_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;

// An object with nothing in it is enough, because the tests only compare pointers.
struct TrayItem final : DesktopObject { };

TEST(DesktopConnection, ExportRefusesInvalidAndRepeatedPaths)
{
    DesktopConnection connection;
    auto item = std::make_shared<TrayItem>();
    EXPECT_TRUE(connection.export_object("/StatusNotifierItem", item));
    EXPECT_EQ(connection.exported("/StatusNotifierItem"), item);

    // A different object is offered for the taken path, so the check below can tell which of the
    // two stayed.
    auto again = connection.export_object("/StatusNotifierItem", std::make_shared<TrayItem>());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "/StatusNotifierItem is already exported");
    EXPECT_EQ(connection.exported("/StatusNotifierItem"), item); // the first export stays

    // The last path passes its length of 9 because a string built from the bare literal would end
    // at the NUL and become the valid path "/nul".
    const std::string invalid[] = { "StatusNotifierItem", "", "/trailing/", "//double", "/has space", "/dash-ed",
        std::string("/nul\0tail", 9) };
    for (const std::string& path : invalid) {
        auto refused = connection.export_object(path, item);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error(), "invalid object path " + path);
        EXPECT_EQ(connection.exported(path), nullptr) << path;
    }
    // The root is the one path that may end in a slash, and the same object may be exported at
    // several paths.
    EXPECT_TRUE(connection.export_object("/", item));
    EXPECT_TRUE(connection.export_object("/MenuBar/sub_1", item));
}

TEST(DesktopConnection, SubscriptionsGetDistinctIncreasingIdsFromAnyThread)
{
    DesktopConnection connection;
    DesktopSignalCallback first = [](std::string_view, GVariant*) {};
    DesktopSignalCallback second = [](std::string_view, GVariant*) {};
    // The ids count over the whole connection and not per rule: the first subscription to the
    // other rule gets 3, not 1.
    EXPECT_EQ(connection.subscribe("member='NameOwnerChanged'", first), 1u);
    EXPECT_EQ(connection.subscribe("member='NameOwnerChanged'", second), 2u);
    EXPECT_EQ(connection.subscribe("member='Other'", first), 3u);
    auto owners = connection.subscribers("member='NameOwnerChanged'");
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_TRUE(owners[0].same_as(first));
    EXPECT_TRUE(owners[1].same_as(second));

    // Each thread fills a vector of its own, so the connection is the only thing the threads
    // change together.
    std::vector<std::vector<uint64_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&connection, &mine] {
            for (int i = 0; i < 100; ++i)
                mine.push_back(connection.subscribe("rule", [](std::string_view, GVariant*) {}));
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<uint64_t> all;
    for (auto& mine : ids)
        all.insert(all.end(), mine.begin(), mine.end());
    // Sorting puts equal ids side by side, where adjacent_find would see them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // Three ids were given out above, then 4 threads took 100 each, so the range is 4 to 403. As
    // the 400 ids are distinct, these two ends also prove that there are no gaps.
    EXPECT_EQ(all.front(), 4u);
    EXPECT_EQ(all.back(), 403u);
}

} // namespace
