// The backend's hooks: per thread, the flush hook (install_flush_hook, runtime.hpp) and the spawner; process-wide,
// the main-thread poster and the delayed poster, each set once. The runtime owns no event loop: it only asks through
// these.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/future.hpp"
#include "qel_reactive/runtime.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace qel_reactive {

using MainPoster = std::function<void(Callback)>;
using DelayedPoster = std::function<void(uint32_t delay_ms, Callback)>;

// What starting a main-thread task gives back: its id (0: refused) and the way to cancel it.
struct TaskHandle {
    uint64_t id { 0 };
    qel::SharedFn<void()> cancel;
};

// Starts a main-thread task through the thread's spawner. Without one: stop.
TaskHandle spawn_task(LocalTask task);

// Set once per process; a later install is ignored and answers false.
bool install_main_poster(MainPoster poster);
bool install_delayed_poster(DelayedPoster poster);
bool main_poster_installed();
bool delayed_poster_installed();

// Interface thread: takes `callback` to run there once the frame that shows the keys handled so far has been drawn, and
// answers true; answers false, leaving it with the caller, when no such frame is pending. Set once per process.
using KeyFrameHook = std::function<bool(Callback&)>;
bool install_key_frame_hook(KeyFrameHook hook);
// Through the key frame hook; false (the callback left with the caller) without one.
bool defer_past_key_frame(Callback& callback);

// Posts the closure to the main thread. Without a poster: stop.
void post_to_main(Callback callback);
// Runs the callback on the main thread after the delay, through the timer queue. Without a delayed poster: stop.
void run_after_delay(uint32_t delay_ms, Callback callback);

// A one-shot callback slot with a generation that every run advances.
struct PendingCallbackSlot {
    uint64_t generation { 0 };
    qel::BorrowCell<std::optional<Callback>> callback;
};

// Advances the generation, takes the callback out (a borrowed slot stops with "already borrowed"), runs it when
// present and answers the new generation.
uint64_t run_pending_once(PendingCallbackSlot& slot);

} // namespace qel_reactive
