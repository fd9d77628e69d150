// The address bar of the whole browser in a real window under Xvfb, typed into with real key events: every key lands
// whether or not an inline completion is showing and however fast the keys come, also right after Ctrl+L or Ctrl+T,
// and the suggestion list then reads the whole text;
// copy and paste reach other programs through the X clipboard; a load that fails in a new tab keeps its address in the
// bar, in the tab's name and in the session stored on disk; and the window is known to the desktop by the
// application's id. The frame that shows a typed key never waits for that key's suggestions. A narrow window's address
// capsule spans its bar and shows the resting address across its middle. Ctrl+L pressed over the library sheet or the
// tab overview leaves the keyboard in the address entry once the sheet has closed.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "main_loop.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Last: its X11 header defines macros that clash with the others.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
using native::display_testing::address_entry_text;
using native::display_testing::keys;
using native::display_testing::loaded_title;
using native::display_testing::page_value;
using native::display_testing::run_while_spinning;
using native::display_testing::screenshot;
using native::display_testing::widget_of;
using native::display_testing::window_browser;
using native::display_testing::window_shown;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

// Waits until the address bar has settled: the same text for a while, with no query left to answer.
void settle_bar(const Browser& browser)
{
    std::string last;
    int same = 0;
    spin_until(
        [&] {
            spin_for(50);
            std::string now = address_entry_text().text + "|" + browser.address_bar.text.get_untracked();
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 10;
        },
        15);
}

// The browser's window once it shows the fixture web's example.org, typed into its address bar; none if it did not.
std::optional<Browser> window_on_example_org()
{
    if (!window_shown())
        return std::nullopt;
    Browser browser = window_browser();
    spin_for(500);
    native::display_testing::type_address("example.org");
    if (!spin_until([&] { return loaded_title(browser, "Example Org"); }, 30))
        return std::nullopt;
    return browser;
}

std::string output_of(const std::string& command, const fs::path& file)
{
    run_while_spinning(command + " > '" + file.string() + "' 2>&1");
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

TEST(AddressEntryDisplay, EveryTypedKeyLandsCopyAndPasteReachOtherPrograms)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("typing");
    struct Round {
        std::string before; // the keys that open the edit, sent in the same xdotool run as the typing
        int delay_ms;
    };
    // 41 characters whose first twelve are the address visited first, so an inline completion shows after the first.
    const std::string address = "example.com/news/index.html?section=world";
    const std::vector<Round> rounds = { { "key --clearmodifiers ctrl+l", 60 }, { "key --clearmodifiers ctrl+l", 0 },
        { "key --clearmodifiers ctrl+t", 0 }, { "key --clearmodifiers ctrl+t", 0 },
        { "key --clearmodifiers ctrl+t", 60 } };
    std::vector<std::string> typed_in_bar, in_state;
    std::vector<bool> listed;
    std::string copied, shown_when_copied, pasted, entry_after_paste;
    bool loaded_typed = false;
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        keys("key --clearmodifiers ctrl+l");
        keys("type --delay 15 'example.com'");
        keys("key Return");
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Example Domain"); }, 30));
        spin_for(500);

        for (const Round& round : rounds) {
            keys(round.before + " type --delay " + std::to_string(round.delay_ms) + " '" + address + "'");
            settle_bar(browser);
            typed_in_bar.push_back(address_entry_text().unselected);
            in_state.push_back(browser.address_bar.typed_text.get_untracked());
            listed.push_back(native::display_testing::label_reading([&](std::string_view text) {
                return native::display_testing::without_isolation_marks(std::string(text)) == address;
            }) != nullptr);
        }
        screenshot(home / "typed.png");
        keys("key Return");
        loaded_typed = spin_until([&] { return loaded_title(browser, "Example News"); }, 30);

        // The whole address, selected by Ctrl+L and Ctrl+A, copied with Ctrl+C: another program reads it.
        keys("key --clearmodifiers ctrl+l key --clearmodifiers ctrl+a key --clearmodifiers ctrl+c");
        spin_for(300);
        shown_when_copied = address_entry_text().text;
        copied = output_of("timeout 10 xclip -o -selection clipboard", home / "clipboard.txt");
        // What another program copies is pasted into the bar, and loads.
        run_while_spinning(
            "printf 'example.net' | timeout 10 xclip -i -selection clipboard -loops 1 > /dev/null 2>&1 &");
        spin_for(300);
        keys("key --clearmodifiers ctrl+l key --clearmodifiers ctrl+v");
        spin_until([&] { return address_entry_text().text == "example.net"; }, 10);
        entry_after_paste = address_entry_text().text;
        keys("key Return");
        spin_until([&] { return loaded_title(browser, "Example Net"); }, 30);
        pasted = browser::selected_tab_untracked(browser)->title.get_untracked();
        screenshot(home / "pasted.png");
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(typed_in_bar.size(), rounds.size());
    for (size_t i = 0; i < rounds.size(); ++i) {
        EXPECT_EQ(typed_in_bar[i], address)
            << "round " << i << ": " << rounds[i].before << ", " << rounds[i].delay_ms << " ms a key";
        EXPECT_EQ(in_state[i], address) << "round " << i;
        // The rows kept while typing show the last key's suggestions, not an earlier one's.
        EXPECT_TRUE(listed[i]) << "round " << i;
    }
    EXPECT_TRUE(loaded_typed);
    EXPECT_NE(shown_when_copied.find(address), std::string::npos) << shown_when_copied;
    EXPECT_EQ(copied, shown_when_copied);
    EXPECT_EQ(entry_after_paste, "example.net");
    EXPECT_EQ(pasted, "Example Net");
}

