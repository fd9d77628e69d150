// The exchange over a scripted transport: phases, the credit window, cancellation and preparation.
#include "delivery_burst.hpp"
#include "exchange.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include "qel_url/url.hpp"

#include <filesystem>
#include <fstream>

using namespace test_support;

namespace {

// Each test plays the transport's part by hand through the latest transfer, transport->last(). A
// test that sends again must keep the earlier handle if it still needs it. The client is built
// from transport, so transport has to be declared first.
struct Scripted : ::testing::Test {
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    HttpClient client = fake_client(transport);

    // Sends and delivers a 200 head; gives the response.
    HttpResponse open(std::optional<uint64_t> length = std::nullopt)
    {
        // The first poll finds nothing because the fake answers only when told to. The second
        // takes the head, so the future's end on return does not cancel the transfer.
        auto future = client_send(client, HttpRequest::get("http://example.com/file"));
        EXPECT_TRUE(poll_once(future).is_pending());
        transport->last()->respond(200, {}, length);
        auto result = poll_once(future);
        EXPECT_TRUE(result.is_ready());
        return std::move(*result.value());
    }
};

} // namespace

TEST_F(Scripted, ResponseThenChunksThenEnd)
{
    auto future = client_send(client, HttpRequest::get("http://example.com/file"));
    WakeCounter waker;
    EXPECT_TRUE(poll_once(future, waker.waker).is_pending());
    auto transfer = transport->last();
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->request.method, "GET");
    EXPECT_EQ(transfer->request.url, "http://example.com/file");
    EXPECT_EQ(transfer->granted(), 0u) << "no credit before the head is delivered";
    EXPECT_EQ(transfer->request.head_credit, 0u)
        << "a transport that does not take credit with the head is not given it";

    // The head has not come yet, so no body exists that could take this chunk; the checks below
    // show that it neither wakes the caller nor turns up in the body.
    transfer->emit(event::BodyChunk { bytes("early") });
    transfer->respond(200, { { "Content-Type", "text/plain" } }, 6);
    // The chunk and the head came one after the other outside a burst, yet one wake-up is counted:
    // the discarded chunk caused none.
    EXPECT_EQ(waker.wakes(), 1);
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready() && result.value().has_value());
    HttpResponse response = std::move(*result.value());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_length, 6u);
    // The first window of four chunks is granted once the head has arrived.
    EXPECT_EQ(transfer->granted(), 4u);

    WakeCounter reader;
    EXPECT_TRUE(poll_body(response.body, reader.waker).is_pending()) << "a chunk before the head is discarded";
    transfer->emit(event::BodyChunk { bytes("abc") });
    transfer->emit(event::BodyChunk { bytes("def") });
    TransferMetrics reported;
    reported.bytes_received = 6;
    // A number the exchange could not have reached itself, as no redirect took place, so a value
    // passed through unchanged would show.
    reported.redirect_count = 9;
    transfer->emit(event::Metrics { reported });
    transfer->emit(event::Ended {});
    // No burst is open, so how often the reader is woken is left free; it must be woken at least
    // once, or it would sleep on queued data.
    EXPECT_GE(reader.wakes(), 1);
    EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "abc");
    EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "def");
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take()));
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take())) << "after the end, the end again";
    // The metrics came before the end and stay readable after the body has been read out.
    auto metrics = last_transfer_metrics(response.body);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->bytes_received, 6u);
    EXPECT_EQ(metrics->redirect_count, 0u) << "the exchange writes its own redirect count";
    EXPECT_FALSE(transfer->was_cancelled());
}

// A transport round that hands over the head, the body and the end wakes the waiting caller once, after all of them:
// the caller then finds the whole response. A failure before the head is held back the same way.
TEST_F(Scripted, WhatOneBurstHandsOverReachesTheCallerInOneWakeUp)
{
    auto future = client_send(client, HttpRequest::get("http://example.com/file"));
    WakeCounter waker;
    EXPECT_TRUE(poll_once(future, waker.waker).is_pending());
    auto transfer = transport->last();
    {
        // Wake-ups are held from here to the closing brace, where the burst's destructor hands
        // them over.
        DeliveryBurst burst;
        transfer->respond(200, {}, 3);
        transfer->emit(event::BodyChunk { bytes("abc") });
        transfer->emit(event::Ended {});
        EXPECT_EQ(waker.wakes(), 0) << "held while the burst is open";
        // Credit has to reach the transport during the round, as it may need it to go on sending
        // in that same round.
        EXPECT_EQ(transfer->granted(), 4u) << "the credit is not held back";
    }
    EXPECT_EQ(waker.wakes(), 1);
    // A single wake-up is enough only because the head, the chunk and the end are all in place by
    // now: none of the polls below has to wait.
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready() && result.value().has_value());
    HttpResponse response = std::move(*result.value());
    EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "abc");
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take()));

    auto failing = client_send(client, HttpRequest::get("http://example.com/other"));
    WakeCounter failure_waker;
    EXPECT_TRUE(poll_once(failing, failure_waker.waker).is_pending());
    // Two nested bursts on one thread: the inner one's end must not wake the caller while the
    // outer one is still open.
    DeliveryBurst outer;
    {
        DeliveryBurst inner;
        transport->last()->emit(event::Failed { HttpError::connect() });
    }
    EXPECT_EQ(failure_waker.wakes(), 0) << "an inner burst hands what it holds to the outer one";
    // Hands over what is held before the scope ends, so the wake-up can be counted here.
    outer.release();
    EXPECT_EQ(failure_waker.wakes(), 1);
    auto failed = poll_once(failing);
    ASSERT_TRUE(failed.is_ready());
    EXPECT_EQ(failed.value().error().text(), "connection failed");
}

