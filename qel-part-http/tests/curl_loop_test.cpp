// Exchanges driven by the caller's event loop: where their events arrive, commands from other threads, and a loop that
// goes away. The exchange behaviours themselves run in both modes in curl_server_test.cpp.
#include "curl_loop.hpp"
#include "curl_support.hpp"
#include "servers.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace curl_support;
using namespace test_servers;

namespace {

using qel_part_http::linux::new_curl_runtime;

// Records the thread each event arrived on beside the log.
struct ThreadLog {
    EventLog log;
    std::mutex lock;
    std::vector<std::thread::id> threads;

    TransportEventSink sink()
    {
        return [this, inner = log.sink()](TransportEvent event) {
            {
                std::lock_guard guard(lock);
                threads.push_back(std::this_thread::get_id());
            }
            inner(std::move(event));
        };
    }
    bool all_on(std::thread::id thread)
    {
        std::lock_guard guard(lock);
        return !threads.empty() && std::all_of(threads.begin(), threads.end(), [&](auto t) { return t == thread; });
    }
    bool none_on(std::thread::id thread)
    {
        std::lock_guard guard(lock);
        return !threads.empty() && std::none_of(threads.begin(), threads.end(), [&](auto t) { return t == thread; });
    }
};

class CallerLoop : public FixtureServerTest { };

} // namespace

// Exchanges with bodies that never block run on the loop's thread and advance only while it runs; a file body is read
// on the transport thread; a start made by a sink inside a step goes out once that step ends.
TEST_F(CallerLoop, EventsArriveOnTheLoopThreadWhileItRuns)
{
    LoopScope scope;
    auto transport = qel_part_http::linux::new_curl_transport({}, new_curl_runtime({}));
    auto here = std::this_thread::get_id();

    ThreadLog get;
    ThreadLog nested;
    std::shared_ptr<TransferHandle> nested_handle;
    auto sink = [&, inner = get.sink()](TransportEvent event) {
        if (std::holds_alternative<event::Response>(event) && !nested_handle) {
            nested_handle = transport->start_transfer(prepared("GET", server->url("/status/204")), nested.sink());
            nested_handle->grant_credit(10);
        }
        inner(std::move(event));
    };
    auto handle = transport->start_transfer(prepared("GET", server->url("/echo")), sink);
    handle->grant_credit(10);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(get.log.count<event::Response>(), 0u) << "nothing is delivered while the loop does not run";

    ASSERT_TRUE(get.log.ended());
    ASSERT_TRUE(nested.log.ended());
    EXPECT_EQ(get.log.count<event::Ended>(), 1u);
    EXPECT_NE(get.log.body().find("\"method\": \"GET\""), std::string::npos) << get.log.body();
    EXPECT_EQ(nested.log.first<event::Response>()->status, 204);
    EXPECT_TRUE(get.all_on(here));
    EXPECT_TRUE(nested.all_on(here));

    std::ofstream(dir.file("upload.txt")) << "from a file";
    ThreadLog put;
    transport
        ->start_transfer(
            prepared("PUT", server->url("/echo"), PreparedFileBody { dir.file("upload.txt"), 11 }), put.sink())
        ->grant_credit(10);
    ASSERT_TRUE(put.log.ended());
    EXPECT_EQ(put.log.count<event::Ended>(), 1u);
    EXPECT_TRUE(put.none_on(here)) << "a file is read on the transport thread";
}

// Credit and cancellation from other threads reach a transfer through the loop's posting.
TEST_F(CallerLoop, CommandsFromOtherThreadsArriveThroughTheLoop)
{
    LoopScope scope;
    auto transport = qel_part_http::linux::new_curl_transport({}, new_curl_runtime({}));

    EventLog paused;
    auto resumed = transport->start_transfer(prepared("GET", server->url("/chunked?count=5&size=1000")), paused.sink());
    ASSERT_TRUE(paused.wait(has<event::Response>()));
    // Long enough for libcurl's time-outs of the opening to have passed: none runs the driver for a while.
    settle(400ms);
    EXPECT_EQ(paused.count<event::BodyChunk>(), 0u) << "without credit the transfer waits";
    std::thread([&] { resumed->grant_credit(100); }).join();
    // At once, not whenever libcurl's next time-out happens to run the driver.
    ASSERT_TRUE(paused.wait(has<event::Ended>(), 300ms));
    EXPECT_EQ(paused.count<event::Ended>(), 1u);
    EXPECT_EQ(paused.body().size(), 5000u);

    EventLog slow;
    auto cancelled
        = transport->start_transfer(prepared("GET", server->url("/chunked?count=3&size=100&delay=3000")), slow.sink());
    cancelled->grant_credit(100);
    ASSERT_TRUE(slow.wait(has<event::BodyChunk>(1)));
    std::thread([&] { cancelled->cancel(); }).join();
    ASSERT_TRUE(slow.wait(has<event::Failed>(), 300ms));
    EXPECT_EQ(slow.first<event::Failed>()->error.text(), "request cancelled");
    settle(100ms);
    EXPECT_EQ(slow.count<event::Failed>(), 1u);
    EXPECT_EQ(slow.count<event::Ended>(), 0u);
}

