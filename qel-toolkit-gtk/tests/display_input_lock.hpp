// Display tests on one X server share its pointer and keyboard focus. A test that drives them holds this lock, one per
// server, from its first real event until its process ends, so no other test's clicks, raises or focus changes land in
// between; tests that send no real events never take it, and tests on other servers never wait for it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cstdlib>
#include <string>

namespace qel_toolkit_gtk::display_testing {

inline void hold_display_input()
{
    // Closed by the process's end, which releases the lock.
    static const int held = [] {
        std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        for (char& c : display)
            if (c == '/')
                c = '_';
        std::string path = "/tmp/qel-display-input" + display + ".lock";
        int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0) { }
        return fd;
    }();
    (void)held;
}

} // namespace qel_toolkit_gtk::display_testing