// Body chunks handed over in one transport round wake a waiting reader once, when the round hands over what it holds:
// the reader then finds every chunk of the round. A push consumer is pumped then too, and its chunks keep their order.
TEST_F(Scripted, ChunksOfOneBurstWakeTheReaderOnce)
{
    HttpResponse response = open();
    auto transfer = transport->last();
    WakeCounter reader;
    // A reader that has polled in vain is what makes a wake-up due; without this poll the count
    // would stay at zero.
    EXPECT_TRUE(poll_body(response.body, reader.waker).is_pending());
    {
        DeliveryBurst burst;
        for (auto piece : { "a", "b", "c" })
            transfer->emit(event::BodyChunk { bytes(piece) });
        EXPECT_EQ(reader.wakes(), 0) << "held while the burst is open";
        EXPECT_EQ(transfer->granted(), 4u) << "no chunk was read yet";
    }
    EXPECT_EQ(reader.wakes(), 1);
    // All three chunks are taken after one wake-up, in the order they were sent.
    for (auto piece : { "a", "b", "c" })
        EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), piece);
    // The queue is empty again, and this poll registers the waker anew for the second burst.
    EXPECT_TRUE(poll_body(response.body, reader.waker).is_pending());
    {
        DeliveryBurst burst;
        transfer->emit(event::BodyChunk { bytes("d") });
        transfer->emit(event::Ended {});
    }
    // One wake-up from the first burst and one from the second give 2, although the second carried
    // two events.
    EXPECT_EQ(reader.wakes(), 2) << "the last chunk and the end wake the reader once more";
    EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "d");
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take()));

    std::optional<CollectedResult> got;
    send_with_callback(
        client, HttpRequest::get("http://example.com/pushed"), [&](CollectedResult r) { got = std::move(r); });
    auto pushed = transport->last();
    DeliveryBurst burst;
    // The head, three chunks and the end all arrive inside the burst. A push consumer has no waker
    // of its own to be polled by, so pumping it is the work that is put off.
    pushed->respond(200, {}, 6);
    for (auto piece : { "12", "34", "56" })
        pushed->emit(event::BodyChunk { bytes(piece) });
    pushed->emit(event::Ended {});
    EXPECT_FALSE(got) << "the consumer runs when the burst hands over, not inside it";
    // The callback runs from within this call, so got can be checked right after it.
    burst.release();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(text((*got)->body), "123456");
}

TEST_F(Scripted, CreditWindowKeepsTheTransportFourChunksAhead)
{
    HttpResponse response = open();
    auto transfer = transport->last();
    EXPECT_EQ(transfer->grants, (std::vector<uint32_t> { 4 }));
    // Uses up the whole window with nothing read: four chunks queued and no credit left. The steps
    // below start from that state.
    for (int i = 0; i < 4; ++i)
        transfer->emit(event::BodyChunk { bytes("x") });
    EXPECT_EQ(transfer->granted(), 4u) << "a reader that never polls holds the transport at four credits";

    // With its credit spent the transport may be paused: it is refilled once half the window is free. While it holds
    // credit, every chunk taken is given back at once. Queued chunks plus unspent credit never pass four.
    struct Step {
        int emitted;
        int read;
        std::vector<uint32_t> grants;
    };
    // From four queued and no credit, the first read frees one place, less than half the window,
    // so nothing is granted. The second frees two and grants 2. The next two find unspent credit
    // and grant 1 each, which leaves four credits and an empty queue. After the step that emits 3
    // the credit is spent again, and the pattern repeats: one read without a grant, then a grant
    // of 2.
    const Step steps[] = {
        { 0, 1, { 4 } },
        { 0, 1, { 4, 2 } },
        { 0, 1, { 4, 2, 1 } },
        { 0, 1, { 4, 2, 1, 1 } },
        { 1, 0, { 4, 2, 1, 1 } },
        { 1, 1, { 4, 2, 1, 1, 1 } },
        { 3, 0, { 4, 2, 1, 1, 1 } },
        { 0, 1, { 4, 2, 1, 1, 1 } },
        { 0, 1, { 4, 2, 1, 1, 1, 2 } },
    };
    uint32_t received = 4;
    uint32_t read = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        for (int n = 0; n < steps[i].emitted; ++n, ++received)
            transfer->emit(event::BodyChunk { bytes("x") });
        for (int n = 0; n < steps[i].read; ++n, ++read)
            EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "x") << "step " << i;
        EXPECT_EQ(transfer->grants, steps[i].grants) << "step " << i;
        // What was granted less what was read is the queued chunks plus the unspent credit. At the
        // end the grants add up to 11 with 7 chunks read, which gives exactly 4.
        EXPECT_LE(transfer->granted() - read, 4u) << "step " << i;
    }
}

