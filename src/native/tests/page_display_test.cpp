// Pages of the whole browser in a real window under Xvfb, met with the real pointer and keyboard: Escape closes the
// find bar wherever the focus is, and a bar closed from inside leaves the keyboard to the page; Return in the find
// field steps to the next match from the first press; scrolling a page with the wheel hides the bars of a narrow
// window and scrolling back shows them; a tab put to sleep comes back scrolled where it was; a link to a map leaves for
// the desktop, and a mail link reaches the mail program once the user agrees.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "main_loop.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_reactive/effect.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Last: its X11 header defines macros that clash with the others.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
namespace dt = qel_toolkit_gtk::display_testing;
using native::display_testing::click;
using native::display_testing::keys;
using native::display_testing::loaded_title;
using native::display_testing::page_value;
using native::display_testing::run_while_spinning;
using native::display_testing::screenshot;
using native::display_testing::shown;
using native::display_testing::widget_of;
using native::display_testing::window_browser;
using native::display_testing::window_shown;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

std::string webview_id(const TabState& tab)
{
    return "webview:" + tab.id.text();
}

// The wheel turned `notches` times over the middle of the tab's page: 5 scrolls down, 4 up.
void wheel(const TabState& tab, int button, int notches)
{
    GtkWidget* page = widget_of(webview_id(tab));
    ASSERT_TRUE(page);
    dt::App app;
    app.window = GTK_WINDOW(gtk_widget_get_root(page));
    dt::pointer_at(app, page, gtk_widget_get_width(page) / 2.0, gtk_widget_get_height(page) / 2.0,
        "click --repeat " + std::to_string(notches) + " --delay 40 " + std::to_string(button));
}

TEST(PageDisplay, TheFindBarClosesOnEscapeWhereverTheFocusIsAndLeavesTheKeyboardToThePage)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("find-escape");
    bool ran = false, opened = false, closed = false;
    std::string marks_left;
    // What the page heard of a Space pressed after the bar closed, by the way it was closed.
    std::vector<std::pair<std::string, std::string>> spaces;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        keys("key --clearmodifiers ctrl+l");
        keys("type --delay 15 example.org");
        keys("key Return");
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Example Org"); }, 30));
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        auto open_and_find = [&] {
            keys("key --clearmodifiers ctrl+f");
            spin_for(300);
            keys("type --delay 15 illustrative");
        };
        open_and_find();
        auto find = find_state_of(*latest_window_chrome(), tab->id);
        ASSERT_TRUE(find);
        opened = spin_until([&] { return find->counter.get_untracked().second > 0 && shown("find_bar"); }, 15);
        // The focus leaves the find field for the page, then Escape.
        click(webview_id(*tab), std::pair(200.0, 300.0));
        spin_for(300);
        screenshot(home / "find-open.png");
        keys("key Escape");
        closed = spin_until([&] { return !find->open.get_untracked() && !widget_of("find_bar"); }, 10);
        spin_for(300);
        marks_left = page_value(*tab, "document.querySelectorAll('mark.__wayvane_find').length");
        screenshot(home / "find-closed.png");

        // Closed from inside the bar, by Escape in its field or by its Done button, the bar leaves the keyboard to
        // the page: a Space then reaches the page.
        for (std::string way : { "escape", "done" }) {
            open_and_find();
            ASSERT_TRUE(spin_until([&] { return find->counter.get_untracked().second > 0 && shown("find_done"); }, 15))
                << way << ": the bar did not open again";
            if (way == "escape")
                keys("key Escape");
            else
                click("find_done");
            ASSERT_TRUE(spin_until([&] { return !widget_of("find_bar"); }, 10)) << way;
            spin_for(300);
            page_value(*tab,
                "window.keysSeen = []; if (!window.listening) addEventListener('keydown', e => keysSeen.push(e.key));"
                " window.listening = true; 1");
            keys("key space");
            spin_until([&] { return page_value(*tab, "keysSeen.join()") == "\" \""; }, 5);
            spaces.emplace_back(way, page_value(*tab, "keysSeen.join()"));
            ASSERT_TRUE(loaded_title(browser, "Example Org")) << way << ": the Space left the page";
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(closed) << "Escape with the focus in the page closes the find bar";
    EXPECT_EQ(marks_left, "0");
    EXPECT_EQ(
        spaces, (std::vector<std::pair<std::string, std::string>> { { "escape", "\" \"" }, { "done", "\" \"" } }));
}

// A page on which "tide" stands 600 times, one to a line, so that each match is scrolled to.
std::string tide_table_page()
{
    std::string page = "data:text/html,<title>Tide Table</title><body>";
    for (int line = 1; line <= 600; ++line)
        page += "<p>Tide " + std::to_string(line) + "</p>";
    return page + "</body>";
}

