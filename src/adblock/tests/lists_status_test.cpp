/*
 * Checks the short texts that tell how a filter list stands: its age, a failed update, or no
 * download at all. The age and failure cases pass hand-made entries and a fixed time to
 * list_update_state, so they need no blocker. The status line is then asked through
 * list_status_parts, first without a blocker and then with one whose stored state and list file
 * are put in place step by step. The last test covers when an address may be added.
 */
#include "adblock/lists_status.hpp"
#include "adblock_fixture.hpp"
#include "browser/app_signals.hpp"
#include "wayvane_adblock/page_queries.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace qelapp::adblock {
namespace {

using wayvane_adblock::ListStatusEntry;
using wayvane_adblock::UpdateOutcome;

// A fixed time in seconds. It is far larger than any age subtracted from it below, so the unsigned
// results do not wrap.
constexpr uint64_t status_now = 1'700'000'000;

// The time of the download and the presence of the file are set separately, because the text
// depends on both. Without a last result the entry carries no outcome.
ListStatusEntry fetched_entry(uint64_t fetched_at, bool present, std::optional<UpdateOutcome> last = std::nullopt)
{
    ListStatusEntry entry;
    entry.state.fetched_at = fetched_at;
    entry.state.last_result = std::move(last);
    entry.present = present;
    return entry;
}

// Looks at the first argument only. A text without arguments and one whose first argument is not a
// number both give nullopt, which is what the cases without a count expect.
std::optional<double> number_arg(const LocalizedText& text)
{
    if (text.args.empty())
        return std::nullopt;
    if (const auto* value = std::get_if<double>(&text.args.front().second))
        return *value;
    return std::nullopt;
}

TEST(FilterListStatus, TheUpdateAgeCrossesItsUnitsAtTheirBoundaries)
{
    struct Case {
        uint64_t age;
        std::string key;
        std::optional<double> n;
    };
    // Each unit starts exactly at its boundary and the count is rounded down: 3599 seconds are 59
    // full minutes, 3600 are 1 hour, and 86399 are still 23 hours.
    std::vector<Case> cases {
        { 0, "blocking_list_updated_now", std::nullopt },
        { 59, "blocking_list_updated_now", std::nullopt },
        { 60, "blocking_list_updated_minutes", 1 },
        { 3599, "blocking_list_updated_minutes", 59 },
        { 3600, "blocking_list_updated_hours", 1 },
        { 86399, "blocking_list_updated_hours", 23 },
        { 86400, "blocking_list_updated_days", 1 },
    };
    for (const auto& c : cases) {
        auto text = list_update_state(fetched_entry(status_now - c.age, true), status_now);
        EXPECT_EQ(text.key, c.key) << c.age;
        EXPECT_EQ(number_arg(text), c.n) << c.age;
    }
    // A download time in the future counts as now, and so does a clock before the epoch.
    EXPECT_EQ(list_update_state(fetched_entry(status_now + 500, true), status_now).key, "blocking_list_updated_now");
    // nullopt stands for a clock that gives no usable time. With a known time the same entry would
    // read as two hours old.
    EXPECT_EQ(list_update_state(fetched_entry(status_now - 7200, true), std::nullopt).key, "blocking_list_updated_now");
}

TEST(FilterListStatus, FailuresAndMissingFilesReadAsTheyAre)
{
    UpdateOutcome failed { UpdateOutcome::Kind::Failed, "HTTP 500" };
    // After a failed update the file decides: with an older copy present the list is stale,
    // without one it has failed.
    EXPECT_EQ(list_update_state(fetched_entry(status_now - 10, true, failed), status_now).key, "blocking_list_stale");
    EXPECT_EQ(list_update_state(fetched_entry(status_now - 10, false, failed), status_now).key, "blocking_list_failed");
    // A remembered download whose file is gone is not downloaded.
    EXPECT_EQ(list_update_state(fetched_entry(status_now - 10, false, UpdateOutcome {}), status_now).key,
        "blocking_list_not_downloaded");
    EXPECT_EQ(list_update_state(std::nullopt, status_now).key, "blocking_list_not_downloaded");
    // The reverse of the case above: a file is there but no download was ever recorded, and that
    // too reads as not downloaded.
    ListStatusEntry never;
    never.present = true;
    EXPECT_EQ(list_update_state(never, status_now).key, "blocking_list_not_downloaded");
}

TEST(FilterListStatus, TheLineNamesPurposeHostAndStateAskedOfTheBlocker)
{
    testing::with_blocking_prefs({}, [](auto&) {
        wayvane_adblock::Source source;
        source.id = "no-address";
        source.purpose = wayvane_adblock::SourcePurpose::Cookies;
        // Without a blocker every list reads as not downloaded; without an address there is no host.
        auto parts = list_status_parts(source);
        EXPECT_EQ(parts.purpose.key, "blocking_purpose_cookies");
        EXPECT_EQ(parts.host, "");
        EXPECT_EQ(parts.state.key, "blocking_list_not_downloaded");

        blocker_test::BlockerFixture fixture;
        install_content_blocker(fixture.blocker);
        // The result is dereferenced at once, so the catalog must contain "easylist". Both calls
        // of catalog() must also refer to the same container, as iterators from the two are used
        // together.
        const auto& easylist = *std::find_if(wayvane_adblock::catalog().begin(), wayvane_adblock::catalog().end(),
            [](const auto& s) { return s.id == "easylist"; });
        wayvane_adblock::ListState fetched;
        // Taken from the fixture's clock and not from real time, so the age is exactly 7200
        // seconds, which gives the 2 hours expected at the end.
        fetched.fetched_at = fixture.clock->secs() - 7200;
        fixture.blocker->store_list_state("easylist", fetched);
        parts = list_status_parts(easylist);
        // The download is on record but its file does not exist yet, so the list still counts as
        // not downloaded.
        EXPECT_EQ(parts.state.key, "blocking_list_not_downloaded");

        auto file = wayvane_adblock::list_file_path(fixture.folder(), "easylist");
        // An output stream does not create missing folders; without this step the file would not
        // be written.
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the status is asked again.
        std::ofstream(file) << "||ads.example^\n";
        parts = list_status_parts(easylist);
        EXPECT_EQ(parts.host, wayvane_adblock::host_of(easylist.urls.front()));
        EXPECT_FALSE(parts.host.empty());
        EXPECT_EQ(parts.state.key, "blocking_list_updated_hours");
        EXPECT_EQ(number_arg(parts.state), 2.0);
    });
}

TEST(FilterListStatus, TheAddButtonWaitsForAnAddressAndAnAddUnderWay)
{
    testing::with_blocking_prefs({}, [](auto&) {
        EXPECT_FALSE(add_list_enabled("   "));
        // Spaces around an address do not matter, while the line before shows that spaces alone
        // are not enough.
        EXPECT_TRUE(add_list_enabled(" https://lists.example/a.txt "));
        // While an add is being checked, even a good address leaves the button off, so a second
        // add cannot be started from it.
        browser::add_list_state_signal().set(browser::add_list::Checking {});
        EXPECT_FALSE(add_list_enabled("https://lists.example/a.txt"));
    });
}

} // namespace
} // namespace qelapp::adblock
