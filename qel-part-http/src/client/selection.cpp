/*
 * Chooses the transport for a request and keeps count of what passes through it. A simulation that
 * claims the request comes first; otherwise a real transport is taken from a cache, or built when
 * the cache has none. The chosen transport is wrapped so that its events pass through a tracker
 * before they reach the client. The tracker writes to the request's own record and to the totals
 * of two registries, the client's and the process's. Records and caches are guarded by locks, the
 * totals are atomics.
 */
#include "qel_part_http/client/selection.hpp"

#include "qel_part_http/client/client.hpp"

#include <atomic>

namespace qel_part_http::client {

Duration process_clock_elapsed()
{
    // Set by the first call, so times count from there and not from the start of the process.
    static const auto origin = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::now() - origin;
    if (elapsed < std::chrono::steady_clock::duration::zero())
        return Duration::zero();
    return std::chrono::duration_cast<Duration>(elapsed);
}

RequestRecord::RequestRecord(std::string method, std::string url, uint64_t id, bool simulated, Duration start)
    : m_method(std::move(method))
    , m_url(std::move(url))
    , m_id(id)
    , m_simulated(simulated)
    , m_start(start)
{
    // A record is born in flight; RecordTracker::finish later moves it to succeeded or failed.
    m_counters.started = 1;
    m_counters.in_flight = 1;
}

std::string RequestRecord::method() const
{
    std::lock_guard guard(m_lock);
    return m_method;
}

std::string RequestRecord::url() const
{
    std::lock_guard guard(m_lock);
    return m_url;
}

std::optional<std::string> RequestRecord::error() const
{
    std::lock_guard guard(m_lock);
    return m_error;
}

TransferCounters RequestRecord::counters() const
{
    std::lock_guard guard(m_lock);
    return m_counters;
}

Duration RequestRecord::duration() const
{
    std::lock_guard guard(m_lock);
    return m_duration;
}

bool RequestRecord::finished() const
{
    std::lock_guard guard(m_lock);
    return m_finished;
}

RequestRegistry::RequestRegistry()
    : m_created(process_clock_elapsed())
{ }

std::deque<std::shared_ptr<RequestRecord>> RequestRegistry::records() const
{
    std::lock_guard guard(m_lock);
    // A copy of the list, so the caller can walk it without the lock; the records themselves are
    // shared and may still change.
    return m_records;
}

TransferCounters RequestRegistry::totals() const
{
    auto read = [](const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); };
    // Positional, so the order must match the fields of TransferCounters. The counters are read
    // one by one, and the result may mix values from slightly different moments.
    return { read(m_totals.started), read(m_totals.in_flight), read(m_totals.succeeded), read(m_totals.failed),
        read(m_totals.bytes_sent), read(m_totals.bytes_received), read(m_totals.simulated_bytes_sent),
        read(m_totals.simulated_bytes_received) };
}

std::shared_ptr<RequestRegistry> process_registry()
{
    // Kept past the end of main: a request still running on a worker at exit records into it.
    static const auto* registry = new std::shared_ptr<RequestRegistry>(std::make_shared<RequestRegistry>());
    return *registry;
}

namespace {

void add_to(std::atomic<uint64_t>& counter, uint64_t amount)
{
    if (amount)
        counter.fetch_add(amount, std::memory_order_relaxed);
}

// Lowers the count, but not below zero.
void remove_one(std::atomic<uint64_t>& counter)
{
    uint64_t value = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads `value`, so the test against zero is made again on the current
    // count.
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) { }
}

} // namespace

// Both pointers are used unchecked, so the registry given to start must not be null. It must also
// differ from the process registry, or each amount would be added twice to the same totals.
template<typename F> void RecordTracker::for_each_registry(F&& f)
{
    for (auto* registry : { m_registry.get(), m_process_registry.get() })
        f(*registry);
}

std::shared_ptr<RecordTracker> RecordTracker::begin(
    std::shared_ptr<RequestRegistry> registry, std::string_view method, std::string_view url, bool simulated)
{
    return std::make_shared<RecordTracker>(start(std::move(registry), method, url, simulated));
}

