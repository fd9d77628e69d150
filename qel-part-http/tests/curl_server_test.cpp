// The network transport against real servers on 127.0.0.1: Python's http.server, the fixture handler and nginx.
#include "curl_driver.hpp"
#include "curl_support.hpp"
#include "servers.hpp"

#include "qel_part_http/client/conditional.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

using namespace curl_support;
using namespace test_servers;

namespace {

// The transport gets the runtime that process_curl_runtime returns, not one made for the test.
// Tests that count handles or step the driver by hand make their own with new_curl_runtime
// instead, so that nothing else can have used it before them.
std::shared_ptr<Transport> network_transport(ClientTransportSettings settings = {})
{
    return qel_part_http::linux::new_curl_transport(settings, qel_part_http::linux::process_curl_runtime());
}

// The registry is replaced even when the caller's config brings one, so two clients built here do
// not share that state. The config is taken by value, which leaves the caller's copy as it was.
HttpClient network_client(ClientConfig config = default_client_config())
{
    config.simulation_registry = std::make_shared<SharedClientState>();
    return build_client(std::move(config));
}

// Binary mode keeps the bytes as given, which the length checks rely on. The stream closes when it
// goes out of scope, so the content is on disk before the caller starts a request for it. The
// directory must exist already, since an ofstream does not create one.
void write_file(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class PlainServer : public ::testing::Test {
protected:
    // The files are in place before the server starts. The fatal assertion matters: googletest
    // skips the test body after a fatal failure in SetUp, so no test dereferences a null server.
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("site"));
        write_file(dir.file("site/hello.txt"), "hello world\n");
        write_file(dir.file("site/large.bin"), std::string(200000, 'x'));
        std::string error;
        server = start_http_server(dir, dir.file("site"), error);
        ASSERT_TRUE(server) << error;
    }
    // Declared before the server so that it is destroyed after it: the directory outlives the
    // process that serves from it.
    TempDir dir;
    std::unique_ptr<Server> server;
};

class Fixture : public FixtureServerTest { };

class Nginx : public ::testing::Test {
protected:
    // Here the page is written after the start, because it goes into the www directory under dir,
    // which this fixture does not create itself. The same member order as in PlainServer keeps the
    // directory alive until the server has gone.
    void SetUp() override
    {
        std::string error;
        server = start_nginx(dir, error);
        ASSERT_TRUE(server) << error;
        write_file(dir.file("www/page.html"), "<p>over h2</p>");
    }
    TempDir dir;
    std::unique_ptr<NginxServer> server;
};

// The parameter of the suites below: whether the test's own thread has an event loop, which
// decides who drives libcurl.
enum class Driving : uint8_t { TransportThread, CallerLoop };

// Runs a test's exchanges from a thread without a loop watch, where the transport thread drives libcurl, or from one
// whose poll loop drives them.
template<typename Base> class Driven : public Base, public ::testing::WithParamInterface<Driving> {
protected:
    // The loop is set up on the test's thread before the server and before the test body makes a
    // transport or client, so the exchanges find it from the first start on.
    void SetUp() override
    {
        if (this->GetParam() == Driving::CallerLoop)
            m_loop.emplace();
        Base::SetUp();
    }
    // Teardown runs in the reverse order. Transports, clients and logs are locals of the test body
    // and have gone by now, so the loop outlives the objects that may have registered with it. In
    // the other mode the optional is empty and the reset does nothing.
    void TearDown() override
    {
        Base::TearDown();
        m_loop.reset();
    }
    // Engaged only in CallerLoop mode; its absence is what selects the transport thread.
    std::optional<LoopScope> m_loop;
};

using PlainServerDriven = Driven<PlainServer>;
using FixtureDriven = Driven<Fixture>;
using NginxDriven = Driven<Nginx>;

// Gives the two runs readable names, such as Both/FixtureDriven.SilentServerTimesOut/CallerLoop,
// in place of an index. Googletest accepts only letters, digits and underscores here, and the
// names must differ within a suite.
std::string driving_name(const ::testing::TestParamInfo<Driving>& info)
{
    return info.param == Driving::CallerLoop ? "CallerLoop" : "TransportThread";
}

// An absent header comes back as nullopt, which compares unequal to any expected text, so a check
// against a literal also fails when the header is missing.
std::optional<std::string> header(const HeaderList& headers, std::string_view name)
{
    return find_header(headers, name);
}

// A body that is not a whole number of libcurl's pieces, with bytes that show any reordering.
std::string patterned_body()
{
    // 3 MiB and 123 bytes make 3145851. With pieces of 16384 bytes that is 192 full ones and a
    // rest of 123, so the short last piece is covered too.
    std::string body((3u << 20) + 123, '\0');
    // The step of 7 alone would repeat every 26 bytes; the i / 4096 term moves the pattern on by
    // one more letter per block. Byte 0 is 'a' and byte 1 is 'h'; byte 4096 is 'v' where the step
    // alone would give 'u'. Neighbouring 16384-byte pieces start six letters apart, so swapping
    // them changes the body.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char('a' + (i * 7 + i / 4096) % 26);
    return body;
}

} // namespace

// Each TEST_P of the three suites runs once per mode. The TEST_F cases below stay outside this,
// since they either build a TransportLoop and run its rounds themselves or need no second mode.
INSTANTIATE_TEST_SUITE_P(
    Both, PlainServerDriven, ::testing::Values(Driving::TransportThread, Driving::CallerLoop), driving_name);
INSTANTIATE_TEST_SUITE_P(
    Both, FixtureDriven, ::testing::Values(Driving::TransportThread, Driving::CallerLoop), driving_name);
INSTANTIATE_TEST_SUITE_P(
    Both, NginxDriven, ::testing::Values(Driving::TransportThread, Driving::CallerLoop), driving_name);

