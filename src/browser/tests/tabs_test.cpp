/*
 * Checks the life of tabs in a window: how ids are read and given out, where a new tab is placed,
 * which tab is selected when one closes, what can be reopened, and which tabs are live. Most tests
 * open a window in the harness, act through the functions the interface uses, settle, and compare
 * the ids in order with the selected one. Ids are predictable, since the window's blank first tab
 * is "1" and later tabs count up from there. No real page is loaded: the harness records commands
 * and calls to the web views, and a test answers them or reports a finished load itself. One test
 * works on a bare tab model without a window.
 */
#include "browser/navigation.hpp"
#include "browser/private_session.hpp"
#include "browser/tabs.hpp"
#include "browser_fixture.hpp"
#include "library/revision.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_reactive/owner.hpp"
#include "wayvane_model/address.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace qelapp::browser {
namespace {

using testing::BrowserHarness;
using testing::ids_of;
using testing::run_browser_test;
using testing::selected_of;
using testing::tab_of;

using Ids = std::vector<std::string>;

// Opens an ordinary, untitled tab and answers its id. Without an opener the tab belongs to no
// group of links, which matters for where it is placed and for what closing it selects.
std::string open_page(const Browser& browser, std::string url, Select select = Select::Foreground,
    std::optional<TabId> opener = std::nullopt)
{
    return insert_new_tab(browser, NewTab { opener, std::move(url), {}, false, false }, select);
}

TEST(BrowserTabIds, ParseAsUnsignedDecimalWithOptionalPlus)
{
    struct Case {
        std::string_view text;
        std::optional<uint64_t> number;
    };
    // The largest 64-bit number is accepted and the next one is refused, not wrapped around to 0.
    // One plus is allowed; a minus, a second sign, a space or trailing letters make the whole text
    // invalid.
    Case cases[] = {
        { "5", 5 },
        { "+5", 5 },
        { "+12", 12 },
        { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", std::nullopt },
        { "-5", std::nullopt },
        { "5a", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { "++5", std::nullopt },
        { "1 2", std::nullopt },
    };
    // transform keeps an empty result empty, so refused text is compared as nullopt and accepted
    // text by its number.
    for (const auto& c : cases)
        EXPECT_EQ(parse_tab_id(c.text).transform([](TabId id) { return id.number; }), c.number) << c.text;
}

TEST(BrowserTabIds, OrderAndSelectionReadAsTabIds)
{
    run_browser_test([](BrowserHarness&) {
        // Position for position, so that a position found among the ids is one in the order.
        EXPECT_EQ(tab_ids_of(Ids({ "3", "+4", "x", "", "18446744073709551616", "2" })),
            (std::vector<std::optional<TabId>> {
                TabId { 3 }, TabId { 4 }, std::nullopt, std::nullopt, std::nullopt, TabId { 2 } }));

        // A task that outlives its window reads no selection instead of stopping the program.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::current_owner());
        // The model is made under an owner of its own, so the test can end its signals while still
        // holding the handle.
        TabsModel model = qel_reactive::with_owner(owner, [] { return tabs_model_new(); });
        model.selected.set(std::string("+7"));
        // The selection is stored as text and parsed when read, so "+7" names tab 7 and "x" names
        // none.
        EXPECT_EQ(try_selected_tab_id_untracked(model), TabId { 7 });
        model.selected.set(std::string("x"));
        EXPECT_EQ(try_selected_tab_id_untracked(model), std::nullopt);
        // A valid id is put back before the disposal, so that the empty answer afterwards comes
        // from the disposal and not from the "x".
        model.selected.set(std::string("7"));
        qel_reactive::dispose_owner(owner);
        EXPECT_EQ(try_selected_tab_id_untracked(model), std::nullopt);
    });
}

TEST(BrowserTabs, IdsCountUpAndAreNeverReused)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        EXPECT_EQ(ids_of(browser), Ids({ "1" }));
        std::string second = open_page(browser, "https://example.com/");
        EXPECT_EQ(second, "2");
        h.settle();
        // Closes the highest id given so far. Taking the highest open id plus one would hand out 2
        // again; the next tab gets 3.
        close_tab_by_id(browser, "2");
        h.settle();
        EXPECT_EQ(open_page(browser, "https://example.org/"), "3");
        // An id with a plus names the same tab.
        h.settle();
        select_tab(browser, "1");
        // The lookup compares numbers, not text, so "+3" finds the tab listed as "3".
        EXPECT_TRUE(tab_by_id_untracked(browser, "+3"));
        EXPECT_FALSE(tab_by_id_untracked(browser, "-3"));
    });
}

