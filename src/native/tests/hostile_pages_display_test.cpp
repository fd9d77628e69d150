// Hostile pages in the whole browser, in a real window under Xvfb, met with the real pointer and keyboard: a page
// that opens thirty windows from one click gets one tab per click, a page that loops on alert() ends when its tab
// is closed with Ctrl+W while its dialog shows, a page that sends its tab to a host of 64000 letters leaves the window
// answering, a look-alike host reads as its "xn--" form, and a page's "Download" buttons that open their file in a new
// window after a fetch save it, while the window the page opens by itself is refused and told. The pages are the web
// view's fixtures, served from 127.0.0.1 by a server that prints every request it answers, and the fixture web.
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
using native::display_testing::shown_tab_title;
using native::display_testing::type_address;
using native::display_testing::widget_of;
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

// The longest time the interface thread went without turning its loop while this lives, as a timer asking every 20 ms
// sees it.
class LoopStalls {
public:
    LoopStalls()
        : m_last(g_get_monotonic_time())
        , m_source(g_timeout_add(20, tick, this))
    { }
    ~LoopStalls() { g_source_remove(m_source); }
    LoopStalls(const LoopStalls&) = delete;
    LoopStalls& operator=(const LoopStalls&) = delete;

    double longest_seconds() const { return double(m_longest) / G_USEC_PER_SEC; }

private:
    static gboolean tick(gpointer data)
    {
        auto* self = static_cast<LoopStalls*>(data);
        gint64 now = g_get_monotonic_time();
        self->m_longest = std::max(self->m_longest, now - self->m_last);
        self->m_last = now;
        return G_SOURCE_CONTINUE;
    }

    gint64 m_last;
    gint64 m_longest { 0 };
    guint m_source;
};