// A driver belongs to one loop: once that loop has gone the thread gets none, a new loop gets a new one, and a driver
// let go on another thread takes its watches and timer off the loop that is still alive.
TEST_F(CallerLoop, ADriverLivesNoLongerThanItsLoop)
{
    auto runtime = new_curl_runtime({});
    auto run_get = [&](Transport& transport) {
        EventLog log;
        transport.start_transfer(prepared("GET", server->url("/echo")), log.sink())->grant_credit(10);
        EXPECT_TRUE(log.ended());
        EXPECT_EQ(log.count<event::Ended>(), 1u);
    };
    std::weak_ptr<qel_part_http::linux::LoopDriver> first;
    {
        LoopScope scope;
        auto transport = qel_part_http::linux::new_curl_transport({}, runtime);
        run_get(*transport);
        first = runtime->loop_driver();
        ASSERT_FALSE(first.expired());
        EXPECT_EQ(runtime->loop_driver(), first.lock()) << "one driver per loop";
        auto other = new_curl_runtime({});
        auto others = other->loop_driver();
        ASSERT_TRUE(others);
        EXPECT_NE(others, first.lock()) << "each runtime drives the loop with a driver of its own";
        EXPECT_EQ(runtime->loop_driver(), first.lock());
        EXPECT_EQ(other->loop_driver(), others);
    }
    EXPECT_EQ(runtime->loop_driver(), nullptr) << "no loop on this thread";

    LoopScope scope;
    {
        auto transport = qel_part_http::linux::new_curl_transport({}, runtime);
        run_get(*transport);
        EXPECT_TRUE(first.expired()) << "the gone loop's driver was dropped";
        ASSERT_TRUE(runtime->loop_driver());
    }

    // Let go on another thread while it still holds a kept-alive connection and, perhaps, a timer.
    {
        auto other = new_curl_runtime({});
        auto transport = qel_part_http::linux::new_curl_transport({}, other);
        EventLog log;
        auto handle = transport->start_transfer(
            prepared("GET", server->url("/chunked?count=200&size=100&delay=50")), log.sink());
        handle->grant_credit(100);
        ASSERT_TRUE(log.wait(has<event::BodyChunk>(1)));
        EXPECT_GE(scope.loop->watched_fd_count(), 1u);
        std::thread([transport = std::move(transport), handle = std::move(handle), other = std::move(other)]() mutable {
            handle.reset();
            transport.reset();
            other.reset();
        }).join();
    }
    runtime.reset();
    settle(50ms);
    EXPECT_EQ(scope.loop->watched_fd_count(), 0u);
    EXPECT_EQ(scope.loop->timer_count(), 0u);
}

// libcurl's deadlines reach the loop as timers: an exchange whose server falls silent ends at its time limit, not when
// the server next writes, also after an earlier exchange with a longer limit; and a limit ends nothing once its
// exchange is through.
TEST_F(CallerLoop, TimeLimitsFireThroughTheLoopsTimer)
{
    LoopScope scope;
    auto runtime = new_curl_runtime({});
    auto with_limit = [&](Duration limit) {
        ClientTransportSettings settings;
        settings.total_timeout = limit;
        return qel_part_http::linux::new_curl_transport(settings, runtime);
    };
    auto long_limit = with_limit(20s);
    auto short_limit = with_limit(300ms);

    EventLog quick;
    long_limit->start_transfer(prepared("GET", server->url("/status/204")), quick.sink())->grant_credit(10);
    ASSERT_TRUE(quick.ended());
    EXPECT_EQ(quick.count<event::Ended>(), 1u);

    // The first chunk at once, the next three seconds later.
    EventLog slow;
    auto started = std::chrono::steady_clock::now();
    short_limit->start_transfer(prepared("GET", server->url("/chunked?count=2&size=10&delay=3000")), slow.sink())
        ->grant_credit(10);
    ASSERT_TRUE(slow.ended());
    auto took = std::chrono::steady_clock::now() - started;
    auto failed = slow.first<event::Failed>();
    ASSERT_TRUE(failed) << "the answer came whole: " << slow.body().size() << " bytes";
    EXPECT_EQ(failed->error.kind(), HttpErrorKind::TimedOut);
    EXPECT_LT(took, 1500ms) << "ended when the server wrote again, not by the limit's timer";

    EventLog after;
    long_limit->start_transfer(prepared("GET", server->url("/chunked?count=2&size=10&delay=400")), after.sink())
        ->grant_credit(10);
    ASSERT_TRUE(after.ended());
    EXPECT_EQ(after.count<event::Ended>(), 1u);
    EXPECT_EQ(after.body().size(), 20u);
}

