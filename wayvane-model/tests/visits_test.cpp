/*
 * Covers what goes into the history and how it is shown. A page passes a filter on address, length
 * and tab privacy before it becomes a PageVisit with its fragment removed and its title trimmed.
 * The remaining tests take plain values: a time becomes a date group relative to now, load reports
 * become a progress value, and byte counts become short text. Times are in milliseconds, but the
 * zone offset is in seconds.
 */
#include "test_time.hpp"
#include "wayvane_model/address.hpp"
#include "wayvane_model/visits.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

using namespace wayvane_model;

namespace {

using model_test::day;
constexpr int64_t hour = 3'600'000;

} // namespace

TEST(Visits, RecordableAddresses)
{
    EXPECT_TRUE(page_is_recordable("https://a.test/", TabPrivacy::Normal));
    EXPECT_TRUE(page_is_recordable("file:///tmp/x.html", TabPrivacy::Normal));
    for (std::string_view url : { "data:,x", "about:blank", "mailto:a@b.test", "not a url" })
        EXPECT_FALSE(page_is_recordable(url, TabPrivacy::Normal)) << url;
    EXPECT_FALSE(page_is_recordable("https://a.test/", TabPrivacy::Private));
}

TEST(Visits, VisitRecord)
{
    EXPECT_EQ(visit_for_page("https://a.test/p#frag", "  Title \n", VisitSource::Typed, TabPrivacy::Normal),
        (PageVisit { "https://a.test/p", "Title", true }));
    // A title of nothing but spaces is stored as no title, not as an empty string.
    EXPECT_EQ(visit_for_page("https://a.test/", "   ", VisitSource::Link, TabPrivacy::Normal),
        (PageVisit { "https://a.test/", std::nullopt, false }));
    EXPECT_EQ(visit_for_page("https://a.test/", "T", VisitSource::Typed, TabPrivacy::Private), std::nullopt);
    EXPECT_EQ(visit_for_page("about:blank", "T", VisitSource::Typed, TabPrivacy::Normal), std::nullopt);
}

// A page can make its own address megabytes long (history.pushState): no visit is recorded for an address past the
// bound, as a cut one would name a page never visited; an address at the bound is recorded whole.
TEST(Visits, AddressesPastTheStoredBoundAreNotRecorded)
{
    const std::string page = "https://a.test/app?state=";
    // Subtracting the prefix makes the address exactly as long as the bound, so one more "x" below
    // is the smallest length refused.
    const std::string at_bound = page + std::string(max_stored_address_bytes - page.size(), 'x');
    EXPECT_EQ(history_page_url(at_bound), at_bound);
    EXPECT_EQ(visit_for_page(at_bound + "#" + std::string(1 << 21, 'f'), "T", VisitSource::Link, TabPrivacy::Normal),
        (PageVisit { at_bound, "T", false }))
        << "the fragment is not part of what is recorded";
    for (const std::string& url : { at_bound + "x", page + std::string(1 << 21, 'x') }) {
        EXPECT_EQ(history_page_url(url), std::nullopt) << url.size();
        EXPECT_FALSE(page_is_recordable(url, TabPrivacy::Normal)) << url.size();
        EXPECT_EQ(visit_for_page(url, "T", VisitSource::Typed, TabPrivacy::Normal), std::nullopt) << url.size();
    }
}