// Opens the record and enters it in both registries at once, before the transport has been called.
RecordTracker RecordTracker::start(
    std::shared_ptr<RequestRegistry> registry, std::string_view method, std::string_view url, bool simulated)
{
    static std::atomic<uint64_t> next_id { 1 };
    Duration start = process_clock_elapsed();
    uint64_t id = next_id.fetch_add(1);
    RecordTracker tracker;
    tracker.m_record = std::make_shared<RequestRecord>(std::string(method), std::string(url), id, simulated, start);
    tracker.m_registry = std::move(registry);
    tracker.m_process_registry = process_registry();
    tracker.for_each_registry([&](RequestRegistry& r) {
        add_to(r.m_totals.started, 1);
        add_to(r.m_totals.in_flight, 1);
        // Guards only the list; the totals above need no lock.
        std::lock_guard guard(r.m_lock);
        r.m_records.push_back(tracker.m_record);
        // Drops the oldest record, even one still in flight. Its tracker keeps it alive and the
        // totals are not reduced.
        if (r.m_records.size() > RequestRegistry::capacity)
            r.m_records.pop_front();
    });
    return tracker;
}

void RecordTracker::add_bytes(uint64_t sent, uint64_t received)
{
    auto& record = *m_record;
    {
        std::lock_guard guard(record.m_lock);
        // Once a request has finished, late bytes are ignored in the record and the totals alike.
        if (record.m_finished)
            return;
        record.m_counters.bytes_sent += sent;
        record.m_counters.bytes_received += received;
        if (record.m_simulated) {
            record.m_counters.simulated_bytes_sent += sent;
            record.m_counters.simulated_bytes_received += received;
        }
    }
    // Runs after the record's lock is released, so the record and registry locks are never held
    // together here.
    for_each_registry([&](RequestRegistry& r) {
        add_to(r.m_totals.bytes_sent, sent);
        add_to(r.m_totals.bytes_received, received);
        if (record.m_simulated) {
            add_to(r.m_totals.simulated_bytes_sent, sent);
            add_to(r.m_totals.simulated_bytes_received, received);
        }
    });
}

// The first call decides the outcome and later ones do nothing, so in_flight drops once per
// request. A cancel followed by a Failed event stays recorded as "cancelled".
void RecordTracker::finish(std::optional<std::string> error)
{
    auto& record = *m_record;
    bool failed = error.has_value();
    {
        std::lock_guard guard(record.m_lock);
        if (record.m_finished)
            return;
        record.m_finished = true;
        Duration now = process_clock_elapsed();
        record.m_duration = now > record.m_start ? now - record.m_start : Duration::zero();
        record.m_error = std::move(error);
        auto& counters = record.m_counters;
        if (counters.in_flight > 0)
            counters.in_flight -= 1;
        if (failed)
            counters.failed += 1;
        else
            counters.succeeded += 1;
    }
    for_each_registry([&](RequestRegistry& r) {
        remove_one(r.m_totals.in_flight);
        add_to(failed ? r.m_totals.failed : r.m_totals.succeeded, 1);
    });
}

SharedClientState::SharedClientState()
    : m_registry(std::make_shared<RequestRegistry>())
{ }

void SharedClientState::set_simulation(std::shared_ptr<ClaimingTransport> simulation)
{
    // Declared before the guard and so destroyed after it: the old simulation's destructor runs
    // without the lock held.
    std::shared_ptr<ClaimingTransport> previous;
    std::lock_guard guard(m_lock);
    // Has to come before the exchange below, which moves `simulation` away and leaves it null.
    m_has_simulation.store(simulation != nullptr, std::memory_order_release);
    previous = std::exchange(m_simulation, std::move(simulation));
}

