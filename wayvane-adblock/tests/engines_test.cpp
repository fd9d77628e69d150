/*
 * Tests the path from stored filter lists to answers about requests and page elements: Fixture
 * writes list texts to a temporary directory and builds an EngineSet, which the tests query
 * through check_request, cosmetic_resources and hidden_selectors. A build leaves a cache file in
 * the adblock directory, and a later build with the same level and lists can use it in place of
 * the list texts. Several tests remove or damage files between builds, so the order of their steps
 * matters.
 */
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/engines.hpp"

#include "engine_support.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock;

namespace {

using adblock_test::light;
// With the first flag off and the second on, this level still blocks same-site requests, which
// SameSiteBlockingFlagAlone checks.
const Level same_site_level = Level::custom({ { "a" }, false, true });
using adblock_test::aggressive;

// Holds one test's directory and list records. The order of the add calls is the list order, which
// decides the verdict when two lists match. Calling build again works on the same directory, so it
// can meet the cache file of an earlier build.
struct Fixture {
    TempDir dir;
    std::vector<StoredList> lists;

    void add(std::string id, std::string_view text, SourcePurpose purpose = SourcePurpose::Ads)
    {
        // The path must be formed while id still holds its text, since the next line moves it
        // away. For id "a" the record is lists/a.txt with the hash "hash-a"; the hash ignores the
        // text, so rewriting the file later leaves the record unchanged.
        auto path = dir.write("lists/" + id + ".txt", text);
        // Braced initialisers are evaluated left to right, so the hash is built from id before id
        // is moved.
        lists.push_back({ path, "hash-" + id, std::move(id), SourceFormat::Adblock, purpose });
    }

    // A failed build is reported with its error text. Tests that expect or tolerate failure call
    // build_filter_engines directly instead.
    EngineSet build(const Level& level, std::vector<std::string> missing = {})
    {
        auto set = build_filter_engines(dir.path() / "adblock", level, lists, std::move(missing));
        EXPECT_TRUE(set) << set.error().text();
        return std::move(*set);
    }
};

RequestInfo request_info(std::string url, std::string page, RequestKind kind = RequestKind::Script, bool top = false)
{
    return RequestInfo { std::move(url), std::move(page), kind, top };
}

} // namespace

// Queries the same three lists at two levels. Each case names the set to ask, so a pair of cases
// with the same request shows what the level alone changes.
TEST(Engines, CheckRequestAcrossLists)
{
    Fixture f;
    f.add("a",
        "||ads.example^\n||both.example^\n||strong.example^$important\n||sameish.example^\n||self.example^\n"
        "||page.example^$document\n");
    // This list has another purpose than the first, so for both.example, which both lists block,
    // the verdict's id and purpose show which list was credited.
    f.add("b", "@@||ads.example/ok^\n@@||strong.example^\n||both.example^\n", SourcePurpose::Privacy);
    // This list holds nothing but an exception, limited to scripts. It applies to the /fine/ case
    // because request_info makes script requests by default.
    f.add("c", "@@||ads.example/fine^$script\n");
    EngineSet set = f.build(light);
    EngineSet strict = f.build(aggressive);

    auto blocked = [](std::string id, SourcePurpose purpose) {
        return RequestVerdict { true, std::move(id), purpose };
    };
    const RequestVerdict allowed = RequestVerdict::not_blocked();
    struct Case {
        const EngineSet* set;
        RequestInfo info;
        RequestVerdict verdict;
    };
    // The requests follow from the rules above: /ok/x.js meets the exception ending in ok^ because
    // the slash after ok is a separator. With an empty page, ads.example/x.js becomes a same-site
    // request, which the light level lets through although a rule matches its host.
    const Case cases[] = {
        { &set, request_info("https://ads.example/x.js", "https://news.org/"), blocked("a", SourcePurpose::Ads) },
        // An exception in a list without a match of its own cancels the match (the second, "already matched" check).
        { &set, request_info("https://ads.example/ok/x.js", "https://news.org/"), allowed },
        { &set, request_info("https://ads.example/fine/x.js", "https://news.org/"), allowed },
        // Important wins over any exception.
        { &set, request_info("https://strong.example/x.js", "https://news.org/"), blocked("a", SourcePurpose::Ads) },
        // Matched in two lists: the first list in list order.
        { &set, request_info("https://both.example/x.js", "https://news.org/"), blocked("a", SourcePurpose::Ads) },
        { &set, request_info("https://clean.example/x.js", "https://news.org/"), allowed },
        // Same-site requests are only checked with same-site blocking.
        { &set, request_info("https://cdn.self.example/x.png", "https://www.self.example/", RequestKind::Image),
            allowed },
        { &strict, request_info("https://cdn.self.example/x.png", "https://www.self.example/", RequestKind::Image),
            blocked("a", SourcePurpose::Ads) },
        // Top-level documents only with document blocking.
        { &set, request_info("https://page.example/", "", RequestKind::Document, true), allowed },
        { &strict, request_info("https://page.example/", "", RequestKind::Document, true),
            blocked("a", SourcePurpose::Ads) },
        { &strict, request_info("https://page.example/", "https://elsewhere.org/", RequestKind::Unknown, true),
            blocked("a", SourcePurpose::Ads) },
        // An unknown kind is inferred from the URL; an empty page is the URL itself.
        { &set, request_info("https://ads.example/x.js", "https://news.org/", RequestKind::Unknown),
            blocked("a", SourcePurpose::Ads) },
        { &set, request_info("https://ads.example/x.js", ""), allowed },
        { &set, request_info("not a url", "https://news.org/"), allowed },
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_request(*c.set, c.info), c.verdict) << c.info.url << " from " << c.info.page_url;
}

