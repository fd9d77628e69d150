// The link lists of a reactive node (its sources and its subscribers): a vector of links that keeps up to two entries
// in the node itself. Most effects read one or two sources and most sources have one or two readers, so their links
// then cost no allocation, and a turn reads them without leaving the node's cache lines. Each link also says where
// its partner entry sits in the other node's opposite list, so that either end unlinks in constant time however long
// the lists are (a signal that 64,000 rows read, an effect that reads 64,000 signals).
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

// One end of a dependency link: the node at the other end, and the position of the matching entry in that node's
// opposite list (a source's entry in a reader's `sources` points into the source's `subscribers`, and back).
struct NodeLink {
    NodeKey key;
    uint32_t back;
    friend bool operator==(const NodeLink&, const NodeLink&) = default;
};

class NodeList {
public:
    using value_type = NodeLink;
    using size_type = size_t;
    using iterator = NodeLink*;
    using const_iterator = const NodeLink*;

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

    NodeLink* data() { return is_inline() ? m_store.links : heap(); }
    const NodeLink* data() const { return is_inline() ? m_store.links : heap(); }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    size_t size() const { return m_size & size_mask; }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return is_inline() ? inline_capacity : m_store.spilled.capacity; }

    NodeLink& operator[](size_t i) { return data()[i]; }
    const NodeLink& operator[](size_t i) const { return data()[i]; }
    NodeLink& back() { return data()[size() - 1]; }
    const NodeLink& back() const { return data()[size() - 1]; }

    // The position of the entry for `key`, or the size when there is none.
    size_t find(NodeKey key) const
    {
        const NodeLink* links = data();
        size_t count = size();
        for (size_t i = 0; i < count; ++i) {
            if (links[i].key == key)
                return i;
        }
        return count;
    }
    bool contains(NodeKey key) const { return find(key) != size(); }

    void push_back(NodeLink link)
    {
        if (size() == capacity()) [[unlikely]]
            grow();
        data()[size()] = link;
        ++m_size;
    }
    void pop_back() { --m_size; }
    // Keeps the storage, so that a list that shrinks and grows again from turn to turn stops allocating.
    void clear() { m_size &= spilled_flag; }
    // Shrinks only; lists never grow through this.
    void resize(size_t count)
    {
        if (count < size())
            m_size = (m_size & spilled_flag) | uint32_t(count);
    }
    // Keeps the order of the remaining entries.
    iterator erase(const_iterator at)
    {
        NodeLink* base = data();
        size_t index = size_t(at - base);
        std::memmove(static_cast<void*>(base + index), base + index + 1, (size() - index - 1) * sizeof(NodeLink));
        --m_size;
        return base + index;
    }

    friend bool operator==(const NodeList& a, const NodeList& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    // Compares the linked keys only.
    friend bool operator==(const NodeList& a, const std::vector<NodeKey>& b)
    {
        return std::equal(
            a.begin(), a.end(), b.begin(), b.end(), [](const NodeLink& link, NodeKey key) { return link.key == key; });
    }

private:
    static constexpr uint32_t inline_capacity = 2;
    // The size's top bit marks storage on the heap.
    static constexpr uint32_t spilled_flag = 0x80000000u;
    static constexpr uint32_t size_mask = ~spilled_flag;

    bool is_inline() const { return !(m_size & spilled_flag); }
    NodeLink* heap() const
    {
        NodeLink* pointer;
        std::memcpy(static_cast<void*>(&pointer), m_store.spilled.pointer, sizeof(pointer));
        return pointer;
    }

    void append(const NodeLink* first, const NodeLink* last)
    {
        for (; first != last; ++first)
            push_back(*first);
    }
    [[gnu::noinline]] void grow()
    {
        size_t old_capacity = capacity();
        if (old_capacity >= size_mask / 2)
            qel::panic("qel-reactive: link list is full");
        uint32_t new_capacity = uint32_t(old_capacity * 2);
        auto* fresh = static_cast<NodeLink*>(::operator new(new_capacity * sizeof(NodeLink)));
        std::memcpy(static_cast<void*>(fresh), data(), size() * sizeof(NodeLink));
        uint32_t count = uint32_t(size());
        release();
        std::memcpy(m_store.spilled.pointer, static_cast<const void*>(&fresh), sizeof(fresh));
        m_store.spilled.capacity = new_capacity;
        m_size = count | spilled_flag;
    }
    void release() noexcept
    {
        if (!is_inline())
            ::operator delete(heap());
        m_size &= size_mask;
    }
    void take(NodeList& other) noexcept
    {
        std::memcpy(static_cast<void*>(&m_store), &other.m_store, sizeof(m_store));
        m_size = std::exchange(other.m_size, 0);
    }

    // The heap pointer is kept as two words, so that the list needs only the alignment of its links and a node's
    // two lists pack without padding.
    union Store {
        Store()
            : spilled {}
        { }
        NodeLink links[inline_capacity];
        struct {
            uint32_t pointer[2];
            uint32_t capacity;
        } spilled;
    };
    uint32_t m_size { 0 };
    Store m_store;
};

} // namespace qel_reactive
