/*
 * Runs text values, node ids, event-handler scopes and frame subscriptions on fresh core state and
 * checks when their side effects happen. The test bodies run inside run_fresh, so what one leaves
 * behind is not what the next starts from. Reactive effects serve as probes: they count their runs
 * or record what they read, which shows whether a turn came before or after a batch ended. The
 * scope tests read the current event context or tree node before, inside and after a scope, and
 * throw out of a nested one to see the outer value come back.
 */
#include "core_state.hpp"
#include "qel_core/frames.hpp"
#include "qel_core/text_value.hpp"
#include "qel_core/tree/handler_scopes.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::tree;
using namespace qel_core::testing;

namespace {

// Sets only the first word and leaves the others at their defaults, so two contexts built from the
// same word compare equal as a whole.
EventContext context_of(uint64_t word)
{
    EventContext context;
    context.words[0] = word;
    return context;
}

} // namespace

TEST(TextValue, FixedAndComputedTexts)
{
    run_fresh([] {
        auto name = qel_reactive::create_signal(std::string("one"));
        TextValue fixed = text_fixed("plain");
        // The lambda holds its own copy of the signal handle but still sees the later set("two"),
        // because copies refer to the same signal.
        TextValue computed = text_from_fn([name] { return name.get() + "!"; });
        EXPECT_EQ(text_get(fixed), "plain");
        EXPECT_EQ(text_get_untracked(fixed), "plain");
        EXPECT_EQ(text_get(computed), "one!");

        // Tracked resolution subscribes the running effect; untracked resolution does not.
        int tracked_runs = 0;
        int untracked_runs = 0;
        qel_reactive::create_effect([&] {
            text_get(computed);
            ++tracked_runs;
        });
        qel_reactive::create_effect([&] {
            EXPECT_FALSE(text_get_untracked(computed).empty());
            ++untracked_runs;
        });
        // Both effects ran once when they were created. This one write therefore takes
        // tracked_runs from 1 to 2 and leaves untracked_runs at 1.
        name.set("two");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tracked_runs, 2);
        EXPECT_EQ(untracked_runs, 1);
        EXPECT_EQ(text_get_untracked(computed), "two!");
    });
}

TEST(TextValue, NodeIdIsResolvedWhileTheTreeIsHeld)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.button");
        tree_set_node_id(node, text_fixed("fixed"));
        EXPECT_EQ(tree.node(node)->id, "fixed");

        bool held = false;
        // The function is called from inside tree_set_node_id, while the tree is mutably borrowed.
        // `held` starts as false, so the check also fails if the function is never called.
        tree_set_node_id(node, text_from_fn([&] {
            held = core_state_app().tree.is_mutably_borrowed();
            return std::string("computed");
        }));
        EXPECT_TRUE(held);
        EXPECT_EQ(tree.node(node)->id, "computed");

        tree.remove_node(node);
        tree_set_node_id(node, text_fixed("gone")); // a dead node: nothing, no stop
    });
}

TEST(HandlerScopes, EventHandlerRunsWithItsContextThenATurn)
{
    run_fresh([] {
        auto flag = qel_reactive::create_signal(true);
        std::vector<bool> seen;
        qel_reactive::create_effect([&] { seen.push_back(flag.get()); });
        EXPECT_TRUE(current_event_context().is_none());

        // The turn runs before the scope returns, even inside an open batch.
        EventContext during;
        qel_reactive::batch([&] {
            run_event_handler_then_flush(context_of(7), [&] {
                during = current_event_context();
                batch_clear_flag(flag);
            });
            EXPECT_EQ(seen, (std::vector<bool> { true, false }));
        });
        EXPECT_EQ(during, context_of(7));
        EXPECT_TRUE(current_event_context().is_none());

        // The form whose handler takes an argument.
        run_event_handler_then_flush(context_of(8), batch_set_flag_value, flag, true);
        EXPECT_EQ(seen, (std::vector<bool> { true, false, true }));

        // Nested scopes restore in order, also when a handler unwinds.
        run_event_handler_then_flush(context_of(1), [&] {
            // The inner handler leaves by a panic under context 2; unwinding has to bring back
            // context 1, not an empty context.
            EXPECT_THROW(run_event_handler_then_flush(context_of(2), [] { qel::panic("handler failed"); }), qel::Panic);
            EXPECT_EQ(current_event_context(), context_of(1));
        });
        EXPECT_TRUE(current_event_context().is_none());
    });
}

TEST(HandlerScopes, SingleWriteBatchInsideABatchWaitsForItsEnd)
{
    run_fresh([] {
        auto flag = qel_reactive::create_signal(false);
        int runs = 0;
        qel_reactive::create_effect([&] {
            flag.get();
            ++runs;
        });
        qel_reactive::batch([&] {
            batch_set_flag_value(flag, true);
            EXPECT_EQ(runs, 1);
            batch_clear_flag(flag);
            EXPECT_EQ(runs, 1);
        });
        // One run at creation plus one for the whole batch, although it wrote twice. The flag ends
        // at false, where it began, and the effect still reruns: the two writes do not cancel out.
        EXPECT_EQ(runs, 2);
        EXPECT_FALSE(flag.get_untracked());
    });
}

TEST(HandlerScopes, CurrentTreeNodeIsRestored)
{
    run_fresh([] {
        EXPECT_TRUE(current_tree_node().is_none());
        // The scope passes on the callback's result, here 42, and puts the previous node back
        // afterwards.
        int answer = with_current_tree_node(NodeId { 1, 4 }, [] {
            EXPECT_EQ(current_tree_node(), (NodeId { 1, 4 }));
            EXPECT_THROW(with_current_tree_node(NodeId { 3, 9 }, [] { qel::panic("build failed"); }), qel::Panic);
            EXPECT_EQ(current_tree_node(), (NodeId { 1, 4 }));
            return 42;
        });
        EXPECT_EQ(answer, 42);
        EXPECT_TRUE(current_tree_node().is_none());
    });
}

TEST(CoreState, FrameSubscriptionIdsArePerThread)
{
    run_fresh([] {
        EXPECT_EQ(frames::add_frame_subscription({ 1, 1 }, [](const FrameTiming&) { return false; }), 1u);
        // The same { 1, 1 } again gets a new id, 2, instead of sharing the first one. The nested
        // run_fresh below starts at 1 again, so its count is separate from the outer one.
        EXPECT_EQ(frames::add_frame_subscription({ 1, 1 }, [](const FrameTiming&) { return false; }), 2u);
        run_fresh([] {
            EXPECT_EQ(frames::add_frame_subscription({ 1, 1 }, [](const FrameTiming&) { return false; }), 1u);
        });
    });
}
