/*
 * Checks when effects run, in what order and how often. A write queues the effects linked to the
 * signal, and a turn (run_reactive_turn, flush_now or the end of an outermost batch) drains that
 * queue, runs the turn-end callbacks and drains again if they queued more work. Creating an effect
 * under a live owner runs it once at once, which also makes its first links, so the logs are
 * cleared or guarded against that run, or the counts include it as the 1 in sums such as 1 + 8.
 * Each test body goes through on_fresh_thread, and inspect reads the runtime's own state.
 */
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace qel_reactive {
namespace {

using testing::HookCounter;
using testing::inspect;
using testing::LogCapture;
using testing::on_fresh_thread;
using testing::panic_text;

// An owner at the given depth below the root.
NodeKey owner_at_depth(uint32_t depth)
{
    NodeKey owner = root_owner();
    // Each pass makes a child of the previous owner, so depth 2 gives root, child, grandchild and
    // returns the grandchild. Depth 0 skips the loop and returns the root itself.
    for (uint32_t i = 0; i < depth; ++i)
        owner = create_owner_under(owner);
    return owner;
}

TEST(Turn, RunsEffectsByPriorityThenDepthThenCreation)
{
    struct Spec {
        std::string name;
        // Lower numbers run first: in the first case B with 0 runs before A with 1, although A was
        // created earlier.
        uint8_t priority;
        uint32_t depth;
    };
    struct Case {
        const char* what;
        std::vector<Spec> effects; // in creation order
        std::vector<std::string> expected;
    };
    // Each case adds one tie-breaker to the previous ones. In "mixed", b and d come first with
    // priority 0 and tie on depth 2, so creation order decides; then c and e at depth 1, and a
    // last at depth 2, although a was created first.
    std::vector<Case> cases {
        { "priority first", { { "A", 1, 0 }, { "B", 0, 0 } }, { "B", "A" } },
        { "then depth", { { "deep", 1, 2 }, { "shallow", 1, 1 } }, { "shallow", "deep" } },
        { "then creation", { { "first", 1, 1 }, { "second", 1, 1 } }, { "first", "second" } },
        { "priority beats depth", { { "p1d0", 1, 0 }, { "p0d3", 0, 3 }, { "p0d1", 0, 1 } },
            { "p0d1", "p0d3", "p1d0" } },
        { "mixed", { { "a", 1, 2 }, { "b", 0, 2 }, { "c", 1, 1 }, { "d", 0, 2 }, { "e", 1, 1 } },
            { "b", "d", "c", "e", "a" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_fresh_thread([&] {
            Signal<int> source = create_signal(0);
            std::vector<std::string> order;
            for (const Spec& spec : c.effects) {
                with_owner(owner_at_depth(spec.depth), [&] {
                    create_effect(
                        [&order, source, name = spec.name] {
                            // The read links the effect to the source, so it must happen in the
                            // first run too. The value is still 0 then, which keeps that run out
                            // of the log.
                            if (source.get() > 0)
                                order.push_back(name);
                        },
                        spec.priority);
                });
            }
            source.set(1);
            run_reactive_turn();
            EXPECT_EQ(order, c.expected);
        });
    }
}

// A source's readers are not always linked in the order their effects run: an effect created early may start
// reading late, and a reader that stops reading leaves a gap that another fills. Writes queue readers in link order,
// and the turn still runs them in turn order.
TEST(Turn, ReadersRunInTurnOrderWhateverOrderTheyWereLinkedIn)
{
    struct Case {
        const char* what;
        // Whether each effect reads `source` at first.
        std::vector<bool> initial;
        // Runs with the effects "first", "second" and "third" created in that order, "first" also reading `other`;
        // `reads[i]` says whether effect i reads `source`. Makes the writes whose turn is checked.
        void (*write)(
            Signal<int> source, Signal<int> other, std::vector<Signal<bool>>& reads, std::vector<std::string>& order);
        std::vector<std::string> expected;
    };
    std::vector<Case> cases {
        { "an early effect starts reading last", { false, true, true },
            [](Signal<int> source, Signal<int>, std::vector<Signal<bool>>& reads, std::vector<std::string>&) {
                // The first effect links to the source only in this extra turn, behind the second
                // and third. The source is still 0, so the turn logs nothing and the log needs no
                // clearing before the write that is checked.
                reads[0].set(true);
                run_reactive_turn();
                source.set(1);
            },
            { "first", "second", "third" } },
        { "the first reader stops reading and the last takes its place", { true, true, true },
            [](Signal<int> source, Signal<int>, std::vector<Signal<bool>>& reads, std::vector<std::string>&) {
                // Dropping the first reader leaves the front place in the link list free. The next
                // write must still run the second effect before the third, whichever of them took
                // that place.
                reads[0].set(false);
                run_reactive_turn();
                source.set(1);
            },
            { "second", "third" } },
        { "a batch queues a later reader before an earlier one", { false, true, true },
            [](Signal<int> source, Signal<int> other, std::vector<Signal<bool>>&, std::vector<std::string>&) {
                // The write to source queues the second and third effects; only the write to other
                // then queues the first. Both writes share one batch, so one turn has to sort all
                // three.
                batch([&] {
                    source.set(1);
                    other.set(1);
                });
            },
            { "first", "second", "third" } },
        { "a batch queues a source's readers after a later effect", { true, true, true },
            [](Signal<int> source, Signal<int>, std::vector<Signal<bool>>&, std::vector<std::string>& order) {
                // Created after the three effects of the loop, so this one is last in turn order.
                // Writing late first puts it at the head of the queue, and it must still run
                // fourth.
                Signal<int> late = create_signal(0);
                create_effect([&order, late] {
                    if (late.get() > 0)
                        order.push_back("fourth");
                });
                batch([&] {
                    late.set(1);
                    source.set(1);
                });
            },
            { "first", "second", "third", "fourth" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_fresh_thread([&] {
            Signal<int> source = create_signal(0);
            Signal<int> other = create_signal(0);
            std::vector<Signal<bool>> reads;
            for (bool initial : c.initial)
                reads.push_back(create_signal(initial));
            std::vector<std::string> order;
            const char* names[] = { "first", "second", "third" };
            for (int i = 0; i < 3; ++i) {
                create_effect([&order, source, other, read = reads[i], name = names[i]] {
                    // The flag is read in every run, so flipping it always reruns the effect,
                    // which then gains or drops its link to source. The conditional expressions
                    // below matter as well: a get that isn't evaluated makes no link.
                    bool reading = read.get();
                    int seen = (reading ? source.get() : 0) + (std::string_view(name) == "first" ? other.get() : 0);
                    if (seen > 0)
                        order.push_back(name);
                });
            }
            c.write(source, other, reads, order);
            // The two batch cases have already had their turn when the batch ended, so this call
            // finds nothing queued. For the other two it runs the effects of the last write.
            run_reactive_turn();
            EXPECT_EQ(order, c.expected);
        });
    }
}

// One write queues all three effects. The disposer runs first and disposes the owner of the
// second, whose key is then stale while still in the queue; the drain has to pass over it silently
// and go on to the last effect.
TEST(Turn, KeyThatWentStaleIsSkippedWithoutARunOrWarning)
{
    on_fresh_thread([] {
        LogCapture logs;
        Signal<int> source = create_signal(0);
        NodeKey doomed_owner = create_child_owner();
        std::vector<std::string> order;
        create_effect(
            [&] {
                if (source.get() > 0) {
                    order.push_back("disposer");
                    dispose_owner(doomed_owner);
                }
            },
            0);
        with_owner(doomed_owner, [&] {
            create_effect([&] {
                if (source.get() > 0)
                    order.push_back("doomed");
            });
        });
        create_effect([&] {
            if (source.get() > 0)
                order.push_back("last");
        });
        source.set(1);
        run_reactive_turn();
        EXPECT_EQ(order, (std::vector<std::string> { "disposer", "last" }));
        EXPECT_TRUE(logs.records().empty());
    });
}

// An effect that writes what it has read queues itself again each time. The drain runs it 100
// times, logs one warning and drops it from the queue, so the turn ends.
TEST(Turn, SelfDirtyingEffectHitsTheRerunCapOnceAndIsRearmedByTheNextWrite)
{
    on_fresh_thread([] {
        LogCapture logs;
        Signal<int> value = create_signal(0);
        int runs = 0;
        // Passed to create_effect explicitly, so that the expected warning text can be built from
        // the very same location.
        SourceLocation created_at = SourceLocation::current();
        create_effect(
            [&] {
                ++runs;
                int v = value.get();
                // The first run sees 0 and writes nothing. After the write of 1, the first run of
                // the turn sees 1 and writes 2, and the hundredth sees 100 and writes 101, which
                // no longer leads to a run.
                if (v > 0)
                    value.set(v + 1);
            },
            1, created_at);
        EXPECT_EQ(runs, 1);
        value.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 1 + 100);
        auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, qel::log::Level::Warn);
        EXPECT_EQ(records[0].target, "qel_reactive");
        EXPECT_EQ(records[0].message,
            "qel-reactive: effect created at " + format_location(created_at)
                + " exceeded the re-run cap; skipping it for the rest of this drain (the next source write re-arms "
                  "it)");
        EXPECT_FALSE(inspect([](Runtime& rt) { return rt.flushing || !rt.pending.empty(); }));

        // The cap counts per drain and isn't a lasting ban: a new write gives the effect another
        // 100 runs and produces a second warning.
        value.set(1000);
        run_reactive_turn();
        EXPECT_EQ(runs, 1 + 100 + 100);
        EXPECT_EQ(logs.records().size(), 2u);
    });
}

// The first effect reads a as well as b, so the write to a runs it ahead of the writer, while b is
// still 0. The writer then sets b to 5, which queues the first effect again behind the point the
// drain has reached, and the same turn must still run it.
TEST(Turn, WriteToASourceOfAnEffectThatAlreadyRanRunsItAgainInTheSameTurn)
{
    on_fresh_thread([] {
        Signal<int> a = create_signal(0);
        Signal<int> b = create_signal(0);
        std::vector<std::string> order;
        create_effect([&] {
            order.push_back("reads b=" + std::to_string(b.get()));
            a.get();
        });
        create_effect([&] {
            if (a.get() == 1)
                b.set(5);
            order.push_back("writes b");
        });
        order.clear();
        a.set(1);
        run_reactive_turn();
        EXPECT_EQ(order, (std::vector<std::string> { "reads b=0", "writes b", "reads b=5" }));
    });
}

// The callback stays registered and writes after every drain, so each round is one effect run
// followed by one callback. After eight rounds the turn gives up, and the eighth callback's write
// stays queued.
TEST(Turn, TurnEndCallbacksThatKeepSchedulingWorkStopAfterEightRounds)
{
    on_fresh_thread([] {
        LogCapture logs;
        Signal<int> value = create_signal(0);
        int runs = 0;
        int callbacks = 0;
        create_effect([&] {
            value.get();
            ++runs;
        });
        on_turn_end([&] {
            ++callbacks;
            value.update([](int& v) { ++v; });
        });
        value.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 1 + 8);
        EXPECT_EQ(callbacks, 8);
        auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, qel::log::Level::Warn);
        EXPECT_EQ(records[0].target, "qel_reactive");
        EXPECT_EQ(records[0].message,
            "qel-reactive: turn-end callbacks still scheduling work after 8 rounds; deferring the rest to the next "
            "turn");
        // The effect stays queued for the next turn; the runtime is not left flushing.
        auto [flushing, pending] = inspect([](Runtime& rt) { return std::pair(rt.flushing, rt.pending.size()); });
        EXPECT_FALSE(flushing);
        EXPECT_EQ(pending, 1u);
        // The leftover effect starts the first of eight new rounds, so this turn adds eight runs
        // to the nine counted so far: 1 + 8 + 8.
        flush_now();
        EXPECT_EQ(runs, 1 + 16);
    });
}

TEST(Turn, DeferredCallbacksRunOnceAfterTheEffectsAndMayCauseAnotherDrain)
{
    on_fresh_thread([] {
        Signal<int> value = create_signal(0);
        std::vector<std::string> order;
        create_effect([&] { order.push_back("effect " + std::to_string(value.get())); });
        order.clear();

        // Outside a batch or turn there is no turn end to wait for, so the callback is handed back
        // to the caller instead of being stored or run.
        auto handed_back = defer_to_turn_end([&] { order.push_back("not deferred"); });
        ASSERT_TRUE(handed_back.has_value());
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.turn_end_once.empty(); }));

        // The turn at the end of the batch runs the effect with 1, then both deferred callbacks in
        // the order they were given. The second one's write causes another drain, which logs
        // "effect 2", and neither callback runs again after it.
        batch([&] {
            EXPECT_FALSE(defer_to_turn_end([&] { order.push_back("first"); }).has_value());
            EXPECT_FALSE(defer_to_turn_end([&] {
                order.push_back("second writes");
                value.set(2);
            }).has_value());
            value.set(1);
        });
        EXPECT_EQ(order, (std::vector<std::string> { "effect 1", "first", "second writes", "effect 2" }));
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.turn_end_once.empty() && !rt.flushing; }));
    });
}

