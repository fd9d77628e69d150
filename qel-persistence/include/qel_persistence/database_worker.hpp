// Database workers: every database belongs to one worker thread ("qel-persistence") that opens its container, keeps
// it for its whole life and runs every job on it, in queue order. Other threads submit jobs through a bounded queue
// that never blocks them and receive each answer through a one-shot reply slot. Nothing of a container ever leaves
// its worker thread; the handle and the reply slots are the only things shared.
#pragma once

#include "qel_base/future.hpp"
#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_model/change_journal.hpp"
#include "qel_persistence/cancel_token.hpp"
#include "qel_persistence/container.hpp"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace qel_persistence {

// Where a file's write-ahead log is copied into the database: inside the commit that grows it past its limit, as
// SQLite does, or on a thread of the worker's own, so that no commit waits for the disk to sync.
enum class Checkpoints : uint8_t {
    InCommit,
    Aside,
};

struct WorkerOptions {
    std::string name { "qel-persistence" };
    size_t capacity { 256 };
    Checkpoints checkpoints { Checkpoints::InCommit };
};

PersistenceError worker_closed_error();

// One answer travelling from the worker to the caller. Locked briefly by each side.
template<typename T> class ReplySlot {
public:
    // The first answer wins; later ones are dropped.
    void deliver(Result<T> value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_value || m_taken)
                return;
            m_value.emplace(std::move(value));
        }
        m_ready.notify_all();
        m_waker.wake();
    }
    // The sending side went away without an answer.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
        m_waker.wake();
    }
    // Blocks until an answer arrives or the slot closes without one (then "database worker is closed").
    [[nodiscard]] Result<T> wait()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_value || m_closed; });
        return take_locked();
    }
    std::optional<Result<T>> try_take()
    {
        std::lock_guard lock(m_mutex);
        if (!m_value && !m_closed)
            return std::nullopt;
        return take_locked();
    }
    // The awaiting task's side: the answer, or pending with the task's waker registered for the delivery.
    qel::Poll<Result<T>> poll(qel::Context& cx)
    {
        if (auto answer = try_take())
            return std::move(*answer);
        m_waker.register_waker(cx.waker());
        // An answer that arrived while registering woke nobody: look again.
        if (auto answer = try_take())
            return std::move(*answer);
        return qel::pending;
    }

private:
    [[nodiscard]] Result<T> take_locked()
    {
        m_taken = true;
        if (m_value)
            return std::exchange(m_value, std::nullopt).value();
        return std::unexpected(worker_closed_error());
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<Result<T>> m_value;
    bool m_closed { false };
    bool m_taken { false };
    qel::AtomicWaker m_waker;
};

// The job's end of a reply slot: closes the slot when dropped without answering, so no caller waits forever.
template<typename T> class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<ReplySlot<T>> slot)
        : m_slot(std::move(slot))
    { }
    ReplySender(ReplySender&&) = default;
    ReplySender& operator=(ReplySender&&) = default;
    ~ReplySender()
    {
        if (m_slot)
            m_slot->close();
    }
    void deliver(Result<T> value) { m_slot->deliver(std::move(value)); }

private:
    std::shared_ptr<ReplySlot<T>> m_slot;
};

// The caller's end: a future that the caller's task awaits (or `wait` blocks on, off the interface thread).
// Dropping it before the job ran cancels a cancellable job.
template<typename T> class Reply final : public qel::Future<Result<T>> {
public:
    Reply(std::shared_ptr<ReplySlot<T>> slot, std::shared_ptr<std::atomic<bool>> cancel, bool cancellable)
        : m_slot(std::move(slot))
        , m_cancel(std::move(cancel))
        , m_cancellable(cancellable)
    { }
    Reply(Reply&&) = default;
    Reply& operator=(Reply&&) = default;
    ~Reply() override
    {
        if (m_cancel && m_cancellable)
            m_cancel->store(true);
    }
    // Sets the cancel token: a cancellable job that has not started yet will not run.
    void cancel()
    {
        if (m_cancel)
            m_cancel->store(true);
    }
    // The cancel token, to be raised later by whoever supersedes this job; a job that is not cancellable gives none.
    CancelToken cancel_token() const { return m_cancellable ? CancelToken(m_cancel) : CancelToken(); }
    [[nodiscard]] Result<T> wait() { return m_slot->wait(); }
    std::optional<Result<T>> try_take() { return m_slot->try_take(); }
    qel::Poll<Result<T>> poll(qel::Context& cx) override { return m_slot->poll(cx); }

private:
    std::shared_ptr<ReplySlot<T>> m_slot;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_cancellable { false };
};

// What every job receives on the worker thread.
struct JobContext {
    // Run after a batch of jobs in which a write committed; answers whether to keep the hook.
    using AfterBatchHook = std::move_only_function<Result<bool>(ModelContainer&, uint64_t)>;
    std::vector<AfterBatchHook> after_batch_hooks;
    ModelContainer container;
    uint64_t write_count { 0 };
    // A change-tracked store (the thread's undo journal): write jobs open an "edit" change on it around their
    // transaction and put its snapshot back when the write fails. None when the worker starts.
    std::shared_ptr<qel_model::ChangeJournal> tracked_store;
    bool dirty { false };
};

