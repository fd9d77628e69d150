#include "qel_base_testing/log_capture.hpp"
#include "qel_script/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace qel_script {
namespace {

using qel_script_protocol::Json;
using qel_script_protocol::StepReply;

// A client socket on 127.0.0.1 that reads whole lines.
class LoopbackClient {
public:
    explicit LoopbackClient(uint16_t port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit { 20, 0 };
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~LoopbackClient() { ::close(m_socket); }
    bool connected() const { return m_connected; }
    void send(std::string_view bytes) { ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void close_writing() { ::shutdown(m_socket, SHUT_WR); }
    // Nothing came and the server still holds the connection `wait` later.
    bool left_waiting(std::chrono::milliseconds wait)
    {
        pollfd event { m_socket, POLLIN, 0 };
        return m_buffer.empty() && ::poll(&event, 1, int(wait.count())) == 0;
    }
    // The next line without its line feed; none when the server closed the connection first.
    std::optional<std::string> line()
    {
        while (true) {
            if (auto feed = m_buffer.find('\n'); feed != std::string::npos) {
                std::string line = m_buffer.substr(0, feed);
                m_buffer.erase(0, feed + 1);
                return line;
            }
            char chunk[4096];
            ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (count <= 0)
                return std::nullopt;
            m_buffer.append(chunk, size_t(count));
        }
    }

private:
    int m_socket { -1 };
    bool m_connected { false };
    std::string m_buffer;
};

ServerOptions quick_server_options()
{
    ServerOptions options;
    options.start_delay = std::chrono::milliseconds(0);
    return options;
}

// Answers every step with its op name as data, as the interface thread would answer a passing step.
StepReply echo_op(const qel_script_protocol::Step& step)
{
    StepReply reply = StepReply::pass();
    reply.data = Json(std::string(qel_script_protocol::op_name(step)));
    return reply;
}

std::string request_line(std::string_view token, std::string_view step)
{
    return R"({"token":")" + std::string(token) + R"(","step":)" + std::string(step) + "}\n";
}

TEST(ScriptServer, PortText)
{
    EXPECT_EQ(parse_script_port("8080"), 8080);
    EXPECT_EQ(parse_script_port("+8080"), 8080);
    EXPECT_EQ(parse_script_port("08080"), 8080);
    EXPECT_EQ(parse_script_port("0"), 0);
    for (const char* refused : { "", "+", "-1", " 8080", "8080 ", "65536", "80a", "+-1" })
        EXPECT_FALSE(parse_script_port(refused)) << refused;
    EXPECT_TRUE(tokens_equal("secret", "secret"));
    EXPECT_FALSE(tokens_equal("secreT", "secret"));
    EXPECT_FALSE(tokens_equal("secret ", "secret"));
    EXPECT_FALSE(tokens_equal("", "secret"));
}

TEST(ScriptServer, EmptyTokenStartsNoServer)
{
    qel::testing::LogCapture log;
    ::setenv("QELSCRIPT_PORT", "0", 1);
    ::setenv("QELSCRIPT_TOKEN", "", 1);
    script_start();
    ::unsetenv("QELSCRIPT_PORT");
    ::unsetenv("QELSCRIPT_TOKEN");
    EXPECT_EQ(log.target_lines(),
        std::vector<std::string> {
            "qel_script: qel-script: QELSCRIPT_TOKEN is empty — the script server was not started" });
}

TEST(ScriptServer, TheTokenLeavesTheEnvironmentOnceRead)
{
    // What the application starts later (the web engine's processes) inherits the environment. None of these starts
    // a server.
    struct Start {
        const char* port;
        const char* token;
    };
    qel::testing::LogCapture log;
    for (const Start& start : { Start { nullptr, "s3cret" }, Start { "80a", "s3cret" }, Start { "0", "" } }) {
        SCOPED_TRACE(start.port ? start.port : "no port");
        if (start.port)
            ::setenv("QELSCRIPT_PORT", start.port, 1);
        ::setenv("QELSCRIPT_TOKEN", start.token, 1);
        script_start();
        EXPECT_EQ(std::getenv("QELSCRIPT_TOKEN"), nullptr);
        ::unsetenv("QELSCRIPT_PORT");
        ::unsetenv("QELSCRIPT_TOKEN");
    }
}

TEST(ScriptServer, RequestsRepliesTokenAndOrder)
{
    ScriptServer server(0, "s3cret", quick_server_options(), echo_op);
    auto port = server.wait_until_listening(std::chrono::seconds(10));
    ASSERT_TRUE(port);
    LoopbackClient client(*port);
    ASSERT_TRUE(client.connected());

    // Three lines in one write get three replies in order; CR LF lines read like LF lines.
    client.send(request_line("s3cret", R"({"op":"wait_idle"})") + R"(["s3cret",["tap","b"]])" + "\r\n"
        + request_line("s3cret", R"({"op":"undo"})"));
    EXPECT_EQ(client.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"data":"wait_idle"})");
    EXPECT_EQ(client.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"data":"tap"})");
    EXPECT_EQ(client.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"data":"undo"})");