TEST(Engines, SameSiteBlockingFlagAlone)
{
    // The image and its page share the host img.example, so without same-site blocking the rule
    // would not be consulted.
    Fixture f;
    f.add("a", "||img.example^\n");
    EngineSet set = f.build(same_site_level);
    EXPECT_TRUE(
        check_request(set, request_info("https://img.example/a.png", "https://img.example/", RequestKind::Image))
            .blocked);
}

TEST(Engines, GenericHideExceptionsAreShared)
{
    Fixture f;
    f.add("a", "##.ad\n###sponsor\nsite.org##.site-ad\n");
    f.add("b", "@@||quiet.org^$generichide\n##.ad\nsite.org#@#.site-ad\n##.banner\n");
    // The missing ids are given out of order and come back sorted. The fingerprint must equal one
    // computed from the level and lists alone, so missing lists do not change it.
    EngineSet set = f.build(light, { "zeta", "alpha" });
    EXPECT_EQ(set.missing, (std::vector<std::string> { "alpha", "zeta" }));
    EXPECT_EQ(set.fingerprint, compile::input_fingerprint(light, f.lists));

    auto quiet = cosmetic_resources(set, "https://quiet.org/");
    EXPECT_TRUE(quiet.generichide);
    // Both lists' engines know the exception, so each one reports generic hiding off.
    for (const auto& list : set.engines)
        EXPECT_TRUE(list.engine.cosmetic_resources("https://quiet.org/").generichide) << list.id;

    // The first list hides .site-ad on site.org and the second lifts that. The merged answer
    // therefore has nothing to hide and carries the selector as an exception, even though rule and
    // exception come from different lists.
    auto site = cosmetic_resources(set, "https://site.org/");
    EXPECT_FALSE(site.generichide);
    EXPECT_TRUE(site.hide.empty());
    EXPECT_EQ(site.exceptions, std::vector<std::string> { ".site-ad" });

    std::vector<std::string> classes { "banner", "ad" };
    std::vector<std::string> ids { "sponsor" };
    // The result follows the lists, not the arguments: .ad and #sponsor come from the first list,
    // then .banner from the second, though banner is the first class given. The .ad rule stands in
    // both lists but is returned once.
    EXPECT_EQ(hidden_selectors(set, classes, ids, {}), (std::vector<std::string> { ".ad", "#sponsor", ".banner" }));
    // A selector passed as an exception is dropped whichever list it came from, and the rest keep
    // their order.
    std::vector<std::string> except { ".ad" };
    EXPECT_EQ(hidden_selectors(set, classes, ids, except), (std::vector<std::string> { "#sponsor", ".banner" }));
}

