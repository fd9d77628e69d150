// The main menu, the user agent and a link's menu of the whole browser, in a real window under Xvfb, driven with the
// real pointer and keys: the main menu opens from its button at the end of the toolbar and of a narrow window's row of
// buttons, and its items act (Text Size zooms the page, Reload Page stops a load under way); the user agent chosen in
// the preferences is what a server on 127.0.0.1 is sent, for the page shown at once and after a restart; Desktop site
// asks for the page again as the same browser's desktop version, keeping the tab's history; and a link's menu offers
// Open in New Tab, then Open in Background Tab, and every entry it shows acts.
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "qel_part_preferences/typed.hpp"
#include "wayvane_model/user_agent.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "bus_daemon.hpp"
#include "native/tests/loopback_pages.hpp"

// Last: it brings the X11 header.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace menus_display {
namespace {

namespace fs = std::filesystem;
namespace dt = qel_toolkit_gtk::display_testing;
using namespace native::display_testing;
using dt::spin_for;
using dt::spin_until;

std::string preset_agent(std::string_view id)
{
    for (const auto& preset : wayvane_model::USER_AGENT_PRESETS) {
        if (preset.id == id)
            return std::string(preset.user_agent);
    }
    return {};
}

// The popover menu on the screen now, if one is.
GtkWidget* open_popover_menu()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        found = mapped_widget_below(GTK_WIDGET(item->data),
            [](GtkWidget* widget) { return GTK_IS_POPOVER_MENU(widget) && gtk_widget_get_width(widget) > 0; });
    g_list_free(windows);
    return found;
}

// The labels of the open menu's items, top to bottom, those of the submenu shown when one is.
std::vector<std::string> open_menu_labels()
{
    std::vector<std::string> labels;
    std::vector<GtkWidget*> found;
    if (GtkWidget* menu = open_popover_menu())
        mapped_widgets_below(
            menu, [](GtkWidget* widget) { return GTK_IS_LABEL(widget) && gtk_widget_is_drawable(widget); }, found);
    for (GtkWidget* label : found) {
        std::string text = without_isolation_marks(gtk_label_get_text(GTK_LABEL(label)));
        if (!text.empty())
            labels.push_back(std::move(text));
    }
    return labels;
}

// The item of the open menu that reads `text`, once it is drawn.
GtkWidget* menu_item_reading(std::string_view text)
{
    GtkWidget* found = nullptr;
    spin_until(
        [&] {
            GtkWidget* menu = open_popover_menu();
            found = menu ? mapped_widget_below(menu,
                        [&](GtkWidget* widget) {
                            return GTK_IS_LABEL(widget) && gtk_widget_is_drawable(widget)
                                && without_isolation_marks(gtk_label_get_text(GTK_LABEL(widget))) == text;
                        })
                         : nullptr;
            return found != nullptr;
        },
        10);
    return found;
}

// Opens the menu of the button with the element id by a click, then chooses the items named, a submenu's title first.
void choose_from_menu(std::string_view button, std::initializer_list<std::string_view> path)
{
    ASSERT_TRUE(spin_until([&] { return shown(button); }, 10)) << button;
    click_widget(widget_of(button));
    for (std::string_view label : path) {
        GtkWidget* item = menu_item_reading(label);
        ASSERT_TRUE(item) << label << " in the menu of " << button;
        click_widget(item);
        spin_for(300);
    }
    spin_until([] { return open_popover_menu() == nullptr; }, 5);
}

// The page's answer to a script, as JSON text, from the selected tab.
std::string selected_page_value(const browser::Browser& browser, std::string script)
{
    auto tab = browser::selected_tab_untracked(browser);
    return tab ? page_value(*tab, std::move(script)) : std::string("no tab");
}

