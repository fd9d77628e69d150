/*
 * Checks the rules behind a navigation stack without building a view. Plain functions compare key
 * lists and interpret saved text, a counter keeps native pops from being repeated, and NavStackOps
 * combines the key signal with that counter and an optional interceptor. The last test needs
 * run_fresh because it creates a signal.
 */
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/stack_plan.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces::nav;

// A plan holds the number of pages kept, the number popped and the keys to push, in that order.
// Kept plus popped equals the shown length; kept plus pushed equals the wanted length.
TEST(NavStackPlan, KeepsTheLongestCommonPrefix)
{
    using Keys = std::vector<std::string>;
    struct Case {
        Keys shown, wanted;
        NavStackPlan plan;
    };
    // From a, b to a, x, b, the common prefix is a alone, so b is popped and then pushed again
    // after x. A key shared further along does not save its page.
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

// take_or_pop returns true when the caller has to pop the page, and false when it uses up a pop
// the native view has already made.
TEST(NavStackPlan, ANativePopIsNotMadeTwice)
{
    NativePops pops;
    EXPECT_TRUE(pops.take_or_pop());
    pops.add();
    pops.add();
    EXPECT_FALSE(pops.take_or_pop());
    EXPECT_FALSE(pops.take_or_pop());
    EXPECT_TRUE(pops.take_or_pop());
    // Calls made while nothing was pending did not push the count below zero.
    EXPECT_EQ(pops.pending(), 0u);
}

TEST(NavStackPlan, SavedRoutesAndSelectionsRestoreUnlessADeepLinkWaits)
{
    // The text is cut at the question mark and split at the slashes. The second argument says that
    // a deep link waits, which rules out restoring.
    EXPECT_EQ(nav_restored_stack(std::string("settings/privacy?x=1"), false),
        (std::optional<std::vector<std::string>>(std::vector<std::string> { "settings", "privacy" })));
    EXPECT_EQ(nav_restored_stack(std::string("settings/privacy"), true), std::nullopt);
    EXPECT_EQ(nav_restored_stack(std::nullopt, false), std::nullopt);

    // The empty entry is a row without an id, and it does not disturb the search for a saved one.
    std::vector<std::optional<std::string>> rows { "history", std::nullopt, "bookmarks" };
    // The flag separates "restore an empty selection", saved as an empty text, from "restore
    // nothing", which is the default value. An id that is not among the rows counts as nothing to
    // restore.
    EXPECT_EQ(nav_restored_selection(std::string("bookmarks"), false, rows), (RestoredSelection { true, "bookmarks" }));
    EXPECT_EQ(nav_restored_selection(std::string(""), false, rows), (RestoredSelection { true, std::nullopt }));
    EXPECT_EQ(nav_restored_selection(std::string("downloads"), false, rows), RestoredSelection {});
    EXPECT_EQ(nav_restored_selection(std::string("history"), true, rows), RestoredSelection {});
    EXPECT_EQ(nav_restored_selection(std::nullopt, false, rows), RestoredSelection {});
}

TEST(NavStackPlan, StackOperationsAndBackRequests)
{
    qel_core::testing::run_fresh([] {
        auto stack = qel_reactive::create_signal(std::vector<std::string> {});
        auto pops = std::make_shared<NativePops>();
        NavStackOps ops(stack, std::nullopt, pops);
        // On an empty stack reset and go_back report that nothing changed, and top gives an empty
        // text.
        EXPECT_FALSE(ops.reset(""));
        EXPECT_FALSE(ops.go_back());
        EXPECT_EQ(ops.top(), "");
        EXPECT_TRUE(ops.push("a"));
        EXPECT_TRUE(ops.push("b"));
        EXPECT_EQ(ops.top(), "b");
        EXPECT_FALSE(ops.reset("a")); // only the empty text resets
        EXPECT_EQ(ops.keys(), (std::vector<std::string> { "a", "b" }));

        // The native view popped the page itself: the key goes and the pop is counted, once.
        ops.back_dispatch(true);
        EXPECT_EQ(stack.get_untracked(), std::vector<std::string> { "a" });
        EXPECT_EQ(pops->pending(), 1u);
        // A pop made through the stack itself removes the key but does not count as native, so
        // pending stays at 1.
        EXPECT_TRUE(ops.go_back());
        EXPECT_EQ(pops->pending(), 1u);
        EXPECT_TRUE(stack.get_untracked().empty());

        // An interceptor that takes the request over keeps the page; one that declines lets it go.
        bool take = true;
        int offered = 0;
        // Captures by reference, so changing take below changes the answer of the interceptor
        // already installed.
        NavStackOps intercepted(stack, qel::SharedFn<bool(qel::SharedFn<void()>)>([&](qel::SharedFn<void()>) {
            ++offered;
            return take;
        }),
            pops);
        intercepted.push("x");
        intercepted.back_dispatch(false);
        EXPECT_EQ(stack.get_untracked(), std::vector<std::string> { "x" });
        take = false;
        intercepted.back();
        EXPECT_TRUE(stack.get_untracked().empty());
        intercepted.back(); // an empty stack offers nothing
        // Both requests for x were offered, the one taken over and the one declined.
        EXPECT_EQ(offered, 2);
        EXPECT_TRUE(intercepted.push("y"));
        EXPECT_TRUE(intercepted.reset(""));
        EXPECT_TRUE(stack.get_untracked().empty());
    });
}
