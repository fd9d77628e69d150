/*
 * Plays the network for HTTP requests and WebSockets inside the process. Simulation holds the
 * routes and network conditions; its start methods record the attempt, look for a matching route
 * and build an exchange or a socket that reports events through a sink. Delivery goes in steps
 * scheduled on the clock, so latency, bandwidth and stalls become delays, and body chunks and
 * messages also wait for the consumer's credit. Clock callbacks hold only weak references, so the
 * returned handle is what keeps an exchange or socket alive. Sinks are called with the object's
 * lock released, because they may call back into the handle.
 */
#include "qel_part_http/simulation/simulation.hpp"

#include "qel_async/timer.hpp"
#include "qel_base/hash.hpp"

#include <cmath>
#include <limits>

namespace qel_part_http::simulation {

using namespace client;
using Lock = std::unique_lock<std::mutex>;

namespace {

// Nothing signals the end of a stall, so a stalled step looks again after this delay.
constexpr Duration stall_retry = std::chrono::milliseconds(10);

HttpError simulated_failure()
{
    return HttpError::other("simulated connection failure");
}

// Compares before adding, so the sum cannot wrap: for a = 4294967290 and b = 10 the limit is
// 4294967285, a is above it, and the result is the maximum 4294967295.
uint32_t saturating_add(uint32_t a, uint32_t b)
{
    return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

// One started request: its pending answer, the body still to deliver and the consumer's credit.
struct SimulatedExchange : std::enable_shared_from_this<SimulatedExchange> {
    std::string url;
    Duration timeout;
    std::shared_ptr<Simulation> simulation;
    TransportEventSink sink;

    // Guards the state below. It is not recursive, so it must be released before calling the sink,
    // fail or pump.
    std::mutex lock;
    // The route's answer until the first delivery step takes it; empty from then on.
    std::optional<std::expected<SimulatedResponse, HttpError>> pending;
    // Number of delivered chunks after which the exchange breaks off; empty when it runs to its
    // end.
    std::optional<uint64_t> fail_after;
    std::deque<Bytes> chunks;
    // Clock time of the last delivered event, from which the idle time is measured.
    Duration last_activity { 0 };
    uint64_t delivered { 0 };
    uint32_t credit { 0 };
    bool head_delivered { false };
    bool finished { false };
    // True while a delivery step is outstanding, so that there is at most one. It starts true
    // because start_transfer schedules the first step itself.
    bool delivery_scheduled { true };
    uint64_t request_body_size { 0 };

    client::Clock& clock() { return *simulation->clock(); }

    // The first ending wins: once `finished` is set, a later cancel, time-out or failure does
    // nothing, and the sink gets a single final event.
    void fail(HttpError error)
    {
        {
            Lock guard(lock);
            if (finished)
                return;
            finished = true;
            chunks.clear();
            pending.reset();
        }
        sink(event::Failed { std::move(error) });
    }

    void schedule_delivery(Duration delay)
    {
        clock().schedule(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->deliver();
        });
    }

    void schedule_timeout_check(Duration delay)
    {
        clock().schedule(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->check_timeout();
        });
    }

