#include "qel_script/server.hpp"

#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/utf8.hpp"
#include "qel_script/handoff.hpp"
#include "qel_script/memory_watch.hpp"
#include "qel_script/record.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qel_script {

using qel_script_protocol::StepReply;

std::optional<uint16_t> parse_script_port(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return qel::parse_integer<uint16_t>(text);
}

bool tokens_equal(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    volatile const char* a = given.data();
    volatile const char* b = expected.data();
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

ConnectionWriter::ConnectionWriter(int socket)
    : m_socket(socket)
{ }

ConnectionWriter::~ConnectionWriter()
{
    ::close(m_socket);
}

bool ConnectionWriter::write_line(std::string_view line)
{
    std::lock_guard lock(m_mutex);
    size_t written = 0;
    while (written < line.size()) {
        ssize_t count = ::send(m_socket, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += size_t(count);
    }
    return true;
}

// The types below are the server thread's own; they sit outside an unnamed namespace only because the thread's shared
// state, declared in the header, holds them.

// The connection's running memory watch, if any.
struct MemoryWatchSlot {
    std::unique_ptr<MemoryWatcher> watcher;

    void halt() { stop_memory_watch(watcher); }
    ~MemoryWatchSlot() { halt(); }
};

// One connection's bytes as read so far, and the whole lines in them.
struct LineReader {
    int socket { -1 };
    std::string buffer;
    bool at_end { false };

    enum class Next { Line, More, Overlong, Ended };

    // Takes the next line when the buffer holds one: bytes up to the next line feed, or to the end of the stream.
    Next next_line(size_t max_line, std::string& line)
    {
        size_t feed = buffer.find('\n');
        size_t length = feed == std::string::npos ? buffer.size() : feed;
        if (length > max_line)
            return Next::Overlong;
        if (feed == std::string::npos) {
            if (!at_end)
                return Next::More;
            if (buffer.empty())
                return Next::Ended;
        }
        line.assign(buffer, 0, length);
        buffer.erase(0, feed == std::string::npos ? buffer.size() : feed + 1);
        return Next::Line;
    }

    // Reads what has arrived without waiting; false when the connection failed.
    bool read_available()
    {
        char chunk[8192];
        ssize_t count = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (count < 0)
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (count == 0)
            at_end = true;
        else
            buffer.append(chunk, size_t(count));
        return true;
    }
};

// A connection that has not yet shown the token.
struct Waiting {
    LineReader reader;
    std::chrono::steady_clock::time_point deadline;
};

namespace {

StepReply overlong_reply(size_t max_line)
{
    return StepReply::failure(
        "bad request: request line longer than " + qel::format_integer(max_line) + " bytes", false);
}

// The reply as one line; a reply that cannot be written as JSON goes out as a bare failure.
std::string reply_line(const StepReply& reply)
{
    std::string text;
    try {
        text = qel_script_protocol::step_reply_json(reply);
    } catch (...) {
        text = R"({"ok":false})";
    }
    text += '\n';
    return text;
}

// What a request line asks for: the request, or the reply that refuses it. A wrong token also ends the connection,
// so a client without the token learns nothing more than one refusal per connection.
struct Admission {
    std::optional<qel_script_protocol::Request> request;
    StepReply refusal;
    bool ends_connection { false };
};

Admission admit_request_line(std::string_view line, std::string_view token)
{
    auto request = qel_script_protocol::decode_request(line);
    if (!request)
        return { std::nullopt, StepReply::failure("bad request: " + request.error(), false), false };
    if (!tokens_equal(request->token, token))
        return { std::nullopt, StepReply::failure("bad token", false), true };
    return { std::move(*request), {}, false };
}

StepReply answer_request(const qel_script_protocol::Step& step, const StepRunner& runner,
    const std::shared_ptr<ConnectionWriter>& writer, MemoryWatchSlot& watch)
{
    if (auto memory = std::get_if<qel_script_protocol::step::MemoryWatch>(&step)) {
        uint64_t interval = memory->interval_ms;
        if (interval != 0 && (interval < 100 || interval > 60000))
            return StepReply::failure("memory_watch interval must be 0 or 100..60000 ms", false);
        // The old watch's last sample reaches the client before this reply and before the new watch's first.
        watch.halt();
        if (interval != 0)
            watch.watcher = start_memory_watch(writer, interval);
        return StepReply::pass();
    }
    if (runner)
        return runner(step);
    return main_stall_watchdog(step);
}

} // namespace

struct ScriptServer::Shared {
    uint16_t port { 0 };
    std::string token;
    ServerOptions options;
    StepRunner runner;

    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopping { false };
    int listener { -1 };
    int connection { -1 };
    // Written once at stop, so that a thread waiting on its connections wakes.
    int wake { -1 };
    std::optional<uint16_t> bound_port;
    bool bind_ended { false };

    // Server thread only.
    std::vector<Waiting> waiting;

    void run();
    bool bind_listener();
    std::optional<std::pair<LineReader, qel_script_protocol::Request>> admit();
    void accept_waiting();
    std::optional<qel_script_protocol::Request> first_request(Waiting& candidate);
    void serve(LineReader reader, qel_script_protocol::Request first);
};

namespace {

bool sleep_unless_stopping(ScriptServer::Shared& shared, std::chrono::milliseconds duration)
{
    std::unique_lock lock(shared.mutex);
    return !shared.changed.wait_for(lock, duration, [&] { return shared.stopping.load(); });
}

std::string error_text(int error)
{
    return std::strerror(error);
}

int poll_timeout(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Rounded up, so that a wake before the deadline does not spin.
    return int(std::clamp<int64_t>(left.count() + 1, 0, std::numeric_limits<int>::max()));
}

} // namespace

bool ScriptServer::Shared::bind_listener()
{
    auto deadline = std::chrono::steady_clock::now() + options.bind_deadline;
    bool warned = false;
    while (!stopping) {
        // Not blocking: the server takes every waiting connection at once, then goes back to watching them all.
        int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int error = errno;
        if (socket >= 0) {
            int on = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && ::listen(socket, 128) == 0) {
                socklen_t length = sizeof address;
                ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
                uint16_t actual = ntohs(address.sin_port);
                // A port the system picked is found only through this line.
                QEL_LOG_INFO(server_log_target, "qel-script: listening on 127.0.0.1:{}", actual);
                std::lock_guard lock(mutex);
                listener = socket;
                bound_port = actual;
                changed.notify_all();
                return true;
            }
            error = errno;
            ::close(socket);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            QEL_LOG_ERROR(server_log_target,
                "qel-script: bind 127.0.0.1:{} failed after 15s: {} — this app has NO qelscript engine; anything "
                "driving this port is reaching a DIFFERENT process",
                port, error_text(error));
            return false;
        }
        if (!warned) {
            warned = true;
            QEL_LOG_WARN(server_log_target, "qel-script: 127.0.0.1:{} still busy ({}) — waiting for it", port,
                error_text(error));
        }
        if (!sleep_unless_stopping(*this, options.bind_retry))
            return false;
    }
    return false;
}

void ScriptServer::Shared::accept_waiting()
{
    while (true) {
        int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            // A failed accept is passed over; the listener is polled again.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        timeval write_timeout {};
        write_timeout.tv_sec = options.write_timeout.count() / 1000;
        write_timeout.tv_usec = (options.write_timeout.count() % 1000) * 1000;
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);
        if (waiting.size() >= options.max_waiting) {
            ::close(waiting.front().reader.socket);
            waiting.erase(waiting.begin());
        }
        Waiting candidate;
        candidate.reader.socket = socket;
        candidate.deadline = std::chrono::steady_clock::now() + options.token_timeout;
        // A client usually sends its first line with the connection: read it before more connections come in.
        candidate.reader.read_available();
        waiting.push_back(std::move(candidate));
    }
}

