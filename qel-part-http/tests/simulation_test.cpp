// The simulated transport on its own: events, pacing, failures, stalls and time-outs on a manual clock.
#include "support.hpp"

#include <gtest/gtest.h>

using namespace test_support;
using namespace qel_part_http::simulation;

namespace {

// Records every event with the clock time it arrived at.
struct Recorder {
    // The same clock that drives the simulation, so recorded times are virtual and can be compared
    // exactly.
    std::shared_ptr<ManualClock> clock;
    std::vector<std::pair<Duration, TransportEvent>> events;

    // The returned sink captures `this`, so the recorder must stay at its address and outlive
    // every event its transfers can still deliver.
    TransportEventSink sink()
    {
        // Reading the clock from inside a callback works because `ManualClock::advance` releases
        // its lock before running one. It has also set the time to that callback's due time, so an
        // event due at 3.5 s is stamped 3.5 s even when the test advances to 4 s in one step.
        return [this](TransportEvent event) { events.emplace_back(clock->now(), std::move(event)); };
    }
    // Flattens each event to a short string, so one comparison checks the kinds, their order and
    // their payloads together. The arrival times are left out; tests that care read `events`
    // directly.
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto& [at, event] : events) {
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    // A missing content length prints as 0, so "head 200 0" does not tell an
                    // absent length from a length of zero. Progress totals are printed the same
                    // way.
                    if constexpr (std::is_same_v<E, event::Response>)
                        out.push_back(
                            "head " + std::to_string(e.status) + " " + std::to_string(e.content_length.value_or(0)));
                    else if constexpr (std::is_same_v<E, event::BodyChunk>)
                        out.push_back("chunk " + text(e.bytes));
                    else if constexpr (std::is_same_v<E, event::Progress>)
                        out.push_back("progress " + std::to_string(e.sent) + "/" + std::to_string(e.total.value_or(0)));
                    else if constexpr (std::is_same_v<E, event::Ended>)
                        out.push_back("end");
                    else if constexpr (std::is_same_v<E, event::Failed>)
                        out.push_back("failed: " + e.error.text());
                    else
                        out.push_back("other");
                },
                event);
        }
        return out;
    }
};

struct SimulationTest : ::testing::Test {
    // Declared first because members are initialised in order: the simulation and the recorder
    // below both copy this pointer.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Simulation> simulation = Simulation::with_clock(clock);
    Recorder recorder { clock, {} };

    // Adds a route that matches every request and returns a copy of `answer` each time. Routes are
    // tried in the order they were added, so a route added after this one is not reached.
    void answer(SimulatedResponse answer)
    {
        simulation->add_http_route({ [](std::string_view, std::string_view) { return true; },
            [answer](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> { return answer; } });
    }

    // Starts a transfer that reports to the fixture's recorder. Transfers started this way share
    // one log, so tests that need separate logs build the request by hand with a local `Recorder`.
    // The timeout is passed as `connect_timeout`, which also limits the quiet time between events,
    // as the stall test below shows.
    std::shared_ptr<TransferHandle> start(std::string method = "GET", std::string url = "http://sim.example/",
        PreparedBody body = PreparedNoBody {}, Duration timeout = 30s)
    {
        PreparedRequest request;
        request.method = std::move(method);
        request.url = std::move(url);
        request.body = std::move(body);
        request.connect_timeout = timeout;
        return simulation->start_transfer(std::move(request), recorder.sink());
    }
};

} // namespace

TEST_F(SimulationTest, HeadThenChunksAsCreditAllowsThenEnd)
{
    // Two chunks of 2 and 3 bytes, hence the length of 5 in the head.
    answer(response(200, { { "X", "1" } }, { "ab", "cde" }));
    auto handle = start();
    // Starting a transfer delivers nothing by itself; events come from clock callbacks. Advancing
    // by zero runs all callbacks due now, including those that a running callback schedules with
    // no delay.
    clock->advance();
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "head 200 5" }));
    clock->advance(1s);
    EXPECT_EQ(recorder.kinds().size(), 1u) << "nothing past the head without credit";
    // One credit pays for one chunk whatever its size. The head arrived without any, so this
    // credit releases "ab" and "cde" stays held.
    handle->grant_credit(1);
    clock->advance();
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "head 200 5", "chunk ab" }));
    // More credit than the one chunk left; the surplus is harmless and the end follows the last
    // chunk.
    handle->grant_credit(5);
    clock->advance();
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "head 200 5", "chunk ab", "chunk cde", "end" }));
    // The transfer has already reported its end, so no "failed: request cancelled" may be added
    // after it.
    handle->cancel();
    clock->advance();
    EXPECT_EQ(recorder.kinds().size(), 4u) << "cancel after the end changes nothing";
}

