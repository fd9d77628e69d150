// Posting to the interface thread's GLib main loop. `post_idle` and `post_timeout` carry framework work from any thread
// (the reactive runtime's main-thread and delayed posters and its flush request); `post_idle_once` carries backend
// work that must follow the current GTK emission, posted and run on the interface thread only. Each task runs at most
// once, inside the failure guard; a task whose source goes away unrun is dropped unrun.
#pragma once

#include <cstdint>
#include <functional>

namespace qel_toolkit_gtk {

using PostedTask = std::move_only_function<void()>;

inline constexpr int high_priority = -100; // G_PRIORITY_HIGH
inline constexpr int default_priority = 0; // G_PRIORITY_DEFAULT
inline constexpr int idle_priority = 200; // G_PRIORITY_DEFAULT_IDLE

// Any thread: runs the task once at the default priority on the default main context, after every earlier post. Posted
// on the interface thread while the loop watch dispatches, it runs in that same turn of the loop.
void post_idle(PostedTask task);
// Any thread: runs the task once after the delay, at the default priority.
void post_timeout(uint32_t delay_ms, PostedTask task);
// Interface thread: runs the task once when the loop is idle (priority 200 unless given).
void post_idle_once(PostedTask task, int priority = idle_priority);

// Installs the posters into the reactive runtime's process-wide hooks and the flush request on this thread.
void install_posters();

// Installs the default main context's loop watch (descriptors, timers and posting, all at the default priority) as this
// thread's, the thread that runs that context's loop; the watch lives as long as the process.
void install_loop_watch();

} // namespace qel_toolkit_gtk
