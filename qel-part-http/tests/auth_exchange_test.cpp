// Challenges answered by the exchange: Basic, Digest and Bearer, attempts, the credential cache and proxies.
#include "support.hpp"

#include "qel_url/url.hpp"

#include <gtest/gtest.h>

using namespace test_support;
using qel_part_http::simulation::SimulatedResponse;

namespace {

// A server that answers 401 with `challenge` until it sees `accepted` in the authorization header.
struct ProtectedSite {
    SimulatedWeb web;
    // One entry for each request the site receives, std::nullopt when the header was absent. The
    // size is therefore also the number of requests sent, and back() is the client's latest
    // answer.
    std::vector<std::optional<std::string>> authorizations;
    std::vector<std::string> challenges;
    // Compared as a prefix, so "Digest " accepts a Digest answer whatever its response value is.
    // While this is unset, every request is refused.
    std::optional<std::string> accepted;
    // With 401 the site acts as an origin server, with 407 as a proxy. The value picks both the
    // header that is read and the header that carries the challenges, so set it before the first
    // request.
    uint16_t status = 401;

    ProtectedSite()
    {
        // The handler captures `this`, so a site must not be copied or moved, and must outlive the
        // requests made to it. It reads the fields anew at each request, which lets a test change
        // `accepted` between two exchanges.
        web.route([this](PreparedRequest request) -> std::expected<SimulatedResponse, HttpError> {
            auto header = find_header(request.headers, status == 401 ? "authorization" : "proxy-authorization");
            authorizations.push_back(header);
            if (header && accepted && header->starts_with(*accepted))
                return response(200, {}, { "secret" });
            HeaderList headers;
            // Each string becomes a header of its own; a test that wants several challenges in one
            // header puts them in one string.
            for (auto& challenge : challenges)
                headers.emplace_back(status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate", challenge);
            headers.emplace_back("Authorization-Ignored", "x");
            return response(status, std::move(headers), { "denied" });
        });
    }

    [[nodiscard]] ResponseResult get(const HttpClient& client, std::string url = "http://site.example/private?q=1")
    {
        // Runs the whole exchange, retries included, on the simulated clock, so the result is the
        // response or error that a caller would finally see.
        auto future = client_send(client, HttpRequest::get(std::move(url)));
        auto result = run_until_ready(future, *web.clock);
        return result.take();
    }
};

// Plays the user who is asked for credentials. The hook captures `this`, so the log must outlive
// the clients that use it. `reply` is looked up at each question and may be replaced after the
// client is built, but it must be set before the first one: calling an empty std::function throws.
struct HookLog {
    std::vector<CredentialsRequest> asked;
    std::function<std::optional<QuestionAnswer>(const CredentialsRequest&)> reply;

    CredentialsHook hook()
    {
        return [this](const CredentialsRequest& request, QuestionResponder responder) {
            // Recorded before the reply is computed, so `asked` also counts questions that end in
            // a cancel or in no answer.
            asked.push_back(request);
            if (auto answer = reply(request))
                responder.answer(*answer);
        };
    }
};

// Gives a body stream the poll(context) form that run_until_ready drives. It holds only a
// reference, so the response that owns the body must stay alive while it is polled.
struct BodyPoller {
    BodyStream& body;
    qel::Poll<BodyItem> poll(qel::Context& context) { return body.poll_next(context); }
};

} // namespace

TEST(AuthExchange, BasicAnswerAndCredentialsFields)
{
    ProtectedSite site;
    site.challenges = { R"(Basic realm="vault")" };
    site.accepted = basic_authorization("ann", "pw");
    HookLog log;
    log.reply = [](const CredentialsRequest&) { return answer::Credentials { "ann", "pw" }; };
    ClientConfig config = default_client_config();
    config.credentials_hook = log.hook();
    auto client = site.web.client(config);

    auto result = site.get(client, "http://site.example:8080/private?q=1");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 200);
    ASSERT_EQ(log.asked.size(), 1u);
    const auto& request = log.asked[0];
    EXPECT_EQ(request.url, "http://site.example:8080/private?q=1");
    EXPECT_EQ(request.host, "site.example");
    EXPECT_EQ(request.port, 8080);
    EXPECT_EQ(request.realm, "vault");
    EXPECT_EQ(request.scheme.kind, SchemeKind::Basic);
    EXPECT_EQ(request.attempt, 0u);
    EXPECT_FALSE(request.proxy);
    // Two requests in all: the first goes out without credentials, and only the challenge leads to
    // the second one with them.
    EXPECT_EQ(site.authorizations, (std::vector<std::optional<std::string>> { std::nullopt, *site.accepted }));
}

