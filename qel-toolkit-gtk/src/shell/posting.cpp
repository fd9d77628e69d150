#include "qel_toolkit_gtk/posting.hpp"

#include "qel_base/loop_watch.hpp"
#include "qel_base/panic.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <map>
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
};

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
        if (task)
            (*task)();
        return gboolean(G_SOURCE_REMOVE);
    });
}

void drop_posted_task(gpointer data)
{
    qel_process::ffi_guard([&] { delete static_cast<PostedRecord*>(data); });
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

// The loop watch's one source: the watched descriptors are its own, and its timers sit in a table its prepare step
// reads, so re-arming a timer never touches the context (every change of a context's sources or poll set wakes it and
// costs the loop an extra turn). Watching and unwatching change the poll set, but a transport does that once per
// connection, not per exchange.
struct WatchSource {
    GSource base;
    class GlibLoopWatch* watch;
};

gboolean prepare_watch_source(GSource* source, gint* timeout);
gboolean check_watch_source(GSource* source);
gboolean dispatch_watch_source(GSource* source, GSourceFunc, gpointer);

GSourceFuncs watch_source_funcs
    = { prepare_watch_source, check_watch_source, dispatch_watch_source, nullptr, nullptr, nullptr };

GIOCondition condition_of(qel::FdEvents events)
{
    int condition = 0;
    if (qel::has_events(events, qel::FdEvents::Read))
        condition |= G_IO_IN;
    if (qel::has_events(events, qel::FdEvents::Write))
        condition |= G_IO_OUT;
    return GIOCondition(condition);
}

class GlibLoopWatch final : public qel::LoopWatch {
public:
    GlibLoopWatch()
    {
        m_source = reinterpret_cast<WatchSource*>(g_source_new(&watch_source_funcs, sizeof(WatchSource)));
        m_source->watch = this;
        g_source_set_priority(&m_source->base, G_PRIORITY_DEFAULT);
        g_source_attach(&m_source->base, nullptr);
    }

    void watch_fd(int fd, qel::FdEvents events, qel::SharedFn<void(qel::FdEvents)> ready) override
    {
        auto [found, added] = m_fds.try_emplace(fd);
        Watch& watch = found->second;
        watch.ready = std::move(ready);
        if (added) {
            watch.tag = g_source_add_unix_fd(&m_source->base, fd, condition_of(events));
        } else if (watch.events != events) {
            g_source_modify_unix_fd(&m_source->base, watch.tag, condition_of(events));
        }
        watch.events = events;
    }

    void unwatch_fd(int fd) override
    {
        auto found = m_fds.find(fd);
        if (found == m_fds.end())
            return;
        g_source_remove_unix_fd(&m_source->base, found->second.tag);
        m_fds.erase(found);
    }

    uint64_t start_timer(uint32_t delay_ms, std::move_only_function<void()> fire) override
    {
        uint64_t id = ++m_last_timer;
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
        m_timers.emplace(id, Timer { due, std::move(fire) });
        m_due.emplace(due, id);
        return id;
    }

    void cancel_timer(uint64_t id) override
    {
        auto found = m_timers.find(id);
        if (found == m_timers.end())
            return;
        erase_due(found->second.due, id);
        m_timers.erase(found);
    }

    void post(std::move_only_function<void()> task) override { post_idle(std::move(task)); }

    // Milliseconds until the next timer is due (0: one is), -1 without a timer.
    int timeout() const
    {
        if (m_due.empty())
            return -1;
        auto left
            = std::chrono::ceil<std::chrono::milliseconds>(m_due.begin()->first - std::chrono::steady_clock::now());
        return int(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
    }

    bool ready() const
    {
        if (timeout() == 0)
            return true;
        for (auto& [fd, watch] : m_fds) {
            if (g_source_query_unix_fd(&m_source->base, watch.tag))
                return true;
        }
        return false;
    }

    void dispatch()
    {
        m_ready.clear();
        for (auto& [fd, watch] : m_fds) {
            if (int got = g_source_query_unix_fd(&m_source->base, watch.tag))
                m_ready.emplace_back(fd, got);
        }
        for (auto [fd, got] : m_ready) {
            // Looked up again: an earlier callback of this turn may have ended or replaced the watch.
            auto found = m_fds.find(fd);
            if (found == m_fds.end())
                continue;
            bool broken = got & (G_IO_ERR | G_IO_HUP | G_IO_NVAL);
            auto ready = qel::FdEvents(((got & G_IO_IN) || broken ? 1 : 0) | ((got & G_IO_OUT) || broken ? 2 : 0));
            // A copy: the callback may replace or end this very watch.
            qel::SharedFn<void(qel::FdEvents)> callback = found->second.ready;
            qel_process::ffi_guard([&] { callback(ready); });
        }
        auto now = std::chrono::steady_clock::now();
        while (!m_due.empty() && m_due.begin()->first <= now) {
            uint64_t id = m_due.begin()->second;
            m_due.erase(m_due.begin());
            auto found = m_timers.find(id);
            if (found == m_timers.end())
                continue;
            auto fire = std::move(found->second.fire);
            m_timers.erase(found);
            qel_process::ffi_guard([&] { fire(); });
        }
    }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::move_only_function<void()> fire;
    };

    void erase_due(std::chrono::steady_clock::time_point due, uint64_t id)
    {
        auto [first, last] = m_due.equal_range(due);
        for (auto at = first; at != last; ++at) {
            if (at->second == id) {
                m_due.erase(at);
                return;
            }
        }
    }

    struct Watch {
        gpointer tag { nullptr };
        qel::FdEvents events { qel::FdEvents::None };
        qel::SharedFn<void(qel::FdEvents)> ready;
    };

    WatchSource* m_source;
    std::unordered_map<int, Watch> m_fds;
    std::vector<std::pair<int, int>> m_ready;
    std::unordered_map<uint64_t, Timer> m_timers;
    std::multimap<std::chrono::steady_clock::time_point, uint64_t> m_due;
    uint64_t m_last_timer { 0 };
};

gboolean prepare_watch_source(GSource* source, gint* timeout)
{
    *timeout = reinterpret_cast<WatchSource*>(source)->watch->timeout();
    return *timeout == 0;
}

gboolean check_watch_source(GSource* source)
{
    return reinterpret_cast<WatchSource*>(source)->watch->ready();
}

gboolean dispatch_watch_source(GSource* source, GSourceFunc, gpointer)
{
    reinterpret_cast<WatchSource*>(source)->watch->dispatch();
    return G_SOURCE_CONTINUE;
}

} // namespace

void post_idle(PostedTask task)
{
    auto* record = new PostedRecord { false, std::move(task) };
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
    qel::set_thread_loop_watch(*watch);
}

} // namespace qel_toolkit_gtk
