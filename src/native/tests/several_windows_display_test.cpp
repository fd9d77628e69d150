// The browser with several windows, in real windows under Xvfb driven with real keys and the pointer. The stored tab
// session is the oldest open window's: with the first of three windows closed by its title-bar button while work goes
// on in the others, Ctrl+Q stores the second window's tabs (the oldest still open), and a start shows them; not those
// of the window closed, nor the newest window's. The pages come from a server on 127.0.0.1, off the fixture web (which
// keeps no session). The automation server this process runs answers as mounted what is shown now: the ids of closed
// tabs, of a closed sheet and of a closed window leave its list.
#include "browser/app_entry.hpp"
#include "browser/session_store.hpp"
#include "browser/state.hpp"
#include "chrome/window_root.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_script/server.hpp"
#include "wayvane_model/tabs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopback_pages.hpp"

// Last: it brings the X11 header.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome::several_windows_testing {
namespace {

namespace fs = std::filesystem;
using namespace native::display_testing;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

struct SessionWindow {
    GtkWindow* window { nullptr };
    browser::Browser browser;
};

std::string xid_of(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return GDK_IS_X11_SURFACE(surface) ? std::to_string(gdk_x11_surface_get_xid(surface)) : std::string();
}

// Real keys into the window, raised and given the keyboard focus first.
void keys_into(GtkWindow* window, const std::string& arguments)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    std::string xid = xid_of(window);
    ASSERT_FALSE(xid.empty());
    EXPECT_EQ(run_while_spinning("xdotool windowraise " + xid + " windowfocus --sync " + xid + " " + arguments), 0)
        << arguments;
}

// The address typed into the window's selected tab; answers once its page has loaded.
bool load_in(const SessionWindow& shown, loopback_pages::Server& server, const std::string& path)
{
    keys_into(shown.window, "key --clearmodifiers ctrl+l");
    spin_for(150);
    keys_into(shown.window, "type --delay 15 '" + server.url(path) + "'");
    spin_for(100);
    keys_into(shown.window, "key Return");
    return spin_until(
        [&] {
            auto tab = browser::selected_tab_untracked(shown.browser);
            return server.count("get " + path + " ") > 0 && tab && browser::tab_url_untracked(*tab).ends_with(path)
                && !tab->progress.get_untracked().loading;
        },
        30);
}

// Ctrl+T, then the address, in the window.
bool load_in_new_tab(const SessionWindow& shown, loopback_pages::Server& server, const std::string& path)
{
    size_t tabs = shown.browser.order().get_untracked().size();
    keys_into(shown.window, "key --clearmodifiers ctrl+t");
    return spin_until([&] { return shown.browser.order().get_untracked().size() == tabs + 1; }, 10)
        && load_in(shown, server, path);
}

// Ctrl+N pressed in the window: the window it opened.
std::optional<SessionWindow> open_from(GtkWindow* from, const std::vector<SessionWindow>& known)
{
    keys_into(from, "key --clearmodifiers ctrl+n");
    GtkWindow* opened = nullptr;
    spin_until(
        [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item && !opened; item = item->next) {
                auto* window = static_cast<GtkWindow*>(item->data);
                bool new_one = std::none_of(
                    known.begin(), known.end(), [&](const SessionWindow& shown) { return shown.window == window; });
                if (GTK_IS_APPLICATION_WINDOW(window) && gtk_widget_get_mapped(GTK_WIDGET(window)) && new_one)
                    opened = window;
            }
            g_list_free(windows);
            return opened != nullptr;
        },
        20);
    if (!opened)
        return std::nullopt;
    settle_window(GTK_WIDGET(opened));
    return SessionWindow { opened, window_browser() };
}

// The paths of the stored session's tabs, as the preference store holds them.
std::vector<std::string> stored_paths()
{
    wayvane_model::Session session
        = wayvane_model::session_from_json(qel_part_preferences::prefs_file_read(browser::session_key).value_or(""));
    std::vector<std::string> paths;
    for (const auto& tab : session.tabs) {
        size_t path = tab.url.find('/', tab.url.find("//") == std::string::npos ? 0 : tab.url.find("//") + 2);
        paths.push_back(path == std::string::npos ? tab.url : tab.url.substr(path));
    }
    return paths;
}

struct ClosedFirstSeen {
    bool ran { false };
    bool first_closed { false };
    std::vector<std::string> stored_after_close;
};

