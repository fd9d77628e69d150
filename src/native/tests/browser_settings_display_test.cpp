// The browser's preferences as a user meets them, in real windows under Xvfb, driven with real keys and clicks: the
// content-blocking page tells the truth when the filter lists cannot be downloaded, keeps a level the user chose and
// offers a reload only when the lists changed, a change of language replaces every text of the window once (the
// preferences' own title too), and clearing or reloading with the preferences in front reaches the browser window
// behind them; with several windows, Clear Website Data clears the ordinary tabs' cookies and storage whatever the
// window it is used from shows, and Clear History leaves no window a closed tab to reopen; the browser's window and
// the preferences close in either order without a warning.
#include "adblock/blocking.hpp"
#include "adblock/levels.hpp"
#include "browser/app_signals.hpp"
#include "browser/state.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "qel_localization/localizer.hpp"
#include "settings/prefs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

#include "bus_daemon.hpp"
#include "native/tests/loopback_pages.hpp"

// Last: it brings the X11 header.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
using namespace native::display_testing;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

// A proxy on 127.0.0.1 that refuses every request, printing each request line: whatever the browser's HTTP client asks
// for through it fails, and never reaches the network.
constexpr const char* refusing_proxy = R"PY(
import socketserver
class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode("latin-1").strip()
        print("asked", line, flush=True)
        self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// A destructive row of the preferences clicked with the pointer, and its confirmation's button reading `confirm`.
void click_row_and_confirm(std::string_view row, std::string_view confirm)
{
    GtkWidget* label = label_in(preferences_window(), row);
    ASSERT_TRUE(label) << row;
    wheel_into_view(preferences_window(), label);
    click_widget(label);
    GtkWidget* button = nullptr;
    ASSERT_TRUE(spin_until([&] { return (button = dialog_button(confirm)) != nullptr; }, 10)) << confirm;
    spin_for(300);
    click_widget(button);
    spin_until([&] { return dialog_button(confirm) == nullptr; }, 10);
}

// The language chosen in the preferences' language picker with the real pointer.
void choose_language(std::string_view name)
{
    GtkWidget* picker
        = mapped_widget_below(preferences_window(), [](GtkWidget* widget) { return GTK_IS_DROP_DOWN(widget); });
    click_widget(picker);
    GtkWidget* choice = nullptr;
    spin_until([&] { return (choice = label_reading([&](std::string_view text) { return text == name; })); }, 5);
    click_widget(choice);
}

// GLib's warnings and criticals (GTK's and GObject's among them) written since the first call, each still written to
// the log as before.
std::vector<std::string>& glib_warnings()
{
    static std::vector<std::string> seen;
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
                if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
                    std::string line;
                    for (gsize i = 0; i < count; ++i) {
                        if (std::string_view(fields[i].key) == "GLIB_DOMAIN"
                            || std::string_view(fields[i].key) == "MESSAGE")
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

// The close button of the browser's own window, as its title bar draws it.
GtkWidget* window_close_button(GtkWidget* window)
{
    return mapped_widget_below(
        window, [](GtkWidget* widget) { return GTK_IS_BUTTON(widget) && gtk_widget_has_css_class(widget, "close"); });
}

// The browser's window closed while the preferences are open over it, as the desktop closes it (the modal preferences
// keep the pointer from its close button), or with the real pointer once Escape closed them; nothing may warn.
void close_with_preferences_open(bool preferences_first, const fs::path& home, std::vector<std::string>& warned)
{
    size_t before = 0;
    bool ran = false;
    run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(widget_of("address")));
        keys("key --clearmodifiers ctrl+comma");
        ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
        settle_window(preferences_window());
        screenshot(home / "preferences-open.png");
        // From here on: what the closing and the end of the program write (a session without an accessibility bus
        // may warn at start).
        before = glib_warnings().size();
        if (preferences_first) {
            focused_keys("key Escape");
            ASSERT_TRUE(spin_until([] { return preferences_window() == nullptr; }, 5));
            spin_for(300);
        }
        // Watched through a weak pointer: a reference held here would keep the window's memory for whatever reads
        // it after it closed.
        GtkWidget* closing = window;
        g_object_add_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
        if (preferences_first) {
            GtkWidget* close = window_close_button(window);
            ASSERT_TRUE(close);
            click_widget(close);
        } else {
            gtk_window_close(GTK_WINDOW(window));
        }
        bool closed = spin_until([&] { return closing == nullptr; }, 10);
        if (closing)
            g_object_remove_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
        ASSERT_TRUE(closed) << "the window closed";
        spin_for(500);
        ran = true;
    });
    ASSERT_TRUE(ran);
    warned.assign(glib_warnings().begin() + std::ptrdiff_t(before), glib_warnings().end());
}

