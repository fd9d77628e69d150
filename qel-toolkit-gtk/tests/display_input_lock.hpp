// Display tests share one X server, one pointer and one keyboard focus. A test that drives them holds this lock from
// its first real event until its process ends, so no other test's clicks, raises or focus changes land in between;
// tests that send no real events never take it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

namespace qel_toolkit_gtk::display_testing {

inline void hold_display_input()
{
    // Closed by the process's end, which releases the lock.
    static const int held = [] {
        int fd = ::open("/tmp/qel-display-input.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0) { }
        return fd;
    }();
    (void)held;
}

} // namespace qel_toolkit_gtk::display_testing
