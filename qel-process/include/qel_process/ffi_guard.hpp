// The failure guard at C boundaries: every callback that GTK or GLib calls runs its body through `ffi_guard`, so a
// panic (or any other exception) is contained, logged and followed by the panic-reset hook instead of unwinding into a
// C frame. Never calls the toolkit itself.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

namespace qel_process {

inline constexpr std::string_view ffi_guard_log_target = "qel_process::ffi_guard";

// Logs the failure being handled (inside a catch block) and runs the panic-reset hook when one is installed.
void report_contained_failure() noexcept;

// Runs `body` and answers its result; after a failure answers `fallback`. Nothing propagates to the caller.
template<typename R, typename F> R ffi_guard(R fallback, F&& body) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (...) {
        report_contained_failure();
        return fallback;
    }
}

// The form for callbacks without a result.
template<typename F> void ffi_guard(F&& body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (...) {
        report_contained_failure();
    }
}

} // namespace qel_process
