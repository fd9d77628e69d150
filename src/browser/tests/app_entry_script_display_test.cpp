// The program driven from outside: the real binary under Xvfb, offline on the fixture web, with its script server
// on a port the system picks. A client reads the port from the server's one log line, connects over loopback with
// the token and runs a short script, checking every reply; the program's test build runs its registered conformance
// tests for the client, and recorded sessions (taps through the server, an address typed on the keyboard) replay
// through the server. The program runs on a session bus of its
// own, so its application name never meets another test's.
#include "damaged_library.hpp"
#include "display_input_lock.hpp"
#include "qel_base_testing/env_guard.hpp"
#if WAYVANE_WITH_NATIVE
#include "loopback_pages.hpp"
#endif

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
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
#include <set>
#include <spawn.h>
#include <sqlite3.h>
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

std::string read_proc_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The program in a process group of its own under its own session bus; stopping it ends the whole group.
class ScriptedProgram {
public:
    ScriptedProgram(const char* binary, const std::vector<std::string>& environment, const std::filesystem::path& log)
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
        char* argv[]
            = { const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), const_cast<char*>(binary), nullptr };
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

    // The /proc folders of the processes of the group whose name starts with `prefix`.
    std::vector<std::filesystem::path> processes_of(std::string_view prefix) const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string stat = read_proc_file(entry.path() / "stat");
            size_t name_end = stat.rfind(')');
            if (name_end == std::string::npos || stat.find('(') == std::string::npos)
                continue;
            std::string name = stat.substr(stat.find('(') + 1, name_end - stat.find('(') - 1);
            std::istringstream fields(stat.substr(name_end + 1));
            std::string state;
            long parent = 0;
            long group = 0;
            fields >> state >> parent >> group;
            if (group == m_pid && name.starts_with(prefix))
                found.push_back(entry.path());
        }
        return found;
    }

    // The environment entries of each process of the group whose name starts with `prefix`.
    std::vector<std::vector<std::string>> environments_of(std::string_view prefix) const
    {
        std::vector<std::vector<std::string>> found;
        for (const auto& process : processes_of(prefix)) {
            std::vector<std::string> environment;
            std::string entries = read_proc_file(process / "environ");
            for (size_t start = 0; start < entries.size();) {
                size_t end = entries.find('\0', start);
                if (end == std::string::npos)
                    end = entries.size();
                environment.push_back(entries.substr(start, end - start));
                start = end + 1;
            }
            found.push_back(std::move(environment));
        }
        return found;
    }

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

// The program's window is up once its address field is: on a loaded machine that can take a while.
ScriptJson wait_for_window(ScriptClient& client)
{
    return client.until_settled({ { "op", "wait_for" }, { "id", "address" }, { "timeout_secs", 60 } }, 90);
}

// The program started on the fixture web with its script server, and a client connected to it.
struct ScriptedBrowser {
    qel::testing::TempDir home;
    std::filesystem::path log = home.path() / "wayvane.log";
    std::string token = random_token();
    std::optional<ScriptedProgram> program;
    std::optional<uint16_t> port;
    std::optional<ScriptClient> client;

    // Starts `binary` and connects once the server has logged its port; check `client` afterwards.
    void start(const char* binary, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> environment {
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
        };
        // First, so that they win over the entries above.
        environment.insert(environment.begin(), extra.begin(), extra.end());
        program.emplace(binary, environment, log);
        ASSERT_TRUE(program->started());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!port && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(program->alive()) << "the program ended before its script server listened";
            port = listening_port(log);
            if (!port)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(port) << "the script server never reported its port";
        client.emplace(*port, token);
        ASSERT_TRUE(client->connected());
    }

    // Starts `binary`, connects and waits for its window; false (with the failure reported) when any of it failed.
    bool start_with_window(const char* binary, const std::vector<std::string>& extra = {})
    {
        start(binary, extra);
        if (!client)
            return false;
        ScriptJson ready = wait_for_window(*client);
        EXPECT_EQ(ready.value("ok", false), true) << reply_text(ready);
        return ready.value("ok", false);
    }

    // Starts `binary` again on the same home, the program before having ended.
    bool restart_with_window(const char* binary, const std::vector<std::string>& extra = {})
    {
        client.reset();
        port.reset();
        program.reset();
        return start_with_window(binary, extra);
    }

