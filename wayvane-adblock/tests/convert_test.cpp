/*
 * Checks how Adblock filter lines turn into WebKit content blocker rules. Lines are parsed into a
 * FilterSet; then either url_filter_for gives the address pattern of one network filter, or
 * convert_to_content_rules turns the whole set into rules and counts the filters it could not
 * carry over exactly. The tests go from patterns alone, through running them on sample addresses,
 * to full rules with types, domains, order and precedence. A block without an exact form is
 * narrowed or dropped, while an exception may be widened.
 */
#include "wayvane_adblock/engine/convert.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace wayvane_adblock::engine;

namespace {

// Returns the filter by value, since the set ends with the call. A line that gives none is
// reported by the expectation, which unlike an assertion may stand in a function that returns a
// value; the default filter avoids front() on an empty container.
NetworkFilter network_of(std::string_view line)
{
    FilterSet set;
    set.add_line(line, ParseFormat::Standard);
    EXPECT_EQ(set.network().size(), 1u) << line;
    return set.network().empty() ? NetworkFilter {} : set.network().front();
}

} // namespace

TEST(Convert, UrlFilters)
{
    struct Case {
        std::string_view line;
        std::optional<std::string_view> url_filter;
    };
    // The "||" start becomes a scheme, a colon, optional slashes and an optional run of subdomains
    // ending in a dot; "^" becomes a character other than a letter, digit, "_", ".", "%" or "-".
    // So "||ads.example.com^" needs a character after ".com", while after a wildcard or a path the
    // closing separator may also be the end. A filter with options alone becomes ".*". An expected
    // nullopt means the pattern is refused.
    const Case cases[] = {
        { "||ads.example.com^", "^[^:]+:(//)?([^/]+\\.)?ads\\.example\\.com[^a-zA-Z0-9_.%-]" },
        { "||ads.com/banner^x", "^[^:]+:(//)?([^/]+\\.)?ads\\.com/banner[^a-zA-Z0-9_.%-]x" },
        // A path can be the address's last part, so its closing separator still matches the end.
        { "||ads.com/banner^", "^[^:]+:(//)?([^/]+\\.)?ads\\.com/banner([^a-zA-Z0-9_.%-].*)?$" },
        { "||ads*.com^", "^[^:]+:(//)?([^/]+\\.)?ads.*\\.com([^a-zA-Z0-9_.%-].*)?$" },
        { "|https://x.org/a*b|", "^https://x\\.org/a.*b$" },
        { "/ad.gif^|", "/ad\\.gif([^a-zA-Z0-9_.%-])?$" },
        { "/a+b?(c)[d]$script", "/a\\+b\\?\\(c\\)\\[d\\]" },
        { "$third-party,domain=x.org", ".*" },
        { "/ad{1}", std::nullopt },
        { "/caf\xc3\xa9/", std::nullopt },
        // Regular expressions inside WebKit's subset pass, translated where needed.
        { "/^https?:\\/\\/x\\.org\\/\\d+\\/$/", "^https?://x\\.org/[0-9]+/$" },
        { "/ads[\\w-]*\\.js/", "ads[a-zA-Z0-9_-]*\\.js" },
        { "/(a|b)\\.js/", std::nullopt },
        { "/a{2,}/", std::nullopt },
        { "/a\\bb/", std::nullopt },
        { "/(?=a)b/", std::nullopt },
        { "/a.*?b/", std::nullopt },
        { "/a^b/", std::nullopt },
        { "/a$b/", std::nullopt },
        { "/(a)\\1/", std::nullopt },
    };
    for (const auto& c : cases) {
        auto filter = url_filter_for(network_of(c.line));
        EXPECT_EQ(filter, c.url_filter ? std::optional<std::string>(*c.url_filter) : std::nullopt) << c.line;
    }
}

