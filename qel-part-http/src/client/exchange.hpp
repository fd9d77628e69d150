// The exchange: one sent request with its transfers, redirects, authentication retries, questions to the
// application, body queue and credit window. One lock guards all of it; whatever must call out of the client is
// collected as actions while the lock is held and run after it is released.
#pragma once

#include "qel_part_http/client/client.hpp"
#include "qel_part_http/client/selection.hpp"

#include "qel_url/url.hpp"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace qel_part_http::client {

struct CredentialEntry {
    std::string key; // the URL origin
    std::optional<std::string> realm;
    QuestionAnswer answer;
};

struct CredentialCache {
    std::mutex lock;
    std::vector<CredentialEntry> entries;
};

// Removes every entry for (key, realm).
void forget_credentials(
    std::vector<CredentialEntry>& entries, std::string_view key, const std::optional<std::string>& realm);

struct ExchangeOptions;

struct ClientState {
    ClientConfig config;
    std::shared_ptr<CookieJar> cookie_jar;
    std::shared_ptr<CookieJar> spare_cookie_jar;
    std::shared_ptr<CredentialCache> credential_cache;
    TransportCapabilities capabilities;
    ClientTransportSettings transport_settings;
    ClientTransportCache transport_cache;
    std::shared_ptr<SharedClientState> shared_state;
    // Exchanges on the real transport share one set of options, made with the first of them.
    std::mutex options_lock;
    std::shared_ptr<const ExchangeOptions> real_options;
};

struct ExchangeOptions {
    HeaderList default_headers;
    std::vector<CertificatePin> certificate_pins;
    std::optional<ClientIdentity> identity;
    RedirectPolicy redirect_policy;
    Duration connect_timeout;
    Duration question_timeout;
    std::optional<Duration> total_timeout;
    RedirectHook redirect_hook;
    CredentialsHook credentials_hook;
    TrustHook trust_hook;
    std::shared_ptr<Transport> transport;
    TransportCapabilities capabilities;
    std::shared_ptr<Clock> clock; // the transport's clock, when it brings one
    std::shared_ptr<CookieJar> cookie_jar;
    std::shared_ptr<CredentialCache> credential_cache;
    // The transport grants each transfer the first window of credit with its response head.
    bool head_credit { false };
};

// Body chunks the transport may be ahead of the reader: queued chunks plus unspent credit.
inline constexpr uint32_t credit_window = 4;

// Calls collected while an exchange's lock is held, to run once it is released. A step collects a few at most, so
// they are kept in place and only an unusual step takes memory for more. Most steps collect none: the slots are built
// only as calls arrive, so an empty collection costs neither building nor tearing down.
class Actions {
public:
    using Action = std::move_only_function<void()>;
    Actions() = default;
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
    ~Actions() { clear(); }
    void push_back(Action action)
    {
        if (m_count < first_slots)
            new (slot(m_count++)) Action(std::move(action));
        else
            m_more.push_back(std::move(action));
    }
    // Runs them in the order they were collected, then lets them go.
    void run();

private:
    static constexpr size_t first_slots = 4;
    Action* slot(size_t index) { return std::launder(reinterpret_cast<Action*>(m_first + index * sizeof(Action))); }
    void clear();

    alignas(Action) unsigned char m_first[first_slots * sizeof(Action)];
    size_t m_count { 0 };
    std::vector<Action> m_more;
};

inline void run_actions(Actions& actions)
{
    actions.run();
}

// The chunks received and not yet read. The credit window keeps them at most four while the reader keeps up: those
// stay in place, and only a queue that grows past them takes memory, which it then keeps for the rest of the body.
class ChunkQueue {
public:
    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count + (m_more.size() - m_more_next); }
    void push_back(BodyBytes chunk)
    {
        if (m_count < m_ring.size() && m_more_next == m_more.size()) {
            m_ring[(m_head + m_count++) % m_ring.size()] = std::move(chunk);
            return;
        }
        if (m_more_next > 0 && m_more.size() == m_more.capacity()) {
            // A reader that never quite catches up must not leave the vector growing by the chunks it has taken.
            m_more.erase(m_more.begin(), m_more.begin() + ptrdiff_t(m_more_next));
            m_more_next = 0;
        }
        m_more.push_back(std::move(chunk));
    }
    BodyBytes take_front()
    {
        BodyBytes chunk = std::move(m_ring[m_head]);
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
        // The oldest chunk waiting beyond the ring takes the place freed, so the ring always holds the front.
        if (m_more_next < m_more.size()) {
            m_ring[(m_head + m_count++) % m_ring.size()] = std::move(m_more[m_more_next++]);
            if (m_more_next == m_more.size()) {
                m_more.clear();
                m_more_next = 0;
            }
        }
        return chunk;
    }
    void clear()
    {
        for (auto& chunk : m_ring)
            chunk = BodyBytes();
        m_head = 0;
        m_count = 0;
        m_more.clear();
        m_more_next = 0;
    }

