#include "qel_pieces/nav/stack_plan.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces::nav;

TEST(NavStackPlan, KeepsTheLongestCommonPrefix)
{
    using Keys = std::vector<std::string>;
    struct Case {
        Keys shown, wanted;
        NavStackPlan plan;
    };
    std::vector<Case> cases {
        { {}, { "a", "b" }, { 0, 0, { "a", "b" } } },
        { { "a", "b" }, { "a", "b", "c" }, { 2, 0, { "c" } } },
        { { "a", "b", "c" }, { "a" }, { 1, 2, {} } },
        { { "a", "b" }, { "a", "x", "b" }, { 1, 1, { "x", "b" } } },
        { { "a", "b" }, {}, { 0, 2, {} } },
        { { "a", "b" }, { "a", "b" }, { 2, 0, {} } },
        { { "a" }, { "b" }, { 0, 1, { "b" } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(nav_stack_plan(c.shown, c.wanted), c.plan);
}

TEST(NavStackPlan, ANativePopIsNotMadeTwice)
{
    NativePops pops;
    EXPECT_TRUE(pops.take_or_pop());
    pops.add();
    pops.add();
    EXPECT_FALSE(pops.take_or_pop());
    EXPECT_FALSE(pops.take_or_pop());
    EXPECT_TRUE(pops.take_or_pop());
    EXPECT_EQ(pops.pending(), 0u);
}

TEST(NavStackPlan, SavedRoutesAndSelectionsRestoreUnlessADeepLinkWaits)
{
    EXPECT_EQ(nav_restored_stack(std::string("settings/privacy?x=1"), false),
        (std::optional<std::vector<std::string>>(std::vector<std::string> { "settings", "privacy" })));
    EXPECT_EQ(nav_restored_stack(std::string("settings/privacy"), true), std::nullopt);
    EXPECT_EQ(nav_restored_stack(std::nullopt, false), std::nullopt);

    std::vector<std::optional<std::string>> rows { "history", std::nullopt, "bookmarks" };
    EXPECT_EQ(nav_restored_selection(std::string("bookmarks"), false, rows), (RestoredSelection { true, "bookmarks" }));
    EXPECT_EQ(nav_restored_selection(std::string(""), false, rows), (RestoredSelection { true, std::nullopt }));
    EXPECT_EQ(nav_restored_selection(std::string("downloads"), false, rows), RestoredSelection {});
    EXPECT_EQ(nav_restored_selection(std::string("history"), true, rows), RestoredSelection {});
    EXPECT_EQ(nav_restored_selection(std::nullopt, false, rows), RestoredSelection {});
}