// The clear button comes with the first key typed into an empty field and goes when the field is emptied again; the bar
// keeps its height meanwhile, so nothing below it moves, the page included.
TEST(AddressEntryDisplay, TheBarKeepsItsHeightWhileTheClearButtonComesAndGoes)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("bar-height");
    struct Step {
        std::string keys;
        bool clear_shown;
    };
    const std::vector<Step> steps
        = { { "key --clearmodifiers ctrl+t", false }, { "type w", true }, { "key BackSpace", false } };
    std::vector<int> heights;
    std::vector<bool> clear_seen;
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        spin_for(500);
        for (const Step& step : steps) {
            keys(step.keys);
            clear_seen.push_back(
                spin_until([&] { return native::display_testing::shown("address_clear") == step.clear_shown; }, 10));
            spin_for(300);
            GtkWidget* bar = widget_of("address_bar");
            heights.push_back(bar ? gtk_widget_get_height(bar) : -1);
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(heights.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(clear_seen[i]) << steps[i].keys;
        EXPECT_GT(heights[i], 0) << steps[i].keys;
        EXPECT_EQ(heights[i], heights[0]) << "after " << steps[i].keys;
    }
}

// The suggestions for a typed text change the list under the field, and the text's own search often answers before the
// frame that would show the key: that frame is drawn first, without them, and the list follows.
TEST(AddressEntryDisplay, TheFrameThatShowsATypedKeyDoesNotWaitForItsSuggestions)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("key-frames");
    const std::string word = "wikipedia";
    // Each frame drawn while typing: the text it showed in the field, and whether the list read that text.
    std::vector<std::pair<std::string, bool>> frames;
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        spin_for(500);
        keys("key --clearmodifiers ctrl+l");
        spin_for(300);
        GtkWidget* entry = widget_of("address");
        ASSERT_NE(entry, nullptr);
        GdkFrameClock* clock = gtk_widget_get_frame_clock(entry);
        gulong watch = qel_toolkit_gtk::connect_signal<void(GdkFrameClock*)>(clock, "after-paint", [&](GdkFrameClock*) {
            std::string shown = address_entry_text().text;
            bool listed = native::display_testing::label_reading([&](std::string_view text) {
                return native::display_testing::without_isolation_marks(std::string(text)) == shown;
            }) != nullptr;
            frames.emplace_back(std::move(shown), listed);
        });
        keys("type --delay 150 '" + word + "'");
        spin_until([&] { return !frames.empty() && frames.back() == std::pair(word, true); }, 10);
        g_signal_handler_disconnect(clock, watch);
        ran = true;
    });
    ASSERT_TRUE(ran);
    // Under load a key can come before the frame for the one before it: only the texts a frame showed are checked.
    size_t checked = 0;
    for (size_t length = 1; length <= word.size(); ++length) {
        std::string text = word.substr(0, length);
        auto first = std::find_if(frames.begin(), frames.end(), [&](const auto& frame) { return frame.first == text; });
        if (first == frames.end())
            continue;
        ++checked;
        EXPECT_FALSE(first->second) << "the frame that first showed \"" << text << "\" waited for its suggestions";
    }
    EXPECT_GE(checked, word.size() / 2) << "too few keys had a frame of their own";
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), std::pair(word, true)) << "the list follows in a later frame";
}

