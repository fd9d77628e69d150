/*
 * Stores handlers by lifecycle phase in the app services and runs them when a phase is dispatched.
 * The terminate phase first saves window frames and stops the present tasks. The exit phase passes
 * a process-wide latch, so its handlers and closing log line happen at most once. Registration
 * also warns, once per phase, about phases the installed tree says it does not deliver, or a fixed
 * fallback when no tree can be asked.
 */
#include "qel_core/lifecycle.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/frame_ticks.hpp"
#include "qel_core/memory_profile.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_reactive/effect.hpp"

#include <atomic>
#include <cstdlib>

namespace qel_core::lifecycle {

namespace {

std::atomic<bool> s_exit_reported { false };
// Kept per thread: a terminate phase dispatched on a thread that installed no saver finds this
// empty and saves nothing.
thread_local std::optional<qel::SharedFn<void()>> t_frames_saver;

bool delivered_without_tree(LifecyclePhase phase)
{
    return phase != LifecyclePhase::WillEnterForeground && phase != LifecyclePhase::DidEnterBackground
        && phase != LifecyclePhase::DidReceiveMemoryWarning;
}

bool logging_at(qel::log::Level level)
{
    return qel::log::enabled(level);
}

// Uses decimal megabytes with two decimals, so 12,340,000 bytes gives "12.34"; a missing value
// gives "unknown".
std::string megabytes(std::optional<double> bytes)
{
    if (!bytes)
        return "unknown";
    return qel::format_fixed(*bytes / 1'000'000.0, 2);
}

std::optional<std::string> env_version()
{
    const char* value = std::getenv("QEL_APP_VERSION");
    // An empty or non-UTF-8 value counts as unset, so it cannot reach the log.
    if (!value || !*value || !qel::utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::string_view phase_name(LifecyclePhase phase)
{
    // Indexed by the numeric phase value, so the order must match the enum; there is no range
    // check.
    static constexpr std::string_view names[] = { "WillLaunch", "DidLaunch", "DidBecomeActive", "WillResignActive",
        "WillEnterForeground", "DidEnterBackground", "DidReceiveMemoryWarning", "WillTerminate", "DidExit" };
    return names[uint8_t(phase)];
}

// Handlers are appended, so those of one phase run in registration order. Before a tree is
// installed no warning is given here; warn_unsupported_lifecycle_phases covers the handlers
// registered so far.
void on_lifecycle(LifecyclePhase phase, LifecycleHandler handler)
{
    core_state_app().services.lifecycle.handlers.borrow_mut()->operator[](uint8_t(phase)).push_back(std::move(handler));
    if (tree::is_tree_installed())
        warn_if_lifecycle_unsupported(phase);
}

void warn_unsupported_lifecycle_phases()
{
    // Phases are copied out first so the handler table is not borrowed while the tree is
    // consulted.
    std::vector<uint8_t> phases;
    for (const auto& [phase, handlers] : *core_state_app().services.lifecycle.handlers.borrow())
        phases.push_back(phase);
    for (uint8_t phase : phases)
        warn_if_lifecycle_unsupported(LifecyclePhase(phase));
}

void warn_if_lifecycle_unsupported(LifecyclePhase phase)
{
    std::optional<bool> delivered;
    if (core_state() && tree::is_tree_installed()) {
        delivered = tree::try_tree_access([&](tree::NativeTree& tree) { return tree.supports_lifecycle_phase(phase); });
    }
    if (!delivered)
        delivered = delivered_without_tree(phase);
    if (*delivered)
        return;
    // The phase is marked before the log level is tested, so it counts as warned even when
    // warnings are disabled.
    if (!core_state_app().services.lifecycle.warned.borrow_mut()->insert(uint8_t(phase)).second)
        return;
    if (logging_at(qel::log::Level::Warn))
        QEL_LOG_WARN(log_target,
            "an `on_lifecycle({})` handler was registered, but this backend never delivers that phase, so it will not "
            "run. Guard it with `qel::lifecycle_supported(..)` or a `qel::require_lifecycle!(..)` compile-time check "
            "(docs/lifecycle.md).",
            phase_name(phase));
}

void run_lifecycle_handlers(LifecyclePhase phase)
{
    // The frame state switches before the handlers run, and also when the phase has no handlers.
    if (phase == LifecyclePhase::DidBecomeActive || phase == LifecyclePhase::WillEnterForeground)
        frames::set_frames_background(false);
    else if (phase == LifecyclePhase::DidEnterBackground)
        frames::set_frames_background(true);

    // Runs from a copy, so a handler may register another without touching the list being
    // iterated; the newcomer waits for the next dispatch of that phase.
    std::vector<LifecycleHandler> handlers;
    {
        auto table = core_state_app().services.lifecycle.handlers.borrow();
        if (auto it = table->find(uint8_t(phase)); it != table->end())
            handlers = it->second;
    }
    if (handlers.empty())
        return;
    bool panicked = false;
    qel_reactive::batch([&] {
        for (const LifecycleHandler& handler : handlers) {
            // Containing handlers one by one lets the remaining ones run after a panic.
            if (qel::contain([&] { handler(); })) {
                panicked = true;
                if (logging_at(qel::log::Level::Warn))
                    QEL_LOG_WARN(log_target,
                        "an on_lifecycle({}) handler panicked and was contained — the app continues.",
                        phase_name(phase));
            }
        }
    });
    // The runtime is reset once, after the batch has closed, however many handlers panicked.
    if (panicked)
        qel_reactive::reset_runtime();
}

void install_window_frames_saver(qel::SharedFn<void()> saver)
{
    t_frames_saver = std::move(saver);
}

void lifecycle_dispatch(LifecyclePhase phase)
{
    if (phase != LifecyclePhase::DidExit) {
        // By the time terminate handlers run, frames are saved and the present tasks are shut
        // down.
        if (phase == LifecyclePhase::WillTerminate) {
            if (t_frames_saver)
                (*t_frames_saver)();
            present::shutdown_tasks();
        }
        run_lifecycle_handlers(phase);
        return;
    }
    // The exchange returns the old value, so one caller gets past this point even if several
    // threads report the exit.
    if (s_exit_reported.exchange(true))
        return;
    // Handlers live in the core state, so without it they are skipped, but the report is still
    // logged.
    if (core_state()) {
        present::shutdown_tasks();
        run_lifecycle_handlers(phase);
    }
    if (!logging_at(qel::log::Level::Info))
        return;
    QEL_LOG_INFO(log_target, "{}", exit_report());
}

// Hours are not wrapped into days: 3725 seconds gives "01:02:05" and 360000 gives "100:00:00".
std::string format_uptime(uint64_t seconds)
{
    auto two = [](uint64_t value) {
        std::string text = qel::format_integer(value);
        return text.size() < 2 ? "0" + text : text;
    };
    return two(seconds / 3600) + ":" + two((seconds / 60) % 60) + ":" + two(seconds % 60);
}

std::string exit_report()
{
    std::string name = "the app";
    std::optional<std::string> version;
    std::optional<uint64_t> uptime;
    if (std::optional<memory_profile::LaunchRecord> launch = memory_profile::launch_record()) {
        if (!launch->name.empty())
            name = launch->name;
        // The environment is consulted when the launch record has no version; a recorded but empty
        // version is dropped instead, leaving the version out of the report.
        version = launch->version ? launch->version : env_version();
        if (version && version->empty())
            version.reset();
        uptime = uint64_t(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - launch->launched)
                .count());
    } else {
        version = env_version();
    }
    memory_profile::Sample sample = memory_profile::sample_statm();
#ifdef NDEBUG
    constexpr std::string_view profile = "release";
#else
    constexpr std::string_view profile = "debug";
#endif
    std::string report = "Clean exit for " + name + (version ? " v" + *version : std::string()) + " ("
        + std::string(profile) + ") after " + (uptime ? format_uptime(*uptime) : std::string("an unknown time"))
        + ". Memory usage: " + (sample.ok ? megabytes(double(sample.bytes)) + " MB" : std::string("unknown"));

    memory_profile::with_profile_stats([&](memory_profile::ProfileStats& stats) {
        // The closing sample is added once; later reports reuse the finished statistics.
        if (!stats.finished)
            stats.add(sample);
        stats.finished = true;
        auto as_double = [](std::optional<uint64_t> value) {
            return value ? std::optional<double>(double(*value)) : std::nullopt;
        };
        std::optional<double> average;
        // With no samples the average stays empty, which avoids dividing by zero and prints as
        // "unknown".
        if (stats.count)
            average = double(stats.sum) / double(stats.count);
        report += ". Memory profile: min " + megabytes(as_double(stats.minimum)) + " MB, max "
            + megabytes(as_double(stats.maximum)) + " MB, avg " + megabytes(average) + " MB, end "
            + megabytes(as_double(stats.last)) + " MB (" + qel::format_integer(stats.count) + " samples; 1s interval)";
    });
    return report;
}

} // namespace qel_core::lifecycle
