// The library pane of the whole browser in a real window under Xvfb, offline on the fixture web with the library in
// memory: two pages are visited, the pane is opened from the toolbar and switched to
// History with the real pointer, a typed search filters it and a row's remove button deletes its entry. A link of the
// fixture web downloads a file into the fixture download folder, shown in the Downloads pane; a download that stalls
// on a loopback server is cancelled from its row.
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "downloads/downloads.hpp"
#include "fixtures/fixture_web.hpp"
#include "library/bench/library_fill.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "main_loop.hpp"
#include "native/backend.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/app_dirs.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/lists.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "store/library_store.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "display_pointer.hpp"

namespace qelapp::library {
namespace {

namespace fs = std::filesystem;
using chrome::Browser;
using qel_toolkit_gtk::display_testing::App;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

using native::display_testing::run_while_spinning;

std::optional<qel_core::tree::NodeId> library_display_node(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) { return tree.find_by_id(id); });
}

GtkWidget* library_display_widget(std::string_view id)
{
    auto node = library_display_node(id);
    if (!node)
        return nullptr;
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        const auto* n = gtk ? gtk->node(*node) : nullptr;
        return n && n->widget ? n->widget.gtk() : nullptr;
    });
}

// The browser's window as the pointer helpers take it.
App library_display_app(GtkWidget* inside)
{
    App app;
    app.window = GTK_WINDOW(gtk_widget_get_root(inside));
    return app;
}

void library_display_click(std::string_view id, double fx = 0.5, double fy = 0.5)
{
    GtkWidget* widget = library_display_widget(id);
    ASSERT_TRUE(widget) << id;
    App app = library_display_app(widget);
    spin_until([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }, 10);
    qel_toolkit_gtk::display_testing::click_widget_at(
        app, widget, gtk_widget_get_width(widget) * fx, gtk_widget_get_height(widget) * fy);
}

// The button showing `label` inside a widget (a segment of a section switcher), searched depth first.
GtkWidget* library_display_button_labelled(GtkWidget* widget, const char* label)
{
    if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = library_display_button_labelled(child, label))
            return found;
    return nullptr;
}

// A click in the middle of the switcher's segment that shows `label`.
void library_display_click_segment(std::string_view id, const char* label)
{
    GtkWidget* picker = library_display_widget(id);
    ASSERT_TRUE(picker) << id;
    GtkWidget* segment = library_display_button_labelled(picker, label);
    ASSERT_TRUE(segment) << label;
    App app = library_display_app(segment);
    qel_toolkit_gtk::display_testing::click_widget_at(
        app, segment, gtk_widget_get_width(segment) / 2.0, gtk_widget_get_height(segment) / 2.0);
}

void library_display_type(std::string_view any_id, const std::string& text)
{
    GtkWidget* widget = library_display_widget(any_id);
    ASSERT_TRUE(widget) << any_id;
    App app = library_display_app(widget);
    qel_toolkit_gtk::display_testing::hold_display_input();
    std::string command = "xdotool windowfocus --sync " + qel_toolkit_gtk::display_testing::window_xid(app)
        + " type --delay 20 '" + text + "'";
    EXPECT_EQ(run_while_spinning(command), 0) << command;
}

bool library_display_loaded(const Browser& browser, std::string_view title)
{
    auto tab = browser::selected_tab_untracked(browser);
    return tab && tab->title.get_untracked() == title && !tab->progress.get_untracked().loading;
}

// Visits a fixture page in the selected tab as a followed link would, and waits for its title.
void library_display_visit(const Browser& browser, const std::string& address, std::string_view title)
{
    browser::navigate_selected(browser, address, false);
    EXPECT_TRUE(spin_until([&] { return library_display_loaded(browser, title); }, 30)) << address;
}

// The history rows shown, by record id (the fixture library is fresh: ids start at 1).
std::vector<int> library_display_rows()
{
    std::vector<int> shown;
    for (int id = 1; id <= 8; ++id) {
        if (library_display_node("history_row:" + std::to_string(id)))
            shown.push_back(id);
    }
    return shown;
}