// The menu bar's titles, and the labels of the first menu's items.
struct MenuBarTexts {
    std::vector<std::string> titles;
    std::vector<std::string> first_menu;
};

// The items of a menu model in order, its sections opened: each item's label and submenu (null without one; the
// caller drops the reference).
void menu_items(GMenuModel* model, std::vector<std::pair<std::string, GMenuModel*>>& items)
{
    for (int i = 0; model && i < g_menu_model_get_n_items(model); ++i) {
        if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            menu_items(section, items);
            g_object_unref(section);
            continue;
        }
        char* label = nullptr;
        std::string text;
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
            text = label;
            g_free(label);
        }
        items.emplace_back(std::move(text), g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU));
    }
}

MenuBarTexts menu_bar_texts(GtkWidget* window)
{
    MenuBarTexts texts;
    GtkWidget* bar = mapped_widget_below(window, [](GtkWidget* widget) { return GTK_IS_POPOVER_MENU_BAR(widget); });
    std::vector<std::pair<std::string, GMenuModel*>> menus;
    menu_items(bar ? gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)) : nullptr, menus);
    for (auto& [title, submenu] : menus) {
        texts.titles.push_back(title);
        if (texts.titles.size() == 1 && submenu) {
            std::vector<std::pair<std::string, GMenuModel*>> first;
            menu_items(submenu, first);
            for (auto& [label, inner] : first) {
                texts.first_menu.push_back(label);
                if (inner)
                    g_object_unref(inner);
            }
        }
        if (submenu)
            g_object_unref(submenu);
    }
    return texts;
}

// Without a network, every filter list fails to download: the blocking page says so instead of promising a download,
// and Strong, chosen from Restore Preset, stays the level (in effect, shown, and stored for the next start). No list
// changed, so no reload of the page is offered, neither before the choice nor after it.
TEST(BrowserSettingsDisplay, TheBlockingPageTellsTheTruthAndKeepsAChosenLevel)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    auto proxy = bus_daemon::ChildProcess::start({ "python3", "-c", refusing_proxy });
    std::optional<std::string> line = proxy ? proxy->wait_for_line("port ", std::chrono::seconds(20)) : std::nullopt;
    ASSERT_TRUE(line) << "python3 could not start the proxy";
    std::string proxy_url = "http://127.0.0.1:" + line->substr(line->find("port ") + 5);
    fs::path home = prepare_browser_home("blocking-settings");
    // The real web, reached only through the proxy, which refuses.
    unsetenv("WAYVANE_FIXTURES");
    unsetenv("WAYVANE_BLOCKING");
    for (const char* name : { "all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY", "http_proxy" })
        setenv(name, proxy_url.c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    struct {
        bool ran { false };
        bool failed_first { false };
        std::string status_first;
        std::vector<std::string> list_lines;
        std::string level_after;
        std::string stored_after;
        std::string status_after;
        bool reload_row_before { false };
        bool offered { false };
    } seen;
    run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        // Light's lists are asked for, through the proxy, and fail.
        ASSERT_TRUE(spin_until(
            [] {
                auto blocker = adblock::content_blocker();
                return blocker && std::holds_alternative<wayvane_adblock::status::Failed>(blocker->blocking_status());
            },
            60))
            << "every list failed to download";
        keys("key --clearmodifiers ctrl+comma");
        ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
        settle_window(preferences_window());
        click_widget(label_in(preferences_window(), "Privacy"));
        spin_for(500);
        screenshot(home / "privacy.png");
        seen.reload_row_before = label_in(preferences_window(), "Reload Page") != nullptr;
        ASSERT_TRUE(spin_until([] { return drawn(label_in(preferences_window(), "Filter Lists")); }, 10));
        click_widget(label_in(preferences_window(), "Filter Lists"));
        ASSERT_TRUE(spin_until([] { return shown("filter_lists_status"); }, 10));
        spin_for(500);
        seen.status_first = widget_text(widget_of("filter_lists_status"));
        seen.failed_first = seen.status_first == "Couldn't download the filter lists. Wayvane will try again.";
        for (const char* list : { "filter_list:easyprivacy", "filter_list:social-blocking" })
            seen.list_lines.push_back(widget_text(mapped_widget_below(widget_of(list), [](GtkWidget* widget) {
                return GTK_IS_LABEL(widget)
                    && std::string_view(gtk_label_get_text(GTK_LABEL(widget))).find(" · ") != std::string::npos;
            })));
        screenshot(home / "blocking-failed.png");

        // Restore Preset ▸ Strong, with the real pointer.
        click("filter_lists_restore");
        GtkWidget* strong = nullptr;
        ASSERT_TRUE(spin_until(
            [&] { return (strong = label_reading([](std::string_view text) { return text == "Strong"; })); }, 5));
        click_widget(strong);
        spin_until(
            [] {
                return browser::blocking_requested_generation().get_untracked() > 0
                    && browser::blocking_requested_generation().get_untracked()
                    == browser::blocking_finished_generation().get_untracked();
            },
            60);
        spin_for(500);
        seen.level_after = wayvane_adblock::level_word(adblock::blocking_level_untracked());
        seen.stored_after = wayvane_adblock::level_word(settings::blocking_level_pref.signal().get_untracked());
        seen.status_after = widget_text(widget_of("filter_lists_status"));
        seen.offered = spin_until(
            [] {
                return shown("filter_lists_reload")
                    || label_reading([](std::string_view text) { return text.starts_with("The lists changed"); });
            },
            3);
        screenshot(home / "blocking-strong.png");
        seen.ran = true;
    });
    for (const char* name : { "all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy" })
        unsetenv(name);
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.failed_first) << seen.status_first;
    for (const auto& list_line : seen.list_lines)
        EXPECT_TRUE(list_line.ends_with("Download failed")) << list_line;
    EXPECT_EQ(seen.level_after, "strong") << "the chosen level did not fall back";
    EXPECT_EQ(seen.stored_after, "strong");
    EXPECT_EQ(seen.status_after, "Couldn't download the filter lists. Wayvane will try again.");
    EXPECT_FALSE(seen.reload_row_before) << "the Privacy page offered a reload before any change";
    EXPECT_FALSE(seen.offered) << "a reload was offered though no list changed";
    // Kept for the next start: the preference store the browser wrote holds it.
    std::ostringstream stored;
    for (const auto& entry : fs::directory_iterator(home / "prefs"))
        stored << std::ifstream(entry.path()).rdbuf();
    EXPECT_NE(stored.str().find("wayvane.blocking.level=strong"), std::string::npos) << stored.str();
    proxy->wait_for_line("\x01", std::chrono::milliseconds(50));
    EXPECT_NE(proxy->output().find("asked CONNECT"), std::string::npos) << "the lists were asked for through the proxy";
}

