// Redirects followed by the client, over the simulated transport on a manual clock.
#include "support.hpp"

#include "qel_url/url.hpp"

#include <gtest/gtest.h>

using namespace test_support;
using qel_part_http::simulation::SimulatedResponse;

namespace {

// One request as the transport received it, copied so that it can be examined after the exchange
// is over.
struct Seen {
    std::string method;
    std::string url;
    HeaderList headers;
    bool has_body { false };
};

// The list holds requests in order of arrival: index 0 is the one the test sent and index 1 the
// first one the client made by following a redirect. Tests that send more than once clear it in
// between.
struct RedirectWeb : ::testing::Test {
    SimulatedWeb web;
    std::vector<Seen> seen;

    // "/to/<n>" answers with status n and a Location of "/final"; everything else answers 200 "ok".
    void SetUp() override
    {
        web.route([this](PreparedRequest request) -> std::expected<SimulatedResponse, HttpError> {
            // Recorded before any answer is chosen, so the size of the list counts every request
            // sent, including one whose redirect the client then refuses to follow.
            seen.push_back({ request.method, request.url, request.headers,
                !std::holds_alternative<PreparedNoBody>(request.body) });
            auto url = *qel_url::Url::parse(request.url);
            std::string path = url.pathname();
            if (path.starts_with("/to/"))
                return response(uint16_t(std::stoi(path.substr(4))), { { "Location", "/final" } });
            // Each step points to the next number, "/chain/0" to "/chain/1" and so on without end,
            // so only the client's own limit can stop it.
            if (path.starts_with("/chain/")) {
                int n = std::stoi(path.substr(7));
                return response(302, { { "Location", "/chain/" + std::to_string(n + 1) } });
            }
            // "/go?<target>" redirects to whatever its query says. The target is percent-decoded,
            // so one that needs a query of its own writes the question mark as "%3F".
            if (auto location = url.query(); location && path == "/go")
                return response(302, { { "Location", qel_url::percent_decode(*location) } });
            return response(200, {}, { "ok" });
        });
    }

    // The client is passed in because tests differ in its configuration, but it has to come from
    // this fixture's web: the future is driven with that web's clock. The request is taken by
    // value, so a caller can send the same one again.
    [[nodiscard]] ResponseResult send(HttpClient client, HttpRequest request)
    {
        auto future = client_send(client, std::move(request));
        auto result = run_until_ready(future, *web.clock);
        EXPECT_TRUE(result.is_ready());
        return result.take();
    }
};

// The body is 7 bytes, as the length header says. Header names are in mixed case to show that
// removal ignores case, and X-Keep is the control that has to survive each redirect.
HttpRequest post(std::string url)
{
    HttpRequest request = HttpRequest::get(std::move(url));
    request.method = Method::Post;
    request.body = BytesBody { std::make_shared<Bytes>(bytes("payload")) };
    request.headers = { { "Content-Type", "text/plain" }, { "content-length", "7" }, { "X-Keep", "1" } };
    return request;
}

} // namespace

TEST_F(RedirectWeb, MethodRewriteByStatus)
{
    struct Case {
        uint16_t status;
        Method method;
        std::string after;
        bool keeps_body;
    };
    // The rows draw three rules: 301 and 302 turn POST into GET but leave PUT alone, 303 turns
    // both into GET but leaves HEAD, and 307 and 308 keep method and body as they were.
    const Case cases[] = {
        { 301, Method::Post, "GET", false },
        { 302, Method::Post, "GET", false },
        { 303, Method::Post, "GET", false },
        { 307, Method::Post, "POST", true },
        { 308, Method::Post, "POST", true },
        { 301, Method::Put, "PUT", true },
        { 303, Method::Put, "GET", false },
        { 303, Method::Head, "HEAD", false },
    };
    auto client = web.client();
    for (const auto& c : cases) {
        seen.clear();
        HttpRequest request = post("http://site.example/to/" + std::to_string(c.status));
        request.method = c.method;
        // Only the body is taken away; the content headers set by post() stay on the HEAD request.
        if (c.method == Method::Head)
            request.body = EmptyBody {};
        auto result = send(client, request);
        ASSERT_TRUE(result.has_value()) << c.status;
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->url, "http://site.example/final");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].method, c.after) << c.status;
        EXPECT_EQ(seen[1].has_body, c.keeps_body) << c.status;
        bool body_headers
            = has_header(seen[1].headers, "content-type") || has_header(seen[1].headers, "content-length");
        // The content headers go when the method is rewritten, not when the body is absent. The
        // HEAD row shows the difference: it has no body before or after, its method stays, and so
        // its headers stay too.
        EXPECT_EQ(body_headers, c.keeps_body || c.method == Method::Head) << c.status;
        EXPECT_TRUE(has_header(seen[1].headers, "x-keep"));
    }
}