void library_display_shot(const fs::path& shot)
{
    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    std::printf("screenshot %s\n", shot.c_str());
}

struct LibraryDisplaySeen {
    bool ran { false };
    std::vector<int> rows_at_open;
    std::vector<int> rows_filtered;
    std::vector<int> rows_after_delete;
    std::vector<int> rows_after_revisit;
    int deleted { 0 };
    std::string filtered_url;
};

void library_display_drive(LibraryDisplaySeen& seen, const fs::path& folder)
{
    std::optional<chrome::Chrome> window = chrome::latest_window_chrome();
    ASSERT_TRUE(window);
    Browser browser = window->browser;
    ASSERT_TRUE(spin_until([] { return library_display_widget("address") != nullptr; }, 20));
    spin_for(500);

    library_display_visit(browser, "https://example.com/", "Example Domain");
    library_display_visit(browser, "https://example.net/", "Example Net");

    // The toolbar's library button opens the pane; its section switcher's History segment shows the history.
    library_display_click("library");
    ASSERT_TRUE(spin_until([] { return library_display_widget("library_page") != nullptr; }, 10));
    spin_for(300);
    library_display_click_segment("library_page", "History");
    EXPECT_TRUE(spin_until([] { return library_display_rows().size() == 2; }, 20));
    seen.rows_at_open = library_display_rows();
    spin_for(300);
    library_display_shot(folder / "library-history.png");

    // Typing into the search field filters the history.
    library_display_click("library_search");
    library_display_type("library_search", "example.net");
    EXPECT_TRUE(spin_until([] { return library_display_rows().size() == 1; }, 20));
    seen.rows_filtered = library_display_rows();
    spin_for(300);
    library_display_shot(folder / "library-filtered.png");

    // The shown row's remove button deletes its entry while the filter is active: the list is empty then and says
    // that nothing matches.
    std::vector<int> rows = library_display_rows();
    ASSERT_EQ(rows.size(), 1u);
    seen.deleted = rows.front();
    library_display_click("history_remove:" + std::to_string(seen.deleted));
    EXPECT_TRUE(spin_until([] { return library_display_node("history_empty").has_value(); }, 20));
    seen.rows_after_delete = library_display_rows();
    spin_for(300);
    library_display_shot(folder / "library-deleted.png");

    // The page recorded again while the filter finds nothing, as a finished load records it: the list reads the
    // history afresh and shows the new entry.
    library::complete_write(library::submit_record_visit(library::library_jobs_worker(), "https://example.net/",
                                std::string("Example Net"), false),
        library::WriteReport::RecordVisit);
    EXPECT_TRUE(spin_until([] { return library_display_rows().size() == 1; }, 20));
    seen.rows_after_revisit = library_display_rows();
    seen.ran = true;
}

TEST(LibraryDisplay, HistoryShowsVisitedPagesFiltersAndDeletesByTheRowButton)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("library");
    LibraryDisplaySeen seen;
    native::display_testing::run_browser_window(1100, 720, [&] { library_display_drive(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.rows_at_open.size(), 2u);
    ASSERT_EQ(seen.rows_filtered.size(), 1u);
    EXPECT_TRUE(seen.rows_after_delete.empty()) << "the deleted entry's row is gone";
    ASSERT_EQ(seen.rows_after_revisit.size(), 1u) << "the page visited again under the same filter shows";
    EXPECT_NE(seen.rows_after_revisit.front(), seen.deleted);
}

// GLib's warnings and criticals (GTK's among them) written since the first call, each still written as before.
std::vector<std::string>& library_display_warnings()
{
    static std::vector<std::string> seen;
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
                if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
                    std::string line;
                    for (gsize i = 0; i < count; ++i) {
                        std::string_view key = fields[i].key;
                        if ((key == "GLIB_DOMAIN" || key == "MESSAGE") && fields[i].length < 0)
                            line += (line.empty() ? "" : ": ") + std::string(static_cast<const char*>(fields[i].value));
                    }
                    seen.push_back(std::move(line));
                }
                return g_log_writer_default(level, fields, count, nullptr);
            },
            nullptr, nullptr);
    });
    return seen;
}

