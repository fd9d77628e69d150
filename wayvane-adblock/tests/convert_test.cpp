#include "wayvane_adblock/engine/convert.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock::engine;

namespace {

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
    Case const cases[] = {
        { "||ads.example.com^", "^[^:]+:(//)?([^/]+\\.)?ads\\.example\\.com([^a-zA-Z0-9_.%-].*)?$" },
        { "||ads.com/banner^x", "^[^:]+:(//)?([^/]+\\.)?ads\\.com/banner[^a-zA-Z0-9_.%-]x" },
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
    for (auto const& c : cases) {
        auto filter = url_filter_for(network_of(c.line));
        EXPECT_EQ(filter, c.url_filter ? std::optional<std::string>(*c.url_filter) : std::nullopt) << c.line;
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
    EXPECT_EQ(conversion->skipped, 4u);
    auto const& rules = conversion->rules;
    ASSERT_EQ(rules.size(), 6u);

    EXPECT_EQ(rules[0].action.type, RuleActionType::Block);
    EXPECT_EQ(rules[0].trigger.if_domain, (std::vector<std::string> { "a.com", "b.com" }));
    EXPECT_EQ(rules[0].trigger.resource_type,
        (std::vector<RuleResourceType> { RuleResourceType::Image, RuleResourceType::Script }));
    EXPECT_EQ(rules[0].trigger.load_type, std::vector { RuleLoadType::ThirdParty });

    EXPECT_EQ(rules[1].action.type, RuleActionType::IgnorePreviousRules);
    EXPECT_EQ(rules[1].trigger.url_filter_is_case_sensitive, true);
    EXPECT_EQ(rules[1].trigger.resource_type, std::vector { RuleResourceType::Raw });
    EXPECT_EQ(rules[1].trigger.load_type, std::vector { RuleLoadType::FirstParty });

    EXPECT_EQ(rules[2].trigger.resource_type, std::vector { RuleResourceType::Popup });

    EXPECT_EQ(rules[3].action.type, RuleActionType::CssDisplayNone);
    EXPECT_EQ(rules[3].action.selector, ".ad");
    EXPECT_EQ(rules[3].trigger.url_filter, ".*");
    EXPECT_EQ(rules[3].trigger.if_domain, std::vector<std::string> { "site.org" });
    EXPECT_EQ(rules[4].trigger.unless_domain, std::vector<std::string> { "site.org" });
    EXPECT_FALSE(rules[4].trigger.if_domain);

    // The engine's own exception comes last, once, when anything blocks.
    EXPECT_EQ(rules[5], first_party_document_exception());
    EXPECT_EQ(rules[5].trigger.url_filter, ".*");
    EXPECT_EQ(rules[5].trigger.resource_type, std::vector { RuleResourceType::Document });
    EXPECT_EQ(rules[5].trigger.load_type, std::vector { RuleLoadType::FirstParty });
    EXPECT_EQ(rules[5].action.type, RuleActionType::IgnorePreviousRules);
}

TEST(Convert, NoDocumentExceptionWithoutBlockingRules)
{
    FilterSet set;
    set.add_list("site.org##.ad\n@@||x.org^\n", ParseFormat::Standard);
    auto conversion = convert_to_content_rules(set);
    ASSERT_TRUE(conversion);
    for (auto const& rule : conversion->rules)
        EXPECT_NE(rule, first_party_document_exception());
}