// Only the outermost end runs a turn, so the effect sees just the final value 3 and not 1 or 2.
// Because that turn is certain to come, the writes inside request no flush and the hook count
// stays 0.
TEST(Batch, OutermostEndRunsOneTurnAndNoFlushIsRequestedInside)
{
    on_fresh_thread([] {
        HookCounter hook;
        Signal<int> value = create_signal(0);
        std::vector<int> seen;
        create_effect([&] { seen.push_back(value.get()); });
        seen.clear();
        batch([&] {
            value.set(1);
            value.set(2);
            batch([&] { value.set(3); });
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(inspect([](Runtime& rt) { return rt.batch_depth; }), 1u);
        });
        EXPECT_EQ(seen, (std::vector<int> { 3 }));
        EXPECT_EQ(*hook, 0);
        // A batch passes on what its body returns.
        EXPECT_EQ(batch([] { return 7; }), 7);
    });
}

TEST(Batch, NoFlushIsRequestedFromInsideATurn)
{
    on_fresh_thread([] {
        HookCounter hook;
        Signal<int> a = create_signal(0);
        Signal<int> b = create_signal(0);
        int b_runs = 0;
        create_effect([&] { b.set(a.get()); });
        create_effect([&] {
            b.get();
            ++b_runs;
        });
        // Settles whatever the setup queued. The count is taken only afterwards, so flush requests
        // made while creating the effects can't disturb the comparison.
        run_reactive_turn();
        int before = *hook;
        a.set(1);
        EXPECT_EQ(*hook, before + 1);
        // The write to b happens inside the turn: the turn picks its reader up without a new request.
        run_reactive_turn();
        EXPECT_EQ(*hook, before + 1);
        EXPECT_EQ(b_runs, 2);
    });
}