TEST_F(RedirectWeb, CrossOriginDropsCredentialHeaders)
{
    ClientConfig config = default_client_config();
    // Without a cookie jar, a Cookie header seen after the redirect could only be the one the
    // request itself carried.
    config.cookie_policy = CookiePolicy::Disabled;
    auto client = web.client(config);
    HttpRequest request = HttpRequest::get("http://site.example/go?http://other.example/x");
    request.headers
        = { { "COOKIE", "c=1" }, { "authorization", "Basic x" }, { "Proxy-Authorization", "p" }, { "Accept", "*/*" } };
    ASSERT_TRUE(send(client, request).has_value());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].headers, (HeaderList { { "Accept", "*/*" } }));

    // An origin is scheme, host and port together. The host stays the same in both targets, yet
    // the three credential headers have to go and only Accept is left.
    for (std::string target : { "https://site.example/x", "http://site.example:8080/x" }) {
        seen.clear();
        request.url = "http://site.example/go?" + target;
        ASSERT_TRUE(send(client, request).has_value());
        EXPECT_EQ(seen.back().headers.size(), 1u) << "a change of scheme or port is a change of origin: " << target;
    }

    seen.clear();
    request.url = "http://site.example/go?/same";
    ASSERT_TRUE(send(client, request).has_value());
    // The whole list is compared, so the order and the spelling of the names must be untouched as
    // well.
    EXPECT_EQ(seen.back().headers, request.headers) << "the same origin keeps them";
}

TEST_F(RedirectWeb, RelativeLocationResolvesAgainstTheFinalUrl)
{
    auto client = web.client();
    // site.example sends us to other.example/go?next, which answers with the relative Location "next".
    auto result = send(client, HttpRequest::get("http://site.example/go?http://other.example/go%3Fnext"));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].url, "http://other.example/next");
}

TEST_F(RedirectWeb, TooManyRedirects)
{
    ClientConfig config = default_client_config();
    auto client = web.client(config);
    auto result = send(client, HttpRequest::get("http://site.example/chain/0"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "too many redirects");
    // The first request and ten followed ones, "/chain/0" to "/chain/10", make eleven; the
    // redirect answered by the last of them is the one refused.
    EXPECT_EQ(seen.size(), 11u) << "ten redirects are followed, the eleventh fails";

    seen.clear();
    // Following with a limit of zero is not the same as not following: here the first redirect is
    // an error, while RedirectPolicy::none() below delivers the 301 as an ordinary response.
    config.redirect_policy = { true, 0 };
    auto strict = web.client(config);
    EXPECT_EQ(send(strict, HttpRequest::get("http://site.example/to/301")).error().text(), "too many redirects");
    EXPECT_EQ(seen.size(), 1u);

    seen.clear();
    config.redirect_policy = RedirectPolicy::none();
    auto not_following = web.client(config);
    EXPECT_EQ(send(not_following, HttpRequest::get("http://site.example/to/301"))->status, 301);
}

// A redirect the client cannot follow is no error: the caller gets the 302 itself. The same goes
// for status 300, even though this route sends a Location with it.
TEST_F(RedirectWeb, UnfollowableRedirectsAreDelivered)
{
    auto client = web.client();
    for (std::string target : { "mailto:someone@example.com", "ftp://example.com/f" }) {
        auto result = send(client, HttpRequest::get("http://site.example/go?" + target));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, 302) << target;
    }
    EXPECT_EQ(send(client, HttpRequest::get("http://site.example/to/300"))->status, 300) << "not a followed status";
}