// What a converted filter blocks, as the engine reads it: any match within the address as the engine is given it (an
// address of a page's load always has a path).
TEST(Convert, HostFiltersMatchTheAddressesTheirFilterNames)
{
    struct Case {
        std::string_view line;
        std::string_view address;
        bool blocked;
    };
    // "ads.example.community" fails because the "m" after ".com" is no separator, and
    // "ads.example.com.evil.org" because "." is none either, while the ":" before a port is one.
    // "badads" fails because the optional subdomain part must end in a dot, and names in a path or
    // query fail because that part cannot cross a slash. The wildcard in "||ads*.com^" can.
    const Case cases[] = {
        { "||ads.example.com^", "https://ads.example.com/", true },
        { "||ads.example.com^", "https://ads.example.com:8443/a.js", true },
        { "||ads.example.com^", "http://cdn.ads.example.com/x?y=1", true },
        { "||ads.example.com^", "wss://ads.example.com/socket", true },
        { "||ads.example.com/", "https://ads.example.com/", true },
        { "||ads.example.com^", "https://ads.example.community/", false },
        { "||ads.example.com^", "https://badads.example.com/", false },
        { "||ads.example.com^", "https://ads.example.com.evil.org/", false },
        { "||ads.example.com^", "https://site.org/?u=ads.example.com/", false },
        { "||ads.example.com^", "https://site.org/ads.example.com/", false },
        { "||ads.com/banner^", "https://ads.com/banner", true },
        { "||ads.com/banner^", "https://ads.com/banner?x=1", true },
        { "||ads.com/banner^", "https://ads.com/banners", false },
        { "||ads*.com^", "https://ads.x.org/a.com", true },
    };
    for (const auto& c : cases) {
        auto filter = url_filter_for(network_of(c.line));
        ASSERT_TRUE(filter) << c.line;
        // A search, not a whole match, so only the anchors in the pattern itself tie it to the
        // ends of the address.
        bool matched = std::regex_search(std::string(c.address), std::regex(*filter, std::regex::ECMAScript));
        EXPECT_EQ(matched, c.blocked) << c.line << " on " << c.address;
    }
}

TEST(Convert, RulesFromFilters)
{
    FilterSet set;
    set.add_list("||ads.com^$third-party,script,image,domain=a.com|b.com\n"
                 "@@||ads.com/ok$~third-party,xhr,match-case\n"
                 "||x.com^$domain=a.com|~b.a.com\n" // both lists: no exact form
                 "@@||site.com^$generichide\n" // element hiding only
                 "/(a|b)/\n"
                 "||pop.com^$popup\n"
                 "site.org##.ad\n"
                 "~site.org##.gen\n"
                 "site.org#@#.ad\n",
        ParseFormat::Standard);
    auto conversion = convert_to_content_rules(set);
    ASSERT_TRUE(conversion);
    // Of the nine lines, five give one rule each. The four skipped are the filter with both domain
    // lists, the generichide exception, the regular expression with an alternation and the "#@#"
    // exception.
    EXPECT_EQ(conversion->skipped, 4u);
    const auto& rules = conversion->rules;
    ASSERT_EQ(rules.size(), 6u);

    EXPECT_EQ(rules[0].rule.action.type, RuleActionType::Block);
    EXPECT_EQ(rules[0].rule.trigger.if_domain, (std::vector<std::string> { "a.com", "b.com" }));
    // Types come in the converter's own order, not the filter's: "script,image" gives Image before
    // Script.
    EXPECT_EQ(rules[0].rule.trigger.resource_type,
        (std::vector<RuleResourceType> { RuleResourceType::Image, RuleResourceType::Script }));
    EXPECT_EQ(rules[0].rule.trigger.load_type, std::vector { RuleLoadType::ThirdParty });

    EXPECT_EQ(rules[1].rule.action.type, RuleActionType::IgnorePreviousRules);
    EXPECT_EQ(rules[1].rule.trigger.url_filter_is_case_sensitive, true);
    // An exception may widen to Raw, which also covers pings and other loads; a block naming only
    // xmlhttprequest gets no rule.
    EXPECT_EQ(rules[1].rule.trigger.resource_type, std::vector { RuleResourceType::Raw });
    EXPECT_EQ(rules[1].rule.trigger.load_type, std::vector { RuleLoadType::FirstParty });

    EXPECT_EQ(rules[2].rule.trigger.resource_type, std::vector { RuleResourceType::Popup });

    EXPECT_EQ(rules[3].rule.action.type, RuleActionType::CssDisplayNone);
    EXPECT_EQ(rules[3].rule.action.selector, ".ad");
    EXPECT_EQ(rules[3].rule.trigger.url_filter, ".*");
    EXPECT_EQ(rules[3].rule.trigger.if_domain, std::vector<std::string> { "site.org" });
    EXPECT_EQ(rules[4].rule.trigger.unless_domain, std::vector<std::string> { "site.org" });
    EXPECT_FALSE(rules[4].rule.trigger.if_domain);

    // The engine's own exception comes last, once, when anything blocks.
    EXPECT_EQ(rules[5].rule, first_party_document_exception());
    // The fields are checked one by one too, since comparing with the helper alone would still
    // pass if the helper's own content changed.
    EXPECT_EQ(rules[5].rule.trigger.url_filter, ".*");
    EXPECT_EQ(rules[5].rule.trigger.resource_type, std::vector { RuleResourceType::Document });
    EXPECT_EQ(rules[5].rule.trigger.load_type, std::vector { RuleLoadType::FirstParty });
    EXPECT_EQ(rules[5].rule.action.type, RuleActionType::IgnorePreviousRules);
}

