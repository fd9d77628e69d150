/*
 * Tests the library's interface-side code: history clearing, reactive lists, write completions,
 * bookmark commands and list filters. A test typically fills a library through its fixture, then
 * runs a body under on_interface_thread, which sets up the queues, executor and flush hook that
 * reactive code needs. The worker has to be installed on that thread before a command or resource
 * uses it. Results come back as posted work, so a body pumps the queue until a signal such as
 * library_revision() shows that the write or read has finished. What was stored is then read back
 * through the fixture.
 */
#include "damaged_library.hpp"
#include "library/completions.hpp"
#include "library/list_reads.hpp"
#include "library/resources.hpp"
#include "library/revision.hpp"
#include "library_fixture.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace qelapp::library {
namespace {

using testing::LibraryWorkerFixture;
using namespace qel_core::testing;

// Runs the body on a thread of its own, so what is installed per thread starts fresh for each
// call. An ASSERT that fails inside the body returns from that lambda alone: the checks written
// after this call in the test still run.
void on_interface_thread(auto&& body)
{
    install_queue_posters();
    clear_queues();
    auto failure = on_fresh_thread([&] {
        qel_core::present::install_executor_spawner();
        // Writes outside a batch ask for a turn as the backend's idle source would give it.
        qel_reactive::install_flush_hook(
            qel_reactive::FlushHook([] { qel_reactive::post_to_main([] { qel_reactive::run_reactive_turn(); }); }));
        body();
    });
    // The streamed part is evaluated just when the expectation fails, so the failure is
    // dereferenced only when there is one.
    EXPECT_FALSE(failure) << *failure;
    clear_queues();
}

// Runs posted work until the condition holds (the worker's replies arrive as posted wake-ups).
template<typename F> bool pump_until(F&& condition)
{
    // The condition is tested first, so one that already holds returns true without running any
    // work. The deadline is looked at only when the queue had nothing to run: it bounds the time
    // spent waiting for the worker and does not cut off a queue that still makes progress.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (drain_main_queue() == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Puts the process into another time zone for the object's lifetime. TZ belongs to the whole
// process, so two of these must not overlap on different threads. tzset() is needed after each
// change because the C library keeps the zone it parsed earlier.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
        : m_env(std::make_unique<qel::testing::EnvGuard>())
    {
        m_env->set("TZ", zone);
        tzset();
    }
    ~TimeZone()
    {
        // The guard has to end before tzset() reads TZ again. It is held by pointer for this
        // reason: a plain member would be destroyed only after the destructor's body, and tzset()
        // would still see the test's zone.
        m_env.reset();
        tzset();
    }

private:
    std::unique_ptr<qel::testing::EnvGuard> m_env;
};

// Counts the records whose target and whole message match exactly; a record that merely contains
// the text is not counted. The count covers everything captured so far, so a second identical
// message brings the result to 2.
size_t logged(LogCapture& log, std::string_view target, std::string_view message)
{
    size_t count = 0;
    for (const auto& record : log.records())
        count += record.target == target && record.message == message;
    return count;
}

// Milliseconds since 1970 for a UTC date, with the month counted from 1. timegm ignores TZ, unlike
// mktime, so expected values stay the same whichever zone a case installs. For example, utc(1970,
// 1, 2, 0) is 86'400 seconds, returned as 86'400'000.
int64_t utc(int year, int month, int day, int hour, int minute = 0)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return int64_t(timegm(&t)) * 1000;
}

