/*
 * Pins the exact results of the helpers around web view commands: decoding evaluation replies,
 * quoting text for JavaScript, reading snapshot base64, clamping zoom, deriving profile keys and
 * comparing rule lists. Those tests compare values and share nothing. The profile clearing test
 * depends on order: it needs the state before a clearer is installed, then installs one that holds
 * the finish callback, so the test decides when the outcome arrives between two polls.
 */
#include "qel_base/block_on.hpp"
#include "qel_piece_webview/commands.hpp"
#include "qel_piece_webview/profile.hpp"
#include "qel_piece_webview/reply.hpp"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace qel_piece_webview;

TEST(WebViewReply, FramingDecodes)
{
    EXPECT_EQ(decode_eval_reply("1\x1fnull"), WebViewOutcome("null"));
    // The literal is split because a hex escape takes every hex digit that follows, and "bad"
    // consists of hex digits.
    EXPECT_EQ(decode_eval_reply("0\x1fTypeError\x1f"
                                "bad"),
        WebViewOutcome(std::unexpected(webview_error::Script { "TypeError", "bad" })));
    // With no second separator the whole rest is the message, and the name falls back to "Error".
    EXPECT_EQ(decode_eval_reply("0\x1fjust text"),
        WebViewOutcome(std::unexpected(webview_error::Script { "Error", "just text" })));
    // The part before the first separator must be exactly "0" or "1", so "10" and an empty flag
    // both fail. The error keeps the whole input for its text.
    for (std::string_view bad : { "2\x1fx", "no separator", "10\x1fx", "\x1fx" })
        EXPECT_EQ(
            decode_eval_reply(bad), WebViewOutcome(std::unexpected(webview_error::Undecodable { std::string(bad) })));
    EXPECT_EQ(webview_error_text(webview_error::Undecodable { "zz" }), "undecodable reply: zz");
    EXPECT_EQ(webview_error_text(webview_error::Script { "E", "m" }), "E: m");
    EXPECT_EQ(webview_error_text(webview_error::Gone {}), "the web view is gone");
    EXPECT_EQ(webview_error_text(webview_error::NotSupported {}), "javascript evaluation is unsupported here");
}

TEST(WebViewReply, StringLiteralQuoting)
{
    // The six raw bytes are U+2028 and U+2029, which count as line ends in JavaScript source.
    EXPECT_EQ(js_string_literal("a\tb\x01\xe2\x80\xa8\xe2\x80\xa9\"\\\n\r"), R"("a\tb\u0001\u2028\u2029\"\\\n\r")");
    EXPECT_EQ(js_string_literal("é€"), "\"é€\"");
}

TEST(WebViewReply, SnapshotBase64IsLenient)
{
    EXPECT_EQ(decode_snapshot_base64("aGk="), (std::vector<uint8_t> { 'h', 'i' }));
    EXPECT_EQ(decode_snapshot_base64("-_8\n\r "), decode_snapshot_base64("+/8"));
    // The digits are 62, 63 and 60, or 111110 111111 111100 in bits: two full bytes, fb and ff,
    // with two zero bits left over.
    EXPECT_EQ(*decode_snapshot_base64("+/8"), (std::vector<uint8_t> { 0xfb, 0xff }));
    EXPECT_FALSE(decode_snapshot_base64("aG\tk"));
    EXPECT_FALSE(decode_snapshot_base64("a*"));
}

TEST(WebViewReply, ZoomIsClamped)
{
    struct Case {
        double in, out;
    };
    // Positive finite values are held within 0.25 to 5. Zero, negative and non-finite ones give 1,
    // so infinity does not become 5.
    for (Case c : { Case { 7, 5 }, Case { 0.1, 0.25 }, Case { -1, 1 }, Case { 0, 1 }, Case { NAN, 1 },
             Case { INFINITY, 1 }, Case { 1.5, 1.5 } })
        EXPECT_EQ(adjust_zoom(c.in), c.out) << c.in;
}

TEST(WebViewReply, ProfileKeys)
{
    EXPECT_EQ(profile_key_text(WebProfile {}), ":None:false");
    // A literal, so a change in how keys are derived fails here even if keys stay distinct.
    EXPECT_EQ(profile_key(WebProfile {}), "qel-81c6e5760db09e9a");
    EXPECT_EQ(profile_key_text(WebProfile { "work", "/a\"b", true }), R"(work:Some("/a\"b"):true)");
    EXPECT_NE(profile_key(WebProfile { "", std::nullopt, true }), profile_key(WebProfile {}));
    EXPECT_TRUE(WebProfile {}.is_default());
    EXPECT_FALSE((WebProfile { "", std::nullopt, true }).is_default());
}

// Clearing a profile's data asks the realisation once, at the first poll, and answers the first outcome it reports;
// with no realisation installed it fails at once.
TEST(WebViewReply, ClearingAProfileAsksTheRealisationOnceAndAnswersItsOutcome)
{
    using Outcome = std::expected<void, std::string>;
    // Has to run before the clearer is installed below.
    auto unserved = clear_profile_data(WebProfile {});
    auto answered = qel::block_on(unserved, std::chrono::milliseconds(0));
    ASSERT_TRUE(answered.is_ready());
    EXPECT_EQ(answered.take(), Outcome(std::unexpected(std::string("no web engine"))));

    std::vector<std::string> asked;
    std::optional<ProfileClearDone> done;
    install_profile_clearer(qel::SharedFn<void(const WebProfile&, ProfileClearDone)>(
        [&](const WebProfile& profile, ProfileClearDone finish) {
            asked.push_back(profile_key(profile));
            done = std::move(finish);
        }));
    for (const Outcome& outcome : { Outcome {}, Outcome(std::unexpected(std::string("disk full"))) }) {
        asked.clear();
        auto clearing = clear_profile_data(WebProfile { "work", std::nullopt, false });
        EXPECT_TRUE(asked.empty()) << "asked before it was awaited";
        // This poll makes the request; it stays pending because the clearer stored the callback
        // without calling it.
        EXPECT_TRUE(qel::block_on(clearing, std::chrono::milliseconds(0)).is_pending());
        ASSERT_EQ(asked, std::vector<std::string> { profile_key(WebProfile { "work", std::nullopt, false }) });
        (*done)(outcome);
        (*done)(Outcome(std::unexpected(std::string("late"))));
        // The callback was called twice above; the "late" failure must not replace the first
        // outcome.
        auto result = qel::block_on(clearing, std::chrono::milliseconds(1000));
        ASSERT_TRUE(result.is_ready());
        EXPECT_EQ(result.take(), outcome);
        EXPECT_EQ(asked.size(), 1u);
    }
}

TEST(WebViewReply, RuleListsCompareByText)
{
    // The two texts are separate allocations, so comparing the pointers would find the lists
    // different.
    auto a = RuleList { "ads", "1", std::make_shared<const std::string>("[]") };
    auto b = RuleList { "ads", "1", std::make_shared<const std::string>("[]") };
    EXPECT_EQ(a, b);
    b.version = "2";
    EXPECT_NE(a, b);
}