// Checks what the client reports about a plain answer against a file of known size: "hello world"
// and its newline are 12 bytes, which must show up as the stated length, as the bytes received and
// as the body.
TEST_P(PlainServerDriven, GetAndHeadThroughTheClient)
{
    auto client = network_client();
    auto got = fetch(client, HttpRequest::get(server->url("/hello.txt")));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "hello world\n");
    EXPECT_EQ(got->content_length, 12u);
    EXPECT_EQ(got->url, server->url("/hello.txt"));
    ASSERT_TRUE(got->metrics);
    EXPECT_EQ(got->metrics->protocol, "http/1.0") << "http.server answers HTTP/1.0";
    EXPECT_EQ(got->metrics->remote_address, "127.0.0.1");
    EXPECT_EQ(got->metrics->bytes_received, 12u);
    EXPECT_TRUE(got->metrics->total);

    // A HEAD answer states the length a GET would have, 12, but sends no body. A transport that
    // waited for those bytes would hang or fail here instead of ending with an empty body.
    HttpRequest head = HttpRequest::get(server->url("/hello.txt"));
    head.method = Method::Head;
    auto headed = fetch(client, head);
    ASSERT_TRUE(headed) << headed.error().text();
    EXPECT_EQ(headed->status, 200);
    EXPECT_EQ(headed->body, "");
    EXPECT_EQ(header(headed->headers, "content-length"), "12");

    // An error status is still an answer: the result holds a response, and only its status says
    // 404. The error side is kept for exchanges that brought no usable response.
    auto missing = fetch(client, HttpRequest::get(server->url("/absent")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(PlainServer, CreditGrantedOnTheTransportThreadAppliesAtOnce)
{
    using namespace qel_part_http::linux;
    // The test stands in for the transport thread: it owns driver and loop and calls run_round
    // itself. That makes it certain which calls happen inside a round and which outside.
    auto runtime = new_curl_runtime({});
    CurlDriver driver { *runtime->library(), runtime->library()->multi_init() };
    TransportLoop loop(driver);
    std::vector<TransportEvent> events;
    // Three outcomes are kept apart: empty means no head arrived, false that the grant was
    // refused, true that it was applied in place.
    std::optional<bool> applied;
    auto record = std::make_unique<StartRecord>();
    record->request = prepared("GET", server->url("/hello.txt"));
    // The sink and the later check name the transfer by this id, since there is no handle when a
    // record is queued directly.
    record->id = 1;
    // Like the client, the sink grants when the head arrives; the body read with the head must find that credit.
    record->http_sink = [&](TransportEvent event) {
        if (std::holds_alternative<event::Response>(event))
            applied = TransportLoop::grant_in_place(driver, 1, 4);
        events.push_back(std::move(event));
    };
    enqueue_curl_command(driver, command::Start { std::move(record) });
    // The queued start is taken up in this round. Once it returns, the test is outside a round
    // again, and a grant in place must be refused whatever state transfer 1 is in.
    loop.run_round(0);
    EXPECT_FALSE(TransportLoop::grant_in_place(driver, 1, 4)) << "outside a round grants go through the queue";
    auto ended = [&] { return !events.empty() && std::holds_alternative<event::Ended>(events.back()); };
    // The number of rounds is bounded so that a transfer left paused fails the assertion below
    // instead of hanging the test. A Failed event does not satisfy ended(), so a failure shows up
    // there as well.
    for (int round = 0; round < 200 && !ended(); ++round)
        loop.run_round(50);
    ASSERT_TRUE(ended()) << "without the credit the transfer would stay paused";
    EXPECT_EQ(applied, true);
    std::string body;
    // The body may come in one chunk or in several, depending on how the socket was read, so the
    // pieces are joined before comparing.
    for (auto& e : events) {
        if (auto* chunk = std::get_if<event::BodyChunk>(&e))
            body += text(chunk->bytes);
    }
    EXPECT_EQ(body, "hello world\n");
}

// The limit is inclusive: 200000 bytes pass a limit of 200000, while a limit of 1000 stops the
// same file with an error instead of handing over a shortened body.
TEST_P(PlainServerDriven, ByteLimitStopsALargeBody)
{
    auto client = network_client();
    auto task = fetch_with_limit(client, HttpRequest::get(server->url("/large.bin")), 1000);
    auto result = wait_on(task, 20s);
    ASSERT_TRUE(result.is_ready());
    ASSERT_FALSE(result.value());
    EXPECT_EQ(result.value().error().text(), "response exceeds 1000 bytes");

    auto whole = fetch_with_limit(client, HttpRequest::get(server->url("/large.bin")), 200000);
    auto fits = wait_on(whole, 20s);
    ASSERT_TRUE(fits.is_ready());
    ASSERT_TRUE(fits.value()) << fits.value().error().text();
    EXPECT_EQ(fits.value()->body.size(), 200000u);
}

// The fixture sends six chunks of 1000 bytes, 30 ms apart, each filled with its own letter. Credit
// counts chunks rather than bytes, and the head is delivered without it, which is why the response
// can be awaited before the first grant.
TEST_P(FixtureDriven, ChunkedBodyIsDeliveredUnderCredit)
{
    auto transport = network_transport();
    EventLog log;
    auto handle
        = transport->start_transfer(prepared("GET", server->url("/chunked?count=6&size=1000&delay=30")), log.sink());
    ASSERT_TRUE(log.wait(has<event::Response>()));
    auto response = log.first<event::Response>();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->content_length, std::nullopt) << "a chunked body has no stated length";
    EXPECT_EQ(header(response->headers, "transfer-encoding"), "chunked");

    // Without credit the transfer pauses at its first body data.
    settle(150ms);
    EXPECT_EQ(log.count<event::BodyChunk>(), 0u);

    handle->grant_credit(2);
    ASSERT_TRUE(log.wait(has<event::BodyChunk>(2)));
    // By now the server has had time to send the remaining chunks, so a third one would show up if
    // credit did not hold it back. Ended must wait too, because data is still outstanding.
    settle(150ms);
    EXPECT_EQ(log.count<event::BodyChunk>(), 2u) << "one credit admits one chunk";
    EXPECT_EQ(log.count<event::Ended>(), 0u);

    // More credit than there are chunks left; the surplus does no harm. Comparing the joined body
    // means it does not matter how the data held back during the pause is divided into chunks.
    handle->grant_credit(100);
    ASSERT_TRUE(log.ended());
    EXPECT_EQ(log.body(),
        std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') + std::string(1000, 'd')
            + std::string(1000, 'e') + std::string(1000, 'f'));
    EXPECT_EQ(log.count<event::Metrics>(), 1u);
    EXPECT_EQ(log.count<event::Ended>(), 1u);
    EXPECT_EQ(log.count<event::Failed>(), 0u);

    // Through the client the same body arrives whole.
    auto got = fetch(network_client(), HttpRequest::get(server->url("/chunked?count=40&size=3000")));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->body.size(), 120000u);
    EXPECT_EQ(got->metrics->protocol, "http/1.1");
}

