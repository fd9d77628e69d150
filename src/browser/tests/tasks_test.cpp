// GCC 12 reports the moves of std::expected inside the library worker's reply as possibly uninitialized; they are
// not (the value is always emplaced before it is moved from).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "browser/tasks.hpp"
#include "browser/title_writes.hpp"
#include "browser_fixture.hpp"
#include "library/database.hpp"
#include "library/jobs.hpp"
#include "library/revision.hpp"
#include "library/tests/library_fixture.hpp"
#include "qel_base/log.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_part_preferences/file.hpp"
#include "settings/prefs.hpp"
#include "store/library_store.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>

namespace qelapp::browser {
namespace {

using testing::BrowserHarness;
using testing::run_browser_test;
using testing::selected_tab_of;

std::vector<library::LibraryEntry> library_search(BrowserHarness& h, std::string query)
{
    auto reply = library::submit_search_library(library::library_jobs_worker(), std::move(query), true);
    std::optional<qel_persistence::Result<std::vector<library::LibraryEntry>>> result;
    qel_core::present::spawn_local_task(
        [](auto reply, auto* out) -> qel::Task<void> { *out = co_await reply; }(std::move(reply), &result));
    EXPECT_TRUE(h.settle_until([&] { return result.has_value(); }));
    if (!result || !*result)
        return {};
    return **result;
}

void finish_load(BrowserHarness& h, const Browser& browser, const TabState& tab, std::string title)
{
    tab.web_state.set(NavigationState { tab.url.get_untracked(), std::move(title), false, false, false, 1.0 });
    h.settle();
    on_load_finished(browser, tab);
    h.settle();
}

TEST(BrowserPageTasks, AFinishedLoadRecordsOneVisitThenIconsThenASnapshot)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        request_suggestions(browser, "example.com/news");
        h.settle();
        submit_address(browser);
        h.settle();
        ASSERT_TRUE(tab.typed.get_untracked());
        uint64_t revision = library::library_revision().get_untracked();
        finish_load(h, browser, tab, "News");
        EXPECT_FALSE(tab.typed.get_untracked());
        ASSERT_TRUE(h.settle_until([&] { return library::library_revision().get_untracked() > revision; }));

        auto rows = library_search(h, "example.com/news");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].visits, 1u);
        EXPECT_EQ(rows[0].typed, 1u);
        EXPECT_EQ(rows[0].title, "News");

        // Then the icon collector runs in the page, and 700 ms later a snapshot is taken.
        auto icons = h.web->pending("querySelectorAll('link[rel]')");
        ASSERT_EQ(icons.size(), 1u);
        icons[0]->answer->resolve(WebViewOutcome(R"({"icons":[],"theme":""})"));
        h.settle();
        EXPECT_TRUE(h.web->pending("\"snapshot\"").empty());
        h.advance(700);
        EXPECT_EQ(h.web->pending("\"snapshot\"").size(), 1u);
    });
}

// The icon collector runs once the visit is recorded; it finds none.
void answer_icons(BrowserHarness& h)
{
    ASSERT_TRUE(h.settle_until([&] { return !h.web->pending("querySelectorAll('link[rel]')").empty(); }));
    for (auto* icons : h.web->pending("querySelectorAll('link[rel]')"))
        icons->answer->resolve(WebViewOutcome(R"({"icons":[],"theme":""})"));
    h.settle();
}

