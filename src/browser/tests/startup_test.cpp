/*
 * Checks what a browser window starts with and what it writes back to the session store while its
 * tabs change. A typical test sets the harness clock, preferences or stored session first, then
 * opens a window, because the window takes them in as it opens. After a change the test settles
 * the harness so that the turn's effects run, and flushes the store before reading it back. The
 * last two tests leave the store alone and follow state the window derives from its selected tab:
 * viewed times, the address bar's edit, and whether the bars are hidden.
 */
#include "browser/navigation.hpp"
#include "browser/session_store.hpp"
#include "browser/startup.hpp"
#include "browser/tabs.hpp"
#include "browser_fixture.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/effect.hpp"
#include "settings/prefs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qelapp::browser {
namespace {

using testing::BrowserHarness;
using testing::ids_of;
using testing::run_browser_test;
using testing::selected_of;
using testing::tab_of;
using wayvane_model::SavedTab;
using wayvane_model::Session;

// Seeds the store with the session as JSON. It has to run before open_window for the window to
// restore from it. A failed ASSERT_TRUE returns from this helper only, so the calling test goes
// on.
void store_session(const Session& session)
{
    ASSERT_TRUE(qel_part_preferences::prefs_set(session_key, wayvane_model::session_to_json(session)));
}

// Reads back what the store holds. It flushes first, so a caller needs to settle the harness but
// not to flush. No value means that nothing is stored, which differs from a stored session without
// tabs.
std::optional<Session> stored_session()
{
    session_store_flush();
    auto text = session_store_read();
    if (!text)
        return std::nullopt;
    return wayvane_model::session_from_json(*text);
}

// Lists the addresses in the order of the tabs, so a comparison checks order as well as content.
std::vector<std::string> urls_of(const Browser& browser)
{
    std::vector<std::string> urls;
    for (const auto& id : ids_of(browser))
        urls.push_back(tab_of(browser, id).url.get_untracked());
    return urls;
}

TEST(BrowserStartup, RestoresTheSessionLazilyWithItsSelection)
{
    run_browser_test([](BrowserHarness& h) {
        int64_t now = *h.clock;
        // The selection is an index from zero: 1 means the second tab, b.example.
        store_session(Session {
            { SavedTab { "https://a.example/", "A", now - 1000 }, SavedTab { "https://b.example/", "B", now - 2000 },
                SavedTab { "https://c.example/", "C", 0 } },
            1 });
        Browser browser = h.open_window();
        EXPECT_TRUE(browser.persists_session);
        EXPECT_EQ(urls_of(browser),
            std::vector<std::string>({ "https://a.example/", "https://b.example/", "https://c.example/" }));
        // Ids count from 1 in this harness run, so the stored index 1 becomes the id "2".
        EXPECT_EQ(selected_of(browser), "2");
        EXPECT_EQ(tab_of(browser, "1").title.get_untracked(), "A");
        // Only the selected tab is live. The others have their address and title but load nothing
        // until they are shown.
        EXPECT_FALSE(tab_of(browser, "1").live.get_untracked());
        EXPECT_TRUE(tab_of(browser, "2").live.get_untracked());
        EXPECT_FALSE(tab_of(browser, "3").live.get_untracked());
        auto times = browser.viewed_times.get_untracked();
        EXPECT_EQ(times.at("1"), now - 1000);
        // A stored time of 0 stands for "not known": the tab gets no entry, rather than an entry
        // that would make it look extremely old.
        EXPECT_EQ(times.count("3"), 0u);
    });
}

TEST(BrowserStartup, PrunesTabsNotViewedForCloseAfterDaysButNeverTheSelectedOne)
{
    run_browser_test([](BrowserHarness& h) {
        int64_t now = *h.clock;
        int64_t eight_days = 8 * day_ms;
        // The limit is in days. Against 7 days, the tabs viewed eight days ago are too old and the
        // one viewed a day ago is not.
        settings::tabs_close_after_pref.set(7);
        // Both first tabs are equally old, but index 0 is selected, so only the second is dropped.
        // The tab with time 0 stays, since an unknown age is not counted as an old one. Three of
        // four remain.
        store_session(Session { { SavedTab { "https://old-selected.example/", "", now - eight_days },
                                    SavedTab { "https://old.example/", "", now - eight_days },
                                    SavedTab { "https://unknown.example/", "", 0 },
                                    SavedTab { "https://fresh.example/", "", now - day_ms } },
            0 });
        Browser browser = h.open_window();
        EXPECT_EQ(urls_of(browser),
            std::vector<std::string>(
                { "https://old-selected.example/", "https://unknown.example/", "https://fresh.example/" }));
        // The selected tab is still the first after the pruning.
        EXPECT_EQ(selected_of(browser), ids_of(browser)[0]);
    });
}

TEST(BrowserStartup, StartUrlReplacesTheSessionEvenWhenEmpty)
{
    for (std::string start : { "http://start.example/x", "" }) {
        run_browser_test([&](BrowserHarness& h) {
            qel::testing::EnvGuard env;
            // Set before the window opens. An empty value still counts as set: it gives one blank
            // tab instead of the two stored ones.
            env.set("WAYVANE_START_URL", start);
            store_session(Session {
                { SavedTab { "https://a.example/", "A", 0 }, SavedTab { "https://b.example/", "B", 0 } }, 0 });
            Browser browser = h.open_window();
            ASSERT_EQ(ids_of(browser).size(), 1u);
            TabState tab = testing::selected_tab_of(browser);
            // The text as given, not classified or upgraded.
            EXPECT_EQ(tab.url.get_untracked(), start.empty() ? "about:blank" : start);
            EXPECT_EQ(tab.blank.get_untracked(), start.empty());
            h.settle();
            session_store_flush();
            // Opening has written nothing, so these are still the two seeded tabs.
            EXPECT_EQ(stored_session()->tabs.size(), 2u);
            // The stored session is replaced at the next change.
            insert_new_tab(browser, NewTab {}, Select::Background);
            h.settle();
            // Again two tabs, now the start tab and the new one. The count is the same as before
            // the change, so the address checked next is what tells the sessions apart.
            EXPECT_EQ(stored_session()->tabs.size(), 2u);
            // A blank tab is stored with an empty address, not as "about:blank", so the comparison
            // with start holds in both rounds.
            EXPECT_EQ(stored_session()->tabs[0].url, start);
        });
    }
}

TEST(BrowserStartup, HomePageAndRestoreOff)
{
    struct Case {
        std::string home;
        std::string url;
    };
    // The expected address comes from the model's own reading of the input, so this case does not
    // fix which scheme it picks. Text that does not read as an address, like "search words", gives
    // a blank tab, as does an empty home page.
    for (const auto& c : { Case { "example.com", *wayvane_model::address_from_input("example.com") },
             Case { "search words", "about:blank" }, Case { "", "about:blank" } }) {
        run_browser_test([&](BrowserHarness& h) {
            // Both preferences are set before the window opens, since they decide its first tab.
            settings::tabs_restore_pref.set(false);
            settings::home_pref.set(c.home);
            store_session(Session { { SavedTab { "https://a.example/", "A", 0 } }, 0 });
            Browser browser = h.open_window();
            ASSERT_EQ(ids_of(browser).size(), 1u);
            // The seeded session also has one tab, so the count alone would not show that it was
            // ignored; the address does.
            EXPECT_EQ(testing::selected_tab_of(browser).url.get_untracked(), c.url) << c.home;
            // Restoring is off, saving is not: the first change overwrites the stored session.
            navigate_selected(browser, "https://after.example/", false);
            h.settle();
            auto stored = stored_session();
            ASSERT_TRUE(stored);
            ASSERT_EQ(stored->tabs.size(), 1u);
            EXPECT_EQ(stored->tabs[0].url, "https://after.example/");
        });
    }
}

TEST(BrowserStartup, SessionIsWrittenOnChangeOncePerTurnAndNeverAtStartUp)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        // Anything that opening had queued would reach the store here. The read below then shows
        // that nothing was written, and the counter, created after the flush, starts from zero.
        session_store_flush();
        testing::StoreReplacements writes;
        EXPECT_FALSE(session_store_read());