// The credit a request brings for its head admits that many chunks with no grant, the first of them possibly in the
// head's own read, before the consumer holds the handle; then the transfer waits for credit as any other.
TEST_P(FixtureDriven, HeadCreditAdmitsThatManyChunksWithoutAGrant)
{
    auto transport = network_transport();
    // Checked first because the rest depends on it: with a transport that ignores head_credit, the
    // wait for two chunks below would run out.
    ASSERT_TRUE(transport->grants_head_credit());
    EventLog log;
    auto request = prepared("GET", server->url("/chunked?count=5&size=1000&delay=30"));
    request.head_credit = 2;
    auto handle = transport->start_transfer(std::move(request), log.sink());
    // No grant has been made up to here, so both chunks were paid for by head_credit. Five chunks
    // 30 ms apart are sent within about 120 ms, so after settling for 200 ms the other three are
    // held back by missing credit, not by the server.
    ASSERT_TRUE(log.wait(has<event::BodyChunk>(2)));
    settle(200ms);
    EXPECT_EQ(log.count<event::BodyChunk>(), 2u);
    EXPECT_EQ(log.count<event::Ended>(), 0u);

    handle->grant_credit(100);
    ASSERT_TRUE(log.ended());
    // The two chunks admitted early must be part of the body as well; losing or repeating one at
    // the change from head credit to granted credit would show as a missing or doubled letter.
    EXPECT_EQ(log.body(),
        std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c') + std::string(1000, 'd')
            + std::string(1000, 'e'));
    EXPECT_EQ(log.count<event::Ended>(), 1u);

    // A small body ends with no grant at all.
    EventLog small;
    auto whole = prepared("GET", server->url("/echo"));
    whole.head_credit = 4;
    auto finished = transport->start_transfer(std::move(whole), small.sink());
    ASSERT_TRUE(small.ended());
    EXPECT_EQ(small.count<event::Ended>(), 1u);
    EXPECT_NE(small.body().find("\"method\": \"GET\""), std::string::npos) << small.body();
}

// Two layers are checked in turn. The bare transport must deliver the 302 as an ordinary response
// with its Location header untouched; the client then follows it, so its url and redirect count
// describe the whole chain.
TEST_P(FixtureDriven, RedirectsAreFollowedByTheClientNotByLibcurl)
{
    auto transport = network_transport();
    EventLog log;
    auto handle = transport->start_transfer(prepared("GET", server->url("/redirect/302?to=/echo")), log.sink());
    handle->grant_credit(10);
    ASSERT_TRUE(log.ended());
    EXPECT_EQ(log.first<event::Response>()->status, 302) << "the transport hands the 3xx over";
    EXPECT_EQ(header(log.first<event::Response>()->headers, "location"), "/echo");

    auto client = network_client();
    // The relative target /echo has to be resolved against the first address, hence the comparison
    // with the full URL. One hop gives a redirect count of 1 for each of the five statuses.
    for (uint16_t status : { 301, 302, 303, 307, 308 }) {
        auto got = fetch(client, HttpRequest::get(server->url(fmt::format("/redirect/{}?to=/echo", status))));
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->status, 200) << status;
        EXPECT_EQ(got->url, server->url("/echo")) << status;
        EXPECT_EQ(got->metrics->redirect_count, 1u) << status;
    }
    // An endless chain ends as an error, not with the last 3xx as its response.
    auto loop = fetch(client, HttpRequest::get(server->url("/loop")));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().text(), "too many redirects");
}

// The cookie lives in the client, so both requests must go through the same one: the first answer
// stores it and the second request sends it back.
TEST_P(FixtureDriven, CookiesAreSetAndSentBack)
{
    auto client = network_client();
    auto set = fetch(client, HttpRequest::get(server->url("/cookie/set")));
    ASSERT_TRUE(set) << set.error().text();
    auto echoed = fetch(client, HttpRequest::get(server->url("/cookie/echo")));
    ASSERT_TRUE(echoed) << echoed.error().text();
    EXPECT_EQ(echoed->body, "session=abc123");

    ClientConfig no_cookies = default_client_config();
    no_cookies.cookie_policy = CookiePolicy::Disabled;
    // A second client rather than the first one changed, so an empty echo cannot be affected by
    // the cookie stored above. Setting a cookie still succeeds as a request; it is just not sent
    // back.
    auto other = network_client(no_cookies);
    ASSERT_TRUE(fetch(other, HttpRequest::get(server->url("/cookie/set"))));
    EXPECT_EQ(fetch(other, HttpRequest::get(server->url("/cookie/echo")))->body, "");
}

TEST_P(FixtureDriven, BasicAndDigestChallengesAreAnswered)
{
    for (std::string_view path : { "/basic", "/digest" }) {
        // Atomic because the hook need not run on the test's thread. It is declared before the
        // client that holds a reference to it, and counts afresh for each path.
        std::atomic<int> asked { 0 };
        ClientConfig config = default_client_config();
        config.credentials_hook = [&asked](const CredentialsRequest&, QuestionResponder responder) {
            ++asked;
            responder.answer(answer::Credentials { "ann", "secret" });
        };
        // The challenge is handled inside this one fetch: the caller sees the final 200 and not
        // the 401 before it. A count of 1 shows that the credentials were asked for once and then
        // accepted.
        auto got = fetch(network_client(config), HttpRequest::get(server->url(path)));
        ASSERT_TRUE(got) << path << ": " << got.error().text();
        EXPECT_EQ(got->status, 200) << path;
        EXPECT_EQ(got->body, "welcome") << path;
        EXPECT_EQ(asked.load(), 1) << path;

        ClientConfig wrong = default_client_config();
        wrong.credentials_hook = [](const CredentialsRequest&, QuestionResponder responder) {
            responder.answer(answer::Credentials { "ann", "wrong" });
        };
        // A new client with nothing remembered from the successful one. Credentials that are
        // refused must not lead to an endless round of questions, and the outcome is a response
        // with status 401, not an error.
        auto refused = fetch(network_client(wrong), HttpRequest::get(server->url(path)));
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 401) << path << ": the last challenge is the answer";
    }
}