// Deutsch, chosen in the preferences with the real pointer: the menu bar shows each of its menus once, in German, the
// File menu's items are all German, and so are the start page, the library and the title of the preferences window,
// which turns English again when English is chosen there.
TEST(BrowserSettingsDisplay, ALanguageChangeReplacesEveryTextOnce)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = prepare_browser_home("language");
    struct {
        bool ran { false };
        std::string locale;
        MenuBarTexts menus;
        std::string start_page;
        std::string library_search;
        std::string library_done;
        std::vector<std::string> preferences_titles; // English, then German, then English again
    } seen;
    run_browser_window(1024, 700, [&] {
        std::optional<Chrome> chrome = latest_window_chrome();
        ASSERT_TRUE(chrome);
        ASSERT_TRUE(window_shown());
        spin_for(500);
        GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(widget_of("address")));
        keys("key --clearmodifiers ctrl+comma");
        ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
        settle_window(preferences_window());
        auto window_title = [] { return std::string(gtk_window_get_title(GTK_WINDOW(preferences_window()))); };
        seen.preferences_titles.push_back(window_title());
        choose_language("Deutsch");
        spin_until([] { return qel_localization::current_locale().get_untracked() == "de"; }, 10);
        spin_for(500);
        seen.preferences_titles.push_back(window_title());
        screenshot(home / "preferences-de.png");
        focused_keys("key Escape");
        spin_until([] { return preferences_window() == nullptr; }, 5);
        spin_for(500);
        seen.locale = qel_localization::current_locale().get_untracked();
        seen.menus = menu_bar_texts(window);
        seen.start_page = widget_text(widget_of("favorites_empty"));
        screenshot(home / "window-de.png");
        click("library");
        spin_until([] { return shown("library_search"); }, 10);
        spin_for(300);
        if (GtkWidget* search = widget_of("library_search"); search && GTK_IS_TEXT(search))
            seen.library_search = gtk_text_get_placeholder_text(GTK_TEXT(search));
        else if (search && GTK_IS_ENTRY(search))
            seen.library_search = gtk_entry_get_placeholder_text(GTK_ENTRY(search));
        seen.library_done = widget_text(widget_of("library_done"));
        screenshot(home / "library-de.png");
        focused_keys("key Escape");
        spin_for(300);

        // Back to English, in the preferences opened again.
        keys("key --clearmodifiers ctrl+comma");
        ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
        settle_window(preferences_window());
        choose_language("English");
        spin_until([] { return qel_localization::current_locale().get_untracked() == "en"; }, 10);
        spin_for(500);
        seen.preferences_titles.push_back(window_title());
        screenshot(home / "preferences-en.png");
        focused_keys("key Escape");
        seen.ran = true;
    });
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.locale, "de");
    EXPECT_EQ(seen.menus.titles,
        (std::vector<std::string> { "Datei", "Bearbeiten", "Ansicht", "Verlauf", "Lesezeichen", "Tabs", "Hilfe" }));
    for (const char* german : { "Neues Fenster", "Neuer Tab", "Tab schließen", "Einstellungen" })
        EXPECT_NE(
            std::find(seen.menus.first_menu.begin(), seen.menus.first_menu.end(), german), seen.menus.first_menu.end())
            << german;
    for (const char* english : { "New Window", "New Tab", "Close Tab", "Preferences", "Open Location…" })
        EXPECT_EQ(
            std::find(seen.menus.first_menu.begin(), seen.menus.first_menu.end(), english), seen.menus.first_menu.end())
            << english;
    EXPECT_EQ(seen.start_page, "Ihre Lesezeichen erscheinen hier.");
    EXPECT_EQ(seen.library_search, "Lesezeichen durchsuchen");
    EXPECT_EQ(seen.library_done, "Fertig");
    EXPECT_EQ(seen.preferences_titles, (std::vector<std::string> { "Preferences", "Einstellungen", "Preferences" }));
}

