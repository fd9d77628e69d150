// Display tests that share one X server share one pointer and one keyboard focus. A test that drives them holds this
// lock from its first real event until its process ends, so no other test's clicks, raises or focus changes land in
// between; tests that send no real events never take it. The lock is per X server: tests on another server (another
// shard of the suite, another checkout's run) cannot touch this one's input, and need not wait for it. The processes a
// test starts for its phases (qel::testing::run_in_own_process) run while it waits, holding the lock for them.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qel_toolkit_gtk::display_testing {

// Set once this process holds the lock, for the processes it starts.
inline constexpr const char* held_variable = "QEL_DISPLAY_INPUT_HELD";

inline void hold_display_input()
{
    // Closed by the process's end, which releases the lock.
    static const int held = [] {
        if (std::getenv(held_variable))
            return -1;
        std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        std::replace(display.begin(), display.end(), '/', '_');
        std::string path = "/tmp/qel-display-input" + display + ".lock";
        int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            while (::flock(fd, LOCK_EX) != 0) { }
            ::setenv(held_variable, "1", 1);
        }
        return fd;
    }();
    (void)held;
}

} // namespace qel_toolkit_gtk::display_testing
