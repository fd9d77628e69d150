// The whole browser in a real window under Xvfb with WebKitGTK and the offline fixture web: real key events (xdotool)
// type addresses into the address bar and search the page, and the test watches the browser's state, asks the page
// what it shows and takes screenshots.
#include "adblock/blocking.hpp"
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "chrome/context.hpp"
#include "chrome/find_bar.hpp"
#include "chrome/sign_in.hpp"
#include "chrome/tab_content.hpp"
#include "chrome/webview_setup.hpp"
#include "chrome/window_root.hpp"
#include "display_input_lock.hpp"
#include "main_loop.hpp"
#include "native/backend.hpp"
#include "native/renderers.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_base/number_text.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "wayvane_adblock/engines.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "basic_auth_server.hpp"
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

using native::display_testing::click;
using native::display_testing::keys;
using native::display_testing::loaded_title;
using native::display_testing::page_value;
using native::display_testing::run_while_spinning;
using native::display_testing::shown;
using native::display_testing::shown_tab_title;
using native::display_testing::type_address;
using native::display_testing::widget_of;
using native::display_testing::window_shown;

// A refused connection whose address carries what markup or a page would read as tags and an entity.
constexpr const char* failing_address = "http://127.0.0.1:61999/missing?<b>x</b>&amp;";
// The same address as the engine reports it, parsed.
constexpr const char* failing_address_parsed = "http://127.0.0.1:61999/missing?%3Cb%3Ex%3C/b%3E&amp;";

struct Observed {
    bool ran { false };
    bool opened_blank { false };
    std::string first_url;
    std::string title_after_load;
    std::string bar_after_load;
    std::pair<uint32_t, uint32_t> find_counter { 0, 0 };
    uintmax_t screenshot_bytes { 0 };
    std::string screenshot_size;
    std::string failed_address;
    // What the error page's message label and the address entry hold as their widgets show them, and whether the
    // label reads its text as markup.
    std::string error_label_text;
    bool error_label_markup { true };
    std::string entry_on_error;
    std::string entry_after_load;
    browser::TabErrorKind failure_kind { browser::TabErrorKind::Offline };
    std::string error_title;
    std::string error_message;
    std::string error_tab_title;
    // The accessible labels of the address bar's lock and of the tab's button after the load, and of the tab's button
    // on the error page.
    std::string lock_label;
    std::string tab_label_after_load;
    std::string tab_label_on_error;
    std::string tabs_button_label;
    // The covers: where the library sheet and the tab overview lay (window pixels: x, y, width, height), whether each
    // went away again, and what the sign-in page answered a password request with.
    std::optional<qel_core::tree::Rect> library_bounds;
    bool library_dismissed { false };
    std::optional<qel_core::tree::Rect> overview_bounds;
    bool overview_dismissed { false };
    std::optional<qel_core::tree::Rect> sign_in_bounds;
    bool sign_in_dismissed { false };
    std::vector<qel_piece_webview::content::PromptReply> sign_in_replies;
    // The failed address the error page shows after Reload on it.
    std::string reloaded_error_address;
    std::string page_report;
    // What the page's own scripts see of the element-hiding script's guard and of the message bridge it talks through.
    std::string hiding_seen_by_page;
    // The element-hiding messages the browser was sent while the news page showed, by type, and what the page reports
    // of an element it added once it had loaded.
    // Set before the run: the browser's element-hiding answers are turned into those of lists that key many generic
    // selectors by a class or an id.
    bool many_generic { false };
    size_t hiding_page_messages { 0 };
    size_t hiding_ids_messages { 0 };
    // The class names and ids those reports carried.
    std::set<std::string> hiding_reported;
    std::string late_ad_report;
    // The pixels of a part of the page area while the first page shows, and whether the next page drew over them.
    std::string first_page_pixels;
    bool next_page_drawn { false };
    // At each window width: the X window's own width, the right edges of the toolbar and of the rightmost toolbar
    // button, the width of the address field.
    struct Widths {
        int x_window { 0 };
        double toolbar_end { 0 };
        double last_button_end { 0 };
        double address { 0 };
        // The window widget's own width, without the frame the window system draws around it.
        int content { 0 };
    };
    std::vector<std::pair<int, Widths>> widths;
    // What the bar holds after typing an address whose first letters the history completes with another one.
    std::string retyped;
};