TEST(AuthExchange, DigestAnswersForBothAlgorithms)
{
    for (std::string algorithm : { "MD5", "SHA-256" }) {
        ProtectedSite site;
        // Both schemes share one header. Digest outranks Basic, so the hook must be asked about
        // realm "r" and not "other".
        site.challenges = { "Basic realm=\"other\", Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", algorithm="
            + algorithm + ", opaque=\"op\"" };
        // The site takes any Digest answer, so the 200 says nothing about the hash. The
        // recomputation below is what checks it.
        site.accepted = "Digest ";
        HookLog log;
        log.reply = [](const CredentialsRequest&) { return answer::Credentials { "Mufasa", "Circle of Life" }; };
        ClientConfig config = default_client_config();
        config.credentials_hook = log.hook();
        auto client = site.web.client(config);
        auto result = site.get(client);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, 200);
        ASSERT_EQ(log.asked.size(), 1u);
        EXPECT_EQ(log.asked[0].scheme.kind, SchemeKind::Digest);
        EXPECT_EQ(log.asked[0].realm, "r");

        // Recompute the response from the client nonce the client chose.
        const std::string& sent = *site.authorizations.back();
        std::vector<Challenge> parsed;
        // An authorization value has the same shape as a challenge, a scheme word and then
        // parameters, so the challenge parser can read it back.
        parse_challenges(sent, parsed);
        ASSERT_EQ(parsed.size(), 1u);
        const auto& answer = parsed[0];
        // The uri is the path with its query and without the origin. The same text goes into the
        // second hash, so the two must agree.
        EXPECT_EQ(answer.param("uri"), "/private?q=1");
        EXPECT_EQ(answer.param("algorithm"), algorithm);
        EXPECT_EQ(answer.param("qop"), "auth");
        EXPECT_EQ(answer.param("nc"), "00000001");
        EXPECT_EQ(answer.param("opaque"), "op");
        auto cnonce = answer.param("cnonce");
        ASSERT_TRUE(cnonce);
        // The expected response is H(H(user:realm:password) : nonce : nc : cnonce : qop :
        // H(method:uri)). The cnonce differs from run to run, so it is taken from the sent header
        // instead of comparing with a fixed string.
        auto ha1 = *digest_hash(algorithm, "Mufasa:r:Circle of Life");
        auto ha2 = *digest_hash(algorithm, "GET:/private?q=1");
        EXPECT_EQ(answer.param("response"), digest_hash(algorithm, ha1 + ":abc:00000001:" + *cnonce + ":auth:" + ha2));
    }
}

TEST(AuthExchange, DigestNonceWithACarriageReturnIsNotAnswered)
{
    ProtectedSite site;
    // The nonce holds a raw carriage return, and a Digest answer would have to repeat it in a
    // request header. The parser drops such a challenge, which leaves nothing to choose: no
    // question is asked and no second request is sent.
    site.challenges = { "Digest realm=\"r\", nonce=\"ab\rc\", qop=\"auth\"" };
    site.accepted = "Digest ";
    HookLog log;
    log.reply = [](const CredentialsRequest&) { return answer::Credentials { "u", "p" }; };
    ClientConfig config = default_client_config();
    config.credentials_hook = log.hook();
    auto client = site.web.client(config);
    auto result = site.get(client);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->status, 401) << "the challenge is delivered as it came";
    EXPECT_TRUE(log.asked.empty());
    EXPECT_EQ(site.authorizations.size(), 1u);
}

TEST(AuthExchange, BearerTokenAndBasicForBearerWithPassword)
{
    ProtectedSite site;
    site.challenges = { "Bearer realm=api" };
    site.accepted = "Bearer tok";
    HookLog log;
    log.reply = [](const CredentialsRequest&) { return answer::BearerToken { "tok" }; };
    ClientConfig config = default_client_config();
    config.credentials_hook = log.hook();
    EXPECT_EQ(site.get(site.web.client(config))->status, 200);

    ProtectedSite basic_for_bearer;
    basic_for_bearer.challenges = { "Bearer realm=api" };
    basic_for_bearer.accepted = basic_authorization("u", "p");
    // The config still carries the hook bound to `log`, so changing the reply is enough for the
    // second client. A name and password given for a Bearer challenge are sent as Basic.
    log.reply = [](const CredentialsRequest&) { return answer::Credentials { "u", "p" }; };
    EXPECT_EQ(basic_for_bearer.get(basic_for_bearer.web.client(config))->status, 200);
}

