// Whole-response fetches: the byte limit and the awaitable fetch of the process-wide client.
#include "support.hpp"

#include "qel_part_http/client/fetch.hpp"

#include "qel_url/url.hpp"

#include <gtest/gtest.h>

using namespace test_support;
using qel_part_http::simulation::SimulatedResponse;

namespace {

// Each test gets its own simulated web and manual clock. The fetch helper runs one limited fetch
// against them to its end, so a test states only the address, the limit and the outcome it
// expects.
struct LimitWeb : ::testing::Test {
    SimulatedWeb web;
    int started = 0;

    void SetUp() override
    {
        // "/len/<n>" answers n bytes in chunks of 4; "/chunked/<n>" the same without a content length header; the
        // status comes from "?s=".
        web.route([this](PreparedRequest request) -> std::expected<SimulatedResponse, HttpError> {
            ++started;
            // Addresses sent to this route must parse and have a last path segment that starts
            // with a number: the parsed URL is dereferenced at once, and stoul throws when it
            // finds no digits.
            auto url = *qel_url::Url::parse(request.url);
            std::string path = url.pathname();
            size_t n = std::stoul(path.substr(path.rfind('/') + 1));
            // The query comes without its question mark, so dropping two characters drops "s=":
            // "?s=404" gives 404. With no query the status is 200.
            uint16_t status = url.query() ? uint16_t(std::stoi(url.query()->substr(2))) : 200;
            std::string body(n, 'b');
            std::vector<std::string> chunks;
            // substr cuts the last chunk short, so n = 10 gives chunks of 4, 4 and 2 bytes, and n
            // = 0 gives no chunk at all.
            for (size_t i = 0; i < n; i += 4)
                chunks.push_back(body.substr(i, 4));
            return response(status, {}, chunks);
        });
    }

    CollectedResult fetch(std::string url, uint64_t limit, Method method = Method::Get)
    {
        HttpRequest request = HttpRequest::get(std::move(url));
        request.method = method;
        auto task = fetch_with_limit(web.client(), std::move(request), limit);
        auto result = run_until_ready(task, *web.clock);
        EXPECT_TRUE(result.is_ready());
        return result.take();
    }
};

} // namespace

TEST_F(LimitWeb, ExactlyTheLimitIsAcceptedOneMoreFails)
{
    // The limit is inclusive: 4 + 4 + 2 bytes reach 10 and pass, while the 11 bytes of the next
    // fetch go one over and fail without a partial body.
    auto exact = fetch("http://lists.example/len/10", 10);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->body.size(), 10u);
    EXPECT_EQ(exact->status, 200);

    auto over = fetch("http://lists.example/len/11", 10);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().text(), "response exceeds 10 bytes");

    // Zero is a real limit and does not mean "unlimited": an empty body still passes and a single
    // byte fails.
    EXPECT_TRUE(fetch("http://lists.example/len/0", 0).has_value());
    EXPECT_EQ(fetch("http://lists.example/len/1", 0).error().text(), "response exceeds 0 bytes");
}

TEST_F(LimitWeb, BodilessResponsesIgnoreTheAnnouncedLength)
{
    // The simulation drops the bodies of HEAD, 204 and 304 and announces length 0; a scripted transport announces
    // a large length for them instead.
    auto transport = std::make_shared<FakeTransport>();
    auto client = fake_client(transport);
    // HTTP gives these three no body whatever length their header names, so an announced 1000
    // against a limit of 10 must not make them fail.
    for (auto [method, status] :
        { std::pair { Method::Head, 200 }, std::pair { Method::Get, 204 }, std::pair { Method::Get, 304 } }) {
        HttpRequest request = HttpRequest::get("http://lists.example/x");
        request.method = method;
        auto task = fetch_with_limit(client, request, 10);
        EXPECT_TRUE(poll_once(task).is_pending());
        transport->last()->respond(uint16_t(status), {}, 1000);
        transport->last()->emit(event::Ended {});
        auto result = poll_once(task);
        ASSERT_TRUE(result.is_ready());
        EXPECT_TRUE(result.value().has_value()) << status;
    }
    // The counterpart: the same 1000 announced for a plain GET with status 200. No chunk and no
    // end event is sent, so the error can only come from the announced length.
    HttpRequest request = HttpRequest::get("http://lists.example/x");
    auto task = fetch_with_limit(client, request, 10);
    poll_once(task);
    auto transfer = transport->last();
    transfer->respond(200, {}, 1000);
    auto result = poll_once(task);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value().error().text(), "response exceeds 10 bytes") << "announced too large";
    EXPECT_TRUE(transfer->was_cancelled()) << "refused at once, not read to the end";
}

