// Throughput of one 256 MiB body and the rate of 2,000 small keep-alive GETs from a local nginx, through the HTTP
// client over the libcurl transport and through libcurl's easy interface driven directly in this process.
// Prints `<name> <ours> <libcurl direct> <ratio>`; the rows ending "transport_only" measure the transport without the
// client, with all credit granted up front. Lines `load_start` and `load_end` give the load averages around the run, as
// the figures only compare when read beside the machine's load. An argument ("body" or "keepalive") runs one case.
#include "libcurl.hpp"
#include "servers.hpp"

#include <qel_base/block_on.hpp>
#include <qel_part_http/client/client.hpp>
#include <qel_part_http/client/selection.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <unistd.h>

using namespace qel_part_http::client;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr uint64_t big_size = 256ull << 20;
constexpr int small_requests = 2000;
constexpr int rounds = 3;

// Polls a future on this thread, sleeping until its waker fires; a transfer still pending after ten minutes stops the
// run.
template<typename F> auto wait_ready(F& future)
{
    return qel::block_on(future, std::chrono::minutes(10)).take();
}

// Sends a GET through the client and counts its body; 0 on failure.
uint64_t client_get(const HttpClient& client, const std::string& url)
{
    auto future = client_send(client, HttpRequest::get(url));
    auto response = wait_ready(future);
    if (!response || response->status != 200) {
        fmt::print(stderr, "client GET {} failed: {}\n", url,
            response ? std::to_string(response->status) : response.error().text());
        return 0;
    }
    uint64_t total = 0;
    while (true) {
        auto next = response->body.next();
        auto item = wait_ready(next);
        if (auto* chunk = std::get_if<Bytes>(&item))
            total += chunk->size();
        else if (std::holds_alternative<BodyEnd>(item))
            return total;
        else
            return 0;
    }
}

// The transport alone, with all the credit it could use granted at once: what libcurl on the transport thread costs
// before the client's window of four chunks comes in.
uint64_t transport_get(Transport& transport, const std::string& url)
{
    struct State {
        std::mutex lock;
        std::condition_variable cv;
        uint64_t total { 0 };
        bool done { false };
        bool ok { false };
    };
    auto state = std::make_shared<State>();
    PreparedRequest request;
    request.method = "GET";
    request.url = url;
    auto handle = transport.start_transfer(std::move(request), [state](TransportEvent event) {
        std::lock_guard guard(state->lock);
        if (auto* chunk = std::get_if<event::BodyChunk>(&event)) {
            state->total += chunk->bytes.size();
        } else if (std::holds_alternative<event::Ended>(event) || std::holds_alternative<event::Failed>(event)) {
            state->ok = std::holds_alternative<event::Ended>(event);
            state->done = true;
            state->cv.notify_one();
        }
    });
    handle->grant_credit(UINT32_MAX / 2);
    std::unique_lock guard(state->lock);
    state->cv.wait(guard, [&] { return state->done; });
    return state->ok ? state->total : 0;
}

size_t count_bytes(char*, size_t size, size_t count, void* total)
{
    *static_cast<uint64_t*>(total) += size * count;
    return size * count;
}

struct Direct {
    const qel_part_http::linux::LibCurl& lib;
    decltype(&::curl_easy_perform) perform;
    CURL* easy;
    uint64_t total { 0 };