void take_screenshot(Observed& seen, const fs::path& shot)
{
    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    std::error_code error;
    seen.screenshot_bytes = fs::file_size(shot, error);
    std::string size_file = shot.string() + ".size";
    run_while_spinning("identify -format '%wx%h' '" + shot.string() + "' > '" + size_file + "'");
    std::ifstream(size_file) >> seen.screenshot_size;
    std::printf("screenshot %s (%s, %ju bytes)\n", shot.c_str(), seen.screenshot_size.c_str(), seen.screenshot_bytes);
}

// A signature of the pixels of a part of the browser's window (left, top, width, height in window pixels).
std::string window_region_signature(const fs::path& shot, int left, int top, int width, int height)
{
    std::string crop
        = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(left) + "+" + std::to_string(top);
    std::string out = shot.string() + ".sig";
    run_while_spinning("import -window \"$(xdotool search --onlyvisible --limit 1 --name '^Wayvane')\" '"
        + shot.string() + "' && convert '" + shot.string() + "' -crop " + crop + " +repage -format '%#' info: > '" + out
        + "'");
    std::string signature;
    std::ifstream(out) >> signature;
    return signature;
}

// Where a node lies in its window, as the layout placed it.
std::optional<qel_core::tree::Rect> frame_of(std::string_view id)
{
    auto node = qel_core::tree::tree_find_by_id({ std::string(id) });
    if (!node)
        return std::nullopt;
    return qel_core::tree::tree_node_frame(*node);
}

// The width of the browser's X window, as the X server has it.
int window_width()
{
    fs::path out = fs::temp_directory_path() / ("wayvane-geometry-" + std::to_string(::getpid()));
    run_while_spinning(
        "xdotool search --onlyvisible --limit 1 --name '^Wayvane' getwindowgeometry --shell > '" + out.string() + "'");
    std::ifstream file(out);
    std::string line;
    int width = 0;
    while (std::getline(file, line))
        if (line.starts_with("WIDTH="))
            width = qel::parse_integer<int>(std::string_view(line).substr(6)).value_or(0);
    fs::remove(out);
    return width;
}

// Where the node's widget lies in its window.
std::optional<qel_core::tree::Rect> window_bounds_of(std::string_view id)
{
    GtkWidget* widget = widget_of(id);
    if (!widget)
        return std::nullopt;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(gtk_widget_get_root(widget)), &bounds))
        return std::nullopt;
    return qel_core::tree::Rect { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
}

// The library as a sheet over the window (its button, then Escape), the tab overview over the whole window (its
// button, then Done), and the sign-in page a password request brings up, answered through real keys.
void drive_covers(Observed& seen, const fs::path& shot_folder, Chrome c)
{
    Browser browser = c.browser;
    click("library");
    EXPECT_TRUE(spin_until([] { return shown("library_pane"); }, 10));
    spin_for(300);
    seen.library_bounds = window_bounds_of("library_pane");
    take_screenshot(seen, shot_folder / "library-cover.png");
    keys("key Escape");
    seen.library_dismissed = spin_until(
        [&] {
            return browser.library_section.get_untracked() == browser::LibrarySection::Closed
                && !widget_of("library_pane");
        },
        10);

    click("tabs_button");
    EXPECT_TRUE(spin_until([] { return shown("overview_done"); }, 10));
    spin_for(300);
    seen.overview_bounds = window_bounds_of("tab_grid");
    take_screenshot(seen, shot_folder / "overview-cover.png");
    click("overview_done");
    seen.overview_dismissed
        = spin_until([&] { return !browser.overview_open.get_untracked() && !widget_of("overview_done"); }, 10);

    // A server's password request (as the web view hands it over) brings up the sign-in page; real keys answer it.
    auto replies = std::make_shared<std::vector<qel_piece_webview::content::PromptReply>>();
    sign_in_prompt_arrived(c, qel_piece_webview::AuthPrompt { "intranet.example", "Staff", false, 0 },
        qel_piece_webview::browsing::PromptResponder(1,
            [replies](uint64_t, const qel_piece_webview::content::PromptReply& reply) { replies->push_back(reply); }));
    EXPECT_TRUE(spin_until([] { return shown("sign_in_password"); }, 10));
    spin_for(300);
    seen.sign_in_bounds = window_bounds_of("sign_in_page");
    take_screenshot(seen, shot_folder / "sign-in-cover.png");
    click("sign_in_user");
    keys("type --delay 15 ada");
    click("sign_in_password");
    keys("type --delay 15 s3cret");
    keys("key Return");
    seen.sign_in_dismissed
        = spin_until([&] { return !c.sign_in_open.get_untracked() && !widget_of("sign_in_page"); }, 10);
    seen.sign_in_replies = *replies;
}

