// A bounded channel with many senders and one receiver, for handing values between threads. Sending never blocks: a
// full or closed channel gives the value back. The receiver can be polled as a future, so a task awaits the next
// value without a thread of its own. Closing is detected on both ends: the receiver sees the channel closed once every
// sender is gone and the buffer is drained; senders see it closed once the receiver is gone.
#pragma once

#include "qel_base/future.hpp"
#include "qel_base/panic.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace qel {

enum class TrySendFailure : uint8_t {
    Full,
    Closed,
};

// A refused send, with the value handed back.
template<typename T> struct TrySendError {
    TrySendFailure failure;
    T value;

    std::string_view text() const
    {
        return failure == TrySendFailure::Full ? "sending on a full channel" : "sending on a closed channel";
    }
};

enum class TryRecvError : uint8_t {
    Empty,
    Closed,
};

inline std::string_view text(TryRecvError error)
{
    return error == TryRecvError::Empty ? "receiving on an empty channel" : "receiving on an empty and closed channel";
}

template<typename T> class Channel {
    struct State {
        explicit State(size_t capacity)
            : capacity(capacity)
        { }
        std::mutex mutex;
        std::deque<T> buffer;
        const size_t capacity;
        size_t senders { 1 };
        bool receiver_alive { true };
        AtomicWaker receiver_waker;
    };

public:
    class Sender {
    public:
        Sender(const Sender& other)
            : m_state(other.m_state)
        {
            if (m_state) {
                std::lock_guard lock(m_state->mutex);
                ++m_state->senders;
            }
        }
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(const Sender& other)
        {
            if (this != &other)
                *this = Sender(other);
            return *this;
        }
        Sender& operator=(Sender&& other) noexcept
        {
            if (this != &other) {
                release();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        ~Sender() { release(); }

        [[nodiscard]] std::expected<void, TrySendError<T>> try_send(T value)
        {
            if (!m_state)
                return std::unexpected(TrySendError<T> { TrySendFailure::Closed, std::move(value) });
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->receiver_alive)
                    return std::unexpected(TrySendError<T> { TrySendFailure::Closed, std::move(value) });
                if (m_state->buffer.size() >= m_state->capacity)
                    return std::unexpected(TrySendError<T> { TrySendFailure::Full, std::move(value) });
                m_state->buffer.push_back(std::move(value));
            }
            m_state->receiver_waker.wake();
            return {};
        }

        // True once the receiver is gone: every later send fails with Closed.
        bool is_closed() const
        {
            if (!m_state)
                return true;
            std::lock_guard lock(m_state->mutex);
            return !m_state->receiver_alive;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state)
            : m_state(std::move(state))
        { }
        void release() noexcept
        {
            if (!m_state)
                return;
            bool last;
            {
                std::lock_guard lock(m_state->mutex);
                last = --m_state->senders == 0;
            }
            if (last)
                m_state->receiver_waker.wake(); // a waiting receiver must learn that nothing more will come
            m_state.reset();
        }

        std::shared_ptr<State> m_state;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept
        {
            if (this != &other) {
                release();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        // The oldest value; Empty while senders remain, Closed once they are all gone and the buffer is drained.
        [[nodiscard]] std::expected<T, TryRecvError> try_recv()
        {
            if (!m_state)
                return std::unexpected(TryRecvError::Closed);
            std::lock_guard lock(m_state->mutex);
            return pop_locked();
        }

        // The next value, none once closed and drained, or pending with the context's waker registered (only the
        // latest registration is kept). Registering before the last check means a send in between is never lost.
        Poll<std::optional<T>> poll_recv(Context& cx)
        {
            auto next = try_recv();
            if (!next && next.error() == TryRecvError::Empty) {
                m_state->receiver_waker.register_waker(cx.waker());
                // Check again: a send between the first check and the registration woke nobody.
                next = try_recv();
            }
            if (next)
                return std::optional<T>(std::move(*next));
            if (next.error() == TryRecvError::Closed)
                return std::optional<T>();
            return pending;
        }

        // A future of the next value (none once closed); it borrows the receiver.
        class RecvFuture final : public Future<std::optional<T>> {
        public:
            explicit RecvFuture(Receiver& receiver)
                : m_receiver(receiver)
            { }
            Poll<std::optional<T>> poll(Context& cx) override { return m_receiver.poll_recv(cx); }

        private:
            Receiver& m_receiver;
        };
        RecvFuture recv() { return RecvFuture(*this); }

        // True once every sender is gone (values may still be buffered).
        bool senders_gone() const
        {
            if (!m_state)
                return true;
            std::lock_guard lock(m_state->mutex);
            return m_state->senders == 0;
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state)
            : m_state(std::move(state))
        { }
        [[nodiscard]] std::expected<T, TryRecvError> pop_locked()
        {
            if (m_state->buffer.empty())
                return std::unexpected(m_state->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty);
            T value = std::move(m_state->buffer.front());
            m_state->buffer.pop_front();
            return value;
        }
        void release() noexcept
        {
            if (!m_state)
                return;
            std::deque<T> dropped;
            {
                std::lock_guard lock(m_state->mutex);
                m_state->receiver_alive = false;
                dropped.swap(m_state->buffer);
            }
            m_state.reset();
            // `dropped` is destroyed here, outside the lock: a value's destructor may send on this very channel.
        }

        std::shared_ptr<State> m_state;
    };

    struct Ends {
        Sender sender;
        Receiver receiver;
    };

    // A channel holding at most `capacity` undelivered values (at least 1).
    static Ends bounded(size_t capacity)
    {
        if (capacity == 0)
            panic("qel channel: capacity must be at least 1");
        auto state = std::make_shared<State>(capacity);
        return Ends { Sender(state), Receiver(state) };
    }
};

} // namespace qel