void work_in_three_windows(ClosedFirstSeen& seen, loopback_pages::Server& server, const fs::path& home)
{
    ASSERT_TRUE(window_shown());
    std::vector<SessionWindow> windows;
    windows.push_back({ GTK_WINDOW(gtk_widget_get_root(widget_of("address"))), window_browser() });
    ASSERT_TRUE(load_in(windows[0], server, "/first-a"));
    for (const char* path : { "/second-a", "/third-a" }) {
        auto opened = open_from(windows.back().window, windows);
        ASSERT_TRUE(opened) << "Ctrl+N opened no window";
        windows.push_back(*opened);
        ASSERT_TRUE(load_in(windows.back(), server, path));
    }
    ASSERT_TRUE(load_in_new_tab(windows[1], server, "/second-b"));

    // The first window closed with the pointer, by its title bar's close button.
    GtkWidget* close = mapped_widget_below(GTK_WIDGET(windows[0].window),
        [](GtkWidget* widget) { return GTK_IS_BUTTON(widget) && gtk_widget_has_css_class(widget, "close"); });
    ASSERT_TRUE(close);
    GtkWidget* closing = GTK_WIDGET(windows[0].window);
    g_object_add_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
    click_widget(close);
    seen.first_closed = spin_until([&] { return closing == nullptr; }, 10);
    if (closing)
        g_object_remove_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
    ASSERT_TRUE(seen.first_closed);
    windows.erase(windows.begin());
    spin_for(500);
    browser::session_store_flush();
    seen.stored_after_close = stored_paths();

    // Work goes on in both windows left; then Ctrl+Q in the newest.
    ASSERT_TRUE(load_in_new_tab(windows[0], server, "/second-c"));
    ASSERT_TRUE(load_in(windows[1], server, "/third-b"));
    screenshot(home / "two-windows-left.png");
    seen.ran = true;
    keys_into(windows[1].window, "key --clearmodifiers ctrl+q");
}

struct RestartSeen {
    bool ran { false };
    std::vector<std::string> tabs;
    size_t strip_tabs { 0 };
};

TEST(SeveralWindowsDisplay, TheSessionIsTheOldestOpenWindowsOnceTheFirstWasClosed)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = prepare_browser_home("session-windows");
    const std::vector<std::string> second_window = { "/second-a", "/second-b", "/second-c" };

    qel::testing::run_in_own_process("three windows, the first closed", [&] {
        loopback_pages::Server server = loopback_pages::start("Kept Page");
        ASSERT_TRUE(server.process) << "python3 could not serve the pages";
        prepare_browser_home("session-windows");
        // The session is stored only off the fixture web.
        leave_fixture_web();
        ClosedFirstSeen seen;
        run_browser_window(1024, 700, [&] { work_in_three_windows(seen, server, home); });
        ASSERT_TRUE(seen.ran);
        EXPECT_EQ(seen.stored_after_close, (std::vector<std::string> { "/second-a", "/second-b" }))
            << "the second window, the oldest left, stores its tabs as the first closes";
        EXPECT_EQ(stored_paths(), second_window) << "the session stored at quitting";
    });

    qel::testing::run_in_own_process("started again", [&] {
        prepare_browser_home("session-windows");
        leave_fixture_web();
        RestartSeen seen;
        run_browser_window(1024, 700, [&] {
            ASSERT_TRUE(window_shown());
            browser::Browser browser = window_browser();
            spin_for(500);
            for (const std::string& id : browser.order().get_untracked()) {
                auto tab = browser::tab_by_id_untracked(browser, id);
                std::string url = tab ? browser::tab_url_untracked(*tab) : std::string("gone");
                size_t path = url.find('/', url.find("//") == std::string::npos ? 0 : url.find("//") + 2);
                seen.tabs.push_back(path == std::string::npos ? url : url.substr(path));
            }
            GtkWidget* view = qel_toolkit_gtk::display_testing::widget_below(
                GTK_WIDGET(gtk_widget_get_root(widget_of("address"))), [](GtkWidget* w) { return ADW_IS_TAB_VIEW(w); });
            seen.strip_tabs = view ? size_t(adw_tab_view_get_n_pages(ADW_TAB_VIEW(view))) : 0;
            screenshot(home / "started-again.png");
            seen.ran = true;
        });
        ASSERT_TRUE(seen.ran);
        EXPECT_EQ(seen.tabs, second_window) << "the start shows the second window's tabs";
        EXPECT_EQ(seen.strip_tabs, second_window.size());
    });
}

// ---- The automation's mounted ids ----