TEST(LibraryHistoryClearing, CutOffsFollowLocalCalendarDaysAcrossTimeZones)
{
    struct Case {
        const char* zone;
        int64_t now;
        wayvane_model::ClearRange range;
        // Empty means that the range has no lower bound, as for All.
        std::optional<int64_t> cutoff;
    };
    // Days next to a clock change are not 24 hours long. On 1 April in Berlin the two cut-offs are
    // 22:00 UTC on 31 March (+2) and 23:00 UTC on 30 March (+1), 23 hours apart; subtracting a
    // fixed day would miss by an hour. A range value outside the enumeration, 77 here, acts as the
    // last hour. At -3'600'000, 23:00 on 31 December 1969, a division rounding towards zero would
    // give 0, the midnight still to come, instead of -86'400'000.
    Case cases[] = {
        // 00:30 local: "Today" is the last half hour, "Today and Yesterday" starts at yesterday's local midnight.
        { "Europe/Berlin", utc(2024, 1, 15, 23, 30), wayvane_model::ClearRange::Today, utc(2024, 1, 15, 23) },
        { "Europe/Berlin", utc(2024, 1, 15, 23, 30), wayvane_model::ClearRange::TodayAndYesterday,
            utc(2024, 1, 14, 23) },
        // East of UTC by two hours, 01:00 local: 22:00 UTC of the previous UTC date.
        { "Africa/Cairo", utc(2024, 1, 15, 23), wayvane_model::ClearRange::Today, utc(2024, 1, 15, 22) },
        // The day after the spring change: yesterday's midnight was still at +1.
        { "Europe/Berlin", utc(2024, 4, 1, 8), wayvane_model::ClearRange::Today, utc(2024, 3, 31, 22) },
        { "Europe/Berlin", utc(2024, 4, 1, 8), wayvane_model::ClearRange::TodayAndYesterday, utc(2024, 3, 30, 23) },
        // The day after the autumn change.
        { "Europe/Berlin", utc(2024, 10, 28, 8), wayvane_model::ClearRange::TodayAndYesterday, utc(2024, 10, 26, 22) },
        // A half-hour zone, and a zone west of UTC late in the evening.
        { "Asia/Kolkata", utc(2024, 6, 1, 0), wayvane_model::ClearRange::Today, utc(2024, 5, 31, 18, 30) },
        { "America/New_York", utc(2024, 6, 2, 3), wayvane_model::ClearRange::Today, utc(2024, 6, 1, 4) },
        // Where daylight saving skips midnight, the day begins at the switch (01:00 local).
        { "America/Santiago", utc(2024, 9, 8, 15), wayvane_model::ClearRange::Today, utc(2024, 9, 8, 4) },
        { "UTC", utc(2024, 6, 1, 12), wayvane_model::ClearRange::LastHour, utc(2024, 6, 1, 11) },
        { "UTC", utc(2024, 6, 1, 12), wayvane_model::ClearRange::All, std::nullopt },
        { "UTC", utc(2024, 6, 1, 12), wayvane_model::ClearRange(77), utc(2024, 6, 1, 11) },
        // Before 1970 the day still starts at midnight, not at the next one.
        { "UTC", -3'600'000, wayvane_model::ClearRange::Today, -86'400'000 },
    };
    for (const auto& c : cases) {
        // Lives for one iteration, so each case's zone is undone before the next one is set.
        TimeZone zone(c.zone);
        EXPECT_EQ(history_range_cutoff(c.range, c.now), c.cutoff) << c.zone << " range " << int(c.range);
    }
}

TEST(LibraryHistoryClearing, ClearingLogsAdvancesTheRevisionAndResetsOnlyForAllHistory)
{
    LibraryWorkerFixture library;
    // One visit is two hours old and one is a minute old, so clearing the last hour takes the
    // second and clearing everything is left with the first. Both clears therefore log exactly one
    // page.
    int64_t now = unix_millis_now();
    library.visit("https://old.example/", now - 2 * 3'600'000);
    library.visit("https://recent.example/", now - 60'000);
    on_interface_thread([&] {
        LogCapture log;
        install_library_worker_for_thread(library.worker);
        int resets = 0;
        set_all_history_cleared_hook([&resets] { ++resets; });
        // Each finished clear moves the revision by one, so waiting for an exact offset from this
        // value tells which of the clears has completed.
        uint64_t before = library_revision().get_untracked();
        clear_history_range(wayvane_model::ClearRange::LastHour);
        ASSERT_TRUE(pump_until([&] { return library_revision().get_untracked() == before + 1; }));
        EXPECT_EQ(logged(log, "qelapp::settings", "cleared 1 history pages"), 1u);
        EXPECT_EQ(resets, 0);
        clear_history_range(wayvane_model::ClearRange::All);
        // Checked before any pumping: the hook runs within the call itself and does not wait for
        // the worker's reply.
        EXPECT_EQ(resets, 1);
        ASSERT_TRUE(pump_until([&] { return library_revision().get_untracked() == before + 2; }));
        EXPECT_EQ(logged(log, "qelapp::settings", "cleared 1 history pages"), 2u);
    });
    EXPECT_TRUE(library.history().empty());
}

TEST(LibraryHistoryClearing, TheDialogClearsTheChosenRangeAndCancelDeletesNothing)
{
    LibraryWorkerFixture library;
    int64_t now = unix_millis_now();
    library.visit("https://old.example/", now - 3 * 86'400'000);
    library.visit("https://recent.example/", now - 60'000);
    on_interface_thread([&] {
        install_library_worker_for_thread(library.worker);
        // In this mode a dialog stays pending until respond_dialog answers it under the id that
        // pending_dialog() returned, which lets the test play the user.
        ASSERT_TRUE(qel_core::present::set_dialog_mode(true));
        uint64_t before = library_revision().get_untracked();
        // Two ways to decline: the last of the five buttons, and closing the dialog without
        // choosing. Neither may advance the revision.
        for (auto answer : { qel_core::present::DialogAnswer(qel_core::present::answer::ButtonChosen { 4 }),
                 qel_core::present::DialogAnswer(qel_core::present::answer::Dismissed {}) }) {
            clear_history_dialog();
            auto pending = qel_core::present::pending_dialog();
            ASSERT_TRUE(pending);
            auto* alert = std::get_if<qel_core::present::dialog::Alert>(&pending->second);
            ASSERT_TRUE(alert);
            ASSERT_EQ(alert->buttons.size(), 5u);
            EXPECT_EQ(alert->buttons[3].role, qel_core::present::ButtonRole::Destructive);
            qel_core::present::respond_dialog(pending->first, answer);
            while (drain_main_queue() > 0) { }
        }
        EXPECT_EQ(library_revision().get_untracked(), before);
        clear_history_dialog();
        auto pending = qel_core::present::pending_dialog();
        ASSERT_TRUE(pending);
        // The first button's range reaches the visit of a minute ago but not the one of three days
        // ago, which is the entry expected to be left.
        qel_core::present::respond_dialog(pending->first, qel_core::present::answer::ButtonChosen { 0 });
        ASSERT_TRUE(pump_until([&] { return library_revision().get_untracked() == before + 1; }));
    });
    auto left = library.history();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].url, "https://old.example/");
}

