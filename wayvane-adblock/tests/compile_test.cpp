/*
 * Covers the path from stored filter lists to WebKit content rule files. Lists are read and
 * cleaned, converted to rules, screened for the level, split into files under a rule limit, and
 * written to a folder whose name is derived from the inputs. That name doubles as the cache key,
 * so equal inputs find the finished folder and changed ones replace it. Order is the main rule
 * throughout: in WebKit an "ignore-previous-rules" exception cancels only the rules above it in
 * the same list, so the tests check both where exceptions stand and that every file repeats them.
 */
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/compile/rule_json.hpp"
#include "wayvane_adblock/engine/convert.hpp"
#include "wayvane_adblock/engines.hpp"

#include "engine_support.hpp"
#include "temp_dir.hpp"

#include "qel_base/hash.hpp"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace wayvane_adblock;
using namespace wayvane_adblock::engine;

namespace {

using adblock_test::aggressive;
using adblock_test::light;

// Exempts first-party loads of everything but documents; the document case has its own rule below.
// The object keys are in alphabetical order, as the comparisons are made on exact text.
std::string const same_site_text
    = R"({"action":{"type":"ignore-previous-rules"},"trigger":{"load-type":["first-party"],"resource-type":["image","style-sheet","script","font","raw","svg-document","media"],"url-filter":".*"}})";
std::string const document_exception_text
    = R"({"action":{"type":"ignore-previous-rules"},"trigger":{"load-type":["first-party"],"resource-type":["document"],"url-filter":".*"}})";

// A rule that hides the elements matching the selector on every URL. A domain list left as nullopt
// is absent from the JSON, which is not the same as an empty list.
ContentRule hide_rule(std::string selector, std::optional<std::vector<std::string>> if_domain,
    std::optional<std::vector<std::string>> unless_domain = std::nullopt)
{
    ContentRule rule;
    rule.trigger.url_filter = ".*";
    rule.trigger.if_domain = std::move(if_domain);
    rule.trigger.unless_domain = std::move(unless_domain);
    rule.action = { RuleActionType::CssDisplayNone, std::move(selector) };
    return rule;
}

// Sets no action: block is the default, as the expected texts below show.
ContentRule block_rule(std::string url_filter)
{
    ContentRule rule;
    rule.trigger.url_filter = std::move(url_filter);
    return rule;
}

// The title line is a comment and yields no rule, so count is also the number of blocking rules.
// The extra text comes last.
std::string blocking_list(int count, std::string_view extra = "")
{
    std::string text = "! Title: test\n";
    for (int i = 0; i < count; ++i)
        text += "||ad" + std::to_string(i) + ".example^\n";
    return text + std::string(extra);
}

} // namespace

TEST(CompileScreen, DropsAndAdjustsRules)
{
    // Only the first and last of these five reach the blocking group. The document exception is
    // sorted out separately, and the two hiding rules without an if-domain list are dropped, even
    // the one that has unless-domain.
    std::vector<ConvertedRule> rules {
        { block_rule("a") },
        { first_party_document_exception() },
        { hide_rule(".generic", std::nullopt) },
        { hide_rule(".only-unless", std::nullopt, std::vector<std::string> { "x.org" }) },
        { hide_rule(".kept", std::vector<std::string> { "a.org", "*b.org", "" }, std::nullopt) },
    };
    // These are filter-list operators that a browser's selector engine does not know. Every rule
    // gets a domain, so the operator is the one thing that can get it dropped.
    for (std::string_view op : { ":has-text(", ":-abp-", ":xpath(", ":upward(", ":matches-css", ":matches-attr(",
             ":matches-path(", ":min-text-length(", ":watch-attr(", ":remove(", ":style(", ":others(" })
        rules.push_back({ hide_rule("div" + std::string(op) + "x)", std::vector<std::string> { "a.org" }) });
    // The operator stands in the middle here, so a test of the selector's beginning or end would
    // miss it.
    rules.push_back({ hide_rule("div > span:style(color: red) .x", std::vector<std::string> { "a.org" }) });

    auto kept = compile::screen_rules(rules, light);
    ASSERT_TRUE(kept);
    // A leading star makes a WebKit domain entry cover subdomains too: "a.org" becomes "*a.org",
    // "*b.org" already has its star, and the empty entry becomes "*".
    EXPECT_EQ(kept->blocking,
        (std::vector<std::string> {
            R"({"action":{"type":"block"},"trigger":{"url-filter":"a"}})",
            R"({"action":{"selector":".kept","type":"css-display-none"},"trigger":{"if-domain":["*a.org","*b.org","*"],"url-filter":".*"}})",
        }));
    // Light keeps the engine's document exception and adds the same-site exception last.
    EXPECT_EQ(kept->level_exceptions, (std::vector<std::string> { document_exception_text, same_site_text }));

    // Aggressive blocks both documents and same-site loads, so neither exception is wanted. The
    // same two blocking rules remain.
    auto strict = compile::screen_rules(rules, aggressive);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->blocking.size(), 2u);
    EXPECT_TRUE(strict->exceptions.empty());
    EXPECT_TRUE(strict->level_exceptions.empty());

    // Each flag on its own.
    auto documents = compile::screen_rules(rules, Level::custom({ {}, true, false }));
    ASSERT_TRUE(documents);
    EXPECT_EQ(documents->level_exceptions, std::vector<std::string> { same_site_text });
    auto same_site = compile::screen_rules(rules, Level::custom({ {}, false, true }));
    ASSERT_TRUE(same_site);
    EXPECT_EQ(same_site->level_exceptions, std::vector<std::string> { document_exception_text });
}