TEST(BrowserTabs, BlankTabRecordAndLazyRestoredTab)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState blank = tab_of(browser, "1");
        EXPECT_TRUE(blank.blank.get_untracked());
        // A blank tab has an address to show but no page behind it, and so no live web view. Code
        // that needs a page has to ask tab_has_page, not whether the address is empty.
        EXPECT_EQ(blank.url.get_untracked(), "about:blank");
        EXPECT_FALSE(qel_reactive::untrack([&] { return tab_has_page(blank); }));
        EXPECT_FALSE(blank.live.get_untracked());

        // The last argument makes the restored tab lazy: it has its address and title but starts
        // asleep.
        std::string lazy
            = insert_restored_tab(browser, "https://example.com/", "Example", Select::Background, {}, true);
        h.settle();
        TabState sleeping = tab_of(browser, lazy);
        EXPECT_FALSE(sleeping.live.get_untracked());
        EXPECT_EQ(sleeping.progress.get_untracked(), (LoadState { false, 0.0 }));
        // Nothing has been sent to the web view, so a restored tab costs no load until it is
        // shown.
        EXPECT_TRUE(h.web->commands[sleeping.id].empty());

        // Showing it wakes it: it starts loading its address.
        select_tab(browser, lazy);
        h.settle();
        EXPECT_TRUE(sleeping.live.get_untracked());
        EXPECT_TRUE(sleeping.progress.get_untracked().loading);
        // The complete list is compared, so a second load on waking would fail here.
        EXPECT_EQ(h.web->commands[sleeping.id], Ids({ "load https://example.com/" }));
    });
}

TEST(BrowserTabs, TitlesOfBlankPrivateAndUntitledTabs)
{
    run_browser_test([](BrowserHarness& h) {
        static const qel_localization::CatalogEntry s_catalog[] = {
            { "en", "new_tab = New Tab\nprivate_tab = Private Tab\n" },
        };
        // The catalog is installed before the titles are read, since blank and private tabs take
        // theirs from it.
        qel_localization_ui::install_localization_ui("en", s_catalog);
        Browser browser = h.open_window();
        std::string priv = insert_new_tab(browser, NewTab { std::nullopt, {}, {}, true, false }, Select::Background);
        // A title of spaces alone counts as no title, so the short form of the address is shown in
        // its place.
        std::string spaces = insert_new_tab(
            browser, NewTab { std::nullopt, "https://www.example.com/a", "   ", false, false }, Select::Background);
        std::string padded = insert_new_tab(
            browser, NewTab { std::nullopt, "https://example.com/b", " Hello ", false, false }, Select::Background);
        h.settle();
        auto title = [&](const std::string& id) {
            return qel_reactive::untrack([&] { return tab_title_by_id(browser, id); });
        };
        EXPECT_EQ(title("1"), "New Tab");
        EXPECT_EQ(title(priv), "Private Tab");
        EXPECT_EQ(title(spaces),
            wayvane_model::address_display_text("https://www.example.com/a", wayvane_model::AddressForm::Short));
        EXPECT_EQ(title(padded), " Hello ");
        // An id that names no tab gives an empty title, so a caller may ask about a tab that has
        // just closed.
        EXPECT_EQ(title("99"), "");
    });
}

TEST(BrowserTabs, BackgroundLinksFollowTheirOpenerAndForegroundBreaksTheChain)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        std::string a = "1";
        std::string b = open_page(browser, "https://b.example/", Select::Background);
        h.settle();
        TabState source = tab_of(browser, a);
        // The three links become tabs 3, 4 and 5. Each is placed after the link opened before it,
        // not straight after the opener, which would reverse them to 5, 4, 3. Tab 2, opened
        // earlier without an opener, is pushed to the end.
        open_link_in_new_tab(browser, source, "https://l1.example/", true);
        open_link_in_new_tab(browser, source, "https://l2.example/", true);
        open_link_in_new_tab(browser, source, "https://l3.example/", true);
        h.settle();
        EXPECT_EQ(ids_of(browser), Ids({ "1", "3", "4", "5", "2" }));
        EXPECT_EQ(selected_of(browser), "1");
        // A foreground link goes straight after its opener, ahead of 3, 4 and 5. It also ends the
        // chain, so later background links no longer count on from tab 5.
        open_link_in_new_tab(browser, source, "https://l4.example/", false);
        h.settle();
        EXPECT_EQ(ids_of(browser), Ids({ "1", "6", "3", "4", "5", "2" }));
        EXPECT_EQ(selected_of(browser), "6");
        EXPECT_FALSE(browser.opener_chain->borrow()->active);
    });
}