// With the preferences in front, as a user has them, the clearing reaches the browser window behind: Clear History
// empties its recently closed tabs, and Clear Website Data removes what a page stored, which the page reloaded no
// longer finds.
TEST(BrowserSettingsDisplay, ClearingFromThePreferencesReachesTheBrowserWindow)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Kept Page");
    ASSERT_TRUE(server.process) << "python3 could not start the pages";
    fs::path home = prepare_browser_home("clearing");
    struct {
        bool ran { false };
        std::string stored;
        size_t closed_before { 0 };
        bool preferences_in_front { false };
        bool closed_emptied { false };
        bool reloaded { false };
        std::string after_reload;
    } seen;
    run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        browser::Browser browser = window_browser();
        auto count = [&] { return browser.order().get_untracked().size(); };
        type_address(server.url("/"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Kept Page"); }, 30));
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        seen.stored = page_value(*tab, "localStorage.setItem('kept', 'yes'); localStorage.getItem('kept')");
        // A second tab on a page, closed again with Control+W.
        keys("key --clearmodifiers ctrl+t");
        ASSERT_TRUE(spin_until([&] { return count() == 2; }, 10));
        type_address(server.url("/second"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Kept Page") && count() == 2; }, 30));
        spin_for(300);
        keys("key --clearmodifiers ctrl+w");
        ASSERT_TRUE(spin_until([&] { return count() == 1; }, 10));
        seen.closed_before = browser::closed_tab_count(browser);

        keys("key --clearmodifiers ctrl+comma");
        ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
        settle_window(preferences_window());
        seen.preferences_in_front = gtk_window_is_active(GTK_WINDOW(preferences_window()));
        click_widget(label_in(preferences_window(), "Privacy"));
        spin_for(500);
        click_row_and_confirm("Clear History", "Clear History");
        seen.closed_emptied = spin_until([&] { return browser::closed_tab_count(browser) == 0; }, 10);
        click_row_and_confirm("Clear Website Data", "Clear Website Data");
        spin_for(1500);
        screenshot(home / "cleared.png");
        focused_keys("key Escape");
        spin_until([] { return preferences_window() == nullptr; }, 5);
        spin_for(300);

        uint64_t loads = tab->navigation_count.get_untracked();
        keys("key --clearmodifiers ctrl+r");
        seen.reloaded = spin_until(
            [&] { return tab->navigation_count.get_untracked() > loads && loaded_title(browser, "Kept Page"); }, 30);
        seen.after_reload = page_value(*tab, "localStorage.getItem('kept')");
        screenshot(home / "reloaded.png");
        seen.ran = true;
    });
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.stored, "\"yes\"");
    EXPECT_EQ(seen.closed_before, 1u);
    EXPECT_TRUE(seen.preferences_in_front);
    EXPECT_TRUE(seen.closed_emptied) << "Clear History left the recently closed tabs";
    EXPECT_TRUE(seen.reloaded);
    EXPECT_EQ(seen.after_reload, "null") << "the page's stored item survived Clear Website Data";
}