    explicit Direct(const qel_part_http::linux::LibCurl& lib_)
        : lib(lib_)
        , perform(reinterpret_cast<decltype(&::curl_easy_perform)>(dlsym(lib.library, "curl_easy_perform")))
        , easy(lib.easy_init())
    {
        using qel_part_http::linux::set_option;
        // The options the transport sets for an exchange, so that both sides ask libcurl for the same work.
        set_option(lib, easy, CURLOPT_NOSIGNAL, 1L);
        set_option(lib, easy, CURLOPT_FOLLOWLOCATION, 0L);
        set_option(lib, easy, CURLOPT_BUFFERSIZE, 65536L);
        set_option(lib, easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        set_option(lib, easy, CURLOPT_WRITEFUNCTION, &count_bytes);
        set_option(lib, easy, CURLOPT_WRITEDATA, static_cast<void*>(&total));
    }
    ~Direct() { lib.easy_cleanup(easy); }

    uint64_t get(const std::string& url)
    {
        total = 0;
        qel_part_http::linux::set_option(lib, easy, CURLOPT_URL, url.c_str());
        if (perform(easy) != CURLE_OK)
            return 0;
        return total;
    }
};

template<typename F> double seconds_of(F&& f)
{
    auto start = SteadyClock::now();
    f();
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void print_load(std::string_view when)
{
    double load[3] = { 0, 0, 0 };
    if (getloadavg(load, 3) == 3)
        fmt::print("load_{} {:.2f} {:.2f} {:.2f}\n", when, load[0], load[1], load[2]);
}

void print_row(std::string_view name, double ours, double direct)
{
    fmt::print("{} {:.1f} {:.1f} {:.3f}\n", name, ours, direct, direct > 0 ? ours / direct : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // An optional argument names the one case to run ("body", "keepalive").
    std::string_view only = argc > 1 ? argv[1] : "";
    auto runs = [&](std::string_view name) { return only.empty() || only == name; };
    test_servers::TempDir dir;
    std::string error;
    auto nginx = test_servers::start_nginx(dir, error);
    if (!nginx) {
        fmt::print(stderr, "cannot start nginx: {}\n", error);
        return 1;
    }
    {
        // A sparse file: the body costs no disk space.
        int fd = open(dir.file("www/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, off_t(big_size)) != 0) {
            fmt::print(stderr, "cannot create the large body\n");
            return 1;
        }
        close(fd);
        std::ofstream(dir.file("www/small.txt")) << std::string(100, 's');
    }
    std::string big_url = nginx->url("/big.bin");
    std::string small_url = nginx->url("/small.txt");

    std::vector<std::string> names = qel_part_http::linux::default_libcurl_names();
    auto lib = qel_part_http::linux::load_libcurl(names);
    if (!lib) {
        fmt::print(stderr, "libcurl cannot be loaded\n");
        return 1;
    }

    ClientConfig config = default_client_config();
    config.simulation_registry = std::make_shared<SharedClientState>();
    auto client = build_client(config);
    Direct direct(*lib);

    // Warm both sides up (connections, the transport thread) before timing.
    client_get(client, small_url);
    direct.get(small_url);

    print_load("start");
    double ours_best = 0, direct_best = 0, transport_best = 0;
    auto transport = new_curl_transport(ClientTransportSettings {});
    if (runs("body")) {
        for (int round = 0; round < rounds; ++round) {
            uint64_t got = 0;
            double ours = seconds_of([&] { got = client_get(client, big_url); });
            if (got != big_size) {
                fmt::print(stderr, "client body was {} bytes\n", got);
                return 1;
            }
            double baseline = seconds_of([&] { got = direct.get(big_url); });
            if (got != big_size) {
                fmt::print(stderr, "direct body was {} bytes\n", got);
                return 1;
            }
            ours_best = std::max(ours_best, double(big_size >> 20) / ours);
            direct_best = std::max(direct_best, double(big_size >> 20) / baseline);
        }
        print_row("body_256MiB_MiB_per_s", ours_best, direct_best);

        direct_best = 0;
        for (int round = 0; round < rounds; ++round) {
            uint64_t got = 0;
            double ours = seconds_of([&] { got = transport_get(*transport, big_url); });
            double baseline = seconds_of([&] { direct.get(big_url); });
            if (got != big_size)
                return 1;
            transport_best = std::max(transport_best, double(big_size >> 20) / ours);
            direct_best = std::max(direct_best, double(big_size >> 20) / baseline);
        }
        print_row("body_256MiB_MiB_per_s_transport_only", transport_best, direct_best);
    }
    if (runs("keepalive")) {
        ours_best = direct_best = 0;
        for (int round = 0; round < rounds; ++round) {
            double ours = seconds_of([&] {
                for (int i = 0; i < small_requests; ++i) {
                    if (client_get(client, small_url) != 100)
                        std::exit(1);
                }
            });
            double baseline = seconds_of([&] {
                for (int i = 0; i < small_requests; ++i) {
                    if (direct.get(small_url) != 100)
                        std::exit(1);
                }
            });
            ours_best = std::max(ours_best, small_requests / ours);
            direct_best = std::max(direct_best, small_requests / baseline);
        }
        print_row("keepalive_2000_GETs_per_s", ours_best, direct_best);

        transport_best = direct_best = 0;
        for (int round = 0; round < rounds; ++round) {
            double ours = seconds_of([&] {
                for (int i = 0; i < small_requests; ++i) {
                    if (transport_get(*transport, small_url) != 100)
                        std::exit(1);
                }
            });
            double baseline = seconds_of([&] {
                for (int i = 0; i < small_requests; ++i)
                    direct.get(small_url);
            });
            transport_best = std::max(transport_best, small_requests / ours);
            direct_best = std::max(direct_best, small_requests / baseline);
        }
        print_row("keepalive_2000_GETs_per_s_transport_only", transport_best, direct_best);
    }
    print_load("end");
    return 0;
}