TEST_P(FixtureDriven, ConditionalRequestGets304)
{
    auto client = network_client();
    auto first = fetch(client, HttpRequest::get(server->url("/etag")));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->status, 200);
    // The quotes are part of an entity tag, so they have to survive both extraction and sending
    // back; a tag without them would not match on the server.
    auto validators = response_validators({}, first->status, first->headers);
    ASSERT_EQ(validators.etag, "\"v1\"");

    // The 304 is handed to the caller as it is, with an empty body: the client does not fill in
    // the content of the first answer by itself.
    auto again = fetch(client, conditional_headers(HttpRequest::get(server->url("/etag")), validators));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->body, "");
}

// The port belongs to a server that sends nothing, so only a time limit can end this exchange. The
// bound of ten seconds is wide enough for a slow machine yet still shows that the short limit took
// effect.
TEST_P(FixtureDriven, SilentServerTimesOut)
{
    auto client = network_client();
    HttpRequest request = HttpRequest::get(fmt::format("http://127.0.0.1:{}/", server->silent_port));
    request.connect_timeout = 500ms; // also the stall limit: no byte for a second ends the transfer
    auto started = std::chrono::steady_clock::now();
    auto got = fetch(client, request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "request timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_P(FixtureDriven, ErrorsReportedByLibcurl)
{
    auto client = network_client();
    // A port that was just found to be free has no listener, so the connection is refused at once
    // rather than timing out.
    auto refused = fetch(client, HttpRequest::get(fmt::format("http://127.0.0.1:{}/", free_port())));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "connection failed");

    // A transport-level failure of the request body: the reader's error aborts the upload.
    struct FailingReader final : BodyReader {
        std::expected<size_t, std::string> read(std::span<uint8_t>) override { return std::unexpected("disk gone"); }
    };
    // Both uploads below build their own PreparedStreamBody but share this slot. The slot is
    // therefore what remembers that the stream has been used, even if the body object is copied or
    // made anew.
    auto slot = std::make_shared<ReaderSlot>();
    slot->reader = std::make_unique<FailingReader>();
    EventLog log;
    auto transport = network_transport();
    // Ten bytes are announced, but the first read already fails. The exchange must then end with
    // Failed, which needs no credit: none is granted in this test after the starts.
    transport->start_transfer(prepared("PUT", server->url("/echo"), PreparedStreamBody { 10, slot }), log.sink());
    ASSERT_TRUE(log.ended());
    auto failed = log.first<event::Failed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error.kind(), HttpErrorKind::Other) << failed->error.text();

    // The same stream body cannot be sent twice.
    EventLog again;
    transport->start_transfer(prepared("PUT", server->url("/echo"), PreparedStreamBody { 10, slot }), again.sink());
    ASSERT_TRUE(again.ended());
    EXPECT_EQ(again.first<event::Failed>()->error.text(), "the request body stream was already sent");

    // The stated length of 3 does not hide the missing file: opening it fails, and the system's
    // own message becomes the error text.
    EventLog missing_file;
    transport->start_transfer(
        prepared("PUT", server->url("/echo"), PreparedFileBody { dir.file("absent"), 3 }), missing_file.sink());
    ASSERT_TRUE(missing_file.ended());
    EXPECT_EQ(missing_file.first<event::Failed>()->error.text(), "No such file or directory");

    EventLog nul_url;
    transport->start_transfer(prepared("GET", std::string("http://127.0.0.1/a\0b", 20)), nul_url.sink());
    ASSERT_TRUE(nul_url.ended());
    EXPECT_EQ(nul_url.first<event::Failed>()->error.kind(), HttpErrorKind::BadUrl);

    EventLog nul_method;
    // Four bytes, the last one a NUL. Passed on as a C string this would become the method "DEL",
    // so the request is refused with an error instead.
    transport->start_transfer(prepared(std::string("DEL\0", 4), server->url("/echo")), nul_method.sink());
    ASSERT_TRUE(nul_method.ended());
    EXPECT_EQ(nul_method.first<event::Failed>()->error.text(), "not supported on this platform");
}

TEST_P(FixtureDriven, CancellingARunningTransfer)
{
    auto transport = network_transport();
    EventLog log;
    // 200 chunks at 50 ms take about ten seconds, so the transfer is certainly still running when
    // the cancel comes. One credit leaves it without credit after the first chunk, and a transfer
    // in that state must still hear the cancel.
    auto handle
        = transport->start_transfer(prepared("GET", server->url("/chunked?count=200&size=100&delay=50")), log.sink());
    handle->grant_credit(1);
    ASSERT_TRUE(log.wait(has<event::BodyChunk>(1)));
    handle->cancel();
    ASSERT_TRUE(log.ended());
    auto failed = log.first<event::Failed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error.text(), "request cancelled");
    // The handle stays usable after the exchange has ended: neither another cancel nor a late
    // grant may produce a second closing event.
    handle->cancel();
    handle->grant_credit(5);
    settle(100ms);
    EXPECT_EQ(log.count<event::Failed>(), 1u) << "a second cancel has no effect";
    EXPECT_EQ(log.count<event::Ended>(), 0u);

    // Cancelling after the end changes nothing.
    EventLog done;
    auto finished = transport->start_transfer(prepared("GET", server->url("/status/204")), done.sink());
    ASSERT_TRUE(done.ended());
    finished->cancel();
    settle(100ms);
    EXPECT_EQ(done.count<event::Failed>(), 0u);
    EXPECT_EQ(done.count<event::Ended>(), 1u);

    // Through the client: dropping the body stream cancels the exchange.
    auto client = network_client();
    // The future gives the head while the body is still being sent, so the client's exchange is
    // open when its stream is dropped.
    auto future = client_send(client, HttpRequest::get(server->url("/chunked?count=200&size=100&delay=50")));
    auto head = wait_on(future, 10s);
    ASSERT_TRUE(head.is_ready());
    ASSERT_TRUE(head.value());
    {
        // Moving the stream into a local destroys it at the closing brace. The record is checked
        // right after that with no waiting, so it has to be marked by the drop itself and not when
        // the transfer later ends.
        auto dropped = std::move(head.value()->body);
    }
    EXPECT_EQ(process_registry()->records().back()->error(), "cancelled");
    // Commands run in order: once a later transfer is through, the cancel has been handled too.
    ASSERT_TRUE(fetch(client, HttpRequest::get(server->url("/status/204"))));
}

