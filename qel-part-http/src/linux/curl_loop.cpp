#include "curl_loop.hpp"

#include "delivery_burst.hpp"

#include "qel_base/scope_guard.hpp"

#include <algorithm>

namespace qel_part_http::linux {

std::shared_ptr<LoopDriver> LoopDriver::create(const LibCurl& lib, const std::shared_ptr<qel::LoopWatch>& watch)
{
    if (!lib.multi_socket_action || !lib.multi_setopt || !lib.asynchronous_resolver)
        return nullptr;
    CURLM* multi = lib.multi_init();
    if (!multi)
        return nullptr;
    return std::make_shared<LoopDriver>(lib, multi, watch);
}

LoopDriver::LoopDriver(const LibCurl& lib, CURLM* multi, const std::shared_ptr<qel::LoopWatch>& watch)
    : m_lib(lib)
    , m_multi(multi)
    , m_watch(watch)
    , m_watch_identity(watch.get())
    , m_thread(std::this_thread::get_id())
{
    set_multi_option(m_lib, m_multi, CURLMOPT_SOCKETFUNCTION, &socket_callback);
    set_multi_option(m_lib, m_multi, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    set_multi_option(m_lib, m_multi, CURLMOPT_TIMERFUNCTION, &timer_callback);
    set_multi_option(m_lib, m_multi, CURLMOPT_TIMERDATA, static_cast<void*>(this));
}

LoopDriver::~LoopDriver()
{
    // Nothing may reach the loop's watch from here on but the clean-up below.
    set_multi_option(m_lib, m_multi, CURLMOPT_SOCKETFUNCTION, static_cast<curl_socket_callback>(nullptr));
    set_multi_option(m_lib, m_multi, CURLMOPT_TIMERFUNCTION, static_cast<curl_multi_timer_callback>(nullptr));
    for (auto& [id, transfer] : m_transfers.by_id()) {
        if (transfer->in_multi)
            m_lib.multi_remove_handle(m_multi, transfer->easy);
    }
    for (auto& transfer : m_finished)
        m_lib.multi_remove_handle(m_multi, transfer->easy);
    m_finished.clear();
    m_transfers.clear();
    m_idle_handles.clear();
    if (m_lib.multi_cleanup)
        m_lib.multi_cleanup(m_multi);
    auto watch = m_watch.lock();
    if (!watch)
        return;
    // The watch is the loop thread's to change: from another thread, its clean-up is posted there.
    std::vector<curl_socket_t> fds;
    for (const auto& socket : m_sockets) {
        if (socket.watched)
            fds.push_back(socket.socket);
    }
    auto release = [watch = std::weak_ptr(watch), fds = std::move(fds), timer = m_timer] {
        auto alive = watch.lock();
        if (!alive)
            return;
        for (curl_socket_t fd : fds)
            alive->unwatch_fd(fd);
        if (timer)
            alive->cancel_timer(timer);
    };
    if (on_loop_thread())
        release();
    else
        watch->post(std::move(release));
}

int LoopDriver::socket_callback(CURL*, curl_socket_t socket, int what, void* pointer, void*) noexcept
{
    auto& self = *static_cast<LoopDriver*>(pointer);
    auto watch = self.m_watch.lock();
    if (!watch)
        return 0;
    auto known = std::ranges::find(self.m_sockets, socket, &SocketWatch::socket);
    if (what == CURL_POLL_REMOVE) {
        watch->unwatch_fd(socket);
        if (known == self.m_sockets.end())
            return 0;
        // Socket numbers are reused, so the list stays as long as the most sockets open at once; past a few, one
        // that closes gives its entry up.
        if (self.m_sockets.size() > kept_socket_limit)
            self.m_sockets.erase(known);
        else
            known->watched = false;
        return 0;
    }
    if (known == self.m_sockets.end()) {
        auto ready = [weak = self.weak_from_this(), socket](qel::FdEvents ready) {
            auto driver = weak.lock();
            if (!driver)
                return;
            int flags = (qel::has_events(ready, qel::FdEvents::Read) ? CURL_CSELECT_IN : 0)
                | (qel::has_events(ready, qel::FdEvents::Write) ? CURL_CSELECT_OUT : 0);
            driver->step(SocketEvent { socket, flags });
        };
        self.m_sockets.push_back(SocketWatch { socket, false, std::move(ready) });
        known = std::prev(self.m_sockets.end());
    }
    known->watched = true;
    auto events = qel::FdEvents((what & CURL_POLL_IN ? 1 : 0) | (what & CURL_POLL_OUT ? 2 : 0));
    watch->watch_fd(socket, events, known->ready);
    return 0;
}

int LoopDriver::timer_callback(CURLM*, long timeout_ms, void* pointer) noexcept
{
    auto& self = *static_cast<LoopDriver*>(pointer);
    if (self.m_stepping) {
        // Only the last of a step's timeouts counts, and it is read as the step ends.
        self.m_step_timeout_ms = timeout_ms;
        return 0;
    }
    auto now = std::chrono::steady_clock::now();
    self.set_deadline(timeout_ms, now);
    self.update_timer(now);
    return 0;
}

void LoopDriver::set_deadline(long timeout_ms, std::chrono::steady_clock::time_point now)
{
    if (timeout_ms < 0)
        m_deadline.reset();
    else
        m_deadline = now + std::chrono::milliseconds(timeout_ms);
}

void LoopDriver::update_timer(std::optional<std::chrono::steady_clock::time_point> known_now)
{
    // A timer left armed without a deadline finds nothing to do when it fires.
    if (!m_deadline || (m_timer && m_timer_due <= *m_deadline))
        return;
    auto watch = m_watch.lock();
    if (!watch)
        return;
    if (m_timer)
        watch->cancel_timer(std::exchange(m_timer, 0));
    auto now = known_now ? *known_now : std::chrono::steady_clock::now();
    auto wait = *m_deadline > now ? std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - now)
                                  : std::chrono::milliseconds(0);
    uint32_t delay = uint32_t(std::min<int64_t>(wait.count(), UINT32_MAX));
    m_timer_due = now + std::chrono::milliseconds(delay);
    m_timer = watch->start_timer(delay, [weak = weak_from_this()] {
        if (auto driver = weak.lock())
            driver->timer_fired();
    });
}

void LoopDriver::timer_fired()
{
    m_timer = 0;
    if (!m_deadline)
        return;
    if (std::chrono::steady_clock::now() < *m_deadline) {
        update_timer();
        return;
    }
    m_deadline.reset();
    step(SocketEvent { CURL_SOCKET_TIMEOUT, 0 });
}

void LoopDriver::start(StartRecord& record)
{
    // A start outside a step runs its own step at once: the record needs no place in the queue, nor the queue's lock.
    if (m_stepping)
        submit(command::Start { std::make_unique<StartRecord>(std::move(record)) });
    else
        step(std::nullopt, &record);
}

void LoopDriver::grant(uint64_t id, uint32_t amount)
{
    // A running transfer only needs the credit counted: an exchange answering the head from inside libcurl's callback
    // grants here, and the body data of the same read then finds it instead of pausing.
    if (on_loop_thread()) {
        CurlTransfer* found = m_transfers.find(id);
        if (found && !found->paused) {
            found->credit += amount;
            return;
        }
    }
    submit(command::Grant { id, amount });
}

void LoopDriver::cancel(uint64_t id)
{
    submit(command::Cancel { id });
}

void LoopDriver::submit(CurlCommand command)
{
    bool here = on_loop_thread();
    bool post = false;
    {
        std::lock_guard guard(m_lock);
        auto* grant = std::get_if<command::Grant>(&command);
        auto* last = m_queue.empty() ? nullptr : std::get_if<command::Grant>(&m_queue.back());
        if (grant && last && last->id == grant->id)
            last->amount += grant->amount;
        else
            m_queue.push_back(std::move(command));
        m_queued.store(true, std::memory_order_release);
        if (!here && !m_drain_posted)
            post = m_drain_posted = true;
    }
    if (here) {
        // A step running further up this thread's stack takes it before it ends.
        if (!m_stepping)
            step(std::nullopt);
        return;
    }
    if (!post)
        return;
    if (auto watch = m_watch.lock()) {
        watch->post([weak = weak_from_this()] {
            if (auto driver = weak.lock())
                driver->step(std::nullopt);
        });
    }
}

void LoopDriver::step(std::optional<SocketEvent> event, StartRecord* first)
{
    if (m_stepping)
        return;
    // A sink may drop the last handle that keeps this driver.
    auto keep = shared_from_this();
    // A sink that panics leaves the step, not the driver stuck in it.
    qel::TemporaryChange stepping(m_stepping, true);
    while (true) {
        {
            client::DeliveryBurst burst;
            if (m_queued.load(std::memory_order_acquire)) {
                std::lock_guard guard(m_lock);
                m_commands.swap(m_queue);
                m_drain_posted = false;
                m_queued.store(false, std::memory_order_relaxed);
            }
            bool kick = false;
            for (auto& command : m_commands)
                handle(command, kick);
            m_commands.clear();
            // After the commands queued before it, as it would have come in the queue.
            if (first)
                add(*std::exchange(first, nullptr), kick);
            int running = 0;
            if (event)
                m_lib.multi_socket_action(m_multi, event->socket, event->events, &running);
            // Sends what was started and reads what was resumed now, not a loop iteration later.
            if (kick && (!event || event->socket != CURL_SOCKET_TIMEOUT))
                m_lib.multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
            event.reset();
            // After what this step sent, and before its own completions join the list.
            release_finished();
            // Before completions, so that a transfer's last chunk comes before its end; the sinks called here only
            // queue commands, so the table does not change under the iteration.
            for (auto& [id, transfer] : m_transfers.by_id())
                flush_body_chunk(*transfer);
            int left = 0;
            while (CURLMsg* message = m_lib.multi_info_read(m_multi, &left)) {
                if (message->msg == CURLMSG_DONE)
                    complete(*message);
            }
        }
        if (!m_queued.load(std::memory_order_acquire))
            break;
    }
    // libcurl moves its deadline a few times in every step, each time relative to the moment it does: one reading of
    // the clock at the end serves them all (libcurl reads it itself many times a step, and in a virtual machine each
    // reading costs).
    if (auto timeout_ms = std::exchange(m_step_timeout_ms, std::nullopt); timeout_ms && *timeout_ms >= 0) {
        auto now = std::chrono::steady_clock::now();
        set_deadline(*timeout_ms, now);
        update_timer(now);
        return;
    } else if (timeout_ms) {
        m_deadline.reset();
    }
    update_timer();
}

void LoopDriver::handle(CurlCommand& command, bool& kick)
{
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, command::Start>) {
                add(*c.record, kick);
            } else if constexpr (std::is_same_v<T, command::Grant>) {
                CurlTransfer* found = m_transfers.find(c.id);
                if (!found)
                    return;
                CurlTransfer& transfer = *found;
                transfer.credit += c.amount;
                if (transfer.paused) {
                    transfer.paused = false;
                    m_lib.easy_pause(transfer.easy, CURLPAUSE_CONT);
                    kick = true;
                }
            } else if constexpr (std::is_same_v<T, command::Cancel>) {
                std::unique_ptr<CurlTransfer> transfer = m_transfers.take(c.id);
                if (!transfer)
                    return;
                if (transfer->in_multi) {
                    m_lib.multi_remove_handle(m_multi, transfer->easy);
                    transfer->in_multi = false;
                }
                send_transfer_event(*transfer, client::event::Failed { HttpError::cancelled() });
            }
        },
        command);
}

