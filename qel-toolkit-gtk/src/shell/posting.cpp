#include "qel_toolkit_gtk/posting.hpp"

#include "qel_base/loop_watch.hpp"
#include "qel_base/panic.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <optional>
#include <thread>
#include <unordered_map>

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

// A descriptor's watch: one source per descriptor, whose condition changes in place as the watched events do.
struct FdSource {
    GSource base;
    gpointer tag;
    qel::SharedFn<void(qel::FdEvents)>* ready;
};

GIOCondition condition_of(qel::FdEvents events)
{
    int condition = 0;
    if (qel::has_events(events, qel::FdEvents::Read))
        condition |= G_IO_IN;
    if (qel::has_events(events, qel::FdEvents::Write))
        condition |= G_IO_OUT;
    return GIOCondition(condition);
}

gboolean dispatch_fd_source(GSource* source, GSourceFunc, gpointer)
{
    auto* fd_source = reinterpret_cast<FdSource*>(source);
    int got = g_source_query_unix_fd(source, fd_source->tag);
    bool broken = (got & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) != 0;
    auto events = qel::FdEvents(((got & G_IO_IN) || broken ? 1 : 0) | ((got & G_IO_OUT) || broken ? 2 : 0));
    // A copy: the callback may replace or end this very watch.
    qel::SharedFn<void(qel::FdEvents)> ready = *fd_source->ready;
    qel_process::ffi_guard([&] { ready(events); });
    return G_SOURCE_CONTINUE;
}

void finalize_fd_source(GSource* source)
{
    delete reinterpret_cast<FdSource*>(source)->ready;
}

GSourceFuncs fd_source_funcs = { nullptr, nullptr, dispatch_fd_source, finalize_fd_source, nullptr, nullptr };

struct TimerRecord {
    class GlibLoopWatch* watch;
    uint64_t id;
    std::move_only_function<void()> fire;
};

class GlibLoopWatch final : public qel::LoopWatch {
public:
    void watch_fd(int fd, qel::FdEvents events, qel::SharedFn<void(qel::FdEvents)> ready) override
    {
        auto found = m_fds.find(fd);
        if (found != m_fds.end()) {
            FdSource* source = found->second;
            *source->ready = std::move(ready);
            g_source_modify_unix_fd(&source->base, source->tag, condition_of(events));
            return;
        }
        auto* source = reinterpret_cast<FdSource*>(g_source_new(&fd_source_funcs, sizeof(FdSource)));
        source->ready = new qel::SharedFn<void(qel::FdEvents)>(std::move(ready));
        source->tag = g_source_add_unix_fd(&source->base, fd, condition_of(events));
        g_source_set_priority(&source->base, G_PRIORITY_DEFAULT);
        g_source_attach(&source->base, nullptr);
        m_fds.emplace(fd, source);
    }

    void unwatch_fd(int fd) override
    {
        auto found = m_fds.find(fd);
        if (found == m_fds.end())
            return;
        GSource* source = &found->second->base;
        m_fds.erase(found);
        g_source_destroy(source);
        g_source_unref(source);
    }

    uint64_t start_timer(uint32_t delay_ms, std::move_only_function<void()> fire) override
    {
        uint64_t id = ++m_last_timer;
        auto* record = new TimerRecord { this, id, std::move(fire) };
        GSource* source = g_timeout_source_new(delay_ms);
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, fire_timer, record, drop_timer);
        g_source_attach(source, nullptr);
        m_timers.emplace(id, source);
        return id;
    }

    void cancel_timer(uint64_t id) override
    {
        auto found = m_timers.find(id);
        if (found == m_timers.end())
            return;
        GSource* source = found->second;
        m_timers.erase(found);
        g_source_destroy(source);
        g_source_unref(source);
    }

    void post(std::move_only_function<void()> task) override { post_idle(std::move(task)); }

private:
    static gboolean fire_timer(gpointer data)
    {
        auto* record = static_cast<TimerRecord*>(data);
        auto found = record->watch->m_timers.find(record->id);
        if (found != record->watch->m_timers.end()) {
            g_source_unref(found->second);
            record->watch->m_timers.erase(found);
        }
        auto fire = std::move(record->fire);
        qel_process::ffi_guard([&] { fire(); });
        return G_SOURCE_REMOVE;
    }

    static void drop_timer(gpointer data) { delete static_cast<TimerRecord*>(data); }

    std::unordered_map<int, FdSource*> m_fds;
    std::unordered_map<uint64_t, GSource*> m_timers;
    uint64_t m_last_timer { 0 };
};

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