// The find bar steps through the matches from the first Return on, as ArrowUp and the next button do: the bar counts
// the match it is on, and the page marks that one, and only it, as the current match, scrolled into view. On the page
// loaded anew, Return finds the matches again.
TEST(PageDisplay, ReturnInTheFindFieldStepsToTheNextMatchFromTheFirstPress)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("find-return");
    native::display_testing::leave_fixture_web();
    struct Step {
        std::string keys; // or, when empty, a click on the next button
        std::string count;
        std::string page;
    };
    // The page's report, as JSON text: the marks, the current ones, the place of the current one among them, its
    // colour and whether it lies in the view.
    const std::vector<Step> steps {
        { "key Return", "2 of 600", R"("600 1 2 rgb(255, 150, 50) true")" },
        { "key Return", "3 of 600", R"("600 1 3 rgb(255, 150, 50) true")" },
        { "key Up", "2 of 600", R"("600 1 2 rgb(255, 150, 50) true")" },
        { "", "3 of 600", R"("600 1 3 rgb(255, 150, 50) true")" },
    };
    std::vector<Step> seen;
    bool ran = false;
    std::string first_count;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        browser::navigate_selected(browser, tide_table_page(), false);
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Tide Table"); }, 30));
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        auto count = [] {
            return native::display_testing::without_isolation_marks(
                native::display_testing::widget_text(widget_of("find_count")));
        };
        auto page = [&] {
            return page_value(*tab,
                "(() => { const marks = [...document.querySelectorAll('mark.__wayvane_find')];"
                " const current = marks.filter(m => m.classList.contains('current')); const m = current[0];"
                " const r = m ? m.getBoundingClientRect() : null;"
                " return [marks.length, current.length, marks.indexOf(m) + 1, m ? getComputedStyle(m).backgroundColor"
                " : 'none', !!r && r.top >= 0 && r.bottom <= innerHeight].join(' '); })()");
        };
        keys("key --clearmodifiers ctrl+f");
        spin_for(300);
        keys("type --delay 15 tide");
        ASSERT_TRUE(spin_until([&] { return count() == "1 of 600"; }, 15)) << count();
        spin_for(300);
        first_count = count();
        for (const Step& step : steps) {
            if (step.keys.empty())
                click("find_next");
            else
                keys(step.keys);
            spin_until([&] { return count() == step.count; }, 10);
            // Longer than a search of the whole page takes: what the bar shows once every answer is in.
            spin_for(800);
            seen.push_back({ step.keys, count(), page() });
            if (seen.size() == 1)
                screenshot(home / "find-return.png");
        }
        // The page loaded anew has lost its marks; Return in the field finds them there again.
        keys("key --clearmodifiers ctrl+r");
        spin_until([&] { return page() == R"("0 0 0 none false")"; }, 15);
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Tide Table"); }, 30));
        click("find_field");
        keys("key Return");
        spin_until([&] { return count() == "1 of 600"; }, 10);
        spin_for(800);
        seen.push_back({ "reloaded", count(), page() });
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(first_count, "1 of 600");
    ASSERT_EQ(seen.size(), steps.size() + 1);
    for (size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(std::to_string(at + 1) + ": " + (steps[at].keys.empty() ? "next button" : steps[at].keys));
        EXPECT_EQ(seen[at].count, steps[at].count);
        EXPECT_EQ(seen[at].page, steps[at].page);
    }
    EXPECT_EQ(seen.back().count, "1 of 600") << "Return after a reload";
    EXPECT_EQ(seen.back().page, R"("600 1 1 rgb(255, 150, 50) true")") << "Return after a reload";
}

// A tall page of its own, so that it scrolls far in a narrow window.
constexpr const char* long_page = "data:text/html,<title>Long Read</title><body style=\"margin:0\">"
                                  "<div style=\"height:9000px;background:linear-gradient(%23fff,%2336c)\">"
                                  "<h1>Top of the page</h1></div></body>";