// With no length announced, the limit has to be kept by adding up the chunks: "abc" makes 3 of 5
// and the task goes on waiting, "def" makes 6 and fails it. The end event is never sent, so the
// cancel comes from the count alone.
TEST_F(LimitWeb, CountedOverflowCancelsTheTransfer)
{
    auto transport = std::make_shared<FakeTransport>();
    auto client = fake_client(transport);
    auto task = fetch_with_limit(client, HttpRequest::get("http://lists.example/gz"), 5);
    poll_once(task);
    auto transfer = transport->last();
    transfer->respond(200); // no length, as for a compressed body
    transfer->emit(event::BodyChunk { bytes("abc") });
    EXPECT_TRUE(poll_once(task).is_pending());
    transfer->emit(event::BodyChunk { bytes("def") });
    auto result = poll_once(task);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value().error().text(), "response exceeds 5 bytes");
    EXPECT_TRUE(transfer->was_cancelled());
}

// Three bytes are far below the limit of 100, so the limit plays no part, and the transport's own
// text has to arrive without anything added to it.
TEST_F(LimitWeb, ErrorsPassThroughUnchanged)
{
    web.simulation->set_offline(true);
    EXPECT_EQ(fetch("http://lists.example/len/3", 100).error().text(), "simulated connection failure");
}

TEST(Fetch, DefaultClientFetchAndCancelOnDrop)
{
    auto clock = std::make_shared<ManualClock>();
    auto simulation = qel_part_http::simulation::Simulation::with_clock(clock);
    std::vector<std::string> cookies;
    simulation->add_http_route({ [](std::string_view, std::string_view) { return true; },
        [&](PreparedRequest request) -> std::expected<SimulatedResponse, HttpError> {
            // A request without a cookie is recorded as an empty string, so the list also shows
            // how many requests reached the handler.
            cookies.push_back(find_header(request.headers, "cookie").value_or(""));
            // The cookie is bait: a client with a jar would send "c=1" back with the second
            // request, and the comparison with two empty strings below would fail.
            auto r = response(200, { { "Set-Cookie", "c=1" } }, { "page" });
            // The delay keeps a request pending until the manual clock moves, which leaves room to
            // swap wakers and to drop a future in mid-flight.
            r.delay = 1s;
            return r;
        } });
    qel_part_http::simulation::set_simulation(*shared_client_state(), simulation);

    auto first = fetch(HttpRequest::get("http://fixture.example/"));
    auto result = run_until_ready(first, *clock);
    ASSERT_TRUE(result.value().has_value());
    EXPECT_EQ(result.value()->status, 200);
    EXPECT_FALSE(fetch_client().cookie_jar()) << "the fetch client keeps no cookies";

    auto second = fetch(HttpRequest::get("http://fixture.example/"));
    WakeCounter waker;
    EXPECT_TRUE(poll_once(second, waker.waker).is_pending());
    WakeCounter newer;
    EXPECT_TRUE(poll_once(second, newer.waker).is_pending());
    // Two seconds pass the response's delay of one. The wake happens inside advance, so the
    // counters can be read straight after it, before the next poll.
    clock->advance(2s);
    EXPECT_EQ(waker.wakes(), 0) << "only the newest waker is woken";
    EXPECT_EQ(newer.wakes(), 1);
    EXPECT_TRUE(poll_once(second).is_ready());
    EXPECT_EQ(cookies, (std::vector<std::string> { "", "" }));

    {
        // The inner block ends the future's life while its response is still held back by the
        // delay; the newest record in the registry is then the one of this request.
        auto dropped = fetch(HttpRequest::get("http://fixture.example/"));
        EXPECT_TRUE(poll_once(dropped).is_pending());
    }
    auto records = shared_client_state()->registry()->records();
    EXPECT_EQ(records.back()->error(), "cancelled") << "dropping the future cancels the request";
    clock->advance(2s);
    // The client state is shared by the whole process and outlives this test, while the route
    // refers to the local cookie list. The simulation has to be taken out before that list goes
    // away.
    qel_part_http::simulation::set_simulation(*shared_client_state(), nullptr);
}