// A page that loads itself again and again (the hostile page reload_storm.html does every 10 ms, and wrote a visit
// each time) is one visit, and so is a page the user reloads: a load that ends on the page the tab recorded last adds
// none. The same address typed again, or reached again after another page or a failed load, is a visit.
TEST(BrowserPageTasks, ALoadEndingOnThePageLastRecordedAddsNoVisit)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        const std::string page = "https://reloads.example/";
        auto visits_of = [&](const std::string& query) {
            auto rows = library_search(h, query);
            return rows.empty() ? 0u : rows[0].visits;
        };
        navigate_selected(browser, page, false);
        h.settle();
        finish_load(h, browser, tab, "Reloads");
        answer_icons(h);
        ASSERT_EQ(visits_of("reloads.example"), 1u);
        uint64_t revision = library::library_revision().get_untracked();
        for (int i = 0; i < 40; ++i) {
            if (i % 2)
                reload_or_stop(tab);
            h.settle();
            finish_load(h, browser, tab, "Reloads");
            answer_icons(h);
        }
        EXPECT_EQ(visits_of("reloads.example"), 1u);
        EXPECT_EQ(library::library_revision().get_untracked(), revision) << "no write was asked for";

        struct Step {
            std::string name;
            std::function<void()> between;
            bool typed { false };
        };
        const std::vector<Step> steps {
            { "typed again", [] {}, true },
            { "after another page",
                [&] {
                    navigate_selected(browser, "https://other.example/", false);
                    h.settle();
                    finish_load(h, browser, tab, "Other");
                    answer_icons(h);
                } },
            { "after a failed load",
                [&] {
                    on_load_failed(browser, tab,
                        qel_piece_webview::content::notice::LoadError {
                            page, qel_piece_webview::content::LoadErrorKind::Connection, 7, "refused", "" });
                    h.settle();
                } },
        };
        uint32_t expected = 1;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.between();
            navigate_selected(browser, page, step.typed);
            h.settle();
            finish_load(h, browser, tab, "Reloads");
            answer_icons(h);
            EXPECT_EQ(visits_of("reloads.example"), ++expected);
            finish_load(h, browser, tab, "Reloads");
            answer_icons(h);
            EXPECT_EQ(visits_of("reloads.example"), expected) << "and its reload none";
        }
        EXPECT_EQ(visits_of("other.example"), 1u);
    });
}

// A page that renames itself at every turn, as the title storm page of the hostile pages does every millisecond: its
// history row and the saved session are rewritten at a bounded pace, not at each change, and keep its last title.
TEST(BrowserPageTasks, APageRenamingItselfAtEveryTurnIsWrittenAtABoundedPaceWithItsLastTitle)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        const std::string page = "https://storm.example/";
        navigate_selected(browser, page, false);
        h.settle();
        finish_load(h, browser, tab, "Storm");
        answer_icons(h);
        ASSERT_EQ(library_search(h, "storm.example").at(0).title, "Storm");
        h.advance(title_longest_wait_ms);
        session_store_flush();
        uint64_t revision = library::library_revision().get_untracked();
        testing::StoreReplacements sessions;

        for (int i = 0; i < 1000; ++i) {
            tab.web_state.set(NavigationState { page, "Tick " + std::to_string(i), false, false, false, 1.0 });
            h.settle();
        }
        // The first change after a quiet spell is written at once, the rest held (the search runs behind every
        // write the storm asked for).
        EXPECT_EQ(library_search(h, "storm.example").at(0).title, "Tick 0");
        session_store_flush();
        EXPECT_EQ(library::library_revision().get_untracked(), revision + 1);
        EXPECT_EQ(sessions.count(), 1u);
        // The held titles are written once the wait ends: the last of them.
        h.advance(title_first_wait_ms);
        EXPECT_EQ(library_search(h, "storm.example").at(0).title, "Tick 999");
        EXPECT_EQ(library::library_revision().get_untracked(), revision + 2);
        session_store_flush();
        EXPECT_EQ(sessions.count(), 2u);
        EXPECT_EQ(wayvane_model::session_from_json(session_store_read().value_or("")).tabs.at(0).title, "Tick 999");
        // Once it has stopped, nothing more is written.
        h.advance(title_longest_wait_ms);
        EXPECT_EQ(library::library_revision().get_untracked(), revision + 2);
        session_store_flush();
        EXPECT_EQ(sessions.count(), 2u);
    });
}

// The title the storm leaves, written into the history and the session file at once.
struct StormEnd {
    std::string history;
    std::string session;
};

// Renames the tab's page a thousand times after a quiet spell: the first title is written at once, the others held.
void rename_in_a_storm(BrowserHarness& h, const Browser& browser, const std::string& page)
{
    TabState tab = selected_tab_of(browser);
    navigate_selected(browser, page, false);
    h.settle();
    finish_load(h, browser, tab, "Storm");
    answer_icons(h);
    h.advance(title_longest_wait_ms);
    for (int i = 0; i < 1000; ++i) {
        tab.web_state.set(NavigationState { page, "Tick " + std::to_string(i), false, false, false, 1.0 });
        h.settle();
    }
}

