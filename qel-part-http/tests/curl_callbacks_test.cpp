// libcurl's callbacks turned into transfer events: the response head, credit and pausing, upload progress.
#include "curl_driver.hpp"
#include "delivery_burst.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace qel_part_http::linux;
using namespace qel_part_http::client;

namespace {

// Holds a transfer that never runs: the tests call libcurl's callbacks by hand and read the events
// that come out. The members are initialised in the order they are declared, so the runtime must
// stay ahead of the library reference taken from it, and the transfer, declared last, is destroyed
// first.
struct Harness {
    std::shared_ptr<CurlRuntime> runtime = new_curl_runtime({});
    const LibCurl& lib = *runtime->library();
    std::vector<TransportEvent> events;
    std::unique_ptr<CurlTransfer> transfer;

    Harness()
    {
        transfer = std::make_unique<CurlTransfer>(lib, lib.easy_init());
        transfer->url = "http://example.test/start";
        // The sink keeps a pointer to this object, so a harness has to stay where it was built.
        transfer->http_sink = [this](TransportEvent e) { events.push_back(std::move(e)); };
    }
    void line(std::string text)
    {
        // To libcurl, any other return value than the full size is an error that ends the
        // transfer. Lines that are ignored or malformed must therefore be reported as fully taken
        // too.
        EXPECT_EQ(curl_header_callback(text.data(), 1, text.size(), transfer.get()), text.size());
    }
    std::vector<event::Response> responses() const
    {
        std::vector<event::Response> found;
        for (auto& e : events) {
            if (auto* r = std::get_if<event::Response>(&e))
                found.push_back(*r);
        }
        return found;
    }
};

} // namespace

