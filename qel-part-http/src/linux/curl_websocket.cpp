/*
 * Runs WebSocket traffic over libcurl easy handles inside the transport loop. A finished upgrade
 * request arrives in complete_websocket, which reports a failure or marks the transfer open and
 * puts it back into m_transfers; service_websockets then sends and receives for the open ones.
 * Both directions work on state in the transfer: `outgoing` holds unsent messages,
 * `message_buffer` and `frame_flags` a partly received one, and `credit` the number of messages
 * the consumer still accepts. An end seen here goes through finish_websocket, which reports the
 * last event and then fails the queued sends.
 */
#include "curl_driver.hpp"

#include "qel_base/utf8.hpp"

#include <fmt/format.h>

namespace qel_part_http::linux {

namespace {

HttpError closed_error()
{
    return HttpError::other("the WebSocket is closed");
}

struct Encoded {
    std::string payload;
    unsigned flags;
};

// Turns a message into the bytes and the frame flag for ws_send. A close payload is the code in
// big-endian order followed by the reason: code 1000 (0x03E8) becomes the bytes 0x03 0xE8.
Encoded encode(const client::WebSocketMessage& message)
{
    return std::visit(
        [](const auto& m) -> Encoded {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, client::ws::Text>) {
                return { m.text, CURLWS_TEXT };
            } else if constexpr (std::is_same_v<T, client::ws::Binary>) {
                return { std::string(m.bytes.begin(), m.bytes.end()), CURLWS_BINARY };
            } else {
                std::string payload;
                payload.push_back(char(m.code >> 8));
                payload.push_back(char(m.code & 0xff));
                payload += m.reason;
                return { std::move(payload), CURLWS_CLOSE };
            }
        },
        message);
}

} // namespace

// The sink is moved out and cleared before it runs, so a second call for the same transfer reports
// no second final event.
void TransportLoop::finish_websocket(CurlTransfer& transfer, client::WebSocketEvent event)
{
    client::WebSocketSink sink = std::move(transfer.websocket_sink);
    transfer.websocket_sink = {};
    if (sink)
        sink(std::move(event));
    // Taken into a local list first, so a completion that touches the transfer's queue cannot
    // disturb this loop.
    std::list<SendEntry> outgoing = std::move(transfer.outgoing);
    transfer.outgoing.clear();
    for (auto& entry : outgoing)
        entry.completion(std::unexpected(closed_error()));
}

// Sends in queue order until the queue is empty or libcurl would block. A failed send completes
// with its own error and the loop goes on to the next entry.
void TransportLoop::flush_websocket_sends(CurlTransfer& transfer)
{
    if (!m_lib.ws_send)
        return;
    while (!transfer.outgoing.empty()) {
        SendEntry entry = std::move(transfer.outgoing.front());
        transfer.outgoing.pop_front();
        Encoded encoded = encode(entry.message);
        size_t sent = 0;
        CURLcode result
            = m_lib.ws_send(transfer.easy, encoded.payload.data(), encoded.payload.size(), &sent, 0, encoded.flags);
        if (result == CURLE_AGAIN) {
            // Back to the front, not the end, so messages keep their order when a later pass tries
            // again.
            transfer.outgoing.push_front(std::move(entry));
            return;
        }
        if (result != CURLE_OK)
            entry.completion(std::unexpected(curl_error_from_code(m_lib, result)));
        else
            entry.completion({});
    }
}

