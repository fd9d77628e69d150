#include "curl_driver.hpp"

#include "curl_loop.hpp"

#include "delivery_burst.hpp"
#include "qel_part_http/client/selection.hpp"

#include "qel_async/thread.hpp"
#include "qel_base/utf8.hpp"

#include <memory>

namespace qel_part_http::linux {

namespace {

void enqueue_and_wake(CurlDriver& driver, CurlCommand command, bool grant_only)
{
    bool wake = false;
    bool notify = false;
    {
        std::lock_guard guard(driver.lock);
        // A reader taking several chunks in a row grants several times before the thread wakes: one command carries
        // them all, so the paused transfer resumes once.
        auto* grant = std::get_if<command::Grant>(&command);
        auto* last = driver.queue.empty() ? nullptr : std::get_if<command::Grant>(&driver.queue.back());
        if (grant && last && last->id == grant->id)
            last->amount += grant->amount;
        else
            driver.queue.push_back(std::move(command));
        // The thread takes the whole queue once it wakes, so one wake-up serves every command queued before then.
        if (!grant_only || (grant && driver.paused.contains(grant->id))) {
            if (driver.idle) {
                driver.idle = false;
                notify = true;
            } else if (!driver.wake_pending) {
                driver.wake_pending = true;
                wake = true;
            }
        }
    }
    if (notify)
        driver.idle_wake.notify_one();
    if (wake)
        driver.lib.multi_wakeup(driver.multi);
}

} // namespace

void enqueue_curl_command(CurlDriver& driver, CurlCommand command)
{
    enqueue_and_wake(driver, std::move(command), false);
}

void enqueue_curl_grant(CurlDriver& driver, uint64_t id, uint32_t amount)
{
    enqueue_and_wake(driver, command::Grant { id, amount }, true);
}

namespace {

uint32_t take_queued_grants_locked(CurlDriver& driver, uint64_t id)
{
    uint32_t amount = 0;
    std::erase_if(driver.queue, [&](CurlCommand& command) {
        auto* grant = std::get_if<command::Grant>(&command);
        if (!grant || grant->id != id)
            return false;
        amount += grant->amount;
        return true;
    });
    return amount;
}

} // namespace

uint32_t take_queued_grants(CurlDriver& driver, uint64_t id)
{
    std::lock_guard guard(driver.lock);
    return take_queued_grants_locked(driver, id);
}

uint32_t take_queued_grants_or_pause(CurlDriver& driver, uint64_t id)
{
    std::lock_guard guard(driver.lock);
    uint32_t amount = take_queued_grants_locked(driver, id);
    // Recorded under the same lock as the search, so that a grant made after it finds the transfer paused and wakes
    // the thread.
    if (amount == 0)
        driver.paused.insert(id);
    return amount;
}

namespace {

std::atomic<uint64_t> g_next_runtime_serial { 1 };

// The driver last found for the calling thread's loop, and the runtime that made it: every exchange a loop starts looks
// it up, and the runtime's table is shared by every thread under one lock.
struct FoundLoopDriver {
    uint64_t runtime { 0 };
    std::weak_ptr<LoopDriver> driver;
};
thread_local FoundLoopDriver t_found_loop_driver;

} // namespace

CurlRuntime::CurlRuntime(CurlRuntimeOptions options)
    : m_options(std::move(options))
    , m_serial(g_next_runtime_serial.fetch_add(1))
{
    if (m_options.library_names.empty())
        m_options.library_names = default_libcurl_names();
    if (!m_options.spawn)
        m_options.spawn = [](std::string_view name, std::move_only_function<void()> body) {
            return qel_async::spawn_detached(name, std::move(body));
        };
}

const LibCurl* CurlRuntime::library()
{
    std::call_once(m_library_once, [this] { m_library = load_libcurl(m_options.library_names); });
    return m_library ? &*m_library : nullptr;
}

CurlDriver* CurlRuntime::driver()
{
    std::call_once(m_driver_once, [this] {
        const LibCurl* lib = library();
        if (!lib)
            return;
        if (CURLM* multi = lib->multi_init())
            m_driver = std::make_unique<CurlDriver>(*lib, multi);
    });
    return m_driver.get();
}

bool CurlRuntime::ensure_thread()
{
    std::call_once(m_thread_once, [this] {
        CurlDriver* driver = this->driver();
        if (!driver)
            return;
        // The thread never ends and keeps the runtime it drives alive.
        m_thread_running = m_options.spawn("qel-http-curl", [driver, keep = shared_from_this()] {
            TransportLoop loop(*driver);
            loop.run(std::unique_lock(driver->processor));
        });
    });
    return m_thread_running;
}

std::shared_ptr<LoopDriver> CurlRuntime::loop_driver()
{
    auto watch = qel::thread_loop_watch();
    if (!watch)
        return nullptr;
    // A driver serves only the loop it was made for while that loop lives: a new loop on this thread, even at the old
    // one's address, is looked up in the table, which also lets go of the drivers of loops that have gone.
    if (t_found_loop_driver.runtime == m_serial) {
        if (auto found = t_found_loop_driver.driver.lock(); found && found->serves(*watch))
            return found;
    }
    const LibCurl* lib = library();
    if (!lib)
        return nullptr;
    std::lock_guard guard(m_loops_lock);
    // A loop that has gone leaves its driver behind; the driver lets go of its transfers and connections here.
    std::erase_if(m_loop_drivers, [](const std::shared_ptr<LoopDriver>& driver) { return driver->loop_gone(); });
    for (auto& driver : m_loop_drivers) {
        if (driver->serves(*watch)) {
            t_found_loop_driver = { m_serial, driver };
            return driver;
        }
    }
    auto driver = LoopDriver::create(*lib, watch);
    if (driver) {
        m_loop_drivers.push_back(driver);
        t_found_loop_driver = { m_serial, driver };
    }
    return driver;
}

HttpError curl_error_from_code(const LibCurl& lib, CURLcode code)
{
    const char* raw = lib.easy_strerror(code);
    std::string text = raw ? qel::utf8::decode_lossy(raw) : std::string();
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return HttpError::bad_url(std::move(text));
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpError::resolve();
    case CURLE_COULDNT_CONNECT:
        return HttpError::connect();
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::timed_out();
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpError::tls(std::move(text));
    default:
        return HttpError::other(std::move(text));
    }
}