    // Closes the window through the server and waits for the program to end.
    void close()
    {
        ScriptJson closed = client->request({ { "op", "close_window" } });
        EXPECT_EQ(closed.value("ok", false), true) << reply_text(closed);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (program->alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(program->alive()) << "the program still runs after its window closed";
    }
};

// The web view of the one tab (named after its start page until it is mounted), once it is shown; empty (with a
// failure) when none is mounted within a minute. The ids listed are those mounted now: the tab's content may not be
// yet, or its start page may have just gone for its web view.
std::string start_page_webview(ScriptClient& client)
{
    ScriptJson ids;
    std::string webview;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (webview.empty() && std::chrono::steady_clock::now() < deadline) {
        ids = client.until_settled({ { "op", "id_mounted" } }, 30);
        EXPECT_EQ(ids.value("ok", false), true) << reply_text(ids);
        for (const auto& id : ids.value("data", ScriptJson::array())) {
            if (!id.is_string())
                continue;
            const std::string& text = id.get_ref<const std::string&>();
            if (text.starts_with("webview:"))
                webview = text;
            else if (text.starts_with("start_page:") && webview.empty())
                webview = "webview:" + text.substr(std::string_view("start_page:").size());
        }
        if (webview.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (webview.empty()) {
        ADD_FAILURE() << "no start page among " << reply_text(ids);
        return webview;
    }
    ScriptJson shown = client.until_settled({ { "op", "wait_for" }, { "id", webview }, { "timeout_secs", 60 } }, 90);
    EXPECT_EQ(shown.value("ok", false), true) << reply_text(shown);
    return webview;
}

// Waits until `script` evaluated in the page of `webview` gives `text`.
ScriptJson web_page_says(
    ScriptClient& client, const std::string& webview, const std::string& script, const std::string& text)
{
    return client.until_settled(
        { { "op", "web_eval" }, { "id", webview }, { "script", script }, { "text", text }, { "timeout_secs", 30 } },
        90);
}

// Runs the step until it settles; a failure is reported with the step and the reply.
bool step_passes(ScriptClient& client, const ScriptJson& step)
{
    ScriptJson reply = client.until_settled(step, 30);
    EXPECT_EQ(reply.value("ok", false), true) << step.dump() << " " << reply_text(reply);
    return reply.value("ok", false);
}

// Types into the address bar as a user does: focus it (which starts the edit), type, then submit, as Enter in the field
// submits it (a key step hands a key to the piece's key handler only). Every step is tried; false if one failed.
bool enter_address(ScriptClient& client, const std::string& text)
{
    bool passed = true;
    for (const ScriptJson& step : { ScriptJson { { "op", "focus" }, { "id", "address" } },
             ScriptJson { { "op", "input" }, { "id", "address" }, { "text", text } },
             ScriptJson { { "op", "submit" }, { "id", "address" } } })
        passed = step_passes(client, step) && passed;
    return passed;
}

TEST(ScriptDisplay, AClientDrivesTheBrowserOverLoopback)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    // The program's window takes the keyboard focus when it opens: not while another test types.
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    browser.start(WAYVANE_BINARY);
    ASSERT_TRUE(browser.client);
    ScriptClient& client = *browser.client;
    const std::string& token = browser.token;

    // A wrong token drives nothing and ends its connection; the client with the token is not held out by it.
    {
        ScriptClient guessing(*browser.port, token + "x");
        ScriptJson refused = guessing.request({ { "op", "wait_idle" } });
        EXPECT_EQ(refused.value("ok", true), false) << reply_text(refused);
        EXPECT_EQ(refused.value("error", ""), "bad token") << reply_text(refused);
        EXPECT_EQ(guessing.request({ { "op", "wait_idle" } }, token), nullptr);
    }

    ScriptJson ready = wait_for_window(client);
    ASSERT_EQ(ready.value("ok", false), true) << reply_text(ready);

    // The program declared its ids at start-up: the catalog lists every family, in byte order.
    ScriptJson catalog = client.request({ { "op", "id_catalog" } });
    ASSERT_EQ(catalog.value("ok", false), true) << reply_text(catalog);
    const ScriptJson& declarations = catalog["data"]["declarations"];
    ASSERT_EQ(declarations.size(), 192u);
    EXPECT_EQ(declarations.front()["family"], "about_copyright");
    EXPECT_EQ(declarations.back()["family"], "window_refused_open");
    EXPECT_EQ(catalog["data"]["schema_version"], 1);

    enter_address(client, "example domain");

    // The tab's web view replaces its start page; both carry the tab's key.
    std::string webview = start_page_webview(client);
    ASSERT_FALSE(webview.empty());
    auto page_says = [&](const std::string& script, const std::string& text) {
        return web_page_says(client, webview, script, text);
    };

    // The search's results page, read from the page itself.
    ScriptJson results_title = page_says("document.title", "example domain – DuckDuckGo");
    ASSERT_EQ(results_title.value("ok", false), true) << reply_text(results_title);
    ScriptJson heading
        = page_says("document.getElementById('results-title').textContent", "Results for “example domain”");
    EXPECT_EQ(heading.value("ok", false), true) << reply_text(heading);

    // An address typed over the search loads the fixture's example.com, and the bar shows where the page is.
    enter_address(client, "example.com");
    ScriptJson page_title = page_says("document.title", "Example Domain");
    ASSERT_EQ(page_title.value("ok", false), true) << reply_text(page_title);
    ScriptJson address
        = client.until_settled({ { "op", "assert_text" }, { "id", "address" }, { "text", "example.com" } }, 30);
    EXPECT_EQ(address.value("ok", false), true) << reply_text(address);
    ScriptJson wrong = client.request({ { "op", "assert_text" }, { "id", "address" }, { "text", "example.net" } });
    EXPECT_EQ(wrong.value("ok", true), false) << reply_text(wrong);
    EXPECT_EQ(wrong.value("retryable", false), true) << reply_text(wrong);

    // The web engine's processes started after the token was read: none of them holds it.
    auto engines = browser.program->environments_of("WebKit");
    EXPECT_FALSE(engines.empty());
    for (const auto& environment : engines) {
        for (const std::string& entry : environment)
            EXPECT_FALSE(entry.starts_with("QELSCRIPT_TOKEN=")) << entry;
    }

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
    browser.close();
}

// Where the toolkit shows an element inside another one's widget, read from the toolkit's side of a frame assertion
// that cannot hold: its failure names each measure. Absent when either has no widget in the window.
struct ShownBounds {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

std::optional<ShownBounds> shown_bounds(ScriptClient& client, const std::string& id, const std::string& inside)
{
    constexpr double never = -1e9;
    ScriptJson reply = client.request({ { "op", "assert_frame" }, { "id", id }, { "relative_to", inside },
        { "x", never }, { "y", never }, { "width", never }, { "height", never }, { "tolerance", 0 } });
    std::string error = reply.value("error", "");
    static const std::regex measure("native (width|height|x|y) (-?[0-9]+\\.[0-9])");
    ShownBounds bounds;
    int found = 0;
    for (auto it = std::sregex_iterator(error.begin(), error.end(), measure); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1].str();
        std::string number = (*it)[2].str();
        double value = 0;
        std::from_chars(number.data(), number.data() + number.size(), value);
        (name == "x" ? bounds.x : name == "y" ? bounds.y : name == "width" ? bounds.width : bounds.height) = value;
        ++found;
    }
    if (found != 4) {
        ADD_FAILURE() << id << " inside " << inside << ": " << reply_text(reply);
        return std::nullopt;
    }
    return bounds;
}

std::string bounds_text(const ShownBounds& bounds)
{
    return "(" + std::to_string(bounds.x) + ", " + std::to_string(bounds.y) + ") " + std::to_string(bounds.width) + "x"
        + std::to_string(bounds.height);
}

// Steps that reach the window's menus, scroll areas and messages: the tab overview opened through the application
// menu, its count compared with the localized message for as many tabs, the card of the last tab, on a fixture page
// and out of sight far down the grid, scrolled into the grid's visible part, and that tab duplicated from the card's
// context menu.
TEST(ScriptDisplay, StepsReachTheBrowsersMenusScrollAreasAndMessages)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY));
    ScriptClient& client = *browser.client;
    auto passes = [&](const ScriptJson& step) { return step_passes(client, step); };

    // Enough tabs that the overview's last row lies wholly below its grid's visible part; the last one shows a page of
    // the fixture web.
    constexpr int tabs = 24;
    for (int tab = 2; tab <= tabs; ++tab) {
        ASSERT_TRUE(passes({ { "op", "tap" }, { "id", "tab_new" } }));
        ASSERT_TRUE(passes({ { "op", "wait_for" }, { "id", "start_page:" + std::to_string(tab) } }));
    }
    ASSERT_TRUE(enter_address(client, "example.com"));
    const std::string last_page = "webview:" + std::to_string(tabs);
    ASSERT_TRUE(passes({ { "op", "wait_for" }, { "id", last_page }, { "timeout_secs", 60 } }));
    ASSERT_EQ(web_page_says(client, last_page, "document.title", "Example Domain").value("ok", false), true);

    ASSERT_TRUE(passes({ { "op", "menu" }, { "key", "show_all_tabs" } }));
    ASSERT_TRUE(passes({ { "op", "wait_for" }, { "id", "tab_grid" } }));

    // The count reads as the message gives it for that many tabs, and not for another number.
    EXPECT_TRUE(passes(
        { { "op", "assert_text" }, { "id", "tab_count" }, { "key", "tab_count" }, { "args", { { "n", tabs } } } }));
    ScriptJson other = client.request(
        { { "op", "assert_text" }, { "id", "tab_count" }, { "key", "tab_count" }, { "args", { { "n", 1 } } } });
    EXPECT_EQ(
        other.value("error", ""), "\"tab_count\": expected \"1 Tab\", found \"" + std::to_string(tabs) + " Tabs\"")
        << reply_text(other);

    // From the grid's top the last card lies below its visible part; asked for, it comes wholly into it.
    const std::string last_card = "tab_card:" + std::to_string(tabs);
    ASSERT_TRUE(passes({ { "op", "scroll_to" }, { "id", "tab_grid" }, { "edge", "top" } }));
    std::optional<ShownBounds> grid = shown_bounds(client, "tab_grid", "tab_grid");
    ASSERT_TRUE(grid);
    auto card_shown = [&](auto&& holds, int seconds) {
        std::optional<ShownBounds> card;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            card = shown_bounds(client, last_card, "tab_grid");
            if (!card || holds(*card))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return card;
    };
    auto below = card_shown([&](const ShownBounds& card) { return card.y >= grid->height; }, 10);
    ASSERT_TRUE(below);
    ASSERT_GE(below->y, grid->height) << bounds_text(*below) << " in " << bounds_text(*grid);
    ASSERT_TRUE(passes({ { "op", "scroll_to" }, { "id", last_card } }));
    // Within a pixel, as a frame assertion's default tolerance: the card's widget may end on a half pixel.
    constexpr double pixel = 1;
    auto inside = [&](const ShownBounds& card) {
        return card.y >= -pixel && card.y + card.height <= grid->height + pixel && card.x >= -pixel
            && card.x + card.width <= grid->width + pixel;
    };
    auto revealed = card_shown(inside, 10);
    ASSERT_TRUE(revealed);
    EXPECT_TRUE(inside(*revealed)) << bounds_text(*revealed) << " in " << bounds_text(*grid);
    EXPECT_GT(revealed->height, 0);

    EXPECT_LT(revealed->y, below->y);

    // Duplicated from its context menu by the item's message key: one more tab, on the same page, shown in place of
    // the overview, which counts it when it opens again.
    ASSERT_TRUE(passes({ { "op", "context_menu" }, { "id", last_card }, { "key", "duplicate_tab" } }));
    const std::string copy = std::to_string(tabs + 1);
    ASSERT_TRUE(passes({ { "op", "wait_for" }, { "id", "webview:" + copy }, { "timeout_secs", 60 } }));
    EXPECT_EQ(web_page_says(client, "webview:" + copy, "document.title", "Example Domain").value("ok", false), true);
    ASSERT_TRUE(passes({ { "op", "menu" }, { "key", "show_all_tabs" } }));
    ASSERT_TRUE(passes({ { "op", "wait_for" }, { "id", "tab_card:" + copy } }));
    EXPECT_TRUE(passes(
        { { "op", "assert_text" }, { "id", "tab_count" }, { "key", "tab_count" }, { "args", { { "n", tabs + 1 } } } }));
    browser.close();
}