TEST(BrowserTabs, ClosingTheSelectedTabPrefersSiblingsThenTheOpener)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        std::string b = open_page(browser, "https://b.example/", Select::Background);
        h.settle();
        TabState a = tab_of(browser, "1");
        // All three links have tab 1 as their opener, which makes them siblings. Tab 2 has no
        // opener and belongs to no group.
        for (const char* url : { "https://l1.example/", "https://l2.example/", "https://l3.example/" })
            open_link_in_new_tab(browser, a, url, true);
        h.settle();
        // A, L1 (3), L2 (4), L3 (5), B (2).
        select_tab(browser, "4");
        h.settle();
        close_tab_by_id(browser, "4");
        h.settle();
        // Tab 4 had siblings on both sides, and the one after it is taken.
        EXPECT_EQ(selected_of(browser), "5");
        close_tab_by_id(browser, "5");
        h.settle();
        // The tab after 5 is now 2, which is no sibling, so the selection goes back to the sibling
        // before it.
        EXPECT_EQ(selected_of(browser), "3");
        close_tab_by_id(browser, "3");
        h.settle();
        // With no sibling left, the opener is chosen over tab 2.
        EXPECT_EQ(selected_of(browser), "1");
        EXPECT_EQ(ids_of(browser), Ids({ "1", "2" }));
    });
}

// A tab a page's link opened whose load became a download shows nothing: once the download is answered it closes and
// its opener is shown again (not the opener's other link, as closing it would show), and it is not offered among the
// closed tabs. A tab that has shown a page, has a history or an error page, or that the user opened, stays.
TEST(BrowserTabs, ATabOpenedOnlyForADownloadClosesBackToItsOpener)
{
    // One situation for each row: prepare brings it about and answers the tab to pass on, and the
    // other fields say whether that tab closes and what is selected at the end.
    struct Case {
        std::string name;
        std::function<std::string(const Browser&)> prepare; // answers the tab whose load became the download
        bool closes;
        std::string selected; // afterwards
    };
    // Tab 1 has opened the link tab 3 in the background, then the download's tab 4 in the foreground.
    const Case cases[] = {
        { "opened by the page for it", [](const Browser&) { return std::string("4"); }, true, "1" },
        { "not the tab shown",
            [](const Browser& browser) {
                // Another tab is on view when the download is answered. Tab 4 still closes, but
                // the selection stays at 2 instead of jumping to the opener.
                select_tab(browser, "2");
                return std::string("4");
            },
            true, "2" },
        { "showed a page",
            [](const Browser& browser) {
                // A committed page is enough to keep the tab, even without any history.
                on_page_committed(tab_of(browser, "4"));
                return std::string("4");
            },
            false, "4" },
        { "has a history",
            [](const Browser& browser) {
                // A tab that can go back has something to return to, so it stays.
                tab_of(browser, "4").can_go_back.set(true);
                return std::string("4");
            },
            false, "4" },
        { "shows an error page",
            [](const Browser& browser) {
                // An error page is content too: closing the tab would take the message away.
                tab_of(browser, "4")
                    .load_error.set(TabLoadError {
                        "https://files.example/tide.bin", TabErrorKind::HostNotFound, 0, "", std::nullopt });
                return std::string("4");
            },
            false, "4" },
        { "opened by the user", [](const Browser& browser) { return open_page(browser, "https://files.example/x"); },
            false, "5" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_browser_test([&](BrowserHarness& h) {
            Browser browser = h.open_window();
            open_page(browser, "https://b.example/", Select::Background);
            h.settle();
            TabState a = tab_of(browser, "1");
            open_link_in_new_tab(browser, a, "https://l1.example/", true);
            open_link_in_new_tab(browser, a, "https://files.example/tide.bin", false);
            h.settle();
            // The foreground link, tab 4, stands straight after its opener and before the earlier
            // background link, tab 3.
            ASSERT_EQ(ids_of(browser), Ids({ "1", "4", "3", "2" }));
            std::string downloading = c.prepare(browser);
            h.settle();
            // Counted after prepare, because the last case opens a fifth tab there.
            size_t tabs = ids_of(browser).size();
            auto closed_tabs = [&] { return qel_reactive::untrack([&] { return closed_tab_count(browser); }); };
            size_t closed = closed_tabs();
            close_tab_left_by_download(browser, tab_of(browser, downloading).id);
            h.settle();
            EXPECT_EQ(ids_of(browser).size(), c.closes ? tabs - 1 : tabs);
            EXPECT_EQ(tab_by_id_untracked(browser, downloading).has_value(), !c.closes);
            EXPECT_EQ(selected_of(browser), c.selected);
            // The count of closed tabs is unchanged in every case, also where the tab did close.
            EXPECT_EQ(closed_tabs(), closed);
        });
    }
}

TEST(BrowserTabs, ClosingWithoutOpenersAndTheLastTab)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        // These tabs have no opener, so position alone decides what is selected after a close.
        open_page(browser, "https://b.example/");
        open_page(browser, "https://c.example/");
        h.settle();
        EXPECT_EQ(selected_of(browser), "3");
        close_tab_by_id(browser, "3");
        h.settle();
        // Tab 3 was the last in the row, so the tab before it is taken.
        EXPECT_EQ(selected_of(browser), "2");
        select_tab(browser, "1");
        close_tab_by_id(browser, "1");
        h.settle();
        // Tab 1 was the first in the row, so the tab after it is taken.
        EXPECT_EQ(selected_of(browser), "2");

        // The last tab gives way to a fresh blank one, and an open overview stays open.
        browser.overview_open.set(true);
        // Tab 2 is the only one left. Its replacement gets the next new id, 4, so the window is
        // not left without a tab.
        close_tab_by_id(browser, "2");
        h.settle();
        EXPECT_EQ(ids_of(browser), Ids({ "4" }));
        EXPECT_EQ(selected_of(browser), "4");
        EXPECT_TRUE(tab_of(browser, "4").blank.get_untracked());
        EXPECT_TRUE(browser.overview_open.get_untracked());
    });
}

