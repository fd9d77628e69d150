// `OneShot`: a single-value completion slot between one sending thread and one awaiting task. The waker is taken out
// under the slot's lock and woken after unlocking, so a sender never runs task code while holding the lock.
#pragma once

#include "qel_base/future.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qel_async {

// The answer of a receiver whose sender was dropped without sending.
struct SenderGone {
    friend bool operator==(SenderGone, SenderGone) = default;
};

namespace detail {

template<typename T> struct OneShotSlot {
    std::mutex lock;
    std::optional<T> value;
    std::optional<qel::Waker> waker;
    bool closed { false };

    void finish(std::optional<T> sent)
    {
        std::optional<qel::Waker> waker_to_wake;
        {
            std::lock_guard guard(lock);
            // A sender sends at most once, so the slot never holds an earlier value to replace.
            if (sent)
                value.emplace(std::move(*sent));
            closed = true;
            waker_to_wake = std::exchange(waker, std::nullopt);
        }
        if (waker_to_wake)
            waker_to_wake->wake();
    }
};

} // namespace detail

template<typename T> class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotSlot<T>> slot)
        : m_slot(std::move(slot))
    { }
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_slot = std::move(other.m_slot);
        }
        return *this;
    }
    ~OneShotSender() { close(); }

    // Stores the value (replacing an earlier one) and wakes the receiver.
    void send(T value)
    {
        if (!m_slot)
            return;
        std::exchange(m_slot, nullptr)->finish(std::move(value));
    }

private:
    void close()
    {
        if (m_slot)
            std::exchange(m_slot, nullptr)->finish(std::nullopt);
    }
    std::shared_ptr<detail::OneShotSlot<T>> m_slot;
};

template<typename T> class OneShotReceiver final : public qel::Future<std::expected<T, SenderGone>> {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotSlot<T>> slot)
        : m_slot(std::move(slot))
    { }
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
    ~OneShotReceiver() override
    {
        // A value nobody took is released here, outside the slot's lock.
        if (m_slot) {
            std::optional<T> left;
            {
                std::lock_guard guard(m_slot->lock);
                left = std::exchange(m_slot->value, std::nullopt);
                m_slot->waker.reset();
            }
        }
    }

    // Ready with the value; ready with SenderGone once the sender is gone without a value; otherwise pending, with
    // the task's waker stored in place of the previous one.
    qel::Poll<std::expected<T, SenderGone>> poll(qel::Context& context) override
    {
        std::unique_lock guard(m_slot->lock);
        if (m_slot->value) {
            T value = std::move(*m_slot->value);
            m_slot->value.reset();
            guard.unlock();
            return std::expected<T, SenderGone>(std::move(value));
        }
        if (m_slot->closed)
            return std::expected<T, SenderGone>(std::unexpected(SenderGone {}));
        m_slot->waker = context.waker();
        return qel::pending;
    }

private:
    std::shared_ptr<detail::OneShotSlot<T>> m_slot;
};

template<typename T> std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot()
{
    auto slot = std::make_shared<detail::OneShotSlot<T>>();
    return { OneShotSender<T>(slot), OneShotReceiver<T>(slot) };
}

} // namespace qel_async