// A transport that takes the first window with the head gets no grant for it, and the window stays four chunks: the
// reader's grants top up what the head's credit leaves, as they would a granted window.
TEST_F(Scripted, ATransportTakingTheHeadsCreditGetsTheRestOfTheWindowOnly)
{
    // Must be set before the send, because the credit travels in the prepared request.
    transport->head_credit = true;
    auto future = client_send(client, HttpRequest::get("http://example.com/file"));
    EXPECT_TRUE(poll_once(future).is_pending());
    auto transfer = transport->last();
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->request.head_credit, 4u);
    transfer->respond(200, {});
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready() && result.value().has_value());
    HttpResponse response = std::move(*result.value());
    EXPECT_EQ(transfer->granted(), 0u) << "the head's credit is not granted again";

    // Chunks sent, chunks read, and the transport's credit left after each step (its head credit plus grants, less
    // what it sent): while the reader keeps up it never runs dry, and it is never more than four ahead of the reader.
    struct Step {
        int emitted;
        int read;
        uint32_t left;
    };
    // One chunk leaves 3, and reading it while credit remains grants 1, back to 4. Four chunks
    // bring it to 0; the first read then grants nothing and the second grants 2. In the last step
    // two chunks spend those, and two reads grant 2 once more.
    const Step steps[] = {
        { 1, 0, 3 },
        { 0, 1, 4 },
        { 4, 0, 0 },
        { 0, 1, 0 },
        { 0, 1, 2 },
        { 2, 2, 2 },
    };
    uint32_t sent = 0;
    uint32_t read = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        for (int n = 0; n < steps[i].emitted; ++n, ++sent)
            transfer->emit(event::BodyChunk { bytes("x") });
        for (int n = 0; n < steps[i].read; ++n, ++read)
            EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "x") << "step " << i;
        // The head's four are added by hand, as granted() does not count them. At the end that is
        // 4 + 5 = 9 with 7 sent, so 2 are left; with 5 read, the transport is 4 ahead.
        uint32_t credit = 4 + transfer->granted();
        EXPECT_EQ(credit - sent, steps[i].left) << "step " << i;
        EXPECT_LE(credit - read, 4u) << "step " << i;
    }
}

TEST_F(Scripted, FailureAfterTheHeadEndsTheBodyAfterQueuedChunks)
{
    HttpResponse response = open();
    auto transfer = transport->last();
    transfer->emit(event::BodyChunk { bytes("a") });
    transfer->emit(event::Failed { HttpError::connect() });
    // The chunk came before the failure and is still delivered. The error follows it once, and
    // from then on the body reads as ended.
    EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "a");
    EXPECT_EQ(std::get<HttpError>(poll_body(response.body).take()).text(), "connection failed");
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take())) << "after an error, the end";
}

TEST_F(Scripted, EndedWithoutAResponse)
{
    auto future = client_send(client, HttpRequest::get("http://example.com/"));
    // The result is dropped on purpose; this poll merely leaves the future waiting.
    poll_once(future);
    // An end with no head before it leaves the future nothing to return, so it is turned into an
    // error rather than leaving the caller waiting.
    transport->last()->emit(event::Ended {});
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value().error().text(), "the exchange ended without a response");
}

TEST_F(Scripted, DroppingTheFutureOrTheBodyEarlyCancels)
{
    {
        // The future is not even polled here: the transfer starts with the send, so there is one
        // to cancel when the future goes.
        auto future = client_send(client, HttpRequest::get("http://example.com/"));
    }
    EXPECT_TRUE(transport->last()->was_cancelled()) << "future dropped before it completed";

    {
        HttpResponse response = open();
    }
    EXPECT_TRUE(transport->last()->was_cancelled()) << "body dropped before its end";

    {
        HttpResponse response = open();
        transport->last()->emit(event::Ended {});
        EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take()));
    }
    EXPECT_FALSE(transport->last()->was_cancelled()) << "body dropped after its end";

    // Declared outside the block so that the response outlives the future: only the future's end
    // is tested then, not the body's.
    std::optional<HttpResponse> kept;
    {
        auto future = client_send(client, HttpRequest::get("http://example.com/"));
        poll_once(future);
        transport->last()->respond(200);
        // Taking the head passes the transfer on to the response, which from then on decides
        // whether it is cancelled.
        kept.emplace(std::move(*poll_once(future).take()));
    }
    EXPECT_FALSE(transport->last()->was_cancelled()) << "future dropped after it produced the response";
}

