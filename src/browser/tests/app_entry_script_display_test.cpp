// The program driven from outside: the real binary under Xvfb, offline on the fixture web, with its script server
// on a port the system picks. A client reads the port from the server's one log line, connects over loopback with
// the token and runs a short script, checking every reply. The program runs on a session bus of its own, so its
// application name never meets another test's.
#include "display_input_lock.hpp"
#include "qel_base_testing/env_guard.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using ScriptJson = nlohmann::json;

// The program in a process group of its own under its own session bus; stopping it ends the whole group.
class ScriptedProgram {
public:
    ScriptedProgram(const std::vector<std::string>& environment, const std::filesystem::path& log)
    {
        std::vector<char*> env;
        for (const auto& entry : environment)
            env.push_back(const_cast<char*>(entry.c_str()));
        for (char** entry = environ; *entry; ++entry)
            env.push_back(*entry);
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        char* argv[] = { const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
            const_cast<char*>(WAYVANE_BINARY), nullptr };
        if (posix_spawnp(&m_pid, "dbus-run-session", &actions, &attributes, argv, env.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ScriptedProgram() { stop(); }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    bool started() const { return m_pid > 0; }
    bool alive() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid { -1 };
};

// The port from the server's "listening on 127.0.0.1:<port>" line, once the log holds it.
std::optional<uint16_t> listening_port(const std::filesystem::path& log)
{
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    static const std::regex line("qel-script: listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    std::string all = text.str();
    if (!std::regex_search(all, match, line))
        return std::nullopt;
    return uint16_t(std::stoul(match[1].str()));
}

std::string random_token()
{
    std::random_device device;
    std::string token;
    for (int i = 0; i < 32; ++i)
        token += "0123456789abcdef"[device() % 16];
    return token;
}

// One connection to the script server: one request line out, one reply line back.
class ScriptClient {
public:
    ScriptClient(uint16_t port, std::string token)
        : m_token(std::move(token))
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    ~ScriptClient()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool connected() const { return m_socket >= 0; }

    // The reply to one step; null when the connection failed or no reply came within the wait.
    ScriptJson request(const ScriptJson& step, std::optional<std::string> token = std::nullopt)
    {
        ScriptJson request { { "token", token.value_or(m_token) }, { "step", step } };
        std::string line = request.dump() + "\n";
        if (::send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            return nullptr;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        size_t feed;
        while ((feed = m_buffer.find('\n')) == std::string::npos) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return nullptr;
            pollfd wait { m_socket, POLLIN, 0 };
            if (::poll(&wait, 1, int(left.count())) <= 0)
                return nullptr;
            char chunk[65536];
            ssize_t count = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (count <= 0)
                return nullptr;
            m_buffer.append(chunk, size_t(count));
        }
        std::string reply = m_buffer.substr(0, feed);
        m_buffer.erase(0, feed + 1);
        return ScriptJson::parse(reply, nullptr, false);
    }

    // Repeats a step while its failure may clear by waiting, as a script runner does, within `seconds`.
    ScriptJson until_settled(const ScriptJson& step, int seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        ScriptJson reply;
        while (true) {
            reply = request(step);
            if (!reply.is_object() || reply.value("ok", false) || !reply.value("retryable", false)
                || std::chrono::steady_clock::now() >= deadline)
                return reply;
        }
    }

private:
    std::string m_token;
    int m_socket { -1 };
    std::string m_buffer;
};

std::string reply_text(const ScriptJson& reply)
{
    return reply.is_discarded() ? "unreadable reply" : reply.dump();
}

// Base64 without padding checks: enough to read back the first bytes of a capture.
std::string script_base64_prefix(std::string_view text, size_t bytes)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = alphabet.find(c);
        if (value == std::string_view::npos)
            break;
        bits = (bits << 6) | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xff);
            if (out.size() == bytes)
                break;
        }
    }
    return out;
}

