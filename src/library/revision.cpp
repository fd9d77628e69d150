/*
 * Counters are plain signals; the library revision is one kept per thread, and `library_revision`
 * hands out the same one at every call.
 */
#include "library/revision.hpp"

#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"

#include <optional>

namespace qelapp::library {

void counter_increment(Counter counter, SourceLocation at)
{
    counter.update([](uint64_t& value) { ++value; }, at);
}

void counter_set(Counter counter, uint64_t value, SourceLocation at)
{
    counter.set(value, at);
}

uint64_t counter_get(Counter counter)
{
    return counter.get();
}

Counter create_root_counter(SourceLocation at)
{
    return Counter(qel_reactive::create_signal<uint64_t>(qel_reactive::root_owner(), 0, at), at);
}

namespace {
struct LibraryRevisionSlot {
    std::optional<Counter> counter;
};
} // namespace

Counter library_revision()
{
    auto& slot = qel_reactive::thread_state<LibraryRevisionSlot>();
    // Created on first use. The root owner holds it, so disposing the owner that happened to ask
    // first does not dispose the shared counter.
    if (!slot.counter)
        slot.counter = create_root_counter();
    return *slot.counter;
}

} // namespace qelapp::library
