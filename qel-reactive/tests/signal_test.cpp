/*
 * Exercises signals from two sides: through the public reads and writes, and through the runtime's
 * own node data, which `inspect` copies out while it holds the runtime mutably borrowed. Test
 * bodies run on a fresh thread, so clocks, run counts and the flush flag start from a known state.
 * An effect runs once when it is created and links itself to the signals it reads. A later write
 * outside a batch marks those subscribers and sets the flush flag, and the rerun comes with
 * `run_reactive_turn()`, so run counts are compared after that call.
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

using testing::disposed_text;
using testing::HookCounter;
using testing::inspect;
using testing::on_fresh_thread;
using testing::panic_text;

// Compared as a whole string, so a change to the runtime's wording must be repeated here, down to
// the dash and the spaces at the literal breaks.
constexpr std::string_view write_during_read_text
    = "qel-reactive: wrote to a Signal while a with()/try_with() read of it is still in flight — the write would be "
      "lost. Finish the read closure first (copy the value out with get()) and write after it returns.";

TEST(SignalRead, DisposedOrMistypedSignalStopsPlainReadsAndAnswersNoneToTolerantOnes)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        Signal<std::string> text = with_owner(scope, [] { return create_signal<std::string>("abc"); });
        // Carries the key of a live string node under the type `int`, so the node is found but its
        // value has the wrong type.
        Signal<int> mistyped(text.key(), text.created_at());

        EXPECT_EQ(text.get(), "abc");
        EXPECT_EQ(text.try_get(), "abc");
        EXPECT_EQ(text.with([](const std::string& s) { return s.size(); }), 3u);
        EXPECT_EQ(text.try_with([](const std::string& s) { return s.size(); }), 3u);
        EXPECT_EQ(text.get_untracked(), "abc");

        // Generic over the signal so that one set of checks serves both `Signal<int>` and
        // `Signal<std::string>`; `T` gives the closures the matching parameter type.
        auto check_gone = [](const char* what, auto signal) {
            SCOPED_TRACE(what);
            using T = typename decltype(signal)::Value;
            EXPECT_FALSE(signal.try_get().has_value());
            EXPECT_FALSE(signal.try_with([](const T&) { return 1; }).has_value());
            // A closure without a result leaves nothing to wrap, so here the answer itself is
            // tested for whether the closure ran.
            EXPECT_FALSE(signal.try_with([](const T&) {}));
            EXPECT_EQ(panic_text([&] { signal.get(); }), disposed_text(signal.created_at()));
            EXPECT_EQ(panic_text([&] { signal.with([](const T&) { return 1; }); }), disposed_text(signal.created_at()));
            EXPECT_EQ(panic_text([&] { untrack([&] { signal.get(); }); }), disposed_text(signal.created_at()));
        };
        // Must come before the disposal: while the scope is alive only the type can make the read
        // fail. Afterwards the missing node would fail it anyway and the type check would go
        // untested.
        check_gone("another type", mistyped);
        dispose_owner(scope);
        check_gone("disposed", text);
    });
}

TEST(SignalRead, MessageNamesTheCreatingLine)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        auto here = SourceLocation::current();
        Signal<int> value = with_owner(scope, [] { return create_signal(1); });
        dispose_owner(scope);
        auto text = panic_text([&] { value.get(); }).value_or("");
        EXPECT_NE(
            text.find(std::string(here.file_name()) + ":" + std::to_string(here.line() + 1) + ":"), std::string::npos)
            << text;
    });
}

TEST(SignalRead, NestedReadsShareTheCellAndAReadInsideAnUpdateStops)
{
    on_fresh_thread([] {
        Signal<std::string> text = create_signal<std::string>("x");
        // Two reads may hold the cell together: the outer closure has "x" by reference while the
        // inner `get()` copies "x", which gives "xx".
        EXPECT_EQ(text.with([&](const std::string& outer) { return outer + text.get(); }), "xx");
        // An edit holds the cell exclusively, so the inner read stops instead of seeing a
        // half-edited value. The read that follows also shows that the edit gave the cell back
        // while unwinding.
        EXPECT_EQ(panic_text([&] { text.update([&](std::string&) { text.get(); }); }), "already borrowed");
        EXPECT_EQ(text.get(), "x");
    });
}

TEST(SignalWrite, WriteDuringAReadOfTheSameSignalStops)
{
    on_fresh_thread([] {
        Signal<int> value = create_signal(1);
        struct Case {
            const char* what;
            std::function<void()> write;
        };
        // The `set_if_changed` case passes the value already stored, yet it must stop too: whether
        // a write is allowed during a read does not depend on whether it would change anything.
        std::vector<Case> cases {
            { "set", [&] { value.set(2); } },
            { "set_if_changed with the same value", [&] { value.set_if_changed(1); } },
            { "update", [&] { value.update([](int& v) { ++v; }); } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(panic_text([&] { value.with([&](const int&) { c.write(); }); }), write_during_read_text);
            // `try_with` is tolerant only of a signal that is gone. A stop raised inside its
            // closure passes through it rather than turning into an empty answer.
            EXPECT_EQ(panic_text([&] { value.try_with([&](const int&) { c.write(); }); }), write_during_read_text);
        }
        // None of the six stopped writes landed, so the value is still 1. The `set(3)` after it
        // works only if the stopped reads released their hold on the signal.
        EXPECT_EQ(value.get(), 1);
        value.set(3);
        EXPECT_EQ(value.get(), 3);
    });
}

// Which writes are announced: stamped, subscribers marked, a flush requested.
TEST(SignalWrite, ModesAnnounceOnlyAcceptedChanges)
{
    struct Case {
        const char* what;
        std::function<void(Signal<std::string>)> write;
        std::string after;
        bool announced;
    };
    // Plain `set` and `update` announce without comparing, so an equal value or an empty edit
    // still reruns readers; only `set_if_changed` compares first. Writes through a handle of
    // another type leave both the value and the bookkeeping untouched.
    std::vector<Case> cases {
        { "replace with an equal value", [](auto s) { s.set("a"); }, "a", true },
        { "replace with another value", [](auto s) { s.set("b"); }, "b", true },
        { "replace when different, equal", [](auto s) { s.set_if_changed("a"); }, "a", false },
        { "replace when different, different", [](auto s) { s.set_if_changed("b"); }, "b", true },
        { "edit that changes nothing", [](auto s) { s.update([](std::string&) {}); }, "a", true },
        { "edit", [](auto s) { s.update([](std::string& v) { v += "!"; }); }, "a!", true },
        { "write of another type", [](auto s) { Signal<int>(s.key(), s.created_at()).set(5); }, "a", false },
        { "edit of another type", [](auto s) { Signal<int>(s.key(), s.created_at()).update([](int& v) { ++v; }); }, "a",
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_fresh_thread([&] {
            // Installed inside the thread body because the hook belongs to that thread's runtime.
            HookCounter hook;
            Signal<std::string> text = create_signal<std::string>("a");
            int runs = 0;
            create_effect([&] {
                text.get();
                ++runs;
            });
            // Taken before the write because an accepted write stamps the node with the clock as
            // it stands at that moment. A node that was created but never written keeps the stamp
            // 0.
            uint64_t clock_before = inspect([](Runtime& rt) { return rt.clock; });
            c.write(text);
            EXPECT_EQ(text.get(), c.after);
            // Has to be looked at before the turn runs, while the write is announced but not yet
            // delivered. The one effect accounts for the single pending entry.
            auto [changed_at, pending, scheduled] = inspect([&](Runtime& rt) {
                return std::tuple(rt.nodes[text.key()].changed_at, rt.pending.size(), rt.flush_scheduled);
            });
            EXPECT_EQ(changed_at, c.announced ? clock_before : 0u);
            EXPECT_EQ(pending, c.announced ? 1u : 0u);
            EXPECT_EQ(scheduled, c.announced);
            EXPECT_EQ(*hook, c.announced ? 1 : 0);
            run_reactive_turn();
            EXPECT_EQ(runs, c.announced ? 2 : 1);
        });
    }
}

TEST(SignalWrite, OnlyTheFirstWriteBeforeATurnRequestsAFlush)
{
    on_fresh_thread([] {
        Signal<int> value = create_signal(0);
        // Without a hook the flag is still set, and nothing is handed out.
        EXPECT_FALSE(signal_write_replace(value.key(), 1).has_value());
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.flush_scheduled; }));
        run_reactive_turn();

        HookCounter hook;
        value.set(2);
        // Finds the flag already set by the write above it, so the hook is not called again and
        // the count stays at 1.
        value.set(3);
        EXPECT_EQ(*hook, 1);
        EXPECT_FALSE(signal_write_replace(value.key(), 4).has_value());
        run_reactive_turn();
        // The turn cleared the flag, so this write hands the hook back to its caller. The test
        // drops it without calling it, which is why the count is still 1 further down.
        EXPECT_TRUE(signal_write_replace(value.key(), 5).has_value());
        run_reactive_turn();

        // A batch does not go through the hook and must not leave the flag set either: if it did,
        // the `set(8)` after it would find a flush already requested and the count would not reach
        // 2.
        batch([&] {
            value.set(6);
            value.update([](int& v) { ++v; });
        });
        EXPECT_EQ(*hook, 1);
        value.set(8);
        EXPECT_EQ(*hook, 2);
    });
}

TEST(SignalWrite, WriteToADisposedSignalReleasesTheValueAndRecordsTheSiteOnce)
{
    on_fresh_thread([] {
        HookCounter hook;
        NodeKey scope = create_child_owner();
        auto signal = with_owner(scope, [] { return create_signal(std::make_shared<int>(1)); });
        dispose_owner(scope);
        auto value = std::make_shared<int>(2);
        // Both passes write from the same source line, so they add one site between them; together
        // with the write below, three writes give two sites.
        for (int i = 0; i < 2; ++i)
            signal.set(value);
        // Keep this directly above the write, since the recorded line is compared with
        // `site.line() + 1`.
        auto site = SourceLocation::current();
        signal.set(value);
        // Each `set` received its own copy of the pointer. A count of 1 means no dropped write
        // kept its copy in the runtime.
        EXPECT_EQ(value.use_count(), 1);
        EXPECT_EQ(*hook, 0);
        auto sites = disposed_write_sites();
        ASSERT_EQ(sites.size(), 2u);
        EXPECT_EQ(sites[1].line(), site.line() + 1);
        EXPECT_FALSE(signal_write_replace(signal.key(), value).has_value());
    });
}

TEST(SignalWrite, EditsWrapAndSaturateAsWritten)
{
    on_fresh_thread([] {
        Signal<uint64_t> count = create_signal<uint64_t>(UINT64_MAX);
        // Unsigned arithmetic wraps, so the largest value plus one is stored as 0; the runtime
        // does not clamp what an edit produces.
        count.update([](uint64_t& v) { ++v; });
        EXPECT_EQ(count.get(), 0u);
        int runs = 0;
        create_effect([&] {
            count.get();
            ++runs;
        });
        // Keeps 0 at 0 instead of wrapping downwards. The value does not change, but `update`
        // announces regardless, so the effect makes its second run.
        count.update([](uint64_t& v) { v = v == 0 ? 0 : v - 1; });
        run_reactive_turn();
        EXPECT_EQ(count.get(), 0u);
        EXPECT_EQ(runs, 2);
    });
}

TEST(SignalWrite, StoredCounterAndOptionalText)
{
    on_fresh_thread([] {
        Signal<uint64_t> counter = create_stored_signal();
        Signal<std::optional<std::string>> text = create_signal<std::optional<std::string>>(std::nullopt);
        std::vector<uint64_t> seen;
        create_effect([&] { seen.push_back(counter.get()); });
        // Steps the stored counter from 0 to 1 by key alone, without a typed write, and the effect
        // sees the new count on the next turn.
        notify_node_changed(counter.key());
        run_reactive_turn();
        EXPECT_EQ(seen, (std::vector<uint64_t> { 0, 1 }));
        store_signal_set(text, "saved");
        EXPECT_EQ(text.get(), "saved");

        NodeKey scope = create_child_owner();
        Signal<uint64_t> gone = with_owner(scope, [] { return create_stored_signal(); });
        dispose_owner(scope);
        // Notifying a key whose node is gone must pass quietly and must not bring the signal back.
        notify_node_changed(gone.key());
        EXPECT_FALSE(gone.try_get().has_value());
    });
}

TEST(SignalCreate, CreationMarksNothingAndWorksUnderAStaleOwner)
{
    on_fresh_thread([] {
        HookCounter hook;
        NodeKey scope = create_child_owner();
        dispose_owner(scope);
        // This overload takes the owner explicitly and answers a bare key, so the handle is built
        // by hand. The owner is already disposed, yet the node is created and stays readable.
        NodeKey key = create_signal(scope, std::string("x"));
        Signal<std::string> orphan(key, SourceLocation::current());
        EXPECT_EQ(orphan.get(), "x");
        batch([] { create_signal(1); });
        create_effect([] { create_signal(2); });
        EXPECT_EQ(*hook, 0);
        EXPECT_FALSE(inspect([](Runtime& rt) { return rt.flush_scheduled; }));
    });
}

TEST(Tracking, LinksAreMadeOnceAndOnlyByTrackedReadsInsideEffects)
{
    on_fresh_thread([] {
        Signal<int> a = create_signal(1);
        Signal<int> b = create_signal(2);
        Signal<int> c = create_signal(3);
        // Read with no effect running, so it leaves no link; otherwise `a` would show more than
        // the one subscriber expected below.
        a.get();
        NodeKey effect = create_effect([&] {
            a.get();
            a.with([](const int&) {});
            untrack([&] { b.get(); });
            c.get_untracked();
            track_read(a.key());
        });
        auto [sources, a_subs, b_subs, c_subs] = inspect([&](Runtime& rt) {
            return std::tuple(rt.nodes[effect].sources, rt.nodes[a.key()].subscribers.size(),
                rt.nodes[b.key()].subscribers.size(), rt.nodes[c.key()].subscribers.size());
        });
        EXPECT_EQ(sources, (std::vector<NodeKey> { a.key() }));
        EXPECT_EQ(a_subs, 1u);
        EXPECT_EQ(b_subs, 0u);
        EXPECT_EQ(c_subs, 0u);
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.observers.empty(); }));
    });
}

TEST(Tracking, ReadsAfterANestedEffectAnUntrackedScopeOrArenaGrowthStillLinkToTheOuterRun)
{
    on_fresh_thread([] {
        Signal<int> a = create_signal(1);
        Signal<int> b = create_signal(2);
        Signal<int> c = create_signal(3);
        Signal<int> d = create_signal(4);
        int outer_runs = 0;
        int inner_runs = 0;
        NodeKey inner {};
        NodeKey outer = create_effect([&] {
            ++outer_runs;
            a.get();
            if (outer_runs == 1) {
                // Created in the first run only. Since the outer run is still open at this point,
                // the inner one must put the outer back as the current reader when it ends, or the
                // later read of `c` would be lost or linked to the wrong effect.
                inner = create_effect([&] {
                    ++inner_runs;
                    b.get();
                });
                // Enough new nodes to move the arena while the run holds its node.
                for (int i = 0; i < 300; ++i)
                    create_signal(i);
            }
            untrack([&] { d.get(); });
            c.get();
        });
        auto sources_of = [](NodeKey key) { return inspect([&](Runtime& rt) { return rt.nodes[key].sources; }); };
        EXPECT_EQ(sources_of(outer), (std::vector<NodeKey> { a.key(), c.key() }));
        EXPECT_EQ(sources_of(inner), (std::vector<NodeKey> { b.key() }));

        struct Case {
            const char* name;
            Signal<int> written;
            int outer_runs;
            int inner_runs;
        };
        // The counts are running totals, so the order of the steps matters. From 1 and 1, writing
        // `c` gives 2 and 1, `b` gives 2 and 2, `d` changes nothing and `a` gives 3 and 2. The `b`
        // step also shows that the inner effect survives a rerun of the outer one.
        const Case cases[] = {
            { "read after the nested effect and the scope", c, 2, 1 },
            { "read by the nested effect only", b, 2, 2 },
            { "read inside the untracked scope", d, 2, 2 },
            { "read before the nested effect", a, 3, 2 },
        };
        for (const Case& step : cases) {
            step.written.set(10);
            run_reactive_turn();
            EXPECT_EQ(outer_runs, step.outer_runs) << step.name;
            EXPECT_EQ(inner_runs, step.inner_runs) << step.name;
        }
        EXPECT_EQ(sources_of(outer), (std::vector<NodeKey> { a.key(), c.key() }));
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.observers.empty() && rt.tracking_node == nullptr; }));
    });
}

TEST(Tracking, ReadsInAnotherOrderKeepEachLinkOnce)
{
    on_fresh_thread([] {
        Signal<bool> flip = create_signal(false);
        Signal<int> a = create_signal(0);
        Signal<int> b = create_signal(0);
        Signal<int> c = create_signal(0);
        int runs = 0;
        NodeKey effect = create_effect([&] {
            ++runs;
            if (flip.get()) {
                c.get();
                b.get();
                a.get();
            } else {
                a.get();
                b.get();
            }
        });
        flip.set(true);
        run_reactive_turn();
        auto links = [&] {
            return inspect([&](Runtime& rt) {
                std::vector<size_t> counts;
                for (Signal<int> s : { a, b, c })
                    counts.push_back(rt.nodes[s.key()].subscribers.size());
                return std::pair(rt.nodes[effect].sources, counts);
            });
        };
        auto [sources, counts] = links();
        // Sources follow the read order of the latest run: the first run left flip, a, b, and this
        // one reads c, b, a after flip. Links that already existed are moved, not added twice, so
        // the subscriber counts stay at 1.
        EXPECT_EQ(sources, (std::vector<NodeKey> { flip.key(), c.key(), b.key(), a.key() }));
        EXPECT_EQ(counts, (std::vector<size_t> { 1, 1, 1 }));
        flip.set(false);
        run_reactive_turn();
        std::tie(sources, counts) = links();
        EXPECT_EQ(sources, (std::vector<NodeKey> { flip.key(), a.key(), b.key() }));
        EXPECT_EQ(counts, (std::vector<size_t> { 1, 1, 0 }));
        // The third run no longer read `c`, so its link was dropped and this write leaves the
        // count at 3; `b` is still linked and brings it to 4.
        c.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 3);
        b.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 4);
    });
}

TEST(Tracking, SourceDisposedDuringARunThatReadItLeavesTheOtherLinks)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        Signal<int> doomed = with_owner(scope, [] { return create_signal(0); });
        Signal<int> kept = create_signal(0);
        int runs = 0;
        NodeKey effect = create_effect([&] {
            ++runs;
            // Must be the tolerant read: the second run disposes this signal, and a plain `get()`
            // would stop the third run.
            doomed.try_get();
            if (kept.get() == 1)
                dispose_owner(scope);
            // By now the link to `doomed` has vanished from the middle of this run's record.
            // Reading `kept` again must still find its existing link rather than add a second one.
            kept.get();
        });
        kept.set(1);
        run_reactive_turn();
        EXPECT_EQ(
            inspect([&](Runtime& rt) { return rt.nodes[effect].sources; }), (std::vector<NodeKey> { kept.key() }));
        kept.set(2);
        run_reactive_turn();
        EXPECT_EQ(runs, 3);
    });
}

// Every link is held at both ends, each naming the other's position; checks that of every live node.
void expect_links_paired(Runtime& rt)
{
    // `back` is the index of the matching entry in the other node's list. If a reader has sources
    // [A, B] and B has subscribers [Q, reader], the reader's entry 1 is {B, 1} and B's entry 1 is
    // {reader, 1}. Removing or moving an entry therefore means updating its partner.
    rt.nodes.for_each([&](NodeKey key, ReactiveNode& node) {
        for (uint32_t i = 0; i < node.sources.size(); ++i) {
            const NodeLink& link = node.sources[i];
            const ReactiveNode* source = rt.nodes.get(link.key);
            // A failed ASSERT leaves only this lambda call, so the remaining nodes are still
            // checked.
            ASSERT_TRUE(source) << "a source link names a gone node";
            ASSERT_LT(link.back, source->subscribers.size());
            EXPECT_EQ(source->subscribers[link.back], (NodeLink { key, i }));
        }
        // The opposite direction is needed as well: a leftover subscriber entry that its reader no
        // longer knows about would not be met by the loop over sources.
        for (uint32_t i = 0; i < node.subscribers.size(); ++i) {
            const NodeLink& link = node.subscribers[i];
            const ReactiveNode* reader = rt.nodes.get(link.key);
            ASSERT_TRUE(reader) << "a subscriber link names a gone node";
            ASSERT_LT(link.back, reader->sources.size());
            EXPECT_EQ(reader->sources[link.back], (NodeLink { key, i }));
        }
    });
}

// Rows that read a shared signal and signals of their own, in an order that changes from run to run, while rows and
// signals come and go (some while a reader runs): both ends of every link stay paired, and a write reaches exactly
// the readers of the last run.
TEST(Tracking, BothEndsOfEveryLinkStayPairedThroughReordersAndDisposals)
{
    on_fresh_thread([] {
        Signal<int> shared = create_signal(0);
        Signal<int> flip = create_signal(0);
        std::vector<NodeKey> signal_owners;
        std::vector<Signal<int>> own;
        for (int i = 0; i < 6; ++i) {
            signal_owners.push_back(create_child_owner());
            own.push_back(with_owner(signal_owners.back(), [&] { return create_signal(i); }));
        }
        std::vector<NodeKey> rows;
        std::vector<int> runs(6, 0);
        for (int i = 0; i < 6; ++i) {
            rows.push_back(create_child_owner());
            with_owner(rows.back(), [&, i] {
                // `i` is copied because the effect runs again long after this loop iteration is
                // over, while the vectors taken by reference live until the end of the test body.
                create_effect([&, i] {
                    ++runs[i];
                    // Reads in an order that depends on `flip`, and a neighbour's signal only sometimes.
                    if (flip.get() % 2 == 0) {
                        (void)shared.get();
                        (void)own[i].try_get();
                    } else {
                        (void)own[i].try_get();
                        (void)own[(i + 1) % 6].try_get();
                        (void)shared.get();
                    }
                });
            });
        }
        inspect([](Runtime& rt) {
            expect_links_paired(rt);
            return 0;
        });
        flip.set(1);
        run_reactive_turn();
        inspect([](Runtime& rt) {
            expect_links_paired(rt);
            return 0;
        });
        dispose_owner(rows[2]);
        dispose_owner(rows[0]);
        // With `flip` at 1, rows 3 and 4 both read this signal, so its disposal has to remove
        // links from two readers.
        dispose_owner(signal_owners[4]);
        inspect([](Runtime& rt) {
            expect_links_paired(rt);
            return 0;
        });
        // A reader that disposes a source it has already read in this run (kept in the order the run read them).
        NodeKey reader_owner = create_child_owner();
        with_owner(reader_owner, [&] {
            create_effect([&] {
                (void)own[1].try_get();
                (void)shared.get();
                (void)own[3].try_get();
                // The liveness test comes first so that the disposal happens once, in the run
                // where `flip` is 2.
                if (owner_is_alive(signal_owners[1]) && flip.get() == 2)
                    dispose_owner(signal_owners[1]);
            });
        });
        flip.set(2);
        run_reactive_turn();
        inspect([](Runtime& rt) {
            expect_links_paired(rt);
            return 0;
        });
        std::fill(runs.begin(), runs.end(), 0);
        shared.set(5);
        run_reactive_turn();
        // Rows 0 and 2 are disposed; the other four still read `shared`, including rows 1 and 4,
        // whose own signals are gone.
        EXPECT_EQ(runs, (std::vector<int> { 0, 1, 0, 1, 1, 1 }));
        std::fill(runs.begin(), runs.end(), 0);
        own[5].set(9);
        run_reactive_turn();
        // With `flip` back on an even value the rows skip their neighbour's signal. Row 4 read
        // `own[5]` in the odd round, so a run here would mean its old link had outlived the
        // reordering.
        EXPECT_EQ(runs, (std::vector<int> { 0, 0, 0, 0, 0, 1 }));
        dispose_owner(reader_owner);
        for (NodeKey row : rows)
            dispose_owner(row);
        // Rows 0 and 2 are disposed a second time by the loop above, which must do no harm; in the
        // end no reader may remain on `shared`.
        EXPECT_TRUE(inspect([&](Runtime& rt) { return rt.nodes[shared.key()].subscribers.empty(); }));
    });
}

TEST(Tracking, UntrackedScopeLeavesTheStackAsItFoundItWhenItUnwinds)
{
    on_fresh_thread([] {
        // Gives the stack one entry that belongs to this test, so a scope that pops too much while
        // unwinding shows up as well as one that pops too little.
        observer_push(no_observer);
        EXPECT_TRUE(panic_text([] { untrack([] { qel::panic("boom"); }); }).has_value());
        EXPECT_EQ(inspect([](Runtime& rt) { return rt.observers.size(); }), 1u);
        untracked_scope_end();
        // One more end than there were pushes: ending a scope on an empty stack must leave it at 0
        // and not underflow.
        untracked_scope_end();
        EXPECT_EQ(inspect([](Runtime& rt) { return rt.observers.size(); }), 0u);
    });
}

TEST(Tracking, SourceCellLookupRecordsTheReadAndAnswersTheCell)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        Signal<int> gone = with_owner(scope, [] { return create_signal(1); });
        dispose_owner(scope);
        EXPECT_FALSE(source_cell_lookup(gone.key()));

        Signal<int> live = create_signal(1);
        int runs = 0;
        create_effect([&] {
            ++runs;
            // The lookup is the effect's only contact with the signal, so the second run proves
            // that the lookup itself made the link.
            EXPECT_TRUE(source_cell_lookup(live.key()));
        });
        live.set(2);
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
    });
}

} // namespace
} // namespace qel_reactive
