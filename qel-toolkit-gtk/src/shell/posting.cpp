#include "qel_toolkit_gtk/posting.hpp"

#include "frame_trace.hpp"

#include "qel_base/loop_watch.hpp"
#include "qel_base/panic.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qel_toolkit_gtk {

namespace {

// One per post; owned by its GLib source.
struct PostedRecord {
    bool running { false };
    std::optional<PostedTask> task;
    bool counted { false }; // one of `s_pending_idle_posts`
};

// Idle posts whose sources still exist: while any does, a new post must queue behind it as a source of its own, so that
// posts keep their order when the loop watch runs one in the turn that raised it.
std::atomic<int> s_pending_idle_posts { 0 };

gboolean run_posted_task(gpointer data)
{
    auto* record = static_cast<PostedRecord*>(data);
    return qel_process::ffi_guard(gboolean(G_SOURCE_REMOVE), [&] {
        if (record->running)
            qel::panic("posted task run re-entrantly");
        record->running = true;
        std::optional<PostedTask> task = std::exchange(record->task, std::nullopt);
        struct Clear {
            PostedRecord* record;
            ~Clear() { record->running = false; }
        } clear { record };
        frame_trace::TaskScope timed;
        if (task)
            (*task)();
        return gboolean(G_SOURCE_REMOVE);
    });
}

void drop_posted_task(gpointer data)
{
    auto* record = static_cast<PostedRecord*>(data);
    if (record->counted)
        s_pending_idle_posts.fetch_sub(1);
    qel_process::ffi_guard([&] { delete record; });
}

// Backend tasks carry toolkit objects: they must run and be dropped on the thread that posted them.
struct IdleRecord {
    bool running { false };
    std::optional<PostedTask> task;
    std::thread::id thread;
};

gboolean run_idle_once(gpointer data)
{
    auto* record = static_cast<IdleRecord*>(data);
    return qel_process::ffi_guard(gboolean(G_SOURCE_REMOVE), [&] {
        if (std::this_thread::get_id() != record->thread)
            qel::panic("Value accessed from different thread than where it was created");
        if (record->running)
            qel::panic("already borrowed");
        if (!record->task)
            qel::panic("posted backend task ran twice");
        record->running = true;
        PostedTask task = std::move(*record->task);
        record->task.reset();
        struct Clear {
            IdleRecord* record;
            ~Clear() { record->running = false; }
        } clear { record };
        frame_trace::TaskScope timed;
        task();
        return gboolean(G_SOURCE_REMOVE);
    });
}

void drop_idle_once(gpointer data)
{
    qel_process::ffi_guard([&] {
        std::unique_ptr<IdleRecord> record(static_cast<IdleRecord*>(data));
        if (std::this_thread::get_id() != record->thread) {
            // Dropping toolkit objects on another thread would be worse than leaking them.
            (void)record.release();
            qel::panic("Value dropped on a different thread than where it was created");
        }
    });
}

// The loop watch's descriptors are polled by the context itself, not as a source's own: GLib takes a dispatching
// source's descriptors out of the poll set and puts them back after, and every change of the poll set wakes the context
// (a write, a read and one more turn). Their events change in place, read afresh at each poll, and an ended watch is
// parked (polled for nothing) instead of removed: libcurl ends the watch of a kept-alive connection after every
// exchange and starts it again with the next. A parked descriptor that reports an error, a hang-up or that it was
// closed leaves the poll set then.
struct WatchSource {
    GSource base;
    class GlibLoopWatch* watch;
};

// The watch's second source, after it at the same priority: it is ready in every turn the watch dispatches in, and runs
// what that dispatch posted to this thread, so that a task a transfer wakes runs in the turn its answer arrived in
// instead of the next one.
struct QueueSource {
    GSource base;
    class GlibLoopWatch* watch;
};

gboolean prepare_watch_source(GSource* source, gint* timeout);
gboolean check_watch_source(GSource* source);
gboolean dispatch_watch_source(GSource* source, GSourceFunc, gpointer);
gboolean prepare_queue_source(GSource* source, gint* timeout);
gboolean check_queue_source(GSource* source);
gboolean dispatch_queue_source(GSource* source, GSourceFunc, gpointer);

GSourceFuncs watch_source_funcs
    = { prepare_watch_source, check_watch_source, dispatch_watch_source, nullptr, nullptr, nullptr };
GSourceFuncs queue_source_funcs
    = { prepare_queue_source, check_queue_source, dispatch_queue_source, nullptr, nullptr, nullptr };

gushort condition_of(qel::FdEvents events)
{
    int condition = 0;
    if (qel::has_events(events, qel::FdEvents::Read))
        condition |= G_IO_IN;
    if (qel::has_events(events, qel::FdEvents::Write))
        condition |= G_IO_OUT;
    return gushort(condition);
}

// Parked descriptors kept in the poll set at most; past this an ended watch leaves it at once.
constexpr int parked_limit = 16;

class GlibLoopWatch final : public qel::LoopWatch {
public:
    GlibLoopWatch()
        : m_context(g_main_context_default())
        , m_thread(std::this_thread::get_id())
    {
        m_source = reinterpret_cast<WatchSource*>(g_source_new(&watch_source_funcs, sizeof(WatchSource)));
        m_source->watch = this;
        g_source_set_priority(&m_source->base, G_PRIORITY_DEFAULT);
        g_source_attach(&m_source->base, m_context);
        m_queue_source = reinterpret_cast<QueueSource*>(g_source_new(&queue_source_funcs, sizeof(QueueSource)));
        m_queue_source->watch = this;
        g_source_set_priority(&m_queue_source->base, G_PRIORITY_DEFAULT);
        g_source_attach(&m_queue_source->base, m_context);
    }