// What the disk holds now, read as the next run would: the library's row, and the session file itself.
StormEnd stored_storm(const std::string& host)
{
    StormEnd stored;
    auto rows = library::submit_search_library(library::library_jobs_worker(), host, true).wait();
    if (rows && rows->size() == 1)
        stored.history = rows->front().title;
    auto session = wayvane_model::session_from_json(qel_part_preferences::prefs_file_read(session_key).value_or(""));
    if (session.tabs.size() == 1)
        stored.session = session.tabs.front().title;
    return stored;
}

// The titles a storm left held for the pace reach the library and the session file when the application ends, before
// the process does, whether it quits with its window open or after the window has closed; they were lost with the
// process, and the next run showed an older title.
TEST(BrowserPageTasks, TitlesHeldForThePaceAreWrittenWhenTheApplicationEnds)
{
    struct Ending {
        std::string name;
        bool window_closed_first;
        qel_core::lifecycle::LifecyclePhase phase;
    };
    const Ending endings[] = {
        { "quit with its window open", false, qel_core::lifecycle::LifecyclePhase::WillTerminate },
        { "quit after its window closed", true, qel_core::lifecycle::LifecyclePhase::WillTerminate },
        { "the run ended without a quit", false, qel_core::lifecycle::LifecyclePhase::DidExit },
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        run_browser_test([&](BrowserHarness& h) {
            Browser browser = h.open_window();
            rename_in_a_storm(h, browser, "https://storm.example/");
            session_store_flush();
            StormEnd held = stored_storm("storm.example");
            EXPECT_EQ(held.history, "Tick 0");
            EXPECT_EQ(held.session, "Tick 0");
            if (ending.window_closed_first) {
                qel_reactive::dispose_owner(h.window_owners.back());
                h.settle();
            }
            qel_core::lifecycle::lifecycle_dispatch(ending.phase);
            StormEnd kept = stored_storm("storm.example");
            EXPECT_EQ(kept.history, "Tick 999");
            EXPECT_EQ(kept.session, "Tick 999");
        });
    }
}

TEST(BrowserPageTasks, APageLeftBeforeItsSnapshotIsDueGetsNone)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/one", false);
        h.settle();
        finish_load(h, browser, tab, "One");
        answer_icons(h);
        // The page moves on by itself while the first one's snapshot waits: none is taken while the next one loads.
        tab.web_state.set(NavigationState { "https://example.com/two", "One", true, false, true, 0.2 });
        h.settle();
        h.advance(700);
        EXPECT_TRUE(h.web->pending("\"snapshot\"").empty());
        // Nor after it has loaded: only the page that stays is drawn, once.
        tab.url.set("https://example.com/two");
        finish_load(h, browser, tab, "Two");
        answer_icons(h);
        h.advance(700);
        EXPECT_EQ(h.web->pending("\"snapshot\"").size(), 1u);
        h.advance(2000);
        EXPECT_EQ(h.web->pending("\"snapshot\"").size(), 1u);
    });
}

// Keeps the library's worker busy until released: what the browser submits meanwhile waits.
class LibraryHold {
public:
    LibraryHold()
        : m_held(library::library_jobs_worker().run<void>(
            [done = m_release.get_future().share()](qel_persistence::JobContext&) -> qel_persistence::Result<void> {
                done.wait();
                return {};
            }))
    { }
    ~LibraryHold() { release(); }
    void release()
    {
        if (!std::exchange(m_released, true))
            m_release.set_value();
    }

private:
    std::promise<void> m_release;
    bool m_released { false };
    library::Reply<void> m_held;
};