struct RemovedRowsSeen {
    bool ran { false };
    // After each click on a remove button: the rows left, and what GLib warned of meanwhile.
    std::vector<std::vector<int>> rows_left;
    std::vector<std::vector<std::string>> warned;
};

// Each remove button takes its row with the real pointer, the first, the last and the only one left, and the list
// reloads its rows around the gap without touching a cell it let go of.
void removed_rows_drive(RemovedRowsSeen& seen, const fs::path& folder)
{
    std::optional<chrome::Chrome> window = chrome::latest_window_chrome();
    ASSERT_TRUE(window);
    Browser browser = window->browser;
    ASSERT_TRUE(spin_until([] { return library_display_widget("address") != nullptr; }, 20));
    spin_for(500);
    library_display_visit(browser, "https://example.com/", "Example Domain");
    library_display_visit(browser, "https://example.net/", "Example Net");
    library_display_visit(browser, "https://example.org/", "Example Org");
    library_display_click("library");
    ASSERT_TRUE(spin_until([] { return library_display_widget("library_page") != nullptr; }, 10));
    spin_for(300);
    library_display_click_segment("library_page", "History");
    ASSERT_TRUE(spin_until([] { return library_display_rows().size() == 3; }, 20));
    spin_for(300);
    library_display_warnings().clear();
    // Newest first: the row at the top, then the one at the foot, then the one left.
    for (int removed : { 3, 1, 2 }) {
        size_t before = library_display_rows().size();
        library_display_click("history_remove:" + std::to_string(removed));
        spin_until([&] { return library_display_rows().size() + 1 == before; }, 20);
        // A few frames more, for the rows rebound after the reload.
        spin_for(400);
        seen.rows_left.push_back(library_display_rows());
        seen.warned.push_back(std::exchange(library_display_warnings(), {}));
    }
    library_display_shot(folder / "library-removed.png");
    seen.ran = true;
}

TEST(LibraryDisplay, EachRowsRemoveButtonTakesItsRowAndWarnsOfNothing)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("library-remove");
    library_display_warnings();
    RemovedRowsSeen seen;
    native::display_testing::run_browser_window(1100, 720, [&] { removed_rows_drive(seen, home); });

    ASSERT_TRUE(seen.ran);
    const std::vector<std::vector<int>> left { { 1, 2 }, { 2 }, {} };
    EXPECT_EQ(seen.rows_left, left);
    ASSERT_EQ(seen.warned.size(), 3u);
    for (size_t at = 0; at < seen.warned.size(); ++at)
        EXPECT_TRUE(seen.warned[at].empty()) << "removal " << at + 1 << ": " << seen.warned[at].front();
}

// Pages loaded one after another in a tab, each as soon as the one before has shown: a page that loads within a few
// milliseconds is recorded like a slow one, once per load, with its own title.
struct InARowSeen {
    bool ran { false };
    std::map<std::string, std::pair<std::string, uint64_t>> entries; // address → title, visits
};

void in_a_row_drive(InARowSeen& seen, const std::vector<std::pair<std::string, std::string>>& pages, int rounds)
{
    std::optional<chrome::Chrome> window = chrome::latest_window_chrome();
    ASSERT_TRUE(window);
    Browser browser = window->browser;
    ASSERT_TRUE(spin_until([] { return library_display_widget("address") != nullptr; }, 20));
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [address, title] : pages)
            library_display_visit(browser, address, title);
    }
    auto recorded = [&] {
        seen.entries.clear();
        for (const auto& [address, title] : pages) {
            auto found = library::submit_search_library(library::library_jobs_worker(), address, true).wait();
            if (!found)
                continue;
            for (const auto& entry : *found) {
                if (entry.url == address)
                    seen.entries[address] = { entry.title, uint64_t(entry.visits) };
            }
        }
        return std::all_of(pages.begin(), pages.end(), [&](const auto& page) {
            auto it = seen.entries.find(page.first);
            return it != seen.entries.end() && it->second.second >= uint64_t(rounds) && it->second.first == page.second;
        });
    };
    // A visit is stored as its load commits and its title as the page names it, a moment later.
    spin_until(recorded, 10);
    seen.ran = true;
}