// A blocking level whose lists the fixture web serves changes the rules pages get: the Privacy page shows its Reload
// Page row only then, and the row, used while the preferences are in front, reloads the page of the window behind.
TEST(BrowserSettingsDisplay, TheReloadOfferedInThePreferencesReloadsThePageBehind)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = prepare_browser_home("reload-offer", "light");
    struct {
        bool ran { false };
        bool row_before { false };
        bool applied { false };
        bool row_offered { false };
        bool reloaded { false };
        bool row_after { false };
    } seen;
    run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        browser::Browser browser = window_browser();
        type_address("example.org");
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Example Org"); }, 30));
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        ASSERT_TRUE(spin_until(
            [] {
                return qel_reactive::untrack([] { return adblock::blocking_status_text().key; })
                    == "blocking_status_ready";
            },
            60))
            << "Light's lists came from the fixture web";

        keys("key --clearmodifiers ctrl+comma");
        ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
        settle_window(preferences_window());
        click_widget(label_in(preferences_window(), "Privacy"));
        spin_for(500);
        seen.row_before = label_in(preferences_window(), "Reload Page") != nullptr;
        GtkWidget* level
            = mapped_widget_below(preferences_window(), [](GtkWidget* widget) { return GTK_IS_DROP_DOWN(widget); });
        click_widget(level);
        GtkWidget* strong = nullptr;
        ASSERT_TRUE(spin_until(
            [&] { return (strong = label_reading([](std::string_view text) { return text == "Strong"; })); }, 5));
        click_widget(strong);
        seen.applied = spin_until(
            [] {
                return browser::blocking_requested_generation().get_untracked() > 0
                    && browser::blocking_requested_generation().get_untracked()
                    == browser::blocking_finished_generation().get_untracked();
            },
            60);
        GtkWidget* reload = nullptr;
        seen.row_offered
            = spin_until([&] { return (reload = label_in(preferences_window(), "Reload Page")) != nullptr; }, 10);
        screenshot(home / "reload-offered.png");
        if (seen.row_offered) {
            uint64_t loads = tab->navigation_count.get_untracked();
            wheel_into_view(preferences_window(), reload);
            click_widget(reload);
            seen.reloaded = spin_until(
                [&] { return tab->navigation_count.get_untracked() > loads && loaded_title(browser, "Example Org"); },
                30);
            spin_for(500);
            seen.row_after = label_in(preferences_window(), "Reload Page") != nullptr;
            screenshot(home / "reload-taken.png");
        }
        focused_keys("key Escape");
        seen.ran = true;
    });
    ASSERT_TRUE(seen.ran);
    EXPECT_FALSE(seen.row_before) << "a reload offered before any change";
    EXPECT_TRUE(seen.applied);
    EXPECT_TRUE(seen.row_offered) << "Strong's lists changed the rules";
    EXPECT_TRUE(seen.reloaded) << "Reload Page reached the browser window behind the preferences";
    EXPECT_FALSE(seen.row_after) << "the offer went once taken";
}

// The browser's window closed while the preferences are open over it, and the other way round: no close order reads a
// window already freed, so nothing warns.
void expect_no_warnings(bool preferences_first)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    glib_warnings();
    fs::path home = prepare_browser_home(preferences_first ? "close-preferences-first" : "close-window-first");
    std::vector<std::string> warned;
    close_with_preferences_open(preferences_first, home, warned);
    std::string all;
    for (const std::string& line : warned)
        all += line + "\n";
    EXPECT_TRUE(warned.empty()) << all;
}

TEST(BrowserSettingsDisplay, ClosingTheWindowWhileThePreferencesAreOpenWarnsOfNothing)
{
    expect_no_warnings(false);
}

TEST(BrowserSettingsDisplay, ClosingThePreferencesAndThenTheWindowWarnsOfNothing)
{
    expect_no_warnings(true);
}

// ---- Clearing with several windows ----

