/*
 * Tests the bounded channel from both ends. Senders can be copied and never wait: a send into a
 * full or closed channel fails at once and hands the value back. The receiver reads by try_recv,
 * by poll_recv with a waker, or by awaiting recv in a task, and it sees the end only after the
 * last sender has gone and the buffer is empty. Moving an end into an inner block is how the tests
 * drop it at a chosen moment.
 */
#include "manual_executor.hpp"
#include "qel_base/channel.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qel::Channel;
using qel::TryRecvError;
using qel::TrySendFailure;

TEST(Channel, FullSendGivesTheValueBackAndValuesArriveInOrder)
{
    auto [tx, rx] = Channel<std::unique_ptr<int>>::bounded(2);
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)));
    auto refused = tx.try_send(std::make_unique<int>(3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, TrySendFailure::Full);
    EXPECT_EQ(refused.error().text(), "sending on a full channel");
    // The value type is move-only, so the caller can only get its 3 back if the refused send
    // carries it in the error.
    ASSERT_NE(refused.error().value, nullptr);
    EXPECT_EQ(*refused.error().value, 3);

    EXPECT_EQ(**rx.try_recv(), 1);
    ASSERT_TRUE(tx.try_send(std::move(refused.error().value))); // room again
    EXPECT_EQ(**rx.try_recv(), 2);
    EXPECT_EQ(**rx.try_recv(), 3);
    auto empty = rx.try_recv();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), TryRecvError::Empty);
    EXPECT_EQ(qel::text(empty.error()), "receiving on an empty channel");
}

TEST(Channel, DroppedReceiverClosesForEverySender)
{
    auto [tx, rx] = Channel<std::string>::bounded(4);
    auto tx2 = tx;
    EXPECT_FALSE(tx.is_closed());
    {
        auto receiver = std::move(rx);
    }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(tx2.is_closed());
    auto refused = tx2.try_send("kept");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, TrySendFailure::Closed);
    EXPECT_EQ(refused.error().value, "kept");
    EXPECT_EQ(refused.error().text(), "sending on a closed channel");
}

TEST(Channel, ReceiverDrainsBufferedValuesBeforeSeeingClosed)
{
    auto [tx, rx] = Channel<int>::bounded(4);
    {
        auto tx2 = tx;
        ASSERT_TRUE(tx2.try_send(7));
        // Moving `tx` here makes both senders die with the block, leaving 7 and 8 in the buffer
        // with nobody left to send.
        auto sender = std::move(tx);
        ASSERT_TRUE(sender.try_send(8));
    }
    EXPECT_TRUE(rx.senders_gone());
    EXPECT_EQ(*rx.try_recv(), 7);
    EXPECT_EQ(*rx.try_recv(), 8);
    auto closed = rx.try_recv();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), TryRecvError::Closed);
}

TEST(Channel, ZeroCapacityIsRefused)
{
    EXPECT_THROW(Channel<int>::bounded(0), qel::Panic);
}

TEST(Channel, PollRecvRegistersTheWakerAndASendWakesIt)
{
    auto [tx, rx] = Channel<int>::bounded(1);
    int wakes = 0;
    qel::Waker waker = qel::Waker::from_fn([&] { ++wakes; });
    qel::Context cx(waker);
    // The poll that finds nothing leaves its waker with the channel, and the send below calls it.
    EXPECT_TRUE(rx.poll_recv(cx).is_pending());
    ASSERT_TRUE(tx.try_send(5));
    EXPECT_EQ(wakes, 1);
    auto polled = rx.poll_recv(cx);
    ASSERT_TRUE(polled.is_ready());
    EXPECT_EQ(polled.value(), std::optional<int>(5));

    // The receiver parks again, so that closing the channel has a waker to call.
    EXPECT_TRUE(rx.poll_recv(cx).is_pending());
    {
        auto gone = std::move(tx);
    }
    EXPECT_EQ(wakes, 2); // the last sender leaving wakes the receiver
    auto closed = rx.poll_recv(cx);
    ASSERT_TRUE(closed.is_ready());
    // Ready without a value means closed, which is also what ends the `while` loop of the consumer
    // task in the next test.
    EXPECT_EQ(closed.value(), std::nullopt);
}

TEST(Channel, TaskReceivesFromSeveralProducerThreadsUntilClosed)
{
    constexpr int producers = 4;
    constexpr int per_producer = 250;
    auto [tx, rx] = Channel<int>::bounded(8);
    long sum = 0;
    int count = 0;
    // The receiver is a parameter so that it lives in the coroutine itself. The captures stay in
    // `consumer`, which therefore has to outlive the task.
    auto consumer = [&](Channel<int>::Receiver receiver) -> qel::Task<void> {
        while (auto value = co_await receiver.recv()) {
            sum += *value;
            ++count;
        }
    };
    qel_test::ManualExecutor executor;
    executor.spawn(consumer(std::move(rx)));
    // Parks the consumer on the empty channel before a producer starts, so its first value has to
    // arrive through a wake.
    executor.run_ready();

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([sender = tx, p]() mutable {
            for (int i = 0; i < per_producer; ++i) {
                // Producer p sends p * 250 to p * 250 + 249, so the four together send each number
                // from 0 to 999 once.
                int value = p * per_producer + i;
                // Full is expected under load: retry until the consumer makes room.
                while (true) {
                    auto sent = sender.try_send(value);
                    if (sent)
                        break;
                    // A failed assertion returns from this lambda, so a producer that meets a
                    // closed channel stops instead of retrying forever.
                    ASSERT_EQ(sent.error().failure, TrySendFailure::Full);
                    value = sent.error().value;
                    std::this_thread::yield();
                }
            }
        });
    }
    {
        // If the test kept its own sender, the channel would never close and the consumer would
        // wait forever.
        auto last = std::move(tx);
    } // only the producers hold senders now
    // This has to come before the joins: with 8 slots for 1000 values, the producers could not
    // finish unless the consumer drains the channel.
    bool done = executor.run_until_done();
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(done);
    constexpr int total = producers * per_producer;
    EXPECT_EQ(count, total);
    // The sum of 0 to 999 is 1000 * 999 / 2 = 499500; with the count it shows a lost or doubled
    // value.
    EXPECT_EQ(sum, long(total) * (total - 1) / 2);
}

// A buffered value that itself holds a sender of the same channel: dropping the receiver drops it, which must not
// deadlock on the channel's lock.
struct HoldsSender {
    std::shared_ptr<Channel<HoldsSender>::Sender> sender;
};

TEST(Channel, DroppingBufferedValuesThatHoldSendersDoesNotDeadlock)
{
    auto [tx, rx] = Channel<HoldsSender>::bounded(2);
    auto inner = std::make_shared<Channel<HoldsSender>::Sender>(tx);
    // `inner` is moved in, so the buffered value is the sole owner of that sender and destroying
    // the value destroys the sender too.
    ASSERT_TRUE(tx.try_send(HoldsSender { std::move(inner) }));
    {
        auto receiver = std::move(rx);
    }
    EXPECT_TRUE(tx.is_closed());
}

} // namespace