// The candidate's first request once it has shown the token; a candidate that is refused, gone or out of time is
// closed and left with no socket.
std::optional<qel_script_protocol::Request> ScriptServer::Shared::first_request(Waiting& candidate)
{
    LineReader& reader = candidate.reader;
    auto refuse = [&](const StepReply& reply) {
        // One short line into an empty send buffer: it never blocks.
        std::string line = reply_line(reply);
        [[maybe_unused]] ssize_t sent = ::send(reader.socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    auto close = [&] {
        ::close(reader.socket);
        reader.socket = -1;
    };
    std::string line;
    switch (reader.next_line(options.max_line, line)) {
    case LineReader::Next::More:
        if (std::chrono::steady_clock::now() >= candidate.deadline)
            close();
        return std::nullopt;
    case LineReader::Next::Overlong:
        refuse(overlong_reply(options.max_line));
        close();
        return std::nullopt;
    case LineReader::Next::Ended:
        close();
        return std::nullopt;
    case LineReader::Next::Line:
        break;
    }
    if (!qel::utf8::is_valid(line)) {
        close();
        return std::nullopt;
    }
    // A line that is not a request is refused like a wrong token: only a client with the token is kept waiting for.
    Admission admission = admit_request_line(qel::utf8::trim(line), token);
    if (!admission.request) {
        refuse(admission.refusal);
        close();
        return std::nullopt;
    }
    return std::move(admission.request);
}

std::optional<std::pair<LineReader, qel_script_protocol::Request>> ScriptServer::Shared::admit()
{
    std::vector<pollfd> watched;
    while (!stopping) {
        // What arrived (also while another client was served) is read before any deadline is looked at.
        for (size_t i = 0; i < waiting.size();) {
            Waiting& candidate = waiting[i];
            if (!candidate.reader.read_available()) {
                ::close(candidate.reader.socket);
                candidate.reader.socket = -1;
            }
            std::optional<qel_script_protocol::Request> request;
            if (candidate.reader.socket >= 0)
                request = first_request(candidate);
            if (request) {
                LineReader reader = std::move(candidate.reader);
                waiting.erase(waiting.begin() + ptrdiff_t(i));
                return std::pair { std::move(reader), std::move(*request) };
            }
            if (candidate.reader.socket < 0)
                waiting.erase(waiting.begin() + ptrdiff_t(i));
            else
                ++i;
        }
        watched.assign({ pollfd { listener, POLLIN, 0 }, pollfd { wake, POLLIN, 0 } });
        int timeout = -1;
        for (const Waiting& candidate : waiting) {
            watched.push_back(pollfd { candidate.reader.socket, POLLIN, 0 });
            int left = poll_timeout(candidate.deadline);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        int ready = ::poll(watched.data(), watched.size(), timeout);
        if (ready > 0 && watched[0].revents != 0 && !stopping)
            accept_waiting();
    }
    return std::nullopt;
}

void ScriptServer::Shared::serve(LineReader reader, qel_script_protocol::Request first)
{
    {
        std::lock_guard lock(mutex);
        connection = reader.socket;
    }
    auto end = [&] {
        std::lock_guard lock(mutex);
        connection = -1;
    };
    auto writer = std::make_shared<ConnectionWriter>(reader.socket);
    MemoryWatchSlot watch;
    std::optional<qel_script_protocol::Request> request = std::move(first);
    std::string line;
    while (!stopping) {
        StepReply reply;
        bool ends_connection = false;
        if (!request) {
            // The time-out covers the whole line, so a client trickling bytes cannot hold the server either.
            auto line_deadline = std::chrono::steady_clock::now() + options.read_timeout;
            LineReader::Next next;
            while ((next = reader.next_line(options.max_line, line)) == LineReader::Next::More) {
                pollfd wait { reader.socket, POLLIN, 0 };
                int ready = ::poll(&wait, 1, poll_timeout(line_deadline));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0 || stopping || !reader.read_available())
                    return end();
            }
            if (next == LineReader::Next::Overlong) {
                writer->write_line(reply_line(overlong_reply(options.max_line)));
                return end();
            }
            if (next == LineReader::Next::Ended || !qel::utf8::is_valid(line))
                return end();
            Admission admission = admit_request_line(qel::utf8::trim(line), token);
            request = std::move(admission.request);
            reply = std::move(admission.refusal);
            ends_connection = admission.ends_connection;
        }
        if (request) {
            reply = answer_request(request->step, runner, writer, watch);
            request.reset();
        }
        if (!writer->write_line(reply_line(reply)) || ends_connection)
            return end();
    }
    end();
}

void ScriptServer::Shared::run()
{
    if (!sleep_unless_stopping(*this, options.start_delay) || !bind_listener()) {
        std::lock_guard lock(mutex);
        bind_ended = true;
        changed.notify_all();
        return;
    }
    while (auto admitted = admit())
        serve(std::move(admitted->first), std::move(admitted->second));
    for (Waiting& candidate : waiting)
        ::close(candidate.reader.socket);
    waiting.clear();
}

ScriptServer::ScriptServer(uint16_t port, std::string token, ServerOptions options, StepRunner runner)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->port = port;
    m_shared->token = std::move(token);
    m_shared->options = options;
    m_shared->runner = std::move(runner);
    m_shared->wake = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([shared = m_shared] { shared->run(); });
}

ScriptServer::~ScriptServer()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        if (m_shared->listener >= 0)
            ::shutdown(m_shared->listener, SHUT_RDWR);
        if (m_shared->connection >= 0)
            ::shutdown(m_shared->connection, SHUT_RDWR);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(m_shared->wake, &one, sizeof one);
    }
    m_shared->changed.notify_all();
    m_thread.join();
    if (m_shared->listener >= 0)
        ::close(m_shared->listener);
    ::close(m_shared->wake);
}

