// The loopback script server: listens on 127.0.0.1 only, serves one client with the token at a time, reads one
// request per line, checks its token in constant time and answers every request with one reply line. Any local
// process can connect, so every line is outside input: its length is bounded, a connection is served only once its
// first line carries the token (connections still without it are watched side by side, so none of them holds out a
// client that has it), a wrong token ends the connection, and an idle one is closed after a read time-out. Never
// touches interface state: steps go to the interface thread through the hand-off.
#pragma once

#include "qel_script_protocol/protocol.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qel_script {

inline constexpr std::string_view server_log_target = "qel_script";

// The longest request line accepted, line feed excluded.
inline constexpr size_t max_request_line = 1 << 20;

// "+", digits, value at most 65535; nothing else.
std::optional<uint16_t> parse_script_port(std::string_view text);

// A connection's socket behind a lock: every line is written whole under it.
class ConnectionWriter {
public:
    explicit ConnectionWriter(int socket);
    ~ConnectionWriter();
    ConnectionWriter(const ConnectionWriter&) = delete;
    ConnectionWriter& operator=(const ConnectionWriter&) = delete;
    // Writes all bytes; false when the peer is gone or a write stayed blocked past the write time-out.
    bool write_line(std::string_view line);

private:
    std::mutex m_mutex;
    int m_socket;
};

struct ServerOptions {
    std::chrono::milliseconds start_delay { 300 };
    std::chrono::milliseconds bind_deadline { 15000 };
    std::chrono::milliseconds bind_retry { 250 };
    std::chrono::milliseconds write_timeout { 15000 };
    // A connection that does not complete a request line within this time is closed, so one idle or slow client
    // cannot hold the server.
    std::chrono::milliseconds read_timeout { 120000 };
    // A connection whose first line has not carried the token within this time is closed.
    std::chrono::milliseconds token_timeout { 3000 };
    // Connections waiting to show the token; past this many the oldest is closed.
    size_t max_waiting { 32 };
    size_t max_line { max_request_line };
};

// Runs one step that is not a memory watch; the default is the hand-off to the interface thread.
using StepRunner = std::function<qel_script_protocol::StepReply(const qel_script_protocol::Step&)>;

class ScriptServer {
public:
    // Starts the server thread; it sleeps the start delay, then binds 127.0.0.1 at the port (0: a free port).
    ScriptServer(uint16_t port, std::string token, ServerOptions options = {}, StepRunner runner = {});
    // Stops listening, ends a connection being served and joins the thread.
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    // The bound port once listening; none while binding or after binding failed. Waits up to `timeout`.
    std::optional<uint16_t> wait_until_listening(std::chrono::milliseconds timeout);
    // The thread never ends on its own while it serves; detach it for the life of the process.
    void detach();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

// Constant-time comparison of two tokens (the length is not hidden).
bool tokens_equal(std::string_view given, std::string_view expected);

// The harness's start-up: reads QELSCRIPT_PORT and QELSCRIPT_TOKEN and starts the server thread (detached) when both
// are set, the port parses and the token is not empty. The token is taken out of the environment, so the processes
// the application starts (the web engine's among them) never hold it. Call once on the interface thread, before any
// other thread reads the environment.
void script_start();

} // namespace qel_script
