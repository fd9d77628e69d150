/*
 * Measures where each frame's time goes by accumulating between frames and writing at the end of
 * one. A wrapper around the main context's poll function adds up sleep, and nested task scopes add
 * up posted work. The frame clock's signals then take over: before-paint moves the totals into the
 * frame's own fields, layout and paint stamp their ends, and after-paint writes the line and
 * starts the next interval. All of it shares one unlocked record, so it belongs to the main
 * thread.
 */
#include "frame_trace.hpp"

#include "window_frames.hpp"

#include "qel_toolkit_gtk/signal.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

namespace qel_toolkit_gtk::frame_trace {

namespace detail {
bool g_on = false;
}

namespace {

constexpr const char* traced_key = "qel-frame-traced";

struct Trace {
    FILE* file { nullptr };
    // Since the previous frame ended (µs of the monotonic clock).
    int64_t since { 0 };
    int64_t idle { 0 };
    int64_t posted { 0 };
    int64_t longest { 0 };
    int tasks { 0 };
    // Open task scopes; only the outermost one is timed.
    int depth { 0 };
    std::string keys;
    // The frame under way.
    int64_t start { 0 };
    int64_t busy { 0 };
    int64_t waited_idle { 0 };
    int64_t waited_posted { 0 };
    int64_t waited_longest { 0 };
    int waited_tasks { 0 };
    std::string waited_keys;
    int64_t layout_end { 0 };
    int64_t paint_end { 0 };
};

Trace& trace()
{
    static Trace* state = new Trace;
    return *state;
}

GPollFunc s_poll = nullptr;

gint traced_poll(GPollFD* fds, guint count, gint timeout)
{
    // Called by GLib in place of the saved function, so the time measured here is the time the
    // loop slept or polled.
    int64_t before = g_get_monotonic_time();
    gint result = s_poll(fds, count, timeout);
    trace().idle += g_get_monotonic_time() - before;
    return result;
}

double ms(int64_t micros)
{
    return double(micros) / 1000.0;
}

void before_paint(GdkFrameClock*)
{
    Trace& t = trace();
    t.start = g_get_monotonic_time();
    // With the last frame ended at 1,000,000, this one starting at 1,016,000 and 12,000 slept,
    // busy is 4,000 µs, written as 4.0.
    t.busy = t.start - t.since - t.idle;
    t.waited_idle = t.idle;
    t.waited_posted = t.posted;
    t.waited_longest = t.longest;
    t.waited_tasks = t.tasks;
    // Taken out rather than copied: a key that arrives during the frame is kept for the next line.
    t.waited_keys = std::exchange(t.keys, {});
    // Both stamps start afresh, so none is left over from an earlier frame.
    t.layout_end = t.paint_end = t.start;
}

void after_paint(GdkFrameClock*)
{
    Trace& t = trace();
    int64_t end = g_get_monotonic_time();
    std::string line = fmt::format(
        "frame {:.1f} busy {:.1f} posted {:.1f} tasks {} longest {:.1f} idle {:.1f} layout {:.1f} paint {:.1f} end "
        "{:.1f} keys{}\n",
        ms(t.start), ms(t.busy), ms(t.waited_posted), t.waited_tasks, ms(t.waited_longest), ms(t.waited_idle),
        ms(t.layout_end - t.start), ms(t.paint_end - t.layout_end), ms(end), t.waited_keys);
    std::fputs(line.c_str(), t.file);
    std::fflush(t.file);
    // Read again after the write, so that formatting and flushing the line count towards no frame.
    t.since = g_get_monotonic_time();
    t.idle = t.posted = t.longest = 0;
    t.tasks = 0;
}

void watch_window(GtkWidget* window)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    // A clock already marked is left alone; connecting twice would write each frame twice.
    if (!clock || g_object_get_data(G_OBJECT(clock), traced_key))
        return;
    g_object_set_data(G_OBJECT(clock), traced_key, GINT_TO_POINTER(1));
    connect_signal<void(GdkFrameClock*)>(clock, "before-paint", [](GdkFrameClock* c) { before_paint(c); });
    // Connected after, so the stamp follows the handlers that do the layout.
    connect_signal<void(GdkFrameClock*)>(
        clock, "layout", [](GdkFrameClock*) { trace().layout_end = g_get_monotonic_time(); }, G_CONNECT_AFTER);
    connect_signal<void(GdkFrameClock*)>(
        clock, "paint", [](GdkFrameClock*) { trace().paint_end = g_get_monotonic_time(); }, G_CONNECT_AFTER);
    connect_signal<void(GdkFrameClock*)>(clock, "after-paint", [](GdkFrameClock* c) { after_paint(c); });
    GtkEventController* keys = gtk_event_controller_key_new();
    // Capture on the window sees a key before the focused widget can consume it; returning FALSE
    // lets it travel on.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-pressed", gboolean(FALSE), [](GtkEventControllerKey* controller, guint, guint, GdkModifierType) {
            GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
            trace().keys
                += fmt::format(" {}@{:.1f}", event ? gdk_event_get_time(event) : 0u, ms(g_get_monotonic_time()));
            return gboolean(FALSE);
        });
    gtk_widget_add_controller(window, keys);
}

} // namespace

namespace detail {

int64_t task_began()
{
    // A nested scope gets 0, which task_ended ignores because the depth is not yet back to zero.
    return trace().depth++ == 0 ? g_get_monotonic_time() : 0;
}

void task_ended(int64_t began)
{
    Trace& t = trace();
    if (--t.depth != 0)
        return;
    int64_t took = g_get_monotonic_time() - began;
    t.posted += took;
    t.longest = std::max(t.longest, took);
    ++t.tasks;
}

} // namespace detail

void install()
{
    static bool done = false;
    // Marked done even when tracing stays off, so the variable is not read again.
    if (std::exchange(done, true))
        return;
    const char* path = std::getenv("QEL_FRAME_TRACE");
    if (!path || !*path)
        return;
    FILE* file = std::fopen(path, "a");
    if (!file)
        return;
    trace().file = file;
    trace().since = g_get_monotonic_time();
    GMainContext* context = g_main_context_default();
    // Saved before the swap, since traced_poll calls through it.
    s_poll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, traced_poll);
    on_each_realized_window(watch_window);
    // Set last, once the file and the start time are in place. A scope opened earlier holds -1 and
    // never reaches task_ended, which keeps the depth balanced.
    detail::g_on = true;
}

} // namespace qel_toolkit_gtk::frame_trace
