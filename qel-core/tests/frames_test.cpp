/*
 * Tests one-shot frame callbacks and the repeating subscriptions of a node. For a subscription, a
 * tick is requested from the clock hook under a token, that token is traded once for the list of
 * due subscriptions, and each of them then asks for its timing by id and generation. Ending the
 * run allows the next request. The tests play the frame clock themselves and pass in all times by
 * hand.
 */
#include "qel_core/frames.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core_testing/fixture.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::frames;
using namespace qel_core::testing;

namespace {
// Arms the node as the frame tick does and answers the token handed to the hook.
uint64_t arm(NodeId node)
{
    // Empty when a tick is already outstanding or the node has no subscriptions left. Otherwise it
    // pairs the clock hook with the token for this tick.
    auto request = begin_tick_request(node);
    if (!request)
        return 0;
    // The callback given to the hook does nothing, because the tests deliver the tick themselves
    // through take_due_subscriptions.
    store_tick_handle(node, request->first(node, request->second, [](double) {}));
    return request->second;
}
} // namespace

TEST(Frames, OneShotCallbacksRunOnce)
{
    run_fresh([] {
        int calls = 0;
        uint64_t id = register_frame_callback([&](const FrameInfo& info) {
            ++calls;
            EXPECT_EQ(info.frame_time, 1.5);
        });
        EXPECT_EQ(id, 1u);
        tree::deliver_frame_callback(id, { std::nullopt, 1.5 });
        tree::release_frame_callback(id);
        // The id has been released, so this delivery neither raises calls nor trips the check for
        // 1.5.
        tree::deliver_frame_callback(id, { std::nullopt, 2 });
        EXPECT_EQ(calls, 1);
        uint64_t released = register_frame_callback([&](const FrameInfo&) { ++calls; });
        tree::release_frame_callback(released);
        tree::deliver_frame_callback(released, {});
        EXPECT_EQ(calls, 1);
    });
}

TEST(Frames, TicksRunSubscriptionsInIdOrderOncePerToken)
{
    run_fresh([] {
        int cancelled = 0;
        set_frame_clock_hook([&](NodeId, uint64_t, TickCallback) -> TickHandle { return [&] { ++cancelled; }; });
        NodeId node { 1, 3 };
        uint64_t second = add_frame_subscription(node, [](const FrameTiming&) { return false; });
        uint64_t first = second - 1; // ids count up; make an earlier one exist on another node
        (void)first;
        // Takes an id between the two subscriptions of node, and must not appear in that node's
        // due list.
        add_frame_subscription(NodeId { 1, 5 }, [](const FrameTiming&) { return false; });
        uint64_t third = add_frame_subscription(node, [](const FrameTiming&) { return true; });
        uint64_t token = arm(node);
        ASSERT_NE(token, 0u);
        EXPECT_FALSE(begin_tick_request(node)); // already requested

        auto due = take_due_subscriptions(node, token, 1.0);
        ASSERT_EQ(due.size(), 2u);
        EXPECT_EQ(due[0].id, second);
        EXPECT_EQ(due[1].id, third);
        EXPECT_TRUE(take_due_subscriptions(node, token, 1.0).empty()); // the same token twice

        auto timing = frame_timing(due[0].id, due[0].generation, 1.0, 1.016);
        ASSERT_TRUE(timing);
        // There is no earlier frame to measure from, so the first delta is 0.
        EXPECT_EQ(timing->delta, 0.0);
        EXPECT_EQ(timing->target, 1.016);
        finish_subscription(due[1].id, due[1].generation);
        end_tick_run(node);
        EXPECT_FALSE(take_idle_tick(node)); // one subscription is still active

        token = arm(node);
        due = take_due_subscriptions(node, token, 1.5);
        ASSERT_EQ(due.size(), 1u);
        timing = frame_timing(due[0].id, due[0].generation, 1.25, std::nullopt);
        EXPECT_EQ(timing->now, 1.25); // never earlier than the previous frame
        // Measured from the last frame_timing call: 1.25 - 1.0 = 0.25. The 1.5 passed to
        // take_due_subscriptions plays no part.
        EXPECT_EQ(timing->delta, 0.25);
        EXPECT_FALSE(take_due_subscriptions(node, token + 1, 2.0).size());
    });
}

TEST(Frames, ResumingRestartsDeltas)
{
    run_fresh([] {
        set_frame_clock_hook([](NodeId, uint64_t, TickCallback) -> TickHandle { return [] {}; });
        NodeId node { 1, 1 };
        uint64_t id = add_frame_subscription(node, [](const FrameTiming&) { return false; });
        uint64_t token = arm(node);
        auto due = take_due_subscriptions(node, token, 1.0);
        frame_timing(id, due[0].generation, 1.0, std::nullopt);
        end_tick_run(node);

        token = arm(node);
        // Answers the nodes affected by the change; repeating the same state affects none.
        EXPECT_EQ(set_frame_paused(true), (std::vector<NodeId> { node }));
        EXPECT_TRUE(set_frame_paused(true).empty());
        EXPECT_FALSE(frame_timing(id, due[0].generation + 1, 2.0, std::nullopt)); // paused
        EXPECT_TRUE(take_idle_tick(node)); // the outstanding tick is taken back
        EXPECT_TRUE(take_due_subscriptions(node, token, 2.0).empty()); // and its token is stale
        set_frame_paused(false);
        // The generation from before the pause stays invalid after resuming. A caller has to take
        // the current one from a new due list.
        EXPECT_FALSE(frame_timing(id, due[0].generation, 3.0, std::nullopt)); // an older generation
        token = arm(node);
        due = take_due_subscriptions(node, token, 5.0);
        auto timing = frame_timing(id, due[0].generation, 5.0, std::nullopt);
        ASSERT_TRUE(timing);
        // Without the restart this would be 5.0 - 1.0 = 4.0, counting the paused time as one long
        // frame.
        EXPECT_EQ(timing->delta, 0.0);

        auto removed = remove_node_frames(node);
        // The removed callback is handed back to the caller, and with no subscription left the
        // node can no longer request a tick.
        EXPECT_EQ(removed.callbacks.size(), 1u);
        EXPECT_FALSE(begin_tick_request(node));
    });
}
