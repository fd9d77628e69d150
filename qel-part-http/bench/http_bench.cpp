// Throughput of one 256 MiB body and the rate of 2,000 small keep-alive GETs from a local nginx, through the HTTP
// client over the libcurl transport and through libcurl's easy interface driven directly in this process.
// The client's side runs as the program's callers do: each request is a task on the interface thread's executor, woken
// through the toolkit's posting into the GLib main loop, which this thread iterates; nothing waits on a thread of its
// own. Prints each round as `<name> round <k> <ours> <libcurl direct> <ratio> load <load average>`, then `<name> <ours>
// <libcurl direct> <ratio>` (medians of alternating rounds) and the minimum, median and maximum of the ratio; the rows
// ending "transport_only" measure the transport without the client, with all credit granted up front, and those
// ending "loop_floor" libcurl's socket interface driven from the main loop by plain GLib sources, none of our code
// between. Within a round the keep-alive GETs go in slices of 100, the two sides taking turns, and every round shows
// each side's time on a CPU and waiting for one per unit of work.
// Lines `load_start` and `load_end` give the load averages around the run, as the figures only compare when read beside
// the machine's load. `<name>_switches_per_unit <ours> <direct>` gives the median context switches of this process's
// threads per unit of work: on a loaded machine the rates scatter, while these counts show where threads hand work to
// one another and sleep. `<name>_allocations_per_unit <ours> <direct>` gives the median heap allocations (every
// malloc, calloc and realloc in the process, libcurl's included) per unit of work: under contention a GET's wall time
// follows its CPU time, and this count shows what the client adds to libcurl's own. An argument ("body" or
// "keepalive") runs one case.
#include "libcurl.hpp"
#include "servers.hpp"

#include "qel_bench/rounds.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_part_http/client/client.hpp"
#include "qel_part_http/client/selection.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>
#include <vector>

// Every allocation in the process goes through these, so that a side's count includes libcurl's and GLib's as well as
// ours; glibc's own entry points do the work.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {
std::atomic<uint64_t> g_allocations { 0 };
}

extern "C" {
void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
}

using namespace qel_part_http::client;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr uint64_t big_size = 256ull << 20;
// The GETs one side makes before the other takes its turn.
constexpr int slice_requests = 100;
// The GETs each side makes in a round; QEL_BENCH_GETS overrides. A round of 2,000 takes about 0.15 s a side, short
// enough for a stretch of load on a busy machine to move one round's ratio by a tenth or more.
const int small_requests = qel_bench::rounds_from_environment("QEL_BENCH_GETS", 2000, slice_requests);
// Alternating rounds per case; QEL_BENCH_ROUNDS overrides.
const int rounds = qel_bench::rounds_from_environment("QEL_BENCH_ROUNDS", 10);
// QEL_BENCH_ONLY names the one side that runs ("client", "transport", "floor" or "direct"), the others returning at
// once: a profiler then sees that side's work alone, and the printed ratios compare nothing.
const char* const only_side = std::getenv("QEL_BENCH_ONLY");

// `run` as one side of a comparison, skipped when another side is the only one to run.
template<typename F> auto side(std::string_view name, F run)
{
    return [name, run]() mutable { return (only_side && name != only_side) || run(); };
}

// Runs the task on the interface thread's executor and iterates the main loop until it has ended.
template<typename T> T run_on_main_loop(qel::Task<T> task)
{
    std::optional<T> result;
    auto body = [](qel::Task<T> task, std::optional<T>& out) -> qel::Task<void> { out = co_await task; };
    uint64_t id = qel_core::present::spawn_local_task(body(std::move(task), result));
    while (!qel_core::present::is_task_finished(id))
        g_main_context_iteration(nullptr, TRUE);
    return std::move(*result);
}

// Sends a GET through the client and counts its body; 0 on failure.
qel::Task<uint64_t> client_get(HttpClient client, std::string url)
{
    auto response = co_await client_send(client, HttpRequest::get(url));
    if (!response || response->status != 200) {
        fmt::print(stderr, "client GET {} failed: {}\n", url,
            response ? std::to_string(response->status) : response.error().text());
        co_return 0;
    }
    uint64_t total = 0;
    while (true) {
        auto item = co_await response->body.next();
        if (auto* chunk = std::get_if<BodyBytes>(&item))
            total += chunk->size();
        else if (std::holds_alternative<BodyEnd>(item))
            co_return total;
        else
            co_return 0;
    }
}

