// The life of the calling thread's core record, which holds the tables of every core module and stays private to the
// core: built on first use, destroyed at thread exit or where the owner orders it, never reached from another thread.
#pragma once

namespace qel_core {

// Whether the thread's record can be used; builds it on first use, false once it was destroyed. Cleanups that may run
// while the thread is torn down ask before they call into the core.
bool core_state_available();
// Destroys the thread's record now; later accesses find none.
void core_state_destroy();

} // namespace qel_core
