/*
 * Checks how the open tabs are saved and restored, how old ones are pruned, and how closed tabs
 * are remembered. A Session is written as JSON with over-long addresses shortened, and read back
 * strictly: one fault gives an empty session. Pruning drops tabs by age while the selected index
 * keeps pointing at the same tab. The closed-tab list is separate from the session: it is bounded,
 * stored oldest first and read newest first.
 */
#include "test_time.hpp"
#include "wayvane_model/address.hpp"
#include "wayvane_model/tabs.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace wayvane_model;

namespace {

using model_test::day;

// Holds the awkward values on purpose: a quote, a backslash, control characters, a non-ASCII
// address, an empty title and a negative time.
Session two_tabs()
{
    return { { { "https://a.test/", "A \"quoted\"\\ tab\n\t\x01", 1'700'000'000'000 }, { "https://b.test/ü", "", -5 } },
        1 };
}

} // namespace

TEST(SessionJson, WritesCompactMembersInOrder)
{
    EXPECT_EQ(session_to_json(two_tabs()),
        R"({"tabs":[{"url":"https://a.test/","title":"A \"quoted\"\\ tab\n\t\u0001","viewed":1700000000000},)"
        R"({"url":"https://b.test/ü","title":"","viewed":-5}],"selected":1})");
    EXPECT_EQ(session_to_json({}), R"({"tabs":[],"selected":0})");
}

TEST(SessionJson, RoundTrip)
{
    EXPECT_EQ(session_from_json(session_to_json(two_tabs())), two_tabs());
    Session out_of_range = two_tabs();
    out_of_range.selected = 7;
    // Index 7 with two tabs comes back as 1, the last tab.
    EXPECT_EQ(session_from_json(session_to_json(out_of_range)).selected, 1u);
}

TEST(SessionJson, MalformedUtf8IsReplacedNotLost)
{
    Session session { { { "https://a.test/", "bad \xff title", 1 } }, 0 };
    auto json = session_to_json(session);
    // The stray byte is written as U+FFFD (EF BF BD). This matters because the reader refuses
    // malformed UTF-8, so writing the byte as it is would cost the whole session on the next load.
    EXPECT_EQ(json,
        "{\"tabs\":[{\"url\":\"https://a.test/\",\"title\":\"bad \xEF\xBF\xBD title\",\"viewed\":1}],"
        "\"selected\":0}");
    EXPECT_EQ(session_from_json(json).tabs.at(0).title, "bad \uFFFD title");
}

// The session is rewritten at every change of a tab: an address a page made megabytes long is stored cut back to the
// page without its fragment or query, or else as a blank tab; never cut anywhere else.
TEST(SessionJson, AddressesPastTheStoredBoundAreCutBackToThePageOrBlank)
{
    const std::string huge(2 << 20, 'x');
    const std::string at_bound = "https://a.test/?" + std::string(max_stored_address_bytes - 16, 'q');
    struct Case {
        std::string url;
        std::string stored;
        std::string title;
    };
    // The fragment goes first, and the query follows if that was not enough. When what remains is
    // still too long the tab turns blank and loses its title as well, whereas a tab that was blank
    // from the start keeps "T".
    const Case cases[] = {
        { at_bound, at_bound, "T" },
        { "https://a.test/app?page=2#" + huge, "https://a.test/app?page=2", "T" },
        { "https://a.test/app?" + huge + "#top", "https://a.test/app", "T" },
        { at_bound + "#" + huge, at_bound, "T" },
        { "file:///home/u/doc.html?" + huge, "file:///home/u/doc.html", "T" },
        { "https://a.test/" + huge, "", "" },
        { "data:text/plain," + huge, "", "" },
        { "about:" + huge, "", "" },
        { "", "", "T" },
    };
    Session session;
    for (const auto& c : cases)
        session.tabs.push_back({ c.url, "T", 7 });
    // Selects a tab in the middle: blanked tabs must stay in the list, or this index would point
    // at another one.
    session.selected = 2;
    std::string text = session_to_json(session);
    // Allows 100 bytes a tab for the JSON around the address, so a single megabyte-long address
    // left in would break the limit.
    EXPECT_LT(text.size(), std::size(cases) * (max_stored_address_bytes + 100));
    Session stored = session_from_json(text);
    ASSERT_EQ(stored.tabs.size(), std::size(cases));
    EXPECT_EQ(stored.selected, 2u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(stored.tabs[i].url, cases[i].stored) << i;
        EXPECT_EQ(stored.tabs[i].title, cases[i].title) << i;
        EXPECT_EQ(stored.tabs[i].viewed, 7) << i;
    }
}

TEST(SessionJson, ReadsBothFormsAndDefaults)
{
    Session one { { { "https://a.test/", "", 0 } }, 0 };
    // Only the address is required; the title defaults to empty, the time and the selection to 0.
    EXPECT_EQ(session_from_json(R"({"tabs":[{"url":"https://a.test/"}]})"), one);
    // The positional form: the outer array is the session, its first element the list of tabs, and
    // a tab is an array starting with its address.
    EXPECT_EQ(session_from_json(R"( [[["https://a.test/"]]] )"), one);
    // The two forms may be mixed, here an object session with an array tab.
    EXPECT_EQ(session_from_json("\n{\"selected\":0,\"tabs\":[[\"https://a.test/\",\"\",0]]}\r\n\t"), one);
    // Unknown members are skipped, nested values included.
    EXPECT_EQ(session_from_json(R"({"tabs":[{"url":"https://a.test/","pinned":true,"x":{"y":[null]}}],"z":1})"), one);

    EXPECT_EQ(session_from_json(R"({"tabs":[{"url":"a"},{"url":"b"}],"selected":5})").selected, 1u);
    Session empty_selected = session_from_json(R"({"tabs":[],"selected":3})");
    EXPECT_TRUE(empty_selected.tabs.empty());
    EXPECT_EQ(empty_selected.selected, 0u);
    // The lowest 64-bit value must be read exactly; parsing the digits as a positive number first
    // would overflow.
    EXPECT_EQ(
        session_from_json(R"({"tabs":[{"url":"a","viewed":-9223372036854775808}]})").tabs.at(0).viewed, INT64_MIN);
}

TEST(SessionJson, AnyFaultGivesTheEmptySession)
{
    // One bad tab refuses the whole text instead of being skipped. Integers may have no fraction
    // or exponent, even when whole (1.0, 1e3), and must fit: 9223372036854775808 is one past
    // INT64_MAX, 18446744073709551616 one past UINT64_MAX. Repeated members, surplus array
    // elements and trailing text are refused as well.
    const std::string_view refused[] = {
        "",
        "null",
        "[]",
        R"({"selected":0})",
        R"({"tabs":[{"title":"no url"}],"selected":0})",
        R"({"tabs":[{"url":"a","title":null}]})",
        R"({"tabs":[{"url":"a","viewed":1.5}]})",
        R"({"tabs":[{"url":"a","viewed":1e3}]})",
        R"({"tabs":[{"url":"a","viewed":9223372036854775808}]})",
        R"({"tabs":[{"url":"a"}],"selected":-1})",
        R"({"tabs":[{"url":"a"}],"selected":1.0})",
        R"({"tabs":[{"url":"a"}],"selected":18446744073709551616})",
        R"({"tabs":[{"url":"a"}],"tabs":[]})",
        R"({"tabs":[{"url":"a","url":"b"}]})",
        R"({"tabs":[{"url":"a"}]} x)",
        R"({"tabs":[{"url":"a"}]}{})",
        R"({"tabs":[{"url":"a"}],})",
        R"([[["a","t",0,1]]])",
        R"([[[]]])",
        R"([[],0,1])",
        R"({"tabs":[{"url":"a"},"b"]})",
        R"({"tabs":{"url":"a"}})",
        R"({"tabs":[{"url":"a"}])",
        "{\"tabs\":[{\"url\":\"\xff\"}]}",
    };
    for (auto text : refused)
        EXPECT_EQ(session_from_json(text), Session {}) << text;

    std::string deep = R"({"tabs":[{"url":"a"}],"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // Deep nesting is refused even inside an unknown member, so the good tab "a" is lost with it.
    // parse_suggestions differs: it keeps what it read.
    EXPECT_EQ(session_from_json(deep), Session {});
}

TEST(SessionPrune, DropsStaleTabsAndKeepsSelection)
{
    const int64_t now = 1'000 * day;
    // An age equal to the limit is kept and one millisecond more is dropped. Times of zero or
    // below count as unknown and are kept, as are future times and the selected tab, however old.
    Session session { { { "keep-exact", "", now - day }, { "drop", "", now - day - 1 }, { "unknown", "", 0 },
                          { "negative", "", -3 }, { "selected-old", "", 1 }, { "future", "", now + day } },
        4 };
    prune_session(session, now, day);
    std::vector<std::string> urls;
    for (const auto& tab : session.tabs)
        urls.push_back(tab.url);
    EXPECT_EQ(urls, (std::vector<std::string> { "keep-exact", "unknown", "negative", "selected-old", "future" }));
    // "drop" stood before the selected tab, so its index moves from 4 to 3.
    EXPECT_EQ(session.selected, 3u);

    Session abc { { { "A", "", 1 }, { "B", "", 1 }, { "C", "", now } }, 1 };
    prune_session(abc, now, day);
    ASSERT_EQ(abc.tabs.size(), 2u);
    EXPECT_EQ(abc.tabs[0].url, "B");
    EXPECT_EQ(abc.selected, 0u);

    // Index 9 selects no tab, so nothing is protected: both tabs go and the index returns to 0.
    Session stale_unselected { { { "A", "", 1 }, { "B", "", 1 } }, 9 };
    prune_session(stale_unselected, now, day);
    EXPECT_EQ(stale_unselected, Session {});

    // The age saturates instead of wrapping: INT64_MIN - 1 is the lowest age, not the highest.
    Session extreme { { { "viewed-after-now", "", 1 }, { "selected", "", now } }, 1 };
    prune_session(extreme, INT64_MIN, 0);
    EXPECT_EQ(extreme.tabs.size(), 2u);
    // The first tab's age is INT64_MAX - 1, one above the limit, so it goes; the selected tab
    // stays.
    prune_session(extreme, INT64_MAX, INT64_MAX - 2);
    EXPECT_EQ(extreme.tabs.size(), 1u);
}

TEST(ClosedTabs, BoundedListNewestLast)
{
    ClosedTabs list;
    // Blank, empty and private tabs are refused with false and leave the list untouched.
    EXPECT_FALSE(remember_closed_tab(list, { "about:blank", "", 0 }, TabPrivacy::Normal));
    EXPECT_FALSE(remember_closed_tab(list, { "", "", 0 }, TabPrivacy::Normal));
    EXPECT_FALSE(remember_closed_tab(list, { "https://secret.test/", "", 0 }, TabPrivacy::Private));
    EXPECT_TRUE(list.empty());

    // One more than the limit of 25, so the oldest, number 0, is pushed out and the list starts at
    // 1.
    for (size_t i = 0; i < 26; ++i)
        EXPECT_TRUE(remember_closed_tab(list, { "https://t.test/" + std::to_string(i), "", i }, TabPrivacy::Normal));
    ASSERT_EQ(list.size(), closed_tab_limit);
    EXPECT_EQ(list.front().url, "https://t.test/1");
    EXPECT_EQ(list.back().url, "https://t.test/25");

    // An index equal to the size is out of range and removes nothing.
    EXPECT_EQ(take_closed_tab(list, list.size()), std::nullopt);
    EXPECT_EQ(list.size(), 25u);
    EXPECT_EQ(take_closed_tab(list, 0)->url, "https://t.test/25");
    // Positions count back from the newest. With 25 already taken, 0 is 24, 1 is 23 and 2 is 22;
    // the neighbours 23 and 21 then close the gap.
    EXPECT_EQ(take_closed_tab(list, 2)->url, "https://t.test/22");
    EXPECT_EQ(list.size(), 23u);
    EXPECT_EQ(list.back().url, "https://t.test/24");
    EXPECT_EQ(list[list.size() - 2].url, "https://t.test/23");
    EXPECT_EQ(list[list.size() - 3].url, "https://t.test/21");

    clear_closed_tabs(list);
    EXPECT_TRUE(list.empty());
}