// The head or the failure waits in the exchange for the future: one that came before the first poll is found by it,
// a wake-up goes to the last poll's waker only, and a head left untaken when the future goes cancels the transfer.
TEST_F(Scripted, TheFutureTakesItsHeadWhenItPolls)
{
    // Nothing polls this future until the whole answer has arrived, so the exchange has to keep
    // the head, the chunk and the end without a waker.
    auto early = client_send(client, HttpRequest::get("http://example.com/early"));
    auto transfer = transport->last();
    transfer->respond(200, {}, 2);
    transfer->emit(event::BodyChunk { bytes("ok") });
    transfer->emit(event::Ended {});
    WakeCounter unused;
    // Ready on its first poll, so the waker given with it has nothing to wait for and must not be
    // called later.
    auto result = poll_once(early, unused.waker);
    ASSERT_TRUE(result.is_ready() && result.value().has_value());
    HttpResponse response = std::move(*result.value());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text(std::get<BodyBytes>(poll_body(response.body).take())), "ok");
    EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take()));
    EXPECT_EQ(unused.wakes(), 0);

    auto refused = client_send(client, HttpRequest::get("http://example.com/refused"));
    // A failure is kept for the first poll in the same way as a head.
    transport->last()->emit(event::Failed { HttpError::connect() });
    auto failed = poll_once(refused);
    ASSERT_TRUE(failed.is_ready());
    EXPECT_EQ(failed.value().error().text(), "connection failed");

    auto moved = client_send(client, HttpRequest::get("http://example.com/moved"));
    WakeCounter first, second;
    EXPECT_TRUE(poll_once(moved, first.waker).is_pending());
    // The second poll replaces the waker of the first, as happens when a future moves to another
    // task; waking the old one would leave the new one asleep.
    EXPECT_TRUE(poll_once(moved, second.waker).is_pending());
    transport->last()->respond(204);
    EXPECT_EQ(first.wakes(), 0);
    EXPECT_EQ(second.wakes(), 1);
    auto moved_result = poll_once(moved);
    ASSERT_TRUE(moved_result.is_ready() && moved_result.value().has_value());
    EXPECT_EQ(moved_result.value()->status, 204);

    {
        auto dropped = client_send(client, HttpRequest::get("http://example.com/dropped"));
        transport->last()->respond(200);
        // The arrival of the head changes nothing yet; it is the end of the future, a line further
        // on, that gives the transfer up.
        EXPECT_FALSE(transport->last()->was_cancelled());
    }
    EXPECT_TRUE(transport->last()->was_cancelled()) << "a head nobody took";
}

// A transport may keep a transfer's sink for as long as the transfer lives: nothing the client hands it may hold the
// transfer's handle in turn once the exchange is done with it, or neither is ever freed.
TEST_F(Scripted, ADoneExchangeLetsGoOfItsTransfer)
{
    {
        HttpResponse response = open();
        transport->last()->emit(event::Ended {});
        EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take()));
    }
    // Counted after the response is gone, so a third holder could only be something the exchange
    // left behind, such as the sink the transfer keeps.
    EXPECT_EQ(transport->last().use_count(), 2) << "ended: held by the transport's list and here only";
    {
        // The same must hold when the exchange ends by cancelling, with no event from the
        // transport to finish it.
        auto future = client_send(client, HttpRequest::get("http://example.com/dropped"));
    }
    EXPECT_EQ(transport->last().use_count(), 2) << "cancelled";
    {
        auto future = client_send(client, HttpRequest::get("http://example.com/refused"));
        transport->last()->emit(event::Failed { HttpError::connect() });
    }
    EXPECT_EQ(transport->last().use_count(), 2) << "failed";
}

TEST_F(Scripted, TotalTimeoutBreaksOffTheBodyAfterQueuedChunks)
{
    HttpRequest request = HttpRequest::get("http://example.com/slow");
    // The limit covers the whole exchange, body included, so it can still strike after the head
    // has been delivered.
    request.total_timeout = 30ms;
    auto future = client_send(client, std::move(request));
    poll_once(future);
    auto transfer = transport->last();
    transfer->respond(200);
    HttpResponse response = std::move(*poll_once(future).take());
    // Queued ahead of the deadline, so it is handed out first even if the time has run out by the
    // moment it is read.
    transfer->emit(event::BodyChunk { bytes("part") });
    // One object from next() is waited on twice: first for the queued chunk, then for the timeout.
    auto next = response.body.next();
    auto first = block_on(next);
    EXPECT_EQ(text(std::get<BodyBytes>(first.take())), "part");
    auto second = block_on(next);
    ASSERT_TRUE(second.is_ready());
    EXPECT_EQ(std::get<HttpError>(second.take()).text(), "request timed out");
    // The timeout also has to stop the transport, which knows nothing of the limit and would keep
    // the transfer open.
    EXPECT_TRUE(transfer->was_cancelled());
}