TEST(AuthExchange, AtMostThreeAttemptsThenTheResponseIsDelivered)
{
    ProtectedSite site;
    site.challenges = { "Basic realm=r" };
    HookLog log;
    log.reply = [](const CredentialsRequest&) { return answer::Credentials { "wrong", "wrong" }; };
    ClientConfig config = default_client_config();
    config.credentials_hook = log.hook();
    auto result = site.get(site.web.client(config));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 401);
    // The attempts are numbered 0, 1 and 2. The refusal of the third answer ends the exchange with
    // the 401 itself and not with an error.
    ASSERT_EQ(log.asked.size(), 3u);
    EXPECT_EQ(log.asked[2].attempt, 2u);
    EXPECT_EQ(site.authorizations.size(), 4u) << "three credentialed retries after the first request";
}

TEST(AuthExchange, CacheAnswersTheNextExchangeUntilRejected)
{
    ProtectedSite site;
    site.challenges = { "Basic realm=r" };
    site.accepted = basic_authorization("ann", "pw");
    HookLog log;
    log.reply = [](const CredentialsRequest&) { return answer::Credentials { "ann", "pw" }; };
    ClientConfig config = default_client_config();
    config.credentials_hook = log.hook();
    // All three exchanges below go through this one client, so what the first one learned can
    // serve the next.
    auto client = site.web.client(config);
    EXPECT_EQ(site.get(client)->status, 200);
    EXPECT_EQ(log.asked.size(), 1u);
    EXPECT_EQ(site.get(client, "http://site.example/other")->status, 200);
    EXPECT_EQ(log.asked.size(), 1u) << "same origin and realm: the cached credentials are sent without asking";

    // The server's password changes while the old one is still cached. The cached value is
    // refused, and only then is the hook asked, with attempt 1 where a first question would carry
    // 0.
    site.accepted = basic_authorization("ann", "new");
    log.reply = [](const CredentialsRequest&) { return answer::Credentials { "ann", "new" }; };
    EXPECT_EQ(site.get(client)->status, 200);
    ASSERT_EQ(log.asked.size(), 2u);
    EXPECT_EQ(log.asked[1].attempt, 1u) << "the rejected cached value counts as the first attempt";
}

TEST(AuthExchange, ProxyChallengeCarriesProxyAuthorization)
{
    ProtectedSite site;
    site.status = 407;
    site.challenges = { "Basic realm=proxy" };
    site.accepted = basic_authorization("p", "q");
    HookLog log;
    log.reply = [](const CredentialsRequest&) { return answer::Credentials { "p", "q" }; };
    ClientConfig config = default_client_config();
    config.credentials_hook = log.hook();
    auto client = site.web.client(config);
    // The caller's own Authorization header is meant for the origin and must not keep the client
    // from answering the proxy. The site reads only Proxy-Authorization here, so the 200 shows
    // that the answer went into that header.
    auto future = client_send(client, with_header(HttpRequest::get("http://site.example/"), "Authorization", "mine"));
    auto result = run_until_ready(future, *site.web.clock);
    EXPECT_EQ(result.value()->status, 200);
    ASSERT_EQ(log.asked.size(), 1u);
    EXPECT_TRUE(log.asked[0].proxy);
}

TEST(AuthExchange, UnansweredOrCancelledOrUnchallenged)
{
    ProtectedSite site;
    site.challenges = { "Basic realm=r" };
    HookLog log;
    ClientConfig config = default_client_config();
    config.credentials_hook = log.hook();
    auto client = site.web.client(config);

    // `accepted` was never set, so the outcome depends on the reply alone: a cancel becomes an
    // error, while no answer hands over the 401 as a normal response.
    log.reply = [](const CredentialsRequest&) { return answer::Cancel {}; };
    EXPECT_EQ(site.get(client).error().text(), "request cancelled");

    log.reply = [](const CredentialsRequest&) { return answer::NoAnswer {}; };
    auto unanswered = site.get(client);
    EXPECT_EQ(unanswered->status, 401);
    BodyPoller poller { unanswered->body };
    auto body = run_until_ready(poller, *site.web.clock);
    EXPECT_EQ(text(std::get<BodyBytes>(body.take())), "denied") << "the held response is delivered with its body";

    // A 401 that offers only a proxy challenge has no candidate: delivered without asking.
    SimulatedWeb only_proxy;
    only_proxy.route([](PreparedRequest) -> std::expected<SimulatedResponse, HttpError> {
        return response(401, { { "Proxy-Authenticate", "Basic realm=p" } });
    });
    // The log already holds the questions from the cases above, so the check is that the count
    // does not grow.
    size_t asked = log.asked.size();
    auto future = client_send(only_proxy.client(config), HttpRequest::get("http://site.example/"));
    EXPECT_EQ(run_until_ready(future, *only_proxy.clock).value()->status, 401);
    EXPECT_EQ(log.asked.size(), asked);
}
