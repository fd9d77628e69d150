/*
 * Checks the JSON decoders for the rule manifest and the state file, and the manifest's encoder.
 * Decoding returns either a record or an error with a message, so good texts are compared field by
 * field and bad ones by a fragment of the message. The manifest insists on its fields, while the
 * state file fills absent ones with defaults. Encoding is held to an exact text, which is then
 * decoded again and must give the same record.
 */
#include "wayvane_adblock/records.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock;

namespace {

// Gives an empty string on success, because error() may only be called on an expected that holds
// no value. That lets the assertions stream it in either case.
std::string error_of(const std::expected<ContentRules, DecodeError>& r)
{
    return r ? "" : r.error().message;
}
std::string error_of(const std::expected<StateFile, DecodeError>& r)
{
    return r ? "" : r.error().message;
}

} // namespace

TEST(Records, ManifestDecoding)
{
    // The leading space, the final newline and the unknown keys "extra" and "more" are all
    // accepted, and "version" need not come first.
    auto full = decode_content_rules(
        R"( {"extra":{"x":[1,2]},"version":"webkit-light-00ff","lists":[{"identifier":"qel-adblock-light-0","path":"/c/rules-0.json","rules":12,"more":null}]})"
        "\n");
    ASSERT_TRUE(full) << error_of(full);
    EXPECT_EQ(full->version, "webkit-light-00ff");
    ASSERT_EQ(full->lists.size(), 1u);
    EXPECT_EQ(full->lists[0], (ContentRuleList { "qel-adblock-light-0", "/c/rules-0.json", 12 }));

    // A record may also be an array holding its fields by position: version and lists on the
    // outside, then identifier, path and rules for each list.
    auto as_array = decode_content_rules(R"(["v",[["id","/p",3]]])");
    ASSERT_TRUE(as_array) << error_of(as_array);
    EXPECT_EQ(as_array->lists[0].rules, 3u);

    struct Case {
        std::string_view text;
        std::string_view error_part;
    };
    // Besides missing fields and wrong types, the decoder refuses a known key given twice, a short
    // positional array, a trailing comma, a comment and a second value after the first. Numbers
    // must be whole and not negative.
    const Case failures[] = {
        { R"({"version":"v"})", "lists" },
        { R"({"lists":[]})", "version" },
        { R"({"version":"v","lists":[]} {})", "trailing characters" },
        { R"({"version":"v","version":"w","lists":[]})", "version" },
        { R"({"version":"v","lists":[{"identifier":"i","path":"p"}]})", "rules" },
        { R"({"version":"v","lists":[{"identifier":"i","path":"p","rules":-1}]})", "-1" },
        { R"({"version":"v","lists":[{"identifier":"i","path":"p","rules":1.5}]})", "" },
        { R"({"version":1,"lists":[]})", "" },
        { R"(["v"])", "struct ContentRules with 2 elements" },
        { R"(["v",[["i","p"]]])", "struct ContentRuleList with 3 elements" },
        { R"({"version":"v","lists":[],})", "" },
        { R"({"version":"v", /* c */ "lists":[]})", "" },
        { "", "" },
    };
    for (const auto& c : failures) {
        auto r = decode_content_rules(c.text);
        ASSERT_FALSE(r) << c.text;
        // The fragment is searched for anywhere in the message, so the wording around it may
        // change without breaking the test.
        EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << ": " << r.error().message;
    }
}

TEST(Records, NestingLimit)
{
    // The outer object is the first level and the arrays add depth - 1 more, so nested(127) is one
    // object around 126 arrays. They sit under the unknown key "x", which shows that ignored
    // values count towards the limit too.
    auto nested = [](int depth) {
        std::string text = R"({"version":"v","lists":[],"x":)";
        for (int i = 0; i < depth - 1; ++i)
            text += "[";
        for (int i = 0; i < depth - 1; ++i)
            text += "]";
        return text + "}";
    };
    EXPECT_TRUE(decode_content_rules(nested(127)));
    EXPECT_FALSE(decode_content_rules(nested(128)));
}