// A page that sends its tab to a host of 64000 letters, which no resolver takes: while the tab loads and then shows
// the error page, the address bar, the tab and the page name the host cut to its end, and the window keeps answering
// (measuring the whole host stopped the interface thread for 10 to 20 s), real keys included.
TEST(HostilePagesDisplay, AHostTooLongForAnyResolverLeavesTheWindowAnswering)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    FixtureServer server = start_fixture_server();
    ASSERT_TRUE(server.process) << "python3 could not serve the pages";
    fs::path home = native::display_testing::prepare_browser_home("long-host");
    // As on a connected machine: on one with no route beyond it (the tests' own network, scripts/loopback-only), the
    // machine's network monitor has the failure called Offline. GLib's base monitor takes the network to be there.
    setenv("GIO_USE_NETWORK_MONITOR", "base", 1);
    bool ran = false;
    std::optional<browser::TabErrorKind> failure;
    double longest_stall = -1;
    double answered_after = -1;
    double answered_again_after = -1;
    std::string message;
    std::string entry;
    std::string tab_label;
    native::display_testing::run_browser_window(1024, 700, [&] {
        Browser browser = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        LoopStalls stalls;
        type_address(server.url("/long_host.html"));
        ASSERT_TRUE(spin_until([&] { return tab->load_error.get_untracked().has_value(); }, 60));
        failure = tab->load_error.get_untracked()->kind;
        // The error page is built, measured and drawn in the frames that follow: a key pressed now is answered after.
        auto seconds_to_answer = [&](const std::string& key, size_t tabs) {
            gint64 start = g_get_monotonic_time();
            keys("key --clearmodifiers " + key);
            spin_until([&] { return tab_count(browser) == tabs; }, 60);
            return double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
        };
        answered_after = seconds_to_answer("ctrl+t", 2);
        // Back on the error page, which is measured afresh.
        answered_again_after = seconds_to_answer("ctrl+w", 1);
        spin_for(500);
        if (GtkWidget* label = widget_of("error_message:" + tab->id.text()); label && GTK_IS_LABEL(label))
            message = gtk_label_get_text(GTK_LABEL(label));
        entry = native::display_testing::address_entry_text().text;
        tab_label = shown_tab_title();
        screenshot(home / "long-host.png");
        longest_stall = stalls.longest_seconds();
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(failure, browser::TabErrorKind::HostNotFound);
    EXPECT_LT(longest_stall, 2.0) << "seconds the interface thread stopped for";
    EXPECT_LT(answered_after, 2.0) << "seconds until Ctrl+T opened a tab";
    EXPECT_LT(answered_again_after, 2.0) << "seconds until Ctrl+W went back to the error page";
    const std::string cut = "\xe2\x80\xa6" + std::string(252, 'a');
    EXPECT_NE(message.find(cut), std::string::npos) << message.substr(0, 300);
    EXPECT_LT(message.size(), 600u);
    EXPECT_EQ(entry, cut);
    EXPECT_EQ(tab_label, cut);
}

// Untitled pages of hosts on the fixture web, so that their tabs and History rows show the address: a look-alike
// (Cyrillic а with Latin "pple"; Cyrillic throughout reading "apple" or, with a soft sign for b, "abc"; ideographic
// zeros in "google"; a dotless i in "linkedin"; a hyphen that is not "-") shows in its "xn--" form in the address bar,
// on the tab and in History, and nowhere as the word it imitates; a genuine name stays readable.
TEST(HostilePagesDisplay, LookAlikeHostsShowInTheirAsciiForm)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("look-alike");
    struct Case {
        std::string host;
        std::string shown;
        std::string imitated; // what the host must never read as
    };
    const std::vector<Case> cases = {
        { "xn--pple-43d.com", "xn--pple-43d.com", "\xd0\xb0pple.com" },
        { "xn--80ak6aa92e.com", "xn--80ak6aa92e.com", "\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.com" },
        { "xn--80a8a6a.com", "xn--80a8a6a.com", "\xd0\xb0\xd1\x8c\xd1\x81.com" },
        { "xn--ggle-gx3ca.com", "xn--ggle-gx3ca.com", "g\xe3\x80\x87\xe3\x80\x87gle.com" },
        { "xn--lnkedin-rfb.com", "xn--lnkedin-rfb.com", "l\xc4\xb1nkedin.com" },
        { "xn--abcdef-dg0c.com", "xn--abcdef-dg0c.com",
            "abc\xe2\x80\x90"
            "def.com" },
        { "xn--bcher-kva.example",
            "b\xc3\xbc"
            "cher.example",
            "" },
    };
    struct Seen {
        std::string entry;
        std::string tab_label;
        bool imitation_shown { false };
    };
    std::vector<Seen> seen;
    std::vector<std::string> history_labels;
    bool history_shown = false;
    bool imitation_in_history = false;
    native::display_testing::run_browser_window(1024, 900, [&] {
        Browser browser = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        auto imitation_shown = [&](const Case& c) {
            return !c.imitated.empty() && native::display_testing::label_reading([&](std::string_view text) {
                return text.find(c.imitated) != std::string_view::npos;
            }) != nullptr;
        };
        for (const Case& c : cases) {
            // A file the fixture web does not have: an empty page without a title.
            type_address(c.host + "/untitled.txt");
            ASSERT_TRUE(spin_until(
                [&] {
                    auto tab = browser::selected_tab_untracked(browser);
                    return tab && browser::tab_url_untracked(*tab).find(c.host) != std::string::npos
                        && !tab->progress.get_untracked().loading;
                },
                30))
                << c.host;
            spin_until([&] { return shown_tab_title() == c.shown; }, 10);
            spin_for(300);
            Seen now { native::display_testing::address_entry_text().text, shown_tab_title() };
            now.imitation_shown = imitation_shown(c);
            seen.push_back(now);
            screenshot(home / (c.host + ".png"));
        }
        // History names each page by its host once its title is gone.
        keys("key --clearmodifiers ctrl+y");
        history_shown = spin_until([] { return native::display_testing::shown("library_pane"); }, 10);
        auto read_history = [&] {
            std::vector<GtkWidget*> labels;
            native::display_testing::mapped_widgets_below(
                widget_of("library_pane"), [](GtkWidget* w) { return GTK_IS_LABEL(w); }, labels);
            history_labels.clear();
            for (GtkWidget* label : labels)
                history_labels.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
            return std::ranges::all_of(cases,
                [&](const Case& c) { return std::ranges::find(history_labels, c.shown) != history_labels.end(); });
        };
        spin_until(read_history, 20);
        spin_for(300);
        read_history();
        imitation_in_history = std::ranges::any_of(cases, imitation_shown);
        screenshot(home / "look-alike-history.png");
    });
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].entry, cases[i].shown) << cases[i].host << " in the address bar";
        EXPECT_EQ(seen[i].tab_label, cases[i].shown) << cases[i].host << " on its tab";
        EXPECT_FALSE(seen[i].imitation_shown) << cases[i].host << " reads as " << cases[i].imitated;
    }
    EXPECT_TRUE(history_shown) << "Control+Y showed History";
    for (const Case& c : cases)
        EXPECT_TRUE(std::ranges::find(history_labels, c.shown) != history_labels.end()) << c.host << " in History";
    EXPECT_FALSE(imitation_in_history) << "a look-alike read as the word it imitates with History shown";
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
// is asked about, saved and listed, and the tab opened for it alone closes once it is answered, the page shown again;
// the window the page opened by itself as it loaded is refused and told above the page, and the user can open it
// from there.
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
    // After each download was answered: the window's tabs, and whether the page's own tab is the one shown.
    std::vector<std::pair<size_t, bool>> tabs_after;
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
        // The tab the download was opened in goes once the download is answered, and the page's is shown again.
        auto note_tabs = [&] {
            spin_until([&] { return browser.order().get_untracked().size() == 1; }, 10);
            tabs_after.emplace_back(
                browser.order().get_untracked().size(), browser.selected().get_untracked() == page->id.text());
        };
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
            note_tabs();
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
        note_tabs();
        spin_for(500);
        screenshot(home / "download-tabs-left.png");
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
    EXPECT_EQ(tabs_after, (std::vector<std::pair<size_t, bool>>(3, { 1u, true })))
        << "each tab opened for a download alone closes, back to the page";
}

} // namespace
} // namespace qelapp::chrome
