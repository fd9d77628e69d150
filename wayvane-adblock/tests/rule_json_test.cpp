/*
 * Pins the exact JSON text of content rules and checks that two ways of writing it agree. One way
 * encodes a rule to a JSON value and writes an array of such values; the other appends a rule's
 * text straight to a string. Each golden case goes through both, so a change to one writer must be
 * matched in the other. Both append to the caller's string, and both report invalid UTF-8 as an
 * error.
 */
#include "wayvane_adblock/compile/rule_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace wayvane_adblock;
using namespace wayvane_adblock::engine;

namespace {

// Returns the text of one rule after checking that both writers produce it. The checks use EXPECT
// because gtest's fatal ASSERT macros only work in functions that return void.
std::string rule_text(const ContentRule& rule)
{
    auto encoded = compile::encode_content_rule(rule);
    EXPECT_TRUE(encoded);
    // The vector holds references, so the encoded value must outlive it.
    std::vector<std::reference_wrapper<nlohmann::json const>> values { std::cref(*encoded) };
    std::string buffer;
    EXPECT_TRUE(compile::write_rule_array(values, buffer));
    // Strip the array brackets: one rule.
    std::string text = buffer.substr(1, buffer.size() - 2);
    // The compiler's own writer builds no value and must give the same text.
    std::string streamed = "prefix";
    EXPECT_TRUE(compile::append_content_rule(rule, streamed));
    EXPECT_EQ(streamed, "prefix" + text);
    return text;
}

// Sets the URL filter alone; the action stays at its default, which the golden texts show to be
// "block".
ContentRule block(std::string url_filter)
{
    ContentRule rule;
    rule.trigger.url_filter = std::move(url_filter);
    return rule;
}

} // namespace

TEST(RuleJson, GoldenTexts)
{
    ContentRule plain = block("ads");

    ContentRule hide;
    hide.trigger.url_filter = ".*";
    hide.trigger.if_domain = std::vector<std::string> { "*site.org" };
    hide.action = { RuleActionType::CssDisplayNone, ".ad" };

    // An explicit false is written out, whereas the plain rule, where the option is unset, has no
    // such key.
    ContentRule case_false = block("x");
    case_false.trigger.url_filter_is_case_sensitive = false;

    // The two empty lists differ: an if_domain that is set but empty appears as [], while an empty
    // load_type leaves its key out.
    ContentRule empty_lists = block("x");
    empty_lists.trigger.if_domain = std::vector<std::string> {};
    empty_lists.trigger.load_type = {};

    ContentRule escapes;
    escapes.trigger.url_filter = ".*";
    escapes.trigger.if_domain = std::vector<std::string> { "*a.org" };
    escapes.action = { RuleActionType::CssDisplayNone, std::string("a[title=\"x\\y\"]\t\x1f/\xc3\xa9\x7f") };

    // Fills every trigger field used in this test at once, to pin the key order. Keys come out
    // sorted by name and not in the order they are set here, so "if-top-url" stands before
    // "load-type".
    ContentRule everything = block("u");
    everything.trigger.url_filter_is_case_sensitive = true;
    everything.trigger.if_domain = std::vector<std::string> { "*a" };
    everything.trigger.unless_domain = std::vector<std::string> { "*b" };
    everything.trigger.resource_type = std::vector { RuleResourceType::Script, RuleResourceType::Popup };
    everything.trigger.load_type = { RuleLoadType::FirstParty, RuleLoadType::ThirdParty };
    everything.trigger.if_top_url = std::vector<std::string> { "t" };
    everything.trigger.unless_top_url = std::vector<std::string> { "v" };
    everything.action.type = RuleActionType::MakeHttps;

    ContentRule cookies = block("c");
    cookies.action.type = RuleActionType::BlockCookies;

    struct Case {
        ContentRule rule;
        std::string_view text;
    };
    const Case cases[] = {
        { plain, R"({"action":{"type":"block"},"trigger":{"url-filter":"ads"}})" },
        { hide,
            R"({"action":{"selector":".ad","type":"css-display-none"},"trigger":{"if-domain":["*site.org"],"url-filter":".*"}})" },
        { case_false,
            R"({"action":{"type":"block"},"trigger":{"url-filter":"x","url-filter-is-case-sensitive":false}})" },
        { empty_lists, R"({"action":{"type":"block"},"trigger":{"if-domain":[],"url-filter":"x"}})" },
        { escapes,
            "{\"action\":{\"selector\":\"a[title=\\\"x\\\\y\\\"]\\t\\u001f/"
            "\xc3\xa9\x7f\",\"type\":\"css-display-none\"},"
            "\"trigger\":{\"if-domain\":[\"*a.org\"],\"url-filter\":\".*\"}}" },
        { everything,
            R"({"action":{"type":"make-https"},"trigger":{"if-domain":["*a"],"if-top-url":["t"],"load-type":["first-party","third-party"],"resource-type":["script","popup"],"unless-domain":["*b"],"unless-top-url":["v"],"url-filter":"u","url-filter-is-case-sensitive":true}})" },
        { cookies, R"({"action":{"type":"block-cookies"},"trigger":{"url-filter":"c"}})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule_text(c.rule), c.text);
}

TEST(RuleJson, ArraysShareEncodedValues)
{
    std::string empty;
    ASSERT_TRUE(compile::write_rule_array({}, empty));
    EXPECT_EQ(empty, "[]");

    auto a = compile::encode_content_rule(block("a"));
    auto b = compile::encode_content_rule(block("b"));
    ASSERT_TRUE(a && b);
    // The first value is listed twice: one encoded rule can stand at several places in the array
    // without being encoded again.
    std::vector<std::reference_wrapper<nlohmann::json const>> values { std::cref(*a), std::cref(*b), std::cref(*a) };
    std::string buffer = "prefix";
    ASSERT_TRUE(compile::write_rule_array(values, buffer));
    EXPECT_EQ(buffer,
        R"(prefix[{"action":{"type":"block"},"trigger":{"url-filter":"a"}},{"action":{"type":"block"},"trigger":{"url-filter":"b"}},{"action":{"type":"block"},"trigger":{"url-filter":"a"}}])");
}

TEST(RuleJson, InvalidUtf8IsAnError)
{
    // Encoding to a value does not look at the bytes, so it succeeds; the error only comes when
    // the value is turned into text.
    auto encoded = compile::encode_content_rule(block("\xff"));
    ASSERT_TRUE(encoded);
    std::vector<std::reference_wrapper<nlohmann::json const>> values { std::cref(*encoded) };
    std::string buffer;
    auto written = compile::write_rule_array(values, buffer);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("UTF-8"), std::string::npos) << written.error().message;

    ContentRule hide = block(".*");
    // The index counts bytes: "ok" takes 0 and 1, é takes 2 and 3, " then " takes 4 to 9, so the
    // stray 0xC3 is at 10. It opens a two-byte character, but the bracket after it cannot continue
    // one.
    hide.action = { RuleActionType::CssDisplayNone, std::string("ok\xc3\xa9 then \xc3(") };
    std::string streamed = "kept";
    auto appended = compile::append_content_rule(hide, streamed);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message, "invalid UTF-8 byte at index 10: 0xC3");
    EXPECT_EQ(streamed, "kept") << "nothing of a refused rule is written";
}
