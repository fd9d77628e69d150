// Counter signals: unsigned 64-bit sources that start at 0 and only move forward. A writer increments one after
// changing state that lives outside the reactive graph (library rows, icon files); readers that must follow that
// state read it tracked. Interface thread only; each thread has its own counters.
#pragma once

#include "qel_reactive/signal.hpp"

#include <cstdint>

namespace qelapp::library {

using Counter = qel_reactive::Signal<uint64_t>;
using qel_reactive::SourceLocation;

// A disposed counter is left alone and the call site is remembered by the runtime; no error.
void counter_increment(Counter counter, SourceLocation at = SourceLocation::current());
void counter_set(Counter counter, uint64_t value, SourceLocation at = SourceLocation::current());
// Tracked; a disposed counter stops the program with the disposed-signal message.
uint64_t counter_get(Counter counter);

// A counter under the thread's root owner, so it lives as long as the thread's runtime.
Counter create_root_counter(SourceLocation at = SourceLocation::current());

// The thread's library revision: advanced after every completed library write.
Counter library_revision();

} // namespace qelapp::library