    void watch_fd(int fd, qel::FdEvents events, qel::SharedFn<void(qel::FdEvents)> ready) override
    {
        auto [found, added] = m_fds.try_emplace(fd);
        Watch& watch = found->second;
        watch.ready = std::move(ready);
        if (added) {
            watch.poll = std::make_unique<GPollFD>(GPollFD { fd, condition_of(events), 0 });
            g_main_context_add_poll(m_context, watch.poll.get(), G_PRIORITY_DEFAULT);
            return;
        }
        if (watch.parked) {
            watch.parked = false;
            --m_parked;
            watch.poll->revents = 0;
        }
        watch.poll->events = condition_of(events);
    }

    void unwatch_fd(int fd) override
    {
        auto found = m_fds.find(fd);
        if (found == m_fds.end() || found->second.parked)
            return;
        if (m_parked >= parked_limit) {
            remove(found);
            return;
        }
        Watch& watch = found->second;
        watch.ready = {};
        watch.parked = true;
        watch.poll->events = 0;
        watch.poll->revents = 0;
        ++m_parked;
    }

    uint64_t start_timer(uint32_t delay_ms, std::move_only_function<void()> fire) override
    {
        uint64_t id = ++m_last_timer;
        m_timer_started = true;
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
        m_timers.push_back(Timer { id, due, std::move(fire) });
        return id;
    }