TEST_F(SimulationTest, EmptyAndBodilessResponsesEndWithoutCredit)
{
    // No chunks at all: with nothing to pay for, the end arrives although the test grants no
    // credit.
    answer(response(200, {}, {}));
    auto empty = start();
    clock->advance();
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "head 200 0", "end" }));

    // A response to HEAD and the statuses 204 and 304 carry no body in HTTP. The route still
    // supplies the chunk "dropped", so the expected length of 0 and the immediate end show that
    // the simulation discards it.
    for (auto [method, status] : { std::pair { "HEAD", 200 }, std::pair { "GET", 204 }, std::pair { "GET", 304 } }) {
        // A fresh simulation for each case, since a catch-all route added earlier to a shared one
        // would answer the later cases too.
        auto sim = Simulation::with_clock(clock);
        Recorder local { clock, {} };
        sim->add_http_route({ [](std::string_view, std::string_view) { return true; },
            [status](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> {
                return response(uint16_t(status), {}, { "dropped" });
            } });
        PreparedRequest request;
        request.method = method;
        request.url = "http://sim.example/";
        auto handle = sim->start_transfer(std::move(request), local.sink());
        clock->advance();
        EXPECT_EQ(local.kinds(), (std::vector<std::string> { "head " + std::to_string(status) + " 0", "end" }));
    }
}

TEST_F(SimulationTest, PacingLatencyAndBandwidth)
{
    // The schedule is 1 s of latency, then 40 bytes / 20 B/s = 2 s of upload, so the head is due
    // at 3 s. The 10-byte chunk needs another 10 / 20 = 0.5 s and lands at 3.5 s.
    simulation->set_latency(1s);
    simulation->set_bandwidth(20);
    answer(response(200, {}, { "0123456789" }));
    auto body = std::make_shared<Bytes>(Bytes(40, 'x'));
    auto handle = start("POST", "http://sim.example/upload", PreparedBytesBody { body });
    handle->grant_credit(4);
    // One millisecond short of the head: neither the upload progress nor the head may have arrived
    // yet.
    clock->advance(2999ms);
    EXPECT_TRUE(recorder.events.empty());
    clock->advance(1ms);
    ASSERT_EQ(recorder.kinds(), (std::vector<std::string> { "progress 40/40", "head 200 10" }));
    EXPECT_EQ(recorder.events[1].first, 3s) << "a 40-byte body at 20 B/s after 1 s latency: the head at 3 s";
    // Goes on to 4 s, past the last event, so the 3.5 s checked below comes from the callbacks'
    // own due times and not from where the clock stopped.
    clock->advance(1s);
    ASSERT_EQ(recorder.kinds().size(), 4u);
    EXPECT_EQ(recorder.events[2].first, 3500ms) << "a 10-byte chunk at 20 B/s takes half a second";
    EXPECT_EQ(recorder.events[3].first, 3500ms) << "the end follows at once";
}

TEST_F(SimulationTest, RoutesInOrderAndClaims)
{
    // With interception off, only a matching route makes the simulation claim a request, so with
    // no routes yet it claims nothing.
    simulation->set_intercept_all(false);
    EXPECT_FALSE(simulation->claims("GET", "http://sim.example/"));
    // The narrow route goes in before the catch-all. The URL ending in "/a" matches both, so its
    // status 201 proves that the first match wins.
    simulation->add_http_route({ [](std::string_view, std::string_view url) { return url.ends_with("/a"); },
        [](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> { return response(201); } });
    simulation->add_http_route({ [](std::string_view, std::string_view) { return true; },
        [](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> { return response(202); } });
    EXPECT_TRUE(simulation->claims("GET", "http://sim.example/b"));
    // Both transfers write to the same recorder. Each end is delivered by a later callback than
    // its head, and callbacks due at the same time run in scheduling order, so both heads come
    // before either end.
    auto a = start("GET", "http://sim.example/a");
    auto b = start("GET", "http://sim.example/b");
    clock->advance();
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "head 201 0", "head 202 0", "end", "end" }));

    auto unrouted = Simulation::with_clock(clock);
    Recorder local { clock, {} };
    EXPECT_TRUE(unrouted->claims("GET", "http://x.example/")) << "intercept_all by default";
    PreparedRequest request;
    request.method = "GET";
    request.url = "http://x.example/";
    // A request that is claimed but matches no route fails with an error naming its URL, and no
    // head is reported.
    auto handle = unrouted->start_transfer(request, local.sink());
    clock->advance();
    EXPECT_EQ(local.kinds(), (std::vector<std::string> { "failed: unexpected HTTP request: http://x.example/" }));
}