void LoopDriver::add(StartRecord& record, bool& kick)
{
    auto added = add_transfer(m_lib, m_multi, record, m_idle_handles, true);
    if (!added) {
        if (record.http_sink)
            record.http_sink(client::event::Failed { std::move(added.error()) });
        return;
    }
    std::unique_ptr<CurlTransfer> transfer = std::move(*added);
    transfer->http_sink = std::move(record.http_sink);
    transfer->chunk_limit = gathered_chunk_limit;
    transfer->id = record.id;
    m_transfers.add(std::move(transfer));
    kick = true;
}

void LoopDriver::complete(CURLMsg& message)
{
    CURLcode result = message.data.result;
    std::unique_ptr<CurlTransfer> transfer = m_transfers.take_finished(message);
    if (!transfer)
        return;
    report_transfer_end(m_lib, *transfer, result);
    // The consumer's side lets go now; only libcurl's waits.
    transfer->http_sink = {};
    m_finished.push_back(std::move(transfer));
}

void LoopDriver::release_finished()
{
    for (auto& transfer : m_finished) {
        m_lib.multi_remove_handle(m_multi, transfer->easy);
        transfer->in_multi = false;
        keep_handle_for_reuse(m_lib, std::move(transfer), m_idle_handles);
    }
    m_finished.clear();
}

} // namespace qel_part_http::linux
