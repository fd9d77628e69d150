// Transport choice and the records of every exchange.
#include "support.hpp"

#include "qel_part_http/linux/curl_transport.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace test_support;
using namespace qel_part_http::simulation;

// One more request is begun than the list holds, so the oldest record drops out while the totals
// still count it. The trackers stay in a vector to keep all 257 exchanges unfinished until the
// checks are done.
TEST(RequestRegistry, KeepsTheNewest256AndCountsAll)
{
    auto registry = std::make_shared<RequestRegistry>();
    std::vector<std::shared_ptr<RecordTracker>> trackers;
    for (int i = 0; i < 257; ++i)
        trackers.push_back(RecordTracker::begin(registry, "GET", "http://r/" + std::to_string(i), false));
    // URLs run from r/0 to r/256. With 256 records kept, r/0 is gone and r/1 is at the front.
    auto records = registry->records();
    ASSERT_EQ(records.size(), 256u);
    EXPECT_EQ(records.front()->url(), "http://r/1");
    EXPECT_EQ(registry->totals().started, 257u);
    EXPECT_EQ(registry->totals().in_flight, 257u);
    EXPECT_LT(trackers[0]->record()->id(), trackers[1]->record()->id());

    // This tracker's record has already left the list, yet finishing it still moves the totals: in
    // flight goes from 257 to 256. The second finish and the late bytes must change nothing.
    trackers[0]->finish(std::nullopt);
    trackers[0]->finish("late");
    trackers[0]->add_bytes(10, 10);
    EXPECT_EQ(trackers[0]->record()->error(), std::nullopt) << "the first finish wins";
    EXPECT_EQ(registry->totals().succeeded, 1u);
    EXPECT_EQ(registry->totals().in_flight, 256u);
    EXPECT_EQ(registry->totals().bytes_received, 0u) << "bytes after the finish are ignored";
}

// Exchanges on many threads count into one registry at once: none of their counts may be lost.
TEST(RequestRegistry, TotalsFromManyThreadsAddUp)
{
    auto registry = std::make_shared<RequestRegistry>();
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while workers run. The rest is
        // captured by reference, which holds because the workers are joined before these locals
        // go.
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Threads 1 and 3 mark their exchanges as simulated, which makes 1000 of the 2000.
                auto tracker = RecordTracker::start(registry, "GET", "http://r/", t % 2 == 1);
                tracker.add_bytes(3, 5);
                tracker.add_bytes(1, 0);
                // For i from 0 to 499, every fifth exchange fails: 100 in each thread, 400 in all,
                // which is all / 5.
                tracker.finish(i % 5 == 0 ? std::optional<std::string>("failed") : std::nullopt);
                // Added after the finish, so it must not count; otherwise each exchange would show
                // 104 bytes sent instead of 4.
                tracker.add_bytes(100, 100);
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    TransferCounters totals = registry->totals();
    uint64_t all = threads * per_thread;
    EXPECT_EQ(totals.started, all);
    EXPECT_EQ(totals.in_flight, 0u);
    EXPECT_EQ(totals.failed, all / 5);
    EXPECT_EQ(totals.succeeded, all - all / 5);
    // Each exchange sends 3 + 1 = 4 bytes and receives 5 + 0 = 5, so 2000 of them give 8000 and
    // 10000.
    EXPECT_EQ(totals.bytes_sent, all * 4);
    EXPECT_EQ(totals.bytes_received, all * 5);
    EXPECT_EQ(totals.simulated_bytes_sent, all / 2 * 4) << "only the simulated half";
    EXPECT_EQ(totals.simulated_bytes_received, all / 2 * 5);
}