TEST_F(Scripted, TotalTimeoutBeforeTheHeadFailsTheFuture)
{
    HttpRequest request = HttpRequest::get("http://example.com/silent");
    request.total_timeout = 20ms;
    auto future = client_send(client, std::move(request));
    // The transport stays silent, so nothing but the timeout can finish this wait.
    auto result = block_on(future);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value().error().text(), "request timed out");
    EXPECT_TRUE(transport->last()->was_cancelled());
}

namespace {

// Sends a request and gives back what the transport was handed, or the error that refused it. The
// future is dropped on return, which cancels the transfer, so the result is a copy taken before
// that.
[[nodiscard]] std::expected<PreparedRequest, HttpError> prepared_for(
    std::shared_ptr<FakeTransport> transport, HttpClient& client, HttpRequest request)
{
    // Without this count, a request that started no transfer would be mistaken for the previous
    // one, which transport->last() still gives.
    size_t before = transport->count();
    auto future = client_send(client, std::move(request));
    auto result = poll_once(future);
    // A refusal shows up as a future that is ready with an error on its first poll; an accepted
    // request is still pending at that point.
    if (result.is_ready() && !result.value())
        return std::unexpected(result.value().error());
    if (transport->count() == before)
        return std::unexpected(HttpError::other("no transfer"));
    return transport->last()->request;
}

} // namespace

TEST_F(Scripted, PreparationChecksTheUrlAndScheme)
{
    struct Case {
        std::string url;
        std::optional<std::string> error;
    };
    // A ws URL is well formed but refused here, since a plain send takes http and https. The last
    // case shows the scheme and host put in lower case.
    const Case cases[] = {
        { "not a url", "bad url: not a url" },
        { "ftp://example.com/f", "bad url: ftp://example.com/f" },
        { "ws://example.com/", "bad url: ws://example.com/" },
        { "HTTPS://Example.COM/a", std::nullopt },
    };
    for (const auto& c : cases) {
        auto prepared = prepared_for(transport, client, HttpRequest::get(c.url));
        if (c.error) {
            ASSERT_FALSE(prepared) << c.url;
            EXPECT_EQ(prepared.error().text(), *c.error);
        } else {
            ASSERT_TRUE(prepared) << c.url;
            EXPECT_EQ(prepared->url, "https://example.com/a");
        }
    }
    // Both the URL and the body file are bad, so the error that comes back tells which is checked
    // first.
    HttpRequest missing_file = HttpRequest::get("::bad");
    missing_file.body = FileBody { "/nonexistent/file" };
    EXPECT_EQ(prepared_for(transport, client, missing_file).error().text(), "bad url: ::bad") << "the URL comes first";
}

TEST_F(Scripted, PreparationComposesHeadersAndCookies)
{
    ClientConfig config = default_client_config();
    config.default_headers = { { "Accept", "*/*" }, { "User-Agent", "qel" } };
    HttpClient with_defaults = fake_client(transport, config);
    auto url = *qel_url::Url::parse("http://example.com/");
    // Fills the client's own jar directly, as an earlier response from the same host would have
    // done.
    with_defaults.cookie_jar()->store_response_cookies(url, { { "Set-Cookie", "c=1" } }, UnixTime::now());

    HttpRequest request = HttpRequest::get("http://example.com/");
    request.headers = { { "accept", "text/html" }, { "X-Twice", "1" }, { "X-Twice", "2" } };
    auto prepared = prepared_for(transport, with_defaults, request);
    ASSERT_TRUE(prepared);
    // The caller's accept replaces the default Accept, as names are compared without regard to
    // case. Defaults that remain come first, then the caller's headers in their order with the
    // repeated one kept twice, and the jar's cookie last.
    EXPECT_EQ(prepared->headers,
        (HeaderList { { "User-Agent", "qel" }, { "accept", "text/html" }, { "X-Twice", "1" }, { "X-Twice", "2" },
            { "Cookie", "c=1" } }));
    // The request sets no connect timeout, so it gets 30 seconds; a value of its own wins, as the
    // second request shows.
    EXPECT_EQ(prepared->connect_timeout, std::chrono::seconds(30));

    // The whole list is replaced, so the default Accept is back in the result. The odd case checks
    // that the cookie header is found by name in any spelling.
    request.headers = { { "COOKIE", "mine=1" } };
    request.connect_timeout = 5s;
    prepared = prepared_for(transport, with_defaults, request);
    EXPECT_EQ(prepared->headers, (HeaderList { { "Accept", "*/*" }, { "User-Agent", "qel" }, { "COOKIE", "mine=1" } }))
        << "a caller's cookie header suppresses the jar";
    EXPECT_EQ(prepared->connect_timeout, std::chrono::seconds(5));
}

