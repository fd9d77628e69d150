/*
 * Runs a model container on its own detached thread, fed by a bounded job queue. The starter
 * blocks until the thread reports how opening went; submitted jobs then run in batches, each
 * followed by the after-batch hooks if the context is marked dirty. Handle and thread share the
 * queue and a State block through shared_ptr, so neither has to outlive the other. Dropping the
 * handle closes the sending side; the thread then runs what is queued, commits, and publishes its
 * outcome to those waiting for the end.
 */
#include "qel_persistence/database_worker.hpp"

#include "log_checkpointer.hpp"
#include "qel_base/try.hpp"

#include <cstring>
#include <pthread.h>
#include <sqlite3.h>
#include <system_error>

namespace qel_persistence {

namespace {

constexpr size_t jobs_per_batch = 32;

// Every job is one reactive turn of the worker's runtime: the edits it leaves are committed at the turn's end.
[[nodiscard]] Result<void> run_job(Job& job, JobContext& context)
{
    // The turn runs even when the job failed; its result is only returned afterwards.
    Result<void> ran = qel_reactive::batch([&] { return job(context); });
    qel_reactive::run_reactive_turn();
    return ran;
}

} // namespace

PersistenceError worker_closed_error()
{
    return { ErrorKind::Closed, "database worker is closed" };
}

// The bounded job queue: many senders (through the worker handle), one receiver (the worker thread).
struct DatabaseWorker::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    size_t capacity { 0 };
    bool sender_closed { false };
    bool receiver_closed { false };

    enum class Refusal : uint8_t {
        Full,
        Closed,
    };
    // The job is moved from only when accepted, so after a refusal the caller still holds it.
    // Closed is tested before Full, so an ended worker is not reported as merely busy.
    std::optional<Refusal> try_send(Job& job)
    {
        {
            std::lock_guard lock(mutex);
            if (receiver_closed)
                return Refusal::Closed;
            if (jobs.size() >= capacity)
                return Refusal::Full;
            jobs.push_back(std::move(job));
        }
        ready.notify_one();
        return std::nullopt;
    }
    // Waits for a job; none once every sender is gone and the queue is drained.
    std::optional<Job> recv()
    {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return !jobs.empty() || sender_closed; });
        if (jobs.empty())
            return std::nullopt;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }
    std::optional<Job> try_recv()
    {
        std::lock_guard lock(mutex);
        if (jobs.empty())
            return std::nullopt;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }
    // The answer can be outdated as soon as the lock is released, so it only serves as a hint for
    // when to do optional work.
    bool idle()
    {
        std::lock_guard lock(mutex);
        return jobs.empty();
    }
    void close_sender()
    {
        {
            std::lock_guard lock(mutex);
            sender_closed = true;
        }
        ready.notify_all();
    }
    // Drops every job still queued, unrun: their callers receive "database worker is closed".
    void close_receiver()
    {
        // Declared outside the locked block so that the jobs are destroyed after the mutex is
        // released; their destructors may run arbitrary captured code.
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex);
            receiver_closed = true;
            dropped.swap(jobs);
        }
    }
};

// Shared by the handle and the thread, with mutex guarding the other fields. A null sender means
// no more work is accepted. final_error stays empty after a clean end, so finished is what tells
// that apart from a running worker.
struct DatabaseWorker::State {
    std::mutex mutex;
    std::shared_ptr<Queue> sender;
    std::vector<ReplySender<void>> end_waiters;
    std::optional<PersistenceError> final_error;
    std::thread::id worker_thread;
    bool finished { false };
};

DatabaseWorker::DatabaseWorker()
    : m_state(std::make_shared<State>())
{ }

DatabaseWorker::~DatabaseWorker()
{
    // The last handle is gone: the worker drains the queue, commits and ends.
    std::shared_ptr<Queue> sender;
    {
        std::lock_guard lock(m_state->mutex);
        // Null if the worker has already ended or its thread never started; there is then nobody
        // to tell.
        sender = std::exchange(m_state->sender, nullptr);
    }
    if (sender)
        sender->close_sender();
}

Result<std::shared_ptr<DatabaseWorker>> DatabaseWorker::spawn(
    std::filesystem::path directory, std::filesystem::path path, OpenFunction open, WorkerOptions options)
{
    return start(std::move(directory), std::move(path), std::move(open), std::move(options));
}

Result<std::shared_ptr<DatabaseWorker>> DatabaseWorker::spawn_in_memory(OpenFunction open, WorkerOptions options)
{
    return start(std::nullopt, std::nullopt, std::move(open), std::move(options));
}

