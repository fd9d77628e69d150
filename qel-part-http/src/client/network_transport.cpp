// The network transport's entry points. FIXME: the libcurl transport replaces this; until then the client behaves
// exactly as it does where libcurl cannot be loaded.
#include "qel_part_http/client/client.hpp"
#include "qel_part_http/client/selection.hpp"

namespace qel_part_http::client {

namespace {

// Stands for a transfer that has failed before its handle is returned, so there is nothing left to
// credit, answer or cancel.
class UnavailableTransfer final : public TransferHandle {
public:
    void grant_credit(uint32_t) override { }
    void answer(uint64_t, TransportDecision) override { }
    void cancel() override { }
};

class UnavailableWebSocket final : public WebSocketHandle {
public:
    void send(WebSocketMessage, WebSocketCompletion completion) override
    {
        // Runs before send returns, so a caller must be ready for its completion to be called from
        // within its own call.
        completion(std::unexpected(HttpError::unsupported()));
    }
    void check(WebSocketCompletion completion) override { completion(std::unexpected(HttpError::unsupported())); }
    void close(uint16_t, std::string) override { }
    void grant_credit(uint32_t) override { }
};

class UnavailableTransport final : public Transport {
public:
    TransportCapabilities capabilities() override { return curl_capabilities(); }
    std::shared_ptr<TransferHandle> start_transfer(PreparedRequest, TransportEventSink sink) override
    {
        // The failure reaches the sink before the caller has a handle, so the sink must not depend
        // on that handle.
        sink(event::Failed { HttpError::unsupported() });
        // Still a real object rather than null, because the recording wrapper calls its inner
        // handle without a check.
        return std::make_shared<UnavailableTransfer>();
    }
    std::shared_ptr<WebSocketHandle> start_websocket(PreparedRequest, WebSocketSink sink) override
    {
        sink(ws_event::Failed { HttpError::unsupported() });
        return std::make_shared<UnavailableWebSocket>();
    }
};

} // namespace

TransportCapabilities curl_capabilities()
{
    return {};
}

// The settings are ignored: with no transfer ever made, they have nothing to act on.
std::shared_ptr<Transport> new_curl_transport(const ClientTransportSettings&)
{
    return std::make_shared<UnavailableTransport>();
}

} // namespace qel_part_http::client
