// A reader-writer lock whose value is given up once a writer fails while holding it. Holds no store logic: the stores
// decide what a poisoned lock means for them.
#pragma once

#include "qel_base/panic.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

namespace qel_model {

// A reader-writer lock around a value that is poisoned when a writer unwinds with a failure while holding it: the
// value may then be half changed, so later lockers panic with the owner's text instead of reading it.
template<typename T> class PoisonRwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&&) noexcept = default;
        const T& operator*() const { return m_owner->m_value; }
        const T* operator->() const { return &m_owner->m_value; }

    private:
        friend class PoisonRwLock;
        explicit ReadGuard(const PoisonRwLock& owner)
            : m_lock(owner.m_mutex)
            , m_owner(&owner)
        { }
        std::shared_lock<std::shared_mutex> m_lock;
        const PoisonRwLock* m_owner;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept
            : m_lock(std::move(other.m_lock))
            , m_owner(std::exchange(other.m_owner, nullptr))
            , m_uncaught(other.m_uncaught)
        { }
        ~WriteGuard()
        {
            if (m_owner && std::uncaught_exceptions() > m_uncaught)
                m_owner->m_poisoned.store(true, std::memory_order_release);
        }
        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }

    private:
        friend class PoisonRwLock;
        explicit WriteGuard(PoisonRwLock& owner)
            : m_lock(owner.m_mutex)
            , m_owner(&owner)
            , m_uncaught(std::uncaught_exceptions())
        { }
        std::unique_lock<std::shared_mutex> m_lock;
        PoisonRwLock* m_owner;
        int m_uncaught;
    };

    PoisonRwLock() = default;
    explicit PoisonRwLock(T value)
        : m_value(std::move(value))
    { }
    PoisonRwLock(const PoisonRwLock&) = delete;
    PoisonRwLock& operator=(const PoisonRwLock&) = delete;

    ReadGuard read(std::string_view poisoned_text) const
    {
        ReadGuard guard(*this);
        if (poisoned())
            qel::panic(std::string(poisoned_text));
        return guard;
    }

    WriteGuard write(std::string_view poisoned_text)
    {
        WriteGuard guard(*this);
        if (poisoned())
            qel::panic(std::string(poisoned_text));
        return guard;
    }

    // For the few writers that proceed on a poisoned lock (and leave it poisoned).
    WriteGuard write_ignoring_poison() { return WriteGuard(*this); }

    bool poisoned() const { return m_poisoned.load(std::memory_order_acquire); }

private:
    mutable std::shared_mutex m_mutex;
    std::atomic<bool> m_poisoned { false };
    T m_value {};
};

} // namespace qel_model
