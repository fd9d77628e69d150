// The lifecycle dispatcher: the framework's own work for each announced phase, then the application's handlers for
// it (a handler's panic is contained and logged), an at-most-once exit report, and the warning for handlers of phases
// the toolkit never delivers. Interface thread only, except the exit report's once-per-process flag.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qel_core {

using LifecycleHandler = qel::SharedFn<void()>;

} // namespace qel_core

namespace qel_core::lifecycle {

inline constexpr std::string_view log_target = "qel_core::lifecycle";

using tree::LifecyclePhase;

std::string_view phase_name(LifecyclePhase phase);

void on_lifecycle(LifecyclePhase phase, LifecycleHandler handler);
void warn_unsupported_lifecycle_phases();
void warn_if_lifecycle_unsupported(LifecyclePhase phase);
void lifecycle_dispatch(LifecyclePhase phase);
void run_lifecycle_handlers(LifecyclePhase phase);

// Remembers the frame of every open window; the window table installs it (called first at WillTerminate).
void install_window_frames_saver(qel::SharedFn<void()> saver);

// The exit report's text (without logging it); completes the profile statistics with a final sample.
std::string exit_report();
// Uptime as hours:minutes:seconds, each at least two digits.
std::string format_uptime(uint64_t seconds);

} // namespace qel_core::lifecycle