TEST(Engines, GenericHideExceptionLines)
{
    struct Case {
        std::string_view line;
        bool expected;
    };
    // The option must stand whole among the comma-separated ones: spaces around it are ignored,
    // but a leading ~, a value or capitals make it something else. In the last line the text after
    // the first dollar sign is ghide$script and after the second it is script, so neither gives a
    // plain ghide.
    const Case cases[] = {
        { "@@||a.org^$ghide", true },
        { "@@||a.org^$domain=b.org,ehide", true },
        { "@@||a.org^$ elemhide ,script", true },
        { "@@||a.org^$generichide", true },
        { "@@||a.org^$domain=b.org", false },
        { "||a.org^$ghide", false },
        { "@@||a.org^$~ghide", false },
        { "@@||a.org^$ghide=1", false },
        { "@@||a.org^$GHIDE", false },
        { "@@ghide", false },
        { "@@", false },
        { "@", false },
        { "@@$ghide$script", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_generic_hide_exception(c.line), c.expected) << c.line;
}

TEST(Engines, CacheFileIsUsedAndDamageMeansRebuild)
{
    Fixture f;
    f.add("a", "||ads.example^\n");
    f.add("b", "@@||ads.example/ok^\n", SourcePurpose::Privacy);
    EngineSet first = f.build(light);
    // The file name is derived from level and fingerprint, so the test can find the file that the
    // build wrote.
    auto cache_file = f.dir.path() / "adblock" / engine_cache_file_name(light, first.fingerprint);
    ASSERT_TRUE(std::filesystem::exists(cache_file));
    std::string bytes = TempDir::read(cache_file);
    // The length 13 is given because the literal contains zero bytes, at the first of which a
    // plain C string would end. The bytes 02 00 00 00 at offset 8 are the entry count for the two
    // lists. The literal is split because a hex escape would otherwise take in the following
    // letter a.
    ASSERT_TRUE(bytes.starts_with(std::string("QELADBK\x01\x02\x00\x00\x00\x01\x00"
                                              "a",
        13)));

    // A matching cache file is enough: the lists are not read again.
    auto saved_a = TempDir::read(f.lists[0].path);
    // From here until the list is written back, a build can succeed only through the cache file.
    // That makes a refused file visible as an error instead of a silent rebuild.
    std::filesystem::remove(f.lists[0].path);
    EngineSet cached = f.build(light);
    ASSERT_EQ(cached.engines.size(), 2u);
    EXPECT_EQ(cached.engines[1].purpose, SourcePurpose::Privacy);
    EXPECT_TRUE(check_request(cached, request_info("https://ads.example/x.js", "https://n.org/")).blocked);

    // Truncated, extended or corrupted files are never trusted: with the list gone they mean a missing list…
    auto expect_rebuild_needed = [&](const std::string& damaged, std::string_view what) {
        // TempDir::write takes a path relative to its directory, so the full cache path is
        // converted first.
        f.dir.write(cache_file.lexically_relative(f.dir.path()).string(), damaged);
        auto set = build_filter_engines(f.dir.path() / "adblock", light, f.lists, {});
        ASSERT_FALSE(set) << what;
        // The error names only a, since the text of b is still on disk.
        EXPECT_EQ(set.error().text(), "cache file error: stored lists are missing: a") << what;
    };
    // Tries every length up to 64, where the header and first entry begin, then every seventh to
    // keep the number of builds down. The full length is left out, as that file is intact.
    for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 7))
        expect_rebuild_needed(bytes.substr(0, n), "truncated");
    expect_rebuild_needed(bytes + "x", "trailing byte");
    std::string other_id = bytes;
    // The search begins at offset 14, beyond the file's header. The file stays well formed but its
    // second id no longer agrees with the list records, so it must not be used.
    other_id[bytes.find("b", 14)] = 'c'; // the second entry names another list
    expect_rebuild_needed(other_id, "other id");
    std::string huge_length = bytes;
    // The low byte of the count goes from 2 to 255, far more entries than the file holds.
    huge_length[8] = '\xff'; // entry count
    expect_rebuild_needed(huge_length, "count");
    std::string huge_data = bytes;
    // With the low byte first, ff ff ff 7f is 0x7fffffff, or 2147483647 bytes, much more than
    // follows in the file. The reader has to refuse it before taking that many bytes.
    huge_data[16] = '\xff'; // length of a's engine data
    huge_data[17] = '\xff';
    huge_data[18] = '\xff';
    huge_data[19] = '\x7f';
    expect_rebuild_needed(huge_data, "data length");
    // Every single-byte corruption: a rebuild or a faithful read, never a crash.
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string copy = bytes;
        // XOR with a value other than zero changes every byte it is applied to. The result of the
        // build is discarded because both outcomes are allowed; the loop is there to run the
        // reader on each variant.
        copy[i] = char(copy[i] ^ 0x41);
        f.dir.write(cache_file.lexically_relative(f.dir.path()).string(), copy);
        (void)build_filter_engines(f.dir.path() / "adblock", light, f.lists, {});
    }

    // …and with the list back they are rebuilt and the file written anew.
    f.dir.write(f.lists[0].path.lexically_relative(f.dir.path()).string(), saved_a);
    // The loop above left a different damaged file behind, so a known bad one is put in place
    // before the rebuild.
    f.dir.write(cache_file.lexically_relative(f.dir.path()).string(), other_id);
    EngineSet rebuilt = f.build(light);
    // Equality with the first file shows both that the bad file was replaced and that building
    // from the same lists gives the same bytes.
    EXPECT_EQ(TempDir::read(cache_file), bytes);
}

