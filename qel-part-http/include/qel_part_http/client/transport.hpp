// The interface every transport of the client implements (the libcurl transport, the simulated transport, or one an
// application supplies), with the prepared request it receives and the events it reports. A transport is shared and
// may be called from any thread; its sinks may be called on any thread.
#pragma once

#include "qel_part_http/client/body_bytes.hpp"
#include "qel_part_http/client/challenge_scheme.hpp"
#include "qel_part_http/client/error.hpp"
#include "qel_part_http/client/request.hpp"

#include "qel_base/shared_fn.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_part_http::client {

// Fifteen flags numbered 0 to 14; the client gives meaning to these.
enum class Capability : uint8_t {
    FollowsRedirectsInClient = 3, // 3xx responses reach the client, which follows them itself
    BearerOnlyAuth = 4, // the client answers only Bearer and unrecognised schemes
    ServerTrustQuestions = 6, // the transport asks about server certificates
    ClientIdentity = 7, // a client identity can be used
    KeepsCookies = 8, // the transport keeps cookies itself
    WebSocket = 11,
    WebSocketAlso = 13,
};

struct TransportCapabilities {
    std::array<bool, 15> flags {};

    bool has(Capability capability) const { return flags[size_t(capability)]; }
    friend bool operator==(const TransportCapabilities&, const TransportCapabilities&) = default;
};

struct PreparedNoBody { };
struct PreparedBytesBody {
    SharedBytes bytes;
};
struct PreparedFileBody {
    std::string path;
    uint64_t length { 0 };
};
struct PreparedStreamBody {
    std::optional<uint64_t> length;
    std::shared_ptr<ReaderSlot> slot;
};
using PreparedBody = std::variant<PreparedNoBody, PreparedBytesBody, PreparedFileBody, PreparedStreamBody>;

// The size a prepared body states: its byte count, or the stated length of a file or stream; none otherwise.
std::optional<uint64_t> stated_body_size(const PreparedBody& body);

struct PreparedRequest {
    std::string method;
    std::string url; // the parsed URL written back out
    HeaderList headers;
    std::vector<std::string> subprotocols;
    PreparedBody body { PreparedNoBody {} };
    TransportValues transport_values;
    Duration connect_timeout { std::chrono::seconds(30) };
    // Body chunks the transfer may deliver once it has reported its response head, as though granted then; read only
    // by a transport whose `grants_head_credit` answers true. A small response's body comes in the same read as its
    // head, before the consumer holds the transfer's handle to grant anything: without this the transfer pauses there
    // and resumes only once the consumer's grant arrives.
    uint32_t head_credit { 0 };
};

struct TransferMetrics {
    std::optional<uint64_t> bytes_sent;
    std::optional<uint64_t> bytes_received;
    std::optional<std::string> protocol;
    std::optional<std::string> remote_address;
    std::optional<std::string> extra_text;
    std::optional<Duration> name_lookup;
    std::optional<Duration> connect;
    std::optional<Duration> tls_handshake;
    std::optional<Duration> first_byte;
    std::optional<Duration> total;
    uint32_t redirect_count { 0 };
    bool flag { false };
    std::optional<bool> connection_reused;
    std::optional<bool> extra_flag;
};

struct ServerTrustQuestion {
    std::string host;
    std::vector<Bytes> certificates; // DER, leaf first
    std::optional<std::string> note;
    bool verified { false };
    uint64_t token { 0 };
};

struct TransportCredentialsQuestion {
    std::string host;
    std::optional<std::string> realm;
    ChallengeScheme scheme;
    uint32_t attempt { 0 };
    uint16_t port { 0 };
    bool proxy { false };
    uint64_t token { 0 };
};

namespace event {
struct Response {
    uint16_t status { 0 };
    HeaderList headers;
    std::string url;
    std::optional<uint64_t> content_length;
};
struct BodyChunk {
    BodyBytes bytes;
};
struct Progress {
    uint64_t sent { 0 };
    std::optional<uint64_t> total;
};
struct Question {
    std::variant<ServerTrustQuestion, TransportCredentialsQuestion> question;
};
struct Metrics {
    TransferMetrics metrics;
};
struct Ended { };
struct Failed {
    HttpError error;
};
} // namespace event

// What a transport reports for one transfer. Every transfer that runs to its end reports exactly one of Ended and
// Failed, last.
using TransportEvent = std::variant<event::Response, event::BodyChunk, event::Progress, event::Question, event::Metrics,
    event::Ended, event::Failed>;
using TransportEventSink = qel::SharedFn<void(TransportEvent)>;

namespace decision {
struct UseDefault { };
struct Cancel { };
struct Trust { };
struct Reject { };
struct Credentials {
    std::string user;
    std::string password;
    friend bool operator==(const Credentials&, const Credentials&) = default;
};
} // namespace decision
using TransportDecision
    = std::variant<decision::UseDefault, decision::Cancel, decision::Trust, decision::Reject, decision::Credentials>;

class TransferHandle {
public:
    virtual ~TransferHandle() = default;
    // The consumer is ready for n more body chunks.
    virtual void grant_credit(uint32_t n) = 0;
    virtual void answer(uint64_t token, TransportDecision decision) = 0;
    // Ends the transfer with Failed (request cancelled) unless it already ended.
    virtual void cancel() = 0;
};

namespace ws {
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Binary {
    Bytes bytes;
    friend bool operator==(const Binary&, const Binary&) = default;
};
struct Close {
    uint16_t code { 1000 };
    std::string reason;
    friend bool operator==(const Close&, const Close&) = default;
};
} // namespace ws
using WebSocketMessage = std::variant<ws::Text, ws::Binary, ws::Close>;

// The length of a Text or Binary payload; 0 for Close.
uint64_t payload_length(const WebSocketMessage& message);

namespace ws_event {
struct Opened {
    std::optional<std::string> protocol;
};
struct Message {
    WebSocketMessage message;
};
struct Closed {
    uint16_t code { 0 };
    std::string reason;
};
struct Failed {
    HttpError error;
};
} // namespace ws_event
// After Closed or Failed no further event of that WebSocket is delivered.
using WebSocketEvent = std::variant<ws_event::Opened, ws_event::Message, ws_event::Closed, ws_event::Failed>;
using WebSocketSink = qel::SharedFn<void(WebSocketEvent)>;
// Called exactly once with success or the error.
using WebSocketCompletion = std::move_only_function<void(std::expected<void, HttpError>)>;

class WebSocketHandle {
public:
    virtual ~WebSocketHandle() = default;
    virtual void send(WebSocketMessage message, WebSocketCompletion completion) = 0;
    virtual void check(WebSocketCompletion completion) = 0;
    virtual void close(uint16_t code, std::string reason) = 0;
    virtual void grant_credit(uint32_t n) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual TransportCapabilities capabilities() = 0;
    virtual std::shared_ptr<TransferHandle> start_transfer(PreparedRequest request, TransportEventSink sink) = 0;
    virtual std::shared_ptr<WebSocketHandle> start_websocket(PreparedRequest request, WebSocketSink sink) = 0;
    // Whether the transport grants a transfer its request's `head_credit` as it reports the response head.
    virtual bool grants_head_credit() { return false; }
};

} // namespace qel_part_http::client