TEST(LibraryResources, ASupersededLoadIsCancelledAndWritesNeitherRowsNorState)
{
    LibraryWorkerFixture library;
    library.visit("https://alpha.example/", 1);
    library.visit("https://beta.example/", 2);
    on_interface_thread([&] {
        install_library_worker_for_thread(library.worker);
        // The two latches hold the worker inside a job, so that the reads submitted below wait in
        // line behind it. They are shared pointers because the job keeps its own copies.
        auto entered = std::make_shared<std::latch>(1);
        auto release = std::make_shared<std::latch>(1);
        auto held = library.worker->run<void>([=](qel_persistence::JobContext&) -> qel_persistence::Result<void> {
            entered->count_down();
            release->wait();
            return {};
        });
        // Without this wait the read for "alpha" could reach the worker before the holding job
        // does, and would then run instead of being superseded in the queue.
        entered->wait();

        auto filter = qel_reactive::create_signal<std::string>("alpha");
        auto rows = qel_reactive::create_signal<SharedHistory>(std::make_shared<const std::vector<HistoryRecord>>());
        std::vector<size_t> row_writes;
        qel_reactive::create_effect([&] { row_writes.push_back(rows.get()->size()); });
        auto handles = recent_history_resource(filter, rows);
        EXPECT_EQ(handles.state.get_untracked(), LoadState::Loading);
        // Taken while the worker is held, so neither the read for "alpha" nor the one for "beta"
        // is counted yet.
        int before = library.counts->reads;
        qel_reactive::batch([&] { filter.set("beta"); });
        // Re-setting the same key starts nothing.
        qel_reactive::batch([&] { filter.set("beta"); });
        release->count_down();
        ASSERT_TRUE(held.wait());
        ASSERT_TRUE(pump_until([&] { return handles.state.get_untracked() == LoadState::Ready; }));
        auto loaded = rows.get_untracked();
        ASSERT_EQ(loaded->size(), 1u);
        EXPECT_EQ((*loaded)[0].url, "https://beta.example/");
        EXPECT_EQ(library.counts->reads - before, 1); // the superseded read never ran
        // The effect runs once when created, seeing 0 rows, and once for the "beta" result with 1
        // row. A write from the cancelled load would show up as a further entry.
        EXPECT_EQ(row_writes, (std::vector<size_t> { 0, 1 }));

        // A library write's completion reloads the list.
        library.visit("https://beta.example/two", 3);
        // The visit was added through the fixture, so the test advances the revision itself; that
        // is what makes the resource read again. Both "beta" addresses match the unchanged filter,
        // hence 2 rows.
        counter_increment(library_revision());
        qel_reactive::run_reactive_turn();
        ASSERT_TRUE(pump_until([&] { return rows.get_untracked()->size() == 2; }));
        EXPECT_EQ(handles.state.get_untracked(), LoadState::Ready);
    });
}