std::string json_text(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The main menu opens from its button at the end of the toolbar, in the order of its items; Text Size zooms the page
// in, and Reload Page stops a load under way; in a narrow window the button ends the row of buttons at the foot.
TEST(MenusDisplay, TheMainMenuOpensFromItsButtonAndItsItemsAct)
{
    dt::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Menu Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("main-menu");
    bool ran = false;
    std::vector<std::string> wide_labels, narrow_labels;
    bool button_last = false;
    std::string width_before, width_zoomed;
    int64_t zoom = 0;
    bool stopped = false;
    size_t stall_requests = 0;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        type_address(server.url("/"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Menu Harbour"); }, 30));

        // The button is the toolbar's last, after the page menu's.
        GtkWidget* toolbar = widget_of("toolbar");
        GtkWidget* last = nullptr;
        qel_toolkit_gtk::display_testing::widget_below(toolbar, [&](GtkWidget* widget) {
            if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget))
                last = widget;
            return false;
        });
        GtkWidget* main_menu = widget_of("app_menu");
        button_last = main_menu && last && (last == main_menu || gtk_widget_is_ancestor(last, main_menu));
        ASSERT_TRUE(main_menu) << "no main menu button";
        click_widget(main_menu);
        ASSERT_TRUE(menu_item_reading("Settings"));
        spin_for(300);
        wide_labels = open_menu_labels();
        screenshot(home / "main-menu.png");
        focused_keys("key Escape");
        spin_until([] { return open_popover_menu() == nullptr; }, 5);

        width_before = selected_page_value(app, "window.innerWidth");
        choose_from_menu("app_menu", { "Text Size", "Zoom In" });
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        spin_until([&] { return selected_page_value(app, "window.innerWidth") != width_before; }, 10);
        width_zoomed = selected_page_value(app, "window.innerWidth");
        zoom = tab->zoom.get_untracked();

        // A page the server answers eight seconds late: Reload Page, chosen while it loads, stops it.
        type_address(server.url("/stall"));
        ASSERT_TRUE(spin_until([&] { return server.count("get /stall") == 1; }, 20));
        ASSERT_TRUE(tab->progress.get_untracked().loading);
        choose_from_menu("app_menu", { "Reload Page" });
        stopped = spin_until([&] { return !tab->progress.get_untracked().loading; }, 4);
        spin_for(1000);
        stall_requests = server.count("get /stall");

        resize_browser_window(360, 720);
        ASSERT_TRUE(spin_until([] { return window_is_compact(*latest_window_chrome()); }, 5));
        spin_for(500);
        ASSERT_TRUE(spin_until([] { return shown("app_menu"); }, 5));
        click_widget(widget_of("app_menu"));
        ASSERT_TRUE(menu_item_reading("Settings"));
        spin_for(300);
        narrow_labels = open_menu_labels();
        screenshot(home / "main-menu-narrow.png");
        focused_keys("key Escape");
        spin_for(300);
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(button_last) << "the main menu's button ends the toolbar";
    const std::vector<std::string> items { "Forward", "Add Bookmark", "Reload Page", "New Tab", "New Private Tab",
        "History", "Bookmarks", "Find on Page", "Text Size", "Blocking on This Site", "Desktop site", "Settings" };
    EXPECT_EQ(wide_labels, items);
    EXPECT_EQ(narrow_labels, items);
    EXPECT_EQ(zoom, 115) << "Text Size ▸ Zoom In";
    ASSERT_FALSE(width_before.empty());
    EXPECT_LT(std::atof(width_zoomed.c_str()), std::atof(width_before.c_str()) * 0.9)
        << "the page lays out fewer, larger pixels: " << width_before << " then " << width_zoomed;
    EXPECT_TRUE(stopped) << "Reload Page stopped the load under way";
    EXPECT_EQ(stall_requests, 1u) << "and asked for nothing again";
}

// Chooses the user agent in the preferences' Browsing page with the real pointer.
void choose_user_agent(std::string_view label)
{
    GtkWidget* window = preferences_window();
    ASSERT_TRUE(window);
    GtkWidget* title = label_in(window, "User Agent");
    GtkWidget* row = title ? gtk_widget_get_ancestor(title, GTK_TYPE_LIST_BOX_ROW) : nullptr;
    ASSERT_TRUE(row) << "the User Agent row";
    wheel_into_view(window, row);
    GtkWidget* picker = mapped_widget_below(row, [](GtkWidget* widget) { return GTK_IS_DROP_DOWN(widget); });
    ASSERT_TRUE(picker) << "the User Agent picker";
    click_widget(picker);
    GtkWidget* choice = nullptr;
    ASSERT_TRUE(spin_until(
        [&] {
            choice = label_reading([&](std::string_view text) { return text == label; });
            return choice && gtk_widget_get_ancestor(choice, GTK_TYPE_POPOVER);
        },
        5))
        << label;
    click_widget(choice);
    spin_for(300);
}

// The user agent chosen in the preferences is what the server is sent: the page shown is asked for again at once with
// it, it is what the page's scripts read, and the next start of the program presents it too.
TEST(MenusDisplay, TheChosenUserAgentIsSentAtOnceAndAfterARestart)
{
    dt::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Agent Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("user-agent");
    bool ran = false;
    std::vector<std::string> agents;
    std::string engine_script, phone_script, desktop_script;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        type_address(server.url("/"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Agent Harbour"); }, 30));
        engine_script = selected_page_value(app, "navigator.userAgent");

        keys("key --clearmodifiers ctrl+comma");
        ASSERT_TRUE(spin_until([] { return preferences_window() != nullptr; }, 10));
        settle_window(preferences_window());
        click_widget(label_in(preferences_window(), "Browsing"));
        settle_window(preferences_window());
        choose_user_agent("Safari (iPhone)");
        spin_until([&] { return server.agents("/").size() >= 2; }, 15);
        phone_script = selected_page_value(app, "navigator.userAgent");
        screenshot(home / "user-agent-chosen.png");
        choose_user_agent("Firefox (Windows)");
        spin_until([&] { return server.agents("/").size() >= 3; }, 15);
        desktop_script = selected_page_value(app, "navigator.userAgent");
        focused_keys("key Escape");
        spin_for(500);
        agents = server.agents("/");
        ran = true;
    });
    ASSERT_TRUE(ran);
    const std::string phone = preset_agent("safari-iphone"), windows = preset_agent("firefox-windows");
    ASSERT_EQ(agents.size(), 3u) << "the page asked for once, then once at each choice";
    EXPECT_NE(agents[0], phone);
    EXPECT_NE(agents[0], windows);
    EXPECT_EQ(engine_script, json_text(agents[0])) << "by default the engine's own";
    EXPECT_EQ(agents[1], phone);
    EXPECT_EQ(phone_script, json_text(phone));
    EXPECT_EQ(agents[2], windows);
    EXPECT_EQ(desktop_script, json_text(windows));

    // The program started again, on the preferences the first run stored, under an application id of its own (the
    // first run's may still be on the bus).
    std::string id = "dev.wayvane.user-agent-again" + std::to_string(::getpid());
    const char* prefs = std::getenv("QEL_PREFS_DIR");
    ASSERT_TRUE(prefs);
    std::error_code error;
    fs::copy_file(fs::path(prefs) / (std::string(std::getenv("QEL_APP_ID")) + ".store"),
        fs::path(prefs) / (id + ".store"), fs::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << error.message();
    auto again = bus_daemon::ChildProcess::start(
        { "env", "QEL_APP_ID=" + id, "WAYVANE_START_URL=" + server.url("/again"), WAYVANE_PROGRAM },
        bus_daemon::ChildProcess::Errors::Discard);
    ASSERT_TRUE(again);
    for (int i = 0; i < 600 && server.agents("/again").empty(); ++i)
        usleep(100 * 1000);
    std::vector<std::string> restarted = server.agents("/again");
    again.reset();
    ASSERT_FALSE(restarted.empty()) << "the program started again asked for its first page";
    EXPECT_EQ(restarted.front(), windows);
}

// With a phone's user agent chosen, Desktop site asks for the page again as the same browser on the desktop, and
// keeps the tab's history; turned off, the phone's again. The preference chosen is left alone.
TEST(MenusDisplay, DesktopSiteAsksForThePageAsTheDesktopBrowserAndKeepsTheHistory)
{
    dt::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Desk Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("desktop-site");
    ASSERT_TRUE(qel_part_preferences::file_store_set("wayvane.sites.user_agent", "chrome-android"));
    bool ran = false;
    std::vector<std::string> agents;
    std::string desktop_script, phone_script;
    bool desktop_flag = false, kept_history = false, went_back = false;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        type_address(server.url("/"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Desk Harbour"); }, 30));
        type_address(server.url("/target"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Target"); }, 30));
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);

        choose_from_menu("app_menu", { "Desktop site" });
        spin_until([&] { return server.agents("/target").size() >= 2 && loaded_title(app, "Target"); }, 15);
        desktop_flag = tab->desktop.get_untracked();
        desktop_script = selected_page_value(app, "navigator.userAgent");
        kept_history = tab->can_go_back.get_untracked();
        screenshot(home / "desktop-site.png");

        choose_from_menu("app_menu", { "Desktop site" });
        spin_until([&] { return server.agents("/target").size() >= 3 && loaded_title(app, "Target"); }, 15);
        phone_script = selected_page_value(app, "navigator.userAgent");
        agents = server.agents("/target");

        click("back");
        went_back = spin_until([&] { return loaded_title(app, "Desk Harbour"); }, 15);
        ran = true;
    });
    ASSERT_TRUE(ran);
    const std::string phone = preset_agent("chrome-android"), desktop = preset_agent("chrome-windows");
    ASSERT_EQ(agents.size(), 3u) << "the page, then once at each change";
    EXPECT_EQ(agents[0], phone);
    EXPECT_TRUE(desktop_flag);
    EXPECT_EQ(agents[1], desktop);
    EXPECT_EQ(desktop_script, json_text(desktop));
    EXPECT_TRUE(kept_history) << "the page before is still a step back";
    EXPECT_EQ(agents[2], phone);
    EXPECT_EQ(phone_script, json_text(phone));
    EXPECT_TRUE(went_back);
    EXPECT_EQ(qel_part_preferences::file_store_get("wayvane.sites.user_agent"), "chrome-android");
}

// What the text on the clipboard of the browser's display is, once read.
std::string clipboard_text()
{
    auto text = std::make_shared<std::optional<std::string>>();
    GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    gdk_clipboard_read_text_async(
        clipboard, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<std::shared_ptr<std::optional<std::string>>*>(data);
            char* read = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            **out = read ? read : "";
            g_free(read);
            delete out;
        },
        new std::shared_ptr<std::optional<std::string>>(text));
    spin_until([&] { return text->has_value(); }, 5);
    return text->value_or("nothing read");
}

// A secondary click on the page's link with the real pointer; answers the labels of the menu it opens.
std::vector<std::string> link_menu(const browser::Browser& browser)
{
    auto tab = browser::selected_tab_untracked(browser);
    EXPECT_TRUE(tab);
    if (!tab)
        return {};
    GtkWidget* view = widget_of("webview:" + tab->id.text());
    EXPECT_TRUE(view);
    if (!view)
        return {};
    std::string box = page_value(*tab,
        "(() => { const r = document.getElementById('tides').getBoundingClientRect();"
        " return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2); })()");
    int x = 0, y = 0;
    EXPECT_EQ(std::sscanf(box.c_str(), "\"%d %d\"", &x, &y), 2) << box;
    dt::App app;
    app.window = GTK_WINDOW(gtk_widget_get_root(view));
    dt::pointer_at(app, view, x, y, "sleep 0.1 click 3");
    if (!menu_item_reading("Open in New Tab"))
        return {};
    spin_for(300);
    return open_menu_labels();
}

// A link's menu begins with Open in New Tab, then Open in Background Tab, and offers nothing that does nothing (no
// new window, which is never made); each of its entries acts.
TEST(MenusDisplay, ALinksMenuOpensItInANewTabThenInTheBackgroundAndEveryEntryActs)
{
    dt::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Link Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("link-menu");
    const std::string target = server.url("/target");
    bool ran = false;
    std::vector<std::string> labels;
    bool foreground = false, background = false, copied = false, downloaded = false, opened_here = false;
    std::string clipboard;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        type_address(server.url("/links"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Links"); }, 30));
        std::string links_tab = *app.selected().get_untracked();

        labels = link_menu(app);
        screenshot(home / "link-menu.png");
        if (GtkWidget* item = menu_item_reading("Open in New Tab"))
            click_widget(item);
        foreground = spin_until(
            [&] {
                return app.order().get_untracked().size() == 2 && app.selected().get_untracked() != links_tab
                    && loaded_title(app, "Target");
            },
            20);

        browser::select_tab(app, links_tab);
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Links"); }, 10));
        spin_for(500);
        link_menu(app);
        if (GtkWidget* item = menu_item_reading("Open in Background Tab"))
            click_widget(item);
        background = spin_until(
            [&] {
                std::vector<std::string> order = app.order().get_untracked();
                if (order.size() != 3 || app.selected().get_untracked() != links_tab)
                    return false;
                auto opened = browser::tab_by_id_untracked(app, order.back());
                return opened && browser::tab_url_untracked(*opened) == target;
            },
            20);

        link_menu(app);
        if (GtkWidget* item = menu_item_reading("Copy Link Location"))
            click_widget(item);
        spin_for(500);
        clipboard = clipboard_text();
        copied = clipboard == target;

        link_menu(app);
        if (GtkWidget* item = menu_item_reading("Download Linked File"))
            click_widget(item);
        downloaded = spin_until([] { return drawn(dialog_button("Download")); }, 20);
        if (downloaded) {
            spin_for(300);
            click_widget(dialog_button("Cancel"));
            spin_for(500);
        }

        link_menu(app);
        if (GtkWidget* item = menu_item_reading("Open Link"))
            click_widget(item);
        opened_here = spin_until(
            [&] { return app.selected().get_untracked() == links_tab && loaded_title(app, "Target"); }, 20);
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[0], "Open in New Tab");
    EXPECT_EQ(labels[1], "Open in Background Tab");
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Open Link in New Window"), 0);
    EXPECT_EQ(labels,
        (std::vector<std::string> {
            "Open in New Tab", "Open in Background Tab", "Open Link", "Download Linked File", "Copy Link Location" }));
    EXPECT_TRUE(foreground) << "Open in New Tab: a new tab in front, on the link's page";
    EXPECT_TRUE(background) << "Open in Background Tab: a new tab behind, for the link's page";
    EXPECT_TRUE(copied) << "Copy Link Location: " << clipboard;
    EXPECT_TRUE(downloaded) << "Download Linked File asks where the file goes";
    EXPECT_TRUE(opened_here) << "Open Link: the link's page in the same tab";
}

} // namespace
} // namespace menus_display
} // namespace qelapp::chrome