TEST_F(SimulationTest, FailAfterChunks)
{
    // The cases cover the edges of the count for a two-chunk body. With 0 the failure comes before
    // even the head, with 2 it takes the place of the end, and with 5 the count is never reached,
    // so the response ends normally.
    for (auto [after, expected] :
        { std::pair<uint64_t, std::vector<std::string>> { 0, { "failed: simulated connection failure" } },
            std::pair<uint64_t, std::vector<std::string>> {
                2, { "head 200 2", "chunk a", "chunk b", "failed: simulated connection failure" } },
            std::pair<uint64_t, std::vector<std::string>> { 5, { "head 200 2", "chunk a", "chunk b", "end" } } }) {
        auto sim = Simulation::with_clock(clock);
        Recorder local { clock, {} };
        auto answer = response(200, {}, { "a", "b" });
        answer.fail_after_chunks = after;
        sim->add_http_route({ [](std::string_view, std::string_view) { return true; },
            [answer](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> { return answer; } });
        PreparedRequest request;
        request.method = "GET";
        request.url = "http://sim.example/";
        auto handle = sim->start_transfer(request, local.sink());
        // More credit than there are chunks, so only the failure setting can cut the body short.
        handle->grant_credit(10);
        clock->advance();
        EXPECT_EQ(local.kinds(), expected) << after;
    }
}

TEST_F(SimulationTest, FailureDecisionIsDeterministic)
{
    // Returns the failure decision for 64 attempts. Each call builds its own simulation, so no
    // attempt counts carry over between runs and two runs with equal arguments can be compared.
    auto decisions = [](double rate, uint64_t seed) {
        auto sim = Simulation::with_clock(std::make_shared<ManualClock>());
        sim->set_failure_rate(rate);
        sim->set_seed(seed);
        std::vector<bool> out;
        // The 64 attempts cycle through 8 URLs, 8 attempts each, so the decisions cover both
        // different keys and repeated attempts on one key.
        for (int i = 0; i < 64; ++i)
            out.push_back(sim->record_attempt("GET", "http://sim.example/" + std::to_string(i % 8)));
        return out;
    };
    auto half = decisions(0.5, 7);
    EXPECT_EQ(half, decisions(0.5, 7)) << "same rate, seed and requests fail the same attempts";
    EXPECT_NE(half, decisions(0.5, 8));
    // The average at rate 0.5 is 32 failures. The bounds accept 11 to 53, wide enough to check
    // that the rate has an effect without fixing the exact pattern of the hash.
    auto failures = std::count(half.begin(), half.end(), true);
    EXPECT_GT(failures, 10);
    EXPECT_LT(failures, 54);
    auto none = decisions(0.0, 7);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    auto all = decisions(1.0, 7);
    EXPECT_EQ(std::count(all.begin(), all.end(), true), 64);

    // The attempt number enters the hash: the record counts attempts per key.
    auto sim = Simulation::with_clock(clock);
    // Recording an attempt needs neither a route nor a transfer; the decision it returns is
    // ignored here.
    sim->record_attempt("GET", "http://k/");
    sim->record_attempt("GET", "http://k/");
    EXPECT_EQ(sim->recent().back().attempt, 2u);

    // At rate 1.0 the injected failure wins over a matching route: the 200 response is never seen,
    // not even its head.
    simulation->set_failure_rate(1.0);
    answer(response(200));
    auto failed = start();
    clock->advance();
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "failed: simulated connection failure" }));
}

TEST_F(SimulationTest, StallsHoldEverythingAndIdleTimeoutFires)
{
    answer(response(200, {}, { "a" }));
    simulation->set_stalled(true);
    auto handle = start("GET", "http://sim.example/", PreparedNoBody {}, 500ms);
    // Stays under the 500 ms time-out, so the silence comes from the stall alone.
    clock->advance(400ms);
    EXPECT_TRUE(recorder.events.empty());
    simulation->set_stalled(false);
    clock->advance(10ms);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "head 200 1" })) << "resumes within 10 ms";

    // Idle: every delivered event restarts the time-out; with no credit nothing more arrives.
    clock->advance(499ms);
    EXPECT_EQ(recorder.kinds().size(), 1u);
    clock->advance(1ms);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::string> { "head 200 1", "failed: request timed out" }));

    Recorder stalled { clock, {} };
    // A stall holds back the response but not the time-out: this transfer never gets a head and
    // still fails once its 100 ms are over.
    simulation->set_stalled(true);
    PreparedRequest request;
    request.method = "GET";
    request.url = "http://sim.example/";
    request.connect_timeout = 100ms;
    auto second = simulation->start_transfer(request, stalled.sink());
    clock->advance(200ms);
    EXPECT_EQ(stalled.kinds(), (std::vector<std::string> { "failed: request timed out" }));
    simulation->set_stalled(false);
}

