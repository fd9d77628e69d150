/*
 * Builds a blocker from a few short filter lists and checks what it answers to queries about
 * pages. A list's text goes into the cache folder along with a state that holds its hash,
 * apply_engines turns the stored lists into engines, and then messages or requests are put to the
 * blocker and the replies compared as exact JSON text. Seeding therefore has to come before
 * apply_engines. The fixtures share one configuration, in which quiet.test is off, strong.test is
 * strong and other sites are light, so the host in a test's address picks the rules that apply.
 */
#include "wayvane_adblock/page_queries.hpp"

#include "blocker_fixture.hpp"
#include "engine_support.hpp"

#include "qel_base/hash.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

using namespace blocker_test;

namespace {

// Puts a list in place as if it had been fetched, without any download. The fatal assertion leaves
// just this helper: if the write fails, no state is stored, but the calling constructor carries
// on.
void seed_unscheduled(ContentBlocker& blocker, const std::string& id, std::string_view text)
{
    ASSERT_TRUE(write_file_atomically(list_file_path(blocker.cache_folder(), id), text));
    ListState state;
    // The hash is taken from the same text that was written, so state and file agree. It is padded
    // to 16 hexadecimal digits; a hash of 0xab would be stored as 00000000000000ab.
    state.content_hash = fmt::format("{:016x}", qel::fnv1a64(text));
    blocker.store_list_state(id, state);
}

// The standard set of lists. The site.test rules pair a selector of its own with an exception to
// the generic ".ad", nogeneric.test turns generic hiding off, and the easylist rule takes effect
// at the strong level but not at light.
struct Pages : BlockerFixture {
    Pages()
        : BlockerFixture(config())
    {
        seed_unscheduled(*blocker, "easyprivacy",
            "##.ad\n###sponsor\nsite.test##.site-ad\nsite.test#@#.ad\n@@||nogeneric.test^$generichide\n"
            "||tracker.example^\n");
        seed_unscheduled(*blocker, "social-blocking", "||social.example^$third-party\n");
        seed_unscheduled(*blocker, "easylist", "||strong-ads.example^\n");
        // Runs after all three lists are stored, as the engines are made from what is in the
        // cache. EXPECT is used because googletest's fatal assertions return from the function,
        // which a constructor does not allow.
        EXPECT_EQ(run(apply_engines(blocker)), std::nullopt);
    }

    // Static because it is called to initialise the base class, before this object's own part
    // exists. The other two fixtures call it as well, so a change to a level here reaches their
    // tests too.
    static BlockerConfig config()
    {
        BlockerConfig config;
        config.level = Level::light();
        config.sites = { { "quiet.test", Level::off() }, { "strong.test", Level::strong() } };
        return config;
    }

    std::optional<std::string> reply(std::string_view text) { return hiding_reply(*blocker, text); }
};

std::string ids_message(
    std::string_view url, const std::vector<std::string>& classes, const std::vector<std::string>& ids)
{
    // The ordered type keeps the keys as they are inserted, and dump escapes the strings. For url
    // "u", class "ad" and no ids the text is
    // {"v":1,"url":"u","type":"ids","classes":["ad"],"ids":[]}.
    nlohmann::ordered_json json;
    json["v"] = 1;
    json["url"] = url;
    json["type"] = "ids";
    json["classes"] = classes;
    json["ids"] = ids;
    return json.dump();
}

std::string page_message(std::string_view url)
{
    // Doubled braces are fmt's way to write a literal brace. The address is pasted in unescaped,
    // so one that holds a quotation mark yields broken JSON; PageMessagesFromTheChannel relies on
    // that for its undecodable message.
    return fmt::format(R"({{"v":1,"url":"{}","type":"page"}})", url);
}

// A page answer without its generic selectors or the filter of their keys, which tests of their own read.
std::optional<std::string> without_generic(std::optional<std::string> reply)
{
    // A missing answer stays missing, so that callers can still tell it from an answer with
    // nothing to hide.
    if (!reply)
        return reply;
    // This JSON type sorts its keys, hence "generichide" before "hide" in the expected texts.
    // Erasing a key that is absent does nothing, so answers with either, both or neither of the
    // two keys can pass through here.
    auto json = nlohmann::json::parse(*reply);
    json.erase("keys");
    json.erase("generic");
    return json.dump();
}

} // namespace