TEST_F(Scripted, HeadersWithLineBreaksAreRefusedBeforeAnyTransfer)
{
    // One case each for a full line break in the value, a line feed in the name and a lone
    // carriage return, as any of them could split the header block.
    for (auto header :
        { Header { "X-Evil", "a\r\nInjected: yes" }, Header { "X-Evil\n", "a" }, Header { "X", "a\rb" } }) {
        HttpRequest request = HttpRequest::get("http://example.com/");
        request.headers.push_back(header);
        size_t before = transport->count();
        auto prepared = prepared_for(transport, client, request);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().text(), "header name or value contains CR or LF");
        EXPECT_EQ(transport->count(), before);
    }
}

namespace {

// Reads until a count of zero. A failed read stops it as well, so an error shows up as a body
// shorter than expected.
std::string read_all(BodyReader& reader)
{
    std::string out;
    // Small on purpose: boundaries, part headers and file content are longer than seven bytes, so
    // the encoder has to resume in the middle of them.
    uint8_t buffer[7];
    while (true) {
        auto count = reader.read(buffer);
        if (!count || *count == 0)
            break;
        out.append(reinterpret_cast<char*>(buffer), *count);
    }
    return out;
}

} // namespace

TEST_F(Scripted, MultipartBodyIsEncodedAndMeasured)
{
    // The process id keeps test processes that run at the same time from sharing the file.
    auto path = std::filesystem::temp_directory_path() / ("qel-multipart-" + std::to_string(::getpid()) + ".txt");
    {
        // The inner scope closes the stream, so the content is written out before the request is
        // prepared and the file measured.
        std::ofstream file(path);
        file << "file content";
    }
    HttpRequest request = HttpRequest::get("http://example.com/upload");
    request.method = Method::Post;
    // A given boundary makes the expected text fixed. The parts cover a quote in a name, a
    // backslash in a file name, and a part with neither file name nor type, whose header lines
    // then leave them out.
    request.body = MultipartBody { "BOUNDARY",
        { MultipartPart { bytes("v"), "na\"me", std::nullopt, std::nullopt },
            MultipartPart { MultipartFile { path.string() }, "f", "c:\\x.txt", "text/plain" } } };
    auto prepared = prepared_for(transport, client, request);
    // Removed before the body is read, so preparation must already have opened or read the file;
    // putting that off until the first read would fail here.
    std::filesystem::remove(path);
    ASSERT_TRUE(prepared);
    auto& stream = std::get<PreparedStreamBody>(prepared->body);
    std::string body = read_all(*stream.slot->reader);
    EXPECT_EQ(body,
        "--BOUNDARY\r\nContent-Disposition: form-data; name=\"na\\\"me\"\r\n\r\nv\r\n"
        "--BOUNDARY\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c:\\\\x.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nfile content\r\n--BOUNDARY--\r\n");
    // The length is worked out before anything is encoded, and has to match the encoded bytes
    // exactly, or the announced content length would be wrong.
    EXPECT_EQ(stream.length, body.size());
    EXPECT_EQ(find_header(prepared->headers, "content-type"), "multipart/form-data; boundary=BOUNDARY");

    // A part that cannot be opened fails the request at preparation, with the system's own error
    // text, rather than in the middle of an upload.
    request.body = MultipartBody { "B", { MultipartPart { MultipartFile { "/nonexistent/part" }, "f", {}, {} } } };
    auto missing = prepared_for(transport, client, request);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST_F(Scripted, FeaturesTheTransportLacksAreRefused)
{
    ClientConfig pinned = default_client_config();
    // The fixture's transport does not offer server trust questions, without which a pin could not
    // be checked; the request is refused instead of being sent with the pin ignored.
    pinned.certificate_pins = { CertificatePin { "example.com", std::nullopt } };
    auto pinned_client = fake_client(transport, pinned);
    // Taken once, ahead of both sends, so that the last check covers the two refusals together.
    auto before = transport->count();
    auto future = client_send(pinned_client, HttpRequest::get("http://example.com/"));
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value().error().text(), "not supported on this platform");

    ClientConfig identity = default_client_config();
    identity.identity = ClientIdentity { std::make_shared<Bytes>(), "pw" };
    auto identity_client = fake_client(transport, identity);
    auto second = client_send(identity_client, HttpRequest::get("http://example.com/"));
    EXPECT_EQ(poll_once(second).value().error().text(), "not supported on this platform");
    EXPECT_EQ(transport->count(), before) << "no transfer for a refused request";
}

