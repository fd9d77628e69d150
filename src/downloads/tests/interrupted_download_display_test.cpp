// A download under way when the browser is killed, as a crash would end it: the real program under Xvfb accepts a
// download from a loopback server that sends its first bytes and then stalls, and is killed with SIGKILL while the
// engine writes. The engine leaves an empty file under the download's name and the partial ".wkdownload" beside it.
// The next start (the browser in this process) takes both away and lists the download as failed, and the same file
// downloaded again is saved under its own name, not a numbered one.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "bus_daemon.hpp"
#include "chrome/window_root.hpp"
#include "downloads/downloads.hpp"
#include "main_loop.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_base/number_text.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "display_input_lock.hpp"
#include "display_pointer.hpp"

extern char** environ;

namespace qelapp::downloads {
namespace {

using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;
namespace fs = std::filesystem;

constexpr size_t tide_bytes = 1 << 20;

// "/slow/…" sends 64 KiB of a 1 MiB attachment named "tide.bin" and then nothing more for two minutes; any other
// path sends it whole.
constexpr const char* stalling_server = R"PY(
import http.server, time
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="tide.bin"')
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        if self.path.startswith("/slow/"):
            self.wfile.write(b"t" * 65536)
            self.wfile.flush()
            time.sleep(120)
            return
        self.wfile.write(b"t" * (1 << 20))
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The program itself in the test's home, with the engine's processes it starts, ended only by SIGKILL to them all:
// a crash of the session or of the machine ends the engine with the browser, before it can clear anything away.
class KilledProgram {
public:
    KilledProgram(const std::vector<std::string>& settings)
    {
        std::vector<std::string> environment = settings;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            std::string_view name = text.substr(0, text.find('='));
            bool replaced = name == "WAYVANE_FIXTURES";
            for (const auto& setting : settings)
                replaced = replaced || setting.starts_with(std::string(name) + "=");
            if (!replaced)
                environment.emplace_back(text);
        }
        std::vector<char*> env;
        for (auto& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);
        char* argv[] = { const_cast<char*>(WAYVANE_BINARY), nullptr };
        // A group of its own, which the engine's processes join: the kill ends them all at once.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&m_pid, WAYVANE_BINARY, nullptr, &attributes, argv, env.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~KilledProgram() { kill(); }
    KilledProgram(const KilledProgram&) = delete;
    KilledProgram& operator=(const KilledProgram&) = delete;

    pid_t pid() const { return m_pid; }
    bool alive() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid { -1 };
};

std::string command_output(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// The program's shown windows whose title matches `title`, as X window ids. Both conditions must hold (xdotool's
// --all): by default a window matching either is found, which lists the browser's main window first.
std::vector<std::string> shown_windows(pid_t pid, const std::string& title)
{
    std::vector<std::string> windows;
    std::string output = command_output(
        "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + title + "' 2>/dev/null");
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        if (end > at)
            windows.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    return windows;
}

uintmax_t size_or_zero(const fs::path& path)
{
    std::error_code error;
    uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// The download confirmation of this process, once one is shown.
GtkWindow* download_confirmation()
{
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
        g_object_unref(window);
        if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
            return window;
    }
    return nullptr;
}

std::string shown_label(const std::string& id)
{
    auto node = qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) { return tree.find_by_id(id); });
    if (!node)
        return {};
    GtkWidget* widget = qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        const auto* n = gtk ? gtk->node(*node) : nullptr;
        return n && n->widget ? n->widget.gtk() : nullptr;
    });
    return widget && GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)
        ? std::string(gtk_label_get_text(GTK_LABEL(widget)))
        : std::string();
}

