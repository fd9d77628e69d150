// Per-thread state records of the framework (the UI core's state, the model scope, the navigation and settings
// states, the preferences registry): one slot per record type, created on first use in the thread, destroyed at
// thread exit or where the owner orders it, and never rebuilt after that. The records themselves belong to their
// subsystems; this is only the mechanism and the guard that puts a saved field back.
#pragma once

#include "qel_base/panic.hpp"
#include "qel_base/thread_slot.hpp"

#include <utility>

namespace qel_reactive {

// The calling thread's slot for records of type T.
template<typename T> qel::ThreadSlot<T>& thread_slot()
{
    thread_local qel::ThreadSlot<T> slot;
    return slot;
}

// The thread's record, built by `make` on first use. Use after the slot was destroyed stops the program.
template<typename T, typename Make> T& thread_state(Make&& make)
{
    qel::ThreadSlot<T>& slot = thread_slot<T>();
    if (T* record = slot.get()) [[likely]]
        return *record;
    if (T* record = slot.get_or_init(std::forward<Make>(make)))
        return *record;
    qel::panic("qel-reactive: per-thread state used after it was destroyed");
}

template<typename T> T& thread_state()
{
    return thread_state<T>([] { return T {}; });
}

} // namespace qel_reactive
