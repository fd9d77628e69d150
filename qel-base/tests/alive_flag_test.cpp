/*
 * Checks that copies of an AliveFlag share one state: ending one copy makes the others read false,
 * and a copy still answers after the flag's first holder is destroyed.
 */
#include "qel_base/alive_flag.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

TEST(AliveFlag, ACallbackActsOnlyUntilItsThingHasGone)
{
    int acted = 0;
    std::function<void()> callback;
    {
        std::optional<qel::AliveFlag> held { std::in_place };
        // The copy is captured by value, since `held` is reset before the last call and a
        // reference to its flag would dangle.
        callback = [alive = *held, &acted] {
            if (alive)
                ++acted;
        };
        callback();
        EXPECT_EQ(acted, 1);
        held->end();
        callback();
        EXPECT_EQ(acted, 1);
        // The holder's copy goes too: the callback's copy keeps the answer.
        held.reset();
    }
    callback();
    EXPECT_EQ(acted, 1);
}

TEST(AliveFlag, CopiesShareOneStateAndOnlyCopiesCompareEqual)
{
    qel::AliveFlag first;
    qel::AliveFlag copy = first;
    qel::AliveFlag other;
    EXPECT_TRUE(first == copy);
    // Alive as well, yet another thing's flag.
    EXPECT_FALSE(first == other);
    copy.end();
    EXPECT_FALSE(static_cast<bool>(first));
    EXPECT_TRUE(static_cast<bool>(other));

    qel::AliveFlag already_gone(false);
    EXPECT_FALSE(static_cast<bool>(already_gone));
    // Ending a flag that started out ended is allowed and leaves it false.
    already_gone.end();
    EXPECT_FALSE(static_cast<bool>(already_gone));
}

} // namespace
