/*
 * Checks lifecycle dispatch, the exit report, memory sampling and the frame clock by recording
 * what they call or log. Handlers append to local lists and LogCapture collects the messages, so
 * order and counts can be compared afterwards. The frame test takes the place of the clock: it
 * stores each requested callback and fires it by hand. The memory profile test works on
 * process-wide statistics outside run_fresh and reads them through exit_report directly.
 */
#include "qel_core/frame_ticks.hpp"
#include "qel_core/frames.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/memory_profile.hpp"
#include "qel_core_testing/fixture.hpp"

#include <gtest/gtest.h>
#include <regex>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::lifecycle;

namespace {

size_t count_messages(const std::vector<CapturedRecord>& records, std::string_view part)
{
    return size_t(std::count_if(records.begin(), records.end(),
        [&](const CapturedRecord& r) { return r.message.find(part) != std::string::npos; }));
}

} // namespace

TEST(Lifecycle, HandlersRunInOrderWithContainedPanics)
{
    run_fresh([] {
        LogCapture logs;
        std::vector<std::string> ran;
        bool frames_saved_first = false;
        // ran is still empty only if the saver is called before the first handler, so the flag
        // proves that frames are saved first.
        install_window_frames_saver([&] { frames_saved_first = ran.empty(); });
        on_lifecycle(LifecyclePhase::WillTerminate, [&] { ran.push_back("first"); });
        on_lifecycle(LifecyclePhase::WillTerminate, [&] {
            ran.push_back("second");
            qel::panic("boom");
        });
        on_lifecycle(LifecyclePhase::WillTerminate, [&] {
            ran.push_back("third");
            // A handler added during a dispatch is not run by that dispatch: the first one ends
            // with third, and late appears only with the next.
            on_lifecycle(LifecyclePhase::WillTerminate, [&] { ran.push_back("late"); });
        });
        lifecycle_dispatch(LifecyclePhase::WillTerminate);
        EXPECT_TRUE(frames_saved_first);
        EXPECT_EQ(ran, (std::vector<std::string> { "first", "second", "third" }));
        auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].target, "qel_core::lifecycle");
        EXPECT_EQ(records[0].message,
            "an on_lifecycle(WillTerminate) handler panicked and was contained — the app continues.");
        lifecycle_dispatch(LifecyclePhase::WillTerminate);
        EXPECT_EQ(ran.back(), "late");
    });
}

TEST(Lifecycle, UnsupportedPhasesWarnOncePerPhase)
{
    run_fresh([] {
        LogCapture logs;
        on_lifecycle(LifecyclePhase::DidReceiveMemoryWarning, [] {});
        EXPECT_TRUE(logs.records().empty()); // no tree yet
        install_recording_tree();
        // The early handler could not be judged without a tree. This call, together with the two
        // registrations after it, yields one record: the phase is reported once, and
        // DidBecomeActive gives no warning.
        warn_unsupported_lifecycle_phases();
        on_lifecycle(LifecyclePhase::DidReceiveMemoryWarning, [] {});
        on_lifecycle(LifecyclePhase::DidBecomeActive, [] {});
        auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(
            records[0].message.starts_with("an `on_lifecycle(DidReceiveMemoryWarning)` handler was registered"));
    });
}

TEST(Lifecycle, ExactlyOneExitReport)
{
    run_fresh([] {
        LogCapture logs;
        int handlers = 0;
        on_lifecycle(LifecyclePhase::DidExit, [&] { ++handlers; });
        memory_profile::start_memory_profiler("Example", std::string("2.0.0"));
        lifecycle_dispatch(LifecyclePhase::DidExit);
        // The second dispatch of DidExit neither runs the handler again nor logs another report,
        // unlike WillTerminate, which can be dispatched repeatedly.
        lifecycle_dispatch(LifecyclePhase::DidExit);
        EXPECT_EQ(handlers, 1);
        auto records = logs.records();
        EXPECT_EQ(count_messages(records, "Clean exit for"), 1u);
#ifdef NDEBUG
        // Only the last digit of the uptime is open, so the reported uptime must be below ten
        // seconds. The version given to start_memory_profiler appears with a leading v.
        std::regex expected(
            R"(Clean exit for Example v2\.0\.0 \(release\) after 00:00:0\d\. Memory usage: \d+\.\d\d MB)");
#else
        std::regex expected(
            R"(Clean exit for Example v2\.0\.0 \(debug\) after 00:00:0\d\. Memory usage: \d+\.\d\d MB)");
#endif
        EXPECT_TRUE(std::regex_match(records.back().message, expected)) << records.back().message;
    });
}

TEST(Lifecycle, UptimeText)
{
    // Hours are not folded into days: 90061 s is 25 * 3600 + 61, hence 25:01:01, and 100 hours
    // simply take a third digit.
    EXPECT_EQ(format_uptime(90061), "25:01:01");
    EXPECT_EQ(format_uptime(59), "00:00:59");
    EXPECT_EQ(format_uptime(307), "00:05:07");
    EXPECT_EQ(format_uptime(360000), "100:00:00");
}