TEST_F(SimulationTest, OfflineAndCancel)
{
    answer(response(200, {}, { "a", "b" }));
    auto handle = start();
    // Credit granted before the head arrives is kept and then spent on the first chunk.
    handle->grant_credit(1);
    clock->advance();
    // Going offline breaks a transfer already under way. Chunk "b" has credit waiting for it, yet
    // the failure arrives instead.
    simulation->set_offline(true);
    handle->grant_credit(1);
    clock->advance();
    EXPECT_EQ(recorder.kinds(),
        (std::vector<std::string> { "head 200 2", "chunk a", "failed: simulated connection failure" }));

    // Back online first, so that the next transfer can fail only through its cancellation.
    simulation->set_offline(false);
    Recorder local { clock, {} };
    PreparedRequest request;
    request.method = "GET";
    request.url = "http://sim.example/";
    auto cancelled = simulation->start_transfer(request, local.sink());
    // Cancelled before the clock runs, so the failure is the only event. The full second that
    // follows shows that no head arrives later.
    cancelled->cancel();
    clock->advance(1s);
    EXPECT_EQ(local.kinds(), (std::vector<std::string> { "failed: request cancelled" }));
}

TEST(SimulationClock, SystemClockRunsOnTheTimerThread)
{
    // No clock is passed in, so nothing here is advanced by hand; the exchange completes in real
    // time while `block_on` waits for its wake.
    auto simulation = Simulation::create();
    simulation->add_http_route({ [](std::string_view, std::string_view) { return true; },
        [](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> { return response(200, {}, { "x" }); } });
    SharedClientState state;
    set_simulation(state, simulation);
    ClientConfig config = default_client_config();
    // A registry of this client's own, through which it reaches the simulation.
    config.simulation_registry = std::make_shared<SharedClientState>();
    config.simulation_registry->set_simulation(simulation);
    auto task = fetch_with_limit(build_client(config), HttpRequest::get("http://fixture.example/"), 100);
    auto result = block_on(task);
    // `block_on` gives up after five seconds, so the result may not be ready. Readiness and
    // success are asserted first because the last line dereferences the value.
    ASSERT_TRUE(result.is_ready());
    ASSERT_TRUE(result.value().has_value());
    EXPECT_EQ(text(result.value()->body), "x");
}

TEST(SimulationClock, ManyConcurrentExchangesOnTheTimerThread)
{
    auto simulation = Simulation::create();
    simulation->add_http_route({ [](std::string_view, std::string_view) { return true; },
        [](PreparedRequest request) -> std::expected<SimulatedResponse, HttpError> {
            // The body is the last character of the URL sent as 12 separate chunks: ".../7" gives
            // twelve times "7". A chunk delivered to the wrong exchange would therefore change a
            // body.
            std::vector<std::string> chunks(12, request.url.substr(request.url.size() - 1));
            return response(200, {}, chunks);
        } });
    ClientConfig config = default_client_config();
    config.simulation_registry = std::make_shared<SharedClientState>();
    config.simulation_registry->set_simulation(simulation);
    auto client = build_client(config);
    std::vector<std::thread> threads;
    // Atomic because all four threads increment it.
    std::atomic<int> good { 0 };
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds only because the threads are joined before those
        // locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // The remainder keeps the tag to one digit, which the route relies on when it
                // reads only the last character. At the same `i` the four threads use different
                // tags: for `i` = 9 they are 9, 0, 1 and 2.
                std::string tag = std::to_string((t + i) % 10);
                auto task = fetch_with_limit(client, HttpRequest::get("http://fixture.example/" + tag), 1000);
                auto result = block_on(task);
                if (result.is_ready() && result.value() && text(result.value()->body) == std::string(12, tag[0]))
                    ++good;
            }
        });
    }
    // Joined before the count is read, so every increment is in: 4 threads with 10 requests each
    // make 40.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good.load(), 40);
}
