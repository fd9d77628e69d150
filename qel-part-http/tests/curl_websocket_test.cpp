// WebSocket over libcurl. Debian 12's libcurl (7.88) has no usable WebSocket support, so opening answers "not
// supported on this platform"; the framing, credit and send queue are checked over scripted curl_ws_recv and
// curl_ws_send entry points in an otherwise real libcurl record.
#include "curl_driver.hpp"
#include "curl_support.hpp"

#include <gtest/gtest.h>

using namespace curl_support;
using namespace qel_part_http::linux;

namespace {

// What one curl_ws_recv call answers. A bytes_left above zero says the rest of the same frame
// follows: "hel" with 2 left is completed by "lo".
struct ScriptedFrame {
    CURLcode result { CURLE_OK };
    std::string data;
    int flags { 0 };
    curl_off_t bytes_left { 0 };
};

struct Script {
    std::deque<ScriptedFrame> frames;
    // scripted_recv hands out a pointer to this, so it lives in the script and not on the stack;
    // the next frame overwrites it.
    curl_ws_frame current {};
    std::vector<std::pair<std::string, unsigned>> sent;
    std::deque<CURLcode> send_results;
    // Counts calls that find nothing to read as well, so zero proves that libcurl was not even
    // asked.
    int receives { 0 };
};
// The entry points are plain functions without a user pointer, so they find their script here. The
// harness made last owns it, which is why a test finishes with one harness before making the next.
Script* script = nullptr;

CURLcode scripted_recv(CURL*, void* buffer, size_t length, size_t* received, curl_ws_frame** meta)
{
    ++script->receives;
    if (script->frames.empty())
        return CURLE_AGAIN;
    // The frame leaves the queue before its result is looked at, so a scripted error is used up
    // like any other answer.
    ScriptedFrame frame = std::move(script->frames.front());
    script->frames.pop_front();
    if (frame.result != CURLE_OK)
        return frame.result;
    // A scripted frame has to fit the caller's buffer whole; a frame split over several reads is
    // scripted as several entries.
    EXPECT_LE(frame.data.size(), length);
    std::copy(frame.data.begin(), frame.data.end(), static_cast<char*>(buffer));
    *received = frame.data.size();
    // In order: age, flags, offset, bytesleft and len. The offset stays 0 even for the later part
    // of a split frame.
    script->current = { 0, frame.flags, 0, frame.bytes_left, frame.data.size() };
    *meta = &script->current;
    return CURLE_OK;
}

CURLcode scripted_send(CURL*, const void* buffer, size_t length, size_t* sent, curl_off_t, unsigned flags)
{
    CURLcode result = CURLE_OK;
    // Each call uses up one scripted result; once they run out, sends succeed.
    if (!script->send_results.empty()) {
        result = script->send_results.front();
        script->send_results.pop_front();
    }
    // Refused attempts are not recorded, so the size of sent is the number of frames accepted, not
    // of tries.
    if (result == CURLE_OK) {
        script->sent.emplace_back(std::string(static_cast<const char*>(buffer), length), flags);
        *sent = length;
    }
    return result;
}

// Drives the loop by hand: commands are queued on the driver, and nothing happens to them until
// the test runs a round.
struct WebSocketHarness {
    Script state;
    std::shared_ptr<CurlRuntime> runtime = new_curl_runtime({});
    LibCurl lib = *runtime->library();
    std::unique_ptr<CurlDriver> driver;
    std::unique_ptr<TransportLoop> loop;
    std::vector<WebSocketEvent> events;
    std::vector<std::string> completions;

    WebSocketHarness()
    {
        script = &state;
        // The entries are replaced before the driver or a transfer is given lib, so they see the
        // scripted ones whether they copy it or not.
        lib.ws_recv = &scripted_recv;
        lib.ws_send = &scripted_send;
        driver = std::make_unique<CurlDriver>(lib, lib.multi_init());
        loop = std::make_unique<TransportLoop>(*driver);
    }
    ~WebSocketHarness()
    {
        // The transport's own driver lives as long as the process; this one goes with the test, and its multi handle
        // with it.
        loop.reset();
        // The loop refers to the driver and so goes first; the driver itself is still there to
        // give up its multi handle.
        if (lib.multi_cleanup)
            lib.multi_cleanup(driver->multi);
        script = nullptr;
    }