        // Many changes in one turn: one write, of the final state.
        qel_reactive::batch([&] {
            // Five tabs join the blank first one, each taking the selection: six tabs, with the
            // last, index 5, selected. Writing per change would count five or more.
            for (int i = 0; i < 5; ++i)
                insert_new_tab(browser,
                    NewTab { std::nullopt, "https://t" + std::to_string(i) + ".example/", "T", false, false },
                    Select::Foreground);
        });
        h.settle();
        session_store_flush();
        EXPECT_EQ(writes.count(), 1u);
        auto stored = stored_session();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->tabs.size(), 6u);
        EXPECT_EQ(stored->selected, 5u);
        EXPECT_EQ(stored->tabs[0].url, "");

        // A title change is a change.
        testing::selected_tab_of(browser).title.set("Renamed");
        h.settle();
        // stored_session flushes, so the write for the new title is in the count checked on the
        // next line. Swapping the two lines could miss it.
        EXPECT_EQ(stored_session()->tabs[5].title, "Renamed");
        EXPECT_EQ(writes.count(), 2u);
    });
}

// The session is rewritten at every change of a tab: a page that made its address megabytes long
// (tests/data/long_address.html) is stored as the page without its query, not as two megabytes of address.
TEST(BrowserStartup, AnAddressPastTheStoredBoundIsStoredCutBackToItsPage)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        navigate_selected(browser, "https://long.example/app", false);
        h.settle();
        // 2 << 20 is 2,097,152 letters. The address is set on the tab directly, as a change after
        // the page has loaded, without a navigation.
        testing::selected_tab_of(browser).url.set("https://long.example/app?" + std::string(2 << 20, 'a'));
        h.settle();
        session_store_flush();
        // The raw text is read, not just the parsed session, because its size is what matters: the
        // whole JSON has to stay below 1000 bytes.
        auto text = session_store_read();
        ASSERT_TRUE(text);
        EXPECT_LT(text->size(), 1000u);
        auto stored = wayvane_model::session_from_json(*text);
        ASSERT_EQ(stored.tabs.size(), 1u);
        EXPECT_EQ(stored.tabs[0].url, "https://long.example/app");
    });
}

