// The transport thread's side: the command queue callers append to, the runtime that creates the library record,
// the driver and the thread once, and the loop that runs every transfer and WebSocket of the process.
#pragma once

#include "curl_transfer.hpp"

#include "qel_part_http/linux/curl_transport.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qel_part_http::linux {

namespace command {
struct Start {
    std::unique_ptr<StartRecord> record;
};
struct Grant {
    uint64_t id;
    uint32_t amount;
};
struct Cancel {
    uint64_t id;
};
struct Send {
    uint64_t id;
    client::WebSocketMessage message;
    client::WebSocketCompletion completion;
};
struct Close {
    uint64_t id;
    uint16_t code;
    std::string reason;
};
} // namespace command
using CurlCommand = std::variant<command::Start, command::Grant, command::Cancel, command::Send, command::Close>;

class TransportLoop;
class LoopDriver;

struct CurlDriver {
    CurlDriver(const LibCurl& lib_, CURLM* multi_)
        : lib(lib_)
        , multi(multi_)
    { }
    CurlDriver(const CurlDriver&) = delete;
    CurlDriver& operator=(const CurlDriver&) = delete;

    const LibCurl& lib;
    CURLM* multi;
    std::mutex lock;
    std::vector<CurlCommand> queue;
    // Guarded by `lock`. A wake-up has been sent that the thread has not yet answered by taking the queue.
    bool wake_pending { false };
    // Guarded by `lock`. The HTTP transfers paused for want of credit: only a grant for one of these needs the
    // thread awake; any other transfer takes its queued grants when its credit runs out (`take_queued_grants`).
    std::unordered_set<uint64_t> paused;
    // Held by whoever runs libcurl on `multi` and the loop's tables: the transport thread, except while it sleeps
    // idle, when a caller may start its exchange itself (`start_on_caller`).
    std::mutex processor;
    // Guarded by `processor`. The loop of the thread serving this driver, once it runs.
    TransportLoop* loop { nullptr };
    // Guarded by `lock`. The thread sleeps on `idle_wake` without the processor: it had no transfer and no command.
    bool idle { false };
    std::condition_variable idle_wake;
};

void enqueue_curl_command(CurlDriver& driver, CurlCommand command);
// A grant for an HTTP transfer: queued like any command, but it wakes the thread only when the transfer is paused.
void enqueue_curl_grant(CurlDriver& driver, uint64_t id, uint32_t amount);
// Starts an exchange on the calling thread when the transport thread sleeps idle: the request goes out now, not
// after the thread has woken for it, and the thread is then woken to wait for the answer. False (the record left
// as it was) when the thread is busy or this thread runs a round already; the start then goes through the queue.
bool start_on_caller(CurlDriver& driver, std::unique_ptr<StartRecord>& record);

class CurlRuntime : public std::enable_shared_from_this<CurlRuntime> {
public:
    explicit CurlRuntime(CurlRuntimeOptions options);

    // The library record, loaded on first use; null when no usable libcurl was found.
    const LibCurl* library();
    // The driver, created on first use; null without a library or when libcurl cannot make a multi handle.
    CurlDriver* driver();
    // Starts the transport thread on the first call; later calls answer what the first one did.
    bool ensure_thread();
    uint64_t next_transfer_id() { return m_next_id.fetch_add(1); }
    // The driver of the event loop running on the calling thread, made on first use; null when the thread has no loop
    // watch or libcurl cannot be driven from one.
    std::shared_ptr<LoopDriver> loop_driver();

private:
    CurlRuntimeOptions m_options;
    std::once_flag m_library_once;
    std::optional<LibCurl> m_library;
    std::once_flag m_driver_once;
    std::unique_ptr<CurlDriver> m_driver;
    std::once_flag m_thread_once;
    bool m_thread_running { false };
    std::atomic<uint64_t> m_next_id { 1 };
    std::mutex m_loops_lock;
    std::vector<std::shared_ptr<LoopDriver>> m_loop_drivers; // guarded by m_loops_lock
    // Tells this runtime from one made later at the same address.
    const uint64_t m_serial;
};

HttpError curl_error_from_code(const LibCurl& lib, CURLcode code);
client::TransferMetrics transfer_metrics(const LibCurl& lib, CURL* easy);
// Reports how an HTTP transfer that libcurl finished with `result` ended: its last chunk, metrics and end, or the
// failure.
void report_transfer_end(const LibCurl& lib, CurlTransfer& transfer, CURLcode result);

// The loop of the transport thread; `run_round` is one round of it (the tests drive it by hand).
class TransportLoop {
public:
    explicit TransportLoop(CurlDriver& driver)
        : m_driver(driver)
        , m_lib(driver.lib)
    { }
    TransportLoop(const TransportLoop&) = delete;
    TransportLoop& operator=(const TransportLoop&) = delete;
    ~TransportLoop();

    // Serves the driver forever; the caller's lock on the driver's processor is given up only while the loop sleeps
    // idle.
    [[noreturn]] void run(std::unique_lock<std::mutex> processor) noexcept;
    void run_round(int poll_millis = 1000);
    // A round without its final wait, with `extra` handled after the queued commands; answers whether it polled the
    // sockets (and so may have taken a wake-up meant for the wait).
    bool serve(CurlCommand* extra = nullptr);
    // Sleeps until a command arrives (or a second has passed), without the processor, when no transfer runs and no
    // command waits; false, at once, otherwise.
    bool sleep_idle(std::unique_lock<std::mutex>& processor);

    std::unordered_map<uint64_t, std::unique_ptr<CurlTransfer>>& transfers() { return m_transfers; }
    // Easy handles of finished exchanges, reset and waiting for the next start.
    size_t idle_handle_count() const { return m_idle_handles.size(); }
    // Starts that found no idle easy handle and made a new one.
    uint64_t new_handle_count() const { return m_new_handles; }

    // Applies a grant made on the thread running a round of a loop of `driver` at once, when the transfer exists and
    // is not paused; false when the grant must go through the command queue.
    static bool grant_in_place(CurlDriver& driver, uint64_t id, uint32_t amount);

    // WebSocket service (used by the loop; the tests call them on transfers they build).
    void flush_websocket_sends(CurlTransfer& transfer);
    // Receives within credit; answers whether the WebSocket finished.
    bool receive_websocket(CurlTransfer& transfer, std::vector<curl_waitfd>& poll_list);
    void finish_websocket(CurlTransfer& transfer, client::WebSocketEvent event);
    // The end of an opening handshake: the WebSocket opens (and goes back into the table) or fails.
    void complete_websocket(uint64_t id, std::unique_ptr<CurlTransfer> transfer, CURLcode result);

private:
    void wait(int poll_millis, bool polled);
    void handle(CurlCommand command);
    void start(StartRecord& record);
    void complete(CURLMsg& message);
    void service_websockets();
    bool any_chunk_open() const;
    // Takes the easy handle of a finished exchange back for a later start (libcurl keeps the connection, and a new
    // handle would be set up from scratch).

    CurlDriver& m_driver;
    const LibCurl& m_lib;
    std::unordered_map<uint64_t, std::unique_ptr<CurlTransfer>> m_transfers;
    std::unordered_map<CURL*, uint64_t> m_handles;
    IdleTransfers m_idle_handles;
    uint64_t m_new_handles { 0 };
    // The commands of the round being handled; swapped with the driver's queue so that neither allocates again.
    std::vector<CurlCommand> m_commands;
    std::vector<curl_waitfd> m_poll_list;
    std::vector<uint8_t> m_receive_buffer;
};

} // namespace qel_part_http::linux