// The prefs store's text, as a killed browser would leave it on disk.
std::string stored_preferences(const fs::path& folder)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".store")
            continue;
        std::stringstream file;
        file << std::ifstream(entry.path()).rdbuf();
        text += file.str();
    }
    return text;
}

TEST(AddressEntryDisplay, ALoadThatFailsInANewTabKeepsItsAddressInTheBarTheTabAndTheSession)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("failing");
    // The stored session is the first window's outside the fixture web; nothing here needs the network.
    native::display_testing::leave_fixture_web();
    const std::string failing = "http://127.0.0.1:61999/doc/library/os.html";
    std::string entry, tab_label, stored, window_class, application_id;
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        keys("key --clearmodifiers ctrl+t");
        spin_for(300);
        keys("type --delay 15 '127.0.0.1:61999/doc/library/os.html'");
        keys("key Return");
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        ASSERT_TRUE(spin_until([&] { return tab->load_error.get_untracked().has_value(); }, 30));
        // The view's report of where it ended up comes after the failure.
        spin_until([&] { return stored_preferences(home / "prefs").find(failing) != std::string::npos; }, 10);
        spin_for(500);
        entry = address_entry_text().text;
        tab_label = qel_reactive::untrack([&] { return browser::tab_title(*tab); });
        stored = stored_preferences(home / "prefs");
        screenshot(home / "failed.png");

        // The desktop knows the window by the application's id.
        window_class = output_of(
            "xprop -id \"$(xdotool search --onlyvisible --limit 1 --name '^Wayvane')\" WM_CLASS", home / "class.txt");
        if (GApplication* app = g_application_get_default())
            application_id = g_application_get_application_id(app);
        ran = true;
    });
    ASSERT_TRUE(ran);
    // The bar's resting form of the address: its host.
    EXPECT_EQ(entry, "127.0.0.1:61999");
    EXPECT_EQ(tab_label, "127.0.0.1:61999");
    EXPECT_NE(stored.find("\"url\":\"" + failing + "\""), std::string::npos) << stored;
    std::string id = std::getenv("QEL_APP_ID");
    EXPECT_EQ(application_id, id);
    EXPECT_EQ(window_class, "WM_CLASS(STRING) = \"" + id + "\", \"" + id + "\"\n");
}

// After Enter the page has the keyboard: the tab's view is the window's focus and the next key reaches the page's
// script. The first round loads in the start tab and the last in a new tab (each builds its view at Enter); the middle
// one in a view that already shows a page.
TEST(AddressEntryDisplay, EnterHandsTheKeyboardToThePage)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("page-keys");
    struct Round {
        std::string before;
        std::string address;
        std::string title;
        std::string key; // xdotool's name
        std::string page_key; // what the page's keydown reads
    };
    const std::vector<Round> rounds = { { "key --clearmodifiers ctrl+l", "example.org", "Example Org", "End", "End" },
        { "key --clearmodifiers ctrl+l", "example.com", "Example Domain", "space", " " },
        { "key --clearmodifiers ctrl+t", "example.net", "Example Net", "Page_Down", "PageDown" } };
    std::vector<std::string> focused, received;
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        for (const Round& round : rounds) {
            keys(round.before);
            spin_for(150);
            keys("type --delay 15 '" + round.address + "'");
            keys("key Return");
            auto tab = browser::selected_tab_untracked(browser);
            ASSERT_TRUE(tab);
            ASSERT_TRUE(spin_until([&] { return loaded_title(browser, round.title); }, 30))
                << round.address << ": " << tab->url.get_untracked() << " " << tab->title.get_untracked();
            GtkWidget* view = widget_of("webview:" + tab->id.text());
            GtkWidget* focus = view ? gtk_root_get_focus(gtk_widget_get_root(view)) : nullptr;
            focused.push_back(!focus ? "nothing" : focus == view ? "view" : G_OBJECT_TYPE_NAME(focus));
            page_value(*tab, "window.keysSeen = []; addEventListener('keydown', e => keysSeen.push(e.key)); 1");
            keys("key " + round.key);
            std::string expected = "\"" + round.page_key + "\"";
            spin_until([&] { return page_value(*tab, "keysSeen.join()") == expected; }, 5);
            received.push_back(page_value(*tab, "keysSeen.join()"));
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(received.size(), rounds.size());
    for (size_t i = 0; i < rounds.size(); ++i) {
        EXPECT_EQ(focused[i], "view") << rounds[i].before << " " << rounds[i].address;
        EXPECT_EQ(received[i], "\"" + rounds[i].page_key + "\"") << rounds[i].before << " " << rounds[i].address;
    }
}