// A finished exchange leaves its easy handle to the next start; nothing the earlier requests set up is left by then:
// neither headers, nor a time limit, nor a method or body. A plain GET's handle is reused as it is (it sets every
// option it used again), any other request's is reset first; both ways are walked in turn on one handle.
TEST_F(Fixture, AFinishedExchangeLendsItsHandleToTheNextOne)
{
    using namespace qel_part_http::linux;
    auto runtime = new_curl_runtime({});
    // easy_reset may be null in the loaded library. Without it the handle counts checked below
    // could not hold, so the test is skipped rather than failed.
    if (!runtime->library()->easy_reset)
        GTEST_SKIP() << "this libcurl cannot reset a handle";
    CurlDriver driver { *runtime->library(), runtime->library()->multi_init() };
    TransportLoop loop(driver);
    uint64_t next_id = 1;
    // Runs one request to its end on the test's own loop and returns the body. The log is local to
    // the call and the sink points into it, so the exchange has to be over before the return.
    auto run = [&](PreparedRequest request, std::optional<Duration> total_timeout = std::nullopt) {
        EventLog log;
        auto record = std::make_unique<StartRecord>();
        record->request = std::move(request);
        record->id = next_id++;
        record->total_timeout = total_timeout;
        record->http_sink = log.sink();
        // Copied out because the record is moved into the queue on the next line, and the grant
        // still needs the id.
        uint64_t id = record->id;
        enqueue_curl_command(driver, command::Start { std::move(record) });
        // Queued behind the start, so when commands are taken in order the transfer exists by the
        // time its credit arrives.
        enqueue_curl_command(driver, command::Grant { id, 100 });
        auto finished = [&] { return log.count<event::Ended>() + log.count<event::Failed>() > 0; };
        for (int round = 0; round < 400 && !finished(); ++round)
            loop.run_round(50);
        EXPECT_EQ(log.count<event::Ended>(), 1u) << "request " << id;
        // The count of handles made stays at 1 over all five requests, which proves that they
        // shared one. The idle count of 1 shows that it was given back after each, and was not
        // kept or freed.
        EXPECT_EQ(loop.new_handle_count(), 1u) << "request " << id << " ran on the first one's handle";
        EXPECT_EQ(loop.idle_handle_count(), 1u) << "request " << id << " left its handle for the next start";
        return log.body();
    };
    auto with_header = [](PreparedRequest request) {
        request.headers = { { "X-First", "yes" } };
        return request;
    };

    // A plain GET with a header and a time limit of its own.
    std::string echo = run(with_header(prepared("GET", server->url("/echo"))), std::chrono::milliseconds(1500));
    EXPECT_NE(echo.find("\"X-First\", \"yes\""), std::string::npos) << echo;
    // Its handle, not reset, must carry neither: this answer takes longer than that limit, and sends no such header.
    EXPECT_EQ(run(prepared("GET", server->url("/chunked?count=3&size=10&delay=700"))).size(), 30u);
    echo = run(prepared("GET", server->url("/echo")));
    EXPECT_EQ(echo.find("X-First"), std::string::npos) << echo;
    // A PUT with a body on that handle, then a GET once the PUT's handle was reset.
    echo = run(with_header(prepared(
        "PUT", server->url("/echo"), PreparedBytesBody { std::make_shared<const Bytes>(Bytes { 'o', 'n', 'e' }) })));
    EXPECT_NE(echo.find("\"method\": \"PUT\""), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"body\": \"one\""), std::string::npos) << echo;
    echo = run(prepared("GET", server->url("/echo")));
    EXPECT_NE(echo.find("\"method\": \"GET\""), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"body\": \"\""), std::string::npos) << echo;
    // Both the first GET and the PUT carried X-First, so this last GET would reveal a header list
    // left over from either.
    EXPECT_EQ(echo.find("X-First"), std::string::npos) << "no header of an earlier request: " << echo;
}

