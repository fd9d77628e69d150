// Simulated WebSockets: open, echo under credit, close replies, the queue limit, and failures at the open step.
#include "support.hpp"

#include <gtest/gtest.h>

using namespace test_support;
using namespace qel_part_http::simulation;

namespace {

// Records socket events as strings in arrival order. Its sink captures `this`, so the log must
// stay in place while a socket can still report.
struct SocketLog {
    std::shared_ptr<ManualClock> clock;
    std::vector<std::string> events;

    WebSocketSink sink()
    {
        return [this](WebSocketEvent event) {
            // Only text messages are expected: `std::get` throws on any other kind. The last
            // branch takes whatever remains and reads its `error`.
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, ws_event::Opened>)
                        events.push_back("opened " + e.protocol.value_or("-"));
                    else if constexpr (std::is_same_v<E, ws_event::Message>)
                        events.push_back("message " + std::get<ws::Text>(e.message).text);
                    else if constexpr (std::is_same_v<E, ws_event::Closed>)
                        events.push_back("closed " + std::to_string(e.code) + " " + e.reason);
                    else
                        events.push_back("failed: " + e.error.text());
                },
                event);
        };
    }
};

// Collects the outcome of sends and checks in completion order, "ok" or the error's text. Each
// call to `next` gives a new callback that appends to the same list, so the object must outlive
// them.
struct Completions {
    std::vector<std::string> results;
    WebSocketCompletion next()
    {
        return
            [this](std::expected<void, HttpError> result) { results.push_back(result ? "ok" : result.error().text()); };
    }
};

struct WebSocketTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Simulation> simulation = Simulation::with_clock(clock);
    SocketLog log { clock, {} };
    Completions done;

    // Matches both "ws" and "wss" URLs. The handler covers three outcomes by text: "bye" answers
    // with a close, "break" returns an error, and anything else is echoed, so "one" gives "echo
    // one".
    void echo_route()
    {
        simulation->add_socket_route({ [](std::string_view, std::string_view url) { return url.starts_with("ws"); },
            [](WebSocketMessage message) -> std::expected<WebSocketMessage, HttpError> {
                auto& text = std::get<ws::Text>(message).text;
                if (text == "bye")
                    return ws::Close { 1000, "done" };
                if (text == "break")
                    return std::unexpected(HttpError::other("handler refused"));
                return ws::Text { "echo " + text };
            } });
    }

    // Starts a socket that reports to the fixture's log. The opening is reported only once the
    // clock is advanced, and `timeout` limits that step.
    std::shared_ptr<WebSocketHandle> connect(std::vector<std::string> protocols = {}, Duration timeout = 30s)
    {
        PreparedRequest request;
        request.method = "GET";
        request.url = "wss://socket.example/chat";
        request.subprotocols = std::move(protocols);
        request.connect_timeout = timeout;
        return simulation->start_websocket(std::move(request), log.sink());
    }
};

} // namespace

TEST_F(WebSocketTest, EchoUnderCreditAndCloseReply)
{
    echo_route();
    // Both protocols are offered in order of preference, and the socket opens with the first.
    auto socket = connect({ "chat.v2", "chat.v1" });
    clock->advance();
    EXPECT_EQ(log.events, (std::vector<std::string> { "opened chat.v2" }));

    socket->send(ws::Text { "one" }, done.next());
    socket->send(ws::Text { "two" }, done.next());
    clock->advance();
    EXPECT_EQ(log.events.size(), 1u) << "replies wait for credit";
    // Each credit releases one waiting reply, in the order of the sends.
    socket->grant_credit(1);
    clock->advance();
    EXPECT_EQ(log.events, (std::vector<std::string> { "opened chat.v2", "message echo one" }));
    socket->grant_credit(1);
    clock->advance();
    EXPECT_EQ(log.events.back(), "message echo two");

    // The close is reported during the send itself: the clock is not advanced, and both credits
    // granted so far were spent on the echoes.
    socket->send(ws::Text { "bye" }, done.next());
    EXPECT_EQ(log.events.back(), "closed 1000 done");
    // After the close, sends and checks still complete, but with "request cancelled". That gives
    // five results: three accepted sends, then these two.
    socket->send(ws::Text { "late" }, done.next());
    socket->check(done.next());
    EXPECT_EQ(done.results, (std::vector<std::string> { "ok", "ok", "ok", "request cancelled", "request cancelled" }));
}

TEST_F(WebSocketTest, NoProtocolRequestedAndHandlerErrors)
{
    echo_route();
    auto socket = connect();
    clock->advance();
    EXPECT_EQ(log.events, (std::vector<std::string> { "opened -" }));
    // A handler error shows up twice, as the socket's failure event and as the result of the send
    // that caused it, both before `send` returns.
    socket->send(ws::Text { "break" }, done.next());
    EXPECT_EQ(log.events.back(), "failed: handler refused");
    EXPECT_EQ(done.results, (std::vector<std::string> { "handler refused" }));
}

TEST_F(WebSocketTest, QueueFullRefusesTheSendButKeepsTheSocket)
{
    echo_route();
    auto socket = connect();
    clock->advance();
    // One send more than the queue holds. Without credit no reply leaves the queue, so sends 0 to
    // 63 fill its 64 places and number 64 is refused.
    for (int i = 0; i < 65; ++i)
        socket->send(ws::Text { std::to_string(i) }, done.next());
    ASSERT_EQ(done.results.size(), 65u);
    EXPECT_EQ(done.results[63], "ok");
    EXPECT_EQ(done.results[64], "simulated WebSocket queue full");
    socket->check(done.next());
    EXPECT_EQ(done.results.back(), "ok") << "the socket stays open";
    // More credit than needed. The log then holds the opening and 64 echoes, 65 events in all, and
    // ends with 63 because the refused message gets no reply.
    socket->grant_credit(100);
    clock->advance();
    EXPECT_EQ(log.events.size(), 65u);
    EXPECT_EQ(log.events.back(), "message echo 63");
}

TEST_F(WebSocketTest, OpenStepFailures)
{
    // With no matching route the socket fails at the open step, so this case has to run before
    // `echo_route` is called.
    auto unrouted = connect();
    clock->advance();
    EXPECT_EQ(log.events, (std::vector<std::string> { "failed: simulated connection failure" }));

    echo_route();
    // The latency of 2 s is longer than the 1 s time-out given below, so the time-out comes first
    // and the socket never opens.
    simulation->set_latency(2s);
    log.events.clear();
    auto late = connect({}, 1s);
    clock->advance(2s);
    EXPECT_EQ(log.events, (std::vector<std::string> { "failed: request timed out" }));

    log.events.clear();
    // The latency is cleared so that the injected failure is due at once and an advance of zero
    // reaches it.
    simulation->set_latency(Duration::zero());
    simulation->set_failure_rate(1.0);
    auto injected = connect();
    clock->advance();
    EXPECT_EQ(log.events, (std::vector<std::string> { "failed: simulated connection failure" }));
}

TEST_F(WebSocketTest, ClosedByTheClientBeforeOpening)
{
    echo_route();
    auto socket = connect();
    // Closed before the clock has run the open step. The log gets the client's own code and
    // reason, and advancing afterwards must not open the socket.
    socket->close(1001, "going away");
    clock->advance();
    EXPECT_EQ(log.events, (std::vector<std::string> { "closed 1001 going away" })) << "never reports Opened";
}