TEST_F(Scripted, CallbackStyleCollectsTheWholeBody)
{
    std::optional<CollectedResult> got;
    send_with_callback(
        client, HttpRequest::get("http://example.com/big"), [&](CollectedResult r) { got = std::move(r); });
    auto transfer = transport->last();
    // Announces 104857600 bytes, though 60 are sent: the announced length is a hint for reserving
    // room and must not be trusted with the whole amount.
    transfer->respond(200, {}, uint64_t(100) << 20);
    // Six chunks are more than the window of four, so they fit only if the collector reads them
    // and gives the credit back.
    for (int i = 0; i < 6; ++i)
        transfer->emit(event::BodyChunk { bytes("0123456789") });
    EXPECT_GE(transfer->granted(), 6u) << "the collector reads as chunks arrive";
    // All the data is there, but the callback waits for the end, since metrics or a failure may
    // still follow.
    EXPECT_FALSE(got);
    TransferMetrics reported;
    reported.protocol = "h2";
    transfer->emit(event::Metrics { reported });
    transfer->emit(event::Ended {});
    ASSERT_TRUE(got && got->has_value());
    // Six chunks of ten bytes each.
    EXPECT_EQ((*got)->body.size(), 60u);
    EXPECT_LE((*got)->body.capacity(), size_t(16) << 20) << "a 100 MiB announcement reserves at most 16 MiB";
    EXPECT_EQ((*got)->metrics->protocol, "h2");
}

TEST_F(Scripted, CancelledCallbackStyleExchangeNeverCalls)
{
    int calls = 0;
    auto handle
        = send_with_callback(client, HttpRequest::get("http://example.com/"), [&](CollectedResult) { ++calls; });
    auto transfer = transport->last();
    handle.cancel();
    EXPECT_TRUE(transfer->was_cancelled());
    // A transport may still report a cancelled transfer as failed; the exchange is over by then
    // and must drop the event.
    transfer->emit(event::Failed { HttpError::cancelled() });
    EXPECT_EQ(calls, 0);
}

TEST_F(Scripted, ProgressReachesTheRequestHook)
{
    // The hook captures this by reference, so it is declared before the request and the future
    // that carry the hook.
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> progress;
    HttpRequest request = HttpRequest::get("http://example.com/up");
    request.progress_hook = [&](uint64_t sent, std::optional<uint64_t> total) { progress.emplace_back(sent, total); };
    auto future = client_send(client, request);
    poll_once(future);
    transport->last()->emit(event::Progress { 10, 40 });
    transport->last()->emit(event::Progress { 40, 40 });
    // Both calls are there without another poll, so the hook runs as the events arrive and not
    // when the future is read.
    EXPECT_EQ(progress, (std::vector<std::pair<uint64_t, std::optional<uint64_t>>> { { 10, 40 }, { 40, 40 } }));
}

TEST_F(Scripted, TransportQuestionsFollowPinsAndHooks)
{
    // With this capability the transport can ask about certificates, which is what lets a client
    // with pins send at all.
    transport->caps.flags[size_t(Capability::ServerTrustQuestions)] = true;
    ClientConfig config = default_client_config();
    // Any fingerprint will do that the junk certificate below does not match.
    std::array<uint8_t, 32> wanted {};
    wanted[0] = 1;
    // The question below spells the host "A.Pinned.Example", so the wildcard has to match without
    // regard to case.
    config.certificate_pins = { CertificatePin { "*.pinned.example", wanted } };
    std::vector<TrustQuestion> asked;
    std::optional<QuestionResponder> responder;
    config.trust_hook = [&](const TrustQuestion& q, QuestionResponder r) {
        asked.push_back(q);
        // The responder is kept so that the answer can be given after the hook has returned.
        responder = r;
    };
    auto pinned_client = fake_client(transport, config);

    auto pinned = client_send(pinned_client, HttpRequest::get("https://a.pinned.example/"));
    poll_once(pinned);
    transport->last()->emit(
        event::Question { ServerTrustQuestion { "A.Pinned.Example", { bytes("junk") }, {}, true, 7 } });
    ASSERT_EQ(transport->last()->answers.size(), 1u);
    // The answer carries the id of its question, 7, by which the transport can tell which question
    // was settled.
    EXPECT_EQ(transport->last()->answers[0].first, 7u);
    EXPECT_TRUE(std::holds_alternative<decision::Reject>(transport->last()->answers[0].second))
        << "a pinned host whose chain matches no pin is rejected, hook or not";
    EXPECT_TRUE(asked.empty());

    // No pin covers this host, so the decision is left to the hook.
    auto free = client_send(pinned_client, HttpRequest::get("https://other.example/"));
    poll_once(free);
    transport->last()->emit(event::Question { ServerTrustQuestion { "other.example", {}, "note", false, 9 } });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].note, "note");
    responder->answer(answer::Distrust {});
    // A second answer that contradicts the first: if it got through, the transport could be told
    // both to reject and to accept.
    responder->answer(answer::Trust {});
    ASSERT_EQ(transport->last()->answers.size(), 1u) << "only the first answer counts";
    EXPECT_TRUE(std::holds_alternative<decision::Reject>(transport->last()->answers[0].second));
}