TEST(BrowserStartup, PrivateTabsAreLeftOutAndSelectTheTabBeforeThem)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        navigate_selected(browser, "https://a.example/", false);
        std::string priv = insert_new_tab(
            browser, NewTab { std::nullopt, "https://p.example/", {}, true, false }, Select::Foreground);
        insert_new_tab(browser, NewTab { std::nullopt, "https://b.example/", {}, false, false }, Select::Background);
        h.settle();
        EXPECT_EQ(selected_of(browser), priv);
        // The session is built directly from the window, without the store, so this part checks
        // the conversion alone.
        Session session = qel_reactive::untrack([&] { return session_from_browser(browser); });
        ASSERT_EQ(session.tabs.size(), 2u);
        EXPECT_EQ(session.tabs[0].url, "https://a.example/");
        EXPECT_EQ(session.tabs[1].url, "https://b.example/");
        // The window shows a, the private tab, b. The private tab at index 1 is selected but left
        // out, so the selection falls to a, index 0, and not to b, which has moved into index 1.
        EXPECT_EQ(session.selected, 0u);
        // Closing the last ordinary tabs while the private one is selected saves an empty session.
        close_tab_by_id(browser, "1");
        // The id is looked up after the first close. The private tab stands before b, so the last
        // id is b's.
        close_tab_by_id(browser, ids_of(browser).back());
        h.settle();
        auto stored = stored_session();
        ASSERT_TRUE(stored);
        // An empty session is written over the earlier one; otherwise the closed tabs would come
        // back at the next start.
        EXPECT_TRUE(stored->tabs.empty());
        EXPECT_EQ(stored->selected, 0u);
    });
}