// A sheet over the page takes the keyboard: the keys typed while the library is shown never reach the page beneath, Tab
// moves among the sheet's own controls, and once Escape has closed it the page has the keyboard again.
TEST(AddressEntryDisplay, ASheetOverThePageTakesTheKeyboardAndGivesItBack)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("sheet-keys");
    bool shown = false, closed = false;
    std::string focus_while_shown, focus_after_tab, keys_while_shown, focus_after, keys_after;
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        std::optional<Browser> shown_on = window_on_example_org();
        ASSERT_TRUE(shown_on);
        Browser browser = *shown_on;
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        GtkWidget* view = widget_of("webview:" + tab->id.text());
        ASSERT_TRUE(view);
        GtkRoot* root = gtk_widget_get_root(view);
        auto where = [&] {
            GtkWidget* focus = gtk_root_get_focus(root);
            GtkWidget* sheet = widget_of("library_pane");
            if (!focus)
                return std::string("nothing");
            if (focus == view)
                return std::string("view");
            return sheet && (focus == sheet || gtk_widget_is_ancestor(focus, sheet))
                ? std::string("sheet")
                : std::string(G_OBJECT_TYPE_NAME(focus));
        };
        page_value(*tab, "window.keysSeen = []; addEventListener('keydown', e => keysSeen.push(e.key)); 1");
        keys("key --clearmodifiers ctrl+y");
        shown = spin_until([&] { return native::display_testing::shown("library_pane"); }, 5);
        spin_for(400);
        focus_while_shown = where();
        // The Control key of the shortcut went down while the page had the keyboard.
        page_value(*tab, "keysSeen = []; 1");
        keys("type --delay 30 'xyz'");
        keys("key Tab");
        spin_for(300);
        focus_after_tab = where();
        keys_while_shown = page_value(*tab, "keysSeen.join()");
        keys("key Escape");
        closed = spin_until([&] { return !native::display_testing::shown("library_pane"); }, 5);
        spin_for(300);
        focus_after = where();
        keys("key End");
        spin_until([&] { return page_value(*tab, "keysSeen.join()") == "\"End\""; }, 5);
        keys_after = page_value(*tab, "keysSeen.join()");
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(shown);
    EXPECT_EQ(focus_while_shown, "sheet");
    EXPECT_EQ(focus_after_tab, "sheet");
    EXPECT_EQ(keys_while_shown, "\"\"") << "keys typed over the sheet reached the page";
    EXPECT_TRUE(closed);
    EXPECT_EQ(focus_after, "view");
    EXPECT_EQ(keys_after, "\"End\"");
}