// Engines kept for element hiding answer every page as engines of every filter do, from the cache file or from a
// fresh build, and block no request; the file they leave still holds every filter.
TEST(Engines, EnginesKeptForElementHidingAnswerPagesAsAllTheFiltersDo)
{
    Fixture f;
    // Each list mixes request filters, hiding rules and one exception that turns hiding off, so a
    // filter wrongly dropped or kept shows in the counts or answers below.
    f.add("a", "||ads.example^\n/banner[0-9]+\\.js/\n##.ad\n###sponsor\nsite.org##.site-ad\n@@||calm.org^$elemhide\n");
    f.add("b", "@@||quiet.org^$generichide\nsite.org#@#.site-ad\n##.banner\n||track.example^$script\n",
        SourcePurpose::Privacy);
    EngineSet every = f.build(light);
    auto cache_file = f.dir.path() / "adblock" / engine_cache_file_name(light, every.fingerprint);
    // Saved as the reference for the file that the element hiding build must write later.
    std::string bytes = TempDir::read(cache_file);
    auto hiding_build = [&] {
        auto set
            = build_filter_engines(f.dir.path() / "adblock", light, f.lists, {}, engine::EngineParts::ElementHiding);
        EXPECT_TRUE(set) << set.error().text();
        return std::move(*set);
    };
    // This must come before the file is removed, so that one set is read from the cache and the
    // other is built from the lists.
    EngineSet from_file = hiding_build();
    std::filesystem::remove(cache_file);
    EngineSet built = hiding_build();
    // The sets in memory keep fewer filters, but the file is the same as after a full build, so a
    // later full build can still use it.
    EXPECT_EQ(TempDir::read(cache_file), bytes);

    std::vector<std::string> classes { "banner", "ad", "other" };
    std::vector<std::string> ids { "sponsor" };
    for (const EngineSet* set : { &from_file, &built }) {
        ASSERT_EQ(set->engines.size(), 2u);
        // Of the request filters only those that turn hiding off are kept: each list's own and the two every list
        // shares.
        EXPECT_EQ(set->engines[0].engine.network_filter_count(), 3u);
        // For this list the three are its own quiet.org exception plus the shared pair for
        // quiet.org and calm.org. The filter for track.example is gone.
        EXPECT_EQ(set->engines[1].engine.network_filter_count(), 3u);
        EXPECT_EQ(set->key_filter, every.key_filter);
        EXPECT_EQ(set->generic_selectors, every.generic_selectors);
        for (std::string page :
            { "https://quiet.org/", "https://calm.org/", "https://site.org/", "https://news.org/" }) {
            SCOPED_TRACE(page);
            auto answer = cosmetic_resources(*set, page);
            auto expected = cosmetic_resources(every, page);
            EXPECT_EQ(answer.hide, expected.hide);
            EXPECT_EQ(answer.exceptions, expected.exceptions);
            EXPECT_EQ(answer.generichide, expected.generichide);
            // Each side is given the exceptions from its own page answer, the way the two calls
            // work together for a page.
            EXPECT_EQ(hidden_selectors(*set, classes, ids, answer.exceptions),
                hidden_selectors(every, classes, ids, expected.exceptions));
        }
        // One address for each kind of dropped filter: a host rule, a regular expression that
        // matches banner12.js, and a rule limited to scripts.
        for (std::string url :
            { "https://ads.example/x.js", "https://cdn.org/banner12.js", "https://track.example/t.js" }) {
            EXPECT_TRUE(check_request(every, request_info(url, "https://news.org/")).blocked) << url;
            EXPECT_FALSE(check_request(*set, request_info(url, "https://news.org/")).blocked) << url;
        }
    }
    // The pages the lists answer differently, as every filter answers them.
    EXPECT_TRUE(cosmetic_resources(every, "https://quiet.org/").generichide);
    // Comparing two sets would also pass if both were wrong in the same way, so the full set's
    // answers are checked against fixed values too.
    EXPECT_TRUE(cosmetic_resources(every, "https://calm.org/").hide.empty());
    EXPECT_EQ(cosmetic_resources(every, "https://site.org/").exceptions, std::vector<std::string> { ".site-ad" });
}

TEST(Engines, OlderCacheFilesOfTheLevelAreRemoved)
{
    Fixture f;
    f.add("a", "||ads.example^\n");
    // The two planted names differ only in the level part. A build at the light level clears the
    // stale light file and leaves the one of the other level, which that level may still need.
    f.dir.write("adblock/engine-light-00000000000000aa.bin", "old");
    f.dir.write("adblock/engine-strong-00000000000000aa.bin", "other level");
    EngineSet set = f.build(light);
    EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "adblock/engine-light-00000000000000aa.bin"));
    EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "adblock/engine-strong-00000000000000aa.bin"));
    EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "adblock" / engine_cache_file_name(light, set.fingerprint)));
}
