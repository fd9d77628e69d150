#include "window_frames.hpp"

#include "qel_core/frames.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

namespace {

constexpr const char* key_frames_key = "qel-key-frames";
constexpr const char* next_frame_key = "qel-next-frame";
// A frame clock that is frozen (its window hidden, a compositor that never answers) paints nothing: what waits for it
// goes after this long anyway. Long enough that a loaded machine's slow frame is still waited for.
constexpr uint32_t key_frame_wait_limit_ms = 250;

struct KeyFrames {
    struct Waiting {
        qel_reactive::Callback callback;
        int64_t since_us { 0 };
    };
    // The clock of the window that took a key since its last frame; null when no such frame is pending.
    GObjectPtr<GdkFrameClock> clock;
    std::vector<Waiting> waiting;
    bool limit_armed { false };
};

KeyFrames& key_frames()
{
    static auto* state = new KeyFrames;
    return *state;
}

// Runs what waited, in the order it was deferred, each as a post of its own after the frame.
void release_waiting()
{
    KeyFrames& frames = key_frames();
    frames.clock = {};
    for (auto& waiting : std::exchange(frames.waiting, {}))
        post_idle(std::move(waiting.callback));
}

// Each wait ends at the limit counted from its own start: a later key's work is not let go early with an earlier's.
void arm_limit()
{
    KeyFrames& frames = key_frames();
    if (frames.waiting.empty() || std::exchange(frames.limit_armed, true))
        return;
    int64_t waited_us = g_get_monotonic_time() - frames.waiting.front().since_us;
    int64_t left_ms = std::max<int64_t>(0, key_frame_wait_limit_ms - waited_us / 1000);
    post_timeout(uint32_t(left_ms), [] {
        KeyFrames& frames = key_frames();
        frames.limit_armed = false;
        // Released by their frame meanwhile; a key taken since may have set the clock again.
        if (frames.waiting.empty())
            return;
        int64_t now = g_get_monotonic_time();
        auto still_waiting = std::find_if(frames.waiting.begin(), frames.waiting.end(),
            [&](const KeyFrames::Waiting& waiting) { return now - waiting.since_us < key_frame_wait_limit_ms * 1000; });
        if (still_waiting == frames.waiting.end()) {
            release_waiting();
            return;
        }
        std::vector<KeyFrames::Waiting> late(
            std::make_move_iterator(frames.waiting.begin()), std::make_move_iterator(still_waiting));
        frames.waiting.erase(frames.waiting.begin(), still_waiting);
        for (auto& waiting : late)
            post_idle(std::move(waiting.callback));
        arm_limit();
    });
}

bool defer_past_key_frame(qel_reactive::Callback& callback)
{
    KeyFrames& frames = key_frames();
    if (!frames.clock)
        return false;
    frames.waiting.push_back({ std::move(callback), g_get_monotonic_time() });
    // A key that changed nothing on the screen has no frame coming: this one draws nothing and ends the wait.
    gdk_frame_clock_request_phase(frames.clock.get(), GDK_FRAME_CLOCK_PHASE_PAINT);
    arm_limit();
    return true;
}

// Work held for the next frame a window draws (`qel_core::frames::run_at_next_frame`).
struct NextFrameWork {
    struct Held {
        qel::SharedFn<void()> run;
        int64_t due_us { 0 };
    };
    std::vector<Held> waiting;
    bool limit_armed { false };
};

NextFrameWork& next_frame_work()
{
    static auto* state = new NextFrameWork;
    return *state;
}

void run_held(std::vector<NextFrameWork::Held> held)
{
    if (held.empty())
        return;
    for (auto& work : held)
        work.run();
    qel_reactive::flush_now();
}

// Before the frame's layout, so that what the work changes is laid out and drawn in this frame.
void run_next_frame_work()
{
    run_held(std::exchange(next_frame_work().waiting, {}));
}

// Each work goes at its own limit when no frame comes first: a limit armed for work that a frame has since taken must
// not let later work go early, outside any frame, where it draws a frame of its own.
void arm_next_frame_limit()
{
    NextFrameWork& work = next_frame_work();
    if (work.waiting.empty() || std::exchange(work.limit_armed, true))
        return;
    int64_t due_us = work.waiting.front().due_us;
    for (const auto& held : work.waiting)
        due_us = std::min(due_us, held.due_us);
    int64_t left_ms = std::max<int64_t>(0, (due_us - g_get_monotonic_time() + 999) / 1000);
    post_timeout(uint32_t(left_ms), [] {
        NextFrameWork& work = next_frame_work();
        work.limit_armed = false;
        int64_t now = g_get_monotonic_time();
        auto not_due = std::stable_partition(work.waiting.begin(), work.waiting.end(),
            [&](const NextFrameWork::Held& held) { return held.due_us <= now; });
        std::vector<NextFrameWork::Held> due(
            std::make_move_iterator(work.waiting.begin()), std::make_move_iterator(not_due));
        work.waiting.erase(work.waiting.begin(), not_due);
        arm_next_frame_limit();
        run_held(std::move(due));
    });
}

void hold_for_next_frame(qel::SharedFn<void()> run, uint32_t latest_ms)
{
    next_frame_work().waiting.push_back({ std::move(run), g_get_monotonic_time() + int64_t(latest_ms) * 1000 });
    arm_next_frame_limit();
}

void follow_frames(GtkWidget* window)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock || g_object_get_data(G_OBJECT(clock), next_frame_key))
        return;
    g_object_set_data(G_OBJECT(clock), next_frame_key, GINT_TO_POINTER(1));
    connect_signal<void(GdkFrameClock*)>(clock, "before-paint", [](GdkFrameClock*) { run_next_frame_work(); });
}