// The panic passes through the batch, which must bring its depth back to 0 but not run effects
// while unwinding. The write isn't undone: its effect stays queued and runs in the next turn.
TEST(Batch, UnwindingBodyOnlyClosesTheBatch)
{
    on_fresh_thread([] {
        Signal<int> value = create_signal(0);
        int runs = 0;
        create_effect([&] {
            value.get();
            ++runs;
        });
        EXPECT_TRUE(panic_text([&] {
            batch([&] {
                value.set(1);
                qel::panic("boom");
            });
        }).has_value());
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(inspect([](Runtime& rt) { return rt.batch_depth; }), 0u);
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
    });
}

TEST(Batch, FlushNowRunsPendingEffectsInsideABatchAndKeepsItsDepth)
{
    on_fresh_thread([] {
        Signal<int> value = create_signal(0);
        int runs = 0;
        create_effect([&] {
            value.get();
            ++runs;
        });
        batch([&] {
            batch([&] {
                // The write would normally wait for the outer batch to end. flush_now runs the
                // effect here at depth 2, which leaves nothing to run when the two batches close,
                // so the count stays at 2.
                value.set(1);
                flush_now();
                EXPECT_EQ(runs, 2);
                EXPECT_EQ(inspect([](Runtime& rt) { return rt.batch_depth; }), 2u);
            });
        });
        EXPECT_EQ(runs, 2);
        // An end without a matching begin leaves the depth at 0 instead of taking it below.
        batch_end();
        EXPECT_EQ(inspect([](Runtime& rt) { return rt.batch_depth; }), 0u);
    });
}