TEST(MemoryProfile, StatmSamples)
{
    struct Case {
        std::string_view content;
        memory_profile::Sample sample;
    };
    // The second field is a page count: 678 * 4096 = 2777088 bytes. A leading plus is accepted,
    // while a missing, negative or non-numeric field, or one too large for 64 bits, gives ok false
    // and zero bytes.
    const Case cases[] = {
        { "12345 678 9 0 0 0 0\n", { true, 2777088 } },
        { "12345 +678", { true, 2777088 } },
        { "12345", { false, 0 } },
        { "12345 x12", { false, 0 } },
        { "12345 -1", { false, 0 } },
        { "12345 +", { false, 0 } },
        { "1 99999999999999999999", { false, 0 } },
    };
    for (const Case& c : cases) {
        memory_profile::Sample got = memory_profile::sample_from_statm(c.content, 4096);
        EXPECT_EQ(got.ok, c.sample.ok) << c.content;
        EXPECT_EQ(got.bytes, c.sample.bytes) << c.content;
    }
    // A page size of -1 falls back to 4096, so 2 pages give 8192.
    EXPECT_EQ(memory_profile::sample_from_statm("1 2", -1).bytes, 8192u);
    memory_profile::Sample live = memory_profile::sample_statm();
    EXPECT_TRUE(live.ok);
    EXPECT_GT(live.bytes, 0u);
}

TEST(MemoryProfile, TheProfileLineOfTheExitReport)
{
    // The statistics are process-wide; this test owns them once started.
    setenv("QEL_MEMORY_PROFILE", "1", 1);
    memory_profile::start_memory_profiler("Sampled", std::nullopt);
    memory_profile::start_memory_profiler("Sampled", std::nullopt); // one thread only
    unsetenv("QEL_MEMORY_PROFILE");
    EXPECT_TRUE(memory_profile::profiler_thread_started());
    std::string report = exit_report();
    std::regex expected(
        R"(.*\. Memory profile: min \d+\.\d\d MB, max \d+\.\d\d MB, avg \d+\.\d\d MB, end \d+\.\d\d MB \([2-9]\d* samples; 1s interval\))");
    EXPECT_TRUE(std::regex_match(report, expected)) << report;
    EXPECT_TRUE(report.starts_with("Clean exit for Sampled ("));
    // The final sample is added once: a second report keeps the count.
    std::string again = exit_report();
    // Compares only the text from the last opening parenthesis, which holds the sample count; the
    // uptime and other figures may differ between the two reports.
    auto count = [](const std::string& text) { return text.substr(text.rfind('(')); };
    EXPECT_EQ(count(report), count(again));
}

TEST(Lifecycle, ForegroundAndBackgroundReArmTheFrameTicks)
{
    run_fresh([] {
        // Keeps what the clock hook was given, so that a tick can be fired at a chosen time, even
        // after its request was cancelled.
        struct Request {
            uint64_t token;
            TickCallback callback;
        };
        std::vector<Request> requests;
        int cancelled = 0;
        frames::set_frame_clock_hook([&](NodeId, uint64_t token, TickCallback callback) -> TickHandle {
            requests.push_back({ token, std::move(callback) });
            return [&] { ++cancelled; };
        });
        NodeId node { 3, 1 };
        std::vector<FrameTiming> timings;
        frames::add_frame_subscription(node, [&](const FrameTiming& timing) {
            timings.push_back(timing);
            // false keeps the subscription alive, which is why each tick that runs it leads to a
            // new request.
            return false;
        });
        frames::arm_frame_node(node);
        ASSERT_EQ(requests.size(), 1u);
        requests[0].callback(0.5);
        ASSERT_EQ(timings.size(), 1u);
        ASSERT_EQ(requests.size(), 2u); // re-armed while the subscription runs on

        // Background: the outstanding tick is taken back and nothing new is asked for; a late tick runs nothing.
        run_lifecycle_handlers(LifecyclePhase::DidEnterBackground);
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(requests.size(), 2u);
        requests[1].callback(0.6);
        EXPECT_EQ(timings.size(), 1u);

        // Foreground: armed afresh; the first frame after the resume has no delta.
        run_lifecycle_handlers(LifecyclePhase::WillEnterForeground);
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_NE(requests[2].token, requests[1].token);
        requests[2].callback(2.0);
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_EQ(timings[1].now, 2.0);
        // Without the reset the delta would be 2.0 - 0.5 = 1.5, counting the time in the
        // background.
        EXPECT_EQ(timings[1].delta, 0.0);
        EXPECT_EQ(requests.size(), 4u);
        run_lifecycle_handlers(LifecyclePhase::DidBecomeActive); // already in the foreground: nothing changes
        EXPECT_EQ(requests.size(), 4u);
        EXPECT_EQ(cancelled, 1);
    });
}