TEST(RecordingTransport, SimulatedExchangesCountBytesTwiceAndCancelRecordsCancelled)
{
    SimulatedWeb web;
    // The body comes in two chunks of 3 and 2 bytes, so the 5 expected below is a sum over chunks.
    web.route([](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> {
        return response(200, {}, { "abc", "de" });
    });
    auto client = web.client();
    HttpRequest request = HttpRequest::get("http://rec.example/");
    request.method = Method::Post;
    request.body = BytesBody { std::make_shared<Bytes>(Bytes(7, 'x')) };
    auto task = fetch_with_limit(client, request, 100);
    ASSERT_TRUE(run_until_ready(task, *web.clock).value().has_value());
    auto record = web.state->registry()->records().back();
    EXPECT_TRUE(record->simulated());
    EXPECT_EQ(record->method(), "POST");
    auto counters = record->counters();
    EXPECT_EQ(counters.bytes_received, 5u);
    EXPECT_EQ(counters.simulated_bytes_received, 5u);
    EXPECT_EQ(counters.bytes_sent, 7u);
    EXPECT_EQ(counters.simulated_bytes_sent, 7u);
    EXPECT_EQ(counters.succeeded, 1u);
    EXPECT_TRUE(record->finished());

    {
        // One poll starts the exchange, and the end of the block destroys the future before it has
        // finished. Dropping it this way is what cancels the request.
        auto future = client_send(client, HttpRequest::get("http://rec.example/cancel"));
        poll_once(future);
    }
    // Lets the simulation run on after the cancel, so that a later event has its chance to
    // overwrite the error.
    web.clock->advance();
    auto cancelled = web.state->registry()->records().back();
    EXPECT_EQ(cancelled->error(), "cancelled") << "the Failed event that follows leaves it unchanged";
    EXPECT_EQ(cancelled->counters().failed, 1u);
}

TEST(TransportChoice, SimulationServesOnlyWhatItClaims)
{
    auto state = std::make_shared<SharedClientState>();
    auto clock = std::make_shared<ManualClock>();
    auto simulation = Simulation::with_clock(clock);
    // With this off, a request that no route claims passes on to the client's own transport.
    simulation->set_intercept_all(false);
    simulation->add_http_route({ [](std::string_view, std::string_view url) { return url.starts_with("http://sim."); },
        [](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> { return response(200); } });
    ClientConfig config = default_client_config();
    config.simulation_registry = state;
    // The client's own transport: the network one where libcurl cannot be loaded (these hosts must not be looked up).
    config.transport = qel_part_http::linux::new_curl_transport(
        ClientTransportSettings {}, qel_part_http::linux::new_curl_runtime({ { "libqel-absent-curl.so" }, {} }));
    auto client = build_client(config);

    auto real_first = client_send(client, HttpRequest::get("http://sim.example/"));
    auto result = poll_once(real_first);
    ASSERT_TRUE(result.is_ready()) << "without a simulation the network transport answers at once";
    EXPECT_EQ(result.value().error().text(), "not supported on this platform");

    // The client was built before this call and is not rebuilt: it finds the simulation through
    // the shared state when it sends.
    set_simulation(*state, simulation);
    auto simulated = client_send(client, HttpRequest::get("http://sim.example/"));
    EXPECT_EQ(run_until_ready(simulated, *clock).value()->status, 200);
    auto refused = client_send(client, HttpRequest::get("http://real.example/"));
    EXPECT_EQ(poll_once(refused).value().error().text(), "not supported on this platform")
        << "a request the simulation does not claim goes to the client's own transport";

    // Three requests were sent so far, in this order: refused without a simulation, answered by
    // the simulation, refused as unclaimed. The indexes below rely on that order.
    auto records = state->registry()->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_FALSE(records[0]->simulated());
    EXPECT_TRUE(records[1]->simulated());
    EXPECT_EQ(records[2]->error(), "not supported on this platform");

    // Clearing the simulation sends the URL that just got a 200 back to the client's own
    // transport.
    set_simulation(*state, nullptr);
    auto after = client_send(client, HttpRequest::get("http://sim.example/"));
    EXPECT_EQ(poll_once(after).value().error().text(), "not supported on this platform");
}

TEST(RecordingTransport, SocketsAreRecorded)
{
    auto clock = std::make_shared<ManualClock>();
    auto simulation = Simulation::with_clock(clock);
    simulation->add_socket_route({ [](std::string_view, std::string_view) { return true; },
        [](WebSocketMessage message) -> std::expected<WebSocketMessage, HttpError> { return message; } });
    auto registry = std::make_shared<RequestRegistry>();
    auto transport = recording_transport(simulation, registry, true);
    PreparedRequest request;
    request.method = "GET";
    request.url = "wss://socket.example/";
    // Declared before the socket, so it outlives the callback that writes to it. Only the variant
    // index of each event is kept: the last check pins the order of events, not their contents.
    std::vector<int> events;
    auto socket
        = transport->start_websocket(request, [&](WebSocketEvent event) { events.push_back(int(event.index())); });
    clock->advance();
    // The route echoes the message, so the 5 bytes of "hello" count once as sent and once as
    // received.
    socket->send(ws::Text { "hello" }, [](std::expected<void, HttpError>) {});
    socket->grant_credit(1);
    clock->advance();
    // The clock is not advanced after this, so the record must be finished and the last event
    // delivered by the close itself.
    socket->close(1000, "");
    auto record = registry->records().back();
    EXPECT_EQ(record->counters().bytes_sent, 5u);
    EXPECT_EQ(record->counters().bytes_received, 5u);
    EXPECT_EQ(record->counters().succeeded, 1u) << "closing through the handle counts as success";
    EXPECT_EQ(events, (std::vector<int> { 0, 1, 2 }));
}