// Private tabs of every window share one private profile, held while any private tab is open (so that it outlives
// their views), and the next private tab after the last one closed gets a new one; ordinary tabs keep the default
// profile.
TEST(BrowserTabs, PrivateTabsShareAProfileUntilTheLastOfThemCloses)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        Browser other = h.open_window();
        // Opens a private tab in the given window. Two windows are used because the profile is
        // shared between them.
        auto open_private = [&](const Browser& window) {
            return insert_new_tab(
                window, NewTab { std::nullopt, "https://p.example/", {}, true, false }, Select::Foreground);
        };
        std::string first = open_private(browser);
        std::string second = open_private(other);
        std::string plain = open_page(browser, "https://o.example/");
        h.settle();
        auto profile
            = [&](const Browser& window, const std::string& id) { return tab_web_profile(tab_of(window, id)); };
        qel_piece_webview::WebProfile shared = profile(browser, first);
        EXPECT_TRUE(shared.private_browsing);
        // Equal profiles mean one shared private session, although the tabs are in different
        // windows.
        EXPECT_EQ(profile(other, second), shared);
        EXPECT_TRUE(profile(browser, plain).is_default());
        // Asks by key whether the profile is still held. The copy in shared is a plain value for
        // comparing and does not keep the profile held, as the check after the last close shows.
        auto held = [&] { return qel_piece_webview::profile_held(qel_piece_webview::profile_key(shared)); };
        EXPECT_TRUE(held());

        // Closing one private tab of two, or the last one leaving its window in the same turn as a private tab
        // arrives in another (a tab moving between windows), keeps the session.
        close_tab_by_id(browser, first);
        h.advance(0);
        EXPECT_TRUE(held());
        std::string moved;
        // The batch makes the opening and the closing one turn. Afterwards the moved tab is the
        // only private one left in either window.
        qel_reactive::batch([&] {
            moved = open_private(browser);
            close_tab_by_id(other, second);
        });
        h.advance(0);
        EXPECT_TRUE(held());
        EXPECT_EQ(profile(browser, moved), shared);

        close_tab_by_id(browser, moved);
        h.advance(0);
        EXPECT_FALSE(held()) << "the private session outlived the last private tab";
        // Opened in the other window, to show that the new profile does not depend on the window
        // that had the last private tab.
        std::string later = open_private(other);
        h.settle();
        qel_piece_webview::WebProfile next = profile(other, later);
        EXPECT_TRUE(next.private_browsing);
        // A different profile, not the earlier one taken up again, so the two private sessions are
        // kept apart.
        EXPECT_NE(next, shared);
        EXPECT_TRUE(qel_piece_webview::profile_held(qel_piece_webview::profile_key(next)));
    });
}

