// Driving the default main context from a test: iterate until a condition holds (or a deadline passes), or for a time.
#pragma once

#include <glib.h>

#include <chrono>
#include <thread>

namespace qel_toolkit_gtk::display_testing {

template<typename F> inline bool spin_until(F&& done, int seconds = 5)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void spin_for(int milliseconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace qel_toolkit_gtk::display_testing