TEST(PageDisplay, ScrollingHidesTheBarsAndASleepingTabComesBackWhereItWas)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("scrolling");
    native::display_testing::leave_fixture_web();
    bool ran = false, hidden = false, shown_again = false, asleep = false;
    double left_at = 0;
    std::string woken_at;
    native::display_testing::run_browser_window(420, 760, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        browser::navigate_selected(browser, long_page, false);
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Long Read"); }, 30));
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        // Lets the page's scroll come to rest (its reports stop changing).
        auto settle = [&] {
            double at = tab->scroll.get_untracked().position;
            for (int settling = 0; settling < 10; ++settling) {
                double before = at;
                spin_for(400);
                at = tab->scroll.get_untracked().position;
                if (at == before)
                    break;
            }
        };
        spin_for(500);

        // On a loaded machine the page's first frame after the wheel can come seconds later.
        wheel(*tab, 5, 10);
        hidden = spin_until([&] { return browser.bars_hidden.get_untracked() && shown("mini_bar"); }, 30);
        spin_for(400);
        screenshot(home / "bars-hidden.png");
        // The page is let come to rest before the wheel turns back, as a reader's does: under load the way down is
        // still being scrolled when the first turn up arrives.
        settle();
        wheel(*tab, 4, 3);
        shown_again = spin_until([&] { return !browser.bars_hidden.get_untracked() && !shown("mini_bar"); }, 30);
        spin_for(400);
        screenshot(home / "bars-shown.png");

        // Scrolled down, the tab is left for another and put to sleep; selected again, it is where it was.
        wheel(*tab, 5, 6);
        spin_until([&] { return tab->scroll.get_untracked().position > 300; }, 30);
        settle();
        keys("key --clearmodifiers ctrl+t");
        spin_until([&] { return browser::selected_tab_untracked(browser)->id != tab->id; }, 10);
        keys("key Escape");
        browser::navigate_selected(browser, "data:text/html,<title>Other Read</title>", false);
        spin_until([&] { return loaded_title(browser, "Other Read"); }, 30);
        // Where the page is as it goes to sleep: under load its scroll may still have been moving when it was left.
        left_at = std::atof(page_value(*tab, "window.scrollY").c_str());
        qel_core::lifecycle::run_lifecycle_handlers(qel_core::lifecycle::LifecyclePhase::DidReceiveMemoryWarning);
        asleep = spin_until([&] { return !tab->live.get_untracked() && !widget_of(webview_id(*tab)); }, 10);
        keys("key --clearmodifiers ctrl+Tab");
        ASSERT_TRUE(spin_until([&] { return tab->live.get_untracked() && loaded_title(browser, "Long Read"); }, 30));
        spin_until([&] { return page_value(*tab, "window.scrollY") != "0"; }, 10);
        spin_for(300);
        woken_at = page_value(*tab, "window.scrollY");
        screenshot(home / "woken.png");
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(hidden) << "scrolling down hides the bars";
    EXPECT_TRUE(shown_again) << "scrolling back up shows them";
    EXPECT_TRUE(asleep);
    EXPECT_GT(left_at, 300);
    EXPECT_NEAR(std::atof(woken_at.c_str()), left_at, 2.0) << woken_at;
}

TEST(PageDisplay, ALinkToAMapLeavesForTheDesktop)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("map-link");
    native::display_testing::leave_fixture_web();
    bool ran = false, asked = false;
    std::string address_after;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        const std::string page = "data:text/html,<title>Harbour</title><body style=\"margin:0\">"
                                 "<a href=\"geo:37.8,-122.4\" style=\"display:block;height:400px;font-size:48px\">"
                                 "Map of the harbour</a></body>";
        browser::navigate_selected(browser, page, false);
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Harbour"); }, 30));
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        spin_for(300);
        auto windows = [] {
            GList* list = gtk_window_list_toplevels();
            size_t mapped = 0;
            for (GList* item = list; item; item = item->next)
                mapped += gtk_widget_get_mapped(GTK_WIDGET(item->data)) ? 1 : 0;
            g_list_free(list);
            return mapped;
        };
        size_t before = windows();
        click(webview_id(*tab), std::pair(120.0, 60.0));
        // The desktop's handler is asked for only once the user agrees.
        asked = spin_until([&] { return windows() > before; }, 10);
        spin_for(400);
        screenshot(home / "map-link.png");
        keys("key Escape");
        spin_until([&] { return windows() == before; }, 10);
        address_after = tab->url.get_untracked();
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(asked) << "following a geo: link asks to open it with the desktop";
    EXPECT_TRUE(address_after.starts_with("data:text/html,")) << "the tab stays on its page: " << address_after;
}

// The mapped message dialog, if one is up.
GtkWidget* message_dialog()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        if (ADW_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found;
}

// The text without the invisible marks it may carry: the isolation of a message's arguments, and the zero-width
// spaces and word joiners that steer where an address wraps. `kept` maps each byte of the result to its byte in
// `text`.
std::string without_marks(std::string_view text, std::vector<size_t>* kept = nullptr)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        bool mark = false;
        for (std::string_view m : { "\u2068", "\u2069", "\u200B", "\u2060" })
            if (text.substr(at).starts_with(m)) {
                at += m.size();
                mark = true;
                break;
            }
        if (mark)
            continue;
        out += text[at];
        if (kept)
            kept->push_back(at);
        ++at;
    }
    return out;
}

