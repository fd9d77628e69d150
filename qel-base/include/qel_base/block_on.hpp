// Waiting for a future on a thread that runs no executor (tests, benchmarks): poll, then sleep until woken or the
// deadline passes.
#pragma once

#include "qel_base/future.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qel {

// Answers the last poll: ready, or still pending once `limit` has passed.
template<typename F> auto block_on(F& future, std::chrono::milliseconds limit)
{
    struct Signal {
        std::mutex lock;
        std::condition_variable cv;
        bool woken { false };
    };
    auto signal = std::make_shared<Signal>();
    Waker waker = Waker::from_fn([signal] {
        std::lock_guard guard(signal->lock);
        signal->woken = true;
        signal->cv.notify_all();
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        Context context(waker);
        auto result = future.poll(context);
        if (result.is_ready() || std::chrono::steady_clock::now() > deadline)
            return result;
        std::unique_lock guard(signal->lock);
        signal->cv.wait_until(guard, deadline, [&] { return signal->woken; });
        signal->woken = false;
    }
}

} // namespace qel