TEST(LibraryDisplay, PagesLoadedOneAfterAnotherAreEachRecordedWithTheirTitles)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("library-in-a-row");
    const std::vector<std::pair<std::string, std::string>> pages {
        { "https://example.com/", "Example Domain" },
        { "https://example.com/about.html", "About Example Domain" },
        { "https://example.org/", "Example Org" },
        { "https://example.net/", "Example Net" },
    };
    constexpr int rounds = 3;
    InARowSeen seen;
    native::display_testing::run_browser_window(1100, 720, [&] { in_a_row_drive(seen, pages, rounds); });

    ASSERT_TRUE(seen.ran);
    for (const auto& [address, title] : pages) {
        SCOPED_TRACE(address);
        auto it = seen.entries.find(address);
        ASSERT_NE(it, seen.entries.end()) << "no visit recorded";
        EXPECT_EQ(it->second.first, title);
        EXPECT_EQ(it->second.second, uint64_t(rounds));
    }
}

// The texts of the labels inside a widget, joined, and whether a widget named "history_row:…" is among them.
void library_display_row_text(GtkWidget* widget, std::string& text, bool& entry)
{
    if (g_str_has_prefix(gtk_widget_get_name(widget), "history_row:"))
        entry = true;
    if (GTK_IS_LABEL(widget))
        text += std::string(gtk_label_get_text(GTK_LABEL(widget))) + " ";
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        library_display_row_text(child, text, entry);
}

// What the history list shows in view: the entry rows' texts (date headings left out), or an empty list when a row in
// view shows nothing at all.
std::vector<std::string> library_display_rows_in_view()
{
    GtkWidget* outer = library_display_widget("history_list");
    GtkListView* view = outer ? qel_toolkit_gtk::list_view_inside(outer) : nullptr;
    if (!view)
        return {};
    std::vector<std::string> rows;
    double height = gtk_widget_get_height(GTK_WIDGET(view));
    for (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(view)); row; row = gtk_widget_get_next_sibling(row)) {
        graphene_rect_t bounds;
        if (!gtk_widget_get_child_visible(row) || !gtk_widget_compute_bounds(row, GTK_WIDGET(view), &bounds)
            || bounds.size.height <= 0 || bounds.origin.y >= height || bounds.origin.y + bounds.size.height <= 0)
            continue;
        std::string text;
        bool entry = false;
        library_display_row_text(row, text, entry);
        if (text.find_first_not_of(' ') == std::string::npos)
            return {};
        if (entry)
            rows.push_back(text);
    }
    return rows;
}

// Whether the list shows entry rows in view, each of them matching the word.
bool library_display_rows_match(const std::string& word)
{
    std::vector<std::string> rows = library_display_rows_in_view();
    return rows.size() >= 5 && std::all_of(rows.begin(), rows.end(), [&](const std::string& text) {
        return text.find(word) != std::string::npos;
    });
}

struct LibraryManySeen {
    bool ran { false };
    bool unfiltered { false };
    bool filtered { false };
    bool scrolled { false };
    bool narrowed { false };
    // The rows in view when each step ended, so that a failed step shows its own.
    std::vector<std::string> filtered_rows;
    std::vector<std::string> scrolled_rows;
    std::vector<std::string> narrowed_rows;
};

