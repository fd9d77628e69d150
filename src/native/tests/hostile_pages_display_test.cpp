// Hostile pages in the whole browser, in a real window under Xvfb, met with the real pointer and keyboard: a page
// that opens thirty windows from one click gets one tab per click, a page that loops on alert() ends when its tab
// is closed with Ctrl+W while its dialog shows, and a page's "Download" buttons that open their file in a new window
// after a fetch save it, while the window the page opens by itself is refused and told. The pages are the web view's
// fixtures, served from 127.0.0.1 by a server that prints every request it answers.
#include "browser/startup.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/window_root.hpp"
#include "downloads/downloads.hpp"
#include "fixtures/fixture_web.hpp"
#include "native/tests/browser_window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus_daemon.hpp"
#include "qel_base/number_text.hpp"
#include "qel_reactive/effect.hpp"
#include "web_processes.hpp"

// Last: its X11 header defines macros that clash with the others.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
using native::display_testing::click;
using native::display_testing::click_widget;
using native::display_testing::dialog_button;
using native::display_testing::drawn;
using native::display_testing::keys;
using native::display_testing::loaded_title;
using native::display_testing::page_value;
using native::display_testing::screenshot;
using native::display_testing::type_address;
using native::display_testing::window_browser;
using native::display_testing::window_shown;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

// The fixture folder on http://127.0.0.1:<port>/; "/ping" answers "pong" and is never cached, and an address that holds
// "attachment" comes as an attachment. Prints "get <path>" for every request.
constexpr const char* server_script = R"PY(
import functools, http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, format, *args):
        pass
    def end_headers(self):
        if "attachment" in self.path:
            self.send_header("Content-Disposition", 'attachment; filename="tide.bin"')
        super().end_headers()
    def do_GET(self):
        print("get", self.path, flush=True)
        if self.path.startswith("/ping"):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.write(b"pong")
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
server.daemon_threads = True
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

struct FixtureServer {
    std::unique_ptr<bus_daemon::ChildProcess> process;
    uint16_t port { 0 };

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // How many requests for paths that start with `path` the server has answered so far.
    size_t count(const std::string& path)
    {
        process->wait_for_line("\x01", std::chrono::milliseconds(50));
        std::string needle = "get " + path;
        size_t found = 0;
        for (size_t at = process->output().find(needle); at != std::string::npos;
             at = process->output().find(needle, at + 1))
            ++found;
        return found;
    }
};

FixtureServer start_fixture_server()
{
    FixtureServer server;
    server.process = bus_daemon::ChildProcess::start({ "python3", "-c", server_script, WAYVANE_HOSTILE_PAGES });
    auto line = server.process ? server.process->wait_for_line("port ", std::chrono::seconds(20)) : std::nullopt;
    if (line)
        server.port = qel::parse_integer<uint16_t>(std::string_view(*line).substr(line->find("port ") + 5)).value_or(0);
    if (server.port == 0)
        server.process.reset();
    return server;
}

std::string webview_id(const TabState& tab)
{
    return "webview:" + tab.id.text();
}

size_t tab_count(const Browser& browser)
{
    return browser.order().get_untracked().size();
}