// The stored session is the oldest open window's: a later window's changes are not written while the first is open;
// once the first closes, the next oldest stores its own tabs at once and from then on. As the application ends, the
// windows close one by one and the session stays the one the oldest of them showed.
TEST(BrowserStartup, TheOldestOpenWindowOwnsTheSession)
{
    run_browser_test([](BrowserHarness& h) {
        store_session(Session { { SavedTab { "https://a.example/", "A", 0 } }, 0 });
        // The elements of a braced list are evaluated from left to right, so windows[0] is the
        // oldest and windows[2] the youngest.
        std::vector<Browser> windows = { h.open_window(), h.open_window(), h.open_window() };
        EXPECT_TRUE(windows[0].persists_session);
        EXPECT_FALSE(windows[1].persists_session);
        // A later window does not restore the session a second time: it starts with one blank tab.
        ASSERT_EQ(ids_of(windows[1]).size(), 1u);
        EXPECT_TRUE(tab_of(windows[1], ids_of(windows[1])[0]).blank.get_untracked());
        // Tab numbers are the thread's, not the window's: the second window's tab is not the first's number again.
        EXPECT_EQ(std::ranges::count(ids_of(windows[0]), ids_of(windows[1])[0]), 0);
        // Nothing stored and a session without tabs both read as an empty list here.
        auto urls_stored = [&] {
            std::vector<std::string> urls;
            if (auto stored = stored_session())
                for (const SavedTab& tab : stored->tabs)
                    urls.push_back(tab.url);
            return urls;
        };
        auto open = [&](size_t window, std::string url) {
            insert_new_tab(
                windows[window], NewTab { std::nullopt, std::move(url), {}, false, false }, Select::Foreground);
            h.settle();
        };
        open(1, "https://second.example/");
        open(2, "https://third.example/");
        EXPECT_EQ(urls_stored(), std::vector<std::string> { "https://a.example/" });

        // Disposing of the window's owner is how the test closes it.
        qel_reactive::dispose_owner(h.window_owners[0]);
        h.settle();
        // The empty address is the second window's own blank first tab. Its tab opened while the
        // first window still had the session is stored too, without any further change in that
        // window.
        EXPECT_EQ(urls_stored(), (std::vector<std::string> { "", "https://second.example/" }))
            << "the second window took the session over";
        open(2, "https://third-again.example/");
        EXPECT_EQ(urls_stored(), (std::vector<std::string> { "", "https://second.example/" }));
        open(1, "https://second-again.example/");
        EXPECT_EQ(urls_stored(),
            (std::vector<std::string> { "", "https://second.example/", "https://second-again.example/" }));

        // This has to come before the windows are disposed of. Without it, closing the second
        // window would hand the session to the third, as happened above, and the third's tabs
        // would replace it.
        qel_core::lifecycle::lifecycle_dispatch(qel_core::lifecycle::LifecyclePhase::WillTerminate);
        qel_reactive::dispose_owner(h.window_owners[1]);
        qel_reactive::dispose_owner(h.window_owners[2]);
        EXPECT_EQ(urls_stored(),
            (std::vector<std::string> { "", "https://second.example/", "https://second-again.example/" }))
            << "the windows closing as the application ends leave the session as it was";
    });
}

TEST(BrowserStartup, SwitchingTabsRecordsViewedTimesAndEndsTheEdit)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        std::string second = insert_new_tab(
            browser, NewTab { std::nullopt, "https://b.example/", {}, false, false }, Select::Background);
        h.settle();
        // Stands for a user in the middle of typing an address.
        browser.address_bar.editing.set(true);
        browser.address_bar.text.set("half typed");
        *h.clock += 5000;
        select_tab(browser, second);
        h.settle();
        auto times = browser.viewed_times.get_untracked();
        // Both tabs get the time of the switch: the one left was on view until now, the other from
        // now on.
        EXPECT_EQ(times.at("1"), *h.clock);
        EXPECT_EQ(times.at(second), *h.clock);
        EXPECT_EQ(tab_of(browser, second).viewed.get_untracked(), *h.clock);
        EXPECT_FALSE(browser.address_bar.editing.get_untracked());
        EXPECT_EQ(
            browser.address_bar.text.get_untracked(), qel_reactive::untrack([&] { return address_bar_text(browser); }));
        // Keeps the comparison above from passing with two empty texts.
        EXPECT_FALSE(browser.address_bar.text.get_untracked().empty());
        close_tab_by_id(browser, "1");
        select_tab(browser, second);
        // The second tab is already selected, so this new tab makes the next switch. After it the
        // closed tab has no entry left, so the map does not grow with every tab ever closed.
        insert_new_tab(browser, NewTab {}, Select::Foreground);
        h.settle();
        EXPECT_EQ(browser.viewed_times.get_untracked().count("1"), 0u);
    });
}

