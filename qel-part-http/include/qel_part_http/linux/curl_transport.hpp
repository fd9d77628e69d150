// The network transport of the HTTP client: libcurl opened at run time and driven by one thread, "qel-http-curl",
// that owns every libcurl handle. Callers append commands to its queue and wake it; events reach the exchanges on
// that thread. Two exceptions, both while the thread sleeps with nothing to do: a caller starting an exchange takes the
// thread's place for that start (the request goes out at once) and the events of that step reach it on its own
// thread; and a thread that waits in a `CurlWait` keeps serving the exchanges it started so in its waits. Where no
// usable libcurl is found every request fails with "not supported on this platform". Never links against libcurl, and
// never calls libcurl without holding the thread's place (apart from loading it).
#pragma once

#include "qel_part_http/client/client.hpp"

#include "qel_base/future.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qel_part_http::linux {

class CurlRuntime;

// Starts a detached thread named `name` running `body`; answers false when it cannot (the body is then dropped).
using ThreadSpawner = std::function<bool(std::string_view name, std::move_only_function<void()> body)>;

struct CurlRuntimeOptions {
    std::vector<std::string> library_names; // empty: the usual names of libcurl
    ThreadSpawner spawn; // empty: the process's named-thread service
};

// The process's runtime: the library record, the transfer driver and its thread, each created on first need.
std::shared_ptr<CurlRuntime> process_curl_runtime();
// A runtime of its own, for tests that need another library list or thread service than the process has.
std::shared_ptr<CurlRuntime> new_curl_runtime(CurlRuntimeOptions options);

client::TransportCapabilities curl_runtime_capabilities(CurlRuntime& runtime);
std::shared_ptr<client::Transport> new_curl_transport(
    const client::ClientTransportSettings& settings, std::shared_ptr<CurlRuntime> runtime);

struct CurlDriver;
struct CurlWaitSignal;

// Waiting for futures on a thread that may block (workers, tests, benchmarks; never an interface thread), lending the
// thread to the transport meanwhile. An exchange started on this thread while the transport thread sleeps with nothing
// to do stays with this thread: its waits run libcurl's rounds, so the answer is read and delivered here, and the
// thread wakes once per answer instead of waiting for the transport thread to wake and hand it over. Such exchanges
// move on only while this thread waits here, so a thread holding one does its waiting through it; the transport thread
// takes them back when another thread gives it a command and when the scope closes.
class CurlWait {
public:
    explicit CurlWait(std::shared_ptr<CurlRuntime> runtime = process_curl_runtime());
    ~CurlWait();
    CurlWait(const CurlWait&) = delete;
    CurlWait& operator=(const CurlWait&) = delete;

    // Answers the last poll: ready, or still pending once `limit` has passed.
    template<typename F> auto wait(F& future, std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            qel::Context context(m_waker);
            auto result = future.poll(context);
            if (result.is_ready() || std::chrono::steady_clock::now() > deadline)
                return result;
            sleep_until(deadline);
        }
    }

private:
    // Until the waker fires or `deadline` passes: serving the transport when it was left to this thread, else asleep.
    void sleep_until(std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<CurlRuntime> m_runtime;
    CurlDriver* m_driver;
    std::shared_ptr<CurlWaitSignal> m_signal;
    qel::Waker m_waker;
    CurlDriver* m_outer;
};

} // namespace qel_part_http::linux