Result<std::shared_ptr<DatabaseWorker>> DatabaseWorker::start(std::optional<std::filesystem::path> directory,
    std::optional<std::filesystem::path> path, OpenFunction open, WorkerOptions options)
{
    if (options.capacity == 0)
        return fail(ErrorKind::Busy, "worker capacity must be positive");
    auto queue = std::make_shared<Queue>();
    queue->capacity = options.capacity;
    auto worker = std::shared_ptr<DatabaseWorker>(new DatabaseWorker());
    worker->m_state->sender = queue;
    auto opened = std::make_shared<ReplySlot<void>>();
    try {
        // Linux limits a thread name to 16 bytes with its terminator, and a longer one would be
        // refused whole, so 15 characters are kept.
        std::string name = options.name.substr(0, 15);
        std::thread thread(&DatabaseWorker::thread_body, queue, worker->m_state, std::move(directory), std::move(path),
            std::move(open), options, opened);
        // This has to precede detach, after which the thread object no longer holds a handle.
        pthread_setname_np(thread.native_handle(), name.c_str());
        thread.detach();
    } catch (const std::system_error& error) {
        worker->m_state->sender = nullptr;
        return fail(ErrorKind::Driver, error.what());
    }
    if (auto outcome = opened->wait(); !outcome) {
        // A worker that ended before answering (closed slot) failed during open.
        if (outcome.error() == worker_closed_error())
            return fail(ErrorKind::Panicked, "database worker failed during open");
        return std::unexpected(outcome.error());
    }
    return worker;
}

void DatabaseWorker::thread_body(std::shared_ptr<Queue> queue, std::shared_ptr<State> state,
    std::optional<std::filesystem::path> directory, std::optional<std::filesystem::path> path, OpenFunction open,
    WorkerOptions worker_options, std::shared_ptr<ReplySlot<void>> opened)
{
    {
        std::lock_guard lock(state->mutex);
        state->worker_thread = std::this_thread::get_id();
    }
    std::optional<PersistenceError> outcome;
    qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
    qel_reactive::NodeKey previous = qel_reactive::current_owner();
    qel_reactive::restore_current_owner(owner);
    {
        // Declared first, it closes its connection after the container has closed the worker's.
        std::unique_ptr<LogCheckpointer> checkpointer;
        sqlite3* watched = nullptr;
        // The container's own connection, once it has opened.
        sqlite3* own = nullptr;
        std::optional<ModelContainer> container;
        // A failure while opening is contained: the starter learns of it instead of the process ending.
        try {
            if (directory) {
                std::error_code error;
                std::filesystem::create_directories(*directory, error);
                if (error)
                    outcome = PersistenceError { ErrorKind::Driver,
                        fmt::format("creating {}: {}", directory->string(), error.message()) };
            }
            if (!outcome) {
                ConnectionOptions options;
                if (path)
                    options.path = path->string();
                options.busy_timeout_ms = 5000;
                options.wal = true;
                options.foreign_keys = true;
                if (path) {
                    // While opening, a close must not checkpoint, so that a failed open leaves the
                    // file and its log alone. The setting is reversed below once the open has
                    // succeeded.
                    options.checkpoint_on_close = false;
                    options.on_open
                        = [&checkpointer, &watched, &own, aside = worker_options.checkpoints == Checkpoints::Aside,
                              name = worker_options.name, path = *path](sqlite3* db) {
                              own = db;
                              if (!aside)
                                  return;
                              checkpointer = LogCheckpointer::start(path.string(), name + "-log");
                              // If no checkpointer could be started, watched stays null, the
                              // commit hook is not replaced and the worker skips its log handling.
                              if (checkpointer) {
                                  checkpointer->watch(db);
                                  watched = db;
                              }
                          };
                }
                auto made = open(std::move(options));
                if (made)
                    container.emplace(std::move(*made));
                else
                    outcome = made.error();
            }
        } catch (...) {
            container.reset();
            outcome = PersistenceError { ErrorKind::Panicked, "database worker failed during open" };
        }
        if (outcome) {
            // Every connection to the file is closed before the starter hears: it may probe the file, move it aside
            // and start a new one in its place, and a connection closing late would write into what is there then.
            // The checkpointer closes without reading, so it leaves the file and its log as it found them.
            container.reset();
            checkpointer.reset();
            watched = nullptr;
            opened->deliver(std::unexpected(*outcome));
        } else {
            // A zero turns the no-checkpoint-on-close setting off, so from here the connection's
            // close may copy the log back into the file.
            if (own)
                sqlite3_db_config(own, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
            if (checkpointer)
                checkpointer->worker_opened();
            opened->deliver({});
        }
        opened.reset();

        if (container) {
            // The context takes the container over inside the checkpointer's scope, so its
            // connection is closed first and the checkpointer's last.
            JobContext context {
                .after_batch_hooks = {},
                .container = std::move(*container),
                .write_count = 0,
                .tracked_store = nullptr,
                .dirty = false,
            };
            try {
                for (;;) {
                    auto job = queue->recv();
                    if (!job) {
                        // recv gives nothing only when the sender is closed and the queue is
                        // empty, so this is the orderly end; a failed last commit becomes the
                        // final error.
                        auto committed = commit_at_close(context.container.connection());
                        if (!committed)
                            outcome = committed.error();
                        break;
                    }
                    Result<void> ran = run_job(*job, context);
                    job.reset();
                    // The first job counts as taken, so a batch holds at most 32: with 70 jobs
                    // waiting, the hooks can run after 32, 64 and 70.
                    for (size_t taken = 1; ran && taken < jobs_per_batch; ++taken) {
                        auto next = queue->try_recv();
                        if (!next)
                            break;
                        ran = run_job(*next, context);
                    }
                    // A job's error ends the worker for good: the flush is skipped, the error
                    // becomes the final one and jobs still queued are dropped.
                    if (!ran) {
                        outcome = ran.error();
                        break;
                    }
                    if (auto flushed = flush_after_batch(context); !flushed) {
                        outcome = flushed.error();
                        break;
                    }
                    // While nothing waits for the worker: the opening's first reads are answered, or a checkpoint
                    // has copied the whole log.
                    if (watched && checkpointer->log_start_due() && queue->idle())
                        checkpointer->start_log(watched);
                }
            } catch (...) {
                outcome = PersistenceError { ErrorKind::Panicked, "database worker panicked" };
            }
            // The hook holds a raw pointer to the checkpointer, so it is removed before the
            // teardown below can commit anything more.
            if (watched)
                sqlite3_wal_hook(watched, nullptr, nullptr);
            context.after_batch_hooks.clear();
            // An exception leaving a thread function terminates the process, hence the wrapping of
            // the teardown steps that might throw.
            qel::contain([&] { context.tracked_store.reset(); });
            qel::contain([&] { context.container.connection().close_connection_bindings(); });
        }
    }
    qel_reactive::restore_current_owner(previous);
    qel::contain([&] { qel_reactive::dispose_owner(owner); });

    std::vector<ReplySender<void>> waiters;
    std::shared_ptr<Queue> sender;
    {
        // Ending is published in one locked step. A when_ended call either registered before, and
        // its waiter is moved out here, or it comes later and sees finished; no waiter is left
        // behind.
        std::lock_guard lock(state->mutex);
        sender = std::exchange(state->sender, nullptr);
        state->finished = true;
        // The system hands an ended thread's id to later threads: a submitter that got it is not the worker.
        state->worker_thread = std::thread::id();
        state->final_error = outcome;
        waiters = std::move(state->end_waiters);
    }
    // Delivered without the lock, so a receiver may call back into the handle.
    for (auto& waiter : waiters) {
        if (outcome)
            waiter.deliver(std::unexpected(*outcome));
        else
            waiter.deliver({});
    }
    // A submitter may have copied the queue pointer before sender was cleared; its job is dropped
    // here, or refused from now on.
    queue->close_receiver();
}

std::optional<PersistenceError> DatabaseWorker::submit(Job job)
{
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard lock(m_state->mutex);
        // A job waiting for another job in its own queue would block the only thread able to run
        // it.
        if (m_state->worker_thread != std::thread::id() && m_state->worker_thread == std::this_thread::get_id())
            return PersistenceError { ErrorKind::Driver, "a database worker cannot submit work to its own queue" };
        // After the end the caller gets the worker's own error if there was one, else the plain
        // closed error.
        if (!m_state->sender)
            return m_state->final_error.value_or(worker_closed_error());
        queue = m_state->sender;
    }
    auto refusal = queue->try_send(job);
    if (!refusal)
        return std::nullopt;
    if (*refusal == Queue::Refusal::Full)
        return PersistenceError { ErrorKind::Busy, "database worker queue is full" };
    return worker_closed_error();
}