// A page that moves on by itself as soon as it has loaded keeps its visit, but its icons are not read: the view
// would answer from the next page, which reads its own once it has loaded.
TEST(BrowserPageTasks, APageLeftBeforeItsIconsAreReadKeepsItsVisitAndReadsNoIcons)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/one", false);
        h.settle();
        uint64_t revision = library::library_revision().get_untracked();
        tab.web_state.set(NavigationState { "https://example.com/one", "One", false, false, false, 1.0 });
        h.settle();
        // The library is held busy until the page has moved on: a visit written at once would find it still there.
        LibraryHold hold;
        on_load_finished(browser, tab);
        tab.web_state.set(NavigationState { "https://example.com/two", "One", true, false, true, 0.2 });
        hold.release();
        ASSERT_TRUE(h.settle_until([&] { return library::library_revision().get_untracked() > revision; }));
        h.settle();
        EXPECT_EQ(library_search(h, "example.com/one").size(), 1u);
        EXPECT_TRUE(h.web->pending("querySelectorAll('link[rel]')").empty());

        tab.url.set("https://example.com/two");
        finish_load(h, browser, tab, "Two");
        ASSERT_TRUE(h.settle_until([&] { return !h.web->pending("querySelectorAll('link[rel]')").empty(); }));
        EXPECT_EQ(h.web->pending("querySelectorAll('link[rel]')").size(), 1u);
        EXPECT_EQ(library_search(h, "example.com/two").size(), 1u);
    });
}

// A page that makes its own address megabytes long (history.pushState, as tests/data/long_address.html does) gets no
// visit: a cut address would name a page never visited. The same page at its ordinary address is recorded.
TEST(BrowserPageTasks, AnAddressPastTheStoredBoundRecordsNoVisit)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://long.example/app", false);
        h.settle();
        tab.url.set("https://long.example/app?" + std::string(2 << 20, 'a'));
        finish_load(h, browser, tab, "Long");
        answer_icons(h);
        tab.web_state.set(NavigationState { tab.url.get_untracked(), "Renamed", false, false, false, 1.0 });
        h.settle();

        uint64_t revision = library::library_revision().get_untracked();
        tab.url.set("https://long.example/app");
        finish_load(h, browser, tab, "Short");
        ASSERT_TRUE(h.settle_until([&] { return library::library_revision().get_untracked() > revision; }));
        auto rows = library_search(h, "long.example");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].url, "https://long.example/app");
        EXPECT_EQ(rows[0].visits, 1u);
    });
}

// A tab closed (or its window) while its finished page's visit is being written: the visit is kept, and nothing is
// asked of the tab that is gone.
TEST(BrowserPageTasks, ATabClosedWhileItsVisitIsWrittenKeepsTheVisit)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        browser::insert_new_tab(
            browser, NewTab { std::nullopt, "https://example.com/stays", "", false, false }, Select::Background);
        h.settle();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/closed", false);
        h.settle();
        uint64_t revision = library::library_revision().get_untracked();
        tab.web_state.set(NavigationState { "https://example.com/closed", "Closed", false, false, false, 1.0 });
        h.settle();
        LibraryHold hold;
        on_load_finished(browser, tab);
        close_tab_by_id(browser, tab.id.text());
        h.settle();
        hold.release();
        ASSERT_TRUE(h.settle_until([&] { return library::library_revision().get_untracked() > revision; }));
        h.advance(2000);
        EXPECT_EQ(library_search(h, "example.com/closed").size(), 1u);
        EXPECT_TRUE(h.web->pending("querySelectorAll('link[rel]')").empty());
        EXPECT_TRUE(h.web->pending("\"snapshot\"").empty());
    });
}

