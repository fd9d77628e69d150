#include "qel_script/server.hpp"

#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/utf8.hpp"
#include "qel_script/handoff.hpp"
#include "qel_script/memory_watch.hpp"
#include "qel_script/record.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The connection's running memory watch, if any.
struct MemoryWatchSlot {
    std::unique_ptr<MemoryWatcher> watcher;

    void halt() { stop_memory_watch(watcher); }
    ~MemoryWatchSlot() { halt(); }
};

StepReply answer_request_line(std::string_view line, std::string_view token, const StepRunner& runner,
    const std::shared_ptr<ConnectionWriter>& writer, MemoryWatchSlot& watch)
{
    auto request = qel_script_protocol::decode_request(line);
    if (!request)
        return StepReply::failure("bad request: " + request.error(), false);
    if (!tokens_equal(request->token, token))
        return StepReply::failure("bad token", false);
    if (auto memory = std::get_if<qel_script_protocol::step::MemoryWatch>(&request->step)) {
        uint64_t interval = memory->interval_ms;
        if (interval != 0 && (interval < 100 || interval > 60000))
            return StepReply::failure("memory_watch interval must be 0 or 100..60000 ms", false);
        // The old watch's last sample reaches the client before this reply and before the new watch's first.
        watch.halt();
        if (interval != 0 && writer)
            watch.watcher = start_memory_watch(writer, interval);
        return StepReply::pass();
    }
    if (runner)
        return runner(request->step);
    return main_stall_watchdog(request->step);
}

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
    std::optional<uint16_t> bound_port;
    bool bind_ended { false };

    void run();
    bool bind_listener();
    void serve(int socket);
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

} // namespace

bool ScriptServer::Shared::bind_listener()
{
    auto deadline = std::chrono::steady_clock::now() + options.bind_deadline;
    bool warned = false;
    while (!stopping) {
        int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

void ScriptServer::Shared::serve(int socket)
{
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto timeval_of = [](std::chrono::milliseconds duration) {
        timeval value {};
        value.tv_sec = duration.count() / 1000;
        value.tv_usec = (duration.count() % 1000) * 1000;
        return value;
    };
    timeval write_timeout = timeval_of(options.write_timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);
    auto writer = std::make_shared<ConnectionWriter>(socket);
    MemoryWatchSlot watch;
    std::string buffer;
    std::string line;
    char chunk[8192];
    bool at_end = false;
    while (!stopping) {
        // One line: bytes up to the next line feed, or to the end of the stream.
        // The time-out covers the whole line, so a client trickling bytes cannot hold the server either.
        auto line_deadline = std::chrono::steady_clock::now() + options.read_timeout;
        size_t feed;
        while ((feed = buffer.find('\n')) == std::string::npos && !at_end) {
            if (buffer.size() > options.max_line)
                break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                line_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            pollfd wait { socket, POLLIN, 0 };
            int ready = ::poll(&wait, 1, int(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || stopping)
                return;
            ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return;
            if (count == 0)
                at_end = true;
            else
                buffer.append(chunk, size_t(count));
        }
        size_t length = feed == std::string::npos ? buffer.size() : feed;
        if (length > options.max_line) {
            writer->write_line(
                qel_script_protocol::step_reply_json(StepReply::failure(
                    "bad request: request line longer than " + qel::format_integer(options.max_line) + " bytes", false))
                + "\n");
            return;
        }
        if (feed == std::string::npos && buffer.empty())
            return;
        line.assign(buffer, 0, length);
        buffer.erase(0, feed == std::string::npos ? buffer.size() : feed + 1);
        if (!qel::utf8::is_valid(line))
            return;
        StepReply reply = answer_request_line(qel::utf8::trim(line), token, runner, writer, watch);
        std::string text;
        try {
            text = qel_script_protocol::step_reply_json(reply);
        } catch (...) {
            text = R"({"ok":false})";
        }
        text += '\n';
        if (!writer->write_line(text))
            return;
    }
}

void ScriptServer::Shared::run()
{
    if (!sleep_unless_stopping(*this, options.start_delay) || !bind_listener()) {
        std::lock_guard lock(mutex);
        bind_ended = true;
        changed.notify_all();
        return;
    }
    while (!stopping) {
        int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (stopping)
                break;
            continue;
        }
        {
            std::lock_guard lock(mutex);
            connection = socket;
        }
        serve(socket);
        std::lock_guard lock(mutex);
        connection = -1;
    }
}

ScriptServer::ScriptServer(uint16_t port, std::string token, ServerOptions options, StepRunner runner)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->port = port;
    m_shared->token = std::move(token);
    m_shared->options = options;
    m_shared->runner = std::move(runner);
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
    }
    m_shared->changed.notify_all();
    m_thread.join();
    if (m_shared->listener >= 0)
        ::close(m_shared->listener);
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
    const char* token = std::getenv("QELSCRIPT_TOKEN");
    if (!port_text || !token || !qel::utf8::is_valid(port_text) || !qel::utf8::is_valid(token))
        return;
    auto port = parse_script_port(port_text);
    if (!port)
        return;
    if (*token == '\0') {
        // An empty token would let any local process drive the application.
        QEL_LOG_WARN(server_log_target, "qel-script: QELSCRIPT_TOKEN is empty — the script server was not started");
        return;
    }
    try {
        // Detached for the life of the process: the server and its state are never destroyed.
        auto* server = new ScriptServer(*port, token);
        server->detach();
    } catch (const std::system_error&) {
        qel::panic("failed to spawn thread");
    }
}

} // namespace qel_script
