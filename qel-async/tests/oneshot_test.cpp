/*
 * Exercises the slot on a single thread, polling by hand and counting wake-ups. The cases differ
 * in what happens first: a poll, a send, or the loss of either end.
 */
#include "qel_async/oneshot.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qel_async;

namespace {

// The waker captures `this`, so an instance must stay where it was built; a copy's waker would
// still count into the original.
struct CountingWaker {
    int wakes { 0 };
    qel::Waker waker = qel::Waker::from_fn([this] { ++wakes; });
};

} // namespace

TEST(OneShot, ValueSentAfterPollWakesTheLatestWakerOnly)
{
    auto [sender, receiver] = make_oneshot<std::string>();
    CountingWaker first, second;
    {
        qel::Context context(first.waker);
        EXPECT_TRUE(receiver.poll(context).is_pending());
    }
    qel::Context context(second.waker);
    // This poll replaces the stored waker, so only `second` may be woken by the send.
    EXPECT_TRUE(receiver.poll(context).is_pending());
    sender.send("done");
    EXPECT_EQ(first.wakes, 0);
    EXPECT_EQ(second.wakes, 1);
    auto poll = receiver.poll(context);
    ASSERT_TRUE(poll.is_ready());
    ASSERT_TRUE(poll.value().has_value());
    EXPECT_EQ(*poll.value(), "done");
}

TEST(OneShot, DroppedSenderWakesWithSenderGoneEveryTime)
{
    auto [sender, receiver] = make_oneshot<int>();
    CountingWaker waker;
    qel::Context context(waker.waker);
    EXPECT_TRUE(receiver.poll(context).is_pending());
    {
        // `gone` takes over the slot and closes it when the block ends; the moved-from `sender`
        // holds no slot and does nothing later.
        auto gone = std::move(sender);
    }
    EXPECT_EQ(waker.wakes, 1);
    // The slot stays closed, so polling again gives the same answer.
    for (int i = 0; i < 2; ++i) {
        auto poll = receiver.poll(context);
        ASSERT_TRUE(poll.is_ready());
        EXPECT_FALSE(poll.value().has_value());
    }
}

TEST(OneShot, ValueSentBeforeFirstPollIsReadyAtOnce)
{
    auto [sender, receiver] = make_oneshot<int>();
    sender.send(7);
    CountingWaker waker;
    qel::Context context(waker.waker);
    auto poll = receiver.poll(context);
    ASSERT_TRUE(poll.is_ready());
    EXPECT_EQ(*poll.value(), 7);
    EXPECT_EQ(waker.wakes, 0);
}

TEST(OneShot, UntakenValueIsReleasedWhenTheReceiverGoes)
{
    auto value = std::make_shared<int>(1);
    std::weak_ptr<int> watch = value;
    {
        auto [sender, receiver] = make_oneshot<std::shared_ptr<int>>();
        // Moved in, so the slot holds the only reference and `watch` shows exactly when it is
        // released.
        sender.send(std::move(value));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}
