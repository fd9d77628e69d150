// The storage of the effect queue and of a drain's round: a growable array of node keys that grows out of line, so
// that queueing in the write path is a store and an increment, and handing a queue over as a round swaps two words.
#pragma once

#include "qel_base/panic.hpp"
#include "qel_reactive/node_key.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace qel_reactive {

class KeyQueue {
public:
    KeyQueue() = default;
    KeyQueue(const KeyQueue&) = delete;
    KeyQueue& operator=(const KeyQueue&) = delete;
    KeyQueue(KeyQueue&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    { }
    KeyQueue& operator=(KeyQueue&& other) noexcept
    {
        KeyQueue taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~KeyQueue() { ::operator delete(m_data); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_capacity; }
    NodeKey* begin() { return m_data; }
    NodeKey* end() { return m_data + m_size; }
    const NodeKey* begin() const { return m_data; }
    const NodeKey* end() const { return m_data + m_size; }
    NodeKey& operator[](size_t i) { return m_data[i]; }
    const NodeKey& operator[](size_t i) const { return m_data[i]; }
    NodeKey& back() { return m_data[m_size - 1]; }

    void push_back(NodeKey key)
    {
        if (m_size == m_capacity) [[unlikely]]
            grow(1);
        m_data[m_size++] = key;
    }
    // Keeps the storage.
    void clear() { m_size = 0; }
    void swap(KeyQueue& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    // Room for `count` more keys, written through the answered pointer and taken in with `commit_tail`; nothing
    // else may change the queue in between.
    NodeKey* reserve_tail(size_t count)
    {
        if (m_capacity - m_size < count) [[unlikely]]
            grow(count);
        return m_data + m_size;
    }
    void commit_tail(const NodeKey* end) { m_size = uint32_t(end - m_data); }

private:
    [[gnu::noinline]] void grow(size_t more)
    {
        size_t need = size_t(m_size) + more;
        if (need > UINT32_MAX / 2)
            qel::panic("qel-reactive: effect queue is full");
        size_t capacity = m_capacity < 16 ? 16 : size_t(m_capacity) * 2;
        while (capacity < need)
            capacity *= 2;
        auto* fresh = static_cast<NodeKey*>(::operator new(capacity * sizeof(NodeKey)));
        if (m_size)
            std::memcpy(static_cast<void*>(fresh), m_data, m_size * sizeof(NodeKey));
        ::operator delete(m_data);
        m_data = fresh;
        m_capacity = uint32_t(capacity);
    }

    NodeKey* m_data { nullptr };
    uint32_t m_size { 0 };
    uint32_t m_capacity { 0 };
};

} // namespace qel_reactive