    void cancel_timer(uint64_t id) override
    {
        auto found
            = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& timer) { return timer.id == id; });
        if (found != m_timers.end())
            m_timers.erase(found);
    }

    void post(std::move_only_function<void()> task) override { post_idle(std::move(task)); }

    // Milliseconds until the next timer is due (0: one is), -1 without a timer. The clock is read only with a timer,
    // and the reading is kept for the dispatch of this turn.
    int timeout()
    {
        auto next = next_timer();
        if (next == m_timers.end())
            return -1;
        m_turn_now = std::chrono::steady_clock::now();
        m_timer_started = false;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next->due - m_turn_now);
        return int(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }

    gboolean prepare(gint* timeout)
    {
        *timeout = this->timeout();
        m_dispatch_coming = *timeout == 0;
        return m_dispatch_coming;
    }

    gboolean check()
    {
        m_dispatch_coming = timeout() == 0;
        for (auto& [fd, watch] : m_fds) {
            if (m_dispatch_coming)
                break;
            m_dispatch_coming = watch.poll->revents != 0;
        }
        return m_dispatch_coming;
    }

    void dispatch()
    {
        frame_trace::TaskScope timed;
        m_ready.clear();
        m_broken_parked.clear();
        for (auto& [fd, watch] : m_fds) {
            int got = std::exchange(watch.poll->revents, 0);
            if (!got)
                continue;
            if (watch.parked)
                m_broken_parked.push_back(fd);
            else
                m_ready.emplace_back(fd, got);
        }
        for (int fd : m_broken_parked)
            remove(m_fds.find(fd));
        for (auto [fd, got] : m_ready) {
            // Looked up again: an earlier callback of this turn may have ended or replaced the watch.
            auto found = m_fds.find(fd);
            if (found == m_fds.end() || found->second.parked)
                continue;
            bool broken = got & (G_IO_ERR | G_IO_HUP | G_IO_NVAL);
            auto ready = qel::FdEvents(((got & G_IO_IN) || broken ? 1 : 0) | ((got & G_IO_OUT) || broken ? 2 : 0));
            // A copy: the callback may replace or end this very watch.
            qel::SharedFn<void(qel::FdEvents)> callback = found->second.ready;
            qel_process::ffi_guard([&] { callback(ready); });
        }
        // The time read for this turn (prepare, or check after the poll), unless a timer was started since: a timer
        // that falls due while the descriptors' callbacks run fires in the next turn, which its due time makes
        // immediate.
        auto now = m_timer_started ? std::chrono::steady_clock::now() : m_turn_now;
        for (auto next = next_timer(); next != m_timers.end() && next->due <= now; next = next_timer()) {
            auto fire = std::move(next->fire);
            m_timers.erase(next);
            qel_process::ffi_guard([&] { fire(); });
        }
    }

    // The queue source comes right after the watch's: it is ready when the watch dispatches in this turn, or when
    // tasks are left over from a turn that did not reach it.
    gboolean prepare_queue(gint* timeout)
    {
        *timeout = m_queued.empty() ? -1 : 0;
        return !m_queued.empty();
    }

    gboolean check_queue()
    {
        m_queue_armed = m_dispatch_coming || !m_queued.empty();
        m_dispatch_coming = false;
        return m_queue_armed;
    }

    void dispatch_queue()
    {
        // What these tasks post goes to the next turn, as any post does.
        m_queue_armed = false;
        frame_trace::TaskScope timed;
        // The queue takes over the room the last turn's tasks used: a steady stream of posts allocates nothing.
        std::vector<PostedTask> tasks = std::exchange(m_queued, std::move(m_spare_queue));
        for (auto& task : tasks)
            qel_process::ffi_guard([&] { task(); });
        tasks.clear();
        m_spare_queue = std::move(tasks);
    }

    // A post made on the loop's thread while this turn's queue is still to run joins it, unless an earlier post waits
    // as a source of its own (it would then run after this one).
    bool take_post(PostedTask& task)
    {
        if (std::this_thread::get_id() != m_thread || !m_queue_armed || s_pending_idle_posts.load() != 0)
            return false;
        m_queued.push_back(std::move(task));
        return true;
    }