TEST(BrowserPageTasks, APageOutOfSightIsDrawnForItsSnapshotOnlyWhenTheOverviewOpens)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        auto snapshots = [&] {
            size_t count = 0;
            for (auto* call : h.web->pending("\"snapshot\""))
                count += call->tab == tab.id ? 1 : 0;
            return count;
        };
        auto answer_snapshots = [&] {
            for (auto* call : h.web->pending("\"snapshot\""))
                call->answer->resolve(WebViewOutcome("\"iVBORw0KGgo=\""));
            h.settle();
        };

        // Left once loaded: the snapshot taken on leaving stands, the page is not drawn again after its load, and
        // the overview has nothing to add.
        navigate_selected(browser, "https://example.com/one", false);
        h.settle();
        finish_load(h, browser, tab, "One");
        answer_icons(h);
        insert_new_tab(browser, NewTab {}, Select::Foreground);
        h.settle();
        EXPECT_EQ(snapshots(), 1u);
        answer_snapshots();
        h.advance(2000);
        EXPECT_EQ(snapshots(), 0u);
        show_tab_overview(browser);
        h.settle();
        EXPECT_EQ(snapshots(), 0u);
        browser.overview_open.set(false);

        // Left while loading: the snapshot taken on leaving shows the page unfinished. None follows the load out of
        // sight; the overview takes it when it opens, once.
        select_tab(browser, tab.id.text());
        navigate_selected(browser, "https://example.com/two", false);
        h.settle();
        insert_new_tab(browser, NewTab {}, Select::Foreground);
        h.settle();
        EXPECT_EQ(snapshots(), 1u);
        answer_snapshots();
        finish_load(h, browser, tab, "Two");
        answer_icons(h);
        h.advance(2000);
        EXPECT_EQ(snapshots(), 0u);
        show_tab_overview(browser);
        h.settle();
        EXPECT_EQ(snapshots(), 1u);
        answer_snapshots();
        EXPECT_EQ(tab.snapshot_page.get_untracked(), tab.navigation_count.get_untracked());
        browser.overview_open.set(false);
        show_tab_overview(browser);
        h.settle();
        EXPECT_EQ(snapshots(), 0u);
    });
}

// A private tab's pages record no visit but take the site's stored zoom; a zoom chosen in it is kept for the private
// tabs' pages of the site, never stored, and gone once the last private tab has closed.
TEST(BrowserPageTasks, PrivateTabsRecordNoVisitAndKeepTheirZoomToThemselves)
{
    run_browser_test([](BrowserHarness& h) {
        settings::set_site_zoom("private.example", 150);
        Browser browser = h.open_window();
        auto open = [&](bool private_tab) {
            std::string id = insert_new_tab(browser,
                NewTab { std::nullopt, "https://private.example/", {}, private_tab, false }, Select::Foreground);
            h.settle();
            return testing::tab_of(browser, id);
        };
        TabState tab = open(true);
        uint64_t revision = library::library_revision().get_untracked();
        finish_load(h, browser, tab, "Secret");
        EXPECT_EQ(tab.zoom.get_untracked(), 150);
        EXPECT_EQ(library::library_revision().get_untracked(), revision);
        EXPECT_TRUE(library_search(h, "private.example").empty());

        set_page_zoom(tab, 200);
        EXPECT_EQ(settings::site_zoom("private.example"), 150) << "the private tab's zoom was stored";
        TabState sibling = open(true);
        finish_load(h, browser, sibling, "Secret too");
        EXPECT_EQ(sibling.zoom.get_untracked(), 200);
        TabState ordinary = open(false);
        finish_load(h, browser, ordinary, "Open");
        // Its zoom comes once its visit is recorded.
        EXPECT_TRUE(h.settle_until([&] { return ordinary.zoom.get_untracked() != 100; }));
        EXPECT_EQ(ordinary.zoom.get_untracked(), 150);

        close_tab_by_id(browser, tab.id.text());
        close_tab_by_id(browser, sibling.id.text());
        h.advance(0);
        TabState later = open(true);
        finish_load(h, browser, later, "Secret again");
        EXPECT_EQ(later.zoom.get_untracked(), 150);
    });
}