    // One delivery step: hands out the head, one chunk, the end or a failure, then lets pump
    // schedule the next step.
    void deliver()
    {
        {
            Lock guard(lock);
            if (finished)
                return;
        }
        auto conditions = simulation->conditions();
        if (conditions.offline) {
            fail(simulated_failure());
            return;
        }
        // `delivery_scheduled` stays true during the retries, so a grant of credit cannot start a
        // second chain of steps. `last_activity` is not touched either, so a long stall ends in a
        // time-out.
        if (conditions.stalled) {
            schedule_delivery(stall_retry);
            return;
        }
        std::optional<TransportEvent> event;
        bool head_now = false;
        {
            Lock guard(lock);
            delivery_scheduled = false;
            if (pending) {
                auto outcome = std::move(*pending);
                pending.reset();
                if (!outcome) {
                    finished = true;
                    event = event::Failed { std::move(outcome.error()) };
                } else if (outcome->fail_after_chunks == 0u) {
                    // A limit of 0 chunks fails before the head is reported.
                    finished = true;
                    event = event::Failed { simulated_failure() };
                } else {
                    fail_after = outcome->fail_after_chunks;
                    // The length is summed up front because the head states it before a chunk goes
                    // out: chunks of 10, 20 and 5 bytes give 35.
                    uint64_t length = 0;
                    for (auto& chunk : outcome->body) {
                        length += chunk.size();
                        chunks.push_back(std::move(chunk));
                    }
                    head_delivered = true;
                    head_now = true;
                    event = event::Response { outcome->status, std::move(outcome->headers), url, length };
                }
            } else if (fail_after && *fail_after == delivered) {
                // With a limit of 2, two chunks go out and a following step fails, dropping the
                // rest. A body with fewer chunks than the limit never reaches it and ends
                // normally.
                finished = true;
                chunks.clear();
                event = event::Failed { simulated_failure() };
            } else if (!chunks.empty()) {
                // The flag was cleared above, so the pump of a later grant can start delivery
                // again.
                if (credit == 0)
                    return;
                credit -= 1;
                delivered += 1;
                event = event::BodyChunk { std::move(chunks.front()) };
                chunks.pop_front();
            } else {
                finished = true;
                event = event::Ended {};
            }
        }
        // The upload is reported once, as complete, and ahead of the response head.
        if (head_now && request_body_size > 0)
            sink(event::Progress { request_body_size, request_body_size });
        {
            Duration now = clock().now();
            Lock guard(lock);
            last_activity = now;
        }
        sink(std::move(*event));
        // Runs after the sink, so credit granted inside the sink already counts. If that grant
        // scheduled a step, `delivery_scheduled` makes this call do nothing.
        pump();
    }

    // Schedules the next step unless one is outstanding, the head is still due, or a chunk waits
    // without credit. An empty queue needs no credit, so the end of the body follows without a
    // grant. The delay is the time the next chunk takes at the current bandwidth.
    void pump()
    {
        auto bandwidth = simulation->conditions().bandwidth;
        Duration delay { 0 };
        {
            Lock guard(lock);
            if (finished || delivery_scheduled || !head_delivered)
                return;
            if (!chunks.empty() && credit == 0)
                return;
            delivery_scheduled = true;
            delay = transfer_time(bandwidth, chunks.empty() ? 0 : chunks.front().size());
        }
        schedule_delivery(delay);
    }

    // Events do not reschedule this check; it works out the idle time and returns for the
    // remainder. With a time-out of 30 s and a last event at 10 s, the check at 30 s finds 20 s
    // elapsed and comes back at 40 s.
    void check_timeout()
    {
        Duration remaining { 0 };
        {
            Lock guard(lock);
            if (finished)
                return;
            Duration now = clock().now();
            // A clock reading at or before the last activity counts as no idle time, so the
            // difference never goes negative.
            Duration elapsed = now > last_activity ? now - last_activity : Duration::zero();
            if (elapsed < timeout)
                remaining = timeout - elapsed;
        }
        // Idle time-out: every delivered event starts it afresh.
        if (remaining == Duration::zero())
            fail(HttpError::timed_out());
        else
            schedule_timeout_check(remaining);
    }
};

class SimulatedTransferHandle final : public TransferHandle {
public:
    explicit SimulatedTransferHandle(std::shared_ptr<SimulatedExchange> exchange)
        : m_exchange(std::move(exchange))
    { }
    void grant_credit(uint32_t n) override
    {
        {
            Lock guard(m_exchange->lock);
            m_exchange->credit = saturating_add(m_exchange->credit, n);
        }
        // Called after the guard's scope, since pump takes the same lock.
        m_exchange->pump();
    }
    // Delivery here never waits for a decision, so there is nothing to answer.
    void answer(uint64_t, TransportDecision) override { }
    // The consumer still gets a final Failed event with the cancelled error, unless the exchange
    // has already finished.
    void cancel() override { m_exchange->fail(HttpError::cancelled()); }

private:
    std::shared_ptr<SimulatedExchange> m_exchange;
};

// One connected WebSocket: replies wait in the incoming queue until the consumer grants credit.
struct SimulatedSocket : std::enable_shared_from_this<SimulatedSocket> {
    // Most replies that may wait for credit. Beyond it a send fails but the socket stays open.
    static constexpr size_t queue_limit = 64;