TEST(CompileScreen, UnlessDomainEntriesGetAStar)
{
    // A blocking rule may have unless-domain alone, unlike the hiding rule above, which was
    // dropped for lack of an if-domain list.
    ContentRule rule = block_rule("x");
    rule.trigger.unless_domain = std::vector<std::string> { "a.org", "*b.org" };
    auto screened = compile::screen_rules({ { rule } }, aggressive);
    ASSERT_TRUE(screened);
    EXPECT_EQ(screened->blocking[0],
        R"({"action":{"type":"block"},"trigger":{"unless-domain":["*a.org","*b.org"],"url-filter":"x"}})");
}

TEST(Compile, SplitsUnderTheLimitRepeatingEveryException)
{
    TempDir dir;
    // 12 blocking rules; exceptions: the "@@" rule, the document exception and the same-site exception.
    auto path = dir.write("lists/test.txt", blocking_list(12, "@@||ad0.example/ok^\n"));
    std::vector<StoredList> lists { { path, "h1", "test", SourceFormat::Adblock, SourcePurpose::Ads } };
    auto cache = dir.path() / "adblock";
    // Three exceptions in every file leave 10 - 3 = 7 places for blocking rules. The 12 rules
    // split into 7 and 5, which gives files of 10 and 8 rules.
    auto compiled = compile::compile_content_rules(cache, light, lists, 10);
    ASSERT_TRUE(compiled) << compiled.error().text();

    uint64_t fingerprint = compile::input_fingerprint(light, lists);
    EXPECT_EQ(compiled->version, compile::output_version(light, fingerprint, 10));
    EXPECT_TRUE(compiled->version.starts_with("webkit-light-"));
    // The part after the level is always 16 characters long.
    EXPECT_EQ(compiled->version.size(), std::string("webkit-light-").size() + 16);
    auto output = cache / compiled->version;
    ASSERT_EQ(compiled->lists.size(), 2u);
    EXPECT_EQ(compiled->lists[0], (ContentRuleList { "qel-adblock-light-0", output / "rules-0.json", 10 }));
    EXPECT_EQ(compiled->lists[1], (ContentRuleList { "qel-adblock-light-1", output / "rules-1.json", 8 }));

    // The common tail of both files: the filter's exception, then the document one, then the
    // same-site one. A file without it would block what the lists or the level allow.
    std::string exception_texts
        = R"({"action":{"type":"ignore-previous-rules"},"trigger":{"url-filter":"^[^:]+:(//)?([^/]+\\.)?ad0\\.example/ok([^a-zA-Z0-9_.%-].*)?$"}},)"
        + document_exception_text + "," + same_site_text + "]";
    for (int i = 0; i < 2; ++i) {
        std::string text = TempDir::read(output / ("rules-" + std::to_string(i) + ".json"));
        EXPECT_TRUE(
            text.starts_with(R"([{"action":{"type":"block"},"trigger":{"url-filter":"^[^:]+:(//)?([^/]+\\.)?ad)"))
            << text;
        EXPECT_TRUE(text.ends_with(exception_texts)) << text;
        // The files are written without any white space, so a space or line break would mean
        // another writer made them.
        EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
        EXPECT_EQ(nlohmann::json::parse(text).size(), i == 0 ? 10u : 8u);
    }
    std::string manifest = TempDir::read(output / "manifest.json");
    // The manifest on disk is byte for byte the encoding of the returned value, without a final
    // line break.
    EXPECT_EQ(manifest, *encode_content_rules(*compiled));
    EXPECT_FALSE(manifest.ends_with("\n"));
    // A finished compilation leaves no temporary folder, so one that does exist comes from a run
    // that did not finish.
    EXPECT_FALSE(std::filesystem::exists(cache / (compiled->version + ".tmp")));
}

TEST(Compile, CacheHitWritesNothingAndChangesReplaceTheOutput)
{
    TempDir dir;
    auto path = dir.write("lists/test.txt", blocking_list(3));
    std::vector<StoredList> lists { { path, "h1", "test", SourceFormat::Adblock, SourcePurpose::Ads } };
    auto cache = dir.path() / "adblock";
    // Another level's output and a leftover temporary folder of this level.
    std::filesystem::create_directories(cache / "webkit-strong-0000000000000000");
    std::filesystem::create_directories(cache / "webkit-light-1111111111111111.tmp");

    // The cache alone answers only once an output is complete, and only for the same inputs and limit.
    EXPECT_FALSE(compile::cached_content_rules(cache, light, lists, 100));
    auto first = compile::compile_content_rules(cache, light, lists, 100);
    ASSERT_TRUE(first);
    EXPECT_EQ(compile::cached_content_rules(cache, light, lists, 100), std::optional(*first));
    // The rule limit is part of the version, so 101 looks for another folder than the one just
    // written for 100.
    EXPECT_FALSE(compile::cached_content_rules(cache, light, lists, 101));
    auto output = cache / first->version;
    auto stamp = std::filesystem::last_write_time(output / "manifest.json");
    // An extra file that no compilation writes. If the folder were replaced, the marker would
    // vanish even when the new manifest had the same time stamp.
    dir.write("adblock/" + first->version + "/marker", "x");
    // The list file may even go away: the cache test does not read it.
    std::filesystem::remove(path);
    auto second = compile::compile_content_rules(cache, light, lists, 100);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(std::filesystem::last_write_time(output / "manifest.json"), stamp);
    EXPECT_TRUE(std::filesystem::exists(output / "marker"));
    // Cleaning up is confined to the level being compiled: the leftover Light folder goes, the
    // Strong output stays.
    EXPECT_TRUE(std::filesystem::exists(cache / "webkit-strong-0000000000000000"));
    EXPECT_FALSE(std::filesystem::exists(cache / "webkit-light-1111111111111111.tmp"));

    // A missing rule file defeats the cache; so does another content hash, which also removes the old output.
    dir.write("lists/test.txt", blocking_list(4));
    // The cache goes by the recorded hash and does not read the list, so writing new text alone
    // would not have been noticed.
    lists[0].content_hash = "h2";
    EXPECT_FALSE(compile::cached_content_rules(cache, light, lists, 100));
    auto third = compile::compile_content_rules(cache, light, lists, 100);
    ASSERT_TRUE(third);
    EXPECT_NE(third->version, first->version);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(std::filesystem::exists(cache / third->version / "manifest.json"));
    EXPECT_TRUE(std::filesystem::exists(cache / "webkit-strong-0000000000000000"));

    // The manifest is still there, so this shows that a hit also needs the rule files it names.
    std::filesystem::remove(cache / third->version / "rules-0.json");
    EXPECT_FALSE(compile::cached_content_rules(cache, light, lists, 100));
    auto fourth = compile::compile_content_rules(cache, light, lists, 100);
    ASSERT_TRUE(fourth);
    // The inputs are those of the third run, so the fourth fills the same folder again.
    EXPECT_TRUE(std::filesystem::exists(cache / third->version / "rules-0.json"));
}

TEST(Compile, LimitsAndErrors)
{
    TempDir dir;
    auto blocking = dir.write("blocking.txt", blocking_list(2));
    // Yields no blocking rule: the hiding rule has no domain and is dropped, and the other line is
    // an exception.
    auto cosmetic_only = dir.write("cosmetic.txt", "##.generic\n@@||x.org^\n");
    auto cache = dir.path() / "adblock";
    auto one = [](std::filesystem::path p, std::string id) {
        return std::vector<StoredList> { { std::move(p), "h", std::move(id), SourceFormat::Adblock,
            SourcePurpose::Ads } };
    };

    // Light has 2 exceptions here (the document and the same-site exception).
    auto no_room = compile::compile_content_rules(cache, light, one(blocking, "b"), 2);
    ASSERT_FALSE(no_room);
    EXPECT_EQ(no_room.error(), BlockerError::compile("2 exception rules leave no room under the limit of 2"));
    EXPECT_EQ(no_room.error().text(), "filter compiler error: 2 exception rules leave no room under the limit of 2");

    // Without a blocking rule the compilation succeeds even without room, and writes only the manifest.
    auto empty = compile::compile_content_rules(cache, light, one(cosmetic_only, "c"), 1);
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->lists.empty());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cache / empty->version))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { "manifest.json" });
    EXPECT_TRUE(TempDir::read(cache / empty->version / "manifest.json").ends_with("\"lists\": []\n}"));

    std::vector<StoredList> missing {
        { dir.path() / "nope-a.txt", "h", "a", SourceFormat::Adblock, SourcePurpose::Ads },
        { blocking, "h", "b", SourceFormat::Adblock, SourcePurpose::Ads },
        { dir.path() / "nope-c.txt", "h", "c", SourceFormat::Adblock, SourcePurpose::Ads },
    };
    // Two of the three lists are missing. The error names the first in list order, and the
    // readable list does not save the compilation.
    auto failed = compile::compile_content_rules(cache, light, missing, 100);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "cache file error: stored list a is missing");
}