// Takes ownership of the transfer: the failure paths destroy it on return, success hands it back
// to m_transfers.
void TransportLoop::complete_websocket(uint64_t id, std::unique_ptr<CurlTransfer> transfer, CURLcode result)
{
    if (result != CURLE_OK) {
        finish_websocket(*transfer, client::ws_event::Failed { curl_error_from_code(m_lib, result) });
        return;
    }
    // 101 is the HTTP status that accepts an upgrade; a transfer that succeeded with, say, 200 has
    // not become a WebSocket.
    if (transfer->status != 101) {
        finish_websocket(*transfer,
            client::ws_event::Failed {
                HttpError::other(fmt::format("the server answered {} to the upgrade", transfer->status)) });
        return;
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (get_info(m_lib, transfer->easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        transfer->socket = socket;
    // Opened is reported before the flush, so the consumer hears of it before the completions of
    // messages queued during the handshake.
    transfer->websocket_open = true;
    if (transfer->websocket_sink)
        transfer->websocket_sink(client::ws_event::Opened { transfer->negotiated_protocol });
    flush_websocket_sends(*transfer);
    m_transfers[id] = std::move(transfer);
}

// Returns true when the transfer is done and the caller must erase it. Only whole text and binary
// messages use up credit, so a message in several pieces costs one.
bool TransportLoop::receive_websocket(CurlTransfer& transfer, std::vector<curl_waitfd>& poll_list)
{
    if (!m_lib.ws_recv)
        return true;
    m_receive_buffer.resize(65536);
    bool waiting = false;
    while (transfer.credit > 0) {
        size_t received = 0;
        curl_ws_frame* frame = nullptr;
        CURLcode result
            = m_lib.ws_recv(transfer.easy, m_receive_buffer.data(), m_receive_buffer.size(), &received, &frame);
        if (result == CURLE_AGAIN) {
            waiting = true;
            break;
        }
        if (result != CURLE_OK) {
            finish_websocket(transfer, client::ws_event::Failed { curl_error_from_code(m_lib, result) });
            return true;
        }
        if (!frame)
            continue;
        // The message type comes from the first piece; an empty buffer marks the start of a
        // message.
        if (transfer.message_buffer.empty())
            transfer.frame_flags = uint32_t(frame->flags);
        transfer.message_buffer.insert(
            transfer.message_buffer.end(), m_receive_buffer.data(), m_receive_buffer.data() + received);
        // Either this frame has bytes left to read or further fragments follow, so the message is
        // not complete yet.
        if (frame->bytesleft > 0 || (frame->flags & CURLWS_CONT))
            continue;
        Bytes message = std::move(transfer.message_buffer);
        transfer.message_buffer.clear();
        std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
        if (transfer.frame_flags & CURLWS_CLOSE) {
            // 1005 is the protocol's code for a close without a status, kept when the payload is
            // shorter than two bytes. The bytes 0x03 0xE8 give (3 << 8) | 232 = 1000.
            uint16_t code = 1005;
            std::string reason;
            if (message.size() >= 2) {
                code = uint16_t((message[0] << 8) | message[1]);
                reason = qel::utf8::decode_lossy(text.substr(2));
            }
            finish_websocket(transfer, client::ws_event::Closed { code, std::move(reason) });
            return true;
        }
        if (transfer.frame_flags & CURLWS_TEXT) {
            transfer.credit -= 1;
            if (transfer.websocket_sink)
                transfer.websocket_sink(
                    client::ws_event::Message { client::ws::Text { qel::utf8::decode_lossy(text) } });
        } else if (transfer.frame_flags & CURLWS_BINARY) {
            transfer.credit -= 1;
            if (transfer.websocket_sink)
                transfer.websocket_sink(client::ws_event::Message { client::ws::Binary { std::move(message) } });
        }
    }
    // A WebSocket without credit leaves its socket out: the grant that gives it credit wakes the thread anyway.
    if (waiting && transfer.socket >= 0)
        poll_list.push_back({ transfer.socket, CURL_WAIT_POLLIN, 0 });
    return false;
}

void TransportLoop::service_websockets()
{
    // Erasing inside the loop would invalidate its iterator, so finished ids are collected and
    // removed afterwards.
    std::vector<uint64_t> finished;
    for (auto& [id, transfer] : m_transfers) {
        if (!transfer->websocket_open)
            continue;
        flush_websocket_sends(*transfer);
        if (receive_websocket(*transfer, m_poll_list))
            finished.push_back(id);
    }
    for (uint64_t id : finished)
        m_transfers.erase(id);
}

} // namespace qel_part_http::linux