// A script's key step presses the window's command keys as the keyboard does, whichever element it names: Ctrl+T
// opens a tab and shows it, Ctrl+Tab selects the next tab (from the last, the first).
TEST(ScriptDisplay, AKeyStepPressesTheWindowsCommandKeys)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY));
    ScriptClient& client = *browser.client;
    auto passes = [&](const ScriptJson& step) { return step_passes(client, step); };
    auto control = [](const std::string& id, const std::string& key) {
        return ScriptJson { { "op", "key" }, { "id", id }, { "key", key }, { "modifiers", { "ctrl" } } };
    };

    // The address bar shows the selected tab's address: the first tab's page, then the new tab's empty one.
    auto address_reads = [&](const std::string& text) {
        return passes({ { "op", "assert_text" }, { "id", "address" }, { "text", text } });
    };
    ASSERT_TRUE(enter_address(client, "example.com"));
    ASSERT_TRUE(passes({ { "op", "wait_for" }, { "id", "webview:1" }, { "timeout_secs", 60 } }));
    ASSERT_TRUE(address_reads("example.com"));

    ASSERT_TRUE(passes(control("address", "t")));
    ASSERT_TRUE(passes({ { "op", "wait_for" }, { "id", "start_page:2" } }));
    ASSERT_TRUE(address_reads(""));

    ASSERT_TRUE(passes(control("start_page:2", "Tab")));
    EXPECT_TRUE(address_reads("example.com"));
    browser.close();
}

// Runs the registered conformance tests with `options` and collects the report. The run goes on between requests;
// each request waits up to its own time-out for the report.
ScriptJson run_conformance_tests(ScriptClient& client, const ScriptJson& options)
{
    ScriptJson request = options;
    request["op"] = "run_tests";
    request["timeout_secs"] = 30;
    ScriptJson report;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    do {
        report = client.request(request);
    } while (report.value("error", "") == "tests running" && std::chrono::steady_clock::now() < deadline);
    return report;
}