TEST(CurlCallbacks, StatusLinesAndContentLength)
{
    struct StatusCase {
        std::string_view line;
        uint16_t status;
    };
    // Zero stands for a code that could not be read. A leading plus and repeated spaces are
    // allowed, but 70000 does not fit in 16 bits, and digits mixed with letters are refused as a
    // whole rather than cut at the first letter.
    for (auto [line, status] : std::vector<StatusCase> { { "HTTP/1.1 200 OK", 200 }, { "HTTP/2 204", 204 },
             { "HTTP/1.1 abc", 0 }, { "HTTP/1.1", 0 }, { "HTTP/1.1 +301 Moved", 301 }, { "HTTP/1.1 70000 x", 0 },
             { "HTTP/1.1   404   Not Found", 404 }, { "HTTP/1.1 2x0", 0 } })
        EXPECT_EQ(status_line_code(line), status) << line;

    struct LengthCase {
        HeaderList headers;
        std::optional<uint64_t> length;
    };
    // A stated length counts the encoded bytes, so it says nothing about the decoded body and is
    // dropped for gzip, but kept for identity. The value 18446744073709551616 is one more than 64
    // bits can hold and gives no length instead of wrapping round to zero.
    std::vector<LengthCase> cases {
        { { { "Content-Length", "42" } }, 42 },
        { { { "content-length", " 42 " } }, 42 },
        { { { "Content-Length", "42" }, { "Content-Encoding", "gzip" } }, std::nullopt },
        { { { "Content-Length", "42" }, { "Content-Encoding", "IDENTITY" } }, 42 },
        { { { "Content-Length", "4x2" } }, std::nullopt },
        { { { "Content-Length", "+7" } }, 7 },
        { { { "Content-Length", "18446744073709551616" } }, std::nullopt },
        { { { "Content-Length", "5" }, { "Content-Length", "6" } }, 5 },
        { {}, std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(head_content_length(c.headers), c.length);

    EXPECT_EQ(duration_millis(std::chrono::milliseconds(500)), 500);
    EXPECT_EQ(duration_millis(std::chrono::seconds(30)), 30000);
    // Part of a millisecond is cut off, not rounded: 1.999999 ms gives 1.
    EXPECT_EQ(duration_millis(std::chrono::nanoseconds(1'999'999)), 1);
}

TEST(CurlCallbacks, OneResponseAfterInterimHeadsAndNoTrailers)
{
    Harness h;
    // A blank line ends a head. The one after status 100 only discards what was collected, while
    // the one after status 200 produces the event. The line without a colon is skipped and the
    // rest of the head still counts.
    h.line("HTTP/1.1 100 Continue\r\n");
    h.line("X-Interim: yes\r\n");
    h.line("\r\n");
    EXPECT_TRUE(h.events.empty()) << "an interim response is not delivered";
    h.line("HTTP/1.1 200 OK\r\n");
    h.line("Content-Type:  text/plain \r\n");
    h.line("Content-Length: 5\r\n");
    h.line("no colon here\r\n");
    h.line("\r\n");
    h.line("X-Trailer: late\r\n");
    h.line("\r\n");
    auto responses = h.responses();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(responses[0].headers, (HeaderList { { "Content-Type", "text/plain" }, { "Content-Length", "5" } }));
    EXPECT_EQ(responses[0].content_length, 5u);
    EXPECT_EQ(responses[0].url, "http://example.test/start")
        << "libcurl has no effective URL before it ran, so the request URL stands";
    // The trailer came after the head had been delivered, so it was neither reported as a second
    // response nor left among the collected headers.
    EXPECT_TRUE(h.transfer->received_headers.empty());

    // Unlike 100, status 101 is the last head of its exchange, so an ordinary transfer delivers
    // it.
    Harness upgrade;
    upgrade.line("HTTP/1.1 101 Switching Protocols\r\n");
    upgrade.line("\r\n");
    ASSERT_EQ(upgrade.responses().size(), 1u);
    EXPECT_EQ(upgrade.responses()[0].status, 101);

    // For a WebSocket transfer the same head gives no response event. The chosen protocol is kept
    // on the transfer instead.
    Harness socket;
    socket.transfer->is_websocket = true;
    socket.line("HTTP/1.1 101 Switching Protocols\r\n");
    socket.line("Sec-WebSocket-Protocol: chat\r\n");
    socket.line("\r\n");
    EXPECT_TRUE(socket.events.empty());
    EXPECT_EQ(socket.transfer->negotiated_protocol, "chat");
}

// The length a delivered head states is read from its own lines as they arrive: the first Content-Length, unless the
// first Content-Encoding names a coding; an interim head's lines count for nothing.
TEST(CurlCallbacks, TheDeliveredHeadStatesItsOwnLength)
{
    struct Case {
        std::vector<std::string> lines;
        std::optional<uint64_t> length;
    };
    // The first line of each name decides even if it is unusable: "twelve" gives no length
    // although a valid 13 follows. The literal with the no-break spaces is split because a hex
    // escape takes in every hex digit after it and would swallow the 12.
    std::vector<Case> cases {
        { { "Content-Length: 12" }, 12 },
        { { "content-LENGTH:\t 12 " }, 12 },
        { { "Content-Length: 12", "Content-Encoding: gzip" }, std::nullopt },
        { { "Content-Encoding: gzip", "Content-Length: 12" }, std::nullopt },
        { { "Content-Encoding: Identity", "Content-Length: 12" }, 12 },
        { { "Content-Encoding: identity", "Content-Encoding: gzip", "Content-Length: 12" }, 12 },
        { { "Content-Length: 12", "Content-Length: 13" }, 12 },
        { { "Content-Length: twelve", "Content-Length: 13" }, std::nullopt },
        { { "X-Content-Length: 12" }, std::nullopt },
        { { "Content-Length: \xC2\xA0"
            "12\xC2\xA0" },
            12 }, // no-break spaces
        { {}, std::nullopt },
    };
    for (auto& c : cases) {
        // The interim lines are picked so that a leak would change results. A gzip left over would
        // turn the plain 12 into no length, and a 99 left over would come first and win over it.
        for (bool interim : { false, true }) {
            Harness h;
            if (interim) {
                // Lines of a head that is not delivered must not leak into the next one.
                h.line("HTTP/1.1 100 Continue\r\n");
                h.line("Content-Encoding: gzip\r\n");
                h.line("Content-Length: 99\r\n");
                h.line("\r\n");
            }
            h.line("HTTP/1.1 200 OK\r\n");
            for (auto& text : c.lines)
                h.line(text + "\r\n");
            h.line("\r\n");
            ASSERT_EQ(h.responses().size(), 1u);
            EXPECT_EQ(h.responses()[0].content_length, c.length)
                << fmt::format("{} interim {}", fmt::join(c.lines, " | "), interim);
        }
    }
}

// Names and values lose the White_Space around them, ASCII or not, and only that; bytes that are not UTF-8 become
// U+FFFD.
TEST(CurlCallbacks, HeaderNamesAndValuesAreTrimmed)
{
    struct Case {
        std::string line;
        std::string name;
        std::string value;
    };
    // Blanks inside a value stay, as in "a  b", and a value of nothing but blanks becomes empty
    // while its header is kept. The stray 0xFF and the unfinished 0xC3 are each replaced by one
    // U+FFFD, which takes three bytes. The literal before "caf" is split because c, a and f are
    // hex digits.
    std::vector<Case> cases {
        { "X-A:value", "X-A", "value" }, { "X-A : \t a  b \t\r\n", "X-A", "a  b" }, { "X-A:\v\f", "X-A", "" },
        { "X-A: \xC2\xA0"
          "caf\xC3\xA9\xE3\x80\x80 ",
            "X-A", "caf\xC3\xA9" }, // no-break and ideographic spaces
        { "X-A: \xC2\x85x\xC2\x85", "X-A", "x" }, // next line
        { "X-A: \xC3\xA9", "X-A", "\xC3\xA9" }, { "X-A: \xFFok\xC3", "X-A", "\xEF\xBF\xBDok\xEF\xBF\xBD" },
        { "\xE2\x80\x83X-B\t: v", "X-B", "v" }, // em space
    };
    for (auto& c : cases) {
        Harness h;
        h.line("HTTP/1.1 200 OK\r\n");
        h.line(c.line + "\r\n");
        h.line("\r\n");
        ASSERT_EQ(h.responses().size(), 1u) << c.line;
        EXPECT_EQ(h.responses()[0].headers, (HeaderList { { c.name, c.value } })) << c.line;
    }
}

TEST(CurlCallbacks, BodyChunksNeedCreditAndUploadsReportProgress)
{
    Harness h;
    char data[] = "abcdef";
    // Without credit the callback takes no byte and emits no event. Returning the pause value
    // makes libcurl keep the data and offer it again once the transfer is resumed.
    EXPECT_EQ(qel_part_http::linux::curl_write_callback(data, 1, 6, h.transfer.get()), size_t(CURL_WRITEFUNC_PAUSE));
    EXPECT_TRUE(h.transfer->paused);
    EXPECT_TRUE(h.events.empty());
    h.transfer->credit = 1;
    // The length is the product of the two sizes, here 2 times 3. A chunk costs one credit
    // whatever its size, so the single credit covers all six bytes.
    EXPECT_EQ(qel_part_http::linux::curl_write_callback(data, 2, 3, h.transfer.get()), 6u);
    EXPECT_EQ(h.transfer->credit, 0u);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(std::get<event::BodyChunk>(h.events[0]).bytes, (Bytes { 'a', 'b', 'c', 'd', 'e', 'f' }));

    h.events.clear();
    // The arguments are the download total and count, then the upload total and count. The first
    // call moves only the download and the third repeats the upload count 4, so neither is
    // reported. A total of 0 means unknown to libcurl and becomes an empty total.
    qel_part_http::linux::curl_xferinfo_callback(h.transfer.get(), 100, 50, 0, 0);
    qel_part_http::linux::curl_xferinfo_callback(h.transfer.get(), 0, 0, 10, 4);
    qel_part_http::linux::curl_xferinfo_callback(h.transfer.get(), 0, 0, 10, 4);
    qel_part_http::linux::curl_xferinfo_callback(h.transfer.get(), 0, 0, 0, 9);
    ASSERT_EQ(h.events.size(), 2u) << "only a growing upload count is reported";
    EXPECT_EQ(std::get<event::Progress>(h.events[0]).sent, 4u);
    EXPECT_EQ(std::get<event::Progress>(h.events[0]).total, 10u);
    EXPECT_EQ(std::get<event::Progress>(h.events[1]).sent, 9u);
    EXPECT_EQ(std::get<event::Progress>(h.events[1]).total, std::nullopt);

    auto bytes = std::make_shared<const Bytes>(Bytes { '1', '2', '3', '4', '5' });
    // The source starts at position 0 of five bytes. Reads of up to three give 3, then 2, then 0,
    // and the 0 is how libcurl learns that the body has ended.
    h.transfer->body_source = source::Memory { bytes, 0 };
    char buffer[3];
    EXPECT_EQ(qel_part_http::linux::curl_read_callback(buffer, 1, 3, h.transfer.get()), 3u);
    EXPECT_EQ(std::string(buffer, 3), "123");
    EXPECT_EQ(qel_part_http::linux::curl_read_callback(buffer, 1, 3, h.transfer.get()), 2u);
    EXPECT_EQ(qel_part_http::linux::curl_read_callback(buffer, 1, 3, h.transfer.get()), 0u);
}

TEST(CurlCallbacks, ATransferOutOfCreditTakesItsGrantsStillQueued)
{
    Harness h;
    CurlDriver driver { h.lib, nullptr };
    // The grants for transfer 7 sit at both ends of the queue with other commands between them, so
    // collecting them means searching the whole queue and not just its front. They add up to 3, of
    // which the chunk spends 1.
    driver.queue.push_back(command::Grant { 7, 2 });
    driver.queue.push_back(command::Cancel { 8 });
    driver.queue.push_back(command::Grant { 8, 5 });
    driver.queue.push_back(command::Grant { 7, 1 });
    // The transfer reaches the queue through its driver and picks out its grants by its id, so
    // both have to be set before data arrives.
    h.transfer->driver = &driver;
    h.transfer->id = 7;
    char data[] = "abc";
    EXPECT_EQ(qel_part_http::linux::curl_write_callback(data, 1, 3, h.transfer.get()), 3u)
        << "the queued grants admit the data instead of a pause";
    EXPECT_FALSE(h.transfer->paused);
    EXPECT_EQ(h.transfer->credit, 2u) << "both grants for this transfer, less the chunk just delivered";
    ASSERT_EQ(driver.queue.size(), 2u) << "other commands stay queued in order";
    EXPECT_TRUE(std::holds_alternative<command::Cancel>(driver.queue[0]));
    EXPECT_EQ(std::get<command::Grant>(driver.queue[1]).id, 8u);

    // The cancel and the grant still queued belong to transfer 8. Neither may help this transfer,
    // and neither is removed by the search.
    h.transfer->credit = 0;
    EXPECT_EQ(qel_part_http::linux::curl_write_callback(data, 1, 3, h.transfer.get()), size_t(CURL_WRITEFUNC_PAUSE))
        << "with no grant waiting, the transfer pauses";
    EXPECT_TRUE(h.transfer->paused);
    EXPECT_EQ(driver.queue.size(), 2u);
}

TEST(CurlCallbacks, OnlyAGrantForAPausedTransferWakesTheThread)
{
    Harness h;
    // No multi handle: the wake-up itself is libcurl's concern, what is checked is whether one is sent.
    CurlDriver driver { h.lib, nullptr };
    h.transfer->driver = &driver;
    h.transfer->id = 7;

    // A running transfer finds its grants when its credit runs out: nothing needs to wake the thread.
    enqueue_curl_grant(driver, 7, 2);
    EXPECT_FALSE(driver.wake_pending);
    // The grant is queued all the same. Leaving out the wake-up only means that nobody is told
    // about it.
    ASSERT_EQ(driver.queue.size(), 1u);

    // Out of credit with nothing queued, it pauses; the next grant for it wakes the thread, once.
    driver.queue.clear();
    char data[] = "abc";
    EXPECT_EQ(qel_part_http::linux::curl_write_callback(data, 1, 3, h.transfer.get()), size_t(CURL_WRITEFUNC_PAUSE));
    // Queueing a grant involves just the driver and an id, so the pause has to be recorded on the
    // driver as well as on the transfer. Without this entry the next grant would wait in the queue
    // with nothing to resume the transfer.
    EXPECT_TRUE(driver.paused.contains(7));
    enqueue_curl_grant(driver, 8, 1);
    EXPECT_FALSE(driver.wake_pending) << "another transfer is not paused";
    enqueue_curl_grant(driver, 7, 1);
    EXPECT_TRUE(driver.wake_pending);

    // Other commands always wake a thread that has no wake-up pending.
    driver.wake_pending = false;
    enqueue_curl_command(driver, command::Cancel { 9 });
    EXPECT_TRUE(driver.wake_pending);
    // Both grants and the cancel are there: whether a command wakes the thread has no bearing on
    // whether it is queued.
    EXPECT_EQ(driver.queue.size(), 3u);
}

// A consumer woken for a body chunk inside a round is woken when the round ends, unless the transfer is about to run
// out of credit: then whatever the round holds is handed over at once, so that the reader can grant more in time.
// Grants already queued for the transfer count first.
TEST(CurlCallbacks, AReaderIsWokenBeforeTheTransferRunsOutOfCredit)
{
    Harness h;
    CurlDriver driver { h.lib, nullptr };
    h.transfer->driver = &driver;
    h.transfer->id = 7;
    int wakes = 0;
    // Each chunk asks for one wake-up through the burst, which either holds it or runs it.
    // Counting those that ran shows when the reader would have been woken.
    h.transfer->http_sink = [&](TransportEvent e) {
        h.events.push_back(std::move(e));
        wake_after_burst([&] { ++wakes; });
    };
    char data[] = "abc";
    auto deliver = [&] { return qel_part_http::linux::curl_write_callback(data, 1, 3, h.transfer.get()); };

    // The round is open from here until it is released, and wake-ups asked for in between can be
    // held.
    DeliveryBurst round;
    // The first chunk leaves one credit more than the threshold, so its wake-up is held. The
    // second leaves exactly the threshold, which already counts as running low.
    h.transfer->credit = reader_wake_credit + 2;
    EXPECT_EQ(deliver(), 3u);
    EXPECT_EQ(wakes, 0) << "plenty of credit left: the wake-up waits for the end of the round";
    EXPECT_EQ(deliver(), 3u);
    EXPECT_EQ(h.transfer->credit, reader_wake_credit);
    EXPECT_EQ(wakes, 2) << "credit running low hands over both held wake-ups";

    // The credit is at the threshold, so the queue is searched before the reader is woken. Three
    // more credits less the one spent leave the threshold plus 2, which is plenty again.
    driver.queue.push_back(command::Grant { 7, 3 });
    EXPECT_EQ(deliver(), 3u);
    EXPECT_EQ(wakes, 2) << "the queued grant refills the credit, so the wake-up is held again";
    EXPECT_EQ(h.transfer->credit, reader_wake_credit + 2);
    EXPECT_TRUE(driver.queue.empty());
    EXPECT_FALSE(driver.paused.contains(7)) << "taking grants early never marks the transfer paused";
    // Ending the round runs the one wake-up still held, which makes three for three chunks.
    round.release();
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(h.events.size(), 3u);
}

// A piece of libcurl's full write size suggests that more is coming, so it is held and joined with
// what follows, up to the chunk limit. A shorter piece closes the chunk. Only starting a chunk
// costs credit, not adding to it.
TEST(CurlCallbacks, FullPiecesAreGatheredIntoOneChunkPerCredit)
{
    Harness h;
    const size_t full = CURL_MAX_WRITE_SIZE;
    h.transfer->chunk_limit = 3 * full;
    auto piece = [&](char fill, size_t length) {
        // The data dies when the lambda returns, so the callback has to copy a piece that it holds
        // back for a later event.
        std::string data(length, fill);
        return qel_part_http::linux::curl_write_callback(data.data(), 1, length, h.transfer.get());
    };
    // Each chunk as its runs of one byte value and their lengths, e.g. "a16384b100".
    auto chunks = [&] {
        std::vector<std::string> found;
        for (auto& e : h.events) {
            std::string runs;
            const BodyBytes& bytes = std::get<event::BodyChunk>(e).bytes;
            // Each round of the loop covers one run of equal bytes and then jumps to its end, so
            // the text shows both the order of the joined pieces and their exact lengths.
            for (size_t i = 0; i < bytes.size();) {
                size_t end = i;
                while (end < bytes.size() && bytes[end] == bytes[i])
                    ++end;
                runs += fmt::format("{}{}", char(bytes[i]), end - i);
                i = end;
            }
            found.push_back(runs);
        }
        return found;
    };

    h.transfer->credit = 2;
    EXPECT_EQ(piece('a', full), full);
    EXPECT_EQ(piece('b', full), full);
    EXPECT_EQ(piece('c', 100), 100u) << "a short piece still joins the full one before it";
    EXPECT_TRUE(h.events.empty()) << "a gathered chunk waits for the end of the round";
    EXPECT_EQ(h.transfer->credit, 1u) << "the gathered chunk spent one credit";
    EXPECT_EQ(piece('d', 50), 50u) << "after a short piece the next one starts a chunk of its own";
    EXPECT_EQ(chunks(), (std::vector<std::string> { "a16384b16384c100", "d50" }))
        << "a short piece that starts a chunk goes out at once";
    EXPECT_EQ(h.transfer->credit, 0u);
    EXPECT_EQ(piece('e', full), size_t(CURL_WRITEFUNC_PAUSE)) << "no credit, no chunk";
    EXPECT_TRUE(h.transfer->paused);
    EXPECT_EQ(h.events.size(), 2u);

    h.events.clear();
    // Nothing in this test resumes a paused transfer, so the flag is cleared by hand before the
    // next part.
    h.transfer->paused = false;
    h.transfer->credit = 1;
    for (char fill : { 'f', 'g', 'h' })
        EXPECT_EQ(piece(fill, full), full);
    EXPECT_TRUE(h.events.empty()) << "the chunk is exactly at its limit";
    EXPECT_EQ(piece('i', full), size_t(CURL_WRITEFUNC_PAUSE)) << "a piece past the limit needs a credit of its own";
    // The refused piece still pushed out the full chunk before it, so the reader gets all that was
    // taken before the transfer stops. None of the refused bytes are in it.
    EXPECT_EQ(chunks(), (std::vector<std::string> { "f16384g16384h16384" }));
    flush_body_chunk(*h.transfer);
    EXPECT_EQ(h.events.size(), 1u) << "nothing is left to flush";

    h.events.clear();
    h.transfer->credit = 1;
    EXPECT_EQ(piece('j', full), full);
    // The flush stands in for the end of a round, since a single full piece would otherwise go on
    // waiting for more.
    flush_body_chunk(*h.transfer);
    EXPECT_EQ(chunks(), (std::vector<std::string> { "j16384" }));

    // A chunk the consumer has dropped lends its buffer to the next one; one it still holds is left alone.
    const uint8_t* held = std::get<event::BodyChunk>(h.events[0]).bytes.data();
    h.transfer->credit = 2;
    EXPECT_EQ(piece('k', full), full);
    flush_body_chunk(*h.transfer);
    EXPECT_NE(std::get<event::BodyChunk>(h.events[1]).bytes.data(), held);
    // Clearing the events drops both the held chunk and the one after it, so their buffers are
    // free again and the next chunk needs no new one.
    h.events.clear();
    EXPECT_EQ(piece('l', full), full);
    flush_body_chunk(*h.transfer);
    EXPECT_EQ(chunks(), (std::vector<std::string> { "l16384" }));
    EXPECT_EQ(h.transfer->chunk_pool->made_count(), 2u) << "only the held chunk needed a buffer of its own";
}
