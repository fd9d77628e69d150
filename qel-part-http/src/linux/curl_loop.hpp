// HTTP exchanges driven by the event loop of the thread that starts them. libcurl's socket interface names the
// descriptors and time-outs that matter, the loop's watch reports them, and each report runs one non-blocking libcurl
// step on that thread, where the sinks are called: an answer reaches its consumer without a hop through the transport
// thread. Only for a thread with a loop watch, exchanges whose request bodies never block (none, or bytes in memory)
// and a libcurl that looks host names up off the calling thread; everything else stays on the transport thread.
#pragma once

#include "curl_driver.hpp"

#include "qel_base/loop_watch.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace qel_part_http::linux {

// Sockets whose callables a driver keeps while they are not watched.
inline constexpr size_t kept_socket_limit = 16;

class LoopDriver : public std::enable_shared_from_this<LoopDriver> {
public:
    // Null when libcurl lacks the socket interface or cannot make a multi handle. Made on the loop's thread.
    static std::shared_ptr<LoopDriver> create(const LibCurl& lib, const std::shared_ptr<qel::LoopWatch>& watch);
    LoopDriver(const LibCurl& lib, CURLM* multi, const std::shared_ptr<qel::LoopWatch>& watch);
    LoopDriver(const LoopDriver&) = delete;
    LoopDriver& operator=(const LoopDriver&) = delete;
    ~LoopDriver();

    // Whether this driver runs on `watch`'s loop, which must still be alive.
    bool serves(const qel::LoopWatch& watch) const { return m_watch_identity == &watch && !m_watch.expired(); }
    bool loop_gone() const { return m_watch.expired(); }

    // The loop's thread: the request goes out before this returns, unless a step of this driver is running (a sink
    // started it), when it goes out as that step ends. The record is taken (moved from) either way.
    void start(StartRecord& record);
    // Any thread; from another thread these reach the transfer through the loop's posting.
    void grant(uint64_t id, uint32_t amount);
    void cancel(uint64_t id);

    // The loop's thread.
    size_t transfer_count() const { return m_transfers.size(); }
    size_t idle_handle_count() const { return m_idle_handles.size(); }

private:
    struct SocketEvent {
        curl_socket_t socket;
        int events;
    };

    static int socket_callback(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data) noexcept;
    static int timer_callback(CURLM* multi, long timeout_ms, void* self) noexcept;

    bool on_loop_thread() const { return std::this_thread::get_id() == m_thread; }
    void set_deadline(long timeout_ms, std::chrono::steady_clock::time_point now);
    // Arms the loop's timer for libcurl's deadline, unless one already armed fires by then.
    void update_timer(std::optional<std::chrono::steady_clock::time_point> known_now = std::nullopt);
    void timer_fired();
    void submit(CurlCommand command);
    // Runs the queued commands, then `first` when given, and libcurl for `event` (or for what the commands started),
    // and again while commands arrive meanwhile; what the step delivers is handed over as one burst.
    void step(std::optional<SocketEvent> event, StartRecord* first = nullptr);
    void handle(CurlCommand& command, bool& kick);
    void add(StartRecord& record, bool& kick);
    void complete(CURLMsg& message);
    // Takes the handles of the transfers that finished in earlier steps out of the multi handle and keeps them for
    // reuse.
    void release_finished();

    const LibCurl& m_lib;
    CURLM* m_multi;
    std::weak_ptr<qel::LoopWatch> m_watch;
    const qel::LoopWatch* m_watch_identity;
    std::thread::id m_thread;

    std::mutex m_lock;
    std::vector<CurlCommand> m_queue; // guarded by m_lock
    bool m_drain_posted { false }; // guarded by m_lock
    // Whether `m_queue` holds anything; written under m_lock, read without it. Every step looks at the queue twice and
    // nearly always finds it empty: only then does it take the lock. A command queued from another thread just after
    // the look is taken by the step its post runs.
    std::atomic<bool> m_queued { false };

    // The loop's thread only, from here on.
    std::vector<CurlCommand> m_commands;
    TransferTable m_transfers;
    IdleTransfers m_idle_handles;
    // Transfers that have reported their end, their handles still in the multi handle. A consumer often answers an
    // end with its next request: that goes out first, from another idle handle, and these are tidied up in the step
    // after theirs, while the server works on it, instead of between an answer and the request it prompts.
    std::vector<std::unique_ptr<CurlTransfer>> m_finished;
    // libcurl stops watching a kept-alive connection's socket at the end of every exchange (and a paused transfer's
    // until it resumes) and watches it again for the next: each socket keeps its callable, so that a new watch takes
    // no memory.
    struct SocketWatch {
        curl_socket_t socket;
        bool watched;
        qel::SharedFn<void(qel::FdEvents)> ready;
    };
    std::vector<SocketWatch> m_sockets;
    // libcurl moves its deadline several times an exchange (set, moved, dropped), mostly within one step: the loop's
    // timer follows it once a step ends, and a timer armed for an earlier time than the deadline is left to fire and
    // re-arm for the rest, so that a stream of exchanges takes a timer now and then instead of several each.
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::chrono::steady_clock::time_point m_timer_due;
    uint64_t m_timer { 0 };
    // The timeout libcurl last gave while a step ran (negative: none), applied as the step ends.
    std::optional<long> m_step_timeout_ms;
    bool m_stepping { false };
};

} // namespace qel_part_http::linux