TEST(PageQueries, HostOf)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "https://user:pw@a@Shop.Example:8443/x?y#z", "Shop.Example" },
        { "http://[::1]:8080/path", "::1" },
        { "http://[fe80::1", "fe80::1" },
        { "example.org/path", "example.org" },
        { "file:///home/user/page.html", "" },
        { "https://host?query", "host" },
        { "https://host#frag", "host" },
        { "", "" },
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(host_of(url), host) << url;
}

TEST(PageQueries, KindFromExtension)
{
    // The query and fragment are cut off first, then the last extension of the last path segment
    // counts, whatever its case: "app.JS?v=3" is a script, while "archive.tar.gz" is judged by
    // "gz". No extension, or nothing after the dot, gives Other.
    const std::pair<std::string_view, RequestKind> cases[] = {
        { "https://cdn.example/app.JS?v=3", RequestKind::Script },
        { "https://cdn.example/a/b/module.mjs#x", RequestKind::Script },
        { "https://cdn.example/site.css", RequestKind::Stylesheet },
        { "https://cdn.example/p.WebP", RequestKind::Image },
        { "https://cdn.example/f.woff2", RequestKind::Font },
        { "https://cdn.example/v.m3u8", RequestKind::Media },
        { "https://cdn.example/frame.html", RequestKind::Subdocument },
        { "https://api.example/data.json", RequestKind::Xhr },
        { "https://cdn.example/archive.tar.gz", RequestKind::Other },
        { "https://cdn.example", RequestKind::Other },
        { "https://cdn.example.js", RequestKind::Other }, // the host is not the path
        { "https://cdn.example/dir/", RequestKind::Other },
        { "https://cdn.example/file.", RequestKind::Other },
        { "relative/script.js", RequestKind::Script },
    };
    for (const auto& [url, kind] : cases)
        EXPECT_EQ(kind_from_extension(url), kind) << url;
}