// One real click on the page's button asks for thirty windows and opens one tab; the next click opens one more; a
// link to a new window still opens its tab. The page's other calls answer null.
TEST(HostilePagesDisplay, OneClickOpensOneTabHoweverManyWindowsThePageAsksFor)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    FixtureServer server = start_fixture_server();
    ASSERT_TRUE(server.process) << "python3 could not serve the pages";
    fs::path home = native::display_testing::prepare_browser_home("open-loop");
    bool ran = false;
    std::vector<size_t> tabs;
    std::string nulled;
    std::vector<std::string> addresses;
    native::display_testing::run_browser_window(1024, 700, [&] {
        Browser browser = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(server.url("/window_open_loop.html"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Thirty windows"); }, 30));
        auto page = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(page);
        tabs.push_back(tab_count(browser));
        // Each click on the page it was made on, which the new tab has taken the place of.
        auto click_page = [&](double x, double y) {
            browser::select_tab(browser, page->id.text());
            ASSERT_TRUE(spin_until([&] { return native::display_testing::shown(webview_id(*page)); }, 10));
            spin_for(300);
            size_t before = tab_count(browser);
            click(webview_id(*page), std::pair(x, y));
            spin_until([&] { return tab_count(browser) > before; }, 10);
            // Long enough for the rest of the thirty to have come, had they been let through.
            spin_for(1500);
            tabs.push_back(tab_count(browser));
        };
        click_page(60, 40);
        screenshot(home / "open-loop-clicked.png");
        nulled = page_value(*page, "window.answers.filter(nulled => nulled).length");
        click_page(60, 40);
        click_page(60, 220);
        wayvane_model::Session session = qel_reactive::untrack([&] { return browser::session_from_browser(browser); });
        for (const auto& tab : session.tabs)
            addresses.push_back(tab.url);
        std::sort(addresses.begin(), addresses.end());
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(tabs, (std::vector<size_t> { 1, 2, 3, 4 })) << "one tab per click";
    EXPECT_EQ(nulled, "30") << "every call was made and answered null";
    EXPECT_EQ(addresses,
        (std::vector<std::string> { server.url("/opened.html?link"), server.url("/opened.html?n=0"),
            server.url("/opened.html?n=0"), server.url("/window_open_loop.html") }));
}

// A page that loops on alert() and a request, its tab closed with Ctrl+W while the alert shows: the page ends at
// once, its process with it, making no further request.
TEST(HostilePagesDisplay, ATabClosedWhileItsPageShowsADialogEndsThePage)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    FixtureServer server = start_fixture_server();
    ASSERT_TRUE(server.process) << "python3 could not serve the pages";
    fs::path home = native::display_testing::prepare_browser_home("alert-loop");
    bool ran = false;
    size_t at_close = 0;
    size_t afterwards = 0;
    size_t tabs_left = 0;
    bool page_ended = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        Browser browser = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address("example.org");
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Example Org"); }, 30));
        keys("key --clearmodifiers ctrl+t");
        ASSERT_TRUE(spin_until([&] { return tab_count(browser) == 2; }, 10));
        spin_for(300);
        type_address(server.url("/alert_loop.html"));
        // The first request comes before the first alert, the second once that alert is answered: none is.
        ASSERT_TRUE(spin_until([&] { return server.count("/ping") >= 1; }, 30));
        spin_for(1000);
        ASSERT_EQ(server.count("/ping"), 1u) << "the alert holds the page";
        screenshot(home / "alert-shown.png");
        size_t processes = web_processes::running_page_processes();
        keys("key --clearmodifiers ctrl+w");
        ASSERT_TRUE(spin_until([&] { return tab_count(browser) == 1; }, 10));
        at_close = server.count("/ping");
        page_ended = spin_until([&] { return web_processes::running_page_processes() < processes; }, 5);
        spin_for(3000);
        afterwards = server.count("/ping");
        tabs_left = tab_count(browser);
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(tabs_left, 1u);
    EXPECT_TRUE(page_ended) << "the closed page's process runs on";
    EXPECT_LE(afterwards, at_close + 1) << "the closed page ran on";
}

std::vector<store::Download> listed_downloads()
{
    return downloads::downloads_state().get_untracked();
}

std::string label_text(std::string_view id)
{
    GtkWidget* widget = native::display_testing::widget_of(id);
    return widget && GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : std::string();
}

// A page's "Download" buttons (download_button.html) met with real clicks: each asks its server about the file before
// it opens the file in a new window, one through a link it makes and clicks, one through window.open. The engine no
// longer counts the click by then, and both were refused without a word. Now each gets its one window, the download
// is asked about, saved and listed; the window the page opened by itself as it loaded is refused and told above the
// page, and the user can open it from there.
TEST(HostilePagesDisplay, ADownloadAPageStartsInTheUsersClickIsSavedAndARefusedWindowIsTold)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    FixtureServer server = start_fixture_server();
    ASSERT_TRUE(server.process) << "python3 could not serve the pages";
    fs::path home = native::display_testing::prepare_browser_home("download-button");
    bool ran = false;
    std::vector<std::string> saved;
    std::string told;
    std::vector<store::Download> listed;
    size_t asked_unasked = 0;
    native::display_testing::run_browser_window(1024, 700, [&] {
        Browser browser = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(server.url("/download_button.html"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Download buttons"); }, 30));
        auto page = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(page);
        EXPECT_TRUE(spin_until([] { return native::display_testing::shown("window_refused_notice"); }, 10))
            << "the window the page opened by itself is told";
        told = label_text("window_refused_notice");
        screenshot(home / "download-refused-told.png");
        auto folder = fixtures::fixture_downloads_folder();
        ASSERT_TRUE(folder);
        // Agrees to the download the click asks about, waits for its file, and closes the Downloads it shows.
        auto agree_and_save = [&](const std::string& name) {
            ASSERT_TRUE(spin_until([] { return drawn(dialog_button("Download")); }, 20)) << "asked about " << name;
            click_widget(dialog_button("Download"));
            fs::path file = *folder / name;
            if (spin_until(
                    [&] {
                        std::error_code error;
                        return fs::file_size(file, error) == 4096u;
                    },
                    30))
                saved.push_back(name);
            ASSERT_TRUE(spin_until([] { return native::display_testing::shown("library_done"); }, 10));
            screenshot(home / ("download-listed-" + std::to_string(saved.size()) + ".png"));
            click("library_done");
            ASSERT_TRUE(spin_until([] { return !native::display_testing::shown("library_done"); }, 10));
        };
        for (auto [y, name] : { std::pair(50.0, "tide.bin"), std::pair(150.0, "tide (1).bin") }) {
            browser::select_tab(browser, page->id.text());
            ASSERT_TRUE(spin_until([&] { return native::display_testing::shown(webview_id(*page)); }, 10));
            spin_for(300);
            click(webview_id(*page), std::pair(60.0, y));
            agree_and_save(name);
        }
        listed = listed_downloads();

        // Opened from the notice, the refused window is the user's own: its download is asked about.
        browser::select_tab(browser, page->id.text());
        ASSERT_TRUE(spin_until([] { return native::display_testing::shown("window_refused_open"); }, 10));
        click("window_refused_open");
        ASSERT_TRUE(spin_until([] { return drawn(dialog_button("Cancel")); }, 20));
        asked_unasked = server.count("/tide.bin?attachment=unasked");
        click_widget(dialog_button("Cancel"));
        EXPECT_TRUE(spin_until([] { return !native::display_testing::shown("window_refused_notice"); }, 10));
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_NE(told.find(server.url("/tide.bin?attachment=unasked")), std::string::npos) << told;
    EXPECT_EQ(saved, (std::vector<std::string> { "tide.bin", "tide (1).bin" }));
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& download : listed) {
        EXPECT_TRUE(std::holds_alternative<store::download_state::Done>(download.state)) << download.name;
        EXPECT_EQ(download.received, 4096u) << download.name;
    }
    EXPECT_EQ(server.count("/tide.bin?attachment"), 3u) << "each file asked for once, the refused one once opened";
    EXPECT_EQ(asked_unasked, 1u);
}

} // namespace
} // namespace qelapp::chrome
