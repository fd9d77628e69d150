/*
 * Exercises the layers that sit on top of plain signals: watches, deferred effects, derived
 * values, prop sources and bindings. Each test body runs on a fresh thread, so the runtime state,
 * recorded write sites and pending work of one test cannot reach another. Writes leave their
 * reactions pending until run_reactive_turn drains them, which is why the tests go write, turn,
 * expectation. A check placed before the first turn therefore shows what ran during creation
 * itself, and counters that start from an effect or a watch already include that first run.
 */
#include "qel_reactive/binding.hpp"
#include "qel_reactive/derived_value.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_reactive/watch.hpp"
#include "test_support.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace qel_reactive {
namespace {

using testing::disposed_text;
using testing::inspect;
using testing::on_fresh_thread;
using testing::panic_text;

TEST(Watch, BodyRunsOnlyForChangedValues)
{
    on_fresh_thread([] {
        Signal<int> a = create_signal(1);
        Signal<int> b = create_signal(2);
        std::vector<bool> seen;
        // The body is called for a change in the computed bool, not in the signals behind it.
        // Creation gives 1 + 2 = 3, so true. Setting a to 5 gives 7, still true, and is skipped.
        // Setting a to -5 gives -3, so false, and setting b to -1 gives -6, which is false again.
        watch([&] { return a.get() + b.get() > 2; }, [&](const bool& v) { seen.push_back(v); });
        EXPECT_EQ(seen, (std::vector<bool> { true }));
        a.set(5);
        run_reactive_turn();
        a.set(-5);
        run_reactive_turn();
        b.set(-1);
        run_reactive_turn();
        EXPECT_EQ(seen, (std::vector<bool> { true, false }));
    });
}

TEST(Watch, FirstRunRulesOfTheThreeConstructors)
{
    // The three vectors hold everything seen so far, not what one step added, so a step that runs
    // no body repeats the vector before it.
    struct Case {
        const char* what;
        std::function<void(Signal<int>, std::vector<int>&)> make;
        std::vector<int> after_creation;
        std::vector<int> after_write_same;
        std::vector<int> after_write_new;
    };
    std::vector<Case> cases {
        { "watch",
            [](Signal<int> s, auto& seen) { watch([s] { return s.get(); }, [&](const int& v) { seen.push_back(v); }); },
            { 1 }, { 1 }, { 1, 2 } },
        { "watch_from seeded with the current value",
            [](Signal<int> s, auto& seen) {
                // The seed takes the place of the value a first run would have cached. As it
                // equals the signal's 1, neither creation nor the write of 1 calls the body, and 2
                // is the first value delivered.
                watch_from(
                    std::optional<int>(1), [s] { return s.get(); }, [&](const int& v) { seen.push_back(v); });
            },
            {}, {}, { 2 } },
        { "watch_from with an empty seed",
            [](Signal<int> s, auto& seen) {
                // An empty seed equals no value, so the first run counts as a change and the
                // results match those of a plain watch.
                watch_from(
                    std::optional<int>(), [s] { return s.get(); }, [&](const int& v) { seen.push_back(v); });
            },
            { 1 }, { 1 }, { 1, 2 } },
        { "deferred_effect",
            [](Signal<int> s, auto& seen) {
                // Creation leaves the body uncalled. There is then no earlier value to compare
                // with, so the first turn delivers 1 even though the write did not change the
                // signal.
                deferred_effect([s] { return s.get(); }, [&](const int& v) { seen.push_back(v); });
            },
            {}, { 1 }, { 1, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_fresh_thread([&] {
            Signal<int> source = create_signal(1);
            std::vector<int> seen;
            c.make(source, seen);
            EXPECT_EQ(seen, c.after_creation);
            source.set(1);
            run_reactive_turn();
            EXPECT_EQ(seen, c.after_write_same);
            source.set(2);
            run_reactive_turn();
            EXPECT_EQ(seen, c.after_write_new);
        });
    }
}

TEST(Watch, NanAlwaysCountsAsAChangeAndOptionalsCompareByPresenceAndValue)
{
    on_fresh_thread([] {
        Signal<double> number = create_signal(std::nan(""));
        int nan_runs = 0;
        watch([&] { return number.get(); }, [&](const double&) { ++nan_runs; });
        // NaN compares unequal to itself, so an equality check can never find it unchanged: one
        // run at creation and one after this write make 2.
        number.set(std::nan(""));
        run_reactive_turn();
        EXPECT_EQ(nan_runs, 2);

        Signal<std::optional<int>> maybe = create_signal<std::optional<int>>(std::nullopt);
        std::vector<std::optional<int>> seen;
        watch([&] { return maybe.get(); }, [&](const std::optional<int>& v) { seen.push_back(v); });
        // Starting from an empty optional, the writes are empty, 3, 3, 4, empty. The first and
        // third repeat what is cached and are skipped, which leaves four entries including the one
        // from creation.
        for (std::optional<int> next : { std::optional<int>(), std::optional<int>(3), std::optional<int>(3),
                 std::optional<int>(4), std::optional<int>() }) {
            maybe.set(next);
            run_reactive_turn();
        }
        EXPECT_EQ(seen, (std::vector<std::optional<int>> { std::nullopt, 3, 4, std::nullopt }));
    });
}

TEST(Watch, TriggerDeferredEffectRunsOnEveryNotificationAndBodyReadsAreUntracked)
{
    on_fresh_thread([] {
        Signal<uint64_t> trigger = create_stored_signal();
        Signal<int> other = create_signal(0);
        int runs = 0;
        // The first closure returns nothing, so there is no value to compare and a notification is
        // enough to run the body. Only reads in this first closure subscribe; the read of other in
        // the body must not, or the write to it below would raise runs to 3.
        deferred_effect([&] { trigger.get(); },
            [&] {
                other.get();
                ++runs;
            });
        EXPECT_EQ(runs, 0);
        // Signals a change through the key alone, with no new value written.
        notify_node_changed(trigger.key());
        run_reactive_turn();
        notify_node_changed(trigger.key());
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
        other.set(1);
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
    });
}

TEST(Watch, WatchersRunBeforeDeferredEffectsInOneDrain)
{
    on_fresh_thread([] {
        Signal<int> source = create_signal(0);
        std::vector<std::string> order;
        // Created before the watch on purpose: if creation order decided across the two kinds,
        // "deferred" would come first.
        deferred_effect([&] { return source.get(); }, [&](const int&) { order.push_back("deferred"); });
        watch([&] { return source.get(); },
            [&](const int& v) {
                // The watch also runs at creation, with 0. Leaving that run out keeps the log to
                // the one drain under test.
                if (v)
                    order.push_back("watch");
            });
        source.set(1);
        run_reactive_turn();
        EXPECT_EQ(order, (std::vector<std::string> { "watch", "deferred" }));
    });
}

TEST(Watch, DeferredEffectsRunByPriorityThenCreationOrder)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, uint8_t>> created; // in creation order: name, priority
        std::vector<std::string> order;
    };
    std::vector<Case> cases {
        { "default is 1", { { "a", 1 }, { "b", 0 } }, { "b", "a" } },
        { "same priority keeps creation order", { { "a", 0 }, { "b", 0 }, { "c", 1 } }, { "a", "b", "c" } },
        { "priority 0 created last runs first", { { "a", 1 }, { "b", 1 }, { "c", 0 } }, { "c", "a", "b" } },
    };
    for (const auto& c : cases) {
        on_fresh_thread([&] {
            Signal<int> source = create_signal(0);
            std::vector<std::string> order;
            for (const auto& [name, priority] : c.created) {
                // The init capture gives each body its own copy of the name, while order is shared
                // by reference and outlives the turn that fills it.
                auto body = [&order, name = name](const int&) { order.push_back(name); };
                // Priority 1 goes through the constructor that takes no priority, so the cases
                // also prove that its default is 1. In the first case a is made that way and b at
                // 0, and b runs first although it was created later.
                if (priority == 1)
                    deferred_effect([source] { return source.get(); }, body);
                else
                    deferred_effect_at(
                        priority, [source] { return source.get(); }, body);
            }
            EXPECT_TRUE(order.empty()) << c.name;
            source.set(1);
            run_reactive_turn();
            EXPECT_EQ(order, c.order) << c.name;
        });
    }
}

TEST(Watch, FailingBodyLeavesTheCacheSoTheSameValueRunsItAgain)
{
    on_fresh_thread([] {
        Signal<int> source = create_signal(0);
        int calls = 0;
        watch([&] { return source.get(); },
            [&](const int& v) {
                ++calls;
                // Fails just the second call. Call 1 is the creation run with 0, call 2 gets 1 and
                // panics, and call 3 gets 1 again and must succeed.
                if (v == 1 && calls == 2)
                    qel::panic("body failed");
            });
        source.set(1);
        EXPECT_TRUE(qel::contain([] { run_reactive_turn(); }).has_value());
        reset_runtime();
        // The same value runs the body again because the cache is updated only after a body
        // returns. It still holds 0, so 1 is a change; had the failed run stored 1, calls would
        // stay at 2.
        source.set(1);
        run_reactive_turn();
        EXPECT_EQ(calls, 3);
        EXPECT_TRUE(inspect([](Runtime& rt) { return rt.observers.empty(); }));
    });
}

TEST(DerivedValue, ReadsDependOnTheWrappedSignalNotTheHolder)
{
    on_fresh_thread([] {
        Signal<int> state = create_signal(1);
        DerivedValue<int> derived = DerivedValue<int>::from_signal(state);
        std::vector<int> seen;
        NodeKey effect = create_effect([&] { seen.push_back(derived.get()); });
        // The effect has already run once, so its sources are recorded. They hold the wrapped
        // signal's key and nothing for the holder, which is why a write through either derived or
        // state reruns it.
        auto sources = inspect([&](Runtime& rt) { return rt.nodes[effect].sources; });
        EXPECT_EQ(sources, (std::vector<NodeKey> { state.key() }));
        derived.set(2);
        run_reactive_turn();
        state.set(3);
        run_reactive_turn();
        EXPECT_EQ(seen, (std::vector<int> { 1, 2, 3 }));
        EXPECT_EQ(derived.get_untracked(), 3);

        // The value is already 3, so no turn may even be scheduled. The flag is checked before any
        // turn runs, since a drain would clear the evidence.
        derived.set_if_changed(3);
        EXPECT_FALSE(inspect([](Runtime& rt) { return rt.flush_scheduled; }));
        derived.set_if_changed(4);
        run_reactive_turn();
        EXPECT_EQ(seen.back(), 4);
    });
}

TEST(DerivedValue, GoneHolderStopsNamingTheConversionAndGoneSignalNamesItsOwnSite)
{
    on_fresh_thread([] {
        Signal<int> state = create_signal(1);
        NodeKey scope = create_child_owner();
        // Only the holder is created under scope; state belongs to the outer owner and survives
        // the disposal. The holder's creation site lies inside from_signal, hence the header's
        // name in the next check.
        DerivedValue<int> derived = with_owner(scope, [&] { return DerivedValue<int>::from_signal(state); });
        EXPECT_NE(std::string(derived.created_at().file_name()).find("derived_value.hpp"), std::string::npos);
        dispose_owner(scope);
        EXPECT_EQ(panic_text([&] { derived.get(); }), disposed_text(derived.created_at()));
        EXPECT_EQ(state.get(), 1);

        NodeKey signal_scope = create_child_owner();
        Signal<int> gone = with_owner(signal_scope, [] { return create_signal(1); });
        // The reverse case: the holder lives on and its signal is gone, so the read gets past the
        // holder and the panic names the place where the signal was created.
        DerivedValue<int> outliving = DerivedValue<int>::from_signal(gone);
        dispose_owner(signal_scope);
        EXPECT_EQ(panic_text([&] { outliving.get(); }), disposed_text(gone.created_at()));
        // Unlike a read, a write to a disposed signal does not panic. It is dropped and its site
        // recorded, and that site is in the source wrapper that forwards the write.
        outliving.set(5);
        auto sites = disposed_write_sites();
        ASSERT_EQ(sites.size(), 1u);
        EXPECT_NE(std::string(sites[0].file_name()).find("prop_source.hpp"), std::string::npos);
    });
}

TEST(DerivedValue, KeySetTogglesAlwaysWriteAndNotify)
{
    // In all cases the key ends up present exactly when sense_b equals flag: key_set_toggle
    // removes the key for a true flag and adds it for a false one, and key_set_toggle_b does the
    // opposite.
    struct Case {
        const char* what;
        bool sense_b;
        bool flag;
        KeySet before;
        bool contains_after;
    };
    std::vector<Case> cases {
        { "closed sections: opening an absent key", false, true, {}, false },
        { "closed sections: closing", false, false, {}, true },
        { "closed sections: opening a closed key", false, true, { "k" }, false },
        { "selected rows: selecting", true, true, {}, true },
        { "selected rows: deselecting an absent key", true, false, {}, false },
        { "selected rows: selecting a selected key", true, true, { "k" }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_fresh_thread([&] {
            Signal<KeySet> keys = create_signal(c.before);
            DerivedValue<KeySet> derived = DerivedValue<KeySet>::from_signal(keys);
            int runs = 0;
            create_effect([&] {
                keys.get();
                ++runs;
            });
            if (c.sense_b)
                key_set_toggle_b(derived, c.flag, "k");
            else
                key_set_toggle(derived, c.flag, "k");
            run_reactive_turn();
            // One run at creation and one from the toggle, also in the cases where the set ends up
            // as it began, such as removing an absent key.
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(key_set_contains(derived, "k"), c.contains_after);
        });
    }
}

TEST(SignalSource, SetAlwaysNotifiesOfferDropsAndTheSourceMayOutliveItsSignal)
{
    on_fresh_thread([] {
        Signal<KeySet> keys = create_signal(KeySet { "a" });
        auto source = std::make_shared<SignalSource<KeySet>>(keys);
        const PropSource<KeySet>& prop = *source;
        int runs = 0;
        create_effect([&] {
            prop.get();
            ++runs;
        });
        create_effect([&] { prop.get_untracked(); });
        // Writes an equal set and still expects a rerun, so this path makes no comparison.
        prop.set(KeySet { "a" });
        run_reactive_turn();
        EXPECT_EQ(runs, 2);
        prop.write(KeySet { "b" });
        run_reactive_turn();
        prop.store(KeySet { "c" });
        run_reactive_turn();
        EXPECT_EQ(runs, 4);
        // An offered value is discarded and touch writes nothing, so the signal keeps "c".
        prop.offer(KeySet { "d" });
        prop.touch();
        EXPECT_EQ(keys.get(), KeySet { "c" });
        // Destroying the source leaves the signal alone. The prop reference points into the source
        // and must not be used from here on.
        source.reset();
        EXPECT_EQ(keys.get(), KeySet { "c" });
    });
}

TEST(Binding, WritersAreOneAndTheBindingGoesWithItsOwner)
{
    on_fresh_thread([] {
        Signal<std::string> text = create_signal<std::string>("a");
        NodeKey scope = create_child_owner();
        auto binding = with_owner(scope, [&] { return create_binding(text); });
        BindingRef<std::string> ops = binding.get_untracked();
        int runs = 0;
        create_effect([&] {
            ops->get();
            ++runs;
        });
        ops->set("b");
        ops->write("c");
        ops->store("d");
        run_reactive_turn();
        // Three writes before one turn collapse into a single rerun, so the count is 1 + 1, and
        // the last write wins.
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(ops->get_untracked(), "d");
        ops->release("unused");
        ops->touch();

        // Takes the binding but not text, which was created outside scope and keeps "d". The
        // creation site stays readable from the handle afterwards.
        dispose_owner(scope);
        EXPECT_FALSE(binding.try_get().has_value());
        EXPECT_EQ(text.get(), "d");
        EXPECT_NE(std::string(binding.created_at().file_name()).find("binding.hpp"), std::string::npos);
    });
}

} // namespace
} // namespace qel_reactive