TEST(Compile, HostsListsCompile)
{
    TempDir dir;
    auto hosts = dir.write("hosts.txt", "0.0.0.0 tracker.example\n");
    auto declared = dir.write("declared.txt", "tracker2.example\n");
    // The first list is declared as Adblock but holds hosts lines, which have to be recognised
    // from the text. The second holds bare names and is declared as Hosts.
    std::vector<StoredList> lists {
        { hosts, "h", "detected", SourceFormat::Adblock, SourcePurpose::Privacy },
        { declared, "h", "declared", SourceFormat::Hosts, SourcePurpose::Security },
    };
    auto compiled = compile::compile_content_rules(dir.path() / "adblock", aggressive, lists, 100);
    ASSERT_TRUE(compiled);
    ASSERT_EQ(compiled->lists.size(), 1u);
    // Aggressive adds no exceptions, so the file is just the two blocks in list order, in the same
    // form whichever way the format was found.
    EXPECT_EQ(TempDir::read(compiled->lists[0].path),
        R"([{"action":{"type":"block"},"trigger":{"url-filter":"^[^:]+:(//)?([^/]+\\.)?tracker\\.example[^a-zA-Z0-9_.%-]"}},)"
        R"({"action":{"type":"block"},"trigger":{"url-filter":"^[^:]+:(//)?([^/]+\\.)?tracker2\\.example[^a-zA-Z0-9_.%-]"}}])");
}

TEST(Compile, ReadStoredLists)
{
    TempDir dir;
    // Mixes what the reader has to deal with: outer spaces, "\r\n", script and style injection
    // lines, an empty line, two bytes that are not UTF-8, and a last line without an end.
    auto path = dir.write("a.txt",
        "  ||a.org^  \r\nexample.com##+js(x)\nexample.com##.plain\n\nb\xff\xfe\n"
        "a.com#$#body{}\na.com#@%#x\nlast");
    std::vector<StoredList> lists {
        { path, "h", "a", SourceFormat::Hosts, SourcePurpose::Social },
        { dir.path() / "none.txt", "h", "n", SourceFormat::Adblock, SourcePurpose::Ads },
    };
    // A missing file is reported by id and does not stop the others from being read. The compile
    // step is what turns it into an error.
    auto stored = compile::read_stored_lists(lists);
    ASSERT_EQ(stored.texts.size(), 1u);
    // The three injection lines are gone while the empty line stays. Each bad byte became its own
    // replacement character, the three bytes EF BF BD, and the last line got its line break.
    EXPECT_EQ(stored.texts[0].text, "||a.org^\nexample.com##.plain\n\nb\xEF\xBF\xBD\xEF\xBF\xBD\nlast\n");
    EXPECT_EQ(stored.texts[0].format, SourceFormat::Hosts);
    EXPECT_EQ(stored.texts[0].purpose, SourcePurpose::Social);
    EXPECT_EQ(stored.missing, std::vector<std::string> { "n" });

    // A lone carriage return ends a line, as "\n" and "\r\n" do.
    auto mac = dir.write("mac.txt", "||a.org^\r||b.org^\r\n##.ad\rexample.com##+js(x)\rlast");
    std::vector<StoredList> mac_list { { mac, "h", "m", SourceFormat::Adblock, SourcePurpose::Ads } };
    // "\r\n" counts as one line end, not two, so no empty line appears after ||b.org^.
    EXPECT_EQ(compile::read_stored_lists(mac_list).texts.at(0).text, "||a.org^\n||b.org^\n##.ad\nlast\n");
}

TEST(Compile, FingerprintCoversEveryInput)
{
    std::vector<StoredList> base {
        { "/a", "ha", "a", SourceFormat::Adblock, SourcePurpose::Ads },
        { "/b", "hb", "b", SourceFormat::Hosts, SourcePurpose::Privacy },
    };
    uint64_t f = compile::input_fingerprint(light, base);
    // Applies one change to a fresh copy of the lists, so a different result can come only from
    // that change.
    auto changed = [&](auto change) {
        auto copy = base;
        change(copy);
        return compile::input_fingerprint(light, copy);
    };
    EXPECT_NE(compile::input_fingerprint(aggressive, base), f);
    EXPECT_NE(changed([](auto& l) { l[0].content_hash = "hx"; }), f);
    EXPECT_NE(changed([](auto& l) { l[0].id = "x"; }), f);
    EXPECT_NE(changed([](auto& l) { l[0].format = SourceFormat::Hosts; }), f);
    EXPECT_NE(changed([](auto& l) { l[0].purpose = SourcePurpose::Cookies; }), f);
    // Order counts even when the same lists are present, since it decides the order of the
    // compiled rules.
    EXPECT_NE(changed([](auto& l) { std::swap(l[0], l[1]); }), f);
    // The path is not an input.
    EXPECT_EQ(changed([](auto& l) { l[0].path = "/elsewhere"; }), f);
    // The limit enters the version, not the fingerprint: the lists are the same, but they are
    // split into files differently.
    EXPECT_NE(compile::output_version(light, f, 10), compile::output_version(light, f, 11));
    // The state starts at the project's own basis, then takes the level key.
    EXPECT_EQ(compile::input_fingerprint(light, {}), qel::fnv1a64("light", 0xdb9c1247035e4a2eull));
}

TEST(Compile, FingerprintsAndVersionsAreStable)
{
    // Both name stored outputs: a changed value would compile every list again on the next start.
    std::vector<StoredList> lists {
        { "/a", "ha", "a", SourceFormat::Adblock, SourcePurpose::Ads },
        { "/b", "hb", "b", SourceFormat::Hosts, SourcePurpose::Privacy },
    };
    EXPECT_EQ(compile::input_fingerprint(light, lists), 0xdbe1e1f3df10a7e4ull);
    // Takes a made-up fingerprint, so this value does not move when only the computation of the
    // fingerprint changes.
    EXPECT_EQ(compile::output_version(light, 0x0123456789abcdefull, 10), "webkit-light-e990f0dd036576ed");
}

TEST(Compile, OutputsOfACustomLevelAreNamedByItsKey)
{
    TempDir dir;
    auto path = dir.write("lists/test.txt", blocking_list(2));
    std::vector<StoredList> lists { { path, "h1", "test", SourceFormat::Adblock, SourcePurpose::Ads } };
    Level custom = Level::custom({ { "test" }, true, false });
    auto compiled = compile::compile_content_rules(dir.path() / "adblock", custom, lists, 100);
    ASSERT_TRUE(compiled);
    // Two custom levels with different ids or flags have different keys, so their outputs do not
    // clear each other away.
    EXPECT_TRUE(compiled->version.starts_with("webkit-" + level_key(custom) + "-")) << compiled->version;
    EXPECT_EQ(compiled->lists[0].identifier, "qel-adblock-" + level_key(custom) + "-0");
    // The fingerprint is padded to 16 hex digits: 0xabc becomes 0000000000000abc.
    EXPECT_EQ(engine_cache_file_name(custom, 0xabc), "engine-" + level_key(custom) + "-0000000000000abc.bin");
}

TEST(Compile, ImportantBlocksComeAfterTheFiltersExceptions)
{
    TempDir dir;
    // 5 plain blocks, 3 important blocks, 2 filter exceptions; Light adds the document and same-site exceptions.
    auto path = dir.write("lists/test.txt",
        "||p0.example^\n||i0.example^$important\n@@||p0.example/ok^\n||p1.example^\n||i1.example^$important\n"
        "||p2.example^\n||p3.example^\n@@||i0.example^\n||i2.example^$important\n||p4.example^\n");
    std::vector<StoredList> lists { { path, "h1", "test", SourceFormat::Adblock, SourcePurpose::Ads } };
    // Room for 3 blocking rules per file: plain blocks fill the first files, the important ones the last.
    auto compiled = compile::compile_content_rules(dir.path() / "adblock", light, lists, 7);
    ASSERT_TRUE(compiled) << compiled.error().text();

    // Each rule file as its rules' hosts, "@@" for a filter exception and "level" for the level's own exceptions.
    auto layout = [](const std::string& text) {
        std::vector<std::string> out;
        for (auto const& rule : nlohmann::json::parse(text)) {
            std::string filter = rule["trigger"]["url-filter"];
            bool exception = rule["action"]["type"] == "ignore-previous-rules";
            // The text looked for is part of the pattern made from a "||" filter. The level's own
            // exceptions have the pattern ".*" and so do not contain it.
            size_t host = filter.find("?([^/]+\\.)?");
            if (host == std::string::npos) {
                out.push_back("level");
                continue;
            }
            // The text found is 11 characters long, so the host begins right after it. The hosts
            // in this list are told apart by their first two characters.
            std::string name = filter.substr(host + 11, 2);
            out.push_back(exception ? "@@" + name : name);
        }
        return out;
    };
    // i0 stands below "@@i0", so that exception cannot cancel it, which is what $important asks
    // for. The level's exceptions come after it and still apply. The last file repeats the filter
    // exceptions although it has no plain block.
    const std::vector<std::vector<std::string>> expected {
        { "p0", "p1", "p2", "@@p0", "@@i0", "level", "level" },
        { "p3", "p4", "@@p0", "@@i0", "i0", "level", "level" },
        { "@@p0", "@@i0", "i1", "i2", "level", "level" },
    };
    ASSERT_EQ(compiled->lists.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(layout(TempDir::read(compiled->lists[i].path)), expected[i]) << i;
        EXPECT_EQ(compiled->lists[i].rules, expected[i].size());
    }
}

TEST(Compile, RuleFilesHoldTheTextOfTheJsonWriters)
{
    // The real list compiled and written one rule at a time gives, byte for byte, what encoding each rule and
    // writing the array of values gives.
    TempDir dir;
    StoredList list { WAYVANE_ADBLOCK_REAL_LIST, "real", "easylist", SourceFormat::Adblock, SourcePurpose::Ads };
    // No limit is given, so the default applies, and under it the whole list fits in one file.
    auto compiled = compile::compile_content_rules(dir.path(), light, std::span(&list, 1));
    ASSERT_TRUE(compiled) << compiled.error().text();
    ASSERT_EQ(compiled->lists.size(), 1u);

    auto stored = compile::read_stored_lists(std::span(&list, 1));
    // From here on the steps of compile_content_rules() are repeated by hand, from the cleaned
    // text to the screened groups.
    FilterSet set(RawLines::Keep);
    set.add_list(stored.texts.at(0).text, ParseFormat::Standard);
    auto conversion = convert_to_content_rules(set);
    ASSERT_TRUE(conversion);
    auto screened = compile::screen_rules(std::move(conversion->rules), light);
    ASSERT_TRUE(screened);
    std::vector<nlohmann::json> values;
    // This is the order within a rule file: plain blocks, filter exceptions, important blocks, and
    // the level's exceptions last. Any other order would change the bytes and what the rules do.
    for (const auto* group :
        { &screened->blocking, &screened->exceptions, &screened->important, &screened->level_exceptions }) {
        for (const auto& text : *group)
            values.push_back(nlohmann::json::parse(text));
    }
    // The references point into values, which must not grow any more once they have been taken.
    std::vector<std::reference_wrapper<nlohmann::json const>> refs(values.begin(), values.end());
    std::string expected;
    ASSERT_TRUE(compile::write_rule_array(refs, expected));
    EXPECT_EQ(TempDir::read(compiled->lists[0].path), expected);
    // The recorded count includes the exceptions, as it is the number that the limit applies to.
    EXPECT_EQ(compiled->lists[0].rules, values.size());
}
