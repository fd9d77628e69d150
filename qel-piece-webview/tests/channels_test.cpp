/*
 * Pins the text lines and event posts of the web view's channels by comparing exact strings and
 * decoded values. State and metrics lines are fields split by the unit separator; most other posts
 * carry JSON. Writers round and clamp, readers refuse malformed input with an empty result, and
 * the state cell suppresses a post whose written line has not changed.
 */
#include "qel_piece_webview/channels.hpp"
#include "qel_piece_webview/reply.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace qel_piece_webview;
using content::NavigationState;

namespace {
// Separators go between fields only, so a trailing empty field still leaves its separator: "u" and
// "" give "u" plus one separator.
std::string us_joined(std::initializer_list<std::string_view> fields)
{
    std::string out;
    bool first = true;
    for (auto f : fields) {
        if (!first)
            out += unit_separator;
        first = false;
        out += f;
    }
    return out;
}
} // namespace

TEST(WebViewChannels, StateLineIsWrittenWithTwoDecimals)
{
    // The flags read loading, back, forward. A page that is not loading is written as complete, so
    // 0.3 becomes "1.00".
    EXPECT_EQ(write_navigation_state_line({ "https://a/", "T", false, true, false, 0.3 }),
        us_joined({ "001", "1.00", "https://a/", "T" }));
    EXPECT_EQ(
        write_navigation_state_line({ "u", "", false, false, true, 0.256 }), us_joined({ "100", "0.26", "u", "" }));
    EXPECT_EQ(write_navigation_state_line({ "u", "", false, false, true, 1.7 }), us_joined({ "100", "1.00", "u", "" }));
}

TEST(WebViewChannels, StateLineReadsAndRejects)
{
    // The title takes everything after the third separator, so a separator inside it survives.
    // Progress is rounded on reading too: 0.346 gives 0.35.
    auto state = decode_navigation_state(us_joined({ "101", "0.346", "https://a/", "T", "x" }));
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->loading);
    EXPECT_FALSE(state->can_go_back);
    EXPECT_TRUE(state->can_go_forward);
    EXPECT_DOUBLE_EQ(state->progress, 0.35);
    EXPECT_EQ(state->url, "https://a/");
    EXPECT_EQ(state->title, us_joined({ "T", "x" }));

    // A missing title reads as empty, and progress above one is clamped.
    auto two = decode_navigation_state(us_joined({ "000", "1", "addr" }));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->url, "addr");
    EXPECT_EQ(two->title, "");
    EXPECT_DOUBLE_EQ(decode_navigation_state(us_joined({ "100", "7", "a", "" }))->progress, 1.0);

    // In turn: two flags instead of three, no address, an infinite progress, and one that is not a
    // number.
    for (const std::string& bad : { us_joined({ "10", "1", "a", "t" }), us_joined({ "100", "1" }),
             us_joined({ "100", "inf", "a", "t" }), us_joined({ "100", "x", "a", "t" }) })
        EXPECT_FALSE(decode_navigation_state(bad)) << bad;
}

TEST(WebViewChannels, StateCellPostsOnlyChanges)
{
    NavigationStateCell cell;
    NavigationState state { "a", "t", false, false, true, 0.5 };
    auto first = cell.next(state);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, channel::state);
    EXPECT_EQ(first->number, -5);
    EXPECT_FALSE(cell.next(state));
    // 0.501 and 0.5 both print as "0.50", and the cell compares at that precision.
    state.progress = 0.501; // the same line
    EXPECT_FALSE(cell.next(state));
    state.title = "u";
    EXPECT_TRUE(cell.next(state));
}

TEST(WebViewChannels, EventWritersCarryTheirCodes)
{
    auto tab = new_tab_request_post("https://x/", true);
    EXPECT_EQ(tab.name, channel::new_tab);
    EXPECT_EQ(tab.number, -4);
    EXPECT_EQ(tab.value, R"({"url":"https://x/","background":true})");
    auto rules = post_content_rules_error("ads list", "oops");
    EXPECT_EQ(rules.number, -9);
    EXPECT_EQ(rules.value, R"({"id":"ads list","message":"oops"})");
    EXPECT_EQ(post_script_message({ 1, { "n", "p", "", false } }).number, -8);
    auto prompt = prompt_event(
        content::PromptReport(content::prompt::Download { 3, "https://x/f.txt", "f.txt", "text/plain", 12 }));
    EXPECT_EQ(prompt.number, -11);
    auto decoded = content::decode_prompt_report(prompt.value);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(
        *decoded, content::PromptReport(content::prompt::Download { 3, "https://x/f.txt", "f.txt", "text/plain", 12 }));
}

TEST(WebViewChannels, MetricsReports)
{
    auto report = decode_metrics_report(us_joined({ "1", "2.5", "-3", "1" }));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (MetricsReport { 1, 2.5, -3, true }));
    // The last field must be 0 or 1, and the field count is exact: unlike a title, nothing absorbs
    // an extra field.
    for (const std::string& bad : { us_joined({ "1", "2", "3", "2" }), us_joined({ "1", "nan", "3", "0" }),
             us_joined({ "1", "2", "0" }), us_joined({ "1", "2", "3", "0", "" }) })
        EXPECT_FALSE(decode_metrics_report(bad)) << bad;
}