// While a turn is draining, run_reactive_turn, flush_now and the end of an empty batch all return
// without running anything. The reader queued by the write to b therefore runs only after the
// writer has finished.
TEST(Turn, TurnRequestedFromInsideAnEffectReturnsAtOnce)
{
    on_fresh_thread([] {
        Signal<int> a = create_signal(0);
        Signal<int> b = create_signal(0);
        std::vector<std::string> order;
        create_effect([&] {
            if (a.get() == 1) {
                b.set(1);
                run_reactive_turn();
                flush_now();
                batch([] {});
                order.push_back("writer done");
            }
        });
        create_effect([&] {
            if (b.get() == 1)
                order.push_back("reader");
        });
        a.set(1);
        run_reactive_turn();
        EXPECT_EQ(order, (std::vector<std::string> { "writer done", "reader" }));
    });
}

// The first run happens at creation, outside any turn, so flush_now really drains there. The
// nested run reads a and b and ends, then the outer run goes on to read b and c; the merged source
// list must hold a, b and c once each.
TEST(Turn, EffectThatFlushesDuringItsFirstRunRunsAgainNestedAndKeepsOneLinkPerSource)
{
    on_fresh_thread([] {
        Signal<int> a = create_signal(0);
        Signal<int> b = create_signal(0);
        Signal<int> c = create_signal(0);
        NodeKey scope = create_child_owner();
        std::vector<std::string> runs;
        NodeKey effect = with_owner(scope, [&] {
            return create_effect([&] {
                int seen = a.get();
                runs.push_back(
                    "run " + std::to_string(seen) + " under scope " + (current_owner() == scope ? "yes" : "no"));
                if (seen == 0) {
                    // The write queues this very effect, which the turn then runs inside the run in progress.
                    a.set(1);
                    flush_now();
                }
                b.get();
                if (seen == 0)
                    c.get();
            });
        });
        EXPECT_EQ(runs, (std::vector<std::string> { "run 0 under scope yes", "run 1 under scope yes" }));
        auto sources = inspect([&](Runtime& rt) { return rt.nodes[effect].sources; });
        EXPECT_EQ(sources, (std::vector<NodeKey> { a.key(), b.key(), c.key() }));
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.observer == no_observer && rt.tracking_node == nullptr; }));

        runs.clear();
        // Each link was kept once: every write runs the effect once.
        for (Signal<int> written : { c, b, a }) {
            written.set(2);
            run_reactive_turn();
        }
        EXPECT_EQ(runs,
            (std::vector<std::string> { "run 1 under scope yes", "run 1 under scope yes", "run 2 under scope yes" }));
        sources = inspect([&](Runtime& rt) { return rt.nodes[effect].sources; });
        EXPECT_EQ(sources, (std::vector<NodeKey> { a.key(), b.key() }));
    });
}

