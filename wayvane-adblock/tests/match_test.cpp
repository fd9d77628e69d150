/*
 * Tests how an Engine decides on a single request, from parsed filters through matching to the
 * CheckResult. Most tests build an engine with engine_of, create a Request from an address, a
 * source page and a type, and compare the result of check. Others cover what matching rests on:
 * parsing of addresses, hashes of a host and its parent domains, and the serialised form, which
 * must give an equal engine back or an error.
 */
#include "wayvane_adblock/engine/engine.hpp"

#include "engine_support.hpp"

#include "qel_base/hash.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock::engine;

namespace {

using adblock_test::engine_of;

// For addresses that must parse; RequestCreation calls Request::create itself to see failures. The
// message shows the first 100 characters, since HostsOfManyLabels passes addresses of more than
// 128,000.
Request request(std::string_view url, std::string_view source, std::string_view type = "script")
{
    auto r = Request::create(url, source, type, "get");
    EXPECT_TRUE(r) << url.substr(0, 100);
    return std::move(*r);
}

struct PatternCase {
    std::string_view list;
    std::string_view url;
    std::string_view source;
    std::string_view type;
    bool matched;
};

} // namespace

// Every case gets an engine holding just its own filter, so no other rule can produce the match.
TEST(Match, PatternsAnchorsAndOptions)
{
    const PatternCase cases[] = {
        // Host anchors match the host and its subdomains, not a longer label.
        { "||ads.com^", "https://ads.com/x.js", "https://site.org/", "script", true },
        { "||ads.com^", "https://cdn.ads.com/x.js", "https://site.org/", "script", true },
        { "||ads.com^", "https://badads.com/x.js", "https://site.org/", "script", false },
        { "||ads.com^", "https://ads.com.evil.net/x.js", "https://site.org/", "script", false },
        { "||ads.com^", "https://ads.com:8080/x", "https://site.org/", "script", true },
        { "||ads.com", "https://ads.community.org/x", "https://site.org/", "script", true },
        { "||ads.com/banner", "https://www.ads.com/banner.gif", "https://site.org/", "image", true },
        // Separators match a separator character or the end.
        { "/ad^", "https://x.org/ad?x=1", "https://site.org/", "image", true },
        { "/ad^", "https://x.org/ad", "https://site.org/", "image", true },
        { "/ad^", "https://x.org/ad-unit", "https://site.org/", "image", false },
        // Wildcards and plain substrings.
        { "/banner/*/img", "https://x.org/banner/a/b/img.png", "https://site.org/", "image", true },
        { "/banner/*/img", "https://x.org/banner/img.png", "https://site.org/", "image", false },
        { "track.gif", "https://x.org/a/TRACK.GIF", "https://site.org/", "image", true },
        // Start and end anchors.
        { "|https://x.org/a", "https://x.org/abc", "https://site.org/", "image", true },
        { "|x.org", "https://x.org/", "https://site.org/", "image", false },
        { ".gif|", "https://x.org/a.gif", "https://site.org/", "image", true },
        { ".gif|", "https://x.org/a.gif?x", "https://site.org/", "image", false },
        // Regular expressions, case-insensitive unless match-case.
        { "/\\/ads[0-9]+\\.js/", "https://x.org/ADS12.js", "https://site.org/", "script", true },
        { "/\\/ads[0-9]+\\.js/$match-case", "https://x.org/ADS12.js", "https://site.org/", "script", false },
        { "Banner.gif$match-case", "https://x.org/banner.gif", "https://site.org/", "image", false },
        { "Banner.gif$match-case", "https://x.org/Banner.gif", "https://site.org/", "image", true },
        // Types.
        { "||ads.com^$script", "https://ads.com/x", "https://site.org/", "image", false },
        { "||ads.com^$~script", "https://ads.com/x", "https://site.org/", "image", true },
        { "||ads.com^$~script", "https://ads.com/x", "https://site.org/", "script", false },
        { "||ads.com^$xhr", "https://ads.com/x", "https://site.org/", "xmlhttprequest", true },
        { "||ads.com^", "https://ads.com/", "https://ads.com/", "document", false },
        { "||ads.com^$document", "https://ads.com/", "https://ads.com/", "document", true },
        // Third party is judged by registrable domain.
        { "||cdn.net^$third-party", "https://a.cdn.net/x", "https://www.site.org/", "script", true },
        { "||cdn.net^$third-party", "https://a.cdn.net/x", "https://b.cdn.net/", "script", false },
        { "||cdn.net^$~third-party", "https://a.cdn.net/x", "https://b.cdn.net/", "script", true },
        { "||x.co.uk^$third-party", "https://a.x.co.uk/", "https://y.co.uk/", "script", true },
        // domain=: the most specific entry decides.
        { "/ad.js$domain=site.org", "https://x.net/ad.js", "https://www.site.org/", "script", true },
        { "/ad.js$domain=site.org", "https://x.net/ad.js", "https://other.org/", "script", false },
        { "/ad.js$domain=site.org|~shop.site.org", "https://x.net/ad.js", "https://a.shop.site.org/", "script", false },
        { "/ad.js$domain=~shop.site.org", "https://x.net/ad.js", "https://site.org/", "script", true },
        { "/ad.js$domain=~shop.site.org", "https://x.net/ad.js", "https://shop.site.org/", "script", false },
        // Hosts-file entries.
        { "0.0.0.0 tracker.net", "https://tracker.net/p", "https://site.org/", "image", true },
    };
    for (const auto& c : cases) {
        bool hosts = c.list.starts_with("0.0.0.0");
        Engine engine = engine_of(c.list, hosts ? ParseFormat::Hosts : ParseFormat::Standard);
        auto result = engine.check(request(c.url, c.source, c.type));
        EXPECT_EQ(result.matched, c.matched) << c.list << " on " << c.url << " from " << c.source;
    }
}

