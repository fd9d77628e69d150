#include "log_checkpointer.hpp"

#include "qel_base/log.hpp"

#include <fmt/format.h>

#include <optional>
#include <pthread.h>
#include <sqlite3.h>
#include <system_error>

namespace qel_persistence {

std::unique_ptr<LogCheckpointer> LogCheckpointer::start(const std::string& path, const std::string& thread_name)
{
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        QEL_LOG_WARN("qel_persistence", "the log of {} is checkpointed by its commits: {}", path,
            own ? sqlite3_errmsg(own) : "out of memory");
        sqlite3_close_v2(own);
        return nullptr;
    }
    std::unique_ptr<LogCheckpointer> checkpointer(new LogCheckpointer(own));
    try {
        checkpointer->m_thread = std::thread([raw = checkpointer.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        QEL_LOG_WARN("qel_persistence", "the log of {} is checkpointed by its commits: {}", path, error.what());
        return nullptr;
    }
    pthread_setname_np(checkpointer->m_thread.native_handle(), thread_name.substr(0, 15).c_str());
    return checkpointer;
}

LogCheckpointer::LogCheckpointer(sqlite3* own)
    : m_own(own)
{ }

LogCheckpointer::~LogCheckpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    // The last connection to close checkpoints the rest of the log and removes it, as the worker's would have; one
    // that never read has not opened the log and would leave it.
    if (m_worker_opened)
        sqlite3_exec(m_own, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    sqlite3_close_v2(m_own);
}

void LogCheckpointer::watch(sqlite3* worker_connection)
{
    sqlite3_wal_hook(worker_connection, &LogCheckpointer::on_commit, this);
}

int LogCheckpointer::on_commit(void* self, sqlite3*, const char*, int pages)
{
    auto* checkpointer = static_cast<LogCheckpointer*>(self);
    if (pages < s_due_pages)
        return SQLITE_OK;
    {
        std::lock_guard lock(checkpointer->m_mutex);
        checkpointer->m_due = true;
    }
    checkpointer->m_wake.notify_one();
    return SQLITE_OK;
}

void LogCheckpointer::start_log(sqlite3* worker_connection)
{
    m_start_due = false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(worker_connection, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK)
        return;
    std::optional<int64_t> version;
    if (sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    if (!version)
        return;
    // Rewriting the header's own value dirties its page, which is all a log's first frame needs.
    std::string sql = fmt::format("PRAGMA user_version = {}", *version);
    if (sqlite3_exec(worker_connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        QEL_LOG_WARN("qel_persistence", "starting the log failed: {}", sqlite3_errmsg(worker_connection));
}

void LogCheckpointer::run()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_due || m_stopping; });
            if (m_stopping)
                return;
            m_due = false;
        }
        // A connection opened before the file's first commit took it for a rollback-journal database; a read makes it
        // see the log.
        sqlite3_exec(m_own, "PRAGMA schema_version", nullptr, nullptr, nullptr);
        // Frames a reader still needs stay in the log; the next report past the limit tries again.
        int in_log = 0, copied = 0;
        int rc = sqlite3_wal_checkpoint_v2(m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &in_log, &copied);
        // Another connection's checkpoint holds the log for a moment. Were this one dropped, the log would be started
        // afresh only after the next commit past the limit, and an idle worker makes none.
        for (int attempt = 0; rc == SQLITE_BUSY && attempt < s_busy_retries; ++attempt) {
            {
                std::unique_lock lock(m_mutex);
                if (m_wake.wait_for(lock, s_busy_pause, [&] { return m_stopping; }))
                    return;
            }
            rc = sqlite3_wal_checkpoint_v2(m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &in_log, &copied);
        }
        if (rc == SQLITE_OK && in_log > 0 && copied == in_log)
            m_start_due = true;
        else if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            QEL_LOG_WARN("qel_persistence", "checkpoint failed: {}", sqlite3_errmsg(m_own));
    }
}

} // namespace qel_persistence
