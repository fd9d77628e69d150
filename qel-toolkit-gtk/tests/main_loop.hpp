// Driving the default main context from a test: iterate until a condition holds (or a deadline passes), or for a time.
#pragma once

#include <glib.h>

#include <chrono>
#include <memory>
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

// Iterates until every idle callback already posted at a priority above 300 (GTK's and the backend's, at 200) has run:
// an idle at 300 is dispatched only once none of those is left.
inline bool drain_idle(int seconds = 5)
{
    auto ran = std::make_shared<bool>(false);
    g_idle_add_full(
        300,
        [](gpointer flag) -> gboolean {
            **static_cast<std::shared_ptr<bool>*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<bool>(ran), [](gpointer flag) { delete static_cast<std::shared_ptr<bool>*>(flag); });
    return spin_until([&] { return *ran; }, seconds);
}

} // namespace qel_toolkit_gtk::display_testing