    // Makes a transfer as it stands once the server has answered the upgrade. Its sink captures
    // the harness, which must outlive it.
    std::unique_ptr<CurlTransfer> transfer(uint16_t status = 101)
    {
        auto t = std::make_unique<CurlTransfer>(lib, lib.easy_init());
        t->is_websocket = true;
        t->status = status;
        t->negotiated_protocol = "chat";
        t->websocket_sink = [this](WebSocketEvent e) { events.push_back(std::move(e)); };
        return t;
    }
    // Skips the handshake and leaves Opened as the first recorded event. The reference points into
    // the loop's table, so it is good only while the socket stays there.
    CurlTransfer& open(uint64_t id = 1)
    {
        loop->complete_websocket(id, transfer(), CURLE_OK);
        return *loop->transfers().at(id);
    }
    // Records the outcome under its tag, as "b:ok", so the list shows both results and their
    // order.
    WebSocketCompletion completion(std::string tag)
    {
        return [this, tag](std::expected<void, HttpError> r) {
            completions.push_back(tag + ":" + (r ? "ok" : r.error().text()));
        };
    }
    void grant(uint64_t id, uint32_t n)
    {
        enqueue_curl_command(*driver, command::Grant { id, n });
        loop->run_round(0);
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> found;
        for (auto& e : events) {
            if (auto* m = std::get_if<ws_event::Message>(&e)) {
                if (auto* t = std::get_if<ws::Text>(&m->message))
                    found.push_back(t->text);
                else
                    found.push_back("binary:" + text(std::get<ws::Binary>(m->message).bytes));
            }
        }
        return found;
    }
};

} // namespace