TEST(DateGroups, Groups)
{
    const int64_t offset = 3600;
    const int64_t now = 20'000 * day + 10 * hour; // local date 20000, 11:00 local
    // The offset is one hour east, so local midnight falls an hour before UTC midnight.
    const int64_t local_midnight = 20'000 * day - offset * 1000;
    EXPECT_EQ(date_group(now, now, offset), DateGroup { DateGroup::Today {} });
    // A time in the future is shown under today.
    EXPECT_EQ(date_group(now + 5 * day, now, offset), DateGroup { DateGroup::Today {} });
    EXPECT_EQ(date_group(local_midnight, now, offset), DateGroup { DateGroup::Today {} });
    EXPECT_EQ(date_group(local_midnight - 1, now, offset), DateGroup { DateGroup::Yesterday {} });
    // Date 19994 (28 September 2024) is six days back: (19994 + 3) mod 7 = 5, a Saturday.
    EXPECT_EQ(date_group(local_midnight - 6 * day, now, offset), DateGroup { DateGroup::Weekday { 5 } });
    // One millisecond earlier is seven days back. That day shares today's weekday, so the group
    // changes to a full date.
    EXPECT_EQ(date_group(local_midnight - 6 * day - 1, now, offset), DateGroup { DateGroup::Date { 19'993 } });

    // 4 January 1970 was a Sunday; 31 December 1969 a Wednesday.
    EXPECT_EQ(date_group(3 * day, 6 * day, 0), DateGroup { DateGroup::Weekday { 6 } });
    // Days must be rounded down, not toward zero: -1 ms is day -1, and (-1 + 3) mod 7 = 2 is
    // Wednesday.
    EXPECT_EQ(date_group(-1, 2 * day, 0), DateGroup { DateGroup::Weekday { 2 } });
}

TEST(LoadProgress, Values)
{
    // The arguments act as: was loading, is loading, previous value, reported value. A new load
    // forgets the old 1.0 and starts at no less than 0.1.
    EXPECT_EQ(load_progress_value(false, true, 1.0, 0.0), (LoadState { true, 0.1 }));
    EXPECT_EQ(load_progress_value(false, true, 0.0, 0.4), (LoadState { true, 0.4 }));
    // During a load the value never falls, so a report of 0.05 leaves 0.1 in place; 1.7 is cut to
    // 1.0.
    EXPECT_EQ(load_progress_value(true, true, 0.1, 0.05), (LoadState { true, 0.1 }));
    EXPECT_EQ(load_progress_value(true, true, 0.3, 1.7), (LoadState { true, 1.0 }));
    EXPECT_EQ(load_progress_value(true, true, 0.3, -2), (LoadState { true, 0.3 }));
    EXPECT_EQ(load_progress_value(true, true, std::nan(""), 0.2), (LoadState { true, 0.2 }));
    EXPECT_EQ(load_progress_value(false, true, 0.5, std::nan("")), (LoadState { true, 0.1 }));
    // Infinity is ignored like NaN and not cut to 1.0, so the bar stays at 0.5.
    EXPECT_EQ(load_progress_value(true, true, 0.5, INFINITY), (LoadState { true, 0.5 }));
    // The end of a load jumps to full, while staying idle, as in the next case, keeps the previous
    // value and ignores the report.
    EXPECT_EQ(load_progress_value(true, false, 0.4, 0.4), (LoadState { false, 1.0 }));
    EXPECT_EQ(load_progress_value(false, false, 0.4, 0.9), (LoadState { false, 0.4 }));
}

TEST(ByteSizes, Text)
{
    // Units step by 1000, with one decimal below ten. Rounding comes before the choice of form:
    // 9,950 would be 9.95 and becomes "10 KB", and 999,500 would round to 1000 KB and so becomes
    // "1.0 MB". TB is the last unit, so its number may pass 999.
    const std::pair<uint64_t, std::string_view> cases[] = {
        { 0, "0 bytes" },
        { 1, "1 bytes" },
        { 999, "999 bytes" },
        { 1000, "1.0 KB" },
        { 9'949, "9.9 KB" },
        { 9'950, "10 KB" },
        { 999'499, "999 KB" },
        { 999'500, "1.0 MB" },
        { 1'500'000'000, "1.5 GB" },
        { 1'000'000'000'000, "1.0 TB" },
        { 999'500'000'000'000, "1000 TB" },
        { 5'000'000'000'000'000, "5000 TB" },
        { UINT64_MAX, "18446744 TB" },
    };
    for (auto [bytes, expected] : cases)
        EXPECT_EQ(format_byte_size(bytes), expected) << bytes;
}