// The transport alone, with all the credit it could use granted at once: what libcurl costs before the client's
// window of four chunks comes in. Its end wakes the task that started it, as any caller's would.
class TransportGet final : public qel::Future<uint64_t> {
public:
    TransportGet(Transport& transport, const std::string& url)
    {
        PreparedRequest request;
        request.method = "GET";
        request.url = url;
        // Granted with the head, not after the start returns: a small body in the head's own read would otherwise
        // pause the transfer until then.
        request.head_credit = UINT32_MAX / 2;
        m_handle = transport.start_transfer(std::move(request), [state = m_state](TransportEvent event) {
            std::optional<qel::Waker> waker;
            {
                std::lock_guard guard(state->lock);
                if (auto* chunk = std::get_if<event::BodyChunk>(&event)) {
                    state->total += chunk->bytes.size();
                } else if (std::holds_alternative<event::Ended>(event)
                    || std::holds_alternative<event::Failed>(event)) {
                    state->ok = std::holds_alternative<event::Ended>(event);
                    state->done = true;
                    waker = std::exchange(state->waker, std::nullopt);
                }
            }
            if (waker)
                waker->wake();
        });
    }

    qel::Poll<uint64_t> poll(qel::Context& context) override
    {
        std::lock_guard guard(m_state->lock);
        if (!m_state->done) {
            m_state->waker = context.waker();
            return qel::pending;
        }
        return m_state->ok ? m_state->total : 0;
    }

private:
    struct State {
        std::mutex lock;
        std::optional<qel::Waker> waker;
        uint64_t total { 0 };
        bool done { false };
        bool ok { false };
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_ptr<TransferHandle> m_handle;
};

qel::Task<uint64_t> transport_get(Transport& transport, std::string url)
{
    co_return co_await TransportGet(transport, url);
}

size_t count_bytes(char*, size_t size, size_t count, void* total)
{
    *static_cast<uint64_t*>(total) += size * count;
    return size * count;
}

// The options the transport sets for an exchange, so that every side asks libcurl for the same work; the body's bytes
// are counted into `total`.
void set_exchange_options(const qel_part_http::linux::LibCurl& lib, CURL* easy, uint64_t* total)
{
    using qel_part_http::linux::set_option;
    set_option(lib, easy, CURLOPT_NOSIGNAL, 1L);
    set_option(lib, easy, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(lib, easy, CURLOPT_BUFFERSIZE, 65536L);
    set_option(lib, easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    set_option(lib, easy, CURLOPT_WRITEFUNCTION, &count_bytes);
    set_option(lib, easy, CURLOPT_WRITEDATA, static_cast<void*>(total));
}

// The least a transport driven from the main loop pays: libcurl's socket interface with one easy handle, its socket
// watched and its deadline kept by plain GLib sources, no events, no client. Compared with the direct side it shows
// what the loop and the socket interface take of the budget before any of our code runs.
class LoopFloor {
public:
    explicit LoopFloor(const qel_part_http::linux::LibCurl& lib)
        : m_lib(lib)
        , m_easy(lib.easy_init())
        , m_multi(lib.multi_init())
    {
        using qel_part_http::linux::set_multi_option;
        set_exchange_options(lib, m_easy, &m_total);
        set_multi_option(lib, m_multi, CURLMOPT_SOCKETFUNCTION, &on_socket);
        set_multi_option(lib, m_multi, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
        set_multi_option(lib, m_multi, CURLMOPT_TIMERFUNCTION, &on_timer);
        set_multi_option(lib, m_multi, CURLMOPT_TIMERDATA, static_cast<void*>(this));
    }
    LoopFloor(const LoopFloor&) = delete;
    LoopFloor& operator=(const LoopFloor&) = delete;
    ~LoopFloor()
    {
        drop(m_watch);
        drop(m_timer);
        m_lib.multi_cleanup(m_multi);
        m_lib.easy_cleanup(m_easy);
    }

    uint64_t get(const std::string& url)
    {
        m_total = 0;
        qel_part_http::linux::set_option(m_lib, m_easy, CURLOPT_URL, url.c_str());
        m_lib.multi_add_handle(m_multi, m_easy);
        m_running = 1;
        act(CURL_SOCKET_TIMEOUT, 0);
        while (m_running > 0)
            g_main_context_iteration(nullptr, TRUE);
        bool ok = false;
        int queued = 0;
        while (CURLMsg* message = m_lib.multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE)
                ok = message->data.result == CURLE_OK;
        }
        m_lib.multi_remove_handle(m_multi, m_easy);
        return ok ? m_total : 0;
    }

private:
    static void drop(guint& source)
    {
        if (source)
            g_source_remove(std::exchange(source, 0));
    }
    void act(curl_socket_t socket, int events) { m_lib.multi_socket_action(m_multi, socket, events, &m_running); }

    static int on_socket(CURL*, curl_socket_t socket, int what, void* self_pointer, void*)
    {
        auto& self = *static_cast<LoopFloor*>(self_pointer);
        drop(self.m_watch);
        if (what == CURL_POLL_REMOVE)
            return 0;
        auto condition = GIOCondition((what & CURL_POLL_IN ? G_IO_IN : 0) | (what & CURL_POLL_OUT ? G_IO_OUT : 0));
        self.m_watch = g_unix_fd_add(
            socket, condition,
            [](int fd, GIOCondition ready, void* self_pointer) -> gboolean {
                int events = (ready & G_IO_IN ? CURL_CSELECT_IN : 0) | (ready & G_IO_OUT ? CURL_CSELECT_OUT : 0)
                    | (ready & (G_IO_ERR | G_IO_HUP) ? CURL_CSELECT_ERR : 0);
                static_cast<LoopFloor*>(self_pointer)->act(fd, events);
                return G_SOURCE_CONTINUE;
            },
            self_pointer);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* self_pointer)
    {
        auto& self = *static_cast<LoopFloor*>(self_pointer);
        drop(self.m_timer);
        if (timeout_ms >= 0) {
            self.m_timer = g_timeout_add(
                guint(timeout_ms),
                [](void* self_pointer) -> gboolean {
                    auto& self = *static_cast<LoopFloor*>(self_pointer);
                    self.m_timer = 0;
                    self.act(CURL_SOCKET_TIMEOUT, 0);
                    return G_SOURCE_REMOVE;
                },
                self_pointer);
        }
        return 0;
    }

    const qel_part_http::linux::LibCurl& m_lib;
    CURL* m_easy;
    CURLM* m_multi;
    uint64_t m_total { 0 };
    int m_running { 0 };
    guint m_watch { 0 };
    guint m_timer { 0 };
};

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
        set_exchange_options(lib, easy, &total);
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

// Runs both sides `rounds` times and prints the median rates (units of work per second), the median ratio and the
// spread of the ratios. A round is cut into `slices` slices of `units` each; the sides take turns slice by slice, the
// order alternating, so that load that comes and goes within a round weighs on both sides alike instead of on
// whichever ran through it. Beside each round: each side's time on a CPU and waiting for one per unit, in
// microseconds. A failed run stops the program.
template<typename Ours, typename Direct>
void compare(std::string_view name, Ours&& ours, Direct&& direct, double units, int slices)
{
    std::vector<double> ours_rates, direct_rates, ratios, run_ratios, ours_switches, direct_switches, ours_allocations,
        direct_allocations;
    double round_units = units * slices;
    for (int round = 0; round < rounds; ++round) {
        bool ok = true;
        double ours_seconds = 0, direct_seconds = 0;
        qel_bench::SchedulerCosts ours_costs, direct_costs;
        uint64_t ours_allocated = 0, direct_allocated = 0;
        auto run = [&](auto& side, double& seconds, qel_bench::SchedulerCosts& costs, uint64_t& allocated) {
            auto before = qel_bench::scheduler_costs();
            uint64_t allocations_before = g_allocations.load(std::memory_order_relaxed);
            seconds += seconds_of([&] { ok = ok && side(); });
            allocated += g_allocations.load(std::memory_order_relaxed) - allocations_before;
            costs += qel_bench::scheduler_costs() - before;
        };
        for (int slice = 0; slice < slices && ok; ++slice) {
            if ((round + slice) % 2 == 0) {
                run(ours, ours_seconds, ours_costs, ours_allocated);
                run(direct, direct_seconds, direct_costs, direct_allocated);
            } else {
                run(direct, direct_seconds, direct_costs, direct_allocated);
                run(ours, ours_seconds, ours_costs, ours_allocated);
            }
        }
        if (!ok) {
            fmt::print(stderr, "{}: a transfer failed or came short\n", name);
            std::exit(1);
        }
        ours_rates.push_back(round_units / ours_seconds);
        direct_rates.push_back(round_units / direct_seconds);
        ratios.push_back(direct_seconds / ours_seconds);
        run_ratios.push_back(direct_costs.run_ms / ours_costs.run_ms);
        ours_switches.push_back(ours_costs.switches / round_units);
        direct_switches.push_back(direct_costs.switches / round_units);
        ours_allocations.push_back(double(ours_allocated) / round_units);
        direct_allocations.push_back(double(direct_allocated) / round_units);
        auto per_unit = [&](double ms) { return ms * 1000 / round_units; };
        fmt::print("{} round {} {:.1f} {:.1f} {:.3f} load {:.2f} run_us {:.1f} {:.1f} queued_us {:.1f} {:.1f}\n", name,
            round + 1, ours_rates.back(), direct_rates.back(), ratios.back(), qel_bench::load_now(),
            per_unit(ours_costs.run_ms), per_unit(direct_costs.run_ms), per_unit(ours_costs.queued_ms),
            per_unit(direct_costs.queued_ms));
    }
    fmt::print("{} {:.1f} {:.1f} {:.3f}\n", name, qel_bench::median(ours_rates), qel_bench::median(direct_rates),
        qel_bench::median(ratios));
    qel_bench::print_spread(fmt::format("{}_ratio", name), ratios);
    qel_bench::print_spread(fmt::format("{}_run_ratio", name), run_ratios);
    fmt::print("{}_switches_per_unit {:.2f} {:.2f}\n", name, qel_bench::median(ours_switches),
        qel_bench::median(direct_switches));
    fmt::print("{}_allocations_per_unit {:.1f} {:.1f}\n", name, qel_bench::median(ours_allocations),
        qel_bench::median(direct_allocations));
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
        int fd = open(dir.file("www/big.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, off_t(big_size)) != 0) {
            fmt::print(stderr, "cannot create the large body\n");
            return 1;
        }
        // Read through once, so that the page cache holds the file before any round: the first read of its holes
        // fills 64k pages and made whichever side went first (always the client) about five times slower in that
        // round alone.
        std::vector<char> block(1 << 20);
        while (read(fd, block.data(), block.size()) > 0) { }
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

    // The posting and the loop watch the toolkit installs for the program's interface thread.
    qel_toolkit_gtk::install_posters();
    qel_toolkit_gtk::install_loop_watch();

    ClientConfig config = default_client_config();
    config.simulation_registry = std::make_shared<SharedClientState>();
    auto client = build_client(config);
    Direct direct(*lib);

    // Warm both sides up (connections, the transport thread) before timing.
    run_on_main_loop(client_get(client, small_url));
    direct.get(small_url);

    print_load("start");
    auto transport = new_curl_transport(ClientTransportSettings {});
    if (runs("body")) {
        double mib = double(big_size >> 20);
        auto direct_body = side("direct", [&] { return direct.get(big_url) == big_size; });
        compare("body_256MiB_MiB_per_s",
            side("client", [&] { return run_on_main_loop(client_get(client, big_url)) == big_size; }), direct_body, mib,
            1);
        compare("body_256MiB_MiB_per_s_transport_only",
            side("transport", [&] { return run_on_main_loop(transport_get(*transport, big_url)) == big_size; }),
            direct_body, mib, 1);
    }
    if (runs("keepalive")) {
        auto many = [&](auto get) {
            for (int i = 0; i < slice_requests; ++i) {
                if (get() != 100)
                    return false;
            }
            return true;
        };
        int slices = small_requests / slice_requests;
        auto direct_gets = side("direct", [&] { return many([&] { return direct.get(small_url); }); });
        compare(fmt::format("keepalive_{}_GETs_per_s", small_requests),
            side("client", [&] { return many([&] { return run_on_main_loop(client_get(client, small_url)); }); }),
            direct_gets, slice_requests, slices);
        compare(fmt::format("keepalive_{}_GETs_per_s_transport_only", small_requests),
            side("transport",
                [&] { return many([&] { return run_on_main_loop(transport_get(*transport, small_url)); }); }),
            direct_gets, slice_requests, slices);
        LoopFloor floor(*lib);
        floor.get(small_url);
        compare(fmt::format("keepalive_{}_GETs_per_s_loop_floor", small_requests),
            side("floor", [&] { return many([&] { return floor.get(small_url); }); }), direct_gets, slice_requests,
            slices);
    }
    print_load("end");
    return 0;
}
