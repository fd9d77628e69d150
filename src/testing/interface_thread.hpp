// The browser's headless tests on a fresh interface thread: posted work (reactive turns, task wake-ups) is queued
// until the test settles it, and tasks run on the thread's executor. Shared by the test fixtures of the browser's
// modules; never linked into the program.
#pragma once

#include "qel_core/present/executor.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace qelapp::testing {

// Runs posted work until nothing is left.
inline void settle_posted_work()
{
    for (int round = 0; round < 1000; ++round) {
        if (qel_core::testing::drain_main_queue() == 0)
            return;
    }
    ADD_FAILURE() << "posted work never settled";
}

// Settles until the condition holds, waiting (20 s at most) for wake-ups posted from other threads.
template<typename F> bool settle_posted_work_until(F&& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (qel_core::testing::drain_main_queue() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    settle_posted_work();
    return true;
}

// Runs the body on a fresh thread with queued posters, the task executor and reactive turns posted after changes; a
// failure inside fails the test.
template<typename F> void on_interface_thread(F&& body)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::clear_queues();
    auto failure = qel_core::testing::on_fresh_thread([&] {
        qel_core::present::install_executor_spawner();
        qel_reactive::install_flush_hook(
            qel_reactive::FlushHook([] { qel_reactive::post_to_main([] { qel_reactive::run_reactive_turn(); }); }));
        body();
    });
    EXPECT_FALSE(failure) << *failure;
    qel_core::testing::clear_queues();
}

} // namespace qelapp::testing