TEST(ScriptDisplay, ARegisteredConformanceTestRunsAgainstTheBrowser)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    ASSERT_TRUE(browser.start_with_window(WAYVANE_CONFORMANCE_BINARY));
    ScriptClient& client = *browser.client;

    ScriptJson listed = client.request({ { "op", "tests" } });
    ASSERT_EQ(listed.value("ok", false), true) << reply_text(listed);
    EXPECT_EQ(listed["data"],
        ScriptJson::parse(R"([{"kind":"headless","name":"late-role-stays-unmet","proves":[],"requires":[]},)"
                          R"({"kind":"headless","name":"missing-element-fails","proves":[],"requires":[]},)"
                          R"({"kind":"headless","name":"new-tab-loads-an-address","proves":[],"requires":[]}])"));

    ScriptJson report = run_conformance_tests(
        client, { { "shots", "always" }, { "filter", { "missing-element-fails", "new-tab-loads-an-address" } } });
    ASSERT_EQ(report.value("ok", false), true) << reply_text(report).substr(0, 2000);
    const ScriptJson& data = report["data"];
    EXPECT_EQ(data["caps"].size(), 91u);
    ASSERT_EQ(data["tests"].size(), 2u) << data["tests"].dump();
    const ScriptJson& failed = data["tests"][0];
    EXPECT_EQ(failed["name"], "missing-element-fails");
    EXPECT_EQ(failed["verdict"], "fail");
    EXPECT_EQ(failed["message"], "assert_visible no_such_element: no element \"no_such_element\"");
    EXPECT_EQ(failed["shots"], ScriptJson({ "failed" }));
    const ScriptJson& loaded = data["tests"][1];
    EXPECT_EQ(loaded["name"], "new-tab-loads-an-address");
    EXPECT_EQ(loaded["verdict"], "pass") << loaded.dump();
    EXPECT_EQ(loaded["kind"], "headless");
    EXPECT_EQ(loaded["shots"], ScriptJson({ "new-tab", "loaded" }));
    EXPECT_GT(loaded["ms"].get<uint64_t>(), 0u);
    ASSERT_EQ(data["shots"].size(), 3u);
    std::vector<std::string> shot_names;
    for (const auto& shot : data["shots"]) {
        shot_names.push_back(shot["test"].get<std::string>() + "/" + shot["name"].get<std::string>());
        EXPECT_EQ(script_base64_prefix(shot["png_base64"].get<std::string>(), 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
    EXPECT_EQ(shot_names,
        std::vector<std::string>(
            { "missing-element-fails/failed", "new-tab-loads-an-address/new-tab", "new-tab-loads-an-address/loaded" }));
    // Collected once: the next run_tests starts a new run.
    ScriptJson again = client.request({ { "op", "run_tests" }, { "filter", { "none" } }, { "timeout_secs", 2 } });
    EXPECT_EQ(again.value("ok", false), true) << reply_text(again);
    EXPECT_EQ(again["data"]["tests"], ScriptJson::array());
    browser.close();
}

TEST(ScriptDisplay, TheAccessibilityAuditComparesWhatTheBrowserDeclaredWithItsWidgets)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    ASSERT_TRUE(browser.start_with_window(WAYVANE_CONFORMANCE_BINARY));
    ScriptClient& client = *browser.client;
    ScriptJson tab
        = client.until_settled({ { "op", "wait_for" }, { "id", "start_page:1" }, { "timeout_secs", 30 } }, 60);
    ASSERT_EQ(tab.value("ok", false), true) << reply_text(tab);

    // Every identified widget of the window says what the browser declared for it: the tabs button's label counts the
    // tabs, the toolbar buttons' are their names.
    auto audit = [&](std::optional<std::string> id) {
        ScriptJson step { { "op", "a11y_audit" } };
        if (id)
            step["id"] = *id;
        return client.request(step);
    };
    ScriptJson whole = audit(std::nullopt);
    EXPECT_EQ(whole.value("ok", false), true) << reply_text(whole);
    for (const char* id : { "tabs_button", "tab_new" }) {
        ScriptJson one = audit(id);
        EXPECT_EQ(one.value("ok", false), true) << id << " " << reply_text(one);
    }

    // The test build declares a slider's role on the shown new-tab button, which GTK cannot take any more: the
    // audit reports that control alone, and the tabs button still agrees.
    ScriptJson report = run_conformance_tests(client, { { "filter", { "late-role-stays-unmet" } } });
    ASSERT_EQ(report.value("ok", false), true) << reply_text(report).substr(0, 2000);
    ASSERT_EQ(report["data"]["tests"].size(), 1u) << report["data"]["tests"].dump();
    ASSERT_EQ(report["data"]["tests"][0]["verdict"], "pass") << report["data"]["tests"].dump();
    const std::string finding = "a11y_audit: tab_new: role Button ≠ expected Slider";
    ScriptJson unmet = audit("tab_new");
    EXPECT_EQ(unmet.value("ok", true), false) << reply_text(unmet);
    EXPECT_EQ(unmet.value("error", ""), finding) << reply_text(unmet);
    EXPECT_EQ(unmet.value("retryable", true), false) << reply_text(unmet);
    ScriptJson agreeing = audit("tabs_button");
    EXPECT_EQ(agreeing.value("ok", false), true) << reply_text(agreeing);
    ScriptJson after = audit(std::nullopt);
    EXPECT_EQ(after.value("error", ""), finding) << reply_text(after);
    ScriptJson missing = audit("no_such_control");
    EXPECT_EQ(missing.value("error", ""), "a11y_audit: no element \"no_such_control\"") << reply_text(missing);
    EXPECT_EQ(missing.value("retryable", false), true) << reply_text(missing);
    browser.close();
}

// A scalar of the recording as the JSON value it was written from: quoted scalars are texts, plain ones are read as
// a flag, a number or null where they spell one.
ScriptJson recorded_scalar(const YAML::Node& node)
{
    std::string text = node.Scalar();
    if (node.Tag() == "!")
        return text;
    if (text == "true" || text == "false")
        return text == "true";
    if (text == "null" || text == "~")
        return nullptr;
    ScriptJson number = ScriptJson::parse(text, nullptr, false);
    if (number.is_number())
        return number;
    return text;
}

ScriptJson recorded_value(const YAML::Node& node)
{
    if (node.IsSequence()) {
        ScriptJson list = ScriptJson::array();
        for (const auto& item : node)
            list.push_back(recorded_value(item));
        return list;
    }
    if (node.IsMap()) {
        ScriptJson object = ScriptJson::object();
        for (const auto& member : node)
            object[member.first.as<std::string>()] = recorded_value(member.second);
        return object;
    }
    return recorded_scalar(node);
}

// The recorded steps as the protocol's step objects.
std::vector<ScriptJson> recorded_steps(const std::filesystem::path& file)
{
    std::vector<ScriptJson> steps;
    YAML::Node document = YAML::LoadFile(file.string());
    for (const auto& entry : document["flow"]) {
        for (const auto& operation : entry) {
            ScriptJson step = recorded_value(operation.second);
            step["op"] = operation.first.as<std::string>();
            steps.push_back(std::move(step));
        }
    }
    return steps;
}

// What the window shows at the end: the ids of its shown elements, in order. Hidden ones do not count: what a closed
// pop-up holds (the suggestions of the last text typed, say) depends on when the replies came.
ScriptJson final_page(ScriptClient& client)
{
    ScriptJson ids = client.until_settled({ { "op", "id_mounted" } }, 30);
    EXPECT_EQ(ids.value("ok", false), true) << reply_text(ids);
    std::set<std::string> shown;
    // Read as it is now: a hidden element would keep a plain visibility check waiting out its five seconds.
    for (const auto& id : ids.value("data", ScriptJson::array())) {
        ScriptJson visible = client.request({ { "op", "wait_for" }, { "id", id }, { "timeout_secs", 0.05 } });
        if (visible.value("ok", false))
            shown.insert(id.get<std::string>());
    }
    return ScriptJson(shown);
}

// Lets the interface finish what a step started, at a person's pace: until the mounted ids read the same in two
// requests in a row (each waits its turn on the interface thread).
void let_interface_settle(ScriptClient& client)
{
    ScriptJson last = final_page(client);
    for (int attempt = 0; attempt < 50; ++attempt) {
        ScriptJson now = final_page(client);
        if (now == last)
            return;
        last = std::move(now);
    }
}

TEST(ScriptDisplay, ARecordedSessionReplaysThroughTheScriptServer)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    qel::testing::TempDir recordings;
    const std::filesystem::path recording = recordings.path() / "session.qelscript";

    // The session: two new tabs, then the overview of all three. Steps the server runs reach the recorder as the
    // user's own actions do.
    ScriptJson recorded_page;
    {
        ScriptedBrowser browser;
        ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, { "QEL_RECORD=" + recording.string() }));
        ScriptClient& client = *browser.client;
        for (const ScriptJson& step : { ScriptJson { { "op", "tap" }, { "id", "tab_new" } },
                 ScriptJson { { "op", "wait_for" }, { "id", "start_page:2" } },
                 ScriptJson { { "op", "tap" }, { "id", "tab_new" } },
                 ScriptJson { { "op", "wait_for" }, { "id", "start_page:3" } },
                 ScriptJson { { "op", "tap" }, { "id", "tabs_button" } },
                 ScriptJson { { "op", "wait_for" }, { "id", "tab_card:3" } } }) {
            ScriptJson reply = client.until_settled(step, 30);
            ASSERT_EQ(reply.value("ok", false), true) << step.dump() << " " << reply_text(reply);
        }
        let_interface_settle(client);
        recorded_page = final_page(client);
        EXPECT_TRUE(std::ranges::count(recorded_page, "tab_card:1")) << recorded_page.dump();
        browser.close();
    }
    EXPECT_EQ(std::filesystem::status(recording).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::vector<ScriptJson> steps = recorded_steps(recording);
    // The overview opens by its route, which is recorded as a navigation.
    ASSERT_EQ(steps.size(), 3u) << "recorded: " << ScriptJson(steps).dump();
    EXPECT_EQ(
        steps[0], ScriptJson::parse(R"({"op":"tap","id":"tab_new","if_present":false,"modifiers":[],"repeat":1})"));
    EXPECT_EQ(steps[2], ScriptJson::parse(R"({"op":"navigate","route":"tabs"})"));

    // The replay: a fresh program, the recorded steps sent one by one, the same page at the end.
    ScriptedBrowser browser;
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY));
    ScriptClient& client = *browser.client;
    for (const ScriptJson& step : steps) {
        ScriptJson reply = client.until_settled(step, 30);
        EXPECT_EQ(reply.value("ok", false), true) << step.dump() << " " << reply_text(reply);
        let_interface_settle(client);
    }
    EXPECT_EQ(final_page(client), recorded_page);
    browser.close();
}

