/*
 * Checks event handlers that are tied to a reactive owner. A handler takes the owner that is
 * current when it is attached, runs under it, and stays silent once that owner is disposed. The
 * tests attach handlers to nodes of a recording tree, inject events and log what ran. They also
 * fix that handlers do not see each other's edits of an event, that the writes of one event are
 * flushed together, and that attaching delivers events that are already waiting.
 */
#include "qel_pieces/guarded_handler.hpp"

#include "qel_core/tree/pump.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

// The namespace keeps the file's using-directives out of the other test files of a unity batch (qel_core::tree
// has names of its own that qel_pieces also has, such as MenuItem).
namespace guarded_handler_tests {

using namespace qel_core::testing;
using namespace qel_core::tree;
using qel_pieces::attach_node_handler;

TEST(GuardedHandler, DisposedOwnerSilencesOnlyItsHandler)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.button");
        std::vector<std::string> log;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        // The owner is current only during the attach call, which is what ties the first handler
        // to it; the second one is attached outside and does not depend on it.
        qel_reactive::with_owner(owner, [&] {
            attach_node_handler(node, [&](NodeEventValue&) {
                EXPECT_EQ(qel_reactive::current_owner(), owner); // runs under its own owner
                log.push_back("scoped");
            });
        });
        attach_node_handler(node, [&](NodeEventValue&) { log.push_back("root"); });
        inject_event(node, event::Activate {});
        EXPECT_EQ(log, (std::vector<std::string> { "scoped", "root" }));
        // After the dispatch the previous owner is current again, so a handler's owner does not
        // leak into the caller.
        EXPECT_EQ(qel_reactive::current_owner(), qel_reactive::root_owner());

        // Only the owner goes, not the node: the next event still arrives and reaches the other
        // handler.
        qel_reactive::dispose_owner(owner);
        log.clear();
        inject_event(node, event::Activate {});
        EXPECT_EQ(log, (std::vector<std::string> { "root" }));
    });
}

TEST(GuardedHandler, EachHandlerGetsItsOwnCopy)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId field = tree.add("qel.text_field");
        std::vector<std::string> seen;
        attach_node_handler(field, [&](NodeEventValue& value) {
            // This is a reference into the handler's own event value. The edit below must not show
            // in the second handler, which still logs "typed".
            auto& changed = std::get<event::TextChanged>(value);
            seen.push_back(changed.text);
            changed.text = "edited";
        });
        attach_node_handler(
            field, [&](NodeEventValue& value) { seen.push_back(std::get<event::TextChanged>(value).text); });
        inject_event(field, event::TextChanged { "typed" });
        EXPECT_EQ(seen, (std::vector<std::string> { "typed", "typed" }));
    });
}

TEST(GuardedHandler, TwoWritesOfOneEventRunAnEffectOnce)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.toggle");
        auto a = qel_reactive::create_signal(false);
        auto b = qel_reactive::create_signal(false);
        int runs = 0;
        qel_reactive::create_effect([&] {
            a.get();
            b.get();
            ++runs;
        });
        attach_node_handler(node, [&](NodeEventValue& v) { a.set(std::get<event::SwitchChanged>(v).flag == 1); });
        attach_node_handler(node, [&](NodeEventValue& v) { b.set(std::get<event::SwitchChanged>(v).flag == 1); });
        inject_event(node, event::SwitchChanged { 1 });
        // One run when the effect is created and one after both signals have gone from false to
        // true. Flushing after each write would give 3.
        EXPECT_EQ(runs, 2);
    });
}

TEST(GuardedHandler, AttachingPumpsWaitingEventsAndFlushes)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.button");
        std::vector<std::string> log;
        // Pushed straight onto the node's record, so this handler is in place without an attach
        // call that would pump.
        tree.node(node)->handlers.push_back(NodeHandler([&](const NodeEventValue&) { log.push_back("pumped"); }));
        // The closure runs while the tree is busy adding the handler, so neither the event nor the
        // deferred closure is handled on the spot; both wait until the tree is free.
        tree.during_next("add_node_handler", [&] {
            deliver_native_event(node.word(), event::Activate {});
            run_or_defer([&] { log.push_back("flushed"); });
        });
        attach_node_handler(node, [&](NodeEventValue&) { log.push_back("new handler"); });
        // The new handler was appended before the pump ran; the deferred closure ran at the first tree access of
        // the pump's dispatch, before the handlers were called.
        EXPECT_EQ(log, (std::vector<std::string> { "flushed", "pumped", "new handler" }));
    });
}

TEST(GuardedHandler, StaleNodeAndMissingTree)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.button");
        tree.remove_node(node);
        int calls = 0;
        attach_node_handler(node, [&](NodeEventValue&) { ++calls; });
        // A node added after the removal must not inherit the handler, even if it takes the freed
        // place; events to the old id must not reach it either.
        NodeId reused = tree.add("qel.button");
        inject_event(reused, event::Activate {});
        inject_event(node, event::Activate {});
        EXPECT_EQ(calls, 0);
    });
    // No tree is installed in this run, so attaching has to panic; reaching ADD_FAILURE means that
    // it returned.
    run_fresh([] {
        try {
            attach_node_handler(NodeId { 1, 1 }, [](NodeEventValue&) {});
            ADD_FAILURE();
        } catch (const qel::Panic& panic) {
            EXPECT_EQ(panic.text(), "qel: no tree installed on this thread");
        }
    });
}

TEST(GuardedHandler, ConsumingCallReleasesTheBodyEvenWhenTheOwnerIsGone)
{
    run_fresh([] {
        auto captured = std::make_shared<int>(1);
        // The weak pointer sees when the last owner of the int is gone without keeping it alive.
        std::weak_ptr<int> watch = captured;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        // The capture moves the only shared pointer into the body, so from here on the int lives
        // exactly as long as the body. The body itself must not run.
        auto body = [captured = std::move(captured)](NodeEventValue&) { ADD_FAILURE() << "owner is gone"; };
        auto handler = std::make_shared<qel_pieces::OwnerGuardedHandler<decltype(body)>>(
            qel_pieces::OwnerGuardedHandler<decltype(body)> { owner, std::move(body) });
        qel_reactive::dispose_owner(owner);
        // Moving the pointer in gives away the last reference to the handler. The call must drop
        // the body although it skips running it; otherwise the int would still be alive below.
        qel_pieces::owner_guarded_handler_call_once(std::move(handler), event::Activate {});
        EXPECT_TRUE(watch.expired());
    });
}

} // namespace guarded_handler_tests