// A client of the script server this process runs, on a thread of its own while the main loop turns (the steps run
// on it): one request line out, one reply line back.
class LoopbackScript {
public:
    LoopbackScript(uint16_t port, std::string token)
        : m_port(port)
        , m_token(std::move(token))
    { }
    ~LoopbackScript()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    // The reply to the step; null when no reply came.
    nlohmann::json request(const nlohmann::json& step)
    {
        nlohmann::json reply;
        std::atomic<bool> done { false };
        std::thread asking([&] {
            reply = exchange(step);
            done = true;
            g_main_context_wakeup(nullptr);
        });
        while (!done.load())
            g_main_context_iteration(nullptr, TRUE);
        asking.join();
        return reply;
    }

    // The ids the server answers as mounted now.
    std::set<std::string> mounted()
    {
        nlohmann::json reply = request({ { "op", "id_mounted" } });
        EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump();
        std::set<std::string> ids;
        if (reply.is_object() && reply.contains("data") && reply["data"].is_array())
            for (const auto& id : reply["data"])
                ids.insert(id.get<std::string>());
        return ids;
    }

    // Whether the server finds no element with the id.
    bool missing(const std::string& id)
    {
        nlohmann::json reply = request({ { "op", "assert_missing" }, { "id", id } });
        return reply.is_object() && reply.value("ok", false);
    }

private:
    nlohmann::json exchange(const nlohmann::json& step)
    {
        if (m_socket < 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (m_socket < 0 && std::chrono::steady_clock::now() < deadline) {
                int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_port = htons(m_port);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    m_socket = socket;
                } else {
                    ::close(socket);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            if (m_socket < 0)
                return nullptr;
        }
        std::string line = nlohmann::json { { "token", m_token }, { "step", step } }.dump() + "\n";
        if (::send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            return nullptr;
        size_t end;
        while ((end = m_buffer.find('\n')) == std::string::npos) {
            pollfd wait { m_socket, POLLIN, 0 };
            char chunk[65536];
            ssize_t count = ::poll(&wait, 1, 60000) > 0 ? ::recv(m_socket, chunk, sizeof chunk, 0) : 0;
            if (count <= 0)
                return nullptr;
            m_buffer.append(chunk, size_t(count));
        }
        std::string reply = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return nlohmann::json::parse(reply, nullptr, false);
    }

    uint16_t m_port;
    std::string m_token;
    int m_socket { -1 };
    std::string m_buffer;
};

// A port on 127.0.0.1 nothing listens on now.
uint16_t free_loopback_port()
{
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    return port;
}

std::set<std::string> ids_added(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::set<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.begin()));
    return added;
}

// Of the ids, those the server still lists, each with whether the tree still holds an element with it.
std::vector<std::string> still_listed(
    LoopbackScript& script, const std::set<std::string>& ids, const std::set<std::string>& mounted)
{
    std::vector<std::string> listed;
    for (const std::string& id : ids)
        if (mounted.contains(id))
            listed.push_back(id + (script.missing(id) ? " (no element)" : " (its element lives)"));
    return listed;
}

struct MountedSeen {
    bool ran { false };
    size_t tab_ids { 0 }; // ids the three tabs opened added
    size_t second_window_ids { 0 };
    std::vector<std::string> after_tabs_closed;
    std::vector<std::string> after_sheet_closed;
    std::vector<std::string> after_first_windows_tab_closed;
    std::vector<std::string> after_second_window_closed;
};