TEST(Records, StateFileDecoding)
{
    auto only_version = decode_state_file(R"({"version":1})");
    ASSERT_TRUE(only_version);
    EXPECT_EQ(only_version->version, 1u);
    EXPECT_TRUE(only_version->lists.empty());

    // Even the version may be left out: an empty object decodes to a default StateFile.
    auto empty = decode_state_file("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, StateFile {});

    // Covers three forms of a list record. In "easylist" a null leaves the field unset and the
    // counts absent from "rules" are zero. "dup" is a repeated list id, where the later record
    // wins, unlike a repeated field inside a record. "arr" is positional and may stop early: its
    // fourth value, 1, lands in fetched_at and the rest keep their defaults.
    auto full = decode_state_file(R"({"version":1,"lists":{
        "easylist":{"url":"https://x/list.txt","etag":null,"last_modified":"Mon","fetched_at":10,"changed_at":null,
                    "next_fetch":20,"refresh_secs":30,"failures":2,"bytes":99,"content_hash":"abc",
                    "rules":{"network":5},"last_result":{"result":"failed","error":"HTTP 500"}},
        "dup":{"failures":1},
        "dup":{"failures":2,"last_result":{"result":"not-modified"}},
        "arr":["u",null,null,1]
    }})");
    ASSERT_TRUE(full) << error_of(full);
    const auto& e = full->lists.at("easylist");
    EXPECT_EQ(e.url, "https://x/list.txt");
    EXPECT_EQ(e.etag, std::nullopt);
    EXPECT_EQ(e.fetched_at, 10u);
    EXPECT_EQ(e.changed_at, std::nullopt);
    EXPECT_EQ(e.failures, 2u);
    EXPECT_EQ(e.rules, (RuleCounts { 5, 0, 0 }));
    EXPECT_EQ(e.last_result, (UpdateOutcome { UpdateOutcome::Kind::Failed, "HTTP 500" }));
    EXPECT_EQ(full->lists.at("dup").failures, 2u);
    EXPECT_EQ(full->lists.at("dup").last_result, (UpdateOutcome { UpdateOutcome::Kind::NotModified, "" }));
    EXPECT_EQ(full->lists.at("arr").url, "u");
    EXPECT_EQ(full->lists.at("arr").fetched_at, 1u);

    auto no_rules = decode_state_file(R"({"lists":{"a":{"bytes":1}}})");
    ASSERT_TRUE(no_rules);
    EXPECT_EQ(no_rules->lists.at("a").rules, RuleCounts {});

    struct Case {
        std::string_view text;
        std::string_view error_part;
    };
    // 4294967296 is one more than a 32-bit unsigned number can hold, so it is refused rather than
    // wrapped to 0. An unknown result is answered with the four accepted names, and "failed" is
    // incomplete without its error text.
    const Case failures[] = {
        { R"({"lists":{"a":{"failures":-1}}})", "-1" },
        { R"({"lists":{"a":{"rules":{"network":4294967296}}}})", "4294967296" },
        { R"({"lists":{"a":{"rules":{"network":1,"network":2}}}})", "network" },
        { R"({"lists":{"a":{"last_result":{"result":"exploded"}}}})",
            "`updated`, `not-modified`, `not-due`, `failed`" },
        { R"({"lists":{"a":{"last_result":{"result":"failed"}}}})", "error" },
        { R"({"version":-1})", "-1" },
        { R"({"version":4294967296})", "" },
        { R"({"lists":[]})", "" },
        { R"({"version":1}x)", "trailing characters" },
    };
    for (const auto& c : failures) {
        auto r = decode_state_file(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << ": " << r.error().message;
    }
}

TEST(Records, ManifestEncoding)
{
    ContentRules rules { "webkit-light-0123456789abcdef",
        { { "qel-adblock-light-0", "/cache/adblock/webkit-light-0123456789abcdef/rules-0.json", 10 },
            { "qel-adblock-light-1", "/cache/adblock/webkit-light-0123456789abcdef/rules-1.json", 8 } } };
    auto text = encode_content_rules(rules);
    ASSERT_TRUE(text);
    // Pins the layout: two spaces per level, keys in this fixed order and no newline after the
    // closing brace.
    EXPECT_EQ(*text,
        "{\n"
        "  \"version\": \"webkit-light-0123456789abcdef\",\n"
        "  \"lists\": [\n"
        "    {\n"
        "      \"identifier\": \"qel-adblock-light-0\",\n"
        "      \"path\": \"/cache/adblock/webkit-light-0123456789abcdef/rules-0.json\",\n"
        "      \"rules\": 10\n"
        "    },\n"
        "    {\n"
        "      \"identifier\": \"qel-adblock-light-1\",\n"
        "      \"path\": \"/cache/adblock/webkit-light-0123456789abcdef/rules-1.json\",\n"
        "      \"rules\": 8\n"
        "    }\n"
        "  ]\n"
        "}");
    auto back = decode_content_rules(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, rules);

    EXPECT_EQ(*encode_content_rules(ContentRules { "v", {} }), "{\n  \"version\": \"v\",\n  \"lists\": []\n}");
    // The byte 0xff never occurs in valid UTF-8, so the path cannot be written as JSON and the
    // encoder returns an error instead of altering it.
    auto bad = encode_content_rules(ContentRules { "v", { { "i", "/bad\xff", 1 } } });
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos);
}