// A person's keystrokes: the address bar focused with its shortcut, an address typed and Enter pressed, all as real
// key events to the program's window. The field may have been focused as the window opened, before its id was known;
// the recording still holds its focus before what was typed, since the address bar takes only an edit that focus
// started.
// The first column of what the query reads from the library file, beside the program that may be writing it (nothing
// while the file cannot be read).
std::vector<std::string> stored_column(const std::filesystem::path& file, const char* sql)
{
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                if (auto* text = sqlite3_column_text(statement, 0))
                    values.emplace_back(reinterpret_cast<const char*>(text));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return values;
}

// The addresses of the bookmarks in the library file.
std::vector<std::string> stored_bookmarks(const std::filesystem::path& file)
{
    return stored_column(file, "SELECT url FROM bookmarks ORDER BY position");
}

// The library files set aside (their SQLite companions, which go with them, aside).
std::vector<std::filesystem::path> set_aside_libraries(const std::filesystem::path& data)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("library.db.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm")
            && !name.ends_with("-journal"))
            found.push_back(entry.path());
    }
    return found;
}

// Types example.org into the address bar, submits it and waits for its page.
void visit_example_org(ScriptClient& client)
{
    ASSERT_TRUE(enter_address(client, "example.org"));
    std::string webview = start_page_webview(client);
    ASSERT_FALSE(webview.empty());
    ScriptJson title = web_page_says(client, webview, "document.title", "Example Org");
    ASSERT_EQ(title.value("ok", false), true) << reply_text(title);
}

// The window says that the library's file was set aside, and where; what was set aside is `damaged`, as it was.
void expect_library_set_aside(ScriptClient& client, const std::filesystem::path& data, const std::string& damaged)
{
    ASSERT_TRUE(step_passes(client, { { "op", "wait_for" }, { "id", "library_notice" }, { "timeout_secs", 60 } }));
    std::vector<std::filesystem::path> aside = set_aside_libraries(data);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_proc_file(aside[0]), damaged) << "the damaged file is kept as it was";
    EXPECT_TRUE(step_passes(client,
        { { "op", "assert_text" }, { "id", "library_notice" }, { "key", "library_renewed" },
            { "args", { { "file", aside[0].string() } } } }));
}

// The program starts on a library file that is garbage: the window says the file was set aside and where, and a
// bookmark made with Ctrl+D goes into a new file, so after a quit and a new start it is there, with no notice.
TEST(ScriptDisplay, ADamagedLibraryIsSetAsideAndTheBookmarkMadeIsThereAfterARestart)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    const std::filesystem::path data = browser.home.path() / "data";
    std::filesystem::create_directories(data);
    const std::filesystem::path fixture = std::filesystem::path(WAYVANE_LIBRARY_FIXTURES) / "library_garbage.db";
    std::filesystem::copy_file(fixture, data / "library.db");
    const std::string damaged = read_proc_file(fixture);
    // The library on its file (the tests' environment keeps it in memory otherwise).
    const std::vector<std::string> on_file { "WAYVANE_MEMORY_LIBRARY=0" };
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, on_file));
    ScriptClient& client = *browser.client;
    auto keyboard = [](const std::string& arguments) {
        std::string command = "timeout 30 xdotool search --sync --onlyvisible --limit 1 --name '^Wayvane' "
                              "windowraise windowfocus --sync "
            + arguments;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };

    expect_library_set_aside(client, data, damaged);
    visit_example_org(client);
    keyboard("key --clearmodifiers ctrl+d");
    auto bookmarked = [&] {
        auto stored = stored_bookmarks(data / "library.db");
        return stored.size() == 1 && stored[0].find("example.org") != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bookmarked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(bookmarked()) << "the bookmark went into the new library file";
    browser.close();
    EXPECT_TRUE(bookmarked());

    // Started again on the same files: the bookmark is among the favourites and there is nothing to tell.
    ASSERT_TRUE(browser.restart_with_window(WAYVANE_BINARY, on_file));
    ScriptClient& again = *browser.client;
    bool favourite = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!favourite && std::chrono::steady_clock::now() < deadline) {
        ScriptJson ids = again.until_settled({ { "op", "id_mounted" } }, 30);
        for (const auto& id : ids.value("data", ScriptJson::array()))
            favourite = favourite || (id.is_string() && id.get<std::string>().starts_with("favorite:"));
        if (!favourite)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(favourite) << "the start page shows the bookmark";
    EXPECT_TRUE(step_passes(again, { { "op", "assert_missing" }, { "id", "library_notice" } }));
    browser.close();
    EXPECT_EQ(set_aside_libraries(data).size(), 1u);
    EXPECT_TRUE(bookmarked());
}

// The program starts on a library file that is garbage with a log that is not one (forty bytes of 0xff) and an empty
// shared-memory index beside it, the repository's hostile files: SQLite's reader waited ten seconds on that pair at
// each look, the window answered after 11 to 21 s and the library stayed in memory at every run. The window answers
// within two seconds of a start on no library at all, and says the file was set aside, with both companions as they
// were.
TEST(ScriptDisplay, ALibraryWithAHostileLogBesideItIsSetAsideWithoutHoldingTheStart)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    const std::vector<std::string> on_file { "WAYVANE_MEMORY_LIBRARY=0" };
    auto timed_start = [&](ScriptedBrowser& browser) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(browser.start_with_window(WAYVANE_BINARY, on_file));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    double usual = 0;
    {
        ScriptedBrowser fresh;
        usual = timed_start(fresh);
        if (fresh.client)
            fresh.close();
    }

    ScriptedBrowser browser;
    const std::filesystem::path data = browser.home.path() / "data";
    std::filesystem::create_directories(data);
    const std::filesystem::path fixtures = WAYVANE_LIBRARY_FIXTURES;
    const std::pair<std::string, std::string> files[] = {
        { "library_garbage.db", "" },
        { "library_garbage_log.db-wal", "-wal" },
        { "library_empty_index.db-shm", "-shm" },
    };
    for (const auto& [fixture, suffix] : files)
        std::filesystem::copy_file(fixtures / fixture, data / ("library.db" + suffix));
    double took = timed_start(browser);
    ASSERT_TRUE(browser.client);
    EXPECT_LT(took, usual + 2.0) << "the window answered after " << took << " s, " << usual << " s on no library";
    expect_library_set_aside(*browser.client, data, read_proc_file(fixtures / "library_garbage.db"));
    auto aside = set_aside_libraries(data);
    ASSERT_EQ(aside.size(), 1u);
    for (const auto& [fixture, suffix] : files)
        EXPECT_EQ(read_proc_file(aside[0].string() + suffix), read_proc_file(fixtures / fixture)) << suffix;
    browser.close();
}

// The visits the library file holds of the page the test visits.
std::vector<std::string> stored_visits(const std::filesystem::path& file)
{
    return stored_column(file, "SELECT visits FROM history WHERE url LIKE '%example.org%'");
}