TEST(ScriptDisplay, AClientDrivesTheBrowserOverLoopback)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    // The program's window takes the keyboard focus when it opens: not while another test types.
    qel_toolkit_gtk::display_testing::hold_display_input();
    qel::testing::TempDir home;
    const std::filesystem::path log = home.path() / "wayvane.log";
    const std::string token = random_token();
    ScriptedProgram program(
        {
            "HOME=" + home.path().string(),
            "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
            "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
            "XDG_DATA_HOME=" + (home.path() / "share").string(),
            "QEL_DATA_DIR=" + (home.path() / "data").string(),
            "QEL_CACHE_DIR=" + (home.path() / "cache").string(),
            "QEL_PREFS_DIR=" + (home.path() / "prefs").string(),
            "WAYVANE_FIXTURES=1",
            "WAYVANE_MEMORY_LIBRARY=1",
            "QELSCRIPT_PORT=0",
            "QELSCRIPT_TOKEN=" + token,
        },
        log);
    ASSERT_TRUE(program.started());

    std::optional<uint16_t> port;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!port && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(program.alive()) << "the program ended before its script server listened";
        port = listening_port(log);
        if (!port)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(port) << "the script server never reported its port";
    ScriptClient client(*port, token);
    ASSERT_TRUE(client.connected());

    // A wrong token drives nothing, and the connection stays usable.
    ScriptJson refused = client.request({ { "op", "wait_idle" } }, token + "x");
    EXPECT_EQ(refused.value("ok", true), false) << reply_text(refused);
    EXPECT_EQ(refused.value("error", ""), "bad token") << reply_text(refused);

    ScriptJson ready = client.until_settled({ { "op", "wait_for" }, { "id", "address" }, { "timeout_secs", 60 } }, 90);
    ASSERT_EQ(ready.value("ok", false), true) << reply_text(ready);

    // Typing into the address bar as a user does: focus it (which starts the edit), type, then submit, as Enter in
    // the field submits it (a key step hands a key to the piece's key handler only).
    auto enter_address = [&](const std::string& text) {
        for (const ScriptJson& step : { ScriptJson { { "op", "focus" }, { "id", "address" } },
                 ScriptJson { { "op", "input" }, { "id", "address" }, { "text", text } },
                 ScriptJson { { "op", "submit" }, { "id", "address" } } }) {
            ScriptJson reply = client.until_settled(step, 30);
            EXPECT_EQ(reply.value("ok", false), true) << step.dump() << " " << reply_text(reply);
        }
    };
    enter_address("example domain");

    // The tab's web view replaces its start page; both carry the tab's key.
    ScriptJson ids = client.until_settled({ { "op", "id_mounted" } }, 30);
    ASSERT_EQ(ids.value("ok", false), true) << reply_text(ids);
    std::string webview;
    for (const auto& id : ids.value("data", ScriptJson::array())) {
        if (id.is_string() && id.get<std::string>().starts_with("start_page:"))
            webview = "webview:" + id.get<std::string>().substr(std::string_view("start_page:").size());
    }
    ASSERT_FALSE(webview.empty()) << "no start page among " << reply_text(ids);
    ScriptJson shown = client.until_settled({ { "op", "wait_for" }, { "id", webview }, { "timeout_secs", 60 } }, 90);
    ASSERT_EQ(shown.value("ok", false), true) << reply_text(shown);
    auto page_says = [&](const std::string& script, const std::string& text) {
        return client.until_settled(
            { { "op", "web_eval" }, { "id", webview }, { "script", script }, { "text", text }, { "timeout_secs", 30 } },
            90);
    };

    // The search's results page, read from the page itself.
    ScriptJson results_title = page_says("document.title", "example domain – DuckDuckGo");
    ASSERT_EQ(results_title.value("ok", false), true) << reply_text(results_title);
    ScriptJson heading
        = page_says("document.getElementById('results-title').textContent", "Results for “example domain”");
    EXPECT_EQ(heading.value("ok", false), true) << reply_text(heading);

    // An address typed over the search loads the fixture's example.com, and the bar shows where the page is.
    enter_address("example.com");
    ScriptJson page_title = page_says("document.title", "Example Domain");
    ASSERT_EQ(page_title.value("ok", false), true) << reply_text(page_title);
    ScriptJson address
        = client.until_settled({ { "op", "assert_text" }, { "id", "address" }, { "text", "example.com" } }, 30);
    EXPECT_EQ(address.value("ok", false), true) << reply_text(address);
    ScriptJson wrong = client.request({ { "op", "assert_text" }, { "id", "address" }, { "text", "example.net" } });
    EXPECT_EQ(wrong.value("ok", true), false) << reply_text(wrong);
    EXPECT_EQ(wrong.value("retryable", false), true) << reply_text(wrong);

    // A link clicked in the page follows to its page.
    ScriptJson clicked = page_says("document.getElementById('about-link').click(); 'clicked'", "clicked");
    ASSERT_EQ(clicked.value("ok", false), true) << reply_text(clicked);
    ScriptJson about_title = page_says("document.title", "About Example Domain");
    ASSERT_EQ(about_title.value("ok", false), true) << reply_text(about_title);

    // The window captured in process, as a PNG.
    ScriptJson capture
        = client.until_settled({ { "op", "screenshot" }, { "name", "about" }, { "in_process", true } }, 30);
    ASSERT_EQ(capture.value("ok", false), true) << reply_text(capture);
    ASSERT_TRUE(capture.contains("png_base64")) << reply_text(capture).substr(0, 400);
    EXPECT_EQ(script_base64_prefix(capture["png_base64"].get<std::string>(), 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(capture.contains("capture_revision"));

    // Closing the window ends the program.
    ScriptJson closed = client.request({ { "op", "close_window" } });
    EXPECT_EQ(closed.value("ok", false), true) << reply_text(closed);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (program.alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(program.alive()) << "the program still runs after its window closed";
}

} // namespace
