// A single-thread cell with run-time borrow checking: many readers or one writer at a time. A conflicting borrow is
// a programming error: an exclusive borrow that meets any other panics with "already borrowed", a shared borrow that
// meets an exclusive one with "already mutably borrowed". Hold a guard only while
// touching the value: never call out (handlers, callbacks, the toolkit) with a guard alive.
#pragma once

#include "qel_base/panic.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace qel {

template<typename T> class BorrowCell {
public:
    class ReadGuard {
    public:
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ReadGuard(ReadGuard&& other) noexcept
            : m_cell(std::exchange(other.m_cell, nullptr))
        { }
        ~ReadGuard()
        {
            if (m_cell)
                --m_cell->m_state;
        }
        const T& operator*() const { return m_cell->m_value; }
        const T* operator->() const { return &m_cell->m_value; }

    private:
        friend class BorrowCell;
        explicit ReadGuard(const BorrowCell* cell)
            : m_cell(cell)
        {
            ++m_cell->m_state;
        }
        const BorrowCell* m_cell;
    };

    class WriteGuard {
    public:
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        WriteGuard(WriteGuard&& other) noexcept
            : m_cell(std::exchange(other.m_cell, nullptr))
        { }
        ~WriteGuard()
        {
            if (m_cell)
                m_cell->m_state = 0;
        }
        T& operator*() const { return m_cell->m_value; }
        T* operator->() const { return &m_cell->m_value; }

    private:
        friend class BorrowCell;
        explicit WriteGuard(BorrowCell* cell)
            : m_cell(cell)
        {
            m_cell->m_state = -1;
        }
        BorrowCell* m_cell;
    };

    BorrowCell() = default;
    explicit BorrowCell(T value)
        : m_value(std::move(value))
    { }
    BorrowCell(const BorrowCell&) = delete;
    BorrowCell& operator=(const BorrowCell&) = delete;

    ReadGuard borrow() const
    {
        if (m_state < 0)
            panic("already mutably borrowed");
        return ReadGuard(this);
    }

    WriteGuard borrow_mut()
    {
        if (m_state != 0)
            panic("already borrowed");
        return WriteGuard(this);
    }

    // The tolerant forms answer none instead of panicking on a conflict.
    std::optional<ReadGuard> try_borrow() const
    {
        if (m_state < 0)
            return std::nullopt;
        return ReadGuard(this);
    }
    std::optional<WriteGuard> try_borrow_mut()
    {
        if (m_state != 0)
            return std::nullopt;
        return WriteGuard(this);
    }

    bool is_borrowed() const { return m_state != 0; }
    bool is_mutably_borrowed() const { return m_state < 0; }

    // Direct access for the owner when it knows no guard can be alive (construction, teardown).
    T& unguarded() { return m_value; }

private:
    T m_value {};
    // 0 free, n > 0 readers, -1 a writer: every check is one compare.
    mutable int32_t m_state { 0 };
};

} // namespace qel