    std::string url;
    std::shared_ptr<Simulation> simulation;
    WebSocketSink sink;
    SocketHandler handler;

    std::mutex lock;
    std::deque<WebSocketMessage> incoming;
    uint32_t credit { 0 };
    bool closed { false };
    bool delivery_scheduled { false };

    client::Clock& clock() { return *simulation->clock(); }

    bool is_closed()
    {
        Lock guard(lock);
        return closed;
    }

    // Shares the `closed` flag with close, so whichever comes first reports the only final event.
    // Waiting messages are dropped.
    void fail(HttpError error)
    {
        {
            Lock guard(lock);
            if (closed)
                return;
            closed = true;
            incoming.clear();
        }
        sink(ws_event::Failed { std::move(error) });
    }

    void close(uint16_t code, std::string reason)
    {
        {
            Lock guard(lock);
            if (closed)
                return;
            closed = true;
            incoming.clear();
        }
        sink(ws_event::Closed { code, std::move(reason) });
    }

    // The deadline is tested first, so a connection stalled until then times out instead of
    // retrying for ever. With a latency of 50 ms and a time-out of 30 ms the first step already
    // finds the deadline passed.
    void open_step(std::optional<std::string> protocol, Duration deadline, bool failed)
    {
        if (is_closed())
            return;
        auto conditions = simulation->conditions();
        if (!(clock().now() < deadline)) {
            fail(HttpError::timed_out());
        } else if (conditions.offline || failed || !handler) {
            fail(simulated_failure());
        } else if (conditions.stalled) {
            clock().schedule(stall_retry, [weak = weak_from_this(), protocol, deadline, failed] {
                if (auto self = weak.lock())
                    self->open_step(protocol, deadline, failed);
            });
        } else {
            sink(ws_event::Opened { std::move(protocol) });
        }
    }

    // Schedules a step only when a message is waiting and credit is there. It runs after each
    // event that could supply either: a queued reply, a grant or a finished step.
    void pump()
    {
        Duration delay { 0 };
        {
            Lock guard(lock);
            if (closed || delivery_scheduled || credit == 0 || incoming.empty())
                return;
            delivery_scheduled = true;
            // This takes the simulation's lock while the socket's is held. Code holding the
            // simulation's lock must therefore not take a socket's lock, or the two could
            // deadlock.
            delay = transfer_time(simulation->conditions().bandwidth, payload_length(incoming.front()));
        }
        schedule_delivery(delay);
    }

    void schedule_delivery(Duration delay)
    {
        clock().schedule(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->deliver();
        });
    }

    void deliver()
    {
        auto conditions = simulation->conditions();
        if (conditions.offline) {
            fail(simulated_failure());
            return;
        }
        if (conditions.stalled) {
            // `delivery_scheduled` stays true here, so pump adds no second step while the stall
            // lasts.
            schedule_delivery(stall_retry);
            return;
        }
        std::optional<WebSocketMessage> message;
        {
            Lock guard(lock);
            delivery_scheduled = false;
            // The socket may have closed since the step was scheduled; its queue is then already
            // empty.
            if (closed || credit == 0)
                return;
            if (!incoming.empty()) {
                credit -= 1;
                message = std::move(incoming.front());
                incoming.pop_front();
            }
        }
        if (message)
            sink(ws_event::Message { std::move(*message) });
        pump();
    }
};