TEST(Turn, EffectRunsWithItsOwnerCurrentAndDropsLinksItNoLongerReads)
{
    on_fresh_thread([] {
        Signal<bool> use_a = create_signal(true);
        Signal<int> a = create_signal(0);
        Signal<int> b = create_signal(0);
        NodeKey scope = create_child_owner();
        int runs = 0;
        NodeKey seen_owner;
        with_owner(scope, [&] {
            create_effect([&] {
                ++runs;
                seen_owner = current_owner();
                if (use_a.get())
                    a.get();
                else
                    b.get();
            });
        });
        EXPECT_EQ(seen_owner, scope);
        use_a.set(false);
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
        // The last run read b instead of a, so the link to a is gone and this write must not run
        // the effect.
        a.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
        b.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 3);
        EXPECT_EQ(current_owner(), root_owner());
    });
}

// The first run linked the effect to value, yet writing value before reading it again in the
// second run must not queue a third: the read that follows already sees the new value.
TEST(Turn, WriteMadeBeforeTheRunReadsTheSourceAgainDoesNotQueueTheEffect)
{
    on_fresh_thread([] {
        Signal<int> trigger = create_signal(0);
        Signal<int> value = create_signal(0);
        int runs = 0;
        create_effect([&] {
            ++runs;
            if (trigger.get() > 0)
                value.set(trigger.get());
            value.get();
        });
        trigger.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(value.get(), 1);
    });
}