TEST(BrowserTabs, RecentlyClosedKeepsTwentyFiveAndReopensAtItsPlace)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        auto count = [&] { return qel_reactive::untrack([&] { return closed_tab_count(browser); }); };

        // Blank and private tabs are not remembered.
        std::string priv = insert_new_tab(
            browser, NewTab { std::nullopt, "https://p.example/", {}, true, false }, Select::Background);
        std::string blank = insert_new_tab(browser, NewTab {}, Select::Background);
        h.settle();
        close_tab_by_id(browser, priv);
        close_tab_by_id(browser, blank);
        EXPECT_EQ(count(), 0u);

        // One more than the limit of 25: closing the 26th page pushes out site0, the oldest.
        for (int i = 0; i < 26; ++i) {
            std::string id = open_page(browser, "https://site" + std::to_string(i) + ".example/");
            h.settle();
            close_tab_by_id(browser, id);
        }
        h.settle();
        EXPECT_EQ(count(), 25u);
        auto list = qel_reactive::untrack([&] { return closed_tab_list(browser); });
        // The list runs from newest to oldest, so site25 is first and site1, the oldest still
        // kept, is last.
        EXPECT_EQ(list.front().second, "https://site25.example/");
        EXPECT_EQ(list.back().second, "https://site1.example/");

        // A tab closed at index 9 comes back at the end of a window that shrank to 4 tabs, selected.
        tabs_clear_closed(browser);
        // With the blank tab at index 0, the nine pages take the indexes 1 to 9, and fill8 is at
        // 9.
        for (int i = 0; i < 9; ++i)
            open_page(browser, "https://fill" + std::to_string(i) + ".example/");
        h.settle();
        close_tab_by_id(browser, ids_of(browser)[9]);
        h.settle();
        // Closes the tab at index 1 again and again, which spares the blank tab at index 0. Nine
        // tabs shrink to four, leaving fill5, fill6 and fill7 beside it.
        while (ids_of(browser).size() > 4)
            close_tab_by_id(browser, ids_of(browser)[1]);
        h.settle();
        auto closed = qel_reactive::untrack([&] { return closed_tab_list(browser); });
        // Five more tabs were closed after fill8, so it is no longer first in the list and is
        // looked up by its address.
        auto at = std::find_if(
            closed.begin(), closed.end(), [](const auto& entry) { return entry.second == "https://fill8.example/"; });
        ASSERT_NE(at, closed.end());
        size_t before = count();
        tabs_reopen_closed_at(browser, size_t(at - closed.begin()));
        h.settle();
        // Reopening takes the entry out of the list, so the same closed tab cannot come back
        // twice.
        EXPECT_EQ(count(), before - 1);
        EXPECT_EQ(testing::selected_tab_of(browser).url.get_untracked(), "https://fill8.example/");
        // The remembered index 9 lies beyond the four open tabs, so it is cut to the end instead
        // of being used as it is.
        EXPECT_EQ(ids_of(browser).size(), 5u);
        EXPECT_EQ(ids_of(browser).back(), selected_of(browser));
        // A position past the end of the list is ignored.
        tabs_reopen_closed_at(browser, 99);
        EXPECT_EQ(count(), before - 1);

        tabs_clear_closed(browser);
        EXPECT_EQ(count(), 0u);
        // With an empty list there is nothing to reopen, and the call does nothing.
        tabs_reopen_last_closed(browser);
        EXPECT_EQ(count(), 0u);
    });
}