TEST(CurlWebSocket, NotSupportedByThisLibcurl)
{
    auto lib = process_curl_runtime()->library();
    ASSERT_TRUE(lib);
    if (lib->websocket_usable)
        GTEST_SKIP() << "this libcurl supports WebSocket";
    auto transport = new_curl_transport({});
    EXPECT_FALSE(transport->capabilities().has(Capability::WebSocket));
    std::vector<WebSocketEvent> events;
    // The failure is reported from within this call, as the check right after it needs; a handle
    // comes back all the same, and sends on it fail too.
    auto socket = transport->start_websocket(
        prepared("GET", "ws://127.0.0.1:9/"), [&](WebSocketEvent e) { events.push_back(std::move(e)); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ws_event::Failed>(events[0]).error.text(), "not supported on this platform");
    std::optional<std::string> sent;
    socket->send(ws::Text { "x" }, [&](std::expected<void, HttpError> r) { sent = r ? "ok" : r.error().text(); });
    EXPECT_EQ(sent, "not supported on this platform");
}

TEST(CurlWebSocket, OpeningFlushesEarlySendsAndRefusesOtherStatuses)
{
    WebSocketHarness h;
    auto t = h.transfer();
    t->outgoing.push_back({ ws::Text { "early" }, h.completion("early") });
    // No round is run here: the early send goes out while the opening is being completed.
    h.loop->complete_websocket(7, std::move(t), CURLE_OK);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(std::get<ws_event::Opened>(h.events[0]).protocol, "chat");
    EXPECT_EQ(h.state.sent, (std::vector<std::pair<std::string, unsigned>> { { "early", CURLWS_TEXT } }));
    EXPECT_EQ(h.completions, (std::vector<std::string> { "early:ok" }));
    EXPECT_TRUE(h.loop->transfers().count(7));

    WebSocketHarness refused;
    // The transfer itself succeeds with CURLE_OK; the status 200 alone makes the opening fail,
    // drops the transfer and fails its queued send.
    auto plain = refused.transfer(200);
    plain->outgoing.push_back({ ws::Text { "lost" }, refused.completion("lost") });
    refused.loop->complete_websocket(8, std::move(plain), CURLE_OK);
    ASSERT_EQ(refused.events.size(), 1u);
    EXPECT_EQ(std::get<ws_event::Failed>(refused.events[0]).error.text(), "the server answered 200 to the upgrade");
    EXPECT_EQ(refused.completions, (std::vector<std::string> { "lost:the WebSocket is closed" }));
    EXPECT_FALSE(refused.loop->transfers().count(8));
}

TEST(CurlWebSocket, MessagesAreAssembledWithinCredit)
{
    WebSocketHarness h;
    h.open(1);
    // Seven frames make four messages: "hel" and "lo" are parts of one frame, while CURLWS_CONT
    // marks "one" as a fragment that " two" finishes.
    h.state.frames = {
        { CURLE_OK, "hel", CURLWS_TEXT, 2 },
        { CURLE_OK, "lo", CURLWS_TEXT, 0 },
        { CURLE_OK, "", CURLWS_PING, 0 },
        { CURLE_OK, "one", CURLWS_TEXT | CURLWS_CONT, 0 },
        { CURLE_OK, " two", CURLWS_TEXT, 0 },
        { CURLE_OK, "\x01\x02", CURLWS_BINARY, 0 },
        { CURLE_OK, "third", CURLWS_TEXT, 0 },
    };
    h.loop->run_round(0);
    EXPECT_EQ(h.state.receives, 0) << "without credit nothing is read from libcurl";

    h.grant(1, 2);
    EXPECT_EQ(h.texts(), (std::vector<std::string> { "hello", "one two" })) << "a ping uses no credit";
    // Both earlier credits went on "hello" and "one two". Of these five, two are used by the
    // remaining messages, which leaves 3.
    h.grant(1, 5);
    EXPECT_EQ(h.texts(), (std::vector<std::string> { "hello", "one two", "binary:\x01\x02", "third" }));
    EXPECT_EQ(h.loop->transfers().at(1)->credit, 3u);
}

TEST(CurlWebSocket, SendsQueueAndCloseFramesEndTheSocket)
{
    WebSocketHarness h;
    h.open(1);
    // Once when the close command arrives, once more in the same round's service pass.
    h.state.send_results = { CURLE_OK, CURLE_AGAIN, CURLE_AGAIN };
    enqueue_curl_command(*h.driver, command::Send { 1, ws::Binary { bytes("ab") }, h.completion("b") });
    enqueue_curl_command(*h.driver, command::Close { 1, 1000, "done" });
    // No socket has the id 99; the command's completion must still be called, or its sender would
    // wait for good.
    enqueue_curl_command(*h.driver, command::Send { 99, ws::Text { "x" }, h.completion("unknown") });
    h.loop->run_round(0);
    EXPECT_EQ(h.state.sent.size(), 1u) << "CURLE_AGAIN leaves the close frame queued";
    // The scripted results are used up, so the close frame still in the queue is accepted now.
    h.loop->run_round(0);
    ASSERT_EQ(h.state.sent.size(), 2u);
    EXPECT_EQ(h.state.sent[0], (std::pair<std::string, unsigned> { "ab", CURLWS_BINARY }));
    // The payload is the code in two bytes, high byte first, then the reason: 0x03e8 is 1000.
    EXPECT_EQ(h.state.sent[1], (std::pair<std::string, unsigned> { std::string("\x03\xe8") + "done", CURLWS_CLOSE }));
    EXPECT_EQ(h.completions, (std::vector<std::string> { "b:ok", "unknown:the WebSocket is closed" }));

    h.state.send_results = { CURLE_SEND_ERROR };
    enqueue_curl_command(*h.driver, command::Send { 1, ws::Text { "fails" }, h.completion("failed") });
    h.state.frames = { { CURLE_OK, "", CURLWS_CLOSE, 0 } };
    // One round handles the queued send, which fails, and then reads the close frame, for which
    // credit is needed.
    h.grant(1, 1);
    ASSERT_EQ(h.completions.size(), 3u);
    EXPECT_EQ(h.completions[2], "failed:" + curl_error_from_code(h.lib, CURLE_SEND_ERROR).text());
    auto closed = std::get<ws_event::Closed>(h.events.back());
    // 1005 is the code WebSocket reserves for a close that carried no status.
    EXPECT_EQ(closed.code, 1005) << "a close frame without payload";
    EXPECT_EQ(closed.reason, "");
    EXPECT_FALSE(h.loop->transfers().count(1));

    WebSocketHarness coded;
    coded.open(2);
    // 0x0f and 0xa1 give 15 * 256 + 161 = 4001.
    coded.state.frames = { { CURLE_OK, std::string("\x0f\xa1") + "bye", CURLWS_CLOSE, 0 } };
    coded.grant(2, 1);
    EXPECT_EQ(std::get<ws_event::Closed>(coded.events.back()).code, 4001);
    EXPECT_EQ(std::get<ws_event::Closed>(coded.events.back()).reason, "bye");

    WebSocketHarness broken;
    broken.open(3);
    enqueue_curl_command(*broken.driver, command::Cancel { 3 });
    broken.loop->run_round(0);
    auto cancelled = std::get<ws_event::Closed>(broken.events.back());
    EXPECT_EQ(cancelled.code, 1000);
    // Opened and Closed: cancelling reports the end once, without a close frame from the server.
    EXPECT_EQ(broken.events.size(), 2u);
}
