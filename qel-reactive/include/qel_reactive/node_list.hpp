// The link lists of a reactive node (its sources and its subscribers): a vector of keys that keeps up to two entries
// in the node itself. Most effects read one or two sources and most sources have one or two readers, so their links
// then cost no allocation, and a turn reads them without leaving the node's cache lines.
#pragma once

#include "qel_base/panic.hpp"
#include "qel_reactive/node_key.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace qel_reactive {

class NodeList {
public:
    using value_type = NodeKey;
    using size_type = size_t;
    using iterator = NodeKey*;
    using const_iterator = const NodeKey*;

    NodeList() = default;
    NodeList(const NodeList& other) { append(other.begin(), other.end()); }
    NodeList(NodeList&& other) noexcept { take(other); }
    NodeList& operator=(const NodeList& other)
    {
        if (this != &other) {
            clear();
            append(other.begin(), other.end());
        }
        return *this;
    }
    NodeList& operator=(NodeList&& other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~NodeList() { release(); }

    NodeKey* data() { return is_inline() ? m_store.keys : m_store.heap; }
    const NodeKey* data() const { return is_inline() ? m_store.keys : m_store.heap; }
    iterator begin() { return data(); }
    iterator end() { return data() + m_size; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + m_size; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_capacity; }

    NodeKey& operator[](size_t i) { return data()[i]; }
    const NodeKey& operator[](size_t i) const { return data()[i]; }
    NodeKey& back() { return data()[m_size - 1]; }
    const NodeKey& back() const { return data()[m_size - 1]; }

    void push_back(NodeKey key)
    {
        if (m_size == m_capacity) [[unlikely]]
            grow();
        data()[m_size++] = key;
    }
    void pop_back() { --m_size; }
    // Keeps the storage, so that a list that shrinks and grows again from turn to turn stops allocating.
    void clear() { m_size = 0; }
    // Shrinks only; lists never grow through this.
    void resize(size_t count)
    {
        if (count < m_size)
            m_size = uint32_t(count);
    }
    // Keeps the order of the remaining entries.
    iterator erase(const_iterator at)
    {
        NodeKey* base = data();
        size_t index = size_t(at - base);
        std::memmove(static_cast<void*>(base + index), base + index + 1, (m_size - index - 1) * sizeof(NodeKey));
        --m_size;
        return base + index;
    }

    friend bool operator==(const NodeList& a, const NodeList& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const NodeList& a, const std::vector<NodeKey>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr uint32_t inline_capacity = 2;

    bool is_inline() const { return m_capacity == inline_capacity; }

    void append(const NodeKey* first, const NodeKey* last)
    {
        for (; first != last; ++first)
            push_back(*first);
    }
    [[gnu::noinline]] void grow()
    {
        if (m_capacity > UINT32_MAX / 2)
            qel::panic("qel-reactive: link list is full");
        uint32_t capacity = m_capacity * 2;
        auto* heap = static_cast<NodeKey*>(::operator new(capacity * sizeof(NodeKey)));
        std::memcpy(static_cast<void*>(heap), data(), m_size * sizeof(NodeKey));
        release();
        m_store.heap = heap;
        m_capacity = capacity;
    }
    void release() noexcept
    {
        if (!is_inline())
            ::operator delete(m_store.heap);
        m_capacity = inline_capacity;
    }
    void take(NodeList& other) noexcept
    {
        std::memcpy(static_cast<void*>(&m_store), &other.m_store, sizeof(m_store));
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, inline_capacity);
    }

    union Store {
        Store()
            : heap(nullptr)
        { }
        NodeKey keys[inline_capacity];
        NodeKey* heap;
    };
    uint32_t m_size { 0 };
    uint32_t m_capacity { inline_capacity };
    Store m_store;
};

} // namespace qel_reactive