// A consumer that answers each end with its next request, from inside the sink: the request goes out while the handle
// of the exchange just ended is still being taken back. Answers of every kind follow one another (bodies, none, a
// request body, a refused connection, a connection the server closes), twice over so that every handle serves
// again, and afterwards the loop holds no more than the two handles it takes turns with.
TEST_F(CallerLoop, AnEndAnsweredWithTheNextRequestLeavesNothingBehind)
{
    struct Step {
        std::string method;
        std::string path; // empty: a port nobody listens on
        PreparedBody body;
        uint16_t status; // 0: the exchange fails
        std::string body_part;
        bool close { false }; // the server closes the connection after answering
    };
    auto bytes = std::make_shared<const Bytes>(Bytes { 'h', 'i' });
    std::vector<Step> steps {
        { "GET", "/echo", PreparedNoBody {}, 200, "\"method\": \"GET\"" },
        { "GET", "/status/204", PreparedNoBody {}, 204, "" },
        { "POST", "/echo", PreparedBytesBody { bytes }, 200, "\"body\": \"hi\"" },
        { "GET", "", PreparedNoBody {}, 0, "" },
        { "GET", "/status/404", PreparedNoBody {}, 404, "status body", true },
        { "GET", "/chunked?count=3&size=10", PreparedNoBody {}, 200, "aaaaaaaaaabbbbbbbbbbcccccccccc" },
    };
    auto once = steps;
    steps.insert(steps.end(), once.begin(), once.end());

    LoopScope scope;
    auto runtime = new_curl_runtime({});
    auto transport = qel_part_http::linux::new_curl_transport({}, runtime);
    std::string refused = fmt::format("http://127.0.0.1:{}/", free_port());
    std::vector<std::unique_ptr<EventLog>> logs;
    std::vector<std::shared_ptr<TransferHandle>> handles;
    std::function<void()> start_next = [&] {
        const Step& step = steps[logs.size()];
        auto request = prepared(step.method, step.path.empty() ? refused : server->url(step.path), step.body);
        request.head_credit = 10;
        if (step.close)
            request.headers.emplace_back("Connection", "close");
        auto& log = *logs.emplace_back(std::make_unique<EventLog>());
        auto record = log.sink();
        TransportEventSink sink = [&, record](TransportEvent event) {
            bool end = std::holds_alternative<event::Ended>(event) || std::holds_alternative<event::Failed>(event);
            record(std::move(event));
            if (end && logs.size() < steps.size())
                start_next();
        };
        handles.push_back(transport->start_transfer(std::move(request), std::move(sink)));
    };
    start_next();
    ASSERT_TRUE(scope.loop->run_until(
        [&] {
            return logs.size() == steps.size()
                && logs.back()->count<event::Ended>() + logs.back()->count<event::Failed>() > 0;
        },
        20s));

    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(fmt::format("exchange {}: {} {}", i, steps[i].method, steps[i].path));
        auto& log = *logs[i];
        if (steps[i].status == 0) {
            ASSERT_TRUE(log.first<event::Failed>());
            EXPECT_EQ(log.first<event::Failed>()->error.kind(), HttpErrorKind::Connect);
            continue;
        }
        EXPECT_EQ(log.count<event::Ended>(), 1u);
        EXPECT_EQ(log.count<event::Failed>(), 0u);
        ASSERT_TRUE(log.first<event::Response>());
        EXPECT_EQ(log.first<event::Response>()->status, steps[i].status);
        EXPECT_NE(log.body().find(steps[i].body_part), std::string::npos) << log.body();
    }

    auto driver = runtime->loop_driver();
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->transfer_count(), 0u);
    EXPECT_LE(driver->idle_handle_count(), 2u) << "the handles take turns instead of piling up";
    EXPECT_GE(driver->idle_handle_count(), 1u);

    // Dropped with the last exchange's handle not yet taken back: libcurl lets go of it with the rest.
    handles.clear();
    driver.reset();
    transport.reset();
    runtime.reset();
    settle(50ms);
    EXPECT_EQ(scope.loop->watched_fd_count(), 0u);
    EXPECT_EQ(scope.loop->timer_count(), 0u);
}