TEST(LibraryResources, AClosedWorkerIsLoggedOnceAndTheListKeepsItsRows)
{
    LibraryWorkerFixture library;
    // A job that reports a closed connection ends the worker; later submissions answer with its error.
    auto ended = library.worker->run<void>([](qel_persistence::JobContext&) -> qel_persistence::Result<void> {
        return qel_persistence::fail(qel_persistence::ErrorKind::Closed, "database worker is closed");
    });
    ASSERT_FALSE(ended.wait());
    // Waiting for the end makes sure that the read below meets a worker that is already closed,
    // not one that is still closing.
    ASSERT_FALSE(library.worker->when_ended().wait());
    on_interface_thread([&] {
        LogCapture log;
        install_library_worker_for_thread(library.worker);
        BookmarkRecord kept;
        kept.title = "kept";
        auto rows = qel_reactive::create_signal<std::vector<BookmarkRecord>>({ kept });
        auto owner = qel_reactive::create_child_owner();
        ResourceHandles handles;
        // The resource belongs to an owner of its own, so it can be disposed of while the rows and
        // the log it works with are still in scope.
        qel_reactive::with_owner(owner, [&] { handles = bookmarks_resource(rows); });
        // A failed read also ends in Ready, so the list does not stay in its loading state; the
        // error goes to the log alone.
        ASSERT_TRUE(pump_until([&] { return handles.state.get_untracked() == LoadState::Ready; }));
        EXPECT_EQ(rows.get_untracked(), std::vector<BookmarkRecord> { kept });
        EXPECT_EQ(logged(log, "qelapp::library", "library read failed: Closed: database worker is closed"), 1u)
            << ::testing::PrintToString(log.lines());
        qel_reactive::dispose_owner(owner);
    });
}

// A file whose index disagrees with its table passes the opening's check, and a write that changes one of the table's
// rows then fails as malformed: the completion of that write tells the browser's hook, whatever the write was; a
// write that fails otherwise tells nothing.
TEST(LibraryWrites, AWriteThatFindsTheFileDamagedIsTold)
{
    testing::LibraryFolder folder;
    {
        LibraryWorkerFixture library;
        library.visit("https://a.example/", 100, false, "A");
        library.bookmark("https://a.example/", "A");
        // Has to be taken before reset() gives up the worker. Waiting on it lets the worker finish
        // with the database before the file is copied.
        auto ended = library.worker->when_ended();
        library.worker.reset();
        ASSERT_TRUE(ended.wait());
        std::filesystem::copy_file(library.folder.path() / "library.db", folder.path() / "library.db");
    }
    // This index includes the title, so changing a title has to update the index as well as the
    // row, and that is where the mismatch comes to light.
    testing::mismatch_index(folder.path() / "library.db", "library_history_recent",
        "CREATE INDEX library_history_recent ON history (title, id DESC, url, last_visit, visits, typed, first_visit)");
    store::LibraryOpening opening = store::open_library({ folder.path() });
    ASSERT_EQ(opening.keeping, store::LibraryKeeping::Kept);
    on_interface_thread([&] {
        install_library_worker_for_thread(opening.worker);
        int told = 0;
        set_damaged_library_hook(qel::SharedFn<void()>([&told] { ++told; }));
        uint64_t before = library_revision().get_untracked();
        // Removing a bookmark touches no history row: it succeeds.
        complete_write(submit_toggle_bookmark(*opening.worker, "https://a.example/", "A"), WriteReport::BookmarkToggle);
        ASSERT_TRUE(pump_until([&] { return library_revision().get_untracked() == before + 1; }));
        EXPECT_EQ(told, 0);
        // A title change rewrites the history row.
        complete_write(submit_set_history_titles(*opening.worker, { { "https://a.example/", "A, retitled" } }),
            WriteReport::RecordVisit);
        // Clearing deletes history rows and meets the same damage. Both writes are submitted
        // before any pumping, and the count of 2 shows that the hook is told once per failed
        // write.
        clear_history_range(wayvane_model::ClearRange::All);
        ASSERT_TRUE(pump_until([&] { return told == 2; }));

        auto other = store::open_library({});
        auto ended = other.worker->run<void>([](qel_persistence::JobContext&) -> qel_persistence::Result<void> {
            return qel_persistence::fail(qel_persistence::ErrorKind::Closed, "database worker is closed");
        });
        ASSERT_FALSE(ended.wait());
        // Read afresh because a write that fails advances the revision too, as the wait below
        // relies on.
        before = library_revision().get_untracked();
        complete_write(submit_toggle_bookmark(*other.worker, "https://b.example/", "B"), WriteReport::BookmarkToggle);
        ASSERT_TRUE(pump_until([&] { return library_revision().get_untracked() == before + 1; }));
        EXPECT_EQ(told, 2);
    });
}