class SimulatedSocketHandle final : public WebSocketHandle {
public:
    explicit SimulatedSocketHandle(std::shared_ptr<SimulatedSocket> socket)
        : m_socket(std::move(socket))
    { }

    // Runs the route's handler within the call and queues its reply as an incoming message. Each
    // path calls the completion exactly once, and always without the socket's lock.
    void send(WebSocketMessage message, WebSocketCompletion completion) override
    {
        auto& socket = *m_socket;
        if (socket.is_closed()) {
            completion(std::unexpected(HttpError::cancelled()));
            return;
        }
        // Each message counts as an attempt under its own key, so the failure rate applies to
        // sends as well as to connecting.
        if (socket.simulation->record_attempt("WS-SEND", socket.url)) {
            socket.fail(simulated_failure());
            completion(std::unexpected(simulated_failure()));
            return;
        }
        if (!socket.handler) {
            socket.fail(HttpError::unsupported());
            completion(std::unexpected(HttpError::unsupported()));
            return;
        }
        auto reply = socket.handler(std::move(message));
        if (!reply) {
            // The error is copied here because the completion below needs it too.
            socket.fail(reply.error());
            completion(std::unexpected(std::move(reply.error())));
            return;
        }
        if (auto* close = std::get_if<ws::Close>(&*reply)) {
            // A Close reply ends the socket, yet the send itself succeeded and completes without
            // an error.
            socket.close(close->code, close->reason);
            completion({});
            return;
        }
        {
            Lock guard(socket.lock);
            if (socket.incoming.size() >= SimulatedSocket::queue_limit) {
                // Released early because the completion may call back into this handle, which
                // takes the lock again.
                guard.unlock();
                completion(std::unexpected(HttpError::other("simulated WebSocket queue full")));
                return;
            }
            socket.incoming.push_back(std::move(*reply));
        }
        completion({});
        socket.pump();
    }

    void check(WebSocketCompletion completion) override
    {
        if (m_socket->is_closed())
            completion(std::unexpected(HttpError::cancelled()));
        else
            completion({});
    }

    void close(uint16_t code, std::string reason) override { m_socket->close(code, std::move(reason)); }

    void grant_credit(uint32_t n) override
    {
        {
            Lock guard(m_socket->lock);
            m_socket->credit = saturating_add(m_socket->credit, n);
        }
        m_socket->pump();
    }

private:
    std::shared_ptr<SimulatedSocket> m_socket;
};

// The first match in order of registration wins. The result points into `routes`, so the caller's
// vector must outlive it.
template<typename Route>
const Route* find_route(const std::vector<Route>& routes, std::string_view method, std::string_view url)
{
    for (const auto& route : routes) {
        if (route.matcher(method, url))
            return &route;
    }
    return nullptr;
}

} // namespace

Duration SystemClock::now()
{
    return process_clock_elapsed();
}

void SystemClock::schedule(Duration delay, std::move_only_function<void()> callback)
{
    qel_async::timer_schedule(delay, std::move(callback));
}

Duration transfer_time(std::optional<uint64_t> bandwidth, uint64_t size)
{
    if (!bandwidth)
        return Duration::zero();
    double seconds = double(size) / double(*bandwidth == 0 ? 1 : *bandwidth);
    return Duration(int64_t(std::llround(seconds * 1e9)));
}

Simulation::Simulation(std::shared_ptr<client::Clock> clock)
    : m_clock(std::move(clock))
{ }

std::shared_ptr<Simulation> Simulation::create()
{
    return with_clock(std::make_shared<SystemClock>());
}

// The start methods call shared_from_this, so a Simulation has to be owned by a shared_ptr, as it
// is when made here.
std::shared_ptr<Simulation> Simulation::with_clock(std::shared_ptr<client::Clock> clock)
{
    return std::make_shared<Simulation>(std::move(clock));
}