// How long no window draws before the heap's free pages go back to the system. A window drawing with cairo frees
// several window-sized pixel buffers in each frame, which the heap keeps for the next one; a page that has stopped
// moving keeps them no longer than this. The frame after a longer pause faults them in again (about a millisecond for
// a full window's buffers).
constexpr guint heap_trim_quiet_ms = 500;

struct HeapTrim {
    gint64 last_frame_us { 0 };
    guint timer { 0 };
};

HeapTrim& heap_trim()
{
    static HeapTrim state;
    return state;
}

gboolean trim_when_quiet(gpointer)
{
    HeapTrim& trim = heap_trim();
    gint64 quiet_us = g_get_monotonic_time() - trim.last_frame_us;
    gint64 wanted_us = gint64(heap_trim_quiet_ms) * 1000;
    if (quiet_us < wanted_us) {
        // Drawn meanwhile: looked at again when the quiet time after the last frame is over, not a whole one later.
        trim.timer = g_timeout_add(guint((wanted_us - quiet_us + 999) / 1000), trim_when_quiet, nullptr);
        return G_SOURCE_REMOVE;
    }
    trim.timer = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

gboolean frame_drawn(GSignalInvocationHint*, guint, const GValue*, gpointer)
{
    HeapTrim& trim = heap_trim();
    trim.last_frame_us = g_get_monotonic_time();
    if (!trim.timer)
        trim.timer = g_timeout_add(heap_trim_quiet_ms, trim_when_quiet, nullptr);
    return true;
}

void follow_keys(GtkWidget* window)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock || g_object_get_data(G_OBJECT(clock), key_frames_key))
        return;
    g_object_set_data(G_OBJECT(clock), key_frames_key, GINT_TO_POINTER(1));
    connect_signal<void(GdkFrameClock*)>(clock, "after-paint", [](GdkFrameClock* painted) {
        if (key_frames().clock.get() == painted)
            release_waiting();
    });
    if (g_object_get_data(G_OBJECT(window), key_frames_key))
        return;
    g_object_set_data(G_OBJECT(window), key_frames_key, GINT_TO_POINTER(1));
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-pressed", gboolean(FALSE), [](GtkEventControllerKey* controller, guint, guint, GdkModifierType) {
            GtkWidget* target = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
            if (GdkFrameClock* keyed = gtk_widget_get_frame_clock(target))
                key_frames().clock = GObjectPtr<GdkFrameClock>::ref(keyed);
            return gboolean(FALSE);
        });
    gtk_widget_add_controller(window, keys);
}

void watch_added(
    const std::shared_ptr<std::function<void(GtkWidget*)>>& watch, GListModel* toplevels, guint position, guint added)
{
    for (guint i = position; i < position + added; ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (!window)
            continue;
        if (gtk_widget_get_realized(window))
            (*watch)(window);
        connect_signal<void(GtkWidget*)>(
            window, "realize", [watch](GtkWidget* realized) { (*watch)(realized); }, G_CONNECT_AFTER);
        g_object_unref(window);
    }
}

