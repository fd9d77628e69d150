// Per-thread state with an explicit life: not created, alive, destroyed. Created on first use; torn down where the
// owner orders it (or at thread exit), never resurrected afterwards, so a late access is detected instead of silently
// building a fresh state.
#pragma once

#include "qel_base/panic.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace qel {

enum class SlotState : uint8_t {
    NotCreated = 0,
    Alive = 1,
    Destroyed = 2,
};

// Declare one per state type as `thread_local qel::ThreadSlot<T> slot;` (or through `ThreadSlot<T>::current()` with a
// tag). The value lives on the heap so a thread-exit destructor order problem can be avoided by calling `destroy`.
template<typename T> class ThreadSlot {
public:
    ThreadSlot() = default;
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    ~ThreadSlot() { destroy(); }

    SlotState state() const { return m_state; }

    // The state, created with `make()` on first use. Returns null once destroyed.
    template<typename Make> T* get_or_init(Make&& make)
    {
        if (m_state == SlotState::Alive) [[likely]]
            return m_value.get();
        if (m_state == SlotState::Destroyed)
            return nullptr;
        m_value = std::make_unique<T>(std::forward<Make>(make)());
        m_state = SlotState::Alive;
        return m_value.get();
    }

    // Default-constructs in place, so states that cannot move (borrow cells, locks) work too.
    T* get_or_init()
    {
        if (m_state == SlotState::Alive) [[likely]]
            return m_value.get();
        if (m_state == SlotState::Destroyed)
            return nullptr;
        m_value = std::make_unique<T>();
        m_state = SlotState::Alive;
        return m_value.get();
    }

    // The state only if alive.
    T* get() const { return m_state == SlotState::Alive ? m_value.get() : nullptr; }

    // Like get_or_init, but a destroyed slot panics with `what` named.
    T& expect(const char* what)
    {
        if (auto* value = get_or_init())
            return *value;
        panic(std::string(what) + ": accessed after this thread's state was destroyed");
    }

    // Destroys the state; later accesses see Destroyed. The value is moved out before its destructor runs, so code
    // it calls sees the slot as destroyed rather than half torn down.
    void destroy() noexcept
    {
        if (m_state == SlotState::Destroyed)
            return;
        m_state = SlotState::Destroyed;
        auto value = std::move(m_value);
        value.reset();
    }

private:
    std::unique_ptr<T> m_value;
    SlotState m_state { SlotState::NotCreated };
};

} // namespace qel
