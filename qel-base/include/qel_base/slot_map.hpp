// Generational slot map: values addressed by (version, index) keys; a removed value's keys go stale and read as absent.
// Slot 0 is reserved and never issued; live versions are odd; removal bumps the version to even and pushes the slot on
// a last-in-first-out free list; reuse makes it odd again. Serves the reactive arenas and the UI node arena.
#pragma once

#include "qel_base/panic.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qel {

struct SlotKey {
    uint32_t version { 0 };
    uint32_t index { 0 };

    static constexpr SlotKey null() { return { 1, 0xFFFFFFFFu }; }
    constexpr bool is_null() const { return version == 1 && index == 0xFFFFFFFFu; }
    constexpr uint64_t packed() const { return (uint64_t(version) << 32) | index; }
    static constexpr SlotKey unpack(uint64_t bits) { return { uint32_t(bits >> 32), uint32_t(bits) }; }
    // One 64-bit compare: field by field the compiler compares the two halves apart, and keys are compared on every
    // tracked read.
    friend constexpr bool operator==(SlotKey a, SlotKey b)
    {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    }
};

// `Key` is any struct with `uint32_t version, index` aggregate-constructible as {version, index}.
template<typename T, typename Key = SlotKey> class SlotMap {
public:
    static constexpr uint32_t max_slots = 0xFFFFFFFFu;

    SlotMap() { m_slots.emplace_back(); } // reserved slot 0: vacant, version 0, never on the free list

    SlotMap(const SlotMap&) = default;
    SlotMap& operator=(const SlotMap&) = default;
    SlotMap(SlotMap&& other) noexcept
        : m_slots(std::move(other.m_slots))
        , m_free_head(other.m_free_head)
        , m_count(other.m_count)
        , m_length(std::exchange(other.m_length, 0))
    { }
    SlotMap& operator=(SlotMap&& other) noexcept
    {
        m_slots = std::move(other.m_slots);
        m_free_head = other.m_free_head;
        m_count = other.m_count;
        m_length = std::exchange(other.m_length, 0);
        return *this;
    }

    Key insert(T value)
    {
        if (m_free_head < m_slots.size()) {
            uint32_t index = m_free_head;
            Slot& slot = m_slots[index];
            m_free_head = slot.next_free;
            slot.version |= 1;
            slot.value.emplace(std::move(value));
            ++m_count;
            return Key { slot.version, index };
        }
        if (m_slots.size() >= max_slots)
            panic("qel slot map: arena is full");
        uint32_t index = uint32_t(m_slots.size());
        Slot& slot = m_slots.emplace_back();
        m_length = uint32_t(m_slots.size());
        slot.version = 1;
        slot.value.emplace(std::move(value));
        m_free_head = m_length;
        ++m_count;
        return Key { 1, index };
    }

    // Removes and returns the value, or none for a stale key.
    std::optional<T> remove(Key key)
    {
        if (!contains(key))
            return std::nullopt;
        Slot& slot = m_slots[key.index];
        std::optional<T> out = std::move(slot.value);
        slot.value.reset();
        slot.next_free = m_free_head;
        m_free_head = key.index;
        ++slot.version;
        --m_count;
        return out;
    }

    bool contains(Key key) const
    {
        return key.index < m_length && m_slots.data()[key.index].version == key.version && (key.version & 1);
    }

    T* get(Key key)
    {
        if (key.index >= m_length) [[unlikely]]
            return nullptr;
        Slot& slot = m_slots.data()[key.index];
        return slot.version == key.version && (key.version & 1) ? &*slot.value : nullptr;
    }
    const T* get(Key key) const
    {
        if (key.index >= m_length) [[unlikely]]
            return nullptr;
        const Slot& slot = m_slots.data()[key.index];
        return slot.version == key.version && (key.version & 1) ? &*slot.value : nullptr;
    }

    // For keys this map issued (their index lies below the length for good, as slots are never dropped): one compare
    // tells a live key from a stale one. A key made up elsewhere (the null key, another thread's) needs `get`.
    T* get_issued(Key key)
    {
        Slot& slot = m_slots.data()[key.index];
        return slot.version == key.version ? &*slot.value : nullptr;
    }

    // For callers that have established liveness: a stale key here is a programming error.
    T& operator[](Key key)
    {
        if (!contains(key))
            panic("qel slot map: invalid key");
        return *m_slots[key.index].value;
    }
    const T& operator[](Key key) const
    {
        if (!contains(key))
            panic("qel slot map: invalid key");
        return *m_slots[key.index].value;
    }

    uint32_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // Slots including the reserved one.
    size_t capacity_slots() const { return m_slots.size(); }

    // Calls f(key, value) for every live value in index order.
    template<typename F> void for_each(F&& f)
    {
        for (uint32_t i = 1; i < m_slots.size(); ++i) {
            Slot& slot = m_slots[i];
            if (slot.value)
                f(Key { slot.version, i }, *slot.value);
        }
    }

    // Removes every value. Versions are kept, so keys issued before stay stale instead of naming new values.
    void clear()
    {
        for (uint32_t i = uint32_t(m_slots.size()) - 1; i >= 1; --i) {
            Slot& slot = m_slots[i];
            if (slot.version & 1) {
                slot.value.reset();
                ++slot.version;
            }
            slot.next_free = i + 1;
        }
        m_free_head = 1; // equals the length when no slot was ever issued: no free slot
        m_count = 0;
    }

private:
    // The version leads so that a liveness check touches the slot's first cache line only.
    struct Slot {
        uint32_t version { 0 };
        uint32_t next_free { 0 };
        std::optional<T> value;
    };
    std::vector<Slot> m_slots;
    uint32_t m_free_head { 1 };
    uint32_t m_count { 0 };
    // The number of slots, kept beside the vector: a lookup's bounds check then needs no division by the slot size.
    uint32_t m_length { 1 };
};

} // namespace qel
