// Checkpoints of a worker's write-ahead log on a thread and a connection of their own. SQLite otherwise copies the log
// into the database inside the commit that grows it past its limit, syncing the log and the file there: a worker
// waiting on the disk holds every job queued behind it. Here the worker's commits only report the log's size, and this
// thread checkpoints once it is large, passively: it never takes the write lock, so it never holds up or fails a
// commit. Never writes rows, never runs a job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace qel_persistence {

class LogCheckpointer {
public:
    // Log pages past which a checkpoint is due: SQLite's own automatic checkpoint limit.
    static constexpr int s_due_pages = 1000;
    // A checkpoint another connection is running is waited out this often, this long each time.
    static constexpr int s_busy_retries = 50;
    static constexpr std::chrono::milliseconds s_busy_pause { 20 };

    // None when its connection cannot open: the worker's connection then keeps checkpointing as SQLite does.
    static std::unique_ptr<LogCheckpointer> start(const std::string& path, const std::string& thread_name);
    // Stops the thread and closes its connection; the worker's connection is closed (or its hook removed) first.
    ~LogCheckpointer();
    LogCheckpointer(const LogCheckpointer&) = delete;
    LogCheckpointer& operator=(const LogCheckpointer&) = delete;

    // Routes the connection's commits here instead of its automatic checkpoint.
    void watch(sqlite3* worker_connection);
    // The worker's container opened. Only then does closing read the file, so that the last connection to close
    // checkpoints the log into it and removes it; a file that failed to open is left with its log as it was.
    void worker_opened() { m_worker_opened = true; }

    // SQLite syncs a log's header in the commit that writes its first frame, at the start and again after each
    // complete checkpoint, and a log file created afresh by that commit syncs its folder too. Called on the worker
    // while no job waits, a write that changes nothing does that there instead of in the next visit or edit, which a
    // search queued behind it would wait for. Due once at the start and after each complete checkpoint.
    bool log_start_due() const { return m_start_due.load(); }
    void start_log(sqlite3* worker_connection);

private:
    explicit LogCheckpointer(sqlite3* own);
    static int on_commit(void* self, sqlite3*, const char*, int pages);
    void run();

    sqlite3* m_own;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due { false };
    bool m_stopping { false };
    bool m_worker_opened { false };
    std::atomic<bool> m_start_due { true };
    std::thread m_thread;
};

} // namespace qel_persistence