void library_many_drive(LibraryManySeen& seen, const fs::path& folder)
{
    ASSERT_TRUE(spin_until([] { return library_display_widget("address") != nullptr; }, 30));
    library_display_click("library");
    ASSERT_TRUE(spin_until([] { return library_display_widget("library_page") != nullptr; }, 10));
    spin_for(300);
    library_display_click_segment("library_page", "History");
    seen.unfiltered = spin_until([] { return library_display_rows_in_view().size() >= 5; }, 30);

    // Each row in view follows the typed filter: none keeps what it showed before, none is left blank.
    library_display_click("library_search");
    library_display_type("library_search", "harbor");
    seen.filtered = spin_until([] { return library_display_rows_match("harbor"); }, 30);
    seen.filtered_rows = library_display_rows_in_view();

    // Rows the real wheel brings into view show their entries too.
    GtkWidget* outer = library_display_widget("history_list");
    ASSERT_TRUE(outer);
    GtkListView* view = qel_toolkit_gtk::list_view_inside(outer);
    ASSERT_TRUE(view);
    GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
    App app = library_display_app(outer);
    qel_toolkit_gtk::display_testing::pointer_at(app, GTK_WIDGET(view), 200, 100, "click --repeat 15 --delay 40 5");
    seen.scrolled = spin_until([&] { return gtk_adjustment_get_value(adjustment) > 300; }, 20)
        && spin_until([] { return library_display_rows_match("harbor"); }, 20);
    seen.scrolled_rows = library_display_rows_in_view();
    library_display_shot(folder / "library-many-scrolled.png");

    // Another word typed over the whole text while the list is scrolled replaces the rows again.
    library_display_click("library_search");
    qel_toolkit_gtk::display_testing::press_keys(app, "ctrl+a");
    library_display_type("library_search", "tides");
    seen.narrowed = spin_until([] { return library_display_rows_match("tides"); }, 30);
    seen.narrowed_rows = library_display_rows_in_view();
    seen.ran = true;
}

TEST(LibraryDisplay, TypingAFilterOverManyVisitsShowsOnlyMatchingRowsAlsoAsTheListScrolls)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("library-many");
    unsetenv("WAYVANE_MEMORY_LIBRARY");
    auto data = qel_spec::app_data_dir();
    ASSERT_TRUE(data);
    {
        // A date heading among the first rows, whatever the time: the filter turns rows in view into headings and back.
        auto worker = store::open_library_worker({ *data });
        bench::fill(*worker, bench::Newest::AfterMidnight);
        auto ended = worker->when_ended();
        worker.reset();
        (void)ended.wait();
    }
    LibraryManySeen seen;
    native::display_testing::run_browser_window(1100, 720, [&] { library_many_drive(seen, home); });
    setenv("WAYVANE_MEMORY_LIBRARY", "1", 1);

    ASSERT_TRUE(seen.ran);
    auto shown = [](const std::vector<std::string>& rows) { return fmt::format("{}", fmt::join(rows, "\n")); };
    EXPECT_TRUE(seen.unfiltered);
    EXPECT_TRUE(seen.filtered) << shown(seen.filtered_rows);
    EXPECT_TRUE(seen.scrolled) << shown(seen.scrolled_rows);
    EXPECT_TRUE(seen.narrowed) << shown(seen.narrowed_rows);
}

// ---- Downloads ----

// A loopback server whose one download sends its head and a first part of its body, then stalls until stopped.
class StallingDownloadServer {
public:
    StallingDownloadServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(m_socket, 8) == 0) {
            socklen_t length = sizeof address;
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~StallingDownloadServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    uint16_t port() const { return m_port; }

private:
    void serve()
    {
        std::vector<int> open;
        while (!m_stop) {
            pollfd waiting { m_socket, POLLIN, 0 };
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                continue;
            std::string request;
            char buffer[2048];
            // A connection opened ahead of time may never send anything: it is closed after a while unanswered.
            while (request.find("\r\n\r\n") == std::string::npos && !m_stop) {
                pollfd readable { client, POLLIN, 0 };
                if (::poll(&readable, 1, 2000) <= 0)
                    break;
                ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, size_t(got));
            }
            std::string head;
            if (request.starts_with("GET /slow-tide.bin ")) {
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Content-Disposition: attachment; filename=\"slow-tide.bin\"\r\nContent-Length: 1000000\r\n\r\n"
                    + std::string(4096, 'x');
            } else {
                head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            open.push_back(client);
        }
        for (int client : open)
            ::close(client);
    }

    int m_socket { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

qel::Task<void> library_display_ask_page(
    browser::TabState tab, std::string script, std::shared_ptr<std::optional<std::string>> answer)
{
    auto reply = co_await tab.web_view->evaluate(std::move(script));
    *answer = reply ? *reply : std::string("error");
}

std::string library_display_page_value(const browser::TabState& tab, std::string script)
{
    auto answer = std::make_shared<std::optional<std::string>>();
    qel_core::present::spawn_local_task(library_display_ask_page(tab, std::move(script), answer));
    spin_until([&] { return answer->has_value(); }, 10);
    return answer->value_or("no answer");
}

GtkWidget* library_display_button_labelled(GtkWidget* widget, std::string_view label)
{
    if (GTK_IS_BUTTON(widget)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(widget));
        if (text && label == text)
            return widget;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = library_display_button_labelled(child, label))
            return found;
    return nullptr;
}

// The shown dialog's button with the label, in any window but the browser's.
GtkWidget* library_display_dialog_button(GtkWindow* browser_window, std::string_view label)
{
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
        g_object_unref(window);
        if (window == browser_window || !gtk_widget_get_mapped(GTK_WIDGET(window)))
            continue;
        if (GtkWidget* button = library_display_button_labelled(GTK_WIDGET(window), label))
            return button;
    }
    return nullptr;
}

