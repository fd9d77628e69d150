// The choice of transport for each request, and the records kept of every exchange and WebSocket. An installed
// simulation serves the requests it claims; the client's own transport serves the rest. Whichever is chosen is
// wrapped so that each exchange leaves a `RequestRecord` in two registries (the shared state's and the process's).
// The wrapper only observes: it changes nothing that passes between transport and client.
#pragma once

#include "qel_part_http/client/clock.hpp"
#include "qel_part_http/client/transport.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qel_part_http::client {

// A transport that answers only the requests it claims, on a clock of its own (the simulated transport).
class ClaimingTransport : public Transport {
public:
    virtual bool claims(std::string_view method, std::string_view url) = 0;
    virtual std::shared_ptr<Clock> clock() = 0;
};

struct TransferCounters {
    uint64_t started { 0 };
    uint64_t in_flight { 0 };
    uint64_t succeeded { 0 };
    uint64_t failed { 0 };
    uint64_t bytes_sent { 0 };
    uint64_t bytes_received { 0 };
    uint64_t simulated_bytes_sent { 0 };
    uint64_t simulated_bytes_received { 0 };

    friend bool operator==(const TransferCounters&, const TransferCounters&) = default;
};

class RequestRecord {
public:
    RequestRecord(std::string method, std::string url, uint64_t id, bool simulated, Duration start);

    std::string method() const;
    std::string url() const;
    std::optional<std::string> error() const;
    TransferCounters counters() const;
    Duration duration() const;
    uint64_t id() const { return m_id; }
    bool simulated() const { return m_simulated; }
    Duration start() const { return m_start; }
    bool finished() const;

private:
    friend class RecordTracker;
    mutable std::mutex m_lock;
    std::string m_method;
    std::string m_url;
    std::optional<std::string> m_error;
    TransferCounters m_counters;
    Duration m_duration { 0 };
    uint64_t m_id;
    bool m_simulated;
    Duration m_start;
    bool m_finished { false };
};

class RequestRegistry {
public:
    static constexpr size_t capacity = 256;
    RequestRegistry();

    std::deque<std::shared_ptr<RequestRecord>> records() const;
    TransferCounters totals() const;
    Duration created() const { return m_created; }

private:
    friend class RecordTracker;
    // The totals change several times in every exchange, from whichever thread delivers its events: they are counted
    // without the lock, which guards only the ring of records.
    struct Totals {
        std::atomic<uint64_t> started { 0 };
        std::atomic<uint64_t> in_flight { 0 };
        std::atomic<uint64_t> succeeded { 0 };
        std::atomic<uint64_t> failed { 0 };
        std::atomic<uint64_t> bytes_sent { 0 };
        std::atomic<uint64_t> bytes_received { 0 };
        std::atomic<uint64_t> simulated_bytes_sent { 0 };
        std::atomic<uint64_t> simulated_bytes_received { 0 };
    };
    mutable std::mutex m_lock;
    std::deque<std::shared_ptr<RequestRecord>> m_records;
    Totals m_totals;
    Duration m_created;
};

// The process-wide registry, created on first use.
std::shared_ptr<RequestRegistry> process_registry();

// The record of one exchange or connection with the registries it counts in.
class RecordTracker {
public:
    static std::shared_ptr<RecordTracker> begin(
        std::shared_ptr<RequestRegistry> registry, std::string_view method, std::string_view url, bool simulated);
    // The same as a value, for a holder that is shared already.
    static RecordTracker start(
        std::shared_ptr<RequestRegistry> registry, std::string_view method, std::string_view url, bool simulated);
    void add_bytes(uint64_t sent, uint64_t received);
    // The first finish wins; none is success.
    void finish(std::optional<std::string> error);
    const std::shared_ptr<RequestRecord>& record() const { return m_record; }

private:
    template<typename F> void for_each_registry(F&& f);
    std::shared_ptr<RequestRecord> m_record;
    std::shared_ptr<RequestRegistry> m_registry;
    std::shared_ptr<RequestRegistry> m_process_registry;
};

class SharedClientState {
public:
    SharedClientState();
    const std::shared_ptr<RequestRegistry>& registry() const { return m_registry; }
    void set_simulation(std::shared_ptr<ClaimingTransport> simulation);
    std::shared_ptr<ClaimingTransport> simulation() const;

private:
    std::shared_ptr<RequestRegistry> m_registry;
    mutable std::mutex m_lock;
    std::shared_ptr<ClaimingTransport> m_simulation;
    // Whether a simulation is installed, read without the lock: every request asks, and nearly always none is.
    std::atomic<bool> m_has_simulation { false };
};

// The process's default state, created on first use.
std::shared_ptr<SharedClientState> shared_client_state();

// The client's own transport, built on first need and kept (configured transports are stored there from the start).
struct ClientTransportCache {
    std::mutex lock;
    std::shared_ptr<Transport> transport;
    // The recording wrapper of `transport` and the registry it counts in, made once instead of per exchange.
    std::shared_ptr<Transport> recording;
    std::shared_ptr<RequestRegistry> recording_registry;
    // The transport `recording` wraps.
    const Transport* recording_wraps { nullptr };
};

struct ClientTransportSettings;
std::shared_ptr<Transport> real_transport(const ClientTransportSettings& settings, ClientTransportCache& cache);

struct TransportChoice {
    std::shared_ptr<Transport> transport; // a recording wrapper
    std::shared_ptr<Clock> clock; // present when the simulation serves the request
    bool simulated { false };
};

TransportChoice transport_for_request(SharedClientState& state, const ClientTransportSettings& settings,
    ClientTransportCache& cache, std::string_view method, std::string_view url);

// The network transport (libcurl, see qel_part_http/linux/curl_transport.hpp). Where libcurl cannot be loaded it
// reports every capability clear and fails every transfer and WebSocket with "not supported on this platform".
std::shared_ptr<Transport> new_curl_transport(const ClientTransportSettings& settings);
TransportCapabilities curl_capabilities();

// Wraps `inner` so that every exchange and connection it starts is recorded in `registry` and the process registry.
std::shared_ptr<Transport> recording_transport(
    std::shared_ptr<Transport> inner, std::shared_ptr<RequestRegistry> registry, bool simulated);

} // namespace qel_part_http::client