// What a node tells assistive technology as its label, as its widget holds it.
std::string accessible_label_of(const std::string& id)
{
    auto node = qel_core::tree::tree_find_by_id({ id });
    if (!node)
        return "no node " + id;
    auto state = qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) { return tree.native_state(*node); });
    return state && state->label ? *state->label : std::string("no label");
}

// A page answer as lists that key many generic selectors by a class or an id give it: the filter of their keys
// instead of the selectors themselves, which the fixture lists are few enough to have in it.
std::optional<std::string> as_with_many_generic(std::optional<std::string> reply)
{
    auto json = nlohmann::json::parse(reply.value_or(""), nullptr, false);
    if (!json.is_object() || !json.contains("generic"))
        return reply;
    std::string rules;
    for (const auto& selector : json["generic"])
        rules += "##" + selector.get<std::string>() + "\n";
    wayvane_adblock::engine::FilterSet filters;
    filters.add_list(rules, wayvane_adblock::engine::ParseFormat::Standard);
    wayvane_adblock::EngineSet set;
    set.engines.push_back({ "fixture", wayvane_adblock::engine::Engine(std::move(filters)) });
    json.erase("generic");
    json["keys"] = wayvane_adblock::generic_key_filter(set);
    return json.dump();
}

// The fixture news page at the level the run was started with: what the page reports about its ad elements.
void drive_news(Observed& seen, const fs::path& shot)
{
    std::optional<Chrome> window_chrome = latest_window_chrome();
    ASSERT_TRUE(window_chrome);
    Browser browser = window_chrome->browser;
    ASSERT_TRUE(window_shown());
    spin_for(500);

    // Every element-hiding message the frames send on the way to the browser's answer.
    auto messages = std::make_shared<std::vector<std::string>>();
    install_hiding_answer([messages, many = seen.many_generic](std::string_view origin, std::string_view message) {
        messages->emplace_back(message);
        auto reply = adblock::blocking_hiding_answer(origin, message);
        return many ? as_with_many_generic(std::move(reply)) : reply;
    });
    type_address("bay-news.example");
    EXPECT_TRUE(spin_until([&] { return loaded_title(browser, "Bay News"); }, 30));
    auto tab = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(tab);
    // The level's rules may still be on their way when the first load's bound runs out: once they are in, the page
    // is loaded again so that it runs under them.
    adblock::Level level
        = qel_reactive::untrack([] { return adblock::effective_blocking_level("https://bay-news.example/"); });
    if (!level.is_off()) {
        EXPECT_TRUE(spin_until([&] { return adblock::cached_level_rules(level).has_value(); }, 60));
        EXPECT_FALSE(adblock::cached_level_rules(level).value_or(std::vector<adblock::WebRuleList> {}).empty());
        spin_for(300);
        keys("key --clearmodifiers F5");
        spin_until([&] { return tab->progress.get_untracked().loading; }, 5);
        EXPECT_TRUE(spin_until([&] { return loaded_title(browser, "Bay News"); }, 30));
    }
    std::string report = "(function () { var ad = document.querySelector('.ad-banner');"
                         " return [typeof window.__fixtureAnalytics,"
                         " ad ? getComputedStyle(ad).display : 'missing',"
                         " document.querySelectorAll('style[data-qel-adblock]').length > 0].join(' '); })()";
    // Hiding arrives a little after the page's first report.
    spin_until(
        [&] { return page_value(*tab, report).find(level.is_off() ? "block" : "none") != std::string::npos; }, 10);
    seen.page_report = page_value(*tab, report);
    seen.hiding_seen_by_page = page_value(*tab, "[typeof window.__qelAdblock, typeof window.qelMessage].join(' ')");
    // A share bar the page adds once it has loaded, whose class no element of the page had before (the strong lists
    // hide it by that class).
    page_value(*tab,
        "(function () { var ad = document.createElement('div'); ad.className = 'share-buttons late-slot'; ad.id = "
        "'late-ad';"
        " ad.textContent = 'Share'; document.querySelector('main').appendChild(ad); return 1; })()");
    std::string late = "(function () { var ad = document.getElementById('late-ad');"
                       " return ad ? getComputedStyle(ad).display : 'missing'; })()";
    spin_until([&] { return page_value(*tab, late).find("none") != std::string::npos; }, level.is_off() ? 2 : 10);
    seen.late_ad_report = page_value(*tab, late);
    for (const auto& message : *messages) {
        seen.hiding_page_messages += message.find("\"type\":\"page\"") != std::string::npos;
        seen.hiding_ids_messages += message.find("\"type\":\"ids\"") != std::string::npos;
        auto json = nlohmann::json::parse(message, nullptr, false);
        for (const char* kind : { "classes", "ids" }) {
            if (json.is_object() && json.contains(kind) && json[kind].is_array()) {
                for (const auto& name : json[kind])
                    seen.hiding_reported.insert((kind[0] == 'c' ? "." : "#") + name.get<std::string>());
            }
        }
    }
    install_hiding_answer([](std::string_view origin, std::string_view message) {
        return adblock::blocking_hiding_answer(origin, message);
    });
    // The page answers scripts before its first paint reaches the window: wait for the pixels to change.
    if (!seen.first_page_pixels.empty()) {
        seen.next_page_drawn = spin_until(
            [&] {
                return window_region_signature(shot.parent_path() / "region.png", 10, 300, 300, 120)
                    != seen.first_page_pixels;
            },
            15);
    }
    take_screenshot(seen, shot);
    seen.ran = true;
}