// What goes leaves the ids the automation answers as mounted: three tabs closed with Ctrl+W, the library sheet
// closed with Escape, the first window's tab closed by its close button while a second window is open, and that
// second window closed by its title bar's close button. Each id that stays listed is told with whether its element
// still lives (a piece kept alive) or only the list held it.
void drive_mounted_ids(MountedSeen& seen, LoopbackScript& script)
{
    ASSERT_TRUE(window_shown());
    SessionWindow first { GTK_WINDOW(gtk_widget_get_root(widget_of("address"))), window_browser() };
    auto count = [&](const browser::Browser& browser) { return browser.order().get_untracked().size(); };
    spin_for(500);
    std::set<std::string> at_start = script.mounted();
    for (size_t tabs = 2; tabs <= 4; ++tabs) {
        keys_into(first.window, "key --clearmodifiers ctrl+t");
        ASSERT_TRUE(spin_until([&] { return count(first.browser) == tabs; }, 10));
        spin_for(300);
    }
    std::set<std::string> tab_ids = ids_added(at_start, script.mounted());
    seen.tab_ids = tab_ids.size();
    for (size_t tabs = 3; tabs >= 1; --tabs) {
        keys_into(first.window, "key --clearmodifiers ctrl+w");
        ASSERT_TRUE(spin_until([&] { return count(first.browser) == tabs; }, 10));
        spin_for(300);
    }
    seen.after_tabs_closed = still_listed(script, tab_ids, script.mounted());

    std::set<std::string> before_sheet = script.mounted();
    keys_into(first.window, "key --clearmodifiers ctrl+y");
    ASSERT_TRUE(spin_until([&] { return shown("library_pane"); }, 10));
    spin_for(500);
    std::set<std::string> sheet_ids = ids_added(before_sheet, script.mounted());
    ASSERT_TRUE(sheet_ids.contains("library_pane"));
    keys_into(first.window, "key Escape");
    ASSERT_TRUE(spin_until([&] { return !shown("library_pane"); }, 10));
    spin_for(800);
    seen.after_sheet_closed = still_listed(script, sheet_ids, script.mounted());

    std::set<std::string> before_second = script.mounted();
    std::optional<SessionWindow> second = open_from(first.window, { first });
    ASSERT_TRUE(second) << "Ctrl+N opened no window";
    spin_for(500);
    // The first window's tab, opened and closed there by its close button.
    std::set<std::string> before_tab = script.mounted();
    keys_into(first.window, "key --clearmodifiers ctrl+t");
    ASSERT_TRUE(spin_until([&] { return count(first.browser) == 2; }, 10));
    spin_for(300);
    std::set<std::string> first_tab_ids = ids_added(before_tab, script.mounted());
    GtkWidget* selected = nullptr;
    for (GtkWidget* tab : [&] {
             std::vector<GtkWidget*> tabs;
             mapped_widgets_below(
                 GTK_WIDGET(first.window),
                 [](GtkWidget* w) { return std::string_view(G_OBJECT_TYPE_NAME(w)) == "AdwTab"; }, tabs);
             return tabs;
         }()) {
        if (gtk_widget_get_state_flags(tab) & GTK_STATE_FLAG_SELECTED)
            selected = tab;
    }
    GtkWidget* tab_close = selected
        ? mapped_widget_below(
            selected, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "tab-close-button"); })
        : nullptr;
    ASSERT_TRUE(tab_close) << "the selected tab shows no close button";
    click_widget(tab_close);
    ASSERT_TRUE(spin_until([&] { return count(first.browser) == 1; }, 10));
    spin_for(800);
    seen.after_first_windows_tab_closed = still_listed(script, first_tab_ids, script.mounted());

    // The ids only the second window holds: those of its tab (the rest, such as its address bar's, the first one
    // shares).
    std::set<std::string> second_ids = ids_added(before_second, script.mounted());
    seen.second_window_ids = second_ids.size();
    GtkWidget* close = mapped_widget_below(GTK_WIDGET(second->window),
        [](GtkWidget* widget) { return GTK_IS_BUTTON(widget) && gtk_widget_has_css_class(widget, "close"); });
    ASSERT_TRUE(close);
    GtkWidget* closing = GTK_WIDGET(second->window);
    g_object_add_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
    click_widget(close);
    bool closed = spin_until([&] { return closing == nullptr; }, 10);
    if (closing)
        g_object_remove_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
    ASSERT_TRUE(closed);
    spin_for(800);
    seen.after_second_window_closed = still_listed(script, second_ids, script.mounted());
    seen.ran = true;
}

TEST(SeveralWindowsDisplay, TheMountedIdsAreThoseOfWhatIsShownNow)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    prepare_browser_home("mounted-ids");
    uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    std::string token = "mounted-ids-" + std::to_string(::getpid());
    setenv("QELSCRIPT_PORT", std::to_string(port).c_str(), 1);
    setenv("QELSCRIPT_TOKEN", token.c_str(), 1);
    qel_script::script_start();
    LoopbackScript script(port, token);
    MountedSeen seen;
    run_browser_window(1024, 700, [&] { drive_mounted_ids(seen, script); });
    ASSERT_TRUE(seen.ran);
    EXPECT_GT(seen.tab_ids, 0u) << "the tabs opened added no id";
    EXPECT_EQ(seen.after_tabs_closed, std::vector<std::string> {}) << "the closed tabs' ids";
    EXPECT_EQ(seen.after_sheet_closed, std::vector<std::string> {}) << "the closed library sheet's ids";
    EXPECT_EQ(seen.after_first_windows_tab_closed, std::vector<std::string> {})
        << "the ids of the tab closed in the first window";
    EXPECT_GT(seen.second_window_ids, 0u);
    EXPECT_EQ(seen.after_second_window_closed, std::vector<std::string> {}) << "the closed second window's ids";
}

} // namespace
} // namespace qelapp::chrome::several_windows_testing
