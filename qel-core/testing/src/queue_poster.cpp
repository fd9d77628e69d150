/*
 * Holds posted closures in two mutex-guarded FIFO queues, one for main work and one for delayed
 * work, until a test drains them. The installed posters append, and draining pops and runs on the
 * calling thread. Injected events bypass both queues and go straight to backend event delivery.
 */
#include "qel_core_testing/queue_poster.hpp"

#include "qel_core/tree/pump.hpp"
#include "qel_reactive/hooks.hpp"

#include <deque>
#include <mutex>

namespace qel_core::testing {

namespace {

struct Queues {
    std::mutex mutex;
    std::deque<qel_reactive::Callback> main;
    std::deque<qel_reactive::Callback> delayed;
};

Queues& queues()
{
    static Queues q;
    return q;
}

size_t drain(std::deque<qel_reactive::Callback> Queues::*which)
{
    // The lock covers only the pop, not the call: a closure may post again, which takes this same
    // non-recursive mutex. A closure that always reposts itself to the queue being drained keeps
    // this loop from ending.
    size_t ran = 0;
    for (;;) {
        qel_reactive::Callback next;
        {
            std::lock_guard lock(queues().mutex);
            auto& queue = queues().*which;
            if (queue.empty())
                return ran;
            next = std::move(queue.front());
            queue.pop_front();
        }
        next();
        ++ran;
    }
}

} // namespace

void install_queue_posters()
{
    qel_reactive::install_main_poster([](qel_reactive::Callback callback) {
        std::lock_guard lock(queues().mutex);
        queues().main.push_back(std::move(callback));
    });
    // The delay is dropped, so delayed closures run in posting order, not by due time.
    qel_reactive::install_delayed_poster([](uint32_t, qel_reactive::Callback callback) {
        std::lock_guard lock(queues().mutex);
        queues().delayed.push_back(std::move(callback));
    });
}

size_t drain_main_queue()
{
    return drain(&Queues::main);
}

size_t main_queue_length()
{
    std::lock_guard lock(queues().mutex);
    return queues().main.size();
}

size_t drain_delayed_queue()
{
    return drain(&Queues::delayed);
}

size_t delayed_queue_length()
{
    std::lock_guard lock(queues().mutex);
    return queues().delayed.size();
}

void clear_queues()
{
    // Declared outside the locked block so the closures are destroyed after the mutex is released;
    // destroying their captures may run code that posts.
    std::deque<qel_reactive::Callback> main, delayed;
    {
        std::lock_guard lock(queues().mutex);
        main.swap(queues().main);
        delayed.swap(queues().delayed);
    }
}

void inject_event(NodeId target, tree::EventPayload payload)
{
    tree::deliver_backend_event(target.word(), std::move(payload));
}

void inject_untargeted(tree::EventPayload payload)
{
    tree::deliver_backend_event(tree::no_target, std::move(payload));
}

} // namespace qel_core::testing