Reply<void> DatabaseWorker::when_ended()
{
    auto slot = std::make_shared<ReplySlot<void>>();
    Reply<void> reply(slot, nullptr, false);
    std::lock_guard lock(m_state->mutex);
    if (m_state->finished) {
        if (m_state->final_error)
            slot->deliver(std::unexpected(*m_state->final_error));
        else
            slot->deliver({});
    } else {
        m_state->end_waiters.emplace_back(slot);
    }
    return reply;
}

std::optional<PersistenceError> DatabaseWorker::final_error() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->final_error;
}

bool DatabaseWorker::finished() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

Result<void> flush_after_batch(JobContext& context)
{
    if (!context.dirty)
        return {};
    // Cleared before the hooks run, so a mark set meanwhile is kept for the next batch.
    context.dirty = false;
    // The index moves only past hooks that stay. If the second of three returns false, it is
    // erased, the third slides to index 1 and runs next.
    for (size_t i = 0; i < context.after_batch_hooks.size();) {
        auto kept = QEL_TRY(context.after_batch_hooks[i](context.container, context.write_count));
        if (kept)
            ++i;
        else
            context.after_batch_hooks.erase(context.after_batch_hooks.begin() + ptrdiff_t(i));
    }
    return {};
}

} // namespace qel_persistence