TEST_F(Scripted, TransportCredentialsBeyondTwoAttemptsAreDeclined)
{
    auto future = client_send(client, HttpRequest::get("http://example.com/"));
    poll_once(future);
    auto transfer = transport->last();
    // The question comes with its attempt count at 3, past the limit of two, so it is answered at
    // once.
    transfer->emit(event::Question { TransportCredentialsQuestion { "example.com", {}, {}, 3, 80, false, 5 } });
    ASSERT_EQ(transfer->answers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<decision::UseDefault>(transfer->answers[0].second));
    // Declined: a later 401 is delivered unchanged.
    transfer->respond(401, { { "WWW-Authenticate", "Basic realm=x" } });
    // Having declined, the exchange does not start a round of its own for the 401, and the caller
    // gets it as an ordinary response.
    auto result = poll_once(future);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.value()->status, 401);
}

// The queue reuses the room of chunks already taken; whatever the reader's pace, chunks leave in the order they came.
TEST(ChunkQueue, KeepsArrivalOrderAtEveryReadingPace)
{
    struct Pace {
        int ahead; // chunks queued before the reader starts
        int per_take; // chunks arriving per chunk taken
    };
    // With one chunk arriving per take the queue keeps its length, so freed room has to be reused
    // at various fill levels. The last pace grows by one chunk a round: 2 + 50 * 2 arrive, 50 are
    // taken and 52 remain.
    for (Pace pace : { Pace { 0, 1 }, Pace { 1, 1 }, Pace { 3, 1 }, Pace { 4, 1 }, Pace { 7, 1 }, Pace { 2, 2 } }) {
        ChunkQueue queue;
        uint8_t sent = 0, read = 0;
        // Each chunk holds its own number, so a swapped, lost or repeated one shows. At most 102
        // are sent, which a uint8_t holds without wrapping.
        auto push = [&] { queue.push_back(BodyBytes(std::vector<uint8_t> { sent++ })); };
        for (int i = 0; i < pace.ahead; ++i)
            push();
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < pace.per_take; ++i)
                push();
            // Taking from the front needs a chunk there; stopping here keeps a broken queue from
            // being read past its end.
            ASSERT_FALSE(queue.empty());
            BodyBytes chunk = queue.take_front();
            ASSERT_EQ(chunk.size(), 1u);
            EXPECT_EQ(chunk.data()[0], read++) << "ahead " << pace.ahead << " per take " << pace.per_take;
        }
        EXPECT_EQ(queue.size(), size_t(sent - read));
        // Empties what is left, so that the order is also checked for chunks that stayed in the
        // queue longest.
        while (!queue.empty())
            EXPECT_EQ(queue.take_front().data()[0], read++);
        EXPECT_EQ(read, sent);
    }
}

namespace {

// Answers every request within its start, on the thread that sent it.
struct AnsweringTransport final : Transport {
    TransportCapabilities capabilities() override { return {}; }
    std::shared_ptr<TransferHandle> start_transfer(PreparedRequest request, TransportEventSink sink) override
    {
        auto transfer = std::make_shared<FakeTransfer>();
        // Sends the request's own URL back, by which a worker can tell that an answer belongs to
        // its exchange and not to one whose memory was reused.
        sink(event::Response { 200, {}, request.url, 0 });
        sink(event::Ended {});
        return transfer;
    }
    std::shared_ptr<WebSocketHandle> start_websocket(PreparedRequest, WebSocketSink) override { return nullptr; }
};

} // namespace

// A thread keeps the memory of the exchanges it dropped for the next ones it makes: exchanges made on one thread and
// dropped on another, and threads that end holding such memory, must leave every exchange whole.
TEST(ExchangeMemory, ExchangesMadeAndDroppedAcrossThreads)
{
    ClientConfig config = default_client_config();
    config.transport = std::make_shared<AnsweringTransport>();
    config.simulation_registry = std::make_shared<SharedClientState>();
    auto client = build_client(std::move(config));
    constexpr int threads = 4;
    constexpr int per_thread = 200;
    // Guards handed alone; the count is atomic and the client is shared by the workers.
    std::mutex lock;
    std::vector<HttpResponse> handed; // dropped by the main thread
    std::atomic<int> answered { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Different for each thread and round, as in "/2/17", so no two exchanges expect
                // the same answer.
                std::string url = "http://example.com/" + std::to_string(t) + "/" + std::to_string(i);
                auto future = client_send(client, HttpRequest::get(url));
                auto result = poll_once(future);
                // A wrong or missing answer is just not counted here; it shows after the join as a
                // total below 800.
                if (!result.is_ready() || !result.value() || result.value()->url != url)
                    continue;
                answered += 1;
                // Rounds 0, 3 up to 198 give 67 responses a thread, 268 in all, to the main
                // thread. The others are dropped by the worker that made them, so both ways of
                // freeing run side by side.
                if (i % 3 == 0) {
                    std::lock_guard guard(lock);
                    handed.push_back(std::move(*result.value()));
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(answered.load(), threads * per_thread);
    // The threads that made these exchanges have ended, and the bodies must still read properly.
    for (auto& response : handed)
        EXPECT_TRUE(std::holds_alternative<BodyEnd>(poll_body(response.body).take()));
    // Frees the handed responses on the main thread, after the workers that made them are gone.
    handed.clear();
}
