// Driving the default main context from a test: iterate until a condition holds (or a deadline passes), or for a time.
// Between turns the loop sleeps in its poll as the program's own does, so a frame or a posted task runs the moment it
// is due; a loop that napped between turns held back every step of a chain of them.
#pragma once

#include <glib.h>

#include <algorithm>
#include <memory>

namespace qel_toolkit_gtk::display_testing {

namespace detail {

// A source that only ends the loop's wait by the time it is given. At the lowest priority it never takes a turn from a
// source with work to do.
class WakeUp {
public:
    WakeUp()
        : m_source(g_source_new(&s_funcs, sizeof(GSource)))
    {
        g_source_set_priority(m_source, G_MAXINT);
        g_source_attach(m_source, nullptr);
    }
    ~WakeUp()
    {
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // One turn of the loop, asleep until a source is ready or, at the latest, until `time` (monotonic microseconds).
    void turn_by(gint64 time)
    {
        g_source_set_ready_time(m_source, time);
        g_main_context_iteration(nullptr, TRUE);
    }

private:
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
    {
        g_source_set_ready_time(source, -1);
        return G_SOURCE_CONTINUE;
    }

    static inline GSourceFuncs s_funcs { nullptr, nullptr, dispatch, nullptr, nullptr, nullptr };
    GSource* m_source;
};

// A condition may be met on another thread, which wakes no source: it is looked at again at least this often.
constexpr gint64 condition_check_us = 1000;

} // namespace detail

template<typename F> inline bool spin_until(F&& done, int seconds = 5)
{
    gint64 deadline = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
    detail::WakeUp wake;
    while (!done()) {
        gint64 now = g_get_monotonic_time();
        if (now > deadline)
            return false;
        wake.turn_by(std::min(now + detail::condition_check_us, deadline + 1));
    }
    return true;
}

inline void spin_for(int milliseconds)
{
    gint64 deadline = g_get_monotonic_time() + gint64(milliseconds) * 1000;
    detail::WakeUp wake;
    while (g_get_monotonic_time() < deadline)
        wake.turn_by(deadline);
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