std::shared_ptr<ClaimingTransport> SharedClientState::simulation() const
{
    // Spares requests the lock while no simulation is set. A true flag is only a hint: the pointer
    // is read under the lock and may be null by then.
    if (!m_has_simulation.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard guard(m_lock);
    return m_simulation;
}

std::shared_ptr<SharedClientState> shared_client_state()
{
    // Kept past the end of main, as the process registry above.
    static const auto* state = new std::shared_ptr<SharedClientState>(std::make_shared<SharedClientState>());
    return *state;
}

namespace {

// An exchange's events on their way to the client, counted in its record: the sink and the tracker in one object.
class RecordingSink final : public TransportEventSink::Target {
public:
    RecordingSink(RecordTracker tracker, TransportEventSink sink)
        : m_tracker(std::move(tracker))
        , m_sink(std::move(sink))
    { }

    // Counts first and forwards last, because forwarding moves the event away. When the client
    // sees Ended or Failed, the record is already finished.
    void call(TransportEvent&& event) override
    {
        if (auto* chunk = std::get_if<event::BodyChunk>(&event)) {
            m_tracker.add_bytes(0, chunk->bytes.size());
        } else if (auto* progress = std::get_if<event::Progress>(&event)) {
            // Progress reports a running total, so only the growth is added: with 300 counted, a
            // report of 1000 adds 700, and a repeated 1000 adds nothing. The read and the add lock
            // separately, so these events must come one at a time.
            uint64_t counted = m_tracker.record()->counters().bytes_sent;
            if (progress->sent > counted)
                m_tracker.add_bytes(progress->sent - counted, 0);
        } else if (std::holds_alternative<event::Ended>(event)) {
            m_tracker.finish(std::nullopt);
        } else if (auto* failed = std::get_if<event::Failed>(&event)) {
            m_tracker.finish(failed->error.text());
        }
        m_sink(std::move(event));
    }
    RecordTracker& tracker() { return m_tracker; }

private:
    RecordTracker m_tracker;
    TransportEventSink m_sink;
};

// Kept apart from the sink: a transport may hold the sink for as long as its transfer lives, and the sink must not
// hold the transfer's handle in turn.
class RecordingTransferHandle final : public TransferHandle {
public:
    RecordingTransferHandle(std::shared_ptr<TransferHandle> inner, std::shared_ptr<RecordingSink> recording)
        : m_inner(std::move(inner))
        , m_recording(std::move(recording))
    { }
    void grant_credit(uint32_t n) override { m_inner->grant_credit(n); }
    void answer(uint64_t token, TransportDecision decision) override { m_inner->answer(token, std::move(decision)); }
    void cancel() override
    {
        // Marked before the inner cancel, so that an event the transport sends in response cannot
        // change the recorded outcome.
        m_recording->tracker().finish("cancelled");
        m_inner->cancel();
    }

private:
    std::shared_ptr<TransferHandle> m_inner;
    std::shared_ptr<RecordingSink> m_recording;
};

class RecordingWebSocketHandle final : public WebSocketHandle {
public:
    RecordingWebSocketHandle(std::shared_ptr<WebSocketHandle> inner, std::shared_ptr<RecordTracker> tracker)
        : m_inner(std::move(inner))
        , m_tracker(std::move(tracker))
    { }
    void send(WebSocketMessage message, WebSocketCompletion completion) override
    {
        // Measured now, because the message is moved into the inner send below.
        uint64_t length = payload_length(message);
        m_inner->send(std::move(message),
            [tracker = m_tracker, length, completion = std::move(completion)](
                std::expected<void, HttpError> result) mutable {
                // Only messages reported as sent are counted; the record is updated before the
                // caller's completion runs.
                if (result)
                    tracker->add_bytes(length, 0);
                completion(std::move(result));
            });
    }
    void check(WebSocketCompletion completion) override { m_inner->check(std::move(completion)); }
    void close(uint16_t code, std::string reason) override
    {
        // Closing from this side counts as success at once. Messages that arrive afterwards still
        // reach the client but are no longer counted.
        m_tracker->finish(std::nullopt);
        m_inner->close(code, std::move(reason));
    }
    void grant_credit(uint32_t n) override { m_inner->grant_credit(n); }

private:
    std::shared_ptr<WebSocketHandle> m_inner;
    std::shared_ptr<RecordTracker> m_tracker;
};

// Wraps a transport without changing its answers. Each start call opens a new record, and the sink
// and the returned handle share its tracker.
class RecordingTransport final : public Transport {
public:
    RecordingTransport(std::shared_ptr<Transport> inner, std::shared_ptr<RequestRegistry> registry, bool simulated)
        : m_inner(std::move(inner))
        , m_registry(std::move(registry))
        , m_simulated(simulated)
    { }

    TransportCapabilities capabilities() override { return m_inner->capabilities(); }
    // Forwarded because Transport has a default for this, which would otherwise hide the inner
    // transport's answer.
    bool grants_head_credit() override { return m_inner->grants_head_credit(); }

    std::shared_ptr<TransferHandle> start_transfer(PreparedRequest request, TransportEventSink sink) override
    {
        // The record must exist before the inner call, since a transport may send events before
        // start_transfer returns. The method and URL are also read here, before the request is
        // moved.
        auto recording = std::make_shared<RecordingSink>(
            RecordTracker::start(m_registry, request.method, request.url, m_simulated), std::move(sink));
        auto handle = m_inner->start_transfer(std::move(request), TransportEventSink::adopt(recording));
        return std::make_shared<RecordingTransferHandle>(std::move(handle), std::move(recording));
    }

    std::shared_ptr<WebSocketHandle> start_websocket(PreparedRequest request, WebSocketSink sink) override
    {
        auto tracker = RecordTracker::begin(m_registry, request.method, request.url, m_simulated);
        // Holds its own reference to the tracker, as the one outside is moved into the handle
        // below.
        WebSocketSink recording = [tracker, sink](WebSocketEvent event) {
            if (auto* message = std::get_if<ws_event::Message>(&event))
                tracker->add_bytes(0, payload_length(message->message));
            else if (std::holds_alternative<ws_event::Closed>(event))
                tracker->finish(std::nullopt);
            else if (auto* failed = std::get_if<ws_event::Failed>(&event))
                tracker->finish(failed->error.text());
            sink(std::move(event));
        };
        auto handle = m_inner->start_websocket(std::move(request), std::move(recording));
        return std::make_shared<RecordingWebSocketHandle>(std::move(handle), std::move(tracker));
    }

private:
    std::shared_ptr<Transport> m_inner;
    std::shared_ptr<RequestRegistry> m_registry;
    bool m_simulated;
};

} // namespace

std::shared_ptr<Transport> recording_transport(
    std::shared_ptr<Transport> inner, std::shared_ptr<RequestRegistry> registry, bool simulated)
{
    return std::make_shared<RecordingTransport>(std::move(inner), std::move(registry), simulated);
}

// The settings count only when the cache is empty; a cached transport is returned whatever they
// say.
std::shared_ptr<Transport> real_transport(const ClientTransportSettings& settings, ClientTransportCache& cache)
{
    {
        std::lock_guard guard(cache.lock);
        if (cache.transport)
            return cache.transport;
    }
    // Built without the lock, so two threads may both get here. Each returns its own transport,
    // and the last one stored stays in the cache.
    auto built = new_curl_transport(settings);
    std::shared_ptr<Transport> previous;
    std::lock_guard guard(cache.lock);
    previous = std::exchange(cache.transport, built);
    return built;
}

TransportChoice transport_for_request(SharedClientState& state, const ClientTransportSettings& settings,
    ClientTransportCache& cache, std::string_view method, std::string_view url)
{
    TransportChoice choice;
    // The local pointer keeps the simulation alive even if another thread replaces it between the
    // claim and its use.
    if (auto simulation = state.simulation(); simulation && simulation->claims(method, url)) {
        choice.clock = simulation->clock();
        choice.simulated = true;
        // The clock is taken above because the pointer is moved away here. This wrapper is made
        // anew for each claimed request and isn't cached.
        choice.transport = recording_transport(std::move(simulation), state.registry(), true);
        return choice;
    }
    {
        // Once made, the wrapper serves every later request under one look at the cache.
        std::lock_guard guard(cache.lock);
        // The wrapper is reused only if it wraps the transport now in the cache and records into
        // this state's registry.
        if (cache.recording && cache.transport && cache.recording_wraps == cache.transport.get()
            && cache.recording_registry == state.registry()) {
            choice.transport = cache.recording;
            return choice;
        }
    }
    auto inner = real_transport(settings, cache);
    // As the guard comes after it, a replaced wrapper is destroyed once the lock is released.
    std::shared_ptr<Transport> previous;
    std::lock_guard guard(cache.lock);
    // Tested again because another thread may have filled the cache between the two locks. If
    // threads A and B both built a transport and B's was stored last, a wrapper around A's fails
    // the early test on the next request and is replaced by one around B's.
    if (!cache.recording || cache.transport != inner || cache.recording_wraps != inner.get()
        || cache.recording_registry != state.registry()) {
        previous = std::exchange(cache.recording, recording_transport(inner, state.registry(), false));
        cache.recording_registry = state.registry();
        cache.recording_wraps = inner.get();
    }
    choice.transport = cache.recording;
    return choice;
}

} // namespace qel_part_http::client