void drive(Observed& seen, const fs::path& shot)
{
    std::optional<Chrome> window_chrome = latest_window_chrome();
    ASSERT_TRUE(window_chrome);
    Chrome c = *window_chrome;
    std::optional<Browser> browser = c.browser;

    ASSERT_TRUE(window_shown());
    spin_for(500);
    // Without a start address the window opens on one tab showing the new-tab page.
    if (auto first = browser::selected_tab_untracked(*browser)) {
        seen.opened_blank = first->blank.get_untracked();
        seen.first_url = first->url.get_untracked();
    }
    take_screenshot(seen, shot.parent_path() / "new-tab.png");

    // A fixture address typed into the bar loads: its title reaches the tab, its address the bar.
    type_address("example.org");
    EXPECT_TRUE(spin_until([&] { return loaded_title(*browser, "Example Org"); }, 30));
    if (auto tab = browser::selected_tab_untracked(*browser))
        seen.title_after_load = tab->title.get_untracked();
    spin_for(300);
    seen.bar_after_load = browser->address_bar.text.get_untracked();
    if (GtkWidget* entry = widget_of("address"); entry && GTK_IS_EDITABLE(entry))
        seen.entry_after_load = gtk_editable_get_text(GTK_EDITABLE(entry));
    seen.lock_label = accessible_label_of("address_lock");
    seen.tabs_button_label = accessible_label_of("tabs_button");
    seen.tab_label_after_load = shown_tab_title();
    take_screenshot(seen, shot);

    drive_covers(seen, shot.parent_path(), c);
    type_address("example.org");
    EXPECT_TRUE(spin_until([&] { return loaded_title(*browser, "Example Org"); }, 30));
    spin_for(500);
    seen.first_page_pixels = window_region_signature(shot.parent_path() / "region.png", 10, 300, 300, 120);

    // Ctrl+F opens the find bar with the focus in its field; typing finds the word on the page.
    keys("key --clearmodifiers ctrl+f");
    spin_for(300);
    keys("type --delay 15 illustrative");
    auto tab = browser::selected_tab_untracked(*browser);
    ASSERT_TRUE(tab);
    auto find = find_state_of(c, tab->id);
    ASSERT_TRUE(find);
    EXPECT_TRUE(spin_until([&] { return find->counter.get_untracked().second > 0; }, 15));
    seen.find_counter = find->counter.get_untracked();
    // The find script lives in the view's isolated world: the page's own scripts do not see it.
    EXPECT_EQ(page_value(*tab, "typeof window.__wayvaneFind"), "\"undefined\"");
    keys("key Escape");
    spin_for(200);

    // An address whose server refuses the connection shows the error page with its host; what looks like markup in
    // the address stays text.
    type_address(failing_address);
    EXPECT_TRUE(spin_until([&] { return tab->load_error.get_untracked().has_value(); }, 30));
    if (auto error = tab->load_error.get_untracked()) {
        seen.failed_address = error->url;
        seen.failure_kind = error->kind;
    }
    spin_for(500);
    std::tie(seen.error_title, seen.error_message) = error_page_texts(*tab);
    if (GtkWidget* label = widget_of("error_message:" + tab->id.text()); label && GTK_IS_LABEL(label)) {
        seen.error_label_text = gtk_label_get_text(GTK_LABEL(label));
        seen.error_label_markup = gtk_label_get_use_markup(GTK_LABEL(label));
    }
    if (GtkWidget* entry = widget_of("address"); entry && GTK_IS_EDITABLE(entry))
        seen.entry_on_error = gtk_editable_get_text(GTK_EDITABLE(entry));
    seen.error_tab_title = qel_reactive::untrack([&] { return browser::tab_title(*tab); });
    seen.tab_label_on_error = shown_tab_title();
    take_screenshot(seen, shot.parent_path() / "error-page.png");
    // Reload on the error page tries the failed address again: the error comes back, the page before it does not.
    uint64_t loads = tab->navigation_count.get_untracked();
    keys("key --clearmodifiers ctrl+r");
    spin_until([&] { return tab->navigation_count.get_untracked() > loads && tab->load_error.get_untracked(); }, 15);
    spin_for(500);
    if (auto error = tab->load_error.get_untracked())
        seen.reloaded_error_address = error->url;

    // With blocking off the news page's trackers run and its ad stays visible.
    drive_news(seen, shot.parent_path() / "news.png");

    // Typing over an inline completion: each key lands after the typed text, the completion's rest gives way.
    keys("key --clearmodifiers ctrl+l");
    spin_for(150);
    keys("type --delay 15 'example.com'");
    spin_until([&] { return browser->address_bar.text.get_untracked().size() >= 11; }, 5);
    spin_for(300);
    seen.retyped = browser->address_bar.text.get_untracked();
    keys("key Escape");
    keys("key Escape");
    spin_for(200);

    // Narrower windows: the address field gives up its width, the buttons at the window's end stay in it.
    for (int width : { 1024, 980, 360 }) {
        if (width != 1024)
            native::display_testing::resize_browser_window(width, 700);
        spin_until(
            [&] {
                auto toolbar = frame_of(width > 500 ? "toolbar" : "tabs_button");
                return toolbar && toolbar->x + toolbar->width <= width;
            },
            10);
        spin_for(300);
        Observed::Widths measured;
        measured.x_window = window_width();
        if (GtkWidget* any = widget_of("address_bar")) {
            GtkNative* native = gtk_widget_get_native(any);
            double dx = 0, dy = 0;
            gtk_native_get_surface_transform(native, &dx, &dy);
            measured.content = gtk_widget_get_width(GTK_WIDGET(native));
            std::printf("%d: window content %d, surface offset %g\n", width, measured.content, dx);
        }
        for (const char* id : { "toolbar", "more", "tabs_button", "library", "app_menu" }) {
            if (auto frame = frame_of(id)) {
                std::printf("%d: %s at %g+%g\n", width, id, frame->x, frame->width);
                if (std::string_view(id) == "toolbar")
                    measured.toolbar_end = frame->x + frame->width;
                else
                    measured.last_button_end = std::max(measured.last_button_end, frame->x + frame->width);
            }
        }
        if (auto field = frame_of("address_bar"))
            measured.address = field->width;
        seen.widths.emplace_back(width, measured);
        take_screenshot(seen, shot.parent_path() / ("width-" + std::to_string(width) + ".png"));
    }
}