// The X window of a browser window, for xdotool.
std::string window_xid_of(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return GDK_IS_X11_SURFACE(surface) ? std::to_string(gdk_x11_surface_get_xid(surface)) : std::string();
}

// Real keys into one browser window, raised and given the keyboard focus first.
void keys_in(GtkWindow* window, const std::string& arguments)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    std::string xid = window_xid_of(window);
    ASSERT_FALSE(xid.empty());
    EXPECT_EQ(run_while_spinning("xdotool windowraise " + xid + " windowfocus --sync " + xid + " " + arguments), 0)
        << arguments;
}

// Ctrl+L, the address typed key by key, Return, in that window.
void type_address_in(GtkWindow* window, const std::string& address)
{
    keys_in(window, "key --clearmodifiers ctrl+l");
    spin_for(150);
    keys_in(window, "type --delay 15 '" + address + "'");
    spin_for(100);
    keys_in(window, "key Return");
}

// One of the browser's windows with its browser.
struct ShownWindow {
    GtkWindow* window { nullptr };
    browser::Browser browser;
};

// The window Ctrl+N, pressed in `from`, opened: the mapped browser window that is none of `known`.
std::optional<ShownWindow> open_window_from(GtkWindow* from, const std::vector<GtkWindow*>& known)
{
    keys_in(from, "key --clearmodifiers ctrl+n");
    GtkWindow* opened = nullptr;
    bool shown = spin_until(
        [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item && !opened; item = item->next) {
                auto* window = static_cast<GtkWindow*>(item->data);
                if (GTK_IS_APPLICATION_WINDOW(window) && gtk_widget_get_mapped(GTK_WIDGET(window))
                    && std::find(known.begin(), known.end(), window) == known.end())
                    opened = window;
            }
            g_list_free(windows);
            return opened != nullptr;
        },
        20);
    EXPECT_TRUE(shown) << "Ctrl+N opened no window";
    if (!shown)
        return std::nullopt;
    settle_window(GTK_WIDGET(opened));
    return ShownWindow { opened, window_browser() };
}

size_t tab_count(const browser::Browser& browser)
{
    return browser.order().get_untracked().size();
}

// Ctrl+W in the window, which then holds one tab less.
void close_tab_in(const ShownWindow& shown)
{
    size_t tabs = tab_count(shown.browser);
    keys_in(shown.window, "key --clearmodifiers ctrl+w");
    ASSERT_TRUE(spin_until([&] { return tab_count(shown.browser) == tabs - 1; }, 10));
    spin_for(200);
}

// The selected tab closed by its close button in the window's tab bar, with the pointer.
void close_tab_by_button(const ShownWindow& shown)
{
    std::vector<GtkWidget*> tabs;
    mapped_widgets_below(
        GTK_WIDGET(shown.window), [](GtkWidget* w) { return std::string_view(G_OBJECT_TYPE_NAME(w)) == "AdwTab"; },
        tabs);
    auto selected = std::find_if(tabs.begin(), tabs.end(),
        [](GtkWidget* tab) { return (gtk_widget_get_state_flags(tab) & GTK_STATE_FLAG_SELECTED) != 0; });
    GtkWidget* close = selected == tabs.end() ? nullptr : mapped_widget_below(*selected, [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "tab-close-button");
    });
    ASSERT_TRUE(close) << "the selected tab shows no close button";
    size_t count = tab_count(shown.browser);
    click_widget(close);
    ASSERT_TRUE(spin_until([&] { return tab_count(shown.browser) == count - 1; }, 10));
    spin_for(200);
}

// The title a "/jar" page gives itself once its script ran (the cookies and storage keys it sees), in the window's
// selected tab.
std::string jar_page_title(const browser::Browser& browser)
{
    std::string title;
    spin_until(
        [&] {
            auto tab = browser::selected_tab_untracked(browser);
            title = tab ? tab->title.get_untracked() : std::string();
            return title.starts_with("jar ") && !tab->progress.get_untracked().loading;
        },
        30);
    return title;
}

// The cookies named `name` the engine's cookie files under the home hold, read as the engine left them.
int stored_cookies_named(const fs::path& home, const std::string& name)
{
    int found = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(home, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().filename() != "cookies.sqlite")
            continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            sqlite3_stmt* count = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM moz_cookies WHERE name = ?", -1, &count, nullptr)
                == SQLITE_OK) {
                sqlite3_bind_text(count, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(count) == SQLITE_ROW)
                    found += sqlite3_column_int(count, 0);
            }
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
    }
    return found;
}