// When set, claims accepts every request; an HTTP request without a route then gets the
// "unexpected HTTP request" error.
void Simulation::set_intercept_all(bool intercept_all)
{
    Lock guard(m_lock);
    m_intercept_all = intercept_all;
}

void Simulation::add_http_route(HttpRoute route)
{
    Lock guard(m_lock);
    m_http_routes.push_back(std::move(route));
}

void Simulation::add_socket_route(SocketRoute route)
{
    Lock guard(m_lock);
    m_socket_routes.push_back(std::move(route));
}

// Read anew for each chunk or message, so a change also affects transfers already running.
void Simulation::set_bandwidth(std::optional<uint64_t> bytes_per_second)
{
    Lock guard(m_lock);
    m_bandwidth = bytes_per_second;
}

// Read when a transfer or connection starts; a later change leaves those already started as they
// are.
void Simulation::set_latency(Duration latency)
{
    Lock guard(m_lock);
    m_latency = latency;
}

// Compared with a draw from 0 up to but not including 1: a rate of 0 fails no attempt by chance, a
// rate of 1 fails each one.
void Simulation::set_failure_rate(double rate)
{
    Lock guard(m_lock);
    m_failure_rate = rate;
}

void Simulation::set_seed(uint64_t seed)
{
    Lock guard(m_lock);
    m_seed = seed;
}

void Simulation::set_stalled(bool stalled)
{
    Lock guard(m_lock);
    m_stalled = stalled;
}

// Fails new attempts and also breaks running exchanges and sockets at their next delivery step.
void Simulation::set_offline(bool offline)
{
    Lock guard(m_lock);
    m_offline = offline;
}

Simulation::Conditions Simulation::conditions() const
{
    Lock guard(m_lock);
    return { m_bandwidth, m_latency, m_stalled, m_offline };
}

// Counts the attempt and decides whether it fails. The draw depends only on the method, URL,
// attempt number and seed, so a repeated run fails the same attempts, however requests to
// different URLs interleave.
bool Simulation::record_attempt(std::string_view method, std::string_view url)
{
    std::string key = std::string(method) + " " + std::string(url);
    Lock guard(m_lock);
    uint64_t n = ++m_attempts[key];
    bool failed = true;
    // Offline skips the draw and keeps `failed` true, but the attempt is still counted and
    // recorded.
    if (!m_offline) {
        uint64_t h = qel::fnv1a64(key);
        // The attempt number enters the hash so that a retry gets a draw of its own; the shifts
        // and multiplications below spread small differences over all bits.
        h = h ^ (n * 0x9E3779B97F4A7C15ull) ^ m_seed;
        uint64_t z = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z = z ^ (z >> 31);
        // Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). A
        // value of 2^52 gives 0.5, which fails at a rate of 0.6 but not at 0.3.
        double u = double(z >> 11) * 0x1.0p-53;
        failed = m_failure_rate > u;
    }
    m_recent.push_back({ std::string(method), std::string(url), n, failed });
    if (m_recent.size() > recent_capacity)
        m_recent.pop_front();
    return failed;
}

std::deque<AttemptRecord> Simulation::recent() const
{
    Lock guard(m_lock);
    return m_recent;
}

bool Simulation::claims(std::string_view method, std::string_view url)
{
    // The matchers are copied and called without the lock, so one that calls back into the
    // simulation does not deadlock.
    std::vector<Matcher> matchers;
    bool intercept_all;
    {
        Lock guard(m_lock);
        intercept_all = m_intercept_all;
        if (!intercept_all) {
            for (const auto& route : m_http_routes)
                matchers.push_back(route.matcher);
            for (const auto& route : m_socket_routes)
                matchers.push_back(route.matcher);
        }
    }
    if (intercept_all)
        return true;
    for (const auto& matcher : matchers) {
        if (matcher(method, url))
            return true;
    }
    return false;
}

TransportCapabilities Simulation::capabilities()
{
    TransportCapabilities capabilities;
    for (size_t flag : { 0, 1, 2, 3, 11, 12, 13 })
        capabilities.flags[flag] = true;
    return capabilities;
}