// While the transport thread sleeps with nothing to do, a start is served on the caller's thread: the request is
// written before the call returns, nothing waits in the queue, and the thread is woken to wait for the answer. Where
// that cannot be (another thread holds the processor, the thread is not asleep, or a round already runs on the
// calling thread) the start is left for the queue.
TEST_F(Fixture, AStartWhileTheThreadSleepsIdleGoesOutAtOnce)
{
    using namespace qel_part_http::linux;
    // No thread runs the loop here. The test plays the sleeping transport thread by setting the
    // driver's fields itself, which allows each condition for refusing a start to be produced on
    // its own.
    auto runtime = new_curl_runtime({});
    CurlDriver driver { *runtime->library(), runtime->library()->multi_init() };
    TransportLoop loop(driver);
    // The sink of the record points into the log, so a log passed here must outlive the transfer.
    auto record_for = [&](uint64_t id, EventLog& log) {
        auto record = std::make_unique<StartRecord>();
        record->request = prepared("GET", server->url("/echo"));
        record->id = id;
        record->http_sink = log.sink();
        return record;
    };
    // Takes driver.lock, as the other readers of this flag in the tests do, because the flag and
    // the queue change together.
    auto set_idle = [&](bool idle) {
        std::lock_guard guard(driver.lock);
        driver.idle = idle;
    };

    EventLog refused_log;
    // One record is offered to all the refusals in turn. That works only because start_on_caller
    // takes the record by reference and leaves it alone when it returns false.
    auto refused = record_for(9, refused_log);
    EXPECT_FALSE(start_on_caller(driver, refused)) << "no loop serves the driver yet";
    driver.loop = &loop;
    EXPECT_FALSE(start_on_caller(driver, refused)) << "the thread is not asleep";
    set_idle(true);
    {
        LibCurl blocking = driver.lib;
        blocking.asynchronous_resolver = false;
        // A second driver over a changed copy of the library, so the real one keeps its setting.
        // Its loop and idle flag are set to values that pass the two checks before, leaving those
        // reasons for a refusal out.
        CurlDriver resolving { blocking, nullptr };
        resolving.loop = &loop;
        resolving.idle = true;
        EXPECT_FALSE(start_on_caller(resolving, refused)) << "a lookup would hold the caller";
    }
    {
        std::mutex held;
        std::condition_variable changed;
        bool holding = false, release = false;
        // The processor has to be held by a different thread, since locking a mutex twice on one
        // thread is not a valid way to find it taken. The thread lets go only after the check
        // below, so a start_on_caller that waited for the lock would deadlock here.
        std::thread round([&] {
            std::lock_guard processor(driver.processor);
            std::unique_lock guard(held);
            holding = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
        });
        {
            // Waits until the other thread really has the processor; without this the start might
            // win the race and be accepted.
            std::unique_lock guard(held);
            changed.wait(guard, [&] { return holding; });
        }
        EXPECT_FALSE(start_on_caller(driver, refused)) << "another thread holds the processor";
        {
            std::lock_guard guard(held);
            release = true;
        }
        changed.notify_all();
        round.join();
    }
    ASSERT_TRUE(refused) << "a refused start keeps its record";

    // A first exchange through the queue leaves a connection to reuse: on a new one the request would wait for the
    // connection to open. Its sink starts another exchange from inside a round on this thread: that start is queued.
    EventLog opening_log;
    EventLog nested_log;
    // Stays empty until the sink has tried once, which also keeps the nested start from being made
    // twice.
    std::optional<bool> nested_inline;
    auto opening = record_for(3, opening_log);
    opening->http_sink = [&, sink = opening_log.sink()](TransportEvent event) {
        if (std::holds_alternative<event::Response>(event) && !nested_inline) {
            auto nested = record_for(2, nested_log);
            // On a refusal the record is still there and goes through the queue, which is the
            // pattern a caller has to follow. Had the start been accepted, the record would be
            // empty and there would be nothing to queue.
            nested_inline = start_on_caller(driver, nested);
            if (nested)
                enqueue_curl_command(driver, command::Start { std::move(nested) });
        }
        sink(std::move(event));
    };
    enqueue_curl_command(driver, command::Start { std::move(opening) });
    enqueue_curl_command(driver, command::Grant { 3, 100 });
    auto finished = [](EventLog& l) { return l.count<event::Ended>() + l.count<event::Failed>() > 0; };
    bool nested_granted = false;
    for (int round = 0; round < 400 && !(finished(opening_log) && finished(nested_log)); ++round) {
        loop.run_round(50);
        // The credit for the nested exchange is sent once its transfer is known to the loop. It
        // cannot finish unseen before that, because the body of the echo is held back until credit
        // arrives.
        if (!nested_granted && loop.transfers().contains(2)) {
            enqueue_curl_command(driver, command::Grant { 2, 100 });
            nested_granted = true;
        }
    }
    ASSERT_EQ(opening_log.count<event::Ended>(), 1u);
    EXPECT_EQ(nested_inline, false);
    EXPECT_EQ(nested_log.count<event::Ended>(), 1u) << "the queued start ran in a later round";
    // The commands and rounds above are over, so the driver is put back into the sleeping state
    // that a start on the caller's thread requires.
    set_idle(true);

    EventLog log;
    auto record = record_for(1, log);
    ASSERT_TRUE(start_on_caller(driver, record));
    // The empty pointer tells the caller that the start has been taken over and must not be queued
    // as well.
    EXPECT_FALSE(record);
    ASSERT_EQ(loop.transfers().size(), 1u);
    // It must be a long: libcurl writes this value through a pointer to long. No round has run
    // since the start, so a size above zero can come only from sending inside start_on_caller.
    long request_size = 0;
    get_info(driver.lib, loop.transfers().at(1)->easy, CURLINFO_REQUEST_SIZE, &request_size);
    EXPECT_GT(request_size, 0) << "the request was written on the caller's thread";
    {
        // These three fields are read under the driver's lock as one consistent state: nothing
        // queued, the sleeper told to get up, and no wake-up through libcurl outstanding.
        std::lock_guard guard(driver.lock);
        EXPECT_TRUE(driver.queue.empty());
        EXPECT_FALSE(driver.idle) << "the thread is woken to wait for the answer";
        EXPECT_FALSE(driver.wake_pending) << "an idle thread is woken through its condition, not libcurl";
    }
    // The start itself brought no credit, so the answer needs this grant, which takes the normal
    // way through the queue and the rounds.
    enqueue_curl_command(driver, command::Grant { 1, 100 });
    for (int round = 0; round < 400 && !finished(log); ++round)
        loop.run_round(50);
    EXPECT_EQ(log.count<event::Ended>(), 1u);
    EXPECT_NE(log.body().find("\"method\": \"GET\""), std::string::npos) << log.body();
}

