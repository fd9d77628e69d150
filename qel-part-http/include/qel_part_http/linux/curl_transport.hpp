// The network transport of the HTTP client: libcurl opened at run time and driven by one thread, "qel-http-curl",
// that owns every libcurl handle. Callers append commands to its queue and wake it; events reach the exchanges on
// that thread. The one exception: while the thread sleeps with nothing to do, a caller starting an exchange takes the
// thread's place for that start (the request goes out at once) and the events of that step reach it on its own
// thread. An exchange started on a thread whose event loop offers a loop watch (qel_base/loop_watch.hpp), with no
// request body or one in memory, is driven by that loop instead: libcurl runs on that thread, without blocking it, when
// one of its sockets or time-outs is due, and the events reach the exchange there. Where no usable libcurl is found
// every request fails with "not supported on this platform". Never links against libcurl, and never calls libcurl on a
// handle another thread drives (apart from loading it).
#pragma once

#include "qel_part_http/client/client.hpp"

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

// A runtime of its own: the library record, the transfer driver and its thread, each created on first need.
std::shared_ptr<CurlRuntime> new_curl_runtime(CurlRuntimeOptions options);
// The process's runtime, made once with the default options.
std::shared_ptr<CurlRuntime> process_curl_runtime();

client::TransportCapabilities curl_runtime_capabilities(CurlRuntime& runtime);
std::shared_ptr<client::Transport> new_curl_transport(
    const client::ClientTransportSettings& settings, std::shared_ptr<CurlRuntime> runtime);

} // namespace qel_part_http::linux