// Ctrl+L pressed while the library sheet or the tab overview is open, each opened with its toolbar button: once Escape
// has closed it, the address entry has the keyboard, what is typed lands there and Return loads it (the sheet does
// not come back), and a later Ctrl+L gives the entry the keyboard again.
TEST(AddressEntryDisplay, CtrlLOverASheetLeavesTheAddressBarToTypeInOnceItCloses)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("sheet-ctrl-l");
    struct Round {
        std::string sheet;
        std::string button;
        std::string shown; // the sheet's element
        std::string address;
        std::string title;
        std::string then_address;
        std::string then_title;
    };
    const std::vector<Round> rounds = {
        { "library", "library", "library_pane", "example.com", "Example Domain", "example.net", "Example Net" },
        { "overview", "tabs_button", "overview", "bay-news.example", "Bay News", "example.org", "Example Org" },
    };
    struct Seen {
        bool opened { false };
        bool closed { false };
        std::string focus_after;
        bool typed_loaded { false };
        bool stayed_closed { false };
        bool ctrl_l_again { false };
    };
    std::vector<Seen> seen(rounds.size());
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        std::optional<Browser> shown_on = window_on_example_org();
        ASSERT_TRUE(shown_on);
        Browser browser = *shown_on;
        GtkWidget* entry = widget_of("address");
        ASSERT_TRUE(entry);
        auto where = [&] {
            GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(entry));
            if (!focus)
                return std::string("nothing");
            return focus == entry || gtk_widget_is_ancestor(focus, entry) ? std::string("address")
                                                                          : std::string(G_OBJECT_TYPE_NAME(focus));
        };
        for (size_t i = 0; i < rounds.size(); ++i) {
            const Round& round = rounds[i];
            native::display_testing::click(round.button);
            seen[i].opened = spin_until([&] { return native::display_testing::shown(round.shown); }, 5);
            spin_for(400);
            keys("key --clearmodifiers ctrl+l");
            spin_for(300);
            keys("key Escape");
            seen[i].closed = spin_until([&] { return !native::display_testing::shown(round.shown); }, 5);
            spin_for(300);
            seen[i].focus_after = where();
            screenshot(home / ("after-" + round.sheet + ".png"));
            keys("type --delay 15 '" + round.address + "'");
            keys("key Return");
            seen[i].typed_loaded = spin_until([&] { return loaded_title(browser, round.title); }, 30);
            seen[i].stayed_closed = !native::display_testing::shown(round.shown);
            native::display_testing::type_address(round.then_address);
            seen[i].ctrl_l_again = spin_until([&] { return loaded_title(browser, round.then_title); }, 30);
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    for (size_t i = 0; i < rounds.size(); ++i) {
        EXPECT_TRUE(seen[i].opened) << rounds[i].sheet;
        EXPECT_TRUE(seen[i].closed) << rounds[i].sheet;
        EXPECT_EQ(seen[i].focus_after, "address") << rounds[i].sheet;
        EXPECT_TRUE(seen[i].typed_loaded) << rounds[i].sheet << ": the typed address did not load";
        EXPECT_TRUE(seen[i].stayed_closed) << rounds[i].sheet << ": Return opened it again";
        EXPECT_TRUE(seen[i].ctrl_l_again) << rounds[i].sheet << ": Ctrl+L then an address";
    }
}