// The thread sleeps idle without the processor only when no transfer runs and no command waits, and a command then
// wakes it through its condition.
TEST(CurlIdleSleep, ACommandWakesTheIdleThread)
{
    using namespace qel_part_http::linux;
    auto runtime = new_curl_runtime({});
    CurlDriver driver { *runtime->library(), runtime->library()->multi_init() };
    TransportLoop loop(driver);
    // sleep_idle expects to be called with the processor held. It gives the lock up while asleep
    // and has it again on return, as the ownership checks below confirm.
    std::unique_lock processor(driver.processor);

    // No transfer has the id 99, so the command changes nothing when it runs; it merely has to be
    // waiting. Sleeping now would leave it unserved, hence the false.
    enqueue_curl_command(driver, command::Cancel { 99 });
    EXPECT_FALSE(loop.sleep_idle(processor)) << "a command waits";
    EXPECT_TRUE(processor.owns_lock());
    // Empties the queue, without which the second call would refuse to sleep as well.
    loop.run_round(0);

    // Waits until the flag says the main thread is asleep. A command queued earlier would be found
    // waiting, and sleep_idle would return false without testing the wake-up.
    std::thread poke([&] {
        while (true) {
            {
                std::lock_guard guard(driver.lock);
                if (driver.idle)
                    break;
            }
            std::this_thread::sleep_for(1ms);
        }
        // The processor is free while the thread sleeps.
        EXPECT_TRUE(driver.processor.try_lock());
        driver.processor.unlock();
        enqueue_curl_command(driver, command::Cancel { 7 });
    });
    // Blocks the main thread until the command from poke arrives; true means that it did sleep.
    EXPECT_TRUE(loop.sleep_idle(processor));
    poke.join();
    EXPECT_TRUE(processor.owns_lock());
    std::lock_guard guard(driver.lock);
    EXPECT_FALSE(driver.idle);
    EXPECT_FALSE(driver.wake_pending);
    // Waking up does not consume the command: it is still in the queue for the next round to carry
    // out.
    EXPECT_EQ(driver.queue.size(), 1u);
}

TEST_P(FixtureDriven, MethodsAndBodiesReachTheServer)
{
    auto transport = network_transport();
    // The bytes are copied into a shared constant buffer, so the body does not depend on the text
    // passed in.
    auto bytes_body = [](std::string text) {
        return PreparedBytesBody { std::make_shared<const Bytes>(text.begin(), text.end()) };
    };
    // Hands out the data in pieces as large as the buffer allows, and 0 once it is used up, which
    // marks the end. For "known" and a larger buffer the reads give 5 and then 0.
    struct Reader final : BodyReader {
        std::string data;
        size_t offset { 0 };
        std::expected<size_t, std::string> read(std::span<uint8_t> buffer) override
        {
            size_t n = std::min(buffer.size(), data.size() - offset);
            std::copy_n(data.data() + offset, n, buffer.data());
            offset += n;
            return n;
        }
    };
    auto stream_body = [](std::string text, std::optional<uint64_t> length) {
        auto slot = std::make_shared<ReaderSlot>();
        auto reader = std::make_unique<Reader>();
        reader->data = std::move(text);
        slot->reader = std::move(reader);
        return PreparedStreamBody { length, slot };
    };
    write_file(dir.file("upload.txt"), "from a file");
    // One row per request. The expected length is nullopt where the header must be absent, which
    // is different from a stated length of "0".
    struct Case {
        std::string method;
        PreparedBody body;
        std::string sent_body;
        std::optional<std::string> length; // the Content-Length the server saw
        bool chunked;
    };
    std::vector<Case> cases;
    cases.push_back({ "GET", bytes_body("get body"), "get body", "8", false });
    cases.push_back({ "PUT", bytes_body("put body"), "put body", "8", false });
    // Without a body DELETE sends no Content-Length, whereas the POST in the next row states 0.
    cases.push_back({ "DELETE", PreparedNoBody {}, "", std::nullopt, false });
    cases.push_back({ "POST", PreparedNoBody {}, "", "0", false });
    cases.push_back({ "POST", bytes_body("a=1&b=2"), "a=1&b=2", "7", false });
    cases.push_back({ "PATCH", PreparedFileBody { dir.file("upload.txt"), 11 }, "from a file", "11", false });
    // A stream of unknown length cannot announce its size, so it goes out chunked. The same kind
    // of body with a known length of 5 sends Content-Length instead.
    cases.push_back(
        { "POST", stream_body(std::string(100000, 's'), std::nullopt), std::string(100000, 's'), std::nullopt, true });
    cases.push_back({ "PUT", stream_body("known", 5), "known", "5", false });

    for (auto& c : cases) {
        EventLog log;
        auto request = prepared(c.method, server->url("/echo"), c.body);
        request.headers = { { "X-Test", "one" }, { "X-Nul", std::string("a\0b", 3) }, { "Accept", "*/*" } };
        auto handle = transport->start_transfer(request, log.sink());
        handle->grant_credit(100);
        ASSERT_TRUE(log.ended()) << c.method;
        ASSERT_EQ(log.count<event::Ended>(), 1u) << c.method;
        EXPECT_EQ(log.first<event::Response>()->status, 200) << c.method;
        auto echoed = log.body();
        // Cuts a header's value out of the echo: for X-Test it searches for ["X-Test", " and takes
        // the text up to the next quote, giving one. A value with a quote in it would be cut
        // short. A missing header gives nullopt, which the length column can be compared with
        // directly.
        auto field = [&](std::string_view name) -> std::optional<std::string> {
            // The echo is JSON with plain ASCII values; find `"Name", "value"` pairs.
            auto key = fmt::format("[\"{}\", \"", name);
            auto at = echoed.find(key);
            if (at == std::string::npos)
                return std::nullopt;
            at += key.size();
            return echoed.substr(at, echoed.find('"', at) - at);
        };
        EXPECT_NE(echoed.find(fmt::format("\"method\": \"{}\"", c.method)), std::string::npos) << echoed;
        EXPECT_NE(echoed.find(fmt::format("\"body\": \"{}\"", c.sent_body)), std::string::npos) << c.method;
        EXPECT_EQ(field("Content-Length"), c.length) << c.method;
        EXPECT_EQ(field("Transfer-Encoding").has_value(), c.chunked) << c.method;
        EXPECT_EQ(field("X-Test"), "one");
        EXPECT_FALSE(field("X-Nul")) << "a header with a NUL byte is dropped";
        // Progress is reported for request bodies only, and its total is known exactly when a
        // length was stated. Requests without a body must not report any, not even a progress of
        // zero.
        if (!c.sent_body.empty()) {
            auto progress = log.first<event::Progress>();
            ASSERT_TRUE(progress) << c.method;
            EXPECT_EQ(progress->total.has_value(), !c.chunked)
                << c.method << ": an upload of unknown size has no total";
        } else {
            EXPECT_EQ(log.count<event::Progress>(), 0u) << c.method;
        }
    }
}