// Covers how a match, an exception and $important combine in one engine. AlreadyMatched carries
// the news that another list has matched, which an exception in a list without its own match needs
// in order to count.
TEST(Match, ExceptionsAndImportant)
{
    Engine engine = engine_of("||ads.com^\n"
                              "@@||ads.com/allowed^\n"
                              "||tracker.com^$important\n"
                              "@@||tracker.com^\n"
                              "@@||other.com/ok.js\n");
    struct Case {
        std::string_view url;
        AlreadyMatched already;
        CheckResult expected;
    };
    // The expected flags are, in order, important, matched and exception. A match and its
    // exception are reported side by side, as for /allowed/x.js, so the caller has to combine
    // them. Passing Yes does not set matched: clean.com still gives three times false.
    const Case cases[] = {
        { "https://ads.com/x.js", AlreadyMatched::No, { false, true, false } },
        { "https://ads.com/allowed/x.js", AlreadyMatched::No, { false, true, true } },
        // Important beats the exception: no exception is even looked for.
        { "https://tracker.com/t.js", AlreadyMatched::No, { true, true, false } },
        // Without a match of its own the engine reports no exception, unless told another list matched.
        { "https://other.com/ok.js", AlreadyMatched::No, { false, false, false } },
        { "https://other.com/ok.js", AlreadyMatched::Yes, { false, false, true } },
        { "https://tracker.com/t.js", AlreadyMatched::Yes, { true, true, false } },
        { "https://clean.com/x.js", AlreadyMatched::Yes, { false, false, false } },
    };
    for (const auto& c : cases) {
        auto result = engine.check(request(c.url, "https://site.org/"), c.already);
        EXPECT_EQ(result, c.expected) << c.url;
    }
}

TEST(Match, EachFilterOfAnEngineAnswersByItsOwnDomains)
{
    // Filters with and without domains side by side, so that a filter taking another's domains shows.
    Engine built = engine_of("/a.js\n"
                             "/b.js$domain=one.org\n"
                             "/c.js\n"
                             "/d.js$domain=~two.org\n"
                             "/e.js$domain=two.org|three.org\n");
    // The same cases run on the built engine and on one loaded from its bytes, so a mix-up of
    // domains in the stored form would show as well.
    auto bytes = built.serialize();
    auto loaded = Engine::deserialize(bytes);
    ASSERT_TRUE(loaded);
    struct Case {
        std::string_view file;
        std::string_view page;
        bool blocked;
    };
    // A filter without domains applies on any page, one with ~two.org everywhere but there, and
    // one listing two.org and three.org on those alone. If b.js lost its domain it would wrongly
    // match on two.org; if c.js took on the domain of another filter it could stop matching on
    // one.org.
    const Case cases[] = {
        { "a.js", "https://two.org/", true },
        { "b.js", "https://one.org/", true },
        { "b.js", "https://two.org/", false },
        { "c.js", "https://one.org/", true },
        { "d.js", "https://one.org/", true },
        { "d.js", "https://two.org/", false },
        { "e.js", "https://three.org/", true },
        { "e.js", "https://one.org/", false },
    };
    for (const Engine* engine : { &built, &*loaded }) {
        for (const auto& c : cases) {
            auto result = engine->check(request("https://x.net/" + std::string(c.file), c.page), AlreadyMatched::No);
            EXPECT_EQ(result.matched, c.blocked) << c.file << " on " << c.page;
        }
    }
}

TEST(Match, RequestCreation)
{
    // Creation fails for an address that does not parse, for one without a host, and for a type
    // name that is not known.
    EXPECT_FALSE(Request::create("not a url", "", "script", "get"));
    EXPECT_FALSE(Request::create("data:text/plain,x", "", "script", "get"));
    EXPECT_FALSE(Request::create("https://x.org/", "", "bogus", "get"));
    auto r = Request::create("https://user:pw@Sub.Example.CO.uk:8443/P?q#f", "", "image", "get");
    ASSERT_TRUE(r);
    // The user part and the port are not in the host, and its letters are lowered, so filters can
    // compare it directly.
    EXPECT_EQ(r->host(), "sub.example.co.uk");
    // No source: the request is its own source and not cross-site.
    EXPECT_FALSE(r->is_third_party());
    auto ip = Request::create("http://[::1]:80/x", "http://127.0.0.1/", "image", "get");
    ASSERT_TRUE(ip);
    // An IPv6 host keeps its brackets but loses the port. Addresses have no registrable domain in
    // common, so two different ones are third parties to each other.
    EXPECT_EQ(ip->host(), "[::1]");
    EXPECT_TRUE(ip->is_third_party());
}

