/*
 * Turns an HTTP exchange that reports through a callback into a future that can be polled. The
 * future and the callback share one slot, whose lock guards the outcome, the waker and the
 * abandoned mark. A poll that finds no outcome leaves a waker there; the callback stores the
 * outcome and then wakes it. Dropping the future before it has yielded marks the slot abandoned,
 * so a late outcome is discarded, and cancels the exchange.
 */
#include "qel_part_http/client/fetch.hpp"

#include "exchange.hpp"

namespace qel_part_http::client {

struct FetchSlot {
    std::mutex lock;
    std::optional<ResponseResult> outcome;
    std::optional<qel::Waker> waker;
    bool abandoned { false };
};

FetchFuture::FetchFuture(std::shared_ptr<FetchSlot> slot, CancelHandle cancel)
    : m_slot(std::move(slot))
    , m_cancel(std::move(cancel))
{ }

// The source is left marked done, so its destructor neither abandons the slot nor cancels the
// exchange that the new future now owns.
FetchFuture::FetchFuture(FetchFuture&& other) noexcept
    : m_slot(std::move(other.m_slot))
    , m_cancel(std::exchange(other.m_cancel, std::nullopt))
    , m_done(std::exchange(other.m_done, true))
{ }

FetchFuture::~FetchFuture()
{
    if (m_done || !m_slot)
        return;
    // Declared outside the guarded block so that the waker and the outcome are destroyed after the
    // lock is released.
    std::optional<qel::Waker> dropped;
    std::optional<ResponseResult> left;
    {
        std::lock_guard guard(m_slot->lock);
        m_slot->abandoned = true;
        dropped = std::exchange(m_slot->waker, std::nullopt);
        left = std::exchange(m_slot->outcome, std::nullopt);
    }
    // A response that arrived but was never taken goes with its body stream, which cancels its exchange.
    left.reset();
    if (auto cancel = std::exchange(m_cancel, std::nullopt))
        cancel->cancel();
}

qel::Poll<ResponseResult> FetchFuture::poll(qel::Context& context)
{
    std::unique_lock guard(m_slot->lock);
    if (!m_slot->outcome) {
        m_slot->waker = context.waker();
        return qel::pending;
    }
    ResponseResult outcome = std::move(*m_slot->outcome);
    m_slot->outcome.reset();
    guard.unlock();
    m_done = true;
    return outcome;
}

HttpClient fetch_client()
{
    static const HttpClient client = [] {
        ClientConfig config = default_client_config();
        config.cookie_policy = CookiePolicy::Disabled;
        config.cookie_jar = nullptr;
        config.flags = 1;
        return build_client(std::move(config));
    }();
    return client;
}

FetchFuture fetch_with(const HttpClient& client, HttpRequest request)
{
    auto slot = std::make_shared<FetchSlot>();
    Completion completion = [slot](ResponseResult outcome) {
        std::optional<qel::Waker> waker;
        {
            std::lock_guard guard(slot->lock);
            if (slot->abandoned)
                return; // the outcome is dropped here, outside the lock
            slot->outcome = std::move(outcome);
            // Taken under the lock but called after it, so that a poll run from inside wake() can
            // lock the slot.
            waker = std::exchange(slot->waker, std::nullopt);
        }
        if (waker)
            waker->wake();
    };
    auto exchange = dispatch_exchange(client, std::move(request), std::move(completion));
    return FetchFuture(std::move(slot), CancelHandle(exchange));
}

FetchFuture fetch(HttpRequest request)
{
    return fetch_with(fetch_client(), std::move(request));
}

} // namespace qel_part_http::client