client::TransferMetrics transfer_metrics(const LibCurl& lib, CURL* easy)
{
    client::TransferMetrics metrics;
    auto offset = [&](CURLINFO info) -> std::optional<curl_off_t> {
        curl_off_t value = 0;
        if (get_info(lib, easy, info, &value) != CURLE_OK || value < 0)
            return std::nullopt;
        return value;
    };
    auto micros = [](curl_off_t value) { return Duration(std::chrono::microseconds(value)); };

    if (auto sent = offset(CURLINFO_SIZE_UPLOAD_T))
        metrics.bytes_sent = uint64_t(*sent);
    if (auto received = offset(CURLINFO_SIZE_DOWNLOAD_T))
        metrics.bytes_received = uint64_t(*received);
    long version = 0;
    if (get_info(lib, easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
        switch (version) {
        case CURL_HTTP_VERSION_1_0:
            metrics.protocol = "http/1.0";
            break;
        case CURL_HTTP_VERSION_1_1:
            metrics.protocol = "http/1.1";
            break;
        case CURL_HTTP_VERSION_2_0:
            metrics.protocol = "h2";
            break;
        case CURL_HTTP_VERSION_3:
            metrics.protocol = "h3";
            break;
        default:
            break;
        }
    }
    char* address = nullptr;
    if (get_info(lib, easy, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address)
        metrics.remote_address = text_from_libcurl(address);

    auto lookup = offset(CURLINFO_NAMELOOKUP_TIME_T);
    auto connect = offset(CURLINFO_CONNECT_TIME_T);
    auto tls = offset(CURLINFO_APPCONNECT_TIME_T);
    if (lookup)
        metrics.name_lookup = micros(*lookup);
    if (lookup && connect)
        metrics.connect = micros(std::max<curl_off_t>(*connect - *lookup, 0));
    if (connect && tls && *tls > 0)
        metrics.tls_handshake = micros(std::max<curl_off_t>(*tls - *connect, 0));
    if (auto first = offset(CURLINFO_STARTTRANSFER_TIME_T))
        metrics.first_byte = micros(*first);
    if (auto total = offset(CURLINFO_TOTAL_TIME_T))
        metrics.total = micros(*total);
    long connects = 0;
    if (get_info(lib, easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
        metrics.connection_reused = connects == 0;
    return metrics;
}

void report_transfer_end(const LibCurl& lib, CurlTransfer& transfer, CURLcode result)
{
    if (result != CURLE_OK) {
        send_transfer_event(transfer, client::event::Failed { curl_error_from_code(lib, result) });
    } else if (transfer.response_delivered) {
        flush_body_chunk(transfer);
        send_transfer_event(transfer, client::event::Metrics { transfer_metrics(lib, transfer.easy) });
        send_transfer_event(transfer, client::event::Ended {});
    } else {
        send_transfer_event(transfer, client::event::Failed { HttpError::other("the server sent no response") });
    }
}

namespace {

// The loop whose round runs on this thread, if any.
thread_local TransportLoop* t_running_loop = nullptr;

} // namespace

TransportLoop::~TransportLoop()
{
    m_idle_handles.clear();
}

void TransportLoop::run(std::unique_lock<std::mutex> processor) noexcept
{
    m_driver.loop = this;
    while (true) {
        bool polled = serve();
        if (!sleep_idle(processor))
            wait(1000, polled);
    }
}

bool TransportLoop::sleep_idle(std::unique_lock<std::mutex>& processor)
{
    if (!m_transfers.empty())
        return false;
    std::unique_lock guard(m_driver.lock);
    if (!m_driver.queue.empty())
        return false;
    m_driver.idle = true;
    // The processor goes first, so that a caller woken into it finds the thread already asleep or about to be.
    guard.unlock();
    processor.unlock();
    guard.lock();
    m_driver.idle_wake.wait_for(guard, std::chrono::seconds(1), [&] { return !m_driver.idle; });
    m_driver.idle = false;
    guard.unlock();
    processor.lock();
    return true;
}

bool start_on_caller(CurlDriver& driver, std::unique_ptr<StartRecord>& record)
{
    // A round running on this thread holds the processor already; its starts wait for the next round. A library
    // that looks host names up in the calling thread would hold the caller for the lookup.
    if (t_running_loop || !driver.lib.asynchronous_resolver)
        return false;
    std::unique_lock processor(driver.processor, std::try_to_lock);
    if (!processor.owns_lock() || !driver.loop)
        return false;
    {
        std::lock_guard guard(driver.lock);
        if (!driver.idle)
            return false;
    }
    CurlCommand start = command::Start { std::move(record) };
    driver.loop->serve(&start);
    bool running = !driver.loop->transfers().empty();
    processor.unlock();
    if (running) {
        // The request is on its way; the thread wakes meanwhile to wait for the answer.
        bool notify = false;
        {
            std::lock_guard guard(driver.lock);
            notify = std::exchange(driver.idle, false);
        }
        if (notify)
            driver.idle_wake.notify_one();
    }
    return true;
}

bool TransportLoop::grant_in_place(CurlDriver& driver, uint64_t id, uint32_t amount)
{
    TransportLoop* loop = t_running_loop;
    if (!loop || &loop->m_driver != &driver)
        return false;
    auto found = loop->m_transfers.find(id);
    if (found == loop->m_transfers.end() || found->second->paused)
        return false;
    found->second->credit += amount;
    return true;
}

bool TransportLoop::any_chunk_open() const
{
    for (auto& [id, transfer] : m_transfers) {
        if (transfer->chunk_open)
            return true;
    }
    return false;
}

void TransportLoop::run_round(int poll_millis)
{
    bool polled = serve();
    wait(poll_millis, polled);
}

bool TransportLoop::serve(CurlCommand* extra)
{
    TransportLoop* outer = std::exchange(t_running_loop, this);
    struct Restore {
        TransportLoop* outer;
        ~Restore() { t_running_loop = outer; }
    } restore { outer };
    // A response head reaches its caller once this round has handed over its body and end as well.
    client::DeliveryBurst burst;

    {
        std::lock_guard guard(m_driver.lock);
        m_commands.swap(m_driver.queue);
        m_driver.wake_pending = false;
    }
    if (extra)
        m_commands.push_back(std::move(*extra));
    for (auto& command : m_commands)
        handle(std::move(command));
    m_commands.clear();

    int running = 0;
    m_lib.multi_perform(m_driver.multi, &running);
    // While sockets stay busy, gathered chunks keep growing for a few more reads instead of crossing to their
    // consumers at the end of every short burst.
    bool polled = false;
    for (int extra = 0; extra < 8 && any_chunk_open(); ++extra) {
        polled = true;
        int ready = 0;
        if (m_lib.multi_poll(m_driver.multi, nullptr, 0, 0, &ready) != CURLM_OK || ready == 0)
            break;
        m_lib.multi_perform(m_driver.multi, &running);
    }
    // Before completions, so that a transfer's last chunk comes before its end; the sinks called here only enqueue
    // commands, so the table does not change under the iteration.
    for (auto& [id, transfer] : m_transfers)
        flush_body_chunk(*transfer);
    int left = 0;
    while (CURLMsg* message = m_lib.multi_info_read(m_driver.multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            complete(*message);
    }

    m_poll_list.clear();
    service_websockets();
    burst.release();
    return polled;
}

void TransportLoop::wait(int poll_millis, bool polled)
{
    if (polled) {
        // A poll above may have taken the wake-up of a command enqueued meanwhile.
        std::lock_guard guard(m_driver.lock);
        if (m_driver.wake_pending)
            poll_millis = 0;
    }
    m_lib.multi_poll(m_driver.multi, m_poll_list.data(), unsigned(m_poll_list.size()), poll_millis, nullptr);
}

void TransportLoop::handle(CurlCommand command)
{
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, command::Start>) {
                start(*c.record);
            } else if constexpr (std::is_same_v<T, command::Grant>) {
                auto found = m_transfers.find(c.id);
                if (found == m_transfers.end())
                    return;
                CurlTransfer& transfer = *found->second;
                transfer.credit += c.amount;
                if (transfer.paused) {
                    transfer.paused = false;
                    if (transfer.driver) {
                        std::lock_guard guard(m_driver.lock);
                        m_driver.paused.erase(c.id);
                    }
                    m_lib.easy_pause(transfer.easy, CURLPAUSE_CONT);
                }
            } else if constexpr (std::is_same_v<T, command::Cancel>) {
                auto found = m_transfers.find(c.id);
                if (found == m_transfers.end())
                    return;
                std::unique_ptr<CurlTransfer> transfer = std::move(found->second);
                m_transfers.erase(found);
                if (transfer->paused) {
                    std::lock_guard guard(m_driver.lock);
                    m_driver.paused.erase(c.id);
                }
                if (transfer->in_multi) {
                    m_handles.erase(transfer->easy);
                    m_lib.multi_remove_handle(m_driver.multi, transfer->easy);
                    transfer->in_multi = false;
                }
                send_transfer_event(*transfer, client::event::Failed { HttpError::cancelled() });
                finish_websocket(*transfer, client::ws_event::Closed { 1000, {} });
            } else if constexpr (std::is_same_v<T, command::Send>) {
                auto found = m_transfers.find(c.id);
                if (found == m_transfers.end()) {
                    c.completion(std::unexpected(HttpError::other("the WebSocket is closed")));
                    return;
                }
                CurlTransfer& transfer = *found->second;
                transfer.outgoing.push_back({ std::move(c.message), std::move(c.completion) });
                if (transfer.websocket_open)
                    flush_websocket_sends(transfer);
            } else {
                auto found = m_transfers.find(c.id);
                if (found == m_transfers.end())
                    return;
                CurlTransfer& transfer = *found->second;
                transfer.outgoing.push_back(
                    { client::ws::Close { c.code, std::move(c.reason) }, [](std::expected<void, HttpError>) {} });
                if (transfer.websocket_open)
                    flush_websocket_sends(transfer);
            }
        },
        command);
}

void TransportLoop::start(StartRecord& record)
{
    auto fail = [&](HttpError error) {
        if (record.http_sink)
            record.http_sink(client::event::Failed { error });
        if (record.websocket_sink)
            record.websocket_sink(client::ws_event::Failed { error });
    };
    if (record.websocket || m_idle_handles.empty())
        m_new_handles += 1;
    auto added = add_transfer(m_lib, m_driver.multi, record, m_idle_handles, !record.websocket);
    if (!added) {
        fail(std::move(added.error()));
        return;
    }
    std::unique_ptr<CurlTransfer> transfer = std::move(*added);
    transfer->http_sink = std::move(record.http_sink);
    transfer->websocket_sink = std::move(record.websocket_sink);
    if (!record.websocket) {
        transfer->chunk_limit = gathered_chunk_limit;
        transfer->driver = &m_driver;
        transfer->id = record.id;
    }
    m_handles[transfer->easy] = record.id;
    auto& slot = m_transfers[record.id];
    if (slot && slot->in_multi) {
        m_handles.erase(slot->easy);
        m_lib.multi_remove_handle(m_driver.multi, slot->easy);
    }
    slot = std::move(transfer);
}

void TransportLoop::complete(CURLMsg& message)
{
    CURL* easy = message.easy_handle;
    CURLcode result = message.data.result;
    auto [id, transfer] = take_finished_transfer(message, m_handles, m_transfers);
    if (!transfer)
        return;
    if (transfer->paused) {
        std::lock_guard guard(m_driver.lock);
        m_driver.paused.erase(id);
    }
    m_lib.multi_remove_handle(m_driver.multi, easy);
    transfer->in_multi = false;

    if (transfer->is_websocket) {
        complete_websocket(id, std::move(transfer), result);
        return;
    }
    report_transfer_end(m_lib, *transfer, result);
    // The header list among the options goes back to its default, so the transfer may free that list.
    keep_handle_for_reuse(m_lib, std::move(transfer), m_idle_handles);
}

namespace {

HttpError thread_failure()
{
    return HttpError::other("the HTTP transfer thread could not be started");
}

class CurlTransferHandle final : public client::TransferHandle {
public:
    CurlTransferHandle(CurlDriver* driver, uint64_t id)
        : m_driver(driver)
        , m_id(id)
    { }
    void grant_credit(uint32_t n) override
    {
        // An exchange answering the response head from inside libcurl's callback grants here, before the body data
        // that follows in the same read: applied at once, that data finds its credit instead of pausing for a round.
        if (m_driver && !TransportLoop::grant_in_place(*m_driver, m_id, n))
            enqueue_curl_grant(*m_driver, m_id, n);
    }
    // libcurl never asks the client a question, so there is nothing to answer.
    void answer(uint64_t, client::TransportDecision) override { }
    void cancel() override
    {
        if (m_driver)
            enqueue_curl_command(*m_driver, command::Cancel { m_id });
    }

private:
    CurlDriver* m_driver;
    uint64_t m_id;
};

class LoopTransferHandle final : public client::TransferHandle {
public:
    LoopTransferHandle(std::shared_ptr<LoopDriver> driver, uint64_t id)
        : m_driver(std::move(driver))
        , m_id(id)
    { }
    void grant_credit(uint32_t n) override { m_driver->grant(m_id, n); }
    void answer(uint64_t, client::TransportDecision) override { }
    void cancel() override { m_driver->cancel(m_id); }

private:
    std::shared_ptr<LoopDriver> m_driver;
    uint64_t m_id;
};

// A request body that never makes a step wait: none, or bytes in memory. A file or a stream is read on the transport
// thread, where a slow disk or a reader waiting for its producer holds no one's loop.
bool body_never_blocks(const client::PreparedBody& body)
{
    return std::holds_alternative<client::PreparedNoBody>(body)
        || std::holds_alternative<client::PreparedBytesBody>(body);
}

class CurlWebSocketHandle final : public client::WebSocketHandle {
public:
    CurlWebSocketHandle(CurlDriver* driver, uint64_t id)
        : m_driver(driver)
        , m_id(id)
    { }
    void send(client::WebSocketMessage message, client::WebSocketCompletion completion) override
    {
        if (!m_driver) {
            completion(std::unexpected(HttpError::unsupported()));
            return;
        }
        enqueue_curl_command(*m_driver, command::Send { m_id, std::move(message), std::move(completion) });
    }
    void check(client::WebSocketCompletion completion) override
    {
        completion(std::unexpected(HttpError::unsupported()));
    }
    void close(uint16_t code, std::string reason) override
    {
        if (m_driver)
            enqueue_curl_command(*m_driver, command::Close { m_id, code, std::move(reason) });
    }
    void grant_credit(uint32_t n) override
    {
        if (m_driver)
            enqueue_curl_command(*m_driver, command::Grant { m_id, n });
    }

private:
    CurlDriver* m_driver;
    uint64_t m_id;
};

class CurlTransport final : public client::Transport {
public:
    CurlTransport(const client::ClientTransportSettings& settings, std::shared_ptr<CurlRuntime> runtime)
        : m_settings(settings)
        , m_runtime(std::move(runtime))
    { }

    client::TransportCapabilities capabilities() override { return curl_runtime_capabilities(*m_runtime); }
    bool grants_head_credit() override { return true; }

    std::shared_ptr<client::TransferHandle> start_transfer(
        client::PreparedRequest request, client::TransportEventSink sink) override
    {
        if (body_never_blocks(request.body)) {
            if (auto loop = m_runtime->loop_driver()) {
                // Kept here: a start outside a step hands the record over at once, and only one made inside a step
                // is queued.
                StartRecord record;
                fill_start_record(record, std::move(request));
                record.total_timeout = m_settings.total_timeout;
                record.http_sink = std::move(sink);
                uint64_t id = record.id;
                loop->start(record);
                return std::make_shared<LoopTransferHandle>(std::move(loop), id);
            }
        }
        CurlDriver* driver = m_runtime->driver();
        if (!driver) {
            sink(client::event::Failed { HttpError::unsupported() });
            return std::make_shared<CurlTransferHandle>(nullptr, 0);
        }
        if (!m_runtime->ensure_thread()) {
            sink(client::event::Failed { thread_failure() });
            return std::make_shared<CurlTransferHandle>(nullptr, 0);
        }
        auto record = start_record(std::move(request));
        record->total_timeout = m_settings.total_timeout;
        record->http_sink = std::move(sink);
        uint64_t id = record->id;
        if (!start_on_caller(*driver, record))
            enqueue_curl_command(*driver, command::Start { std::move(record) });
        return std::make_shared<CurlTransferHandle>(driver, id);
    }

    std::shared_ptr<client::WebSocketHandle> start_websocket(
        client::PreparedRequest request, client::WebSocketSink sink) override
    {
        CurlDriver* driver = m_runtime->driver();
        if (!driver || !driver->lib.websocket_usable) {
            sink(client::ws_event::Failed { HttpError::unsupported() });
            return std::make_shared<CurlWebSocketHandle>(nullptr, 0);
        }
        if (!m_runtime->ensure_thread()) {
            sink(client::ws_event::Failed { thread_failure() });
            return std::make_shared<CurlWebSocketHandle>(nullptr, 0);
        }
        auto record = start_record(std::move(request));
        record->websocket_sink = std::move(sink);
        record->websocket = true;
        uint64_t id = record->id;
        enqueue_curl_command(*driver, command::Start { std::move(record) });
        return std::make_shared<CurlWebSocketHandle>(driver, id);
    }

private:
    void fill_start_record(StartRecord& record, client::PreparedRequest&& request)
    {
        record.request = std::move(request);
        record.identity = m_settings.identity;
        record.ca_file = m_settings.ca_file;
        record.id = m_runtime->next_transfer_id();
    }

    std::unique_ptr<StartRecord> start_record(client::PreparedRequest&& request)
    {
        auto record = std::make_unique<StartRecord>();
        fill_start_record(*record, std::move(request));
        return record;
    }

    client::ClientTransportSettings m_settings;
    std::shared_ptr<CurlRuntime> m_runtime;
};

} // namespace

std::shared_ptr<CurlRuntime> new_curl_runtime(CurlRuntimeOptions options)
{
    return std::make_shared<CurlRuntime>(std::move(options));
}

std::shared_ptr<CurlRuntime> process_curl_runtime()
{
    // Kept past the end of main: the transport thread may still be running on it.
    static auto* runtime = new std::shared_ptr<CurlRuntime>(new_curl_runtime(CurlRuntimeOptions {}));
    return *runtime;
}

client::TransportCapabilities curl_runtime_capabilities(CurlRuntime& runtime)
{
    const LibCurl* lib = runtime.library();
    return lib ? lib->capabilities : client::TransportCapabilities {};
}

std::shared_ptr<client::Transport> new_curl_transport(
    const client::ClientTransportSettings& settings, std::shared_ptr<CurlRuntime> runtime)
{
    return std::make_shared<CurlTransport>(settings, std::move(runtime));
}

} // namespace qel_part_http::linux

namespace qel_part_http::client {

TransportCapabilities curl_capabilities()
{
    return linux::curl_runtime_capabilities(*linux::process_curl_runtime());
}

std::shared_ptr<Transport> new_curl_transport(const ClientTransportSettings& settings)
{
    return linux::new_curl_transport(settings, linux::process_curl_runtime());
}

} // namespace qel_part_http::client