using Job = std::move_only_function<Result<void>(JobContext&)>;
using OpenFunction = std::move_only_function<Result<ModelContainer>(ConnectionOptions)>;

class DatabaseWorker {
public:
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    // Starts a worker for the database file `path` inside `directory` (created when missing) and blocks until it has
    // opened the container, or answers why it could not.
    [[nodiscard]] static Result<std::shared_ptr<DatabaseWorker>> spawn(
        std::filesystem::path directory, std::filesystem::path path, OpenFunction open, WorkerOptions options = {});
    [[nodiscard]] static Result<std::shared_ptr<DatabaseWorker>> spawn_in_memory(
        OpenFunction open, WorkerOptions options = {});

    // A job running `operation(context)` on the worker (no transaction of its own).
    template<typename T, typename Op> Reply<T> run(Op operation, bool cancellable = false);
    // A read job: the body runs in a read-only snapshot (`worker_read`).
    template<typename T, typename Body> Reply<T> read(Body body, bool cancellable = true);
    // A write job: the body runs in a write transaction.
    template<typename T, typename Body> Reply<T> write(uint8_t mode, Body body, bool cancellable = false);

    // A reply that receives the worker's final outcome when it ends.
    Reply<void> when_ended();
    std::optional<PersistenceError> final_error() const;
    bool finished() const;

    // Submits a raw job (the launchers above wrap their operations in the job protocol); a refusal is answered.
    std::optional<PersistenceError> submit(Job job);

private:
    struct Queue;
    struct State;
    DatabaseWorker();
    [[nodiscard]] static Result<std::shared_ptr<DatabaseWorker>> start(std::optional<std::filesystem::path> directory,
        std::optional<std::filesystem::path> path, OpenFunction open, WorkerOptions options);
    static void thread_body(std::shared_ptr<Queue> queue, std::shared_ptr<State> state,
        std::optional<std::filesystem::path> directory, std::optional<std::filesystem::path> path, OpenFunction open,
        WorkerOptions options, std::shared_ptr<ReplySlot<void>> opened);
    template<typename T, typename Op> Reply<T> launch(Op operation, bool cancellable, bool is_write);

    // Shared with the worker thread, which never holds the handle itself.
    std::shared_ptr<State> m_state;
};

[[nodiscard]] Result<void> flush_after_batch(JobContext& context);

template<typename T, typename Op> Reply<T> DatabaseWorker::launch(Op operation, bool cancellable, bool is_write)
{
    auto slot = std::make_shared<ReplySlot<T>>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Job job = [operation = std::move(operation), sender = ReplySender<T>(slot), cancel, cancellable, is_write](
                  JobContext& context) mutable -> Result<void> {
        std::optional<Result<T>> result;
        if (cancellable && cancel->load()) {
            result.emplace(fail(ErrorKind::Cancelled,
                is_write ? "database write cancelled before execution" : "database read cancelled before execution"));
        } else {
            try {
                result.emplace(operation(context));
            } catch (...) {
                QEL_LOG_ERROR(
                    "qel_persistence::worker", "database operation panicked: {}", qel::current_failure_text());
                result.emplace(fail(ErrorKind::Panicked, "database operation panicked"));
            }
            if (is_write && (*result || result->error().kind == ErrorKind::CommittedRefreshFailed)) {
                ++context.write_count;
                context.dirty = true;
            }
        }
        std::optional<PersistenceError> fatal;
        if (!*result && (result->error().kind == ErrorKind::Closed || result->error().kind == ErrorKind::Panicked))
            fatal = result->error();
        sender.deliver(std::move(*result));
        if (fatal)
            return std::unexpected(*fatal);
        return {};
    };
    Reply<T> reply(slot, cancel, cancellable);
    if (auto refused = submit(std::move(job)))
        slot->deliver(std::unexpected(*refused));
    return reply;
}

template<typename T, typename Op> Reply<T> DatabaseWorker::run(Op operation, bool cancellable)
{
    return launch<T>(std::move(operation), cancellable, false);
}

template<typename T, typename Body> Reply<T> DatabaseWorker::read(Body body, bool cancellable)
{
    return launch<T>(
        [body = std::move(body)](JobContext& context) mutable { return worker_read<T>(context.container, body); },
        cancellable, false);
}

template<typename T, typename Body> Reply<T> DatabaseWorker::write(uint8_t mode, Body body, bool cancellable)
{
    return launch<T>(
        [body = std::move(body), mode](JobContext& context) mutable {
            std::shared_ptr<qel_model::ChangeJournal> journal = context.tracked_store;
            if (!journal)
                return write_transaction<T>(context.container, mode, body);
            qel_model::JournalSnapshot snapshot = journal->store_snapshot();
            std::optional<Result<T>> result;
            {
                qel_model::ChangeGuard change = journal->begin_change(qel_model::StaticText("edit"));
                result.emplace(write_transaction<T>(context.container, mode, body));
            }
            // Only a write that never reached the file takes the journal back to where it stood.
            if (!*result && result->error().kind != ErrorKind::CommittedRefreshFailed)
                journal->restore_snapshot(std::move(snapshot));
            return std::move(*result);
        },
        cancellable, true);
}

} // namespace qel_persistence
