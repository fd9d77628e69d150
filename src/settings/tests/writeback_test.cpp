/*
 * Watches the path from a typed preference to the store, counting the calls that arrive there. The
 * store wrapper counts sets and removals, while a walk over the reactive runtime counts live
 * effects, so the test sees both needless writes and duplicate write-backs. Each case runs in a
 * fresh runtime through the same sequence: read, read again, write the default, write another
 * value, write it again. The counters are never reset, so each expectation builds on the steps
 * before it.
 */
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/runtime.hpp"
#include "settings/prefs.hpp"
#include "testing/memory_prefs.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace qelapp::settings {
namespace {

// Counts what reaches the store, so a test sees writes that leave the stored text as it was.
struct CountingWritebackStore final : qel_part_preferences::PreferenceStore {
    // Tests seed and inspect these entries directly, which leaves the counters untouched.
    qelapp::testing::MemoryPreferences inner;
    size_t sets { 0 };
    size_t removals { 0 };
    std::optional<std::string> get(std::string_view key) override { return inner.get(key); }
    bool set(std::string_view key, std::string_view value) override
    {
        // Counted before the call is passed on, so an attempt counts whatever the inner store
        // answers.
        ++sets;
        return inner.set(key, value);
    }
    void remove(std::string_view key) override
    {
        ++removals;
        inner.remove(key);
    }
};

// Walks the owner tree from the root with an explicit stack and counts nodes of kind Effect,
// leaving out signals and other kinds. The runtime stays borrowed until the return, so nothing
// that borrows it again may be called inside the loop.
size_t writeback_live_effects()
{
    auto rt = qel_reactive::runtime_tls_app().borrow_mut();
    size_t count = 0;
    std::vector<qel_reactive::NodeKey> owners { rt->root_owner };
    while (!owners.empty()) {
        const qel_reactive::Owner* owner = rt->owners.get(owners.back());
        owners.pop_back();
        // A key whose owner is gone yields null and is passed over.
        if (!owner)
            continue;
        for (qel_reactive::NodeKey node : owner->nodes) {
            if (const auto* n = rt->nodes.get(node); n && n->kind == qel_reactive::NodeKind::Effect)
                ++count;
        }
        owners.insert(owners.end(), owner->children.begin(), owner->children.end());
    }
    return count;
}

// The write-back of each value type: its first run writes nothing (not even a stored value that differs from the
// default), a value equal to the default removes the key, any other value is stored in its text form, and an unchanged
// write reaches the store no more.
TEST(PreferenceWriteback, FirstRunWritesNothingDefaultsAreRemovedChangesStoredOnce)
{
    // The preferences have different value types, so each case wraps its calls in plain functions
    // and one loop can serve them all.
    struct Case {
        const char* key;
        std::string stored;
        std::function<void()> read;
        std::function<void()> to_default;
        std::function<void()> to_other;
        std::string other_text;
    };
    // Each stored text differs from the default, so a first run that wrote anything would show. A
    // boolean has only two values, so address.top returns to its stored "true"; that still counts
    // as one set, because the default removed the key in between.
    std::vector<Case> cases {
        { "wayvane.zoom", "150", [] { zoom_pref.signal(); }, [] { zoom_pref.set(100); }, [] { zoom_pref.set(125); },
            "125" },
        { "wayvane.address.top", "true", [] { address_top_pref.signal(); }, [] { address_top_pref.set(false); },
            [] { address_top_pref.set(true); }, "true" },
        { "wayvane.search.engine", "bing", [] { search_engine_pref.signal(); },
            [] { search_engine_pref.set("duckduckgo"); }, [] { search_engine_pref.set("google"); }, "google" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        qel_core::testing::run_fresh([&] {
            auto store = std::make_shared<CountingWritebackStore>();
            store->inner.entries[c.key] = c.stored;
            qel_part_preferences::install_preference_store(store);
            // Taken after the store is installed and before the first read, so only effects that
            // the read creates are added.
            size_t before = writeback_live_effects();
            c.read();
            qel_reactive::flush_now();
            EXPECT_EQ(writeback_live_effects(), before + 1) << "one write-back per key";
            c.read();
            qel_reactive::flush_now();
            EXPECT_EQ(writeback_live_effects(), before + 1) << "a second read reuses the signal";
            EXPECT_EQ(store->sets + store->removals, 0u) << "the first run only records the value";
            EXPECT_EQ(store->inner.entries[c.key], c.stored);

            // Writing the default comes first: it must count as a removal and leave sets at 0,
            // which the later count of exactly 1 relies on.
            qel_reactive::batch(c.to_default);
            qel_reactive::flush_now();
            EXPECT_FALSE(store->inner.entries.contains(c.key)) << "the default leaves the store";
            EXPECT_EQ(store->removals, 1u);

            qel_reactive::batch(c.to_other);
            qel_reactive::flush_now();
            EXPECT_EQ(store->inner.entries[c.key], c.other_text);
            EXPECT_EQ(store->sets, 1u);
            qel_reactive::batch(c.to_other);
            qel_reactive::flush_now();
            EXPECT_EQ(store->sets, 1u) << "an unchanged value is not written again";
            qel_part_preferences::install_preference_store(nullptr);
        });
    }
}

} // namespace
} // namespace qelapp::settings