    // Once the token was shown, a line that is not a request leaves the connection open.
    client.send("\n");
    auto empty = client.line();
    ASSERT_TRUE(empty);
    EXPECT_NE(empty->find(R"("error":"bad request: EOF while parsing a value)"), std::string::npos) << *empty;
    client.send(request_line("s3cret", R"({"op":"Tap"})"));
    auto unknown = client.line();
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->find("bad request: unknown variant `Tap`"), std::string::npos) << *unknown;

    // Memory watch: the range is checked on the server thread; an accepted watch writes its first sample first.
    client.send(request_line("s3cret", R"({"op":"memory_watch","interval_ms":99})"));
    EXPECT_EQ(client.line(),
        R"({"ok":false,"error":"memory_watch interval must be 0 or 100..60000 ms","retryable":false,)"
        R"("screenshot_unsupported":false})");
    client.send(request_line("s3cret", R"({"op":"memory_watch","interval_ms":60000})"));
    auto sample = client.line();
    ASSERT_TRUE(sample);
    EXPECT_NE(sample->find(R"("memory_sample":{"bytes":)"), std::string::npos) << *sample;
    EXPECT_EQ(client.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false})");
    // Stopping writes the watch's last sample before the reply.
    client.send(request_line("s3cret", R"({"op":"memory_watch","interval_ms":0})"));
    auto last = client.line();
    ASSERT_TRUE(last);
    EXPECT_NE(last->find(R"("memory_sample":{"bytes":)"), std::string::npos) << *last;
    EXPECT_EQ(client.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false})");

    // A last line without a line feed is answered before the connection ends.
    client.send(R"({"token":"s3cret","step":["redo"]})");
    client.close_writing();
    EXPECT_EQ(client.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"data":"redo"})");
    EXPECT_EQ(client.line(), std::nullopt);

    // A wrong token ends the connection, also one that showed the right token before; what follows is not run.
    LoopbackClient guessing(*port);
    guessing.send(request_line("s3cret", R"(["undo"])") + request_line("s3cre", R"(["undo"])")
        + request_line("s3cret", R"(["redo"])"));
    EXPECT_EQ(guessing.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"data":"undo"})");
    EXPECT_EQ(guessing.line(), R"({"ok":false,"error":"bad token","retryable":false,"screenshot_unsupported":false})");
    EXPECT_EQ(guessing.line(), std::nullopt);
}

std::string stranger_fixture(const std::string& name)
{
    std::ifstream in(QEL_SCRIPT_TEST_DATA "/stranger/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(in.good()) << name;
    return bytes.str();
}

TEST(ScriptServer, ClientsWithoutTheTokenNeverHoldOutOneWithIt)
{
    ServerOptions options = quick_server_options();
    options.max_line = 64;
    // Neither time-out is what lets the client with the token in.
    options.token_timeout = std::chrono::seconds(60);
    options.read_timeout = std::chrono::seconds(60);
    ScriptServer server(0, "t", options, echo_op);
    auto port = server.wait_until_listening(std::chrono::seconds(10));
    ASSERT_TRUE(port);

    // What a local process without the token sends, the one reply it gets (none for a line that is not UTF-8 or
    // not finished), and whether its connection ends at once or is left waiting for the token.
    struct Stranger {
        const char* fixture;
        std::optional<std::string> reply;
        bool ended;
    };
    const Stranger strangers[] = {
        { "bad_lines.txt",
            R"({"ok":false,"error":"bad request: expected value at line 1 column 1","retryable":false,)"
            R"("screenshot_unsupported":false})",
            true },
        { "wrong_token.txt", R"({"ok":false,"error":"bad token","retryable":false,"screenshot_unsupported":false})",
            true },
        { "overlong_line.txt",
            R"({"ok":false,"error":"bad request: request line longer than 64 bytes","retryable":false,)"
            R"("screenshot_unsupported":false})",
            true },
        { "not_utf8.bin", std::nullopt, true },
        { "unfinished_line.txt", std::nullopt, false },
        { "silent.txt", std::nullopt, false },
    };
    for (const Stranger& stranger : strangers) {
        SCOPED_TRACE(stranger.fixture);
        LoopbackClient holder(*port);
        holder.send(stranger_fixture(stranger.fixture));
        {
            LoopbackClient client(*port);
            client.send(request_line("t", R"(["undo"])"));
            EXPECT_EQ(client.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"data":"undo"})");
        }
        if (stranger.reply) {
            EXPECT_EQ(holder.line(), *stranger.reply);
        }
        if (stranger.ended) {
            EXPECT_EQ(holder.line(), std::nullopt);
        } else {
            EXPECT_TRUE(holder.left_waiting(std::chrono::milliseconds(200)));
        }
    }
}

