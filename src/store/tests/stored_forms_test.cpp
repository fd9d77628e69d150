/*
 * Pins the stored texts of custom lists, site levels and single levels, and the reading of
 * navigation states. Writing is compared with literal JSON, so a change in key order, escaping or
 * spacing fails a test. Reading is tried with object and array forms, reordered and unknown keys,
 * and tables of texts that must be refused. The fallback functions are checked beside the strict
 * decoders they wrap.
 */
#include "store/stored_forms.hpp"

#include <gtest/gtest.h>

namespace qelapp::store {
namespace {

using wayvane_adblock::CustomLevel;
using wayvane_adblock::ListFormat;
using wayvane_adblock::ListPurpose;

// The title mixes quotes, a tab, a slash and a non-ASCII letter to exercise escaping. The format
// differs from the reader's default, so losing it in a round trip would show, and the license
// stays unset so that a `null` gets written.
Source sample_source()
{
    Source source;
    source.id = "harbor";
    source.title = "Harbor \"extras\"\t/é";
    source.purpose = ListPurpose::Annoyances;
    source.format = ListFormat::Hosts;
    source.urls = { "https://lists.example/harbor.txt" };
    source.homepage = "https://lists.example/";
    source.languages = { "en" };
    return source;
}

TEST(StoredFormsCustomLists, WritesEveryKeyInDeclarationOrderWithTheStringEscapes)
{
    CustomLists lists { { "easylist", "harbor" }, true, false, { sample_source() } };
    EXPECT_EQ(encode_custom_lists(lists),
        R"({"sources":["easylist","harbor"],"document_blocking":true,"same_site_blocking":false,"added":[)"
        R"({"id":"harbor","title":"Harbor \"extras\"\t/é","purpose":"annoyances","format":"hosts",)"
        R"("urls":["https://lists.example/harbor.txt"],"homepage":"https://lists.example/","license":null,)"
        R"("languages":["en"]}]})");
    // Default values are written out too; no key is left out for being empty or false.
    EXPECT_EQ(
        encode_custom_lists({}), R"({"sources":[],"document_blocking":false,"same_site_blocking":false,"added":[]})");
    EXPECT_EQ(decode_custom_lists(encode_custom_lists(lists)), lists);

