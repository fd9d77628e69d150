// The HTTP client: sends requests over a pluggable transport, follows redirects itself, answers authentication
// challenges, keeps cookies, applies time-outs and delivers the response head, then the body as chunks under credit.
// Safe from any thread. The client never holds an exchange's lock while it calls a transport, a hook, a completion,
// a body consumer or a waker.
#pragma once

#include "qel_part_http/client/auth.hpp"
#include "qel_part_http/client/cookie_jar.hpp"
#include "qel_part_http/client/error.hpp"
#include "qel_part_http/client/pins.hpp"
#include "qel_part_http/client/request.hpp"
#include "qel_part_http/client/transport.hpp"

#include "qel_base/future.hpp"
#include "qel_base/shared_fn.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_part_http::client {

class Exchange;
struct ClientState;
class SharedClientState;

struct RedirectPolicy {
    bool follow { true };
    uint32_t limit { 10 };

    static RedirectPolicy none() { return { false, 0 }; }
};

struct ClientIdentity {
    SharedBytes pkcs12;
    std::string password;
};

// What an application hook answers to a question of an exchange.
namespace answer {
struct NoAnswer { };
struct Allow { };
struct Deny { };
struct Credentials {
    std::string user;
    std::string password;
};
struct BearerToken {
    std::string token;
};
struct Cancel { };
struct Trust { };
struct Distrust { };
} // namespace answer
using QuestionAnswer = std::variant<answer::NoAnswer, answer::Allow, answer::Deny, answer::Credentials,
    answer::BearerToken, answer::Cancel, answer::Trust, answer::Distrust>;

// Hands a hook's answer back to the exchange that asked. Holds the exchange weakly; only the first answer counts,
// and an answer after the question's time-out is ignored.
class QuestionResponder {
public:
    QuestionResponder(std::weak_ptr<Exchange> exchange, uint64_t number);
    void answer(QuestionAnswer answer);
    uint64_t number() const { return m_number; }

private:
    std::weak_ptr<Exchange> m_exchange;
    uint64_t m_number;
    std::shared_ptr<bool> m_answered;
};

struct RedirectQuestion {
    std::string from;
    std::string to;
    std::string method; // of the redirected request
    uint32_t redirect_count { 0 };
    uint16_t status { 0 };
};

struct TrustQuestion {
    std::string host;
    std::vector<Bytes> certificates;
    std::optional<std::string> note;
    bool verified { false };
};

using RedirectHook = qel::SharedFn<void(const RedirectQuestion&, QuestionResponder)>;
using CredentialsHook = qel::SharedFn<void(const CredentialsRequest&, QuestionResponder)>;
using TrustHook = qel::SharedFn<void(const TrustQuestion&, QuestionResponder)>;

enum class CookiePolicy : uint8_t {
    Keep = 0, // the configured jar, or a new in-memory one
    Disabled = 1, // no jar: cookies are neither sent nor stored
};

// What a transport made by the client is configured with. The built-in transports read only the identity, the total
// time-out and the trusted certificates file; the other values are carried for transports that want them.
struct ClientTransportSettings {
    uint32_t flags { 0 };
    std::optional<ClientIdentity> identity;
    RedirectPolicy redirect_policy;
    Duration connect_timeout { std::chrono::seconds(30) };
    std::optional<Duration> total_timeout;
    std::optional<std::string> ca_file;
    bool client_keeps_no_cookies { false };
    bool has_credentials_hook { false };
    bool checks_server_trust { false };
};

struct ClientConfig {
    uint32_t flags { 0 }; // carried into the transport settings
    CookiePolicy cookie_policy { CookiePolicy::Keep };
    std::shared_ptr<CookieJar> cookie_jar; // null: a new in-memory jar
    std::vector<CertificatePin> certificate_pins;
    HeaderList default_headers; // sent unless the request has a header of the same name
    std::optional<ClientIdentity> identity;
    RedirectPolicy redirect_policy;
    Duration connect_timeout { std::chrono::seconds(30) };
    Duration question_timeout { std::chrono::seconds(120) };
    std::optional<Duration> total_timeout;
    // A PEM file of certificates the network transport trusts instead of the system's (a private or test server).
    std::optional<std::string> ca_file;
    RedirectHook redirect_hook;
    CredentialsHook credentials_hook;
    TrustHook trust_hook;
    std::shared_ptr<Transport> transport; // null: the network transport, made on first need
    std::shared_ptr<SharedClientState> simulation_registry; // null: the process-wide state
};