// Clear Website Data with the preferences opened from the window given, Ctrl+comma pressed in it.
void clear_website_data_from(GtkWindow* window, const fs::path& shot)
{
    keys_in(window, "key --clearmodifiers ctrl+comma");
    ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
    settle_window(preferences_window());
    click_widget(label_in(preferences_window(), "Privacy"));
    spin_for(500);
    click_row_and_confirm("Clear Website Data", "Clear Website Data");
    spin_for(500);
    screenshot(shot);
}

struct WebsiteDataSeen {
    bool ran { false };
    std::string before; // what the page saw before the clearing, in a window where it was not set
    int stored_before { 0 };
    int stored_after { -1 };
    bool alert { false }; // a failure was told
    std::string after_title;
    std::string after_cookies;
};

// A cookie and a localStorage item a page kept in an ordinary tab are cleared by Clear Website Data even when the
// window it is used from shows no ordinary page: the first of two windows holding only a new-tab page, or the newest
// holding only a new-tab page while the first holds only a private tab. The cookie leaves the engine's cookie file,
// and the page, asked again, is sent no cookie and finds no item.
void clear_with_no_ordinary_page_in_front(
    bool from_first, WebsiteDataSeen& seen, loopback_pages::Server& server, const fs::path& home)
{
    ASSERT_TRUE(window_shown());
    GtkWindow* first_window = GTK_WINDOW(gtk_widget_get_root(widget_of("address")));
    ShownWindow first { first_window, window_browser() };
    type_address_in(first.window, server.url("/jar?keep=crumb"));
    ASSERT_EQ(jar_page_title(first.browser), "jar crumb=1 crumb");
    ASSERT_TRUE(spin_until([&] { return stored_cookies_named(home, "crumb") == 1; }, 10));
    seen.stored_before = stored_cookies_named(home, "crumb");
    // What the first window is left with is made while it is the only one: with a second window open, its menu bar's
    // keys may reach the other.
    keys_in(first.window, from_first ? "key --clearmodifiers ctrl+t" : "key --clearmodifiers ctrl+shift+n");
    ASSERT_TRUE(spin_until([&] { return tab_count(first.browser) == 2; }, 10));
    if (!from_first) {
        type_address_in(first.window, server.url("/jar?look=private"));
        seen.before = jar_page_title(first.browser);
    }
    keys_in(first.window, "key --clearmodifiers ctrl+1");
    ASSERT_TRUE(spin_until(
        [&] { return first.browser.selected().get_untracked() == first.browser.order().get_untracked()[0]; }, 10));
    close_tab_in(first);
    auto remaining = browser::selected_tab_untracked(first.browser);
    ASSERT_TRUE(remaining);
    EXPECT_EQ(remaining->private_tab, !from_first);
    std::optional<ShownWindow> other = open_window_from(first.window, { first.window });
    ASSERT_TRUE(other);
    if (from_first) {
        type_address_in(other->window, server.url("/jar?look=shared"));
        seen.before = jar_page_title(other->browser);
    }
    std::optional<ShownWindow> used = from_first ? first : other;
    clear_website_data_from(used->window, home / (from_first ? "cleared-from-first.png" : "cleared-from-newest.png"));
    spin_until([&] { return stored_cookies_named(home, "crumb") == 0; }, 15);
    seen.stored_after = stored_cookies_named(home, "crumb");
    seen.alert = dialog_button("OK") != nullptr;
    focused_keys("key Escape");
    spin_until([] { return preferences_window() == nullptr; }, 5);
    spin_for(300);

    // The page again, in the second window.
    const ShownWindow& asking = *other;
    type_address_in(asking.window, server.url("/jar?look=after"));
    seen.after_title = jar_page_title(asking.browser);
    seen.after_cookies = server.cookies_sent("/jar?look=after").value_or("no request");
    seen.ran = true;
}