// A library the program made and then found damaged. Its index disagrees with its table, which the check at start
// does not see: the file is kept, and the visit that rewrites the page's history row fails, which the window tells.
// Its pages overwritten, it is set aside as it was at the next start, which the window tells too.
TEST(ScriptDisplay, ALibraryFoundDamagedIsToldAndSetAsideAsItWas)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    const std::filesystem::path data = browser.home.path() / "data";
    const std::filesystem::path file = data / "library.db";
    const std::vector<std::string> on_file { "WAYVANE_MEMORY_LIBRARY=0" };
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, on_file));
    visit_example_org(*browser.client);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::vector<std::string> once { "1" };
    while (stored_visits(file) != once && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(stored_visits(file), once) << "the first visit is not in the file";
    browser.close();

    qelapp::library::testing::mismatch_index(file, "library_history_recent",
        "CREATE INDEX library_history_recent ON history (title, id DESC, url, last_visit, visits, typed, first_visit)");
    ASSERT_TRUE(browser.restart_with_window(WAYVANE_BINARY, on_file));
    EXPECT_TRUE(step_passes(*browser.client, { { "op", "assert_missing" }, { "id", "library_notice" } }));
    visit_example_org(*browser.client);
    ASSERT_TRUE(step_passes(
        *browser.client, { { "op", "wait_for" }, { "id", "library_damaged_notice" }, { "timeout_secs", 30 } }));
    EXPECT_TRUE(step_passes(*browser.client,
        { { "op", "assert_text" }, { "id", "library_damaged_notice" }, { "key", "library_damaged" } }));
    EXPECT_EQ(stored_visits(file), once) << "the second visit went into the damaged file";
    browser.close();

    qelapp::library::testing::damage_pages(file, { "_qel_schema", "library_ids", "bookmarks" });
    const std::string damaged = read_proc_file(file);
    ASSERT_TRUE(browser.restart_with_window(WAYVANE_BINARY, on_file));
    expect_library_set_aside(*browser.client, data, damaged);
    browser.close();
}

// The bytes a process has had written to storage so far (its "write_bytes"), from its /proc folder.
uint64_t bytes_written(const std::filesystem::path& process)
{
    std::string io = read_proc_file(process / "io");
    size_t at = io.find("write_bytes: ");
    if (at == std::string::npos)
        return 0;
    return std::stoull(io.substr(at + 13));
}

// A page that renames itself every millisecond for three seconds (the web view's hostile page title_storm.html), in the
// program with its library on file and its session saved: what the program writes to disk meanwhile stays within a
// few writes (it wrote about 830 KiB a second, the history row and the whole preference store rewritten at each
// change), and the history and the saved session keep the title the page settles on, also when the program is quit
// while that title still waits for its write.
TEST(ScriptDisplay, APageRenamingItselfEveryMillisecondIsWrittenAtABoundedPace)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    const std::filesystem::path store = browser.home.path() / "prefs" / "dev.wayvane.storm.store";
    std::filesystem::create_directories(store.parent_path());
    // No filter lists to download: the real network is out of reach.
    std::ofstream(store) << "wayvane.blocking.level=off\n";
    const std::string page
        = "file://" + (std::filesystem::path(QEL_PIECE_WEBVIEW_FIXTURES) / "title_storm.html").string();
    ASSERT_TRUE(browser.start_with_window(
        WAYVANE_BINARY, { "QEL_APP_ID=dev.wayvane.storm", "WAYVANE_FIXTURES=0", "WAYVANE_MEMORY_LIBRARY=0" }));
    ScriptClient& client = *browser.client;
    auto processes = browser.program->processes_of("wayvane");
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_TRUE(enter_address(client, page + "?ms=3000"));
    std::string webview = start_page_webview(client);
    ASSERT_FALSE(webview.empty());
    ScriptJson storming = web_page_says(client, webview, "String(document.title.startsWith('Storm '))", "true");
    ASSERT_EQ(storming.value("ok", false), true) << reply_text(storming);
    uint64_t before = bytes_written(processes[0]);
    auto started = std::chrono::steady_clock::now();
    ScriptJson settled = web_page_says(client, webview, "document.title", "Settled storm");
    ASSERT_EQ(settled.value("ok", false), true) << reply_text(settled);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    uint64_t during = bytes_written(processes[0]) - before;
    EXPECT_LT(during, 128u * 1024) << during << " bytes written in " << seconds << " s";

    // Quit at once: the title the page settled on is still held for the pace (the wait doubled to 4 s while the
    // storm went on), and it reaches the disk before the program ends.
    browser.close();
    const std::filesystem::path library = browser.home.path() / "data" / "library.db";
    EXPECT_EQ(stored_column(library, "SELECT title FROM history"), std::vector<std::string> { "Settled storm" });
    EXPECT_NE(read_proc_file(store).find("\"title\":\"Settled storm\""), std::string::npos)
        << "the saved session keeps the last title";
}

