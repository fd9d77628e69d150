#include "qel_toolkit_gtk/posting.hpp"

#include "qel_base/panic.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"

#include <glib.h>

#include <optional>
#include <thread>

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

} // namespace qel_toolkit_gtk