constexpr const char* hurried_frame_key = "qel-hurried-frame";
constexpr std::string_view flush_timer_name = "[gtk] gdk_frame_clock_flush_idle";
constexpr std::string_view paint_timer_name = "[gtk] gdk_frame_clock_paint_idle";

GSource* first_clock_timer(GdkFrameClock* clock)
{
    return g_main_context_find_source_by_funcs_user_data(nullptr, &g_timeout_funcs, clock);
}

bool has_name(GSource* source, std::string_view wanted)
{
    const char* name = source ? g_source_get_name(source) : nullptr;
    return name && name == wanted;
}

// Makes the clock's paint timer due now; false when it has none (frozen, or drawing its frame). The clock's timers are
// found in priority order: its event flush timer, while one is pending, is set behind the paint timer for the search.
// It keeps its time: the frame does not need it.
bool make_paint_due(GdkFrameClock* clock)
{
    GSource* timer = first_clock_timer(clock);
    if (has_name(timer, flush_timer_name)) {
        int priority = g_source_get_priority(timer);
        g_source_set_priority(timer, G_MAXINT);
        GSource* paint = first_clock_timer(clock);
        g_source_set_priority(timer, priority);
        timer = paint;
    }
    // The timer being dispatched is the frame under way: it goes once the frame ends.
    if (!has_name(timer, paint_timer_name) || timer == g_main_current_source())
        return false;
    g_source_set_ready_time(timer, 0);
    return true;
}

} // namespace

void hurry_frame(GdkFrameClock* clock)
{
    if (!clock)
        return;
    struct Hurried {
        int64_t frame { 0 };
        int64_t at_us { 0 };
    };
    // The frame counter counts frames begun: the latest frame was a hurried one while it equals the one stored. A
    // change that comes within half a refresh interval of it (one its own frame made) keeps the clock's slot.
    int64_t latest = gdk_frame_clock_get_frame_counter(clock);
    int64_t now = g_get_monotonic_time();
    gint64 interval = 0;
    gdk_frame_clock_get_refresh_info(clock, 0, &interval, nullptr);
    if (interval <= 0)
        interval = 1000000 / 60;
    auto* hurried = static_cast<Hurried*>(g_object_get_data(G_OBJECT(clock), hurried_frame_key));
    if ((hurried && hurried->frame == latest && now - hurried->at_us < interval / 2) || !make_paint_due(clock))
        return;
    if (!hurried) {
        hurried = new Hurried;
        g_object_set_data_full(
            G_OBJECT(clock), hurried_frame_key, hurried, [](gpointer data) { delete static_cast<Hurried*>(data); });
    }
    *hurried = { latest + 1, now };
}

void on_each_realized_window(std::function<void(GtkWidget*)> watch)
{
    auto shared = std::make_shared<std::function<void(GtkWidget*)>>(std::move(watch));
    GListModel* toplevels = gtk_window_get_toplevels();
    watch_added(shared, toplevels, 0, g_list_model_get_n_items(toplevels));
    connect_signal<void(GListModel*, guint, guint, guint)>(
        toplevels, "items-changed", [shared](GListModel* model, guint position, guint, guint added) {
            watch_added(shared, model, position, added);
        });
}

void trim_heap_when_drawing_stops()
{
    static bool s_watching = false;
    if (std::exchange(s_watching, true))
        return;
    // Every window's frames, whichever window draws them.
    g_type_class_unref(g_type_class_ref(GDK_TYPE_FRAME_CLOCK));
    guint signal = g_signal_lookup("after-paint", GDK_TYPE_FRAME_CLOCK);
    if (signal)
        g_signal_add_emission_hook(signal, 0, frame_drawn, nullptr, nullptr);
}

void install_key_frames()
{
    static bool done = false;
    if (std::exchange(done, true))
        return;
    qel_reactive::install_key_frame_hook(
        [](qel_reactive::Callback& callback) { return defer_past_key_frame(callback); });
    on_each_realized_window(follow_keys);
    qel_core::frames::set_next_frame_hook(qel_core::NextFrameHook(
        [](qel::SharedFn<void()> run, uint32_t latest_ms) { hold_for_next_frame(std::move(run), latest_ms); }));
    on_each_realized_window(follow_frames);
}

} // namespace qel_toolkit_gtk