// Runs the browser offline on the fixture web, at the blocking level given, with `body` once its window is up.
void run_browser(std::string_view name, const char* blocking, void (*body)(Observed&, const fs::path&), Observed& seen)
{
    fs::path shot = native::display_testing::prepare_browser_home(name, blocking) / "window.png";
    native::display_testing::run_browser_window(1024, 700, [&] { body(seen, shot); });
}

void expect_whole_screen(const Observed& seen)
{
    EXPECT_GT(seen.screenshot_bytes, 2000u) << "a window was drawn";
    // The whole screen, whatever size the X server was started with.
    int width = 0, height = 0;
    EXPECT_EQ(std::sscanf(seen.screenshot_size.c_str(), "%dx%d", &width, &height), 2) << seen.screenshot_size;
    EXPECT_GE(width, 640);
    EXPECT_GE(height, 480);
}

TEST(BrowserDisplay, TypedAddressLoadsFindsInPageShowsTheErrorPageAndTheNewsPageUnblocked)
{
    // Held before the window opens, so it keeps the focus it takes then.
    qel_toolkit_gtk::display_testing::hold_display_input();
    Observed seen;
    run_browser("display", "off", &drive, seen);

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.opened_blank);
    EXPECT_FALSE(browser::is_page_address(seen.first_url)) << seen.first_url;
    EXPECT_EQ(seen.title_after_load, "Example Org");
    EXPECT_EQ(seen.bar_after_load, "example.org");
    EXPECT_EQ(seen.entry_after_load, "example.org") << "what the entry widget shows";
    EXPECT_GE(seen.find_counter.second, 1u);
    EXPECT_EQ(seen.find_counter.first, 1u);
    EXPECT_EQ(seen.failed_address, failing_address_parsed);
    EXPECT_EQ(seen.failure_kind, browser::TabErrorKind::Connection);
    EXPECT_FALSE(seen.error_title.empty());
    EXPECT_NE(seen.error_message.find("127.0.0.1"), std::string::npos) << seen.error_message;
    EXPECT_EQ(seen.page_report, "\"number block false\"");
    // With blocking off a frame asks once and does nothing more: nothing watches the page, not even for what it adds.
    EXPECT_GE(seen.hiding_page_messages, 1u);
    EXPECT_EQ(seen.hiding_ids_messages, 0u);
    EXPECT_EQ(seen.late_ad_report, "\"block\"");
    EXPECT_TRUE(seen.next_page_drawn) << "the page after the error page is drawn, not the one before it";
    EXPECT_EQ(seen.retyped, "example.com") << "typed over the completion of example.org";
    // The failed load has no title of its own: the tab names the failed address. Reload tries that address again.
    EXPECT_EQ(seen.error_tab_title, "127.0.0.1:61999");
    EXPECT_EQ(seen.reloaded_error_address, failing_address_parsed);
    // The error page's label shows its message as plain text; the bar names the site that failed.
    EXPECT_FALSE(seen.error_label_markup);
    EXPECT_EQ(seen.error_label_text, seen.error_message);
    EXPECT_EQ(seen.entry_on_error, "127.0.0.1:61999");
    // What assistive technology reads on the lock, the tab's button and the tabs button, from their widgets.
    EXPECT_EQ(seen.lock_label, "Secure connection");
    EXPECT_EQ(seen.tab_label_after_load, "Example Org");
    EXPECT_EQ(seen.tab_label_on_error, "127.0.0.1:61999");
    EXPECT_EQ(seen.tabs_button_label, "1 Tab");
    // The library is a sheet inside the window, narrower than it; the overview covers the window's width.
    ASSERT_TRUE(seen.library_bounds);
    EXPECT_GT(seen.library_bounds->x, 0);
    EXPECT_GT(seen.library_bounds->width, 300);
    EXPECT_LT(seen.library_bounds->width, 1000);
    EXPECT_TRUE(seen.library_dismissed) << "Escape closes the library";
    ASSERT_TRUE(seen.overview_bounds);
    EXPECT_GT(seen.overview_bounds->width, 900);
    EXPECT_TRUE(seen.overview_dismissed);
    ASSERT_TRUE(seen.sign_in_bounds);
    EXPECT_LT(seen.sign_in_bounds->width, 1000) << "a sheet, not the whole window";
    EXPECT_TRUE(seen.sign_in_dismissed);
    ASSERT_EQ(seen.sign_in_replies.size(), 1u) << "answered once";
    EXPECT_TRUE(seen.sign_in_replies[0].ok);
    EXPECT_EQ(seen.sign_in_replies[0].user, std::optional<std::string>("ada"));
    EXPECT_EQ(seen.sign_in_replies[0].password, std::optional<std::string>("s3cret"));
    // Narrowed, the window lays out at its new width: the address field shrinks, the end buttons stay inside.
    ASSERT_EQ(seen.widths.size(), 3u);
    // Down to its minimum, 360, the window takes the width asked for; the toolbar and the compact bar's buttons lie
    // inside what it shows inside its frame.
    for (const auto& [width, measured] : seen.widths) {
        EXPECT_EQ(measured.x_window, width);
        EXPECT_GT(measured.content, 0) << width;
        EXPECT_GT(measured.last_button_end, 0) << width;
        EXPECT_LE(measured.last_button_end, measured.content) << width;
        EXPECT_LE(measured.toolbar_end, measured.content) << width;
    }
    EXPECT_LE(seen.widths[1].second.address, seen.widths[0].second.address - 30);
    // The compact bar at the bottom shares its width out among its buttons: the last one ends at the window's end.
    EXPECT_GE(seen.widths[2].second.last_button_end, seen.widths[2].second.content - 24);
    expect_whole_screen(seen);
}