// The default config knows nothing of the fixture's certificate. Only the start of the message is
// compared, since the rest is worded by the TLS library in use.
TEST_P(NginxDriven, UntrustedCertificateIsATlsFailure)
{
    auto got = fetch(network_client(), HttpRequest::get(server->tls_url("/page.html")));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), HttpErrorKind::Tls);
    EXPECT_TRUE(got.error().text().starts_with("TLS failure: ")) << got.error().text();
}

TEST_P(NginxDriven, Http2WithTheTrustedCertificate)
{
    ClientConfig config = default_client_config();
    config.ca_file = server->certificate;
    auto client = network_client(config);
    // The first request opens the connection and so reports a handshake. The second, from the same
    // client, must find it still open and report it as reused.
    auto first = fetch(client, HttpRequest::get(server->tls_url("/page.html")));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "<p>over h2</p>");
    ASSERT_TRUE(first->metrics);
    EXPECT_EQ(first->metrics->protocol, "h2");
    EXPECT_EQ(first->metrics->connection_reused, false);
    EXPECT_TRUE(first->metrics->tls_handshake);

    auto second = fetch(client, HttpRequest::get(server->tls_url("/page.html")));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(second->metrics->protocol, "h2");
    EXPECT_EQ(second->metrics->connection_reused, true);

    auto plain = fetch(client, HttpRequest::get(server->url("/page.html")));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(plain->metrics->protocol, "http/1.1") << "HTTP/2 only over TLS";
}

TEST_P(NginxDriven, ClientIdentityFromMemory)
{
    // The archive is passed as bytes, so the identity reaches the transport without a file path.
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::make_shared<const Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string url = fmt::format("https://127.0.0.1:{}/", server->identity_port);
    struct Case {
        std::string archive;
        std::string password;
        std::optional<std::string> body; // none: refused
    };
    // The wrong password comes first: libcurl would reuse a connection the same archive already opened.
    std::vector<Case> cases {
        { server->identity_p12, "wrong", std::nullopt },
        { server->identity_p12, "pw", "client CN=qel-client" },
        // A password with a NUL byte cannot be handed over: the certificate goes without one.
        { server->identity_p12_no_password, std::string("p\0w", 3), "client CN=qel-client" },
    };
    // Each case builds its own client, because the identity is part of the config. A wrong
    // password for the archive must come out as a TLS failure, not as an answer from the server.
    for (auto& c : cases) {
        ClientConfig config = default_client_config();
        config.ca_file = server->certificate;
        config.identity = ClientIdentity { read(c.archive), c.password };
        auto got = fetch(network_client(config), HttpRequest::get(url));
        if (c.body) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->status, 200);
            EXPECT_EQ(got->body, *c.body);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), HttpErrorKind::Tls) << got.error().text();
        }
    }
    ClientConfig anonymous = default_client_config();
    anonymous.ca_file = server->certificate;
    // Here the handshake itself succeeds and the server refuses at the HTTP level. The result is
    // therefore a response with status 400, unlike the wrong password above, which gives an error.
    auto refused = fetch(network_client(anonymous), HttpRequest::get(url));
    ASSERT_TRUE(refused) << refused.error().text();
    EXPECT_EQ(refused->status, 400) << "nginx answers 400 without a client certificate";
}

TEST_P(NginxDriven, LargeBodyIsGatheredUnderCredit)
{
    std::string content = patterned_body();
    write_file(dir.file("www/large.bin"), content);
    auto transport = network_transport();
    EventLog log;
    auto handle = transport->start_transfer(prepared("GET", server->url("/large.bin")), log.sink());
    // Two credits are far too few for the 3 MiB body as long as a chunk is capped, so the transfer
    // must stop after two chunks, with the end still to come.
    handle->grant_credit(2);
    ASSERT_TRUE(log.wait(has<event::BodyChunk>(2)));
    settle(150ms);
    EXPECT_EQ(log.count<event::BodyChunk>(), 2u) << "one chunk per credit, however much it gathered";
    EXPECT_EQ(log.count<event::Ended>(), 0u);

    handle->grant_credit(100000);
    ASSERT_TRUE(log.ended());
    EXPECT_EQ(log.count<event::Ended>(), 1u);
    std::string body = log.body();
    EXPECT_EQ(body.size(), content.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 3 MiB; the size
    // check before it shows whether data is missing.
    EXPECT_TRUE(body == content) << "the body arrives whole and in order";
    size_t largest = 0;
    {
        // The log's lock guards the list of events, which sinks may fill from another thread.
        std::lock_guard guard(log.lock);
        for (auto& e : log.events) {
            if (auto* chunk = std::get_if<event::BodyChunk>(&e))
                largest = std::max(largest, chunk->bytes.size());
        }
    }
    // The two bounds belong together: gathering must stop at the limit, and at least one chunk
    // must be larger than what libcurl hands over in a single write, or nothing was gathered. The
    // macro is an int, hence the cast for the comparison.
    EXPECT_LE(largest, qel_part_http::linux::gathered_chunk_limit);
    EXPECT_GT(largest, size_t(CURL_MAX_WRITE_SIZE)) << "pieces read together are gathered";

    // Through the client, over HTTP/1.1 and HTTP/2, with the client's own window of credit.
    ClientConfig config = default_client_config();
    config.ca_file = server->certificate;
    auto client = network_client(config);
    // The same client fetches over both protocols. A window that was not refilled while the body
    // is read would leave the transfer paused, and the fetch would not return the whole body.
    for (const auto& url : { server->url("/large.bin"), server->tls_url("/large.bin") }) {
        auto got = fetch(client, HttpRequest::get(url));
        ASSERT_TRUE(got) << url << ": " << got.error().text();
        EXPECT_EQ(got->body.size(), content.size()) << url;
        EXPECT_TRUE(got->body == content) << url;
    }
}