// Accepts the download confirmation with the real pointer on its Download button.
void library_display_accept_download(GtkWindow* browser_window)
{
    GtkWidget* button = nullptr;
    ASSERT_TRUE(spin_until(
        [&] { return (button = library_display_dialog_button(browser_window, "Download")) != nullptr; }, 20));
    App dialog;
    dialog.window = GTK_WINDOW(gtk_widget_get_root(button));
    qel_toolkit_gtk::display_testing::click_widget_at(
        dialog, button, gtk_widget_get_width(button) / 2.0, gtk_widget_get_height(button) / 2.0);
    EXPECT_TRUE(spin_until([&] { return library_display_dialog_button(browser_window, "Download") == nullptr; }, 10));
}

std::optional<store::Download> library_display_download(std::string_view name)
{
    for (const auto& download : downloads::downloads_state().get_untracked())
        if (download.name == name)
            return download;
    return std::nullopt;
}

std::string library_display_label(std::string_view id)
{
    GtkWidget* widget = library_display_widget(id);
    return widget && GTK_IS_LABEL(widget) ? std::string(gtk_label_get_text(GTK_LABEL(widget))) : std::string();
}

struct DownloadDisplaySeen {
    bool ran { false };
    bool running_seen { false };
    bool done { false };
    browser::LibrarySection section { browser::LibrarySection::Bookmarks };
    std::string location;
    std::string saved_bytes;
    std::string served_bytes;
    std::string done_status;
    bool row_shown { false };
    bool stalled_running { false };
    std::string stalled_status_before;
    std::string canceled_reason;
    std::string canceled_status;
};