// Strong: the ad server and the trackers are blocked, the ad element hidden by the element-hiding style sheet.
TEST(BrowserDisplay, NewsPageAtStrongBlocksAndHidesAds)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    Observed seen;
    run_browser("blocking-strong", "strong", &drive_news, seen);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.page_report, "\"undefined none true\"");
    EXPECT_EQ(seen.hiding_seen_by_page, "\"undefined undefined\"") << "the hiding script runs in its own world";
    // The fixture lists key few generic selectors: the page's answer has them all, so the page reports nothing, and
    // an element it adds later is hidden by its class too.
    EXPECT_GE(seen.hiding_page_messages, 1u);
    EXPECT_EQ(seen.hiding_ids_messages, 0u);
    EXPECT_EQ(seen.hiding_reported, std::set<std::string> {});
    EXPECT_EQ(seen.late_ad_report, "\"none\"");
    expect_whole_screen(seen);
}

// Strong as with lists that key many generic selectors: the page reports its names once it is parsed, and those of an
// element it adds later, and what they key is hidden.
TEST(BrowserDisplay, NewsPageReportsItsKeyedNamesWhereTheListsKeyMany)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    Observed seen;
    seen.many_generic = true;
    run_browser("blocking-strong-keys", "strong", &drive_news, seen);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.page_report, "\"undefined none true\"");
    EXPECT_GE(seen.hiding_ids_messages, 1u);
    // Only the names the level's lists key a selector by are reported, not every class and id of the page.
    EXPECT_EQ(seen.hiding_reported, (std::set<std::string> { ".ad-banner", ".share-buttons" }));
    EXPECT_EQ(seen.late_ad_report, "\"none\"");
}