private:
    std::array<BodyBytes, 4> m_ring;
    size_t m_head { 0 };
    size_t m_count { 0 };
    std::vector<BodyBytes> m_more;
    size_t m_more_next { 0 };
};

struct ResponseHead {
    uint16_t status { 0 };
    HeaderList headers;
    std::string url;
    std::optional<uint64_t> content_length;
};

enum class SinkAnswer : uint8_t { Continue, Stop };
using BodySink = std::move_only_function<SinkAnswer(BodyItem)>;
// Receives the response head (with its body stream) or the error, once.
using Completion = std::move_only_function<void(ResponseResult)>;

enum class Phase : uint8_t { Waiting, Delivered, Finished };

struct CredentialsQuestionData {
    ResponseHead response;
    Challenge challenge;
    qel_url::Url url;
    CredentialsRequest request;
};
struct RedirectQuestionData {
    ResponseHead response;
    HttpRequest next;
};
struct TransportQuestionData {
    uint64_t token;
    bool credentials; // a transport credentials question; otherwise server trust
};

struct Question {
    std::variant<CredentialsQuestionData, RedirectQuestionData, TransportQuestionData> data;
    uint64_t number { 0 };
    std::optional<uint64_t> timer;

    template<typename Data>
    explicit Question(Data d)
        : data(std::move(d))
    { }
    bool holds_response() const { return data.index() < 2; }
};

struct UsedCredentials {
    std::string key;
    std::optional<std::string> realm;
    QuestionAnswer answer;
};

using ControlMessage = std::move_only_function<void(TransferHandle&)>;

// The exchange is the sink of its first transfer's events, so that sink takes no memory of its own; a restart's
// transfer gets a sink bound to its number, and events of a transfer left behind are ignored.
class Exchange final : public std::enable_shared_from_this<Exchange>, public TransportEventSink::Target {
public:
    // Without a completion the head waits in the exchange for a response future to take it (`poll_response_head`).
    Exchange(std::shared_ptr<const ExchangeOptions> options, HttpRequest request, Completion completion);
    void call(TransportEvent&& event) override;

    const std::shared_ptr<const ExchangeOptions> options;

    std::mutex lock;
    HttpRequest request;
    Phase phase { Phase::Waiting };
    uint64_t transfer_number { 0 };
    std::shared_ptr<TransferHandle> transfer;
    bool transfer_ended { false };
    std::vector<ControlMessage> control_queue;
    uint32_t queued_credit { 0 }; // granted before the transfer's handle came
    ChunkQueue chunk_queue;
    uint32_t credit { 0 };
    std::optional<std::variant<BodyEnd, HttpError>> body_end;
    bool body_end_taken { false };
    bool reading { false };
    std::optional<qel::Waker> body_waker;
    // Taken from `body_waker` for a wake-up that waits for the transport's burst.
    std::optional<qel::Waker> waking_reader;
    BodySink body_sink;
    std::optional<uint64_t> content_length;
    Completion completion;
    // The head for `completion`, from its delivery until the call, or for the response future until its poll.
    std::optional<ResponseHead> delivered_head;
    // A response future waits for the head in the exchange itself: a future and its exchange share one allocation and
    // one lock, and the head is not carried through a call. Set while the future has its result to come.
    bool head_to_future { false };
    // The error for the future, from the failure until its poll.
    std::optional<HttpError> head_error;
    // The waker of the future's last pending poll.
    std::optional<qel::Waker> head_waker;
    std::optional<TransferMetrics> metrics;
    std::vector<Question> questions;
    uint64_t next_question_number { 0 };
    uint32_t redirect_count { 0 };
    uint32_t auth_attempts { 0 };
    bool declined { false };
    std::optional<UsedCredentials> used_credentials;
    uint64_t bytes_received { 0 };
    std::optional<uint64_t> total_timer;
};

// Creates the exchange for a request and starts it (or fails it at once when the transport cannot serve it). An empty
// completion leaves the head in the exchange for a response future.
std::shared_ptr<Exchange> dispatch_exchange(const HttpClient& client, HttpRequest request, Completion completion);

[[nodiscard]] std::expected<PreparedRequest, HttpError> prepare_request(
    const ExchangeOptions& options, const HttpRequest& request, bool websocket);

void start_exchange_transfer(const std::shared_ptr<Exchange>& exchange);
void fail_exchange_locked(const std::shared_ptr<Exchange>& exchange, HttpError error);
void cancel_exchange(const std::shared_ptr<Exchange>& exchange);
void answer_question(const std::shared_ptr<Exchange>& exchange, uint64_t number, QuestionAnswer answer);
void pump_body_to_sink(const std::shared_ptr<Exchange>& exchange);
void install_body_sink(const std::shared_ptr<Exchange>& exchange, BodySink sink);
qel::Poll<BodyItem> body_stream_poll(const std::shared_ptr<Exchange>& exchange, qel::Context& context);
// The response head (with its body stream) or the error, once; cancelled when the exchange ended without either.
qel::Poll<ResponseResult> poll_response_head(const std::shared_ptr<Exchange>& exchange, qel::Context& context);

} // namespace qel_part_http::client
