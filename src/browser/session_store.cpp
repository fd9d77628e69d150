/*
 * Keeps the tab session in the preference store through a one-slot mailbox under a mutex. A write
 * fills the slot and enqueues a drain loop unless one is running; the loop empties the slot until
 * it finds nothing, then wakes those waiting in a flush. Reads go straight to the store and miss a
 * text still in the slot.
 */
#include "browser/session_store.hpp"

#include "qel_async/blocking.hpp"
#include "qel_part_preferences/file.hpp"

#include <condition_variable>
#include <mutex>

namespace qelapp::browser {

namespace {

struct Writer {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<std::string> pending;
    bool running { false };
};

Writer& writer()
{
    // Never destroyed, so a drain still running at process exit keeps a valid mutex.
    static Writer* s_writer = new Writer();
    return *s_writer;
}

void write_pending()
{
    Writer& w = writer();
    for (;;) {
        std::string text;
        {
            std::lock_guard lock(w.mutex);
            if (!w.pending) {
                // Cleared under the lock that found the slot empty: a later text sees no writer
                // and starts one, so none is stranded.
                w.running = false;
                w.settled.notify_all();
                return;
            }
            text = std::move(*w.pending);
            w.pending.reset();
        }
        // A refused write is not retried: the next change writes the whole session again.
        qel_part_preferences::prefs_set(session_key, text);
    }
}

} // namespace

std::optional<std::string> session_store_read()
{
    return qel_part_preferences::prefs_get(session_key);
}

void session_store_write(std::string text)
{
    Writer& w = writer();
    {
        std::lock_guard lock(w.mutex);
        // With A being stored, B then C arriving leaves only C to store next.
        w.pending = std::move(text);
        if (w.running)
            return;
        w.running = true;
    }
    qel_async::blocking_enqueue([] { write_pending(); });
}

void session_store_flush()
{
    Writer& w = writer();
    std::unique_lock lock(w.mutex);
    // `running` stays true until the last store returns, so `pending` needs no check.
    w.settled.wait(lock, [&] { return !w.running; });
}

} // namespace qelapp::browser