TEST(ScriptServer, OneConnectionAtATime)
{
    ScriptServer server(0, "t", quick_server_options(), echo_op);
    auto port = server.wait_until_listening(std::chrono::seconds(10));
    ASSERT_TRUE(port);
    auto first = std::make_unique<LoopbackClient>(*port);
    first->send(request_line("t", R"(["undo"])"));
    ASSERT_TRUE(first->line());
    LoopbackClient second(*port);
    second.send(request_line("t", R"(["redo"])"));
    first.reset();
    EXPECT_EQ(second.line(), R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"data":"redo"})");
}

TEST(ScriptServer, OutsideInputIsBounded)
{
    ServerOptions options = quick_server_options();
    options.max_line = 64;
    options.read_timeout = std::chrono::milliseconds(300);
    options.token_timeout = std::chrono::milliseconds(300);
    ScriptServer server(0, "t", options, echo_op);
    auto port = server.wait_until_listening(std::chrono::seconds(10));
    ASSERT_TRUE(port);
    {
        // A client with the token that sends an overlong line gets one error reply, then the connection closes.
        LoopbackClient client(*port);
        client.send(request_line("t", R"(["undo"])") + std::string(100, 'x'));
        EXPECT_TRUE(client.line());
        EXPECT_EQ(client.line(),
            R"({"ok":false,"error":"bad request: request line longer than 64 bytes",)"
            R"("retryable":false,"screenshot_unsupported":false})");
        EXPECT_EQ(client.line(), std::nullopt);
    }
    {
        // A client that shows no token in time is closed, and so is one that trickles a line without ending it.
        LoopbackClient idle(*port);
        LoopbackClient slow(*port);
        slow.send("{\"tok");
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(idle.line(), std::nullopt);
        EXPECT_EQ(slow.line(), std::nullopt);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    }
    {
        // A client with the token is closed once it stays idle past the read time-out, and the next one is served.
        LoopbackClient idle(*port);
        idle.send(request_line("t", R"(["undo"])"));
        EXPECT_TRUE(idle.line());
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(idle.line(), std::nullopt);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
        LoopbackClient next(*port);
        next.send(request_line("t", R"(["undo"])"));
        EXPECT_TRUE(next.line());
    }
}

TEST(ScriptServer, BusyPortIsWaitedForThenGivenUp)
{
    // Hold a port on 127.0.0.1 so the server's bind fails.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t port = ntohs(address.sin_port);

    qel::testing::LogCapture log;
    ServerOptions options = quick_server_options();
    options.bind_deadline = std::chrono::milliseconds(600);
    ScriptServer server(port, "t", options, echo_op);
    EXPECT_EQ(server.wait_until_listening(std::chrono::seconds(10)), std::nullopt);
    ::close(holder);
    auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, qel::log::Level::Warn);
    EXPECT_EQ(records[1].level, qel::log::Level::Error);
    auto lines = log.target_lines();
    EXPECT_TRUE(lines[0].starts_with("qel_script: qel-script: 127.0.0.1:" + std::to_string(port) + " still busy ("));
    EXPECT_TRUE(
        lines[1].starts_with("qel_script: qel-script: bind 127.0.0.1:" + std::to_string(port) + " failed after 15s: "));
}

} // namespace
} // namespace qel_script
