// A content blocker on a temporary folder, a clock the test sets, and lists served by a simulated web: no network.
#pragma once

#include "wayvane_adblock/blocker.hpp"
#include "wayvane_adblock/task_runner.hpp"

#include "temp_dir.hpp"

#include "qel_part_http/client/selection.hpp"
#include "qel_part_http/simulation/simulation.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace blocker_test {

using namespace wayvane_adblock;
using namespace std::chrono_literals;
namespace http = qel_part_http::client;
namespace sim = qel_part_http::simulation;

// Time moves only when a test calls set or advance, so schedules can be checked to the second.
class FakeClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() override
    {
        return std::chrono::system_clock::time_point(std::chrono::seconds(m_secs.load()));
    }
    void set(int64_t secs) { m_secs = secs; }
    void advance(int64_t secs) { m_secs += secs; }
    uint64_t secs() const { return uint64_t(m_secs.load()); }

private:
    // Atomic because the test changes it while blocker work may read it on another thread.
    std::atomic<int64_t> m_secs { 1'700'000'000 };
};

struct Served {
    uint16_t status = 200;
    std::string body;
    http::HeaderList headers;
};

// One recorded request; the headers let a test check which validators were sent.
struct Seen {
    std::string url;
    http::HeaderList headers;
};

// Answers each URL from a table; an unknown URL fails as the simulation fails an unrouted request. The table outlives
// the Web while a client still routes through it: a task a test left running (a superseded update) may ask it after
// the test's fixture is gone.
class Web {
public:
    Web()
    {
        sim::set_simulation(*m_state, m_simulation);
        m_simulation->set_intercept_all(true);
        // The handlers capture the shared table, not this, so they stay valid after the Web is
        // destroyed.
        m_simulation->add_http_route({ [table = m_table](
                                           std::string_view, std::string_view url) { return table->knows(url); },
            [table = m_table](http::PreparedRequest request) -> std::expected<sim::SimulatedResponse, http::HttpError> {
                return table->answer(std::move(request));
            } });
    }

    http::HttpClient client() const
    {
        auto config = http::default_client_config();
        // Ties the client to this Web's simulation, so two Web objects do not share routes.
        config.simulation_registry = m_state;
        return http::build_client(std::move(config));
    }

    // Serving a URL again replaces its earlier answer, so a test can change a list between
    // updates.
    void serve(std::string url, Served served)
    {
        std::lock_guard guard(m_table->lock);
        m_table->routes[std::move(url)] = [served](const http::PreparedRequest&) { return served; };
    }
    void serve(std::string url, std::function<Served(const http::PreparedRequest&)> responder)
    {
        std::lock_guard guard(m_table->lock);
        m_table->routes[std::move(url)] = std::move(responder);
    }

    // Empties the record as it reads it, so each call returns the requests made since the previous
    // one.
    std::vector<Seen> take_requests()
    {
        std::lock_guard guard(m_table->lock);
        return std::exchange(m_table->seen, {});
    }
    std::vector<std::string> take_urls()
    {
        std::vector<std::string> out;
        for (auto& seen : take_requests())
            out.push_back(std::move(seen.url));
        return out;
    }

private:
    struct Table {
        std::mutex lock;
        std::map<std::string, std::function<Served(const http::PreparedRequest&)>, std::less<>> routes;
        std::vector<Seen> seen;

        // Locks separately from answer. That works because routes are added or replaced but never
        // removed, so a URL known here is still found by routes.at later.
        bool knows(std::string_view url)
        {
            std::lock_guard guard(lock);
            return routes.contains(std::string(url));
        }
        [[nodiscard]] std::expected<sim::SimulatedResponse, http::HttpError> answer(http::PreparedRequest request)
        {
            std::function<Served(const http::PreparedRequest&)> responder;
            {
                std::lock_guard guard(lock);
                seen.push_back({ request.url, request.headers });
                // Copied out so that the responder runs without the lock; it may then call serve
                // or take_requests without deadlock.
                responder = routes.at(request.url);
            }
            Served served = responder(request);
            sim::SimulatedResponse response;
            response.status = served.status;
            response.headers = served.headers;
            // An empty body adds no chunk at all, as for a 304.
            if (!served.body.empty())
                response.body.push_back(http::Bytes(served.body.begin(), served.body.end()));
            return response;
        }
    };

    std::shared_ptr<Table> m_table = std::make_shared<Table>();
    std::shared_ptr<sim::Simulation> m_simulation = sim::Simulation::create();
    std::shared_ptr<http::SharedClientState> m_state = std::make_shared<http::SharedClientState>();
};

template<typename T> qel::Task<void> deliver(qel::Task<T> task, std::shared_ptr<std::promise<T>> promise)
{
    // If the task throws, set_value is not reached; once the coroutine is destroyed the future
    // reports a broken promise instead of waiting forever.
    T value = co_await task;
    promise->set_value(std::move(value));
}

// Starts the task on the blocker's runner; its result arrives on whichever thread finishes it.
template<typename T> std::future<T> start(qel::Task<T> task)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // The first poll happens on the calling thread, so a task that never suspends is finished
    // before start returns.
    spawn_blocker_task(deliver(std::move(task), promise));
    return future;
}

template<typename T> T wait(std::future<T>& future)
{
    if (future.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not finish";
        // Aborts because there is no T to return, and going on would leave the task running
        // against a fixture about to be destroyed.
        std::abort();
    }
    return future.get();
}

template<typename T> T run(qel::Task<T> task)
{
    auto future = start(std::move(task));
    return wait(future);
}

inline bool eventually(const std::function<bool()>& test)
{
    // 4000 rounds of 5 ms give at least 20 seconds, the same limit as wait; the test runs once
    // more after the last sleep.
    for (int i = 0; i < 4000; ++i) {
        if (test())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return test();
}

inline Source list_source(std::string id, std::vector<std::string> urls, ListFormat format = ListFormat::Adblock)
{
    Source source;
    source.id = std::move(id);
    // Must follow the line above, since the parameter has been moved from by then.
    source.title = source.id;
    source.urls = std::move(urls);
    source.format = format;
    return source;
}

struct BlockerFixture {
    // Members are destroyed in reverse order: the fixture lets go of its blocker first and of the
    // folder last.
    TempDir dir;
    Web web;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ContentBlocker> blocker;

    // The default limit is 16 MiB; pass a small max_bytes to provoke the "larger than" failure.
    explicit BlockerFixture(BlockerConfig config = {}, uint64_t max_bytes = 16777216)
    {
        BlockerOptions options;
        options.config = std::move(config);
        options.cache_folder = folder();
        options.clock = clock;
        options.http_client = web.client();
        options.max_bytes = max_bytes;
        // Dereferenced without a check, so the options must be ones that open accepts.
        blocker = *ContentBlocker::open(std::move(options));
    }

    std::filesystem::path folder() const { return dir.path() / "adblock"; }
};

} // namespace blocker_test