// Clearing all history also forgets the closed tabs of every window, whichever window it was asked in (the menu
// reopens them from each); a shorter range leaves them alone.
TEST(BrowserTabs, ClearingAllHistoryEmptiesRecentlyClosedInEveryWindow)
{
    run_browser_test([](BrowserHarness& h) {
        std::vector<Browser> windows = { h.open_window(), h.open_window(), h.open_window() };
        auto counts = [&] {
            std::vector<size_t> closed;
            for (const Browser& browser : windows)
                closed.push_back(qel_reactive::untrack([&] { return closed_tab_count(browser); }));
            return closed;
        };
        // Asked once in the first window and once in the last. The second round also shows that
        // the lists fill again after having been cleared.
        for (size_t asked_in : { size_t(0), size_t(2) }) {
            SCOPED_TRACE(asked_in);
            for (const Browser& browser : windows)
                close_tab_by_id(browser, open_page(browser, "https://gone.example/"));
            h.settle();
            ASSERT_EQ(counts(), std::vector<size_t>(3, 1));
            // The clearing is asked for in the window's own scope, as its menu and library do.
            qel_reactive::NodeKey owner = h.window_owners[asked_in];
            // Clearing is not finished when the call returns. The revision rises by one when it
            // is, so it is read beforehand and waited for: plus one for the last hour, plus two
            // for everything.
            uint64_t revision = library::library_revision().get_untracked();
            qel_reactive::with_owner(owner, [] { library::clear_history_range(wayvane_model::ClearRange::LastHour); });
            ASSERT_TRUE(h.settle_until([&] { return library::library_revision().get_untracked() == revision + 1; }));
            // The tabs were closed only moments ago, yet clearing the last hour keeps them: the
            // range decides, not their age.
            EXPECT_EQ(counts(), std::vector<size_t>(3, 1));
            qel_reactive::with_owner(owner, [] { library::clear_history_range(wayvane_model::ClearRange::All); });
            ASSERT_TRUE(h.settle_until([&] { return library::library_revision().get_untracked() == revision + 2; }));
            EXPECT_EQ(counts(), std::vector<size_t>(3, 0));
            for (const Browser& browser : windows) {
                // The version counter goes back to 0 with the list, as in a window where no tab
                // has been closed.
                EXPECT_EQ(browser.closed_tabs_version.get_untracked(), 0u);
                // The open tabs are counted before the attempt, since an attempt on an empty list
                // has to leave their number alone.
                size_t open = browser.order().get_untracked().size();
                tabs_reopen_last_closed(browser);
                h.settle();
                EXPECT_EQ(browser.order().get_untracked().size(), open) << "a tab came back";
            }
        }
    });
}

TEST(BrowserTabs, SelectByNumberAndNeighbourWrapAround)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        // Opened in the background, so tab 1 stays selected and the ids 1 to 8 match the
        // positions.
        for (int i = 2; i <= 8; ++i)
            open_page(browser, "https://t" + std::to_string(i) + ".example/", Select::Background);
        h.settle();
        struct Case {
            size_t position;
            std::string selected;
        };
        // Positions count from zero, so 3 selects tab 4. Position 7 is the last tab, and 8 and 20
        // lie past the end and also select the last.
        for (const auto& c : { Case { 7, "8" }, Case { 8, "8" }, Case { 20, "8" }, Case { 0, "1" }, Case { 3, "4" } }) {
            select_tab_number(browser, c.position);
            EXPECT_EQ(selected_of(browser), c.selected) << c.position;
        }
        select_tab(browser, "8");
        // False steps forward and true steps back: from 8 forward wraps round to 1, and from 1
        // back wraps round to 8.
        select_adjacent_tab(browser, false);
        EXPECT_EQ(selected_of(browser), "1");
        select_adjacent_tab(browser, true);
        EXPECT_EQ(selected_of(browser), "8");
        tabs_close_others(browser, "8");
        h.settle();
        EXPECT_EQ(ids_of(browser), Ids({ "8" }));
        // With a single tab the neighbour is the tab itself, so the selection does not change.
        select_adjacent_tab(browser, false);
        EXPECT_EQ(selected_of(browser), "8");
        open_page(browser, "https://x.example/", Select::Background);
        open_page(browser, "https://y.example/", Select::Background);
        select_tab_number(browser, 5);
        EXPECT_EQ(selected_of(browser), ids_of(browser).back());
    });
}

TEST(BrowserTabs, AtMostThirtyTwoLiveTabsLeastRecentlyViewedSleepsFirst)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        std::vector<std::string> ids;
        // Each page opens in the foreground a second after the one before, so every tab has its
        // own viewed time and the order of going to sleep is definite.
        for (int i = 0; i < 32; ++i) {
            *h.clock += 1000;
            ids.push_back(open_page(browser, "https://t" + std::to_string(i) + ".example/"));
            h.settle();
        }
        // 32 pages plus the blank first tab (not live): all stay live.
        EXPECT_EQ(qel_reactive::untrack([&] { return count_live_tabs(browser); }), 32u);
        // The oldest page is selected: it stays, the next oldest goes to sleep.
        select_tab(browser, ids[0]);
        h.settle();
        *h.clock += 1000;
        std::string newest = open_page(browser, "https://t32.example/", Select::Background);
        h.settle();
        select_tab(browser, ids[0]);
        h.settle();
        // This is the 34th page. The limit of 32 leaves two asleep, and ids[1] is among them.
        std::string extra = open_page(browser, "https://t33.example/");
        h.settle();
        EXPECT_EQ(qel_reactive::untrack([&] { return count_live_tabs(browser); }), 32u);
        // No longer selected, but viewed a moment ago, so it stays live although it was opened
        // first.
        EXPECT_TRUE(tab_of(browser, ids[0]).live.get_untracked());
        TabState asleep = tab_of(browser, ids[1]);
        EXPECT_FALSE(asleep.live.get_untracked());
        // Sleeping gives up the web view and not the tab: the address stays and no load is shown
        // as running.
        EXPECT_EQ(asleep.url.get_untracked(), "https://t1.example/");
        EXPECT_EQ(asleep.progress.get_untracked(), (LoadState { false, 0.0 }));
        EXPECT_TRUE(tab_of(browser, newest).live.get_untracked());
        EXPECT_TRUE(tab_of(browser, extra).live.get_untracked());

        // Waking keeps the address and loads it again.
        select_tab(browser, ids[1]);
        h.settle();
        EXPECT_TRUE(asleep.live.get_untracked());
        // Only the last command is compared, because the load from when the tab was first opened
        // is in the list before it.
        EXPECT_EQ(h.web->commands[asleep.id].back(), "load https://t1.example/");
    });
}