TEST(LibraryBookmarkCommands, ActOnTheShownBookmarksIdWhileAFilterIsActive)
{
    LibraryWorkerFixture library;
    library.bookmark("https://a.example/", "Apple");
    library.bookmark("https://b.example/", "Banana");
    library.bookmark("https://c.example/", "Cherry");
    on_interface_thread([&] {
        install_library_worker_for_thread(library.worker);
        // The filter ignores case and leaves "Cherry" as the single shown row. Its shown position
        // is 0, while position 0 of the full list is "Apple", so a deletion that used the position
        // in the full list would remove the wrong bookmark.
        auto filter = qel_reactive::create_signal<std::string>("CHER");
        auto all = qel_reactive::create_signal<std::vector<BookmarkRecord>>(library.bookmarks());
        auto shown = bookmark_filter_untracked(filter, all);
        ASSERT_EQ(shown.size(), 1u);
        uint64_t before = library_revision().get_untracked();
        delete_shown_bookmark(shown, 0);
        delete_shown_bookmark(shown, 5); // past the end: nothing
        ASSERT_TRUE(pump_until([&] { return library_revision().get_untracked() == before + 1; }));
    });
    auto left = library.bookmarks();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].title, "Apple");
    EXPECT_EQ(left[1].title, "Banana");

    LibraryWorkerFixture moves;
    moves.bookmark("https://1.example/", "Red one");
    moves.bookmark("https://2.example/", "Blue two");
    moves.bookmark("https://3.example/", "Red three");
    on_interface_thread([&] {
        install_library_worker_for_thread(moves.worker);
        // The move needs the full list besides the shown one, since the order is stored for all
        // bookmarks. Shown rows 1 and 0 stand at 2 and 0 in the full list, so "Red three" goes
        // from 2 to 0 and the others shift down by one.
        auto all = moves.bookmarks();
        auto filter = qel_reactive::create_signal<std::string>("RED");
        auto source = qel_reactive::create_signal<std::vector<BookmarkRecord>>(all);
        auto shown = bookmark_filter_untracked(filter, source);
        ASSERT_EQ(shown.size(), 2u);
        uint64_t before = library_revision().get_untracked();
        // The second shown row onto the first: "Red three" takes "Red one"'s place, "Blue two" stays unmoved.
        move_shown_bookmark(shown, all, 1, 0);
        ASSERT_TRUE(pump_until([&] { return library_revision().get_untracked() == before + 1; }));
    });
    std::vector<std::string> titles;
    for (const auto& bookmark : moves.bookmarks())
        titles.push_back(bookmark.title);
    EXPECT_EQ(titles, (std::vector<std::string> { "Red three", "Red one", "Blue two" }));
}

TEST(LibraryListReads, FilterAndDateGroups)
{
    BookmarkRecord bookmark;
    bookmark.title = "Harbor News";
    bookmark.url = "https://tides.example/";
    EXPECT_TRUE(bookmark_matches(bookmark, ""));
    EXPECT_TRUE(bookmark_matches(bookmark, "harbor"));
    EXPECT_TRUE(bookmark_matches(bookmark, "tides"));
    EXPECT_FALSE(bookmark_matches(bookmark, "newshttps")); // never across title and address
    on_interface_thread([&] {
        // Groups follow local calendar days, so the zone is fixed to keep the result independent
        // of the machine's setting.
        TimeZone zone("UTC");
        int64_t now = unix_millis_now();
        HistoryRecord today;
        today.last_visit = now;
        HistoryRecord week_old;
        // A week back is too old for a relative heading such as Today, so this row is grouped
        // under its date.
        week_old.last_visit = now - 7 * 86'400'000;
        auto rows = qel_reactive::create_signal<std::vector<HistoryRecord>>({ today, week_old });
        auto grouped = history_date_group(rows);
        ASSERT_EQ(grouped.size(), 2u);
        EXPECT_EQ(grouped[0].second, DateGroup { DateGroup::Today {} });
        EXPECT_TRUE(std::holds_alternative<DateGroup::Date>(grouped[1].second.value));
    });
}

} // namespace
} // namespace qelapp::library