TEST(BrowserStartup, BarsHideWhileScrollingDownAndShowWhenScrollingBack)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        navigate_selected(browser, "https://long.example/", false);
        h.settle();
        TabState tab = testing::selected_tab_of(browser);
        // What the views see when the bars change: the value and the animation the change runs under.
        using qel_core::tree::TransitionSpec;
        // One entry for each run of the effect below: the value it saw, and the animation in force
        // at that moment, if there was one.
        auto seen = std::make_shared<std::vector<std::pair<bool, std::optional<TransitionSpec>>>>();
        // An effect runs once when created, so seen starts with one entry before any scrolling.
        qel_reactive::create_effect([seen, hidden = browser.bars_hidden] {
            bool value = hidden.get();
            auto ambient = qel_core::tree::ambient_animation();
            seen->emplace_back(value,
                ambient && *ambient ? std::optional(*static_cast<const TransitionSpec*>(ambient->get()))
                                    : std::nullopt);
        });
        // The layout pass runs at the end of each turn: it must see the change's animation too.
        auto at_turn_end = std::make_shared<std::vector<std::optional<TransitionSpec>>>();
        qel_reactive::on_turn_end(qel::SharedFn<void()>([at_turn_end] {
            auto ambient = qel_core::tree::ambient_animation();
            at_turn_end->push_back(ambient && *ambient
                    ? std::optional(*static_cast<const TransitionSpec*>(ambient->get()))
                    : std::nullopt);
        }));
        // Reports a scroll position with the other sizes held fixed, settles, and answers whether
        // the bars are hidden.
        auto scroll = [&](double position, bool after_input) {
            tab.scroll.set(ScrollMetrics { position, 5000, 800, after_input });
            h.settle();
            return browser.bars_hidden.get_untracked();
        };
        EXPECT_FALSE(scroll(190, true));
        EXPECT_TRUE(scroll(200, true));
        // The effect's first run and the hiding. The scroll to 190 changed nothing and so caused
        // no run.
        ASSERT_EQ(seen->size(), 2u);
        EXPECT_EQ(seen->back().first, true);
        EXPECT_EQ(seen->back().second, (TransitionSpec { bars_animation_kind, bars_animation_ms }));
        EXPECT_EQ(bars_animation_ms, 220u);
        // Just one turn ended under the animation, the one that hid the bars.
        EXPECT_EQ(std::count(at_turn_end->begin(), at_turn_end->end(),
                      std::optional(TransitionSpec { bars_animation_kind, bars_animation_ms })),
            1);
        // Once the change's turn is over, later changes are not animated.
        EXPECT_FALSE(qel_core::tree::ambient_animation().has_value());
        // Within 350 ms of that change, gestures change nothing.
        *h.clock += 100;
        // Only 100 ms have passed, so scrolling back from 200 to 180 leaves the bars hidden.
        EXPECT_TRUE(scroll(180, true));
        *h.clock += 400;
        // Now 500 ms after the change, a move back of 10 is enough to show them.
        EXPECT_FALSE(scroll(170, true));
        // Scrolling without the gesture flag does not hide; the top always shows.
        EXPECT_FALSE(scroll(300, false));
        *h.clock += 400;
        EXPECT_TRUE(scroll(320, true));
        // The test has not moved the clock since the bars hid, and the report has no gesture flag.
        // Being at the top overrides both.
        EXPECT_FALSE(scroll(0.2, false));

        // The bars' change resizes the view: a report of that alone changes nothing, but a scroll the same report
        // carries counts when it is more than the resize explains, as on a loaded machine, where the page draws the
        // wheel's scroll and its new size in one frame.
        auto report = [&](double position, double viewport) {
            *h.clock += 400;
            // The clock has moved 400 ms, past the 350 ms pause, so each result below comes from
            // the positions and sizes alone.
            tab.scroll.set(ScrollMetrics { position, 5000, viewport, true });
            h.settle();
            return browser.bars_hidden.get_untracked();
        };
        EXPECT_TRUE(report(600, 800));
        // The view grew by 78 but the position went back by 225. The resize cannot account for
        // that, so it counts as scrolling back.
        EXPECT_FALSE(report(375, 878)) << "the wheel turned up in the frame that grew the view";
        // The view shrinks by 78 at an unchanged position, so the bars stay shown.
        EXPECT_FALSE(report(375, 800)) << "the view's own resize";
        EXPECT_TRUE(report(700, 800));
        // The position goes back by 60 while the view grows by 78. The move is within the resize,
        // so the bars stay hidden.
        EXPECT_TRUE(report(640, 878)) << "a move the resize explains";
    });
}

} // namespace
} // namespace qelapp::browser