// Neither a hiding rule nor an exception can stop a page load, so the exception for first-party
// documents would have nothing to undo.
TEST(Convert, NoDocumentExceptionWithoutBlockingRules)
{
    FilterSet set;
    set.add_list("site.org##.ad\n@@||x.org^\n", ParseFormat::Standard);
    auto conversion = convert_to_content_rules(set);
    ASSERT_TRUE(conversion);
    for (const auto& converted : conversion->rules)
        EXPECT_NE(converted.rule, first_party_document_exception());
}

namespace {

// One filter line and the rules it must give. A line can give rules and still be inexact, when one
// part of it converts and another is dropped.
struct ConvertedCase {
    std::string_view line;
    // Each rule as its resource types (empty: none named) and its address filter.
    std::vector<std::pair<std::vector<RuleResourceType>, std::string_view>> rules;
    bool exact;
};

// Reduces rules to types and pattern, in rule order. The document exception belongs to no filter,
// so it is left out here rather than repeated in the expectation of each blocking case.
std::vector<std::pair<std::vector<RuleResourceType>, std::string>> rules_of(const Conversion& conversion)
{
    std::vector<std::pair<std::vector<RuleResourceType>, std::string>> out;
    for (const auto& converted : conversion.rules) {
        if (converted.rule == first_party_document_exception())
            continue;
        out.emplace_back(converted.rule.trigger.resource_type.value_or(std::vector<RuleResourceType> {}),
            converted.rule.trigger.url_filter);
    }
    return out;
}

} // namespace