    CustomLists control;
    control.sources = { std::string("a\x1f\x7f\b\f\n\r\\") };
    EXPECT_EQ(encode_custom_lists(control),
        "{\"sources\":[\"a\\u001f\x7f\\b\\f\\n\\r\\\\\"],\"document_blocking\":false,\"same_site_blocking\":false,"
        "\"added\":[]}");
}

TEST(StoredFormsCustomLists, ReadsObjectsAndArraysAndFailsWhole)
{
    // The empty text fails (its callers fall back); "{}" and "[]" read as the default record directly.
    EXPECT_FALSE(decode_custom_lists(""));
    EXPECT_EQ(custom_lists_or_default(""), CustomLists {});
    EXPECT_EQ(decode_custom_lists("{}"), CustomLists {});
    // White space around the value is allowed, though a second value after it is not, as `{} {}`
    // shows further down.
    EXPECT_EQ(decode_custom_lists(" [] \n"), CustomLists {});

    // The purpose uses the object form, `added` comes before `sources`, and the missing format has
    // to read as `Adblock`.
    auto read = decode_custom_lists(
        R"({"added":[{"id":"x","title":"X","purpose":{"ads":null},"urls":["u"]}],"extra":{"deep":[1,2]},"sources":["x"]})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sources, std::vector<std::string> { "x" });
    ASSERT_EQ(read->added.size(), 1u);
    EXPECT_EQ(read->added[0].purpose, ListPurpose::Ads);
    EXPECT_EQ(read->added[0].format, ListFormat::Adblock);
    EXPECT_FALSE(read->added[0].homepage);
    EXPECT_TRUE(read->added[0].languages.empty());
    // Writing back normalises the text: the unknown key is gone, the purpose is a plain word, and
    // absent fields appear with their defaults.
    EXPECT_EQ(encode_custom_lists(*read),
        R"({"sources":["x"],"document_blocking":false,"same_site_blocking":false,"added":[{"id":"x","title":"X",)"
        R"("purpose":"ads","format":"adblock","urls":["u"],"homepage":null,"license":null,"languages":[]}]})");

    // Two values fill the first two fields by position, and the other two keep their defaults.
    EXPECT_EQ(decode_custom_lists(R"([["a"],true])")->document_blocking, true);

    // Among these, `Ads` fails because words match by exact case, and the five-value array because
    // the record has four fields. `"languages":null` fails because only optional strings accept
    // `null`; an absent list has to be left out.
    const char* failing[] = {
        R"({"added":[{"id":"x","title":"X","purpose":"ads"}]})", // a source without urls
        R"({"added":[{"id":"x","title":"X","purpose":{"ads":1},"urls":[]}]})",
        R"({"added":[{"id":"x","title":"X","purpose":"Ads","urls":[]}]})",
        R"({"sources":["a"],"sources":["b"]})",
        R"({"sources":null})",
        R"({"document_blocking":"true"})",
        R"([[],false,false,[],1])",
        R"("custom")",
        R"({} {})",
        R"({"added":[{"id":"x","title":"X","purpose":"ads","urls":[],"languages":null}]})",
    };
    for (const char* text : failing)
        EXPECT_FALSE(decode_custom_lists(text)) << text;
    // The fallback gives the whole default record, not the parts that could be read before the
    // error.
    EXPECT_EQ(custom_lists_or_default(failing[0]), CustomLists {});
}

TEST(StoredFormsSiteLevels, WritesInByteOrderAndReadsTheLastOfARepeatedKey)
{
    // Inserted out of order on purpose. Byte order puts the capital `A` (0x41) before `b` (0x62)
    // and `z` (0x7a).
    SiteLevels sites;
    sites.emplace("zeta.example", Level::off());
    sites.emplace("Alpha.example", Level::custom(CustomLevel { { "easylist" }, false, true }));
    sites.emplace("beta.example", Level::aggressive());
    const std::string golden = R"({"Alpha.example":{"level":"custom","sources":["easylist"],"document_blocking":false,)"
                               R"("same_site_blocking":true},"beta.example":{"level":"aggressive"},)"
                               R"("zeta.example":{"level":"off"}})";
    EXPECT_EQ(encode_site_levels(sites), golden);
    EXPECT_EQ(encode_site_levels({}), "{}");

    // The same levels in descending order, two of them as arrays, must encode to the identical
    // text, so neither the order nor the form of the input survives.
    auto descending = decode_site_levels(
        R"({"zeta.example":{"level":"off"},"beta.example":["aggressive"],"Alpha.example":["custom",["easylist"],false,true]})");
    ASSERT_TRUE(descending);
    EXPECT_EQ(encode_site_levels(*descending), golden);

    // Site keys are data, not record fields, so a repeated one replaces the earlier level, whereas
    // a repeated field inside a level is an error.
    auto repeated = decode_site_levels(R"({"a":{"level":"off"},"a":{"level":"strong"}})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->at("a"), Level::strong());

    // A bare word is no level: it must be wrapped in an object or an array.
    EXPECT_FALSE(decode_site_levels(R"({"a":"light"})"));
    EXPECT_FALSE(decode_site_levels(R"([])"));
    EXPECT_EQ(site_levels_or_empty(R"({"a":"light"})"), SiteLevels {});
}

TEST(StoredFormsLevel, ReadsTheTaggedObjectAndArrayForms)
{
    struct Case {
        const char* text;
        // Empty when the text must be refused.
        std::optional<Level> expected;
    };
    // The pairs to compare: additional keys are fine in an object, but `["off",1]` is refused. A
    // custom level needs its sources, even if empty, and takes at most three values after its
    // word. `Level` and `Strong` fail on case alone.
    Case cases[] = {
        { R"({"level":"light","sources":["x"],"junk":1})", Level::light() },
        { R"({"sources":[],"level":"custom"})", Level::custom({}) },
        { R"({"level":"custom","sources":["a"],"document_blocking":true,"other":null})",
            Level::custom(CustomLevel { { "a" }, true, false }) },
        { R"(["strong"])", Level::strong() },
        { R"(["custom",[]])", Level::custom({}) },
        { R"({"level":"custom"})", std::nullopt },
        { R"({"Level":"off"})", std::nullopt },
        { R"({"level":"off","level":"off"})", std::nullopt },
        { R"({"level":"custom","sources":[],"sources":[]})", std::nullopt },
        { R"({"level":"Strong"})", std::nullopt },
        { R"({"level":1})", std::nullopt },
        { R"(["off",1])", std::nullopt },
        { R"(["custom",[],false,false,true])", std::nullopt },
        { R"("light")", std::nullopt },
        { "null", std::nullopt },
    };
    for (const auto& c : cases) {
        auto level = decode_level(c.text);
        if (c.expected) {
            // The streamed message is evaluated only when the assertion fails, so `error()` is not
            // called on a level that decoded.
            ASSERT_TRUE(level) << c.text << ": " << level.error().message;
            EXPECT_EQ(*level, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(level) << c.text;
        }
    }
    // Set-aside keys of a plain level are not written back.
    EXPECT_EQ(encode_level(*decode_level(R"({"level":"light","sources":["x"]})")), R"({"level":"light"})");
}

TEST(StoredFormsNavigationState, AllFiveKeysAreRequired)
{
    // Keys in another order plus an unknown one; the mixed true and false flags would expose two
    // fields being swapped.
    auto state = decode_navigation_state(
        R"({"loading":true,"url":"https://a.example/","title":"A","can_go_back":false,"can_go_forward":true,"x":0})");
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, (NavigationState { "https://a.example/", "A", false, true, true }));
    EXPECT_TRUE(decode_navigation_state(R"(["u","t",true,false,false])"));
    // One value short leaves `loading` missing, and the next text has one too many; both lengths
    // must fail.
    EXPECT_FALSE(decode_navigation_state(R"(["u","t",true,false])"));
    EXPECT_FALSE(decode_navigation_state(R"(["u","t",true,false,false,1])"));
    // Values are not converted: `0` does not count as false here, and in the next text a `null`
    // title is refused because the field is a plain string.
    EXPECT_FALSE(
        decode_navigation_state(R"({"url":"u","title":"t","can_go_back":0,"can_go_forward":false,"loading":false})"));
    EXPECT_FALSE(decode_navigation_state(
        R"({"url":"u","title":null,"can_go_back":true,"can_go_forward":false,"loading":false})"));
}

} // namespace
} // namespace qelapp::store
