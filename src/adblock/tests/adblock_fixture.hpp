// Content blocking's browser side on a fresh interface thread: preferences in memory, posted work queued until the
// test settles it, and a blocker on a temporary folder whose lists come from a simulated web.
#pragma once

#include "adblock/blocking.hpp"
#include "blocker_fixture.hpp"

#include "qel_core/present/executor.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_part_preferences/typed.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace qelapp::adblock::testing {

struct BlockingMemoryPrefs final : qel_part_preferences::PreferenceStore {
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<std::string> get(std::string_view key) override
    {
        auto found = entries.find(key);
        return found == entries.end() ? std::nullopt : std::optional(found->second);
    }
    bool set(std::string_view key, std::string_view value) override
    {
        entries.insert_or_assign(std::string(key), std::string(value));
        return true;
    }
    void remove(std::string_view key) override { entries.erase(std::string(key)); }
};

// Runs reactive turns and task wake-ups until nothing is posted any more.
inline void settle_blocking()
{
    for (int round = 0; round < 1000; ++round) {
        if (qel_core::testing::drain_main_queue() == 0)
            return;
    }
    ADD_FAILURE() << "posted work never settled";
}

// Settles until the condition holds, waiting for wake-ups from the blocker's threads.
template<typename F> bool settle_blocking_until(F&& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (qel_core::testing::drain_main_queue() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    settle_blocking();
    return true;
}

template<typename F> void with_blocking_prefs(std::map<std::string, std::string, std::less<>> stored, F&& body)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::clear_queues();
    auto failure = qel_core::testing::on_fresh_thread([&] {
        qel_core::present::install_executor_spawner();
        qel_reactive::install_flush_hook(
            qel_reactive::FlushHook([] { qel_reactive::post_to_main([] { qel_reactive::run_reactive_turn(); }); }));
        auto prefs = std::make_shared<BlockingMemoryPrefs>();
        prefs->entries = std::move(stored);
        qel_part_preferences::install_preference_store(prefs);
        body(*prefs);
        settle_blocking();
        install_content_blocker(nullptr);
        qel_part_preferences::install_preference_store(nullptr);
    });
    EXPECT_FALSE(failure) << *failure;
    qel_core::testing::clear_queues();
}

} // namespace qelapp::adblock::testing