// A real 401 from a server on 127.0.0.1: its Basic challenge brings up the browser's sign-in page over the window
// (not the engine's own dialog); a wrong password typed with real keys brings it back with the failed notice, the
// right one loads the page, and the server sees each answer once.
TEST(BrowserDisplay, AServersPasswordRequestIsAnsweredThroughTheSignInPage)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    basic_auth_server::Server server = basic_auth_server::start("ada", "s3cret", "Staff");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    struct {
        bool ran { false };
        std::optional<SignInRequest> first_request;
        bool failed_notice_first { true };
        bool failed_notice_again { false };
        std::string title;
        std::string bar;
        bool page_closed { false };
    } seen;
    fs::path shot = native::display_testing::prepare_browser_home("sign-in") / "sign-in.png";
    Observed shots;
    native::display_testing::run_browser_window(1024, 700, [&] {
        std::optional<Chrome> window_chrome = latest_window_chrome();
        ASSERT_TRUE(window_chrome);
        Chrome c = *window_chrome;
        Browser browser = c.browser;
        ASSERT_TRUE(window_shown());
        spin_for(500);

        type_address(server.url("/members"));
        ASSERT_TRUE(spin_until([] { return shown("sign_in_password"); }, 30)) << "the sign-in page came up";
        seen.first_request = c.sign_in_request.get_untracked();
        seen.failed_notice_first = widget_of("sign_in_failed") != nullptr;
        spin_for(300);
        take_screenshot(shots, shot);

        click("sign_in_user");
        keys("type --delay 15 ada");
        click("sign_in_password");
        keys("type --delay 15 wrong");
        keys("key Return");
        // Refused: the server asks again and the page comes back with the notice.
        seen.failed_notice_again = spin_until([] { return shown("sign_in_failed") && shown("sign_in_password"); }, 30);
        take_screenshot(shots, shot.parent_path() / "sign-in-failed.png");
        click("sign_in_user");
        keys("type --delay 15 ada");
        click("sign_in_password");
        keys("type --delay 15 s3cret");
        keys("key Return");

        EXPECT_TRUE(spin_until([&] { return loaded_title(browser, "Members"); }, 30));
        if (auto tab = browser::selected_tab_untracked(browser))
            seen.title = tab->title.get_untracked();
        seen.bar = browser.address_bar.text.get_untracked();
        seen.page_closed
            = spin_until([&] { return !c.sign_in_open.get_untracked() && !widget_of("sign_in_page"); }, 10);
        take_screenshot(shots, shot.parent_path() / "signed-in.png");
        seen.ran = true;
    });

    ASSERT_TRUE(seen.ran);
    ASSERT_TRUE(seen.first_request);
    EXPECT_EQ(seen.first_request->host, "127.0.0.1");
    EXPECT_EQ(seen.first_request->realm, "Staff");
    EXPECT_EQ(seen.first_request->failed, 0u);
    EXPECT_FALSE(seen.failed_notice_first);
    EXPECT_TRUE(seen.failed_notice_again);
    EXPECT_EQ(seen.title, "Members");
    // The bar shows the host of an address it is not editing.
    EXPECT_EQ(seen.bar, "127.0.0.1:" + std::to_string(server.port));
    EXPECT_TRUE(seen.page_closed);
    EXPECT_EQ(server.count("refused"), 1u);
    EXPECT_EQ(server.count("accepted"), 1u);
    // Nothing the browser wrote in its home (profile, caches, settings, library) holds the password.
    for (const auto& entry : fs::recursive_directory_iterator(shot.parent_path())) {
        if (!entry.is_regular_file() || entry.path().extension() == ".png")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << entry.path();
    }
    expect_whole_screen(shots);
}

} // namespace
} // namespace qelapp::chrome

// Every kind the browser's pieces may create through a renderer has one in the browser's table, once.
TEST(BrowserRenderers, TheTableHoldsTheWebViewThePreferencesAndTheSixControls)
{
    qel_toolkit_gtk::RendererRegistry registry
        = qel_toolkit_gtk::collect_renderers(qelapp::native::wayvane_renderers());
    EXPECT_EQ(registry.entries.size(), qelapp::native::wayvane_renderers().size());
    for (const char* kind : { "qel.piece.webview", "qel-piece-settings.row", "qel-piece-settings.slot",
             "qel-piece-settings.panel", "qel.piece.colorpicker", "qel.piece.searchfield", "qel.piece.stepper",
             "qel.piece.combobox", "qel.piece.datepicker", "qel.piece.timepicker" }) {
        const qel_toolkit_gtk::RendererEntry* entry = registry.find(kind);
        ASSERT_NE(entry, nullptr) << kind;
        EXPECT_TRUE(entry->build && entry->update && entry->measure) << kind;
    }
}