// The responder runs at once, within this call; only the delivery of its answer is delayed.
// Failures also arrive through the sink, so a handle is returned in either case.
std::shared_ptr<TransferHandle> Simulation::start_transfer(PreparedRequest request, TransportEventSink sink)
{
    // Copied now because the request is moved into the responder, while both are needed
    // afterwards.
    std::string method = request.method;
    std::string url = request.url;
    Duration timeout = request.connect_timeout;
    bool failed = record_attempt(method, url);
    // A body of unknown size counts as 0: it adds no upload time and reports no progress.
    uint64_t body_size = stated_body_size(request.body).value_or(0);
    std::vector<HttpRoute> routes;
    {
        Lock guard(m_lock);
        routes = m_http_routes;
    }
    std::expected<SimulatedResponse, HttpError> outcome = std::unexpected(simulated_failure());
    if (!failed) {
        if (const HttpRoute* route = find_route(routes, method, url))
            outcome = route->responder(std::move(request));
        else
            outcome = std::unexpected(HttpError::other("unexpected HTTP request: " + url));
    }
    // HTTP allows no body in these answers, so whatever the responder supplied is dropped and the
    // length is reported as 0.
    if (outcome && (method == "HEAD" || outcome->status == 204 || outcome->status == 304))
        outcome->body.clear();
    Duration delay;
    {
        Lock guard(m_lock);
        // Latency plus upload time: 50 ms and 1000 bytes at 10000 per second give 150 ms, and the
        // responder's own delay comes on top.
        delay = m_latency + transfer_time(m_bandwidth, body_size);
    }
    if (outcome)
        delay += outcome->delay;

    auto exchange = std::make_shared<SimulatedExchange>();
    exchange->url = url;
    exchange->timeout = timeout;
    exchange->simulation = shared_from_this();
    exchange->sink = std::move(sink);
    exchange->pending = std::move(outcome);
    exchange->request_body_size = body_size;
    // Idle time counts from the start of the request, so the wait for the head is also subject to
    // the time-out.
    exchange->last_activity = m_clock->now();
    // Scheduled only after the fields are filled in, since the steps read them.
    exchange->schedule_delivery(delay);
    exchange->schedule_timeout_check(timeout);
    return std::make_shared<SimulatedTransferHandle>(std::move(exchange));
}

// A missing route or a failed attempt is not reported here: open_step finds the empty handler or
// the `failed` flag and sends the failure through the sink.
std::shared_ptr<WebSocketHandle> Simulation::start_websocket(PreparedRequest request, WebSocketSink sink)
{
    std::vector<SocketRoute> routes;
    {
        Lock guard(m_lock);
        routes = m_socket_routes;
    }
    const SocketRoute* route = find_route(routes, request.method, request.url);
    bool failed = record_attempt(request.method, request.url);
    auto socket = std::make_shared<SimulatedSocket>();
    socket->url = request.url;
    socket->simulation = shared_from_this();
    socket->sink = std::move(sink);
    if (route)
        socket->handler = route->handler;
    std::optional<std::string> protocol;
    // The simulated server accepts the first subprotocol offered.
    if (!request.subprotocols.empty())
        protocol = request.subprotocols.front();
    // An absolute time fixed before the latency, so latency and stall retries both use up the same
    // time-out.
    Duration deadline = m_clock->now() + request.connect_timeout;
    m_clock->schedule(
        conditions().latency, [weak = std::weak_ptr<SimulatedSocket>(socket), protocol, deadline, failed] {
            if (auto self = weak.lock())
                self->open_step(protocol, deadline, failed);
        });
    return std::make_shared<SimulatedSocketHandle>(std::move(socket));
}

void set_simulation(client::SharedClientState& state, std::shared_ptr<Simulation> simulation)
{
    state.set_simulation(std::move(simulation));
}

} // namespace qel_part_http::simulation
