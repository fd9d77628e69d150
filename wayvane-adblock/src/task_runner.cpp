/*
 * Runs a blocker future to completion without an executor of its own: the thread that spawns or
 * wakes a task polls it. An atomic state lets one thread poll at a time and turns a wake during a
 * poll into another poll by that same thread. Between polls the task's cell lives through the
 * wakers that hold it.
 */
#include "wayvane_adblock/task_runner.hpp"

#include "qel_base/log.hpp"

#include <atomic>
#include <exception>
#include <mutex>

namespace wayvane_adblock {

namespace {

// A poll goes from idle to polling and back. A wake in between sets woken_while_polling, and
// finished is final.
enum : uint8_t {
    idle = 0,
    polling = 1,
    woken_while_polling = 2,
    finished = 3,
};

class TaskCell final : public qel::WakeTarget, public std::enable_shared_from_this<TaskCell> {
public:
    explicit TaskCell(std::unique_ptr<qel::Future<void>> task)
        : m_task(std::move(task))
    { }

    void wake() noexcept override { attempt(); }

    void attempt() noexcept
    {
        uint8_t state = m_state.load();
        while (true) {
            if (state == idle) {
                if (m_state.compare_exchange_weak(state, polling))
                    break;
            } else if (state == polling) {
                // The thread polling now polls once more.
                if (m_state.compare_exchange_weak(state, woken_while_polling))
                    return;
            } else {
                // Already marked for another poll, or finished: several wakes during one poll
                // collapse into one.
                return;
            }
        }
        run();
    }

private:
    void run() noexcept
    {
        // The waker shares ownership of the cell, since spawn_blocker_task drops its own reference
        // on return.
        qel::Waker waker(shared_from_this());
        while (true) {
            bool done = false;
            {
                std::lock_guard guard(m_lock);
                if (!m_task) {
                    m_state.store(finished);
                    return;
                }
                qel::Context context(waker);
                try {
                    done = m_task->poll(context).is_ready();
                } catch (const std::exception& e) {
                    QEL_LOG_ERROR("wayvane_adblock", "a blocker task failed: {}", e.what());
                    done = true;
                } catch (...) {
                    QEL_LOG_ERROR("wayvane_adblock", "a blocker task failed");
                    done = true;
                }
                // Frees the future at once, as leftover wakers may keep the cell alive longer.
                if (done)
                    m_task.reset();
            }
            if (done) {
                m_state.store(finished);
                return;
            }
            // The exchange fails if a wake changed the state since the poll began; going idle
            // regardless would lose that wake.
            uint8_t expected = polling;
            if (m_state.compare_exchange_strong(expected, idle))
                return;
            // A wake arrived during the poll.
            m_state.store(polling);
        }
    }

    std::mutex m_lock;
    std::unique_ptr<qel::Future<void>> m_task;
    std::atomic<uint8_t> m_state { idle };
};

} // namespace

void spawn_blocker_task(std::unique_ptr<qel::Future<void>> task)
{
    auto cell = std::make_shared<TaskCell>(std::move(task));
    cell->attempt();
}

} // namespace wayvane_adblock
