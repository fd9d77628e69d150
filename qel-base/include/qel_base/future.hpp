// The one asynchronous contract: a future is polled with a context that carries a waker; it answers ready with its
// value, or pending after arranging for the waker to be woken when polling again can make progress. Executors (the
// main-thread one lives in qel-core) drive futures; nothing here runs or schedules anything by itself.
// Async code may be written as coroutines returning `Task<T>`, which is itself a `Future<T>` and can `co_await` any
// future. A Task never awaits anything else, so a coroutine only ever suspends on a future that registered a waker.
#pragma once

#include "qel_base/panic.hpp"

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace qel {

struct Pending {
    explicit constexpr Pending() = default;
};
inline constexpr Pending pending {};

struct Ready {
    explicit constexpr Ready() = default;
};
inline constexpr Ready ready {};

// The answer of one poll: the value, or pending.
template<typename T> class Poll {
public:
    Poll(Pending) { }
    Poll(T value) // NOLINT: a ready value converts implicitly, as `return value;` reads naturally in poll()
        : m_value(std::move(value))
    { }

    bool is_ready() const { return m_value.has_value(); }
    bool is_pending() const { return !m_value.has_value(); }
    T& value()
    {
        if (!m_value)
            panic("qel future: value of a pending poll");
        return *m_value;
    }
    T take() { return std::move(value()); }

private:
    std::optional<T> m_value;
};

template<> class Poll<void> {
public:
    Poll(Pending) { }
    Poll(Ready)
        : m_ready(true)
    { }
    bool is_ready() const { return m_ready; }
    bool is_pending() const { return !m_ready; }
    void take()
    {
        if (!m_ready)
            panic("qel future: value of a pending poll");
    }

private:
    bool m_ready { false };
};

// What a waker wakes: usually an executor's entry for one task. `wake` may be called from any thread, any number of
// times, also after the task finished; it must not throw.
class WakeTarget {
public:
    virtual ~WakeTarget() = default;
    virtual void wake() noexcept = 0;
};

// A thread-safe, clonable handle that asks the executor to poll its task again. A default waker wakes nothing.
// A waker either shares a target or carries a plain function and one word of data (`from_raw`); the second kind is
// made and cloned without allocating, so an executor can hand one out on every poll.
class Waker {
public:
    // Called on the waking thread, any number of times; must not throw.
    using RawWake = void (*)(uint64_t data) noexcept;

    Waker() = default;
    explicit Waker(std::shared_ptr<WakeTarget> target)
        : m_target(std::move(target))
    { }

    // A waker whose whole state is `data` (a task id, or the address of something that outlives every clone).
    static Waker from_raw(RawWake wake, uint64_t data)
    {
        Waker waker;
        waker.m_raw = wake;
        waker.m_data = data;
        return waker;
    }

    // A waker that calls `f` on every wake (on the waking thread). A callable that fits in one word and can be
    // copied bit by bit (a captured pointer or reference) is carried inline; any other is shared by its clones.
    template<typename F>
    requires std::is_invocable_v<F&>
    static Waker from_fn(F f)
    {
        if constexpr (fits_inline<F>()) {
            uint64_t data = 0;
            std::memcpy(&data, &f, sizeof(F));
            return from_raw(
                [](uint64_t word) noexcept {
                    alignas(F) unsigned char bytes[sizeof(F)];
                    std::memcpy(bytes, &word, sizeof(F));
                    (*std::launder(reinterpret_cast<const F*>(bytes)))();
                },
                data);
        } else {
            struct FnTarget final : WakeTarget {
                explicit FnTarget(F f)
                    : fn(std::move(f))
                { }
                void wake() noexcept override { fn(); }
                F fn;
            };
            return Waker(std::make_shared<FnTarget>(std::move(f)));
        }
    }

    void wake() const noexcept
    {
        if (m_raw)
            m_raw(m_data);
        else if (m_target)
            m_target->wake();
    }
    // True when both wake the same target, so re-registering can be skipped.
    bool will_wake(const Waker& other) const
    {
        return m_target == other.m_target && m_raw == other.m_raw && m_data == other.m_data;
    }
    explicit operator bool() const { return m_raw != nullptr || m_target != nullptr; }

private:
    // Inline callables are copies: one whose call may change its own state keeps the shared form, so that every
    // clone sees the same state.
    template<typename F> static constexpr bool fits_inline()
    {
        constexpr bool copied_bitwise = std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>;
        return sizeof(F) <= sizeof(uint64_t) && alignof(F) <= alignof(uint64_t) && copied_bitwise
            && std::is_invocable_v<const F&>;
    }

    std::shared_ptr<WakeTarget> m_target;
    RawWake m_raw { nullptr };
    uint64_t m_data { 0 };
};

// Passed to every poll; gives the waker of the task being polled.
class Context {
public:
    explicit Context(const Waker& waker)
        : m_waker(waker)
    { }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    const Waker& waker() const { return m_waker; }

private:
    const Waker& m_waker;
};

template<typename T> class Future {
public:
    using Output = T;
    virtual ~Future() = default;
    // Answers ready once; a future that answered ready must not be polled again.
    virtual Poll<T> poll(Context& cx) = 0;
};

// A slot for the one waker that a pending operation must wake: registering replaces the previous waker (only the
// latest poller matters), and waking takes it out, so one registration yields one wake. Thread-safe.
class AtomicWaker {
public:
    void register_waker(const Waker& waker)
    {
        std::lock_guard lock(m_mutex);
        if (!m_waker || !m_waker->will_wake(waker))
            m_waker = waker;
    }
    void wake() noexcept
    {
        std::optional<Waker> waker = take();
        if (waker)
            waker->wake(); // outside the lock: the target may poll and register again at once
    }
    std::optional<Waker> take() noexcept
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_waker, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<Waker> m_waker;
};

template<typename T> class Task;

namespace detail {

// What the coroutine is suspended on: polled again before the coroutine is resumed.
class PendingAwait {
public:
    virtual bool poll_ready(Context& cx) noexcept = 0;

protected:
    ~PendingAwait() = default;
};

template<typename F>
concept AnyFuture = requires
{
    typename std::remove_cvref_t<F>::Output;
}
&&std::derived_from<std::remove_cvref_t<F>, Future<typename std::remove_cvref_t<F>::Output>>;

template<typename U> class FutureAwaiter final : PendingAwait {
public:
    FutureAwaiter(Future<U>& future, Context*& cx, PendingAwait*& awaiting)
        : m_future(future)
        , m_cx(cx)
        , m_awaiting(awaiting)
    { }
    bool await_ready() { return poll_ready(*m_cx); }
    void await_suspend(std::coroutine_handle<>) { m_awaiting = this; }
    U await_resume()
    {
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        if constexpr (!std::is_void_v<U>)
            return m_result.take();
    }

    // A failure of the awaited future is kept and rethrown at the co_await, whichever poll ran into it, so the body
    // sees it in one place.
    bool poll_ready(Context& cx) noexcept override
    {
        try {
            m_result = m_future.poll(cx);
            return m_result.is_ready();
        } catch (...) {
            m_failure = std::current_exception();
            return true;
        }
    }

private:
    Future<U>& m_future;
    Context*& m_cx;
    PendingAwait*& m_awaiting;
    Poll<U> m_result { pending };
    std::exception_ptr m_failure;
};

class TaskPromiseBase {
public:
    std::suspend_always initial_suspend() noexcept { return {}; } // lazy: the body starts at the first poll
    std::suspend_always final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { m_failure = std::current_exception(); }

    template<AnyFuture F> auto await_transform(F&& future)
    {
        using U = typename std::remove_cvref_t<F>::Output;
        return FutureAwaiter<U>(future, m_cx, m_awaiting);
    }

    Context* m_cx { nullptr };
    PendingAwait* m_awaiting { nullptr };
    std::exception_ptr m_failure;
};

template<typename T> class TaskPromise : public TaskPromiseBase {
public:
    Task<T> get_return_object();
    template<typename V>
    requires std::convertible_to<V&&, T>
    void return_value(V&& value) { m_value.emplace(std::forward<V>(value)); }
    Poll<T> take_result() { return Poll<T>(std::move(*m_value)); }

private:
    std::optional<T> m_value;
};

template<> class TaskPromise<void> : public TaskPromiseBase {
public:
    Task<void> get_return_object();
    void return_void() { }
    Poll<void> take_result() { return Poll<void>(ready); }
};

} // namespace detail

// A coroutine as a future. Polling runs the body until it finishes or suspends on a pending future; a failure thrown
// by the body is rethrown from the poll that ran into it. Dropping a Task drops the body where it stands.
template<typename T> class [[nodiscard]] Task final : public Future<T> {
public:
    using promise_type = detail::TaskPromise<T>;

    Task(Task&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    { }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    ~Task() override { reset(); }

    bool is_done() const { return !m_handle; }

    Poll<T> poll(Context& cx) override
    {
        if (!m_handle)
            panic("qel future: a task was polled after it finished");
        auto& promise = m_handle.promise();
        if (promise.m_awaiting) {
            if (!promise.m_awaiting->poll_ready(cx))
                return pending;
            promise.m_awaiting = nullptr;
        }
        promise.m_cx = &cx;
        m_handle.resume();
        promise.m_cx = nullptr;
        if (!m_handle.done())
            return pending;
        if (auto failure = std::exchange(promise.m_failure, nullptr)) {
            reset();
            std::rethrow_exception(failure);
        }
        Poll<T> result = promise.take_result();
        reset();
        return result;
    }

private:
    friend class detail::TaskPromise<T>;
    explicit Task(std::coroutine_handle<promise_type> handle)
        : m_handle(handle)
    { }
    void reset()
    {
        if (m_handle)
            std::exchange(m_handle, nullptr).destroy();
    }

    std::coroutine_handle<promise_type> m_handle;
};

namespace detail {

template<typename T> Task<T> TaskPromise<T>::get_return_object()
{
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object()
{
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

} // namespace detail

} // namespace qel