TEST(PageQueries, DecodingScriptMessages)
{
    using message::Ids;
    using message::Page;
    // No expected value means that decoding must fail.
    struct Case {
        std::string_view text;
        std::optional<ScriptMessage> expected;
    };
    // A message may be an object with its keys in any order or an array that starts with the type.
    // Fields the type does not use are ignored, even with a wrong type, and absent lists decode as
    // empty, but a repeated "type" or "url" is refused, as is anything after the first JSON value.
    // Repeated class names are kept as sent.
    const Case cases[] = {
        { R"({"v":1,"url":"https://a.test/","type":"page"})", Page { "https://a.test/" } },
        { R"({"type":"page","v":"anything","url":"u","classes":7})", Page { "u" } },
        { R"({"v":1,"url":"u","ids":["x"],"type":"ids"})", Ids { "u", {}, { "x" } } },
        { R"({"type":"ids","url":"u","classes":[],"ids":[]})", Ids { "u", {}, {} } },
        { R"({"type":"ids","url":"u","classes":["a","a"],"ids":["b"]})", Ids { "u", { "a", "a" }, { "b" } } },
        { R"(  ["page","u"]  )", Page { "u" } },
        { R"(["ids","u",["c"]])", Ids { "u", { "c" }, {} } },
        { R"(["ids","u",["c"],["i"]])", Ids { "u", { "c" }, { "i" } } },
        { R"(["page","u","v"])", std::nullopt },
        { R"(["ids","u",[],[],[]])", std::nullopt },
        { R"({"type":"Page","url":"u"})", std::nullopt },
        { R"({"type":"frame","url":"u"})", std::nullopt },
        { R"({"url":"u"})", std::nullopt },
        { R"({"type":"page"})", std::nullopt },
        { R"({"type":"page","url":3})", std::nullopt },
        { R"({"type":"page","url":"u","url":"v"})", std::nullopt },
        { R"({"type":"page","type":"page","url":"u"})", std::nullopt },
        { R"({"type":"ids","url":"u","ids":["a",1]})", std::nullopt },
        { R"({"type":"page","url":"u"} {"type":"page","url":"u"})", std::nullopt },
        { R"("page")", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        auto decoded = decode_script_message(c.text);
        if (c.expected) {
            // The error is read just when decoding failed, since googletest evaluates the streamed
            // message on failure alone. Being fatal, the assertion also guards the dereference on
            // the next line.
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
    // Both texts are well-formed JSON and neither is a message, so both fail and the reasons are
    // compared instead. Equal errors would mean that 127 and 128 levels of nesting are treated
    // alike.
    std::string deep = std::string(127, '[') + std::string(127, ']');
    std::string deeper = std::string(128, '[') + std::string(128, ']');
    EXPECT_NE(decode_script_message(deep).error(), decode_script_message(deeper).error()) << "depth limit 127";
}

// Lists whose only element hiding is for named sites: a page message gets an answer only where there is something to
// hide, since no class or id the page could report would be hidden.
struct SpecificOnly : BlockerFixture {
    SpecificOnly()
        : BlockerFixture(Pages::config())
    {
        seed_unscheduled(*blocker, "easyprivacy", "site.test##.site-ad\n||tracker.example^\n");
        seed_unscheduled(*blocker, "social-blocking", "||social.example^$third-party\n");
        // The "#banner" rule sits in the list that takes effect at the strong level, so its reply
        // for strong.test needs both the right site and the right level.
        seed_unscheduled(*blocker, "easylist", "||strong-ads.example^\nstrong.test###banner\n");
        EXPECT_EQ(run(apply_engines(blocker)), std::nullopt);
    }
};

TEST(PageQueries, APageIsAnsweredOnlyWhereItsClassesAndIdsCouldBeHidden)
{
    SpecificOnly p;
    struct Case {
        std::string_view url;
        std::optional<std::string_view> reply;
    };
    const Case cases[] = {
        { "https://plain.test/", std::nullopt },
        { "https://www.site.test/page", R"({"generichide":false,"hide":[".site-ad"]})" },
        { "https://strong.test/", R"({"generichide":false,"hide":["#banner"]})" },
        { "https://quiet.test/", std::nullopt },
    };
    for (const auto& c : cases) {
        // No reply at all and a reply with an empty "hide" are different results, so the
        // comparison keeps the optional instead of falling back to an empty string.
        auto reply = hiding_reply(*p.blocker, page_message(c.url));
        EXPECT_EQ(reply, c.reply ? std::optional<std::string>(*c.reply) : std::nullopt) << c.url;
    }
    // "site-ad" and "banner" do occur in these lists, but for other sites, so reporting them from
    // plain.test finds nothing.
    EXPECT_EQ(
        hiding_reply(*p.blocker, ids_message("https://plain.test/", { "ad", "site-ad" }, { "banner" })), std::nullopt);
}

TEST(PageQueries, ElementHidingReplies)
{
    Pages p;
    EXPECT_EQ(without_generic(p.reply(page_message("https://www.site.test/page"))),
        R"({"generichide":false,"hide":[".site-ad"]})");
    EXPECT_EQ(without_generic(p.reply(page_message("https://plain.test/"))), R"({"generichide":false,"hide":[]})")
        << "nothing to hide yet, but the lists hide by class and id: the answer asks for the page's classes and ids";
    // A page exempt from generic hiding still gets an answer, with the flag set. Only the Off
    // level in the next check leaves a page message of this fixture unanswered.
    EXPECT_EQ(p.reply(page_message("https://nogeneric.test/")), R"({"generichide":true,"hide":[]})");
    EXPECT_EQ(p.reply(page_message("https://quiet.test/")), std::nullopt) << "Off";

    EXPECT_EQ(
        p.reply(ids_message("https://plain.test/", { "ad", "none" }, { "sponsor" })), R"({"hide":[".ad","#sponsor"]})");
    EXPECT_EQ(p.reply(ids_message("https://site.test/", { "ad" }, { "sponsor" })), R"({"hide":["#sponsor"]})")
        << "the page's exceptions are left out";
    // Classes and ids are looked up among the generic selectors, so a page exempt from those gets
    // no reply to the same class that plain.test has hidden.
    EXPECT_EQ(p.reply(ids_message("https://nogeneric.test/", { "ad" }, {})), std::nullopt);
    EXPECT_EQ(p.reply(ids_message("https://quiet.test/", { "ad" }, {})), std::nullopt);
    EXPECT_EQ(p.reply(ids_message("https://plain.test/", { "none" }, {})), std::nullopt);
    EXPECT_EQ(p.reply("{not json"), std::nullopt);

    // The 2000 fillers put "ad" at index 2000, one past the bound. Written to index 1999 it
    // becomes the last entry that is read, and is found. The fillers are all the same name, so
    // repeats count towards the bound.
    std::vector<std::string> many(2000, "filler");
    many.push_back("ad");
    EXPECT_EQ(p.reply(ids_message("https://plain.test/", many, {})), std::nullopt) << "the 2001st is dropped";
    many[1999] = "ad";
    EXPECT_EQ(p.reply(ids_message("https://plain.test/", many, {})), R"({"hide":[".ad"]})");

    // The same two steps without JSON. The exceptions found for the page have to be handed to the
    // lookup by the caller; with ".ad" among them, the class "ad" hides nothing. For quiet.test
    // the result is empty even with no exceptions passed, because the level decides.
    CosmeticAnswer answer = cosmetic_for(*p.blocker, "https://site.test/");
    EXPECT_EQ(answer.exceptions, std::vector<std::string> { ".ad" });
    std::vector<std::string> classes { "ad" };
    EXPECT_TRUE(hidden_selectors_for(*p.blocker, "https://site.test/", classes, {}, answer.exceptions).empty());
    EXPECT_TRUE(hidden_selectors_for(*p.blocker, "https://quiet.test/", classes, {}, {}).empty());
}

// The Pages lists with more generic selectors keyed by a class or an id than a page answer gives whole, by the same
// two keys.
struct ManyGeneric : BlockerFixture {
    ManyGeneric()
        : BlockerFixture(Pages::config())
    {
        std::string list = "##.ad\n###sponsor\nsite.test##.site-ad\nsite.test#@#.ad\n@@||nogeneric.test^$generichide\n";
        // Together with ".ad" and "#sponsor" this makes two selectors more than the bound. All the
        // added ones start from the class "ad", so the number of selectors grows while the keys
        // stay the same two.
        for (size_t i = 0; i < max_listed_generic_selectors; ++i)
            list += fmt::format("##.ad > .slot-{}\n", i);
        seed_unscheduled(*blocker, "easyprivacy", list);
        seed_unscheduled(*blocker, "social-blocking", "||social.example^$third-party\n");
        seed_unscheduled(*blocker, "easylist", "||strong-ads.example^\n");
        EXPECT_EQ(run(apply_engines(blocker)), std::nullopt);
    }

    std::optional<std::string> reply(std::string_view text) { return hiding_reply(*blocker, text); }
};

// Where the lists key few generic selectors by a class or an id, the page answer gives them all (but the page's
// exceptions), to be hidden by the frame's style sheet with nothing reported; where they key more, it gives the filter
// of their keys instead. A page that may not hide generically gets neither.
TEST(PageQueries, FewGenericSelectorsComeWholeInThePageAnswer)
{
    Pages p;
    struct Case {
        std::string_view url;
        std::optional<std::string_view> reply;
    };
    // The exception of site.test removes ".ad" from "generic" there, while its own ".site-ad" goes
    // under "hide" and not among the generic ones.
    const Case cases[] = {
        { "https://plain.test/", R"({"generic":[".ad","#sponsor"],"generichide":false,"hide":[]})" },
        { "https://www.site.test/page", R"({"generic":["#sponsor"],"generichide":false,"hide":[".site-ad"]})" },
        { "https://nogeneric.test/", R"({"generichide":true,"hide":[]})" },
        { "https://quiet.test/", std::nullopt },
    };
    for (const auto& c : cases) {
        auto reply = p.reply(page_message(c.url));
        EXPECT_EQ(reply, c.reply ? std::optional<std::string>(*c.reply) : std::nullopt) << c.url;
    }
    // A frame that reports all the same is answered as before.
    EXPECT_EQ(p.reply(ids_message("https://plain.test/", { "ad" }, { "sponsor" })), R"({"hide":[".ad","#sponsor"]})");

    ManyGeneric many;
    // A missing answer is parsed as JSON null, which contains no key. The check for "keys" then
    // fails with a readable message, where parsing an empty text would throw.
    auto reply = nlohmann::json::parse(many.reply(page_message("https://plain.test/")).value_or("null"));
    EXPECT_FALSE(reply.contains("generic")) << reply;
    EXPECT_TRUE(reply.contains("keys")) << reply;

    // The bound counts the selectors of every list; one listed by two lists is given once.
    auto set_of = [](const std::vector<std::string>& lists) {
        // Makes one engine for each text, in the order given, without a blocker or cache folder.
        // They may share a name because these checks look at the selectors alone.
        EngineSet set;
        for (const auto& text : lists)
            set.engines.push_back(ListEngine { "list", adblock_test::engine_of(text) });
        return set;
    };
    // Two lists of half the bound each, one keyed by class and one by id, that fill it exactly
    // when put together. This counts on an even bound: with 101, the halves of 50 would give 100
    // and the size check below would fail.
    std::string half, other;
    for (size_t i = 0; i < max_listed_generic_selectors / 2; ++i) {
        half += fmt::format("##.promo-{} > a\n", i);
        other += fmt::format("###slot-{}\n", i);
    }
    // The site's own selector and "div.ad" are added to show that neither is listed nor counted;
    // either one would push the total past the bound.
    auto listed = listed_generic_selectors(set_of({ half, other + "example.test##.local\n##div.ad\n" }));
    ASSERT_EQ(listed.size(), max_listed_generic_selectors);
    // The result follows the order of the lists and of the lines within them, so the first class
    // of the first list leads and the last id of the second ends it.
    EXPECT_EQ(listed.front(), ".promo-0 > a");
    EXPECT_EQ(listed.back(), fmt::format("#slot-{}", max_listed_generic_selectors / 2 - 1));
    EXPECT_EQ(listed_generic_selectors(set_of({ half, half })).size(), max_listed_generic_selectors / 2);
    // One selector past the bound empties the result instead of cutting it short. The next check
    // gets the same empty result from lists with nothing to give, so empty alone does not tell the
    // two apart.
    EXPECT_TRUE(listed_generic_selectors(set_of({ half, other, "##.one-more\n" })).empty());
    EXPECT_TRUE(listed_generic_selectors(set_of({ "example.test##.local\n##div.ad\n" })).empty());
}

// The page answer of lists with many generic selectors carries the filter the frame tests its classes and ids with
// before it reports them: every key of the lists in effect for the page passes it, other names (nearly always) do
// not, and a page that may not hide generically, or whose lists key nothing, gets none.
TEST(PageQueries, TheKeyFilterPassesTheKeysOfTheListsInEffect)
{
    ManyGeneric p;
    // Folds three outcomes into one string: the filter itself, "none" for an answer without a
    // filter, and "no answer". The return type is spelled out so that the literal and the strings
    // agree.
    auto keys_of = [&](std::string_view url) -> std::string {
        auto reply = p.reply(page_message(url));
        if (!reply)
            return "no answer";
        auto json = nlohmann::json::parse(*reply);
        return json.contains("keys") ? json["keys"].get<std::string>() : std::string("none");
    };
    std::string filter = keys_of("https://plain.test/");
    ASSERT_GE(filter.size(), 256u);
    EXPECT_EQ(filter.find_first_not_of("0123456789abcdef"), std::string::npos) << filter;
    EXPECT_EQ(keys_of("https://www.site.test/page"), filter) << "the level's filter, whatever the site";
    EXPECT_TRUE(generic_key_filter_passes(filter, '.', "ad"));
    EXPECT_TRUE(generic_key_filter_passes(filter, '#', "sponsor"));
    EXPECT_FALSE(generic_key_filter_passes(filter, '#', "ad")) << "a class key is not an id key";
    EXPECT_FALSE(generic_key_filter_passes(filter, '.', "sponsor"));
    // The filter may let through a name that no list keys, which costs a needless report, so up to
    // 2 of 1000 are accepted here. The opposite error is not tolerated: a key that fails would
    // leave its element visible.
    size_t passed = 0;
    for (int i = 0; i < 1000; ++i)
        passed += generic_key_filter_passes(filter, '.', fmt::format("story-{}", i));
    EXPECT_LE(passed, 2u) << "of a thousand names no list keys";
    EXPECT_EQ(keys_of("https://nogeneric.test/"), "none");
    EXPECT_EQ(keys_of("https://quiet.test/"), "no answer");
    SpecificOnly specific;
    EXPECT_EQ(hiding_reply(*specific.blocker, page_message("https://www.site.test/page")),
        R"({"generichide":false,"hide":[".site-ad"]})")
        << "no generic keys, no filter";

    // A bigger table: every key passes, and the filter grows with the table.
    EngineSet set;
    std::string list;
    // Each round adds one class and one id, 10000 keys in all.
    for (int i = 0; i < 5000; ++i)
        list += fmt::format("##.promo-{}\n###slot_{}\n", i, i);
    engine::FilterSet filters;
    filters.add_list(list, engine::ParseFormat::Standard);
    // The filters are moved into the engine, so the set built above must not be read after this
    // line.
    set.engines.push_back(ListEngine { "big", engine::Engine(std::move(filters)) });
    std::string big = generic_key_filter(set);
    // A hexadecimal digit carries 4 bits, so this asks for at least 12 bits per key: 120000 bits,
    // or 30000 digits, for the 10000 keys.
    EXPECT_GE(big.size() * 4, 10000u * 12);
    // Misses are added up and checked once, so a broken filter gives one failure and not
    // thousands.
    size_t missed = 0;
    for (int i = 0; i < 5000; ++i) {
        missed += !generic_key_filter_passes(big, '.', fmt::format("promo-{}", i));
        missed += !generic_key_filter_passes(big, '#', fmt::format("slot_{}", i));
    }
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(generic_key_filter(EngineSet {}), "");
}

TEST(PageQueries, RequestsAreJudgedByThePagesHost)
{
    Pages p;
    // The kind is passed as Unknown, which leaves it to the code under test to work with the
    // address alone.
    auto check = [&](std::string url, std::string page, bool top = false) {
        return classify_request(*p.blocker, RequestInfo { std::move(url), std::move(page), RequestKind::Unknown, top });
    };
    // A verdict names the list that blocked and that list's purpose, so these checks also fail
    // when the right request is blocked by the wrong list.
    EXPECT_EQ(check("https://tracker.example/t.js", "https://news.test/"),
        (RequestVerdict { true, "easyprivacy", SourcePurpose::Privacy }));
    EXPECT_EQ(check("https://tracker.example/t.js", "https://quiet.test/"), RequestVerdict::not_blocked());
    EXPECT_EQ(check("https://strong-ads.example/a.png", "https://strong.test/"),
        (RequestVerdict { true, "easylist", SourcePurpose::Ads }));
    // Same request as the one before, but news.test has the light level, where the easylist rule
    // does not apply.
    EXPECT_EQ(check("https://strong-ads.example/a.png", "https://news.test/"), RequestVerdict::not_blocked());
    // Top-level, or without a page: the request's own host decides.
    EXPECT_EQ(check("https://quiet.test/t.js", ""), RequestVerdict::not_blocked());
    EXPECT_EQ(check("https://social.example/w.js", "https://quiet.test/"), RequestVerdict::not_blocked());
    EXPECT_EQ(check("https://social.example/w.js", "https://news.test/"),
        (RequestVerdict { true, "social-blocking", SourcePurpose::Social }));
}

TEST(PageQueries, PageMessagesFromTheChannel)
{
    Pages p;
    std::string const page = page_message("https://www.site.test/page");
    EXPECT_EQ(answer_page_message(nullptr, { page, "https://www.site.test" }), std::nullopt);
    // The origin has to match the host of the address in the message; letter case and the port
    // make no difference.
    EXPECT_EQ(without_generic(answer_page_message(p.blocker, { page, "https://WWW.Site.Test:443" })),
        R"({"generichide":false,"hide":[".site-ad"]})");
    // A page may only ask about its own host.
    EXPECT_EQ(answer_page_message(p.blocker, { page, "https://evil.test" }), std::nullopt);
    // Browsers write an opaque origin, such as that of a sandboxed frame, as the word "null". It
    // names no host, so it matches no page.
    EXPECT_EQ(answer_page_message(p.blocker, { page, "null" }), std::nullopt);
    EXPECT_EQ(
        answer_page_message(p.blocker, { page_message("https://www.site.test/page\"x"), "https://www.site.test" }),
        std::nullopt)
        << "undecodable";

    // At most 500 entries per message.
    std::vector<std::string> many(500, "filler");
    // "ad" becomes entry 501 and is not looked up. ElementHidingReplies shows hiding_reply reading
    // up to 2000, so this lower bound belongs to the channel. The check after it sends "ad" alone
    // and gets a reply, which pins the missing one on the bound.
    many.push_back("ad");
    EXPECT_EQ(answer_page_message(p.blocker, { ids_message("https://plain.test/", many, {}), "https://plain.test" }),
        std::nullopt);
    EXPECT_EQ(
        answer_page_message(p.blocker, { ids_message("https://plain.test/", { "ad" }, {}), "https://plain.test" }),
        R"({"hide":[".ad"]})");

    // Fixture mode: the frame's own host is checked as it is, then the lists see the page's public address.
    PublicAddress public_address = [](std::string_view url) {
        std::string text(url);
        if (text.starts_with("http://127.0.0.1:8080/fixture/"))
            return "https://www." + text.substr(30);
        return text;
    };
    std::string internal = R"({"v":1,"type":"page","url":"http://127.0.0.1:8080/fixture/site.test/page"})";
    EXPECT_EQ(without_generic(answer_page_message(p.blocker, { internal, "http://127.0.0.1:8080" }, public_address)),
        R"({"generichide":false,"hide":[".site-ad"]})");
    EXPECT_EQ(without_generic(answer_page_message(p.blocker, { internal, "http://127.0.0.1:8080" })),
        R"({"generichide":false,"hide":[]})")
        << "unmapped, the internal address gets none of site.test's rules";
    EXPECT_EQ(answer_page_message(p.blocker, { internal, "http://elsewhere.test" }, public_address), std::nullopt);
    EXPECT_EQ(answer_page_message(p.blocker, { "[\"page\"", "http://127.0.0.1:8080" }, public_address), std::nullopt);
}
