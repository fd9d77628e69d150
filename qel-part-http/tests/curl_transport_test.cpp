// The transport where libcurl cannot be loaded, and where its thread cannot be started.
#include "curl_support.hpp"

#include <gtest/gtest.h>

using namespace curl_support;
namespace linux_curl = qel_part_http::linux;

namespace {

// The only library name offered is one not expected to exist, so loading fails even on a machine
// that has libcurl.
std::shared_ptr<Transport> transport_without_libcurl()
{
    return linux_curl::new_curl_transport({}, linux_curl::new_curl_runtime({ { "libqel-absent-curl.so" }, {} }));
}

// The replaced spawn reports failure and drops the thread function without running it. The counter
// is shared because the runtime keeps the callback after this function returns.
std::shared_ptr<Transport> transport_without_thread(std::shared_ptr<std::atomic<int>> attempts)
{
    linux_curl::CurlRuntimeOptions options;
    options.spawn = [attempts](std::string_view name, std::move_only_function<void()>) {
        EXPECT_EQ(name, "qel-http-curl");
        ++*attempts;
        return false;
    };
    return linux_curl::new_curl_transport({}, linux_curl::new_curl_runtime(std::move(options)));
}

} // namespace

TEST(CurlTransport, WithoutLibcurlEverythingIsNotSupported)
{
    auto transport = transport_without_libcurl();
    EXPECT_EQ(transport->capabilities(), TransportCapabilities {});

    EventLog log;
    auto handle = transport->start_transfer(prepared("GET", "http://127.0.0.1:9/"), log.sink());
    // The vector is read without the log's lock, which works because the event is delivered inside
    // start_transfer. The fatal assertion also guards the indexing below.
    ASSERT_EQ(log.events.size(), 1u) << "answered at once, on the caller's thread";
    EXPECT_EQ(std::get<event::Failed>(log.events[0]).error.text(), "not supported on this platform");
    // Using the handle after the failure must be harmless and add no second event, so the count
    // stays at 1.
    handle->grant_credit(4);
    handle->cancel();
    EXPECT_EQ(log.events.size(), 1u);

    std::vector<WebSocketEvent> ws_events;
    // The sink refers to `ws_events` on the stack; as with the transfer, the failure must be there
    // as soon as the call returns.
    auto socket = transport->start_websocket(
        prepared("GET", "ws://127.0.0.1:9/"), [&](WebSocketEvent e) { ws_events.push_back(std::move(e)); });
    ASSERT_EQ(ws_events.size(), 1u);
    EXPECT_EQ(std::get<ws_event::Failed>(ws_events[0]).error.text(), "not supported on this platform");
    std::vector<std::string> completions;
    // Flattens each completion to "ok" or its error text, so that one comparison checks number,
    // order and outcome.
    auto record = [&](std::expected<void, HttpError> r) { completions.push_back(r ? "ok" : r.error().text()); };
    socket->send(ws::Text { "hi" }, record);
    socket->check(record);
    socket->close(1000, "bye");
    socket->grant_credit(1);
    // Two entries for four calls: send and check each take a completion, while close and
    // grant_credit have none to report through.
    EXPECT_EQ(
        completions, (std::vector<std::string> { "not supported on this platform", "not supported on this platform" }));

    // Through the client the request fails the same way.
    ClientConfig config = default_client_config();
    config.transport = transport;
    config.simulation_registry = std::make_shared<SharedClientState>();
    auto future = client_send(build_client(config), HttpRequest::get("http://127.0.0.1:9/"));
    // Polled a single time with no waiting, so the failure has to be ready on the first poll.
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value().error().text(), "not supported on this platform");
}

// Unlike the tests around it, this one uses the default runtime, so its expectations depend on the
// libcurl found on the machine.
TEST(CurlTransport, ProcessTransportReportsTheInstalledLibrary)
{
    auto caps = curl_capabilities();
    EXPECT_TRUE(caps.has(Capability::FollowsRedirectsInClient));
    EXPECT_TRUE(caps.has(Capability::ClientIdentity));
    EXPECT_FALSE(caps.has(Capability::KeepsCookies));
    EXPECT_FALSE(caps.has(Capability::ServerTrustQuestions));
    // A transport built from default options must agree with the process-wide query.
    EXPECT_EQ(new_curl_transport({})->capabilities(), caps);
}

TEST(CurlTransport, TransfersFailWhenTheThreadCannotStart)
{
    auto attempts = std::make_shared<std::atomic<int>>(0);
    auto transport = transport_without_thread(attempts);
    // Both rounds share one transport but use a new log, so each transfer must receive its own
    // failure, including the second, for which no thread start is tried.
    for (int i = 0; i < 2; ++i) {
        EventLog log;
        // The returned handle is dropped at once; the failure has already been delivered by then.
        transport->start_transfer(prepared("GET", "http://127.0.0.1:9/"), log.sink());
        ASSERT_EQ(log.events.size(), 1u) << "failed at once instead of waiting for a thread that never runs";
        EXPECT_EQ(std::get<event::Failed>(log.events[0]).error.text(), "the HTTP transfer thread could not be started");
    }
    // Two transfers but one call of spawn: the failed start is remembered by the runtime and
    // answers later transfers too.
    EXPECT_EQ(attempts->load(), 1) << "the thread is started once, with no second attempt";

    ClientConfig config = default_client_config();
    config.transport = transport;
    config.simulation_registry = std::make_shared<SharedClientState>();
    auto future = client_send(build_client(config), HttpRequest::get("http://127.0.0.1:9/"));
    // A single poll again: the client must pass on the thread failure without waiting, with its
    // text unchanged.
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value().error().text(), "the HTTP transfer thread could not be started");
}