// Reading a domain backwards means that the hash of a parent domain is a stage on the way to the
// hash of its subdomain. That is what allows all of them to be taken in one pass.
TEST(Match, DomainHashesAreStable)
{
    // FNV-1a 64 over the domain's bytes from the last to the first.
    EXPECT_EQ(domain_hash(""), 0xcbf29ce484222325ull);
    // A fixed number catches a change to the hash that a comparison of two calls would miss.
    EXPECT_EQ(domain_hash("example.com"), 0x6632cafb6bf27d1eull);
    // Reversing the two letters and using the ordinary forward hash must give the same value.
    EXPECT_EQ(domain_hash("ab"), qel::fnv1a64("ba"));
}

TEST(Match, HostsOfManyLabels)
{
    // The hashes of a host and its parent domains, taken in one pass, equal the hashes of each domain on its own.
    for (std::string_view host : { "a.b.c", "x", ".lead", "trail.", "a..b", "" }) {
        // The slow but plain method: hash the whole rest, then drop its first label. For a.b.c
        // this gives the hashes of a.b.c, b.c and c, in that order; a..b gives a..b, .b and b.
        std::vector<uint64_t> expected;
        // Stopping on an empty rest means that trail. yields one hash and the empty host none.
        for (std::string_view rest = host; !rest.empty();) {
            expected.push_back(domain_hash(rest));
            size_t dot = rest.find('.');
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
        EXPECT_EQ(host_domain_hashes(host), expected) << host;
    }

    // A host of 64,000 labels is read whole (hashing each parent domain afresh would take seconds) and matched by
    // its parent domains like any other.
    std::string host;
    // The 64,000 labels and the two of ads.com make 64,002, one hash for the host itself and one
    // for each parent domain.
    for (int i = 0; i < 64000; ++i)
        host += "a.";
    host += "ads.com";
    Engine engine = engine_of("||ads.com^\n@@||a.a.a.ads.com/ok^$domain=a.a.ads.com\n");
    auto r = request("https://" + host + "/x.js", "https://" + host + "/");
    EXPECT_EQ(r.host_hashes().size(), 64002u);
    EXPECT_EQ(r.source_domain_hashes().size(), 64002u);
    // The path is /x.js, so the exception for /ok does not apply and the block stands.
    EXPECT_EQ(engine.check(r), (CheckResult { false, true, false }));
    // Now the exception applies: the address fits it, and the long source host has a.a.ads.com
    // among its parent domains, as the domain option requires.
    EXPECT_EQ(engine.check(request("https://a.a.a.ads.com/ok", "https://" + host + "/")),
        (CheckResult { false, true, true }));
}

TEST(Match, SerialisationRoundTripAndDamage)
{
    FilterSet set(RawLines::Keep);
    // The list mixes domain options, an exception, a regular expression and cosmetic rules, so
    // that the round trip and the damage loops pass through varied data.
    set.add_list("||ads.com^$third-party,domain=a.com|~b.a.com\n@@||ads.com/ok\n/\\/ads[0-9]+\\//\n"
                 "example.com##.ad\n#@#.x\n",
        ParseFormat::Standard);
    Engine engine(set);
    auto bytes = engine.serialize();
    auto back = Engine::deserialize(bytes);
    ASSERT_TRUE(back);
    // Writing the loaded engine again must give the same bytes, which shows that loading neither
    // lost nor reordered anything stored.
    EXPECT_EQ(back->serialize(), bytes);
    auto r = request("https://ads.com/x", "https://a.com/");
    EXPECT_EQ(back->check(r), engine.check(r));
    // The regular expression must work after loading too: /ads12/ contains the slash, digits and
    // closing slash it asks for.
    EXPECT_TRUE(back->check(request("https://x.org/ads12/", "https://a.com/")).matched);

    // Every truncation and every single corrupted byte gives an error or an engine, never a crash; truncations
    // always give an error.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(Engine::deserialize(std::span(bytes).first(n))) << n;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Zero and 0xff push lengths and indexes to their extremes, while flipping the lowest bit
        // gives a near miss that looks plausible. The flip changes the byte whatever it held.
        for (uint8_t value : { uint8_t(0x00), uint8_t(0xff), uint8_t(bytes[i] ^ 0x01) }) {
            // A fresh copy each time keeps the damage to a single byte.
            auto copy = bytes;
            copy[i] = value;
            (void)Engine::deserialize(copy);
        }
    }
    auto longer = bytes;
    // One byte too many is an error as well, so the reader must end exactly at the end of the
    // data.
    longer.push_back(0);
    EXPECT_FALSE(Engine::deserialize(longer));
}