ClientConfig default_client_config();

// A shared handle: copies share one client.
class HttpClient {
public:
    explicit HttpClient(std::shared_ptr<ClientState> state)
        : m_state(std::move(state))
    { }
    const std::shared_ptr<ClientState>& state() const { return m_state; }
    // The cookie jar requests of this client use, if any.
    std::shared_ptr<CookieJar> cookie_jar() const;
    TransportCapabilities capabilities() const;

private:
    std::shared_ptr<ClientState> m_state;
};

HttpClient build_client(ClientConfig config);
HttpClient default_client();

struct BodyEnd {
    friend bool operator==(BodyEnd, BodyEnd) = default;
};
// A chunk of the body, its end, or the error that broke it off.
using BodyItem = std::variant<BodyBytes, BodyEnd, HttpError>;

// The body of a response. Holds its exchange; dropping it before the end cancels the exchange.
class BodyStream {
public:
    BodyStream() = default;
    explicit BodyStream(std::shared_ptr<Exchange> exchange);
    BodyStream(BodyStream&&) noexcept;
    BodyStream& operator=(BodyStream&&) noexcept;
    ~BodyStream();

    // Chunks in the order received, then the end or the error; after that the end again.
    qel::Poll<BodyItem> poll_next(qel::Context& context);

    class Next final : public qel::Future<BodyItem> {
    public:
        explicit Next(BodyStream& stream)
            : m_stream(stream)
        { }
        qel::Poll<BodyItem> poll(qel::Context& context) override { return m_stream.poll_next(context); }

    private:
        BodyStream& m_stream;
    };
    // A future of the next item, for `co_await`.
    Next next() { return Next(*this); }

    // Marks the stream finished so that dropping it leaves the exchange alone.
    void detach();
    const std::shared_ptr<Exchange>& exchange() const { return m_exchange; }

private:
    std::shared_ptr<Exchange> m_exchange;
    bool m_completed { true };
};

struct HttpResponse {
    uint16_t status { 0 };
    HeaderList headers;
    std::string url; // after redirects
    std::optional<uint64_t> content_length;
    BodyStream body;
};

struct CollectedResponse {
    uint16_t status { 0 };
    HeaderList headers;
    std::string url;
    std::optional<uint64_t> content_length;
    Bytes body;
    std::optional<TransferMetrics> metrics;
};

using ResponseResult = std::expected<HttpResponse, HttpError>;
using CollectedResult = std::expected<CollectedResponse, HttpError>;

// The response head of one request. Dropping it before it gave its result cancels the exchange.
class ResponseFuture final : public qel::Future<ResponseResult> {
public:
    explicit ResponseFuture(std::shared_ptr<Exchange> exchange);
    ResponseFuture(ResponseFuture&&) noexcept;
    ResponseFuture& operator=(ResponseFuture&&) = delete;
    ~ResponseFuture() override;

    qel::Poll<ResponseResult> poll(qel::Context& context) override;

private:
    std::shared_ptr<Exchange> m_exchange;
    bool m_completed { false };
};

// Cancels an exchange of `send_with_callback`. Dropping it does not cancel.
class CancelHandle {
public:
    explicit CancelHandle(std::weak_ptr<Exchange> exchange)
        : m_exchange(std::move(exchange))
    { }
    void cancel() const;

private:
    std::weak_ptr<Exchange> m_exchange;
};

ResponseFuture client_send(const HttpClient& client, HttpRequest request);

// Calls `callback` once, on whatever thread completes the exchange, with the whole response or the error; never
// after the exchange was cancelled.
using CollectedCallback = std::move_only_function<void(CollectedResult)>;
CancelHandle send_with_callback(const HttpClient& client, HttpRequest request, CollectedCallback callback);

// Sends the request and reads the whole body, refusing bodies larger than `max_bytes` ("response exceeds {} bytes").
qel::Task<CollectedResult> fetch_with_limit(HttpClient client, HttpRequest request, uint64_t max_bytes);

// The metrics of the last transfer of the exchange a response came from.
std::optional<TransferMetrics> last_transfer_metrics(const BodyStream& body);

// The request a redirect leads to (a pure function): method rewrite for 301/302 (POST) and 303 (all but HEAD), and
// credentials dropped when the origin changes.
HttpRequest redirected_request(
    const HttpRequest& request, uint16_t status, const qel_url::Url& from, const qel_url::Url& to);

} // namespace qel_part_http::client