void download_display_drive(DownloadDisplaySeen& seen, const fs::path& folder, uint16_t port)
{
    std::optional<chrome::Chrome> window = chrome::latest_window_chrome();
    ASSERT_TRUE(window);
    Browser browser = window->browser;
    ASSERT_TRUE(spin_until([] { return library_display_widget("address") != nullptr; }, 20));
    GtkWindow* browser_window = GTK_WINDOW(gtk_widget_get_root(library_display_widget("address")));
    spin_for(500);

    // Every state the list takes is kept, so a download that runs only briefly is still seen running.
    auto states = std::make_shared<std::vector<downloads::DownloadList>>();
    qel_reactive::NodeKey watcher = qel_reactive::create_root_owner();
    qel_reactive::with_owner(watcher,
        [&] { qel_reactive::create_effect([states] { states->push_back(downloads::downloads_state().get()); }); });

    library_display_visit(browser, "https://tide-files.example/", "Tide Files");
    auto tab = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(tab);
    // The link's middle, in the view's own pixels, clicked with the real pointer.
    std::string middle = library_display_page_value(*tab,
        "(() => { const r = document.getElementById('tide-download').getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(middle.c_str(), "[%d,%d]", &x, &y), 2) << middle;
    std::printf("the download link's middle: %d, %d\n", x, y);
    GtkWidget* view = library_display_widget("webview:" + tab->id.text());
    ASSERT_TRUE(view);
    App app = library_display_app(view);
    qel_toolkit_gtk::display_testing::click_widget_at(app, view, x, y);
    library_display_accept_download(browser_window);

    EXPECT_TRUE(spin_until(
        [] {
            auto download = library_display_download("tide-table.txt");
            return download && store::is_done(*download);
        },
        20));
    auto download = library_display_download("tide-table.txt");
    ASSERT_TRUE(download);
    seen.done = store::is_done(*download);
    seen.location = download->location;
    for (const auto& list : *states)
        for (const auto& entry : list)
            if (entry.id == download->id && store::is_running(entry))
                seen.running_seen = true;
    seen.section = browser.library_section.get_untracked();
    std::ifstream saved(download->location, std::ios::binary);
    seen.saved_bytes.assign(std::istreambuf_iterator<char>(saved), {});
    seen.served_bytes = fixtures::fixture_http_response("https://tide-files.example/download/tide-table.txt").body;
    std::string id = std::to_string(download->id);
    seen.row_shown = spin_until([&] { return library_display_widget("download_row:" + id) != nullptr; }, 10);
    // The row follows the list a frame later: it may still read the running download's bytes.
    spin_until([&] { return library_display_label("download_status:" + id) == "105 bytes"; }, 5);
    seen.done_status = library_display_label("download_status:" + id);
    spin_for(300);
    library_display_shot(folder / "library-downloads-done.png");

    // A download that stalls after its first bytes runs until its row's cancel button stops it.
    browser::navigate_selected(browser, "http://127.0.0.1:" + std::to_string(port) + "/slow-tide.bin", false);
    library_display_accept_download(browser_window);
    EXPECT_TRUE(spin_until(
        [] {
            auto slow = library_display_download("slow-tide.bin");
            return slow && store::is_running(*slow) && slow->received > 0;
        },
        20));
    auto slow = library_display_download("slow-tide.bin");
    ASSERT_TRUE(slow);
    seen.stalled_running = store::is_running(*slow);
    std::string slow_id = std::to_string(slow->id);
    spin_until([&] { return library_display_widget("download_dismiss:" + slow_id) != nullptr; }, 10);
    seen.stalled_status_before = library_display_label("download_status:" + slow_id);
    spin_for(300);
    library_display_shot(folder / "library-downloads-running.png");
    library_display_click("download_dismiss:" + slow_id);
    EXPECT_TRUE(spin_until(
        [] {
            auto slow = library_display_download("slow-tide.bin");
            return slow && !store::is_running(*slow);
        },
        20));
    slow = library_display_download("slow-tide.bin");
    if (slow)
        if (auto* failed = std::get_if<store::download_state::Failed>(&slow->state))
            seen.canceled_reason = failed->reason;
    spin_until([&] { return library_display_label("download_status:" + slow_id) == "Canceled"; }, 10);
    seen.canceled_status = library_display_label("download_status:" + slow_id);
    spin_for(300);
    library_display_shot(folder / "library-downloads-canceled.png");
    qel_reactive::dispose_owner(watcher);
    seen.ran = true;
}

TEST(LibraryDisplay, AFixtureLinkDownloadsItsFileAndARunningDownloadIsCanceledFromItsRow)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("downloads");
    StallingDownloadServer server;
    ASSERT_NE(server.port(), 0);
    DownloadDisplaySeen seen;
    native::display_testing::run_browser_window(1100, 720, [&] { download_display_drive(seen, home, server.port()); });

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.running_seen) << "the download was listed running before it was done";
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(seen.section, browser::LibrarySection::Downloads) << "the Downloads pane is shown";
    EXPECT_TRUE(seen.row_shown);
    EXPECT_EQ(seen.done_status, "105 bytes");
    auto folder = fixtures::fixture_downloads_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::path(seen.location), *folder / "tide-table.txt");
    EXPECT_FALSE(seen.served_bytes.empty());
    EXPECT_EQ(seen.saved_bytes, seen.served_bytes) << "the saved file holds the served bytes";
    EXPECT_TRUE(seen.stalled_running);
    EXPECT_NE(seen.stalled_status_before, "Canceled");
    EXPECT_EQ(seen.canceled_reason, "canceled");
    EXPECT_EQ(seen.canceled_status, "Canceled");
}

} // namespace
} // namespace qelapp::library