TEST(BrowserPageTasks, LibrarySuggestionsForAnOlderQueryAreDropped)
{
    run_browser_test([](BrowserHarness& h) {
        settings::search_suggestions_pref.set(false);
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/", true);
        h.settle();
        finish_load(h, browser, tab, "Example");
        ASSERT_EQ(library_search(h, "example").size(), 1u);

        const AddressBar& bar = browser.address_bar;
        auto stale = library::submit_search_library(library::library_jobs_worker(), "example", true);
        request_suggestions(browser, "e");
        uint64_t first = bar.query_serial.get_untracked();
        library_suggestions_task(browser, "e", first, true, std::move(stale));
        request_suggestions(browser, "ex");
        ASSERT_TRUE(h.settle_until([&] { return bar.completion.get_untracked().has_value(); }));
        // Only the current query's result arrived: its completion, the completed tail selected.
        EXPECT_EQ(bar.completion.get_untracked()->url, "https://example.com/");
        EXPECT_EQ(bar.text.get_untracked(), bar.completion.get_untracked()->text);
        EXPECT_EQ(bar.selection.get_untracked().first, 2u);
        EXPECT_FALSE(bar.suggestions.get_untracked().empty());

        // Deleting a character offers no inline completion.
        bar.library_results.set(std::make_shared<const std::vector<wayvane_model::LibraryMatch>>());
        request_suggestions(browser, "e");
        uint64_t serial = bar.query_serial.get_untracked();
        EXPECT_TRUE(h.settle_until([&] { return !bar.library_results.get_untracked()->empty(); }));
        EXPECT_EQ(bar.query_serial.get_untracked(), serial);
        EXPECT_FALSE(bar.completion.get_untracked());
    });
}

TEST(BrowserPageTasks, KeysTypedWhileTheWorkerIsBusySearchOnlyForTheLastOne)
{
    run_browser_test([](BrowserHarness& h) {
        settings::search_suggestions_pref.set(false);
        // A library that counts the searches it runs.
        auto counts = std::make_shared<library::testing::TermReadCounts>();
        auto worker
            = qel_persistence::DatabaseWorker::spawn_in_memory([counts](qel_persistence::ConnectionOptions options) {
                  options.statement_observer = [counts](std::string_view sql) { counts->observe(sql); };
                  return store::library_store_open_job(std::move(options));
              });
        ASSERT_TRUE(worker) << worker.error().text();
        library::install_library_worker_for_thread(*worker);
        ASSERT_TRUE(library::submit_record_visit(**worker, "https://example.com/", "Example", true).wait());
        Browser browser = h.open_window();
        const AddressBar& bar = browser.address_bar;

        // Cases: the keys typed while the worker is held, and whether a visit is written between the last two.
        struct Case {
            std::vector<std::string> keys;
            bool write_before_last;
            size_t matches;
        };
        const Case cases[] = {
            { { "e", "ex", "exa" }, false, 1 },
            { { "ex", "exa", "exam", "examp" }, true, 2 },
            // Back to a text searched before: its answer must not be the one skipped.
            { { "exa", "ex" }, false, 2 },
        };
        int visits = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.keys.back());
            request_suggestions(browser, "");
            bar.library_results.set(std::make_shared<const std::vector<wayvane_model::LibraryMatch>>());
            auto entered = std::make_shared<std::latch>(1);
            auto release = std::make_shared<std::latch>(1);
            auto held = (*worker)->run<void>(
                [entered, release](qel_persistence::JobContext&) -> qel_persistence::Result<void> {
                    entered->count_down();
                    release->wait();
                    return {};
                });
            entered->wait();
            int before = counts->reads;
            for (size_t i = 0; i < c.keys.size(); ++i) {
                if (c.write_before_last && i + 1 == c.keys.size()) {
                    std::string address = "https://example.org/more-" + std::to_string(++visits);
                    library::complete_write(
                        library::submit_record_visit(**worker, address, "More", true), library::WriteReport::Silent);
                }
                request_suggestions(browser, c.keys[i]);
            }
            release->count_down();
            ASSERT_TRUE(held.wait());
            ASSERT_TRUE(h.settle_until([&] {
                auto rows = bar.library_results.get_untracked();
                return rows && rows->size() == c.matches;
            }));
            // Only the last key's search ran, and it saw the visit written before it.
            EXPECT_EQ(counts->reads - before, 1);
            EXPECT_EQ(bar.typed_text.get_untracked(), c.keys.back());
        }
    });
}