// Ctrl+L and Ctrl+T give the keyboard to the address entry the window shows, wide or narrow, and keep it there when the
// window changes width during the edit: the keys typed right after them land in that entry, never in one the layout
// has hidden or taken away.
TEST(AddressEntryDisplay, KeysAfterCtrlLOrCtrlTLandInTheShownEntryWideOrNarrow)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("entry-focus");
    struct Round {
        int width; // the window's width when the edit opens
        std::string opener;
        int width_while_editing; // the width the window takes before the typing, 0 for none
        std::string word;
    };
    const std::vector<Round> rounds = {
        { 1024, "ctrl+l", 0, "wide" },
        { 1024, "ctrl+t", 0, "widetab" },
        { 420, "ctrl+l", 0, "narrow" },
        { 420, "ctrl+t", 0, "narrowtab" },
        { 1024, "ctrl+l", 420, "narrowed" },
        { 420, "ctrl+t", 1024, "widened" },
    };
    struct Seen {
        bool laid_out = false;
        bool entry_shown = false;
        bool entry_focused = false;
        std::string typed;
    };
    std::vector<Seen> seen;
    bool ran = false;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        browser::navigate_selected(browser, "https://example.com/", false);
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Example Domain"); }, 30));
        auto resize = [&](int width) {
            native::display_testing::resize_browser_window(width, 700);
            return spin_until(
                [&] {
                    bool narrow = width < 600;
                    return window_is_compact(*latest_window_chrome()) == narrow
                        && native::display_testing::shown("toolbar") != narrow
                        && native::display_testing::shown("address");
                },
                10);
        };
        for (const Round& round : rounds) {
            Seen now;
            now.laid_out = resize(round.width);
            spin_for(300);
            if (round.width_while_editing) {
                keys("key --clearmodifiers " + round.opener);
                spin_until([&] { return browser.address_bar.editing.get_untracked(); }, 5);
                now.laid_out = now.laid_out && resize(round.width_while_editing);
                keys("type --delay 20 '" + round.word + "'");
            } else {
                // In one run with the opener, as fast as a person who types straight after it.
                keys("key --clearmodifiers " + round.opener + " type --delay 20 '" + round.word + "'");
            }
            spin_until([&] { return address_entry_text().unselected == round.word; }, 5);
            spin_for(200);
            GtkWidget* entry = widget_of("address");
            now.entry_shown = native::display_testing::drawn(entry);
            GtkWidget* focus = entry ? gtk_root_get_focus(gtk_widget_get_root(entry)) : nullptr;
            now.entry_focused = focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
            now.typed = address_entry_text().unselected;
            seen.push_back(now);
            keys("key Escape key Escape");
            spin_until([&] { return !browser.address_bar.editing.get_untracked(); }, 5);
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(seen.size(), rounds.size());
    for (size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE(std::to_string(rounds[i].width) + " " + rounds[i].opener + " then "
            + std::to_string(rounds[i].width_while_editing));
        EXPECT_TRUE(seen[i].laid_out);
        EXPECT_TRUE(seen[i].entry_shown);
        EXPECT_TRUE(seen[i].entry_focused) << "the shown entry has the keyboard";
        EXPECT_EQ(seen[i].typed, rounds[i].word);
    }
}

// A narrow window's address capsule takes the room its buttons leave, and shows the resting address across its middle.
TEST(AddressEntryDisplay, TheNarrowCapsuleSpansTheBarAndCentresTheAddress)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("entry-capsule");
    constexpr int s_width = 560;
    bool ran = false;
    graphene_rect_t capsule {};
    int content_width = 0;
    float text_middle = 0;
    native::display_testing::run_browser_window(s_width, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        browser::navigate_selected(browser, "https://example.com/", false);
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Example Domain"); }, 30));
        ASSERT_TRUE(spin_until([] { return native::display_testing::shown("address_resting"); }, 10));
        spin_for(300);
        GtkWidget* capsule_widget = widget_of("address_bar");
        GtkWidget* label = nullptr;
        for (std::vector<GtkWidget*> left { widget_of("address_resting") }; !left.empty() && !label;) {
            GtkWidget* at = left.back();
            left.pop_back();
            if (at && GTK_IS_LABEL(at))
                label = at;
            for (GtkWidget* child = at ? gtk_widget_get_first_child(at) : nullptr; child;
                 child = gtk_widget_get_next_sibling(child))
                left.push_back(child);
        }
        ASSERT_TRUE(capsule_widget && label);
        GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(capsule_widget));
        ASSERT_TRUE(gtk_widget_compute_bounds(capsule_widget, root, &capsule));
        // The window's content, within its frame.
        content_width = gtk_widget_get_width(root);
        // The text as drawn: the label's layout where the label puts it.
        graphene_point_t origin {};
        ASSERT_TRUE(gtk_widget_compute_point(label, root, graphene_point_init(&origin, 0, 0), &origin));
        int x = 0, y = 0;
        gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
        PangoRectangle logical {};
        pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), nullptr, &logical);
        text_middle = origin.y + float(y + logical.y) + float(logical.height) / 2;
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_GT(content_width, s_width - 20);
    EXPECT_GT(capsule.size.width, content_width - 90) << "beside it only the menu button and the margins";
    EXPECT_NEAR(text_middle, capsule.origin.y + capsule.size.height / 2, 2.0f);
}

} // namespace
} // namespace qelapp::chrome
