/*
 * Exercises the round trip in which a waiting thread hands a step to a posting callback that
 * stands in for the interface thread. main_stall_watchdog passes the callback a StepTask and
 * returns either the answer sent through it or a stall reply. Two limits matter: the step budget
 * bounds repeats of a retryable failure, and the main timeout, read from the environment, bounds
 * the wait for an answer. The environment and the sequence counter are shared by the whole
 * process, so the tests set the variable through a scoped guard and compare sequence numbers
 * relatively.
 */
#include "qel_core_testing/fixture.hpp"
#include "qel_script/handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace qel_script {
namespace {

namespace step = qel_script_protocol::step;

step::WaitFor handoff_wait_step(double timeout_secs)
{
    step::WaitFor wait;
    wait.id = "target";
    wait.timeout_secs = timeout_secs;
    return wait;
}

// Sets QEL_SCRIPT_MAIN_TIMEOUT_SECS for one test.
struct HandoffMainTimeout {
    explicit HandoffMainTimeout(const char* value) { ::setenv("QEL_SCRIPT_MAIN_TIMEOUT_SECS", value, 1); }
    ~HandoffMainTimeout() { ::unsetenv("QEL_SCRIPT_MAIN_TIMEOUT_SECS"); }
};

TEST(Handoff, MainTimeoutAndBudget)
{
    using std::chrono::seconds;
    struct Case {
        const char* value;
        std::chrono::nanoseconds expected;
    };
    // Zero, negative, non-finite and unparseable values fall back to 30 s, while a finite but huge
    // one is clamped to a day: 1e300 s would not fit a 64-bit nanosecond count.
    const Case cases[] = {
        { "2", seconds(2) },
        { "0.5", std::chrono::milliseconds(500) },
        { "0", seconds(30) },
        { "-3", seconds(30) },
        { "inf", seconds(30) },
        { "NaN", seconds(30) },
        { "soon", seconds(30) },
        { "1e300", seconds(86400) },
    };
    for (auto& c : cases) {
        HandoffMainTimeout timeout(c.value);
        EXPECT_EQ(main_timeout_from_env(), c.expected) << c.value;
    }
    // Each guard ended with its loop pass, so the variable is unset here and the default shows.
    EXPECT_EQ(main_timeout_from_env(), seconds(30));
    EXPECT_EQ(step_budget(handoff_wait_step(12)), seconds(12));
    EXPECT_EQ(step_budget(handoff_wait_step(0)), seconds(5));
    EXPECT_EQ(step_budget(handoff_wait_step(-1)), seconds(5));
    EXPECT_EQ(step_budget(step::Tap {}), seconds(5));
}

TEST(Handoff, StepSequenceNumbersEachRequest)
{
    uint32_t first = next_step_sequence();
    EXPECT_EQ(next_step_sequence(), first + 1);
}

TEST(Handoff, PassingReplyAfterOnePost)
{
    int posts = 0;
    uint32_t sequence = 0;
    auto reply = main_stall_watchdog(step::WaitIdle {}, [&](StepTask task) {
        ++posts;
        sequence = task.sequence();
        StepReply answer = StepReply::pass();
        answer.data = qel_script_protocol::Json("done");
        // Sends from a second thread; the join means the answer is already there when the callback
        // returns.
        std::thread([task = std::move(task), answer]() mutable { task.send(answer); }).join();
    });
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.data, qel_script_protocol::Json("done"));
    EXPECT_EQ(next_step_sequence(), sequence + 1);
}

TEST(Handoff, RetryableFailureRepeatsUntilTheStepBudget)
{
    int posts = 0;
    auto started = std::chrono::steady_clock::now();
    // Four to six posts in 0.35 s fit a pause of about 100 ms: posts at 0, 100, 200 and 300 ms,
    // plus one or two near the end. The number in the error text shows that the last failure is
    // the one returned.
    auto reply = main_stall_watchdog(handoff_wait_step(0.35), [&](StepTask task) {
        ++posts;
        task.send(StepReply::failure("no element \"target\" #" + std::to_string(posts), true));
    });
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "no element \"target\" #" + std::to_string(posts));
    EXPECT_GE(posts, 4);
    EXPECT_LE(posts, 6);
    EXPECT_GE(elapsed, std::chrono::milliseconds(350));

    // A non-retryable failure ends at once.
    posts = 0;
    reply = main_stall_watchdog(handoff_wait_step(5), [&](StepTask task) {
        ++posts;
        task.send(StepReply::failure("refused", false));
    });
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(reply.error, "refused");
}

TEST(Handoff, StallWhenTheInterfaceThreadDoesNotAnswer)
{
    // The main timeout is longer than the 0.5 s step budget, so waiting at least 1 s shows which
    // limit governs an unanswered task.
    HandoffMainTimeout timeout("1");
    std::optional<StepTask> held;
    auto started = std::chrono::steady_clock::now();
    // Keeping the task alive matters: destroying it would release the waiter at once.
    auto reply = main_stall_watchdog(handoff_wait_step(0.5), [&](StepTask task) { held.emplace(std::move(task)); });
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.retryable);
    EXPECT_TRUE(reply.main_thread_stalled);
    EXPECT_EQ(reply.error,
        "main thread did not respond within 1s — raise QEL_SCRIPT_MAIN_TIMEOUT_SECS if this machine is just slow");
    EXPECT_EQ(qel_script_protocol::step_reply_json(reply).substr(0, 11), R"({"ok":false)");
    // The late task is abandoned: run now, it neither runs the step nor answers.
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->abandoned());
    run_posted_step(std::move(*held));
}

TEST(Handoff, TaskDroppedUnrunAnswersAtOnce)
{
    HandoffMainTimeout timeout("30");
    auto started = std::chrono::steady_clock::now();
    auto reply = main_stall_watchdog(step::WaitIdle {}, [](StepTask) {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(reply.main_thread_stalled);
    EXPECT_EQ(reply.error.value_or("").substr(0, 38), "main thread did not respond within 30s");
}

TEST(Handoff, PostedStepBeforeTheTreeExists)
{
    qel_core::testing::run_fresh([] {
        // This failure is retryable, so the short budget is what ends the repeats.
        auto slot_reply = main_stall_watchdog(handoff_wait_step(0.1), [](StepTask task) {
            // The interface thread without a node tree yet.
            run_posted_step(std::move(task));
        });
        EXPECT_FALSE(slot_reply.ok);
        EXPECT_TRUE(slot_reply.retryable);
        EXPECT_EQ(slot_reply.error, "the app is still starting");
    });
}

} // namespace
} // namespace qel_script