// What a host asked of the engine lasts as long as the engine keeps it: a host that answered over a verified connection
// with Strict-Transport-Security in one run has no way past an impostor's certificate in the next. The https servers
// are on loopback, the genuine one's certificate from a test authority the engine is told to trust in this test only.
TEST(ScriptDisplay, AHostThatAskedForVerifiedConnectionsOnlyHasNoWayPastABadCertificateInTheNextRun)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#else
    qel_toolkit_gtk::display_testing::hold_display_input();
    const std::filesystem::path tls = WAYVANE_TEST_TLS_DIR;
    loopback_pages::Server genuine = loopback_pages::start("Genuine", tls / "trusted.pem", tls / "trusted.key");
    loopback_pages::Server impostor = loopback_pages::start("Impostor", tls / "untrusted.pem", tls / "untrusted.key");
    ASSERT_TRUE(genuine.process && impostor.process) << "python3 could not serve the pages";
    ScriptedBrowser browser;
    const std::filesystem::path store = browser.home.path() / "prefs" / "dev.wayvane.strict.store";
    std::filesystem::create_directories(store.parent_path());
    std::ofstream(store) << "wayvane.blocking.level=off\n";
    const std::vector<std::string> environment { "QEL_APP_ID=dev.wayvane.strict", "WAYVANE_FIXTURES=0",
        "QEL_TEST_TRUSTED_CA=" + (tls / "ca.pem").string(), std::string("LD_PRELOAD=") + WAYVANE_TEST_TRUST_SHIM };
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, environment));
    ASSERT_TRUE(enter_address(*browser.client, genuine.url_as("localhost", "/strict")));
    std::string webview = start_page_webview(*browser.client);
    ASSERT_FALSE(webview.empty());
    ScriptJson loaded = web_page_says(*browser.client, webview, "document.title", "Genuine");
    ASSERT_EQ(loaded.value("ok", false), true) << reply_text(loaded);
    browser.close();

    ASSERT_TRUE(browser.restart_with_window(WAYVANE_BINARY, environment));
    ScriptClient& again = *browser.client;
    ASSERT_TRUE(enter_address(again, impostor.url_as("localhost")));
    std::string tab;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tab.empty() && std::chrono::steady_clock::now() < deadline) {
        ScriptJson ids = again.until_settled({ { "op", "id_mounted" } }, 30);
        for (const auto& id : ids.value("data", ScriptJson::array()))
            if (id.is_string() && id.get<std::string>().starts_with("error_page:"))
                tab = id.get<std::string>().substr(std::string_view("error_page:").size());
        if (tab.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(tab.empty()) << "the certificate page came up";
    const ScriptJson says_why { { "op", "assert_text" }, { "id", "error_message:" + tab },
        { "key", "error_certificate_strict_message" }, { "args", { { "host", "localhost" } } } };
    bool told = false;
    for (deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !told && std::chrono::steady_clock::now() < deadline;) {
        told = again.request(says_why).value("ok", false);
        if (!told)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(told) << reply_text(again.request(says_why));
    EXPECT_TRUE(step_passes(again, { { "op", "assert_missing" }, { "id", "error_visit_anyway:" + tab } }));
    browser.close();
    EXPECT_EQ(impostor.count("get /"), 0u) << "the impostor was never asked for a page";
#endif
}

// A page that reloads itself 10 ms after every load for three seconds (the web view's hostile page reload_storm.html),
// in the program with its library on file: its reloads are the one visit the address was typed for, and what the
// program writes to disk meanwhile stays within a few writes (a visit was recorded at every reload, about 190 KiB a
// second into the library's log).
TEST(ScriptDisplay, APageReloadingItselfIsOneVisitWrittenOnce)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    const std::filesystem::path store = browser.home.path() / "prefs" / "dev.wayvane.reloads.store";
    std::filesystem::create_directories(store.parent_path());
    std::ofstream(store) << "wayvane.blocking.level=off\n";
    const std::string page
        = "file://" + (std::filesystem::path(QEL_PIECE_WEBVIEW_FIXTURES) / "reload_storm.html").string() + "?ms=3000";
    ASSERT_TRUE(browser.start_with_window(
        WAYVANE_BINARY, { "QEL_APP_ID=dev.wayvane.reloads", "WAYVANE_FIXTURES=0", "WAYVANE_MEMORY_LIBRARY=0" }));
    ScriptClient& client = *browser.client;
    auto processes = browser.program->processes_of("wayvane");
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_TRUE(enter_address(client, page));
    std::string webview = start_page_webview(client);
    ASSERT_FALSE(webview.empty());
    ScriptJson storming = web_page_says(client, webview, "String(Number(sessionStorage.getItem('loads')) > 3)", "true");
    ASSERT_EQ(storming.value("ok", false), true) << reply_text(storming);
    uint64_t before = bytes_written(processes[0]);
    auto started = std::chrono::steady_clock::now();
    ScriptJson settled = web_page_says(client, webview, "document.title", "Settled reloads");
    ASSERT_EQ(settled.value("ok", false), true) << reply_text(settled);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    uint64_t during = bytes_written(processes[0]) - before;
    ScriptJson loads = web_page_says(client, webview, "String(Number(sessionStorage.getItem('loads')) > 20)", "true");
    EXPECT_EQ(loads.value("ok", false), true) << "the page reloaded itself: " << reply_text(loads);
    EXPECT_LT(during, 128u * 1024) << during << " bytes written in " << seconds << " s";
    browser.close();
    const std::filesystem::path library = browser.home.path() / "data" / "library.db";
    EXPECT_EQ(stored_column(library, "SELECT visits FROM history WHERE url LIKE '%reload_storm.html%'"),
        std::vector<std::string> { "1" });
}

// With no folder that can hold the library's file, neither one that can be made (a file stands in the way) nor any
// named at all (no home and no data directories in the environment), the library lives in memory: the window says as
// it opens that history and bookmarks will not be kept.
TEST(ScriptDisplay, ALibraryWithNowhereToKeepItsFileIsTold)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    const std::filesystem::path blocker = browser.home.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    const std::vector<std::vector<std::string>> places {
        { "WAYVANE_MEMORY_LIBRARY=0", "QEL_DATA_DIR=" + (blocker / "data").string() },
        { "WAYVANE_MEMORY_LIBRARY=0", "QEL_DATA_DIR=", "XDG_DATA_HOME=", "HOME=" },
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.back());
        if (browser.program)
            ASSERT_TRUE(browser.restart_with_window(WAYVANE_BINARY, place));
        else
            ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, place));
        ScriptClient& client = *browser.client;
        EXPECT_TRUE(step_passes(client, { { "op", "wait_for" }, { "id", "library_notice" }, { "timeout_secs", 30 } }));
        EXPECT_TRUE(
            step_passes(client, { { "op", "assert_text" }, { "id", "library_notice" }, { "key", "library_unkept" } }));
        browser.close();
        EXPECT_EQ(read_proc_file(blocker), "x");
    }
}

// The program's preference store cannot be written. A store that reads, with its rewrite blocked (a folder where the
// new copy is written first), has lost nothing until the user changes something: the first change that is lost, a
// page zoomed with the keyboard, is told in the window. A folder where the store should be has lost the settings as
// the program starts: that is told as the window opens.
TEST(ScriptDisplay, APreferenceStoreThatCannotBeWrittenIsTold)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    ScriptedBrowser browser;
    const std::filesystem::path store = browser.home.path() / "prefs" / "dev.wayvane.unwritable.store";
    std::filesystem::path blocked = store;
    blocked += ".tmp";
    std::filesystem::create_directories(blocked);
    std::ofstream(store) << "wayvane.zoom=100\n";
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, { "QEL_APP_ID=dev.wayvane.unwritable" }));
    ScriptClient& client = *browser.client;
    EXPECT_TRUE(step_passes(client, { { "op", "assert_missing" }, { "id", "settings_notice" } }));
    visit_example_org(client);
    EXPECT_TRUE(step_passes(client, { { "op", "assert_missing" }, { "id", "settings_notice" } }));
    std::string command = "timeout 30 xdotool search --sync --onlyvisible --limit 1 --name '^Wayvane' "
                          "windowraise windowfocus --sync key --clearmodifiers ctrl+plus";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(step_passes(client, { { "op", "wait_for" }, { "id", "settings_notice" }, { "timeout_secs", 30 } }));
    EXPECT_TRUE(
        step_passes(client, { { "op", "assert_text" }, { "id", "settings_notice" }, { "key", "settings_unkept" } }));
    EXPECT_EQ(read_proc_file(store), "wayvane.zoom=100\n") << "the store is left as it was";
    // Dismissed, it goes.
    EXPECT_TRUE(step_passes(client, { { "op", "tap" }, { "id", "settings_notice_dismiss" } }));
    EXPECT_TRUE(step_passes(client, { { "op", "assert_missing" }, { "id", "settings_notice" } }));
    browser.close();

    std::filesystem::remove(blocked);
    std::filesystem::remove(store);
    std::filesystem::create_directories(store);
    ASSERT_TRUE(browser.restart_with_window(WAYVANE_BINARY, { "QEL_APP_ID=dev.wayvane.unwritable" }));
    ScriptClient& again = *browser.client;
    EXPECT_TRUE(step_passes(again, { { "op", "wait_for" }, { "id", "settings_notice" }, { "timeout_secs", 30 } }));
    EXPECT_TRUE(
        step_passes(again, { { "op", "assert_text" }, { "id", "settings_notice" }, { "key", "settings_unkept" } }));
    EXPECT_TRUE(step_passes(again, { { "op", "assert_missing" }, { "id", "settings_reset_notice" } }));
    EXPECT_TRUE(std::filesystem::is_directory(store)) << "the store's place is left as it was";
    browser.close();
}