std::optional<uint16_t> ScriptServer::wait_until_listening(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait_for(lock, timeout, [&] { return m_shared->bound_port || m_shared->bind_ended; });
    return m_shared->bound_port;
}

void ScriptServer::detach()
{
    m_thread.detach();
}

void script_start()
{
    // Recording and action logging come first, so the server's own steps are recorded like the user's.
    if (const char* record = std::getenv("QEL_RECORD"); record && *record)
        start_recording(std::filesystem::path(record));
    if (const char* log_actions = std::getenv("QEL_LOG_ACTIONS"); log_actions && std::string_view(log_actions) == "1")
        start_logging_actions();
    const char* port_text = std::getenv("QELSCRIPT_PORT");
    std::optional<std::string> token;
    if (const char* value = std::getenv("QELSCRIPT_TOKEN")) {
        token = value;
        // Whatever the application starts later inherits its environment; only the server thread keeps the token.
        ::unsetenv("QELSCRIPT_TOKEN");
    }
    if (!port_text || !token || !qel::utf8::is_valid(port_text) || !qel::utf8::is_valid(*token))
        return;
    auto port = parse_script_port(port_text);
    if (!port)
        return;
    if (token->empty()) {
        // An empty token would let any local process drive the application.
        QEL_LOG_WARN(server_log_target, "qel-script: QELSCRIPT_TOKEN is empty — the script server was not started");
        return;
    }
    try {
        // Detached for the life of the process: the server and its state are never destroyed.
        auto* server = new ScriptServer(*port, std::move(*token));
        server->detach();
    } catch (const std::system_error&) {
        qel::panic("failed to spawn thread");
    }
}

} // namespace qel_script