TEST(Redirects, NoLocationIsDeliveredAndCookiesOfTheRedirectAreSent)
{
    SimulatedWeb web;
    std::vector<std::string> cookies;
    web.route([&](PreparedRequest request) -> std::expected<SimulatedResponse, HttpError> {
        cookies.push_back(find_header(request.headers, "cookie").value_or(""));
        // A 301 without a Location leaves nowhere to go, so it must reach the caller as it is.
        if (request.url.ends_with("/bare"))
            return response(301);
        if (request.url.ends_with("/login"))
            return response(302, { { "Set-Cookie", "session=abc" }, { "Location", "/home" } });
        return response(200);
    });
    auto client = web.client();
    auto bare = client_send(client, HttpRequest::get("http://site.example/bare"));
    EXPECT_EQ(run_until_ready(bare, *web.clock).value()->status, 301);

    auto login = client_send(client, HttpRequest::get("http://site.example/login"));
    EXPECT_EQ(run_until_ready(login, *web.clock).value()->status, 200);
    // The last entry belongs to "/home". The cookie set by the 302 therefore has to be stored
    // before the request that follows it is built.
    EXPECT_EQ(cookies.back(), "session=abc");
}

TEST(Redirects, HookDecidesAndItsTimeoutFollows)
{
    SimulatedWeb web;
    web.route([](PreparedRequest request) -> std::expected<SimulatedResponse, HttpError> {
        if (request.url.ends_with("/moved"))
            return response(301, { { "Location", "/new" } }, { "moved body" });
        return response(200, {}, { "new" });
    });
    // The hook refers to both of these, so they are declared ahead of the config and client that
    // hold it. While the reply is empty the hook returns without answering and the question stays
    // open.
    std::vector<RedirectQuestion> questions;
    std::optional<QuestionAnswer> reply;
    ClientConfig config = default_client_config();
    config.question_timeout = 5s;
    config.redirect_hook = [&](const RedirectQuestion& q, QuestionResponder responder) {
        questions.push_back(q);
        if (reply)
            responder.answer(*reply);
    };
    auto client = web.client(config);

    // Denying the redirect does not fail the request: the 301 is delivered as the response.
    reply = answer::Deny {};
    auto denied = client_send(client, HttpRequest::get("http://site.example/moved"));
    auto result = run_until_ready(denied, *web.clock);
    ASSERT_TRUE(result.value().has_value());
    EXPECT_EQ(result.value()->status, 301);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].from, "http://site.example/moved");
    // The hook is given the target already resolved; the Location header said only "/new".
    EXPECT_EQ(questions[0].to, "http://site.example/new");
    EXPECT_EQ(questions[0].method, "GET");
    EXPECT_EQ(questions[0].status, 301);

    // Cancel, unlike Deny, ends the whole request with an error.
    reply = answer::Cancel {};
    auto cancelled = client_send(client, HttpRequest::get("http://site.example/moved"));
    EXPECT_EQ(run_until_ready(cancelled, *web.clock).value().error().text(), "request cancelled");

    // No answer: the question's time-out follows the redirect.
    reply.reset();
    auto timed = client_send(client, HttpRequest::get("http://site.example/moved"));
    // Four seconds are within the time-out of five, so the request still waits; two more make six,
    // and the redirect is followed without an answer.
    web.clock->advance(4s);
    EXPECT_TRUE(poll_once(timed).is_pending());
    web.clock->advance(2s);
    auto followed = run_until_ready(timed, *web.clock);
    ASSERT_TRUE(followed.value().has_value());
    EXPECT_EQ(followed.value()->status, 200);
}

TEST(Redirects, RequestOfAReplacedTransferIsIgnored)
{
    auto transport = std::make_shared<FakeTransport>();
    auto client = fake_client(transport);
    auto future = client_send(client, HttpRequest::get("http://site.example/a"));
    poll_once(future);
    // Kept before the answer is given, because the 302 starts the next transfer within respond(),
    // without another poll, and last() then returns that one.
    auto first = transport->last();
    first->respond(302, { { "Location", "/b" } });
    auto second = transport->last();
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->was_cancelled());
    // A complete late answer from the cancelled transfer: if it were taken for the current one,
    // the future would be ready with the wrong response.
    first->respond(200);
    first->emit(event::Ended {});
    EXPECT_TRUE(poll_once(future).is_pending()) << "events of the replaced transfer are ignored";
    // The transport reports default metrics. The count of one redirect expected below is added by
    // the client, which alone knows that two transfers served the same request.
    second->emit(event::Metrics { TransferMetrics {} });
    // No end event follows: the future is ready as soon as the response head has arrived.
    second->respond(200);
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(last_transfer_metrics(result.value()->body)->redirect_count, 1u);
}