TEST(Convert, BlockingRulesNeverBlockMoreThanTheirFilter)
{
    using T = RuleResourceType;
    // The first pattern takes any scheme, the others only WebSocket or only HTTP addresses. Fixing
    // the scheme lets a Raw rule cover WebSockets alone or leave them out.
    std::string_view const host_x = R"(^[^:]+:(//)?([^/]+\.)?x\.com[^a-zA-Z0-9_.%-])";
    std::string_view const ws_x = R"(^wss?://([^/]+\.)?x\.com[^a-zA-Z0-9_.%-])";
    std::string_view const http_x = R"(^https?://([^/]+\.)?x\.com[^a-zA-Z0-9_.%-])";
    // Raw is absent because "~websocket" needs it in a separate rule with a narrower pattern. The
    // order matters, since the vectors are compared element by element.
    const std::vector<T> page_types { T::Document, T::Image, T::StyleSheet, T::Script, T::Font, T::Media };
    // With "$~xmlhttprequest" the page types keep the plain host pattern and WebSockets become Raw
    // on "ws:" and "wss:"; pings and other loads are given up, as Raw on HTTP addresses would also
    // block the excluded requests. "$object" alone gives nothing because a Document rule would
    // block ordinary frames too.
    const ConvertedCase cases[] = {
        // WebKit's "raw" is requests, WebSockets, pings and other loads at once: no filter naming only some of
        // them may become a plain "raw" rule.
        { "$ping,third-party", {}, false },
        { "||x.com^$xmlhttprequest", {}, false },
        { "||x.com^$ping,other", {}, false },
        { "||x.com^$xmlhttprequest,websocket,ping,other", { { { T::Raw }, host_x } }, true },
        // WebSockets are the raw loads of "ws:" and "wss:" addresses.
        { "||x.com^$websocket", { { { T::Raw }, ws_x } }, true },
        { "$websocket,domain=a.com", { { { T::Raw }, "^wss?:.*" } }, true },
        { "/ws_client?zone=gen$websocket", { { { T::Raw }, R"(^wss?:.*/ws_client\?zone=gen)" } }, true },
        { "|wss://x.com/$websocket", { { { T::Raw }, R"(^wss://x\.com/)" } }, true },
        { "/^wss?:\\/\\/x\\.com\\//$websocket", { { { T::Raw }, R"(^wss?://x\.com/)" } }, true },
        { "||x.com^$script,websocket", { { { T::Script }, host_x }, { { T::Raw }, ws_x } }, true },
        // A pattern that could match inside the scheme, or that names another scheme, has no exact form.
        { "ws.com/$websocket", {}, false },
        { "|https://x.com/$websocket", {}, false },
        { "/x\\.com/$websocket", {}, false },
        { "||x.com^$xmlhttprequest,websocket", { { { T::Raw }, ws_x } }, false },
        // Everything but WebSockets: the raw loads of "http:" and "https:" addresses.
        { "||x.com^$~websocket", { { page_types, host_x }, { { T::Raw }, http_x } }, true },
        { "||x.com^$~xmlhttprequest", { { page_types, host_x }, { { T::Raw }, ws_x } }, false },
        // Object content loads as a frame in WebKit, never as media.
        { "||x.com^$object", {}, false },
        { "||x.com^$media", { { { T::Media }, host_x } }, true },
        { "||x.com^$object,subdocument", { { { T::Document }, host_x } }, true },
        { "||x.com^$script,object", { { { T::Script }, host_x } }, false },
        // Filters without type options keep their single rule for every type.
        { "||x.com^", { { {}, host_x } }, true },
        { "||x.com^$~script", { { { T::Document, T::Image, T::StyleSheet, T::Font, T::Raw, T::Media }, host_x } },
            true },
        // An exception may let through a little more than it names.
        { "@@||x.com^$ping", { { { T::Raw }, host_x } }, true },
        { "@@||x.com^$websocket", { { { T::Raw }, host_x } }, true },
        { "@@||x.com^$object", { { { T::Media }, host_x } }, true },
    };
    for (const auto& c : cases) {
        FilterSet set;
        set.add_line(c.line, ParseFormat::Standard);
        ASSERT_EQ(set.network().size(), 1u) << c.line;
        auto conversion = convert_to_content_rules(set);
        ASSERT_TRUE(conversion);
        std::vector<std::pair<std::vector<RuleResourceType>, std::string>> expected;
        for (const auto& [types, url_filter] : c.rules)
            expected.emplace_back(types, std::string(url_filter));
        EXPECT_EQ(rules_of(*conversion), expected) << c.line;
        EXPECT_EQ(conversion->skipped, c.exact ? 0u : 1u) << c.line;
    }
}

// In WebKit an exception cancels the rules before it, so position alone cannot protect an
// important block that stands ahead of one; the precedence carries that. Both rules split from one
// important filter need the mark, or half of it could be overridden. An exception marked important
// stays Normal.
TEST(Convert, OnlyImportantBlocksTakePrecedence)
{
    FilterSet set;
    set.add_list("||a.com^$important,script,websocket\n"
                 "@@||a.com^$important\n"
                 "||b.com^\n"
                 "a.com##.ad\n",
        ParseFormat::Standard);
    auto conversion = convert_to_content_rules(set);
    ASSERT_TRUE(conversion);
    std::vector<RulePrecedence> precedence;
    for (const auto& converted : conversion->rules)
        precedence.push_back(converted.precedence);
    // Both rules of the important filter, then the exception, the plain block, the element hiding rule and the
    // document exception.
    EXPECT_EQ(precedence,
        (std::vector { RulePrecedence::Important, RulePrecedence::Important, RulePrecedence::Normal,
            RulePrecedence::Normal, RulePrecedence::Normal, RulePrecedence::Normal }));
}