TEST(BrowserPageTasks, EngineSuggestionsWaitAndDropStaleOrFailedReplies)
{
    run_browser_test([](BrowserHarness& h) {
        settings::search_library_pref.set(false);
        Browser browser = h.open_window();
        const AddressBar& bar = browser.address_bar;
        // Two characters typed within 160 ms send one request.
        request_suggestions(browser, "w");
        request_suggestions(browser, "we");
        h.advance(160);
        ASSERT_EQ(h.fetches->size(), 1u);
        EXPECT_NE(h.fetches->at(0).url.find("we"), std::string::npos);
        h.fetches->at(0).answer->resolve(SuggestionResponse { 200, R"(["we",["weather","web","wedding"]])" });
        h.settle();
        EXPECT_EQ(bar.engine_suggestions.get_untracked(), std::vector<std::string>({ "weather", "web", "wedding" }));

        // 204 and 500 replies, and replies to an older query, change nothing.
        for (uint16_t status : { 204, 500 }) {
            request_suggestions(browser, status == 204 ? "wea" : "weat");
            h.advance(160);
            h.fetches->back().answer->resolve(SuggestionResponse { status, R"(["x",["other"]])" });
            h.settle();
            EXPECT_EQ(bar.engine_suggestions.get_untracked().size(), 3u);
        }
        request_suggestions(browser, "weath");
        h.advance(160);
        request_suggestions(browser, "weathe");
        h.fetches->at(h.fetches->size() - 1).answer->resolve(SuggestionResponse { 200, R"(["weath",["stale"]])" });
        h.settle();
        EXPECT_EQ(bar.engine_suggestions.get_untracked().size(), 3u);

        // None are asked for while the selected tab is private.
        size_t sent = h.fetches->size();
        insert_new_tab(browser, NewTab { std::nullopt, {}, {}, true, false }, Select::Foreground);
        h.settle();
        request_suggestions(browser, "private words");
        h.advance(160);
        EXPECT_EQ(h.fetches->size(), sent);
    });
}

TEST(BrowserPageTasks, ABookmarkTakesThePagesOwnTitleUnlessItIsBlank)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        struct Case {
            const char* url;
            std::optional<std::string> reply; // none: the view is gone
            const char* title;
        };
        const Case cases[] = {
            { "https://a.example/", "\"  \"", "Tab" },
            { "https://b.example/", "\" Page \"", "Page" }, // handed over as it is; the bookmark job trims
            { "https://c.example/", std::nullopt, "Tab" },
            { "https://d.example/", "42", "Tab" },
        };
        for (const Case& c : cases) {
            navigate_selected(browser, c.url, false);
            finish_load(h, browser, tab, "Tab");
            uint64_t revision = library::library_revision().get_untracked();
            bookmark_title_task(tab);
            h.settle();
            auto calls = h.web->pending("document.title");
            ASSERT_EQ(calls.size(), 1u) << c.url;
            EXPECT_FALSE(calls[0]->isolated);
            calls[0]->answer->resolve(c.reply ? WebViewOutcome(*c.reply)
                                              : WebViewOutcome(std::unexpected(qel_piece_webview::WebViewError(
                                                  qel_piece_webview::webview_error::Gone {}))));
            EXPECT_TRUE(h.settle_until([&] { return library::library_revision().get_untracked() > revision; }));
        }
        auto reply = library::submit_bookmarks_in_order(library::library_jobs_worker());
        std::optional<qel_persistence::Result<std::vector<qel_model::BookmarkRecord>>> marks;
        qel_core::present::spawn_local_task(
            [](auto reply, auto* out) -> qel::Task<void> { *out = co_await reply; }(std::move(reply), &marks));
        ASSERT_TRUE(h.settle_until([&] { return marks.has_value(); }));
        ASSERT_TRUE(*marks);
        ASSERT_EQ((*marks)->size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ((**marks)[i].url, cases[i].url);
            EXPECT_EQ((**marks)[i].title, cases[i].title) << cases[i].url;
        }
    });
}

