// Parts of one test that the program under test allows once per process (running the application: its task executor
// stops for good at the end, its exit is delivered once) run each in a process of its own, as GLib's
// g_test_trap_subprocess runs them.
#pragma once

#include <charconv>
#include <cstdlib>
#include <functional>
#include <source_location>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace qel::testing {

// Set in the environment of a process started for one phase of a test: the phase, and the process that started it.
inline constexpr std::string_view phase_variable = "QEL_TEST_PHASE";
inline constexpr std::string_view test_process_variable = "QEL_TEST_PROCESS";

// Runs `body` in a process of its own: this program again, for the current test alone, with the phase named in its
// environment. There the test runs from its start, passes every other phase by, runs this one's body and ends the
// process, failed when the test has failed so far; here the call waits for that process and fails the test when it
// failed. What the phases hand on goes through files, named after test_process_id(). The phase's process ends with its
// body, so what the test made before the call is not cleaned up there: what a phase needs cleaned up belongs in its
// body. Built with the test programs' `main`.
void run_in_own_process(std::string_view phase, const std::function<void()>& body,
    std::source_location where = std::source_location::current());

// Whether this process runs one phase of a test for the process that started it.
inline bool in_own_process()
{
    return std::getenv(phase_variable.data()) != nullptr;
}

// The process the test runs in: this one, or the one that started this one for a phase.
inline pid_t test_process_id()
{
    const char* starter = in_own_process() ? std::getenv(test_process_variable.data()) : nullptr;
    pid_t id = 0;
    if (starter) {
        std::string_view text(starter);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (error == std::errc {} && end == text.data() + text.size() && id > 0)
            return id;
    }
    return ::getpid();
}

} // namespace qel::testing