TEST(BrowserTabs, MemoryWarningKeepsOnlyTheSelectedTabLive)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        open_page(browser, "https://a.example/", Select::Background);
        open_page(browser, "https://b.example/");
        h.settle();
        // Three tabs are far below the limit of 32, so it is the warning itself that puts tab 2 to
        // sleep.
        qel_core::lifecycle::run_lifecycle_handlers(qel_core::lifecycle::LifecyclePhase::DidReceiveMemoryWarning);
        h.settle();
        EXPECT_FALSE(tab_of(browser, "2").live.get_untracked());
        EXPECT_TRUE(tab_of(browser, "3").live.get_untracked());
    });
}

TEST(BrowserTabs, ATabPutToSleepScrollsBackWhereItWasWhenWoken)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        std::string long_page = open_page(browser, "https://long.example/", Select::Background);
        std::string at_top = open_page(browser, "https://top.example/", Select::Background);
        // The reader is opened in the foreground and selected, so the warning puts the other two
        // to sleep.
        std::string reader = open_page(browser, "https://reader.example/");
        h.settle();
        // Stands for the web view's own report of where the page is scrolled to.
        tab_of(browser, long_page).scroll.set(ScrollMetrics { 1840.5, 6000, 700, true });
        // Half a pixel from the top is treated as being at the top.
        tab_of(browser, at_top).scroll.set(ScrollMetrics { 0.5, 6000, 700, false });
        h.settle();
        qel_core::lifecycle::run_lifecycle_handlers(qel_core::lifecycle::LifecyclePhase::DidReceiveMemoryWarning);
        h.settle();
        ASSERT_FALSE(tab_of(browser, long_page).live.get_untracked());
        ASSERT_FALSE(tab_of(browser, at_top).live.get_untracked());

        // Wakes the tab, reports its load as finished and answers the scroll calls made since.
        // Calls made before the load finished are left out by starting at the earlier count.
        auto scrolls_after_waking = [&](const std::string& id) {
            select_tab(browser, id);
            h.settle();
            TabState tab = tab_of(browser, id);
            EXPECT_TRUE(tab.live.get_untracked());
            size_t before = h.web->calls.size();
            // The position is restored when the load finishes, which the test has to report itself
            // since no page is really loaded.
            on_load_finished(browser, tab);
            h.settle();
            std::vector<std::string> scrolls;
            for (size_t i = before; i < h.web->calls.size(); ++i)
                if (h.web->calls[i].text.starts_with("window.scrollTo"))
                    scrolls.push_back(h.web->calls[i].text);
            return scrolls;
        };
        EXPECT_EQ(scrolls_after_waking(long_page), (Ids { "window.scrollTo(0, 1840.5)" }));
        // Once: a later load of the page starts at its top.
        EXPECT_EQ(tab_of(browser, long_page).restore_scroll.get_untracked(), 0.0);
        // A page left at its top is simply loaded.
        EXPECT_EQ(scrolls_after_waking(at_top), Ids {});
    });
}