// What a label draws: its text without the marks, and the lines it is laid out in, as they read.
struct DrawnLabel {
    std::string text;
    std::vector<std::string> lines;
};

DrawnLabel drawn_label(GtkWidget* label)
{
    DrawnLabel drawn;
    if (!label)
        return drawn;
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    std::string_view text = pango_layout_get_text(layout);
    drawn.text = without_marks(text);
    for (GSList* line = pango_layout_get_lines_readonly(layout); line; line = line->next) {
        auto* laid = static_cast<PangoLayoutLine*>(line->data);
        drawn.lines.push_back(without_marks(text.substr(size_t(laid->start_index), size_t(laid->length))));
    }
    return drawn;
}

// A mail link asks in the browser's own words, with the address in its message wrapped around its host, never inside
// it; Cancel leaves the page, Open hands the address as it stands to the desktop's mail program (a handler of this
// test's own, which writes down what it is given).
TEST(PageDisplay, AMailLinkAsksInTheBrowsersWordsAndOpensTheMailProgramOnlyWhenTold)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("mail-link");
    native::display_testing::leave_fixture_web();
    const std::string address
        = "mailto:ann@harbour-office.example.org?subject=Tide%20tables%20for%20the%20week%20ahead%20and%20after";
    const std::string mailbox = "ann@harbour-office.example.org";
    // The desktop's mail program for this run.
    fs::create_directories(home / "data" / "applications");
    fs::create_directories(home / "config");
    const fs::path opened = home / "opened.txt";
    {
        std::ofstream(home / "mail-handler.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        fs::permissions(home / "mail-handler.sh", fs::perms::owner_all);
        std::ofstream(home / "data" / "applications" / "wayvane-test-mail.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" << (home / "mail-handler.sh").string()
            << " %u\nMimeType=x-scheme-handler/mailto;\n";
        std::ofstream(home / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/mailto=wayvane-test-mail.desktop\n";
    }
    auto opened_text = [&] {
        std::ifstream in(opened);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    bool ran = false;
    std::string heading, body, page_after_cancel, opened_after_cancel;
    std::vector<std::string> lines;
    native::display_testing::run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        const std::string page = "data:text/html,<title>Harbour Office</title><body style=\"margin:0\"><a href=\""
            + address + "\" style=\"display:block;height:400px;font-size:48px\">Write to the office</a></body>";
        browser::navigate_selected(browser, page, false);
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Harbour Office"); }, 30));
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        spin_for(300);
        click(webview_id(*tab), std::pair(120.0, 60.0));
        ASSERT_TRUE(spin_until([] { return message_dialog() != nullptr; }, 10)) << "the link asks first";
        spin_for(500);
        GtkWidget* dialog = message_dialog();
        std::vector<GtkWidget*> labels;
        native::display_testing::mapped_widgets_below(
            dialog, [](GtkWidget* w) { return GTK_IS_LABEL(w); }, labels);
        for (GtkWidget* label : labels) {
            DrawnLabel drawn = drawn_label(label);
            if (drawn.text == "Open Another App?")
                heading = drawn.text;
            else if (drawn.text.find(mailbox) != std::string::npos) {
                body = drawn.text;
                lines = drawn.lines;
            }
        }
        screenshot(home / "mail-link-asked.png");
        native::display_testing::click_widget(native::display_testing::dialog_button("Cancel"));
        spin_until([] { return message_dialog() == nullptr; }, 10);
        spin_for(800);
        opened_after_cancel = opened_text();
        page_after_cancel = tab->url.get_untracked();
        click(webview_id(*tab), std::pair(120.0, 60.0));
        ASSERT_TRUE(spin_until([] { return native::display_testing::dialog_button("Open") != nullptr; }, 10));
        spin_for(300);
        native::display_testing::click_widget(native::display_testing::dialog_button("Open"));
        spin_until([&] { return !opened_text().empty(); }, 20);
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(heading, "Open Another App?");
    EXPECT_EQ(body, "“" + address + "” is handled by another application.");
    EXPECT_GT(lines.size(), 1u) << "the address is long enough to wrap: " << body;
    EXPECT_TRUE(std::any_of(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(mailbox) != std::string::npos; }))
        << "the host is broken across lines: " << testing::PrintToString(lines);
    EXPECT_EQ(opened_after_cancel, "") << "Cancel opens nothing";
    EXPECT_TRUE(page_after_cancel.starts_with("data:text/html,")) << page_after_cancel;
    EXPECT_EQ(opened_text(), address + "\n") << "Open hands the mail program the address as it stands";
}

} // namespace
} // namespace qelapp::chrome
