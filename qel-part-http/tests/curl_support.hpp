// Support for the network transport tests: a recording event sink and reading whole responses through the client.
#pragma once

#include "poll_loop.hpp"
#include "servers.hpp"
#include "support.hpp"

#include "qel_base/try.hpp"
#include "qel_part_http/linux/curl_transport.hpp"

#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>

namespace curl_support {

using namespace test_support;

// A test with a fixture web server of its own.
class FixtureServerTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns only from SetUp, but gtest skips the test body after a fatal failure
    // here, so test bodies can use `server` without a null check.
    void SetUp() override
    {
        std::string error;
        server = test_servers::start_fixture_server(dir, error);
        ASSERT_TRUE(server) << error;
    }
    // Declared before `server`, so it is destroyed after it: the directory handed to the server
    // outlives the server object.
    test_servers::TempDir dir;
    std::unique_ptr<test_servers::FixtureServer> server;
};

// Waits for a future: on this thread's poll loop when one is installed (the transport then delivers only while it
// runs), else asleep until woken.
template<typename F> auto wait_on(F& future, std::chrono::milliseconds limit)
{
    auto loop = thread_poll_loop();
    if (!loop)
        return qel::block_on(future, limit);
    auto woken = std::make_shared<std::atomic<bool>>(false);
    // The waker holds the loop weakly, so a future that keeps the waker does not keep the loop
    // alive. The flag is stored before the empty task is posted, so a loop turn caused by that
    // task already sees it set.
    qel::Waker waker = qel::Waker::from_fn([woken, weak = std::weak_ptr(loop)] {
        woken->store(true);
        if (auto alive = weak.lock())
            alive->post([] {});
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Cleared before the poll, not after it: a wake that arrives during the poll leaves the
        // flag set, and the loop below then finds its condition true. Clearing it afterwards would
        // lose that wake and sleep until the deadline.
        woken->store(false);
        qel::Context context(waker);
        auto result = future.poll(context);
        auto now = std::chrono::steady_clock::now();
        // The time is checked after polling, so the future is polled at least once even with a
        // zero limit, and a late result is still returned. On timeout the result is not ready,
        // which callers must check before taking it.
        if (result.is_ready() || now > deadline)
            return result;
        // Rounded up so that a remainder of 300 microseconds becomes 1 ms; truncating it to 0
        // would make this loop spin until the deadline.
        loop->run_until([&] { return woken->load(); }, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
}

// Lets `time` pass: running this thread's poll loop meanwhile, when one is installed.
inline void settle(std::chrono::milliseconds time)
{
    // The condition is never true, so the loop runs for the full `time`.
    if (auto loop = thread_poll_loop())
        loop->run_until([] { return false; }, time);
    else
        std::this_thread::sleep_for(time);
}

// Records the events of one transfer and lets the test wait for a condition on them.
struct EventLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TransportEvent> events;

    TransportEventSink sink()
    {
        // Captures the log by pointer: the log must outlive every delivery to this sink. The lock
        // lets events arrive on a thread other than the test's.
        return [this](TransportEvent event) {
            std::lock_guard guard(lock);
            events.push_back(std::move(event));
            changed.notify_all();
        };
    }

    // Returns whether `done` held before the limit. `done` runs with `lock` held, so it must look
    // only at its argument; calling count(), first() or body() from it would lock the mutex twice.
    bool wait(std::function<bool(const std::vector<TransportEvent>&)> done, std::chrono::milliseconds limit = 10s)
    {
        if (auto loop = thread_poll_loop()) {
            return loop->run_until(
                [&] {
                    // Locked for each check rather than around run_until, because a sink called
                    // from this loop takes the same mutex and would deadlock.
                    std::lock_guard guard(lock);
                    return done(events);
                },
                limit);
        }
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return done(events); });
    }

    template<typename E> size_t count()
    {
        std::lock_guard guard(lock);
        return size_t(std::count_if(
            events.begin(), events.end(), [](const TransportEvent& e) { return std::holds_alternative<E>(e); }));
    }

    // Returns a copy, since later events can reallocate the vector once the lock is released.
    template<typename E> std::optional<E> first()
    {
        std::lock_guard guard(lock);
        for (auto& e : events) {
            if (auto* found = std::get_if<E>(&e))
                return *found;
        }
        return std::nullopt;
    }

    // Blocks for up to the default 10 s, and looks at the last event only: a further event after
    // the end would make the condition false again.
    bool ended()
    {
        return wait([](const std::vector<TransportEvent>& events) {
            return !events.empty()
                && (std::holds_alternative<event::Ended>(events.back())
                    || std::holds_alternative<event::Failed>(events.back()));
        });
    }

    // Does not wait: it joins the chunks that have arrived so far, in order, so the body is
    // complete only after ended() returned true.
    std::string body()
    {
        std::lock_guard guard(lock);
        std::string all;
        for (auto& e : events) {
            if (auto* chunk = std::get_if<event::BodyChunk>(&e))
                all += text(chunk->bytes);
        }
        return all;
    }
};

// Builds a condition for EventLog::wait that means "at least n": with n = 2, one matching event is
// not enough, while three are.
template<typename E> inline std::function<bool(const std::vector<TransportEvent>&)> has(size_t n = 1)
{
    return [n](const std::vector<TransportEvent>& events) {
        return size_t(std::count_if(events.begin(), events.end(), [](const TransportEvent& e) {
            return std::holds_alternative<E>(e);
        })) >= n;
    };
}

inline PreparedRequest prepared(std::string method, std::string url, PreparedBody body = PreparedNoBody {})
{
    PreparedRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    request.connect_timeout = 10s;
    return request;
}

struct Fetched {
    uint16_t status { 0 };
    HeaderList headers;
    std::string url;
    std::optional<uint64_t> content_length;
    std::string body;
    std::optional<TransferMetrics> metrics;
};

// Sends through the client and reads the whole body; the error when the exchange fails.
[[nodiscard]] inline std::expected<Fetched, HttpError> fetch(const HttpClient& client, HttpRequest request)
{
    // The 20 s limit applies to each wait, not to the whole exchange: five chunks arriving 15 s
    // apart would still succeed after 75 s.
    auto future = client_send(client, std::move(request));
    auto head = wait_on(future, 20s);
    if (!head.is_ready())
        return std::unexpected(HttpError::other("no response in time"));
    auto response = QEL_TRY(head.take());
    Fetched fetched { response.status, response.headers, response.url, response.content_length, {}, {} };
    while (true) {
        auto next = response.body.next();
        auto item = wait_on(next, 20s);
        if (!item.is_ready())
            return std::unexpected(HttpError::other("the body stalled"));
        auto value = item.take();
        // An item is a chunk, an error or, as the remaining case, the end of the body. An error
        // discards the part of the body already collected.
        if (auto* chunk = std::get_if<BodyBytes>(&value)) {
            fetched.body += text(*chunk);
        } else if (auto* error = std::get_if<HttpError>(&value)) {
            return std::unexpected(*error);
        } else {
            break;
        }
    }
    // Read after the loop, so only a body that reached its end has its metrics looked up.
    fetched.metrics = last_transfer_metrics(response.body);
    return fetched;
}

} // namespace curl_support