TEST(BrowserTabs, ModelRemovalReselectsInOneTurn)
{
    run_browser_test([](BrowserHarness& h) {
        TabsModel model = tabs_model_new();
        model.order.set({ "1", "2", "3" });
        model.selected.set("2");
        auto runs = std::make_shared<std::vector<std::pair<Ids, std::string>>>();
        // The effect reads both the order and the selection, so changing them in separate turns
        // would record two runs, the first with a selected tab that is no longer in the order.
        qel_reactive::create_effect(
            [model, runs] { runs->emplace_back(model.order.get(), model.selected.get().value_or("none")); });
        // Drops the entry from the effect's first run, so that only the removal is counted.
        runs->clear();
        tabs_model_remove_and_select(model, "2", std::string("1"));
        h.settle();
        ASSERT_EQ(runs->size(), 1u);
        EXPECT_EQ(runs->back(), (std::pair<Ids, std::string>(Ids { "1", "3" }, "1")));

        // Tab 3 is not selected, so its removal leaves the selection at 1.
        EXPECT_TRUE(remove_tab_id(model, "3"));
        EXPECT_EQ(model.selected.get_untracked(), std::optional<std::string>("1"));
        model.order.set({ "1", "2", "3" });
        model.selected.set("3");
        remove_tab_id(model, "3");
        // The removed tab was both selected and last, so the tab before it takes over.
        EXPECT_EQ(model.selected.get_untracked(), std::optional<std::string>("2"));
        // An id that is not in the order answers false, and nothing is removed.
        EXPECT_FALSE(remove_tab_id(model, "9"));
        remove_tab_id(model, "1");
        remove_tab_id(model, "2");
        // The selection was at 2 when that last tab was removed. It becomes empty and does not go
        // on naming a tab that is gone.
        EXPECT_EQ(model.selected.get_untracked(), std::nullopt);

        model.order.set({ "1", "2", "3" });
        std::string dragged[] = { "3", "1", "2" };
        apply_tab_order(model, dragged);
        EXPECT_EQ(model.order.get_untracked(), Ids({ "3", "1", "2" }));
        // A target of 99 is cut to the last place: 3, 1, 2 becomes 1, 2, 3.
        EXPECT_TRUE(move_tab_id(model, "3", 99));
        EXPECT_EQ(model.order.get_untracked(), Ids({ "1", "2", "3" }));
    });
}

TEST(BrowserTabs, OverviewOpensAfterTheSnapshotOrAfterFourHundredMilliseconds)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        // The blank tab has no page to take a picture of, so the overview opens at once, without a
        // request or a wait.
        show_tab_overview(browser);
        EXPECT_TRUE(browser.overview_open.get_untracked());
        browser.overview_open.set(false);

        open_page(browser, "https://a.example/");
        h.settle();
        size_t calls_before = h.web->calls.size();
        show_tab_overview(browser);
        h.settle();
        // Still closed, because the request for the picture has not been answered yet.
        EXPECT_FALSE(browser.overview_open.get_untracked());
        auto snapshots = h.web->pending("\"snapshot\"");
        ASSERT_EQ(h.web->calls.size(), calls_before + 1);
        ASSERT_EQ(snapshots.size(), 1u);
        // The snapshot is slow: the timer opens the overview; the late snapshot is still kept.
        h.advance(400);
        EXPECT_TRUE(browser.overview_open.get_untracked());
        // The answer is a JSON string holding base64. The tab keeps the decoded bytes, whose
        // beginning is checked below.
        snapshots[0]->answer->resolve(WebViewOutcome("\"iVBORw0KGgo=\""));
        h.settle();
        auto snapshot = tab_of(browser, "2").snapshot.get_untracked();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ((*snapshot)->substr(0, 4), "\x89PNG");
    });
}

TEST(BrowserTabs, SnapshotFailuresKeepThePreviousSnapshot)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        open_page(browser, "https://a.example/");
        h.settle();
        TabState tab = tab_of(browser, "2");
        auto previous = std::make_shared<const std::string>("old");
        tab.snapshot.set(previous);
        // Four ways to fail: an error from the web view, an empty text, a number where a text is
        // expected, and a text that is not base64.
        WebViewOutcome answers[] = {
            std::unexpected(qel_piece_webview::webview_error::NotSupported {}),
            WebViewOutcome("\"\""),
            WebViewOutcome("42"),
            WebViewOutcome("\"not base64 !\""),
        };
        for (auto& answer : answers) {
            // Called directly, without the overview, so neither the timer nor the opening plays a
            // part.
            tab_snapshot_task(tab);
            h.settle();
            auto pending = h.web->pending("\"snapshot\"");
            // An answered request leaves the pending list, so each round finds just its own.
            ASSERT_EQ(pending.size(), 1u);
            pending[0]->answer->resolve(answer);
            h.settle();
            // The tab still has the earlier picture: a failed attempt neither clears it nor stores
            // a broken one.
            EXPECT_EQ(tab.snapshot.get_untracked(), std::optional<SharedBytes>(previous));
        }
        // The request names its width, 480, and has no height.
        EXPECT_EQ(h.web->calls.back().text, "{\"operation\":\"snapshot\",\"width\":480}");
    });
}

} // namespace
} // namespace qelapp::browser