TEST(InterruptedDownloadDisplay, ADownloadKilledMidwayIsClearedAwayListedAsFailedAndItsNameIsFreeAgain)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    auto server = bus_daemon::ChildProcess::start({ "python3", "-c", stalling_server });
    ASSERT_TRUE(server) << "python3 could not serve the file";
    auto line = server->wait_for_line("port ", std::chrono::seconds(20));
    ASSERT_TRUE(line);
    auto port = qel::parse_integer<uint16_t>(std::string_view(*line).substr(line->find("port ") + 5));
    ASSERT_TRUE(port);
    std::string origin = "http://127.0.0.1:" + std::to_string(*port);

    // Each run has the same home, preferences and Downloads folder, out of fixture mode, where the list is stored.
    fs::path home = native::display_testing::prepare_browser_home("interrupted-download");
    struct RemovedAfter {
        fs::path path;
        ~RemovedAfter() { fs::remove_all(path); }
    } removed_after { home };
    native::display_testing::leave_fixture_web();
    setenv("HOME", home.c_str(), 1);
    setenv("QEL_CACHE_DIR", (home / "cache").c_str(), 1);
    setenv("QEL_DATA_DIR", (home / "data").c_str(), 1);
    const fs::path folder = home / "Downloads";
    const fs::path saved = folder / "tide.bin";
    fs::path partial = saved;
    partial += ".wkdownload";

    {
        std::vector<std::string> settings;
        // The same application id too: it names the preference store.
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "QEL_PREFS_DIR",
                 "QEL_CACHE_DIR", "QEL_DATA_DIR", "QEL_APP_ID", "WAYVANE_MEMORY_LIBRARY", "WAYVANE_BLOCKING" })
            settings.push_back(std::string(name) + "=" + std::getenv(name));
        settings.push_back("WAYVANE_START_URL=" + origin + "/slow/tide.bin");
        KilledProgram program(settings);
        ASSERT_GT(program.pid(), 0);

        // The confirmation is the program's window titled after the download; one Return takes its default answer.
        std::vector<std::string> windows;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((windows = shown_windows(program.pid(), "^Download ")).empty()
            && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(program.alive()) << "the program ended before it asked about the download";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_EQ(windows.size(), 1u) << "no download confirmation, or more than one";
        ASSERT_EQ(
            std::system(("xdotool windowfocus --sync " + windows.front() + " key --clearmodifiers Return").c_str()), 0);
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (size_or_zero(partial) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_GT(size_or_zero(partial), 0u) << "the download never began writing";
        program.kill();
    }
    // What the killed run left: the partial, and the empty file the engine holds the name with.
    ASSERT_TRUE(fs::exists(partial));
    ASSERT_EQ(size_or_zero(saved), 0u);
    ASSERT_TRUE(fs::exists(saved));

    struct Seen {
        bool ran { false };
        bool saved_left { false };
        bool partial_left { false };
        std::optional<store::Download> interrupted;
        std::string interrupted_row;
        std::optional<store::Download> again;
    } seen;
    native::display_testing::run_browser_window(1024, 700, [&] {
        std::optional<chrome::Chrome> window_chrome = chrome::latest_window_chrome();
        ASSERT_TRUE(window_chrome);
        browser::Browser browser = window_chrome->browser;
        spin_for(300);
        seen.saved_left = fs::exists(fs::symlink_status(saved));
        seen.partial_left = fs::exists(fs::symlink_status(partial));
        for (const auto& download : downloads_state().get_untracked())
            if (download.name == "tide.bin")
                seen.interrupted = download;

        browser::navigate_selected(browser, origin + "/whole/tide.bin", false);
        ASSERT_TRUE(spin_until([] { return download_confirmation() != nullptr; }, 30)) << "no confirmation";
        spin_for(300);
        qel_toolkit_gtk::display_testing::App dialog;
        dialog.window = download_confirmation();
        qel_toolkit_gtk::display_testing::press_keys(dialog, "Return");
        spin_until(
            [&] {
                for (const auto& download : downloads_state().get_untracked())
                    if (!seen.interrupted || download.id != seen.interrupted->id)
                        if (!is_running(download))
                            seen.again = download;
                return seen.again.has_value();
            },
            30);
        // Accepting opened the library on its downloads: the interrupted one's row says why it failed.
        if (seen.interrupted) {
            std::string id = "download_status:" + std::to_string(seen.interrupted->id);
            spin_until([&] { return !shown_label(id).empty(); }, 10);
            seen.interrupted_row = shown_label(id);
        }
        seen.ran = true;
    });

    ASSERT_TRUE(seen.ran);
    EXPECT_FALSE(seen.saved_left) << "an empty file still stands under the download's name";
    EXPECT_FALSE(seen.partial_left) << "the partial download is still there";
    ASSERT_TRUE(seen.interrupted) << "the interrupted download is not listed";
    EXPECT_EQ(seen.interrupted->state, store::DownloadState(store::download_state::Failed { "interrupted" }));
    EXPECT_EQ(seen.interrupted_row, "Failed: interrupted");
    ASSERT_TRUE(seen.again);
    EXPECT_TRUE(is_done(*seen.again));
    EXPECT_EQ(seen.again->location, saved.string());
    EXPECT_EQ(size_or_zero(saved), tide_bytes);
    EXPECT_FALSE(fs::exists(folder / "tide (1).bin"));
}

} // namespace
} // namespace qelapp::downloads