TEST(BrowserPageTasks, FindStateAndScrollRestore)
{
    struct Case {
        std::string_view json;
        std::pair<uint32_t, uint32_t> state;
    };
    Case cases[] = {
        { R"({"current":2,"total":9})", { 2, 9 } },
        { R"({"current":-1,"total":"9"})", { 0, 0 } },
        { R"({"total":5000000000})", { 0, UINT32_MAX } },
        { "null", { 0, 0 } },
        { "not json", { 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_find_state(c.json), c.state) << c.json;

    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/", false);
        tab.restore_scroll.set(250.5);
        finish_load(h, browser, tab, "Example");
        EXPECT_EQ(h.web->pending("window.scrollTo(0, 250.5)").size(), 1u);
        EXPECT_EQ(tab.restore_scroll.get_untracked(), 0.0);

        // The find script runs in the view's isolated world, out of the page scripts' reach.
        auto counts = qel_reactive::create_signal(std::pair<uint32_t, uint32_t>(0, 0));
        find_command_task(tab, "F.next()", counts);
        h.settle();
        auto finds = h.web->pending("F.next()");
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_TRUE(finds[0]->isolated);
        finds[0]->answer->resolve(WebViewOutcome(R"({"current":1,"total":2})"));
        h.settle();
        EXPECT_EQ(counts.get_untracked(), std::pair(1u, 2u));
    });
}

// The ordinary profile is cleared once per request whatever the windows show, no view asked (a private tab's would
// clear the private session, a new-tab page has none); a failure is logged and told in an alert naming the error.
TEST(BrowserPageTasks, ClearingWebsiteDataClearsTheOrdinaryProfileAndTellsAFailure)
{
    struct WarningSink final : qel::log::Sink {
        std::mutex lock;
        std::vector<std::string> lines;
        void write(const qel::log::Record& record) override
        {
            if (record.level != qel::log::Level::Warn || record.target != "qelapp::browser")
                return;
            std::lock_guard guard(lock);
            lines.emplace_back(record.message);
        }
    };
    auto sink = std::make_shared<WarningSink>();
    qel::testing::EnvGuard env;
    env.set("QEL_LOCALE", "en");
    run_browser_test([&](BrowserHarness& h) {
        qel_localization_ui::install_localization_ui("en", browser_catalogs());
        ASSERT_TRUE(qel_core::present::set_dialog_mode(true));
        Browser first = h.open_window();
        Browser second = h.open_window();
        insert_new_tab(second, NewTab { std::nullopt, "https://p.example/", {}, true, false }, Select::Foreground);
        close_tab_by_id(second, testing::ids_of(second).front());
        h.settle();
        qel::log::set_sink(sink);
        struct Case {
            std::string what;
            std::expected<void, std::string> outcome;
        };
        const Case cases[] = {
            { "cleared", {} },
            { "refused", std::unexpected(std::string("the network process went away")) },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            h.web->calls.clear();
            h.clearings->clear();
            sink->lines.clear();
            qel_reactive::with_owner(h.window_owners[1], [] { clear_website_data(); });
            h.settle();
            ASSERT_EQ(h.clearings->size(), 1u);
            EXPECT_FALSE(qel_core::present::pending_dialog()) << "told before the engine answered";
            h.clearings->front()->resolve(c.outcome);
            h.settle();
            EXPECT_TRUE(
                std::none_of(h.web->calls.begin(), h.web->calls.end(), [](const auto& call) { return call.data; }));
            auto dialog = qel_core::present::pending_dialog();
            if (c.outcome) {
                EXPECT_FALSE(dialog);
                EXPECT_TRUE(sink->lines.empty());
                continue;
            }
            EXPECT_EQ(sink->lines, std::vector<std::string> { "clearing website data failed: " + c.outcome.error() });
            ASSERT_TRUE(dialog);
            auto* alert = std::get_if<qel_core::present::dialog::Alert>(&dialog->second);
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->title, "Website Data Not Cleared");
            EXPECT_NE(alert->message.value_or("").find(c.outcome.error()), std::string::npos);
            ASSERT_EQ(alert->buttons.size(), 1u);
            qel_core::present::respond_dialog(dialog->first, qel_core::present::answer::ButtonChosen { 0 });
            h.settle();
        }
        qel::log::set_sink(nullptr);
        EXPECT_TRUE(qel_core::present::set_dialog_mode(false));
    });
}

} // namespace
} // namespace qelapp::browser
