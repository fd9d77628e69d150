/*
 * Checks two helpers that act in their destructors, so leaving a block normally and leaving it by
 * an exception have the same effect. ScopeGuard runs a callable unless dismissed, and
 * TemporaryChange puts back the value it replaced.
 */
#include "qel_base/scope_guard.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(ScopeGuard, RunsOnExitAndOnUnwinding)
{
    int runs = 0;
    {
        qel::ScopeGuard guard([&] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
    try {
        qel::ScopeGuard guard([&] { ++runs; });
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) { }
    EXPECT_EQ(runs, 2);
    {
        qel::ScopeGuard guard([&] { ++runs; });
        guard.dismiss();
    }
    EXPECT_EQ(runs, 2);
}

TEST(TemporaryChange, RestoresTheOldValueOnEveryExit)
{
    std::string mode = "idle";
    bool flag = false;
    {
        qel::TemporaryChange change(mode, "building");
        qel::TemporaryChange set_flag(flag, true);
        EXPECT_EQ(mode, "building");
        EXPECT_EQ(change.old_value(), "idle");
        EXPECT_TRUE(flag);
        {
            // A nested change puts back what it found, which is "building" and not "idle", so
            // nested changes have to end in reverse order.
            qel::TemporaryChange nested(mode, std::string("nested"));
            EXPECT_EQ(mode, "nested");
        }
        EXPECT_EQ(mode, "building");
    }
    EXPECT_EQ(mode, "idle");
    EXPECT_FALSE(flag);
    try {
        qel::TemporaryChange change(flag, true);
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) { }
    EXPECT_FALSE(flag);
}

} // namespace
