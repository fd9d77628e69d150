// The blocker's run-on-wake task runner: a task advances on whichever thread wakes it (the HTTP transport thread,
// a blocking-work thread or the timer thread), so the blocker needs no executor of its own. A wake that arrives
// while the task is being polled makes the polling thread poll once more; it is never lost.
#pragma once

#include "qel_base/future.hpp"

#include <memory>

namespace wayvane_adblock {

// Polls the task at once on the calling thread, then whenever its waker is woken, until it finishes. A failure
// escaping the task is logged and ends it.
void spawn_blocker_task(std::unique_ptr<qel::Future<void>> task);

inline void spawn_blocker_task(qel::Task<void> task)
{
    spawn_blocker_task(std::make_unique<qel::Task<void>>(std::move(task)));
}

} // namespace wayvane_adblock