// The program starts on a preference store it cannot read whole: one that is not UTF-8 text (its session holds a
// title another program wrote in Latin-1), and one whose session line is past the store's bound (a 5 MiB title). As
// the window opens it says the settings could not be read and names where the store was kept, byte for byte; the
// entries that could be read are kept in the new store, and what is changed then is kept.
TEST(ScriptDisplay, AnUnreadablePreferenceStoreIsSetAsideAndTold)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    const std::filesystem::path fixtures[] = {
        std::filesystem::path(WAYVANE_BROWSER_TEST_DATA) / "damaged_preferences.store",
        std::filesystem::path(QEL_PART_PREFERENCES_FIXTURES) / "oversized_entry.store",
    };
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture.filename().string());
        ScriptedBrowser browser;
        const std::filesystem::path store = browser.home.path() / "prefs" / "dev.wayvane.damaged.store";
        std::filesystem::create_directories(store.parent_path());
        std::filesystem::copy_file(fixture, store);
        std::filesystem::path aside = store;
        aside += ".unreadable";
        ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, { "QEL_APP_ID=dev.wayvane.damaged" }));
        ScriptClient& client = *browser.client;
        ASSERT_TRUE(
            step_passes(client, { { "op", "wait_for" }, { "id", "settings_reset_notice" }, { "timeout_secs", 30 } }));
        EXPECT_TRUE(step_passes(client,
            { { "op", "assert_text" }, { "id", "settings_reset_notice" }, { "key", "settings_reset" },
                { "args", { { "file", aside.string() } } } }));
        EXPECT_EQ(read_proc_file(aside), read_proc_file(fixture)) << "the unreadable store is kept as it was";
        EXPECT_EQ(read_proc_file(store), "wayvane.home=example.org\nwayvane.zoom=150\n");
        EXPECT_TRUE(step_passes(client, { { "op", "assert_missing" }, { "id", "settings_notice" } }));

        EXPECT_TRUE(step_passes(client, { { "op", "tap" }, { "id", "settings_reset_notice_dismiss" } }));
        EXPECT_TRUE(step_passes(client, { { "op", "assert_missing" }, { "id", "settings_reset_notice" } }));
        // What the store kept is used (the home page at the default zoom it names); a zoom changed with the keyboard
        // now is kept over a restart, on the new store, with nothing more to tell.
        auto zoom_shown = [](ScriptClient& on, const std::string& percent) {
            std::string webview = start_page_webview(on);
            EXPECT_FALSE(webview.empty());
            ScriptJson title = web_page_says(on, webview, "document.title", "Example Org");
            EXPECT_EQ(title.value("ok", false), true) << reply_text(title);
            // The page's width in its own pixels against the window's in the screen's, to the nearest five percent.
            ScriptJson zoom = web_page_says(
                on, webview, "String(Math.round(window.outerWidth / window.innerWidth * 20) * 5)", percent);
            EXPECT_EQ(zoom.value("ok", false), true) << reply_text(zoom);
        };
        zoom_shown(client, "150");
        std::string command = "timeout 30 xdotool search --sync --onlyvisible --limit 1 --name '^Wayvane' "
                              "windowraise windowfocus --sync key --clearmodifiers ctrl+plus";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        zoom_shown(client, "175");
        browser.close();
        EXPECT_NE(read_proc_file(store).find("wayvane.sites.zoom=example.org\\e175\n"), std::string::npos)
            << read_proc_file(store);

        ASSERT_TRUE(browser.restart_with_window(WAYVANE_BINARY, { "QEL_APP_ID=dev.wayvane.damaged" }));
        ScriptClient& again = *browser.client;
        zoom_shown(again, "175");
        EXPECT_TRUE(step_passes(again, { { "op", "assert_missing" }, { "id", "settings_reset_notice" } }));
        EXPECT_TRUE(step_passes(again, { { "op", "assert_missing" }, { "id", "settings_notice" } }));
        EXPECT_EQ(read_proc_file(aside), read_proc_file(fixture));
        std::filesystem::path second = aside;
        second += "-1";
        EXPECT_FALSE(std::filesystem::exists(second)) << "a store that reads was set aside";
        EXPECT_LT(std::filesystem::file_size(store), 4096u) << "the new store holds only what it kept";
        browser.close();
    }
}

TEST(ScriptDisplay, AnAddressTypedOnTheKeyboardIsRecordedAndReplaysToTheSamePage)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel_toolkit_gtk::display_testing::hold_display_input();
    qel::testing::TempDir recordings;
    const std::filesystem::path recording = recordings.path() / "typed.qelscript";
    auto keyboard = [](const std::string& arguments) {
        std::string command = "timeout 30 xdotool search --sync --onlyvisible --limit 1 --name '^Wayvane' "
                              "windowraise windowfocus --sync "
            + arguments;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    };

    ScriptJson recorded_page;
    ScriptJson recorded_address;
    {
        ScriptedBrowser browser;
        ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY, { "QEL_RECORD=" + recording.string() }));
        ScriptClient& client = *browser.client;
        keyboard("key --clearmodifiers ctrl+l");
        keyboard("type --delay 60 example.com");
        keyboard("key Return");
        std::string webview = start_page_webview(client);
        ASSERT_FALSE(webview.empty());
        ScriptJson title = web_page_says(client, webview, "document.title", "Example Domain");
        ASSERT_EQ(title.value("ok", false), true) << reply_text(title);
        let_interface_settle(client);
        recorded_page = final_page(client);
        EXPECT_TRUE(std::ranges::count(recorded_page, "webview:1")) << recorded_page.dump();
        recorded_address = client.request({ { "op", "assert_text" }, { "id", "address" }, { "text", "example.com" } });
        EXPECT_EQ(recorded_address.value("ok", false), true) << reply_text(recorded_address);
        browser.close();
    }

    // The field's focus, the typed text as one input and the submission; the keys themselves are not steps.
    std::vector<ScriptJson> steps = recorded_steps(recording);
    std::vector<std::string> ops;
    for (const ScriptJson& step : steps)
        ops.push_back(step.value("op", "") + " " + step.value("id", ""));
    EXPECT_EQ(ops, std::vector<std::string>({ "focus address", "input address", "submit address" }))
        << ScriptJson(steps).dump();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2].value("text", ""), "example.com") << ScriptJson(steps).dump();

    ScriptedBrowser browser;
    ASSERT_TRUE(browser.start_with_window(WAYVANE_BINARY));
    ScriptClient& client = *browser.client;
    for (const ScriptJson& step : steps) {
        ScriptJson reply = client.until_settled(step, 30);
        EXPECT_EQ(reply.value("ok", false), true) << step.dump() << " " << reply_text(reply);
    }
    std::string webview = start_page_webview(client);
    ASSERT_FALSE(webview.empty());
    ScriptJson title = web_page_says(client, webview, "document.title", "Example Domain");
    EXPECT_EQ(title.value("ok", false), true) << reply_text(title);
    let_interface_settle(client);
    EXPECT_EQ(final_page(client), recorded_page);
    ScriptJson address
        = client.until_settled({ { "op", "assert_text" }, { "id", "address" }, { "text", "example.com" } }, 30);
    EXPECT_EQ(address.value("ok", false), true) << reply_text(address);
    browser.close();
}

} // namespace