TEST(BrowserSettingsDisplay, ClearWebsiteDataClearsTheOrdinaryTabsDataWhateverTheWindowInFrontShows)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    for (bool from_first : { true, false }) {
        std::string which = from_first ? "used from the first window, with only a new-tab page"
                                       : "used from the newest window, the first holding only a private tab";
        qel::testing::run_in_own_process(which, [&] {
            SCOPED_TRACE(which);
            loopback_pages::Server server = loopback_pages::start("Cookie Jar");
            ASSERT_TRUE(server.process) << "python3 could not serve the page";
            fs::path home = prepare_browser_home(from_first ? "clear-data-first" : "clear-data-newest");
            setenv("HOME", home.c_str(), 1);
            WebsiteDataSeen seen;
            run_browser_window(
                1024, 700, [&] { clear_with_no_ordinary_page_in_front(from_first, seen, server, home); });
            ASSERT_TRUE(seen.ran);
            EXPECT_EQ(seen.before, from_first ? "jar crumb=1 crumb" : "jar - -")
                << "an ordinary tab's page shares its data, a private tab's does not";
            EXPECT_EQ(seen.stored_before, 1);
            EXPECT_EQ(seen.stored_after, 0) << "the cookie is still in the engine's cookie file";
            EXPECT_FALSE(seen.alert) << "a clearing that worked was told as failed";
            EXPECT_EQ(seen.after_cookies, "-") << "the cleared cookie was sent again";
            EXPECT_EQ(seen.after_title, "jar - -") << "the page still finds what it kept";
        });
    }
}

struct ClosedTabsSeen {
    bool ran { false };
    std::vector<size_t> closed_before;
    std::vector<size_t> closed_after;
    std::vector<size_t> tabs_before;
    std::vector<size_t> tabs_after;
};

// A tab closed in each of three windows by its close button; Clear History, used from the preferences opened from the
// first window, leaves no window with a tab to reopen: Ctrl+Shift+T pressed in each of them brings no tab back
// anywhere.
void clear_history_with_three_windows(ClosedTabsSeen& seen, loopback_pages::Server& server)
{
    ASSERT_TRUE(window_shown());
    std::vector<ShownWindow> windows;
    windows.push_back({ GTK_WINDOW(gtk_widget_get_root(widget_of("address"))), window_browser() });
    for (int more = 0; more < 2; ++more) {
        std::vector<GtkWindow*> known;
        for (const ShownWindow& shown : windows)
            known.push_back(shown.window);
        auto opened = open_window_from(windows.back().window, known);
        ASSERT_TRUE(opened);
        windows.push_back(*opened);
    }
    for (size_t i = 0; i < windows.size(); ++i) {
        const ShownWindow& shown = windows[i];
        keys_in(shown.window, "key --clearmodifiers ctrl+t");
        ASSERT_TRUE(spin_until([&] { return tab_count(shown.browser) == 2; }, 10));
        std::string page = "/closed-" + std::to_string(i);
        type_address_in(shown.window, server.url(page));
        ASSERT_TRUE(spin_until(
            [&] { return server.count("get " + page + " ") == 1 && loaded_title(shown.browser, "Kept Page"); }, 30));
        close_tab_by_button(shown);
    }
    auto count_all = [&](auto&& count) {
        std::vector<size_t> counts;
        for (const ShownWindow& shown : windows)
            counts.push_back(count(shown.browser));
        return counts;
    };
    auto closed = [](const browser::Browser& browser) { return browser::closed_tab_count(browser); };
    seen.closed_before = count_all(closed);

    keys_in(windows.front().window, "key --clearmodifiers ctrl+comma");
    ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
    settle_window(preferences_window());
    click_widget(label_in(preferences_window(), "Privacy"));
    spin_for(500);
    click_row_and_confirm("Clear History", "Clear History");
    spin_for(800);
    focused_keys("key Escape");
    spin_until([] { return preferences_window() == nullptr; }, 5);
    spin_for(300);
    seen.closed_after = count_all(closed);

    seen.tabs_before = count_all(tab_count);
    for (const ShownWindow& shown : windows) {
        keys_in(shown.window, "key --clearmodifiers ctrl+shift+t");
        spin_for(800);
    }
    seen.tabs_after = count_all(tab_count);
    seen.ran = true;
}

TEST(BrowserSettingsDisplay, ClearHistoryLeavesNoWindowATabToReopen)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Kept Page");
    ASSERT_TRUE(server.process) << "python3 could not start the pages";
    prepare_browser_home("clear-history-windows");
    ClosedTabsSeen seen;
    run_browser_window(1024, 700, [&] { clear_history_with_three_windows(seen, server); });
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.closed_before, std::vector<size_t>(3, 1));
    EXPECT_EQ(seen.closed_after, std::vector<size_t>(3, 0)) << "a window still offers a closed tab";
    EXPECT_EQ(seen.tabs_after, seen.tabs_before) << "Ctrl+Shift+T brought a tab of the cleared history back";
}

} // namespace
} // namespace qelapp::chrome