// The cleanup is added after the first run and called once, just before the second. An effect
// created under a disposed owner never runs its body, though its node exists and carries a nonzero
// last_run.
TEST(Turn, CleanupsRunBeforeTheNextRunAndEffectsOfDisposedOwnersNeverRun)
{
    on_fresh_thread([] {
        Signal<int> value = create_signal(0);
        std::vector<std::string> order;
        NodeKey effect = create_effect([&] { order.push_back("run " + std::to_string(value.get())); });
        add_node_cleanup(effect, [&] { order.push_back("cleanup"); });
        value.set(1);
        run_reactive_turn();
        EXPECT_EQ(order, (std::vector<std::string> { "run 0", "cleanup", "run 1" }));

        NodeKey gone = create_child_owner();
        dispose_owner(gone);
        int runs = 0;
        NodeKey orphan = with_owner(gone, [&] { return create_effect([&] { ++runs; }); });
        EXPECT_EQ(runs, 0);
        EXPECT_GT(inspect([&](Runtime& rt) { return rt.nodes[orphan].last_run; }), 0u);
    });
}

TEST(Reset, ContainedFailureLeavesEffectsAbleToRunAgain)
{
    on_fresh_thread([] {
        HookCounter hook;
        Signal<int> value = create_signal(0);
        std::vector<std::string> order;
        create_effect(
            [&] {
                if (value.get() == 1)
                    qel::panic("effect failed");
            },
            0);
        create_effect([&] { order.push_back("second " + std::to_string(value.get())); });
        order.clear();
        value.set(1);
        NodeKey scope = create_child_owner();
        batch_begin();
        // The panic in the first effect leaves the drain halfway: the second effect is still
        // queued, flushing is still set, and the batch and owner scopes are still open. This is
        // the state that the reset has to clear.
        auto failure = qel::contain([&] { with_owner(scope, [] { flush_now(); }); });
        ASSERT_EQ(failure, "effect failed");
        EXPECT_TRUE(order.empty());
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.flushing; }));

        reset_runtime();
        auto [flushing, scheduled, depth, owner, root, observers] = inspect([](Runtime& rt) {
            return std::tuple(
                rt.flushing, rt.flush_scheduled, rt.batch_depth, rt.current_owner, rt.root_owner, rt.observers.size());
        });
        EXPECT_FALSE(flushing);
        EXPECT_FALSE(scheduled);
        EXPECT_EQ(depth, 0u);
        EXPECT_EQ(owner, root);
        EXPECT_EQ(observers, 0u);

        // The effect the failed drain left queued, and the one that failed, run again on the next write.
        value.set(2);
        // The write of 1 before the batch made the first request. A second one is made only
        // because the reset cleared the scheduled flag along with the batch depth.
        EXPECT_EQ(*hook, 2);
        run_reactive_turn();
        EXPECT_EQ(order, (std::vector<std::string> { "second 2" }));
    });
}

// The batch is never closed, so the queued effect and the deferred callback are both waiting when
// the reset drops them. The effect itself and its link to the signal survive, as the later write
// shows by running it.
TEST(Reset, DropsDeferredCallbacksAndQueuedEffectsWithoutRunningThem)
{
    on_fresh_thread([] {
        Signal<int> value = create_signal(0);
        int runs = 0;
        create_effect([&] {
            value.get();
            ++runs;
        });
        bool deferred_ran = false;
        batch_begin();
        value.set(1);
        EXPECT_FALSE(defer_to_turn_end([&] { deferred_ran = true; }).has_value());
        reset_runtime();
        run_reactive_turn();
        EXPECT_FALSE(deferred_ran);
        EXPECT_EQ(runs, 1);
        value.set(2);
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
    });
}

} // namespace
} // namespace qel_reactive
