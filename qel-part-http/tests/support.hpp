// Test support: a clock driven by hand, a transport the test drives event by event, and polling helpers.
#pragma once

#include "qel_part_http/client/client.hpp"
#include "qel_part_http/client/clock.hpp"
#include "qel_part_http/client/selection.hpp"
#include "qel_part_http/simulation/simulation.hpp"

#include "qel_base/block_on.hpp"
#include "qel_base/future.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace test_support {

using namespace qel_part_http::client;
using namespace std::chrono_literals;

// Time moves only when the test says so; due callbacks run on the test's thread, earliest first, ties in order.
class ManualClock final : public Clock {
public:
    Duration now() override
    {
        std::lock_guard guard(m_lock);
        return m_now;
    }
    void schedule(Duration delay, std::move_only_function<void()> callback) override
    {
        std::lock_guard guard(m_lock);
        m_pending.emplace(std::pair { m_now + std::max(delay, Duration::zero()), m_sequence++ }, std::move(callback));
    }
    // Runs everything due up to now + `by`, moving the clock to each callback's time as it runs.
    void advance(Duration by = Duration::zero())
    {
        Duration target;
        {
            std::lock_guard guard(m_lock);
            target = m_now + by;
        }
        while (true) {
            std::move_only_function<void()> callback;
            {
                std::lock_guard guard(m_lock);
                auto first = m_pending.begin();
                if (first == m_pending.end() || first->first.first > target) {
                    m_now = target;
                    return;
                }
                m_now = std::max(m_now, first->first.first);
                callback = std::move(first->second);
                m_pending.erase(first);
            }
            callback();
        }
    }
    size_t pending() const
    {
        std::lock_guard guard(m_lock);
        return m_pending.size();
    }

private:
    mutable std::mutex m_lock;
    Duration m_now { 0 };
    uint64_t m_sequence { 0 };
    std::map<std::pair<Duration, uint64_t>, std::move_only_function<void()>> m_pending;
};

struct WakeCounter {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    qel::Waker waker = qel::Waker::from_fn([count = count] { ++*count; });
    int wakes() const { return *count; }
};

template<typename F> auto poll_once(F& future, const qel::Waker& waker = qel::Waker())
{
    qel::Context context(waker);
    return future.poll(context);
}

inline qel::Poll<BodyItem> poll_body(BodyStream& body, const qel::Waker& waker = qel::Waker())
{
    qel::Context context(waker);
    return body.poll_next(context);
}

// Polls a future until ready, waiting between polls for a wake (for futures completed on other threads); five
// seconds unless a limit is given.
using qel::block_on;
template<typename F> auto block_on(F& future)
{
    return qel::block_on(future, 5000ms);
}

inline Bytes bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string text(std::span<const uint8_t> data)
{
    return std::string(data.begin(), data.end());
}

// One transfer of the scripted transport: the test emits its events and reads what the client asked of it.
struct FakeTransfer final : TransferHandle {
    PreparedRequest request;
    TransportEventSink sink;
    std::mutex lock;
    std::vector<uint32_t> grants;
    std::vector<std::pair<uint64_t, TransportDecision>> answers;
    bool cancelled { false };

    void grant_credit(uint32_t n) override
    {
        std::lock_guard guard(lock);
        grants.push_back(n);
    }
    void answer(uint64_t token, TransportDecision decision) override
    {
        std::lock_guard guard(lock);
        answers.emplace_back(token, std::move(decision));
    }
    void cancel() override
    {
        std::lock_guard guard(lock);
        cancelled = true;
    }
    uint32_t granted()
    {
        std::lock_guard guard(lock);
        uint32_t sum = 0;
        for (auto n : grants)
            sum += n;
        return sum;
    }
    bool was_cancelled()
    {
        std::lock_guard guard(lock);
        return cancelled;
    }
    void emit(TransportEvent event) { sink(std::move(event)); }
    void respond(uint16_t status, HeaderList headers = {}, std::optional<uint64_t> length = std::nullopt)
    {
        emit(event::Response { status, std::move(headers), request.url, length });
    }
};

struct FakeTransport final : Transport {
    TransportCapabilities caps = [] {
        TransportCapabilities c;
        for (size_t flag : { 0, 1, 2, 3, 11, 12, 13 })
            c.flags[flag] = true;
        return c;
    }();
    // Whether the transfers take their request's head credit (the test's events then spend it).
    bool head_credit { false };
    std::mutex lock;
    std::vector<std::shared_ptr<FakeTransfer>> transfers;

    TransportCapabilities capabilities() override { return caps; }
    bool grants_head_credit() override { return head_credit; }
    std::shared_ptr<TransferHandle> start_transfer(PreparedRequest request, TransportEventSink sink) override
    {
        auto transfer = std::make_shared<FakeTransfer>();
        transfer->request = std::move(request);
        transfer->sink = std::move(sink);
        std::lock_guard guard(lock);
        transfers.push_back(transfer);
        return transfer;
    }
    std::shared_ptr<WebSocketHandle> start_websocket(PreparedRequest, WebSocketSink) override { return nullptr; }

    std::shared_ptr<FakeTransfer> last()
    {
        std::lock_guard guard(lock);
        return transfers.empty() ? nullptr : transfers.back();
    }
    size_t count()
    {
        std::lock_guard guard(lock);
        return transfers.size();
    }
};

// A client whose requests go to a scripted transport.
inline HttpClient fake_client(std::shared_ptr<FakeTransport> transport, ClientConfig config = default_client_config())
{
    config.transport = std::move(transport);
    config.simulation_registry = std::make_shared<SharedClientState>();
    return build_client(std::move(config));
}

// A client whose requests a simulation on a manual clock answers.
struct SimulatedWeb {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<qel_part_http::simulation::Simulation> simulation
        = qel_part_http::simulation::Simulation::with_clock(clock);
    std::shared_ptr<SharedClientState> state = std::make_shared<SharedClientState>();

    SimulatedWeb() { qel_part_http::simulation::set_simulation(*state, simulation); }

    HttpClient client(ClientConfig config = default_client_config()) const
    {
        config.simulation_registry = state;
        return build_client(std::move(config));
    }

    template<typename Responder> void route(Responder responder)
    {
        simulation->add_http_route({ [](std::string_view, std::string_view) { return true; }, std::move(responder) });
    }

    // Routes by URL prefix.
    void route_prefix(std::string prefix, qel_part_http::simulation::Responder responder)
    {
        simulation->add_http_route(
            { [prefix](std::string_view, std::string_view url) { return url.starts_with(prefix); }, responder });
    }
};

inline qel_part_http::simulation::SimulatedResponse response(
    uint16_t status, HeaderList headers = {}, std::vector<std::string> chunks = {})
{
    qel_part_http::simulation::SimulatedResponse r;
    r.status = status;
    r.headers = std::move(headers);
    for (auto& chunk : chunks)
        r.body.push_back(bytes(chunk));
    return r;
}

// Drives a future over the manual clock: advances time in steps until it is ready.
template<typename F> auto run_until_ready(F& future, ManualClock& clock, Duration step = 1ms, int limit = 100000)
{
    for (int i = 0; i < limit; ++i) {
        auto result = poll_once(future);
        if (result.is_ready())
            return result;
        clock.advance(step);
    }
    return poll_once(future);
}

} // namespace test_support
