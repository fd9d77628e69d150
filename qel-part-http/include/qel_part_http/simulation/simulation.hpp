// The simulated transport: answers HTTP requests and WebSocket connections from registered routes, without any
// network. Latency, bandwidth, injected failures (a deterministic pseudo-random rule), stalls and an offline mode
// apply on top. All timing goes through a `Clock`, so tests can drive it by hand; the default clock runs every step
// on the "qel-timers" thread. No lock is held while a matcher, responder, handler, sink or the clock runs.
#pragma once

#include "qel_part_http/client/clock.hpp"
#include "qel_part_http/client/selection.hpp"
#include "qel_part_http/client/transport.hpp"

#include "qel_base/shared_fn.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel_part_http::simulation {

using client::Bytes;
using client::Duration;
using client::HeaderList;
using client::HttpError;
using client::PreparedRequest;
using client::WebSocketMessage;

struct SimulatedResponse {
    // The connection fails once this many body chunks were delivered (0: instead of the head).
    std::optional<uint64_t> fail_after_chunks;
    HeaderList headers;
    std::vector<Bytes> body; // each chunk is delivered as one event
    Duration delay { 0 }; // added before the head
    uint16_t status { 200 };
};

using Matcher = qel::SharedFn<bool(std::string_view method, std::string_view url)>;
using Responder = qel::SharedFn<std::expected<SimulatedResponse, HttpError>(PreparedRequest)>;
using SocketHandler = qel::SharedFn<std::expected<WebSocketMessage, HttpError>(WebSocketMessage)>;

struct HttpRoute {
    Matcher matcher;
    Responder responder;
};

struct SocketRoute {
    Matcher matcher;
    SocketHandler handler;
};

struct AttemptRecord {
    std::string method;
    std::string url;
    uint64_t attempt { 0 };
    bool failed { false };
};

// The process clock: time since the client's clock origin; callbacks go to the timer facility.
class SystemClock final : public client::Clock {
public:
    Duration now() override;
    void schedule(Duration delay, std::move_only_function<void()> callback) override;
};

// The time `size` bytes take at `bandwidth` bytes per second (0 counts as 1); zero without a bandwidth.
Duration transfer_time(std::optional<uint64_t> bandwidth, uint64_t size);

class Simulation final : public client::ClaimingTransport, public std::enable_shared_from_this<Simulation> {
public:
    static constexpr size_t recent_capacity = 256;

    static std::shared_ptr<Simulation> create();
    static std::shared_ptr<Simulation> with_clock(std::shared_ptr<client::Clock> clock);

    void set_intercept_all(bool intercept_all);
    void add_http_route(HttpRoute route);
    void add_socket_route(SocketRoute route);
    void set_bandwidth(std::optional<uint64_t> bytes_per_second);
    void set_latency(Duration latency);
    void set_failure_rate(double rate);
    void set_seed(uint64_t seed);
    void set_stalled(bool stalled);
    void set_offline(bool offline);

    // Counts an attempt for (method, url) and decides whether it fails.
    bool record_attempt(std::string_view method, std::string_view url);
    std::deque<AttemptRecord> recent() const;

    bool claims(std::string_view method, std::string_view url) override;
    std::shared_ptr<client::Clock> clock() override { return m_clock; }
    client::TransportCapabilities capabilities() override;
    std::shared_ptr<client::TransferHandle> start_transfer(
        PreparedRequest request, client::TransportEventSink sink) override;
    std::shared_ptr<client::WebSocketHandle> start_websocket(
        PreparedRequest request, client::WebSocketSink sink) override;

    struct Conditions {
        std::optional<uint64_t> bandwidth;
        Duration latency;
        bool stalled;
        bool offline;
    };
    Conditions conditions() const;

    explicit Simulation(std::shared_ptr<client::Clock> clock);

private:
    std::shared_ptr<client::Clock> m_clock;
    mutable std::mutex m_lock;
    std::optional<uint64_t> m_bandwidth;
    Duration m_latency { 0 };
    double m_failure_rate { 0.0 };
    uint64_t m_seed { 1 };
    bool m_stalled { false };
    bool m_offline { false };
    std::vector<HttpRoute> m_http_routes;
    std::vector<SocketRoute> m_socket_routes;
    std::deque<AttemptRecord> m_recent;
    std::unordered_map<std::string, uint64_t> m_attempts;
    bool m_intercept_all { true };
};

// Installs (or with null removes) the simulation in a client state; later requests see it.
void set_simulation(client::SharedClientState& state, std::shared_ptr<Simulation> simulation);

} // namespace qel_part_http::simulation