private:
    // A transport keeps one timer at a time, re-armed several times per exchange: a short list costs no allocation.
    struct Timer {
        uint64_t id;
        std::chrono::steady_clock::time_point due;
        std::move_only_function<void()> fire;
    };

    struct Watch {
        // Registered with the context at this address.
        std::unique_ptr<GPollFD> poll;
        qel::SharedFn<void(qel::FdEvents)> ready;
        bool parked { false };
    };

    void remove(std::unordered_map<int, Watch>::iterator found)
    {
        g_main_context_remove_poll(m_context, found->second.poll.get());
        if (found->second.parked)
            --m_parked;
        m_fds.erase(found);
    }

    // The first due, the earliest started among equals.
    std::vector<Timer>::iterator next_timer()
    {
        return std::min_element(m_timers.begin(), m_timers.end(),
            [](const Timer& a, const Timer& b) { return a.due < b.due || (a.due == b.due && a.id < b.id); });
    }

    GMainContext* m_context;
    std::thread::id m_thread;
    WatchSource* m_source;
    QueueSource* m_queue_source;
    std::unordered_map<int, Watch> m_fds;
    int m_parked { 0 };
    std::vector<std::pair<int, int>> m_ready;
    std::vector<int> m_broken_parked;
    std::vector<Timer> m_timers;
    uint64_t m_last_timer { 0 };
    // The clock as last read for this turn's timers, and whether a timer was started after that reading.
    std::chrono::steady_clock::time_point m_turn_now;
    bool m_timer_started { false };
    std::vector<PostedTask> m_queued;
    std::vector<PostedTask> m_spare_queue;
    // The watch dispatches in this turn (set by its prepare or check, taken by the queue's check).
    bool m_dispatch_coming { false };
    // The queue runs later in this turn: posts on this thread may join it.
    bool m_queue_armed { false };
};

// The installed watch; it lives as long as the process.
std::atomic<GlibLoopWatch*> s_installed_watch { nullptr };

gboolean prepare_watch_source(GSource* source, gint* timeout)
{
    return reinterpret_cast<WatchSource*>(source)->watch->prepare(timeout);
}

gboolean check_watch_source(GSource* source)
{
    return reinterpret_cast<WatchSource*>(source)->watch->check();
}

gboolean dispatch_watch_source(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<WatchSource*>(source)->watch->dispatch();
    return G_SOURCE_CONTINUE;
}

gboolean prepare_queue_source(GSource* source, gint* timeout)
{
    return reinterpret_cast<QueueSource*>(source)->watch->prepare_queue(timeout);
}

gboolean check_queue_source(GSource* source)
{
    return reinterpret_cast<QueueSource*>(source)->watch->check_queue();
}

gboolean dispatch_queue_source(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<QueueSource*>(source)->watch->dispatch_queue();
    return G_SOURCE_CONTINUE;
}

} // namespace

void post_idle(PostedTask task)
{
    if (auto* watch = s_installed_watch.load(); watch && watch->take_post(task))
        return;
    auto* record = new PostedRecord { false, std::move(task), true };
    s_pending_idle_posts.fetch_add(1);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted_task, record, drop_posted_task);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void post_timeout(uint32_t delay_ms, PostedTask task)
{
    auto* record = new PostedRecord { false, std::move(task) };
    GSource* source = g_timeout_source_new(delay_ms);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted_task, record, drop_posted_task);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void post_idle_once(PostedTask task, int priority)
{
    GMainContext* context = g_main_context_ref(g_main_context_default());
    if (!g_main_context_acquire(context)) {
        g_main_context_unref(context);
        qel::panic("default main context already acquired by another thread");
    }
    auto* record = new IdleRecord { false, std::move(task), std::this_thread::get_id() };
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(source, run_idle_once, record, drop_idle_once);
    g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_release(context);
    g_main_context_unref(context);
}

void install_posters()
{
    qel_reactive::install_main_poster([](qel_reactive::Callback task) { post_idle(std::move(task)); });
    qel_reactive::install_delayed_poster(
        [](uint32_t delay, qel_reactive::Callback task) { post_timeout(delay, std::move(task)); });
    qel_reactive::install_flush_hook(qel::SharedFn<void()>([] { post_idle([] { qel_reactive::flush_now(); }); }));
}

void install_loop_watch()
{
    // Never destroyed: its sources belong to the default main context, which outlives every loop run on it.
    static auto* watch = new std::shared_ptr<GlibLoopWatch>(std::make_shared<GlibLoopWatch>());
    s_installed_watch.store(watch->get());
    qel::set_thread_loop_watch(*watch);
}

} // namespace qel_toolkit_gtk
