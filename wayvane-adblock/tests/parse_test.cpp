/*
 * Feeds filter-list text to a FilterSet, as single lines or whole lists, and reads back its counts
 * and the filters it kept. The first tests cover what kind of filter a line is and how its parts
 * end up in the fields, in both the standard and the hosts format. The later ones use damaged and
 * oversized text. They share one rule: a line that cannot be used adds no filter, is counted as
 * skipped, and leaves the lines around it alone.
 */
#include "wayvane_adblock/engine/filter_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace wayvane_adblock::engine;

namespace {

// Nothing and Skipped both leave the set without a filter, but differ in the counts: blank lines
// and comments raise none of the three counters, while a line that was meant as a filter and
// refused raises skipped.
enum class Kind { Nothing, Network, Cosmetic, Skipped };

struct LineCase {
    std::string_view line;
    Kind kind;
};

// Uses a new set for the one line, so each counter is 0 or 1. The check that they add up to at
// most 1 is what makes the order of the tests below irrelevant.
Kind classify(std::string_view line, ParseFormat format = ParseFormat::Standard)
{
    FilterSet set;
    set.add_line(line, format);
    const auto& c = set.counts();
    EXPECT_LE(c.network + c.cosmetic + c.skipped, 1u) << line;
    if (c.network)
        return Kind::Network;
    if (c.cosmetic)
        return Kind::Cosmetic;
    if (c.skipped)
        return Kind::Skipped;
    return Kind::Nothing;
}

} // namespace

TEST(Parse, LinesAreClassified)
{
    // One option that cannot be honoured refuses the whole line. Dropping just the option would
    // change the meaning: "||x.com^$csp=..." without it would block x.com outright. Selectors are
    // refused for braces written as CSS escapes too, since "\7b" stands for "{" as much as the
    // character itself.
    const LineCase cases[] = {
        { "", Kind::Nothing },
        { "   ", Kind::Nothing },
        { "! comment", Kind::Nothing },
        { "[Adblock Plus 2.0]", Kind::Nothing },
        { "#", Kind::Nothing },
        { "# a hosts-style comment", Kind::Nothing },
        { "||ads.example.com^", Kind::Network },
        { "|https://x.com/ad|", Kind::Network },
        { "/banner/*/img^", Kind::Network },
        { "@@||example.com/ads.js$script", Kind::Network },
        { "/ads[0-9]+\\.js/$script", Kind::Network },
        { "||x.com^$third-party,domain=a.com|~b.a.com,important,match-case", Kind::Network },
        { "@@||site.com^$generichide", Kind::Network },
        { "@@||site.com^$elemhide", Kind::Network },
        { "||x.com^$~script,~image", Kind::Network },
        { "||x.com^$all", Kind::Network },
        { "||x.com^$1p", Kind::Network },
        { "||x.com^$_,script", Kind::Network },
        { "##.ad-banner", Kind::Cosmetic },
        { "example.com,~shop.example.com##div#ad > p", Kind::Cosmetic },
        { "example.com#@#.ad-banner", Kind::Cosmetic },
        { "#@#.ad-banner", Kind::Cosmetic },
        // Options that change what is loaded or that no engine here can honour.
        { "||x.com^$redirect=noopjs", Kind::Skipped },
        { "||x.com^$removeparam=utm_source", Kind::Skipped },
        { "||x.com^$csp=script-src 'none'", Kind::Skipped },
        { "||x.com^$badfilter", Kind::Skipped },
        { "||x.com^$genericblock", Kind::Skipped },
        { "||x.com^$unknownoption", Kind::Skipped },
        { "||x.com^$~important", Kind::Skipped },
        { "||x.com^$generichide", Kind::Skipped }, // generichide only on exceptions
        { "||x.com^$domain=", Kind::Skipped },
        { "||x.com^$domain=google.*", Kind::Skipped },
        { "||x.com^$script,~script", Kind::Skipped }, // no type left
        { "/ads(/", Kind::Skipped }, // a regular expression that does not compile
        { "ads banner", Kind::Skipped },
        // Procedural, scriptlet, injection and HTML filters.
        { "example.com##+js(set-constant, x, 1)", Kind::Skipped },
        { "example.com#@#+js(nobab)", Kind::Skipped },
        { "example.com#?#div:-abp-has(.ad)", Kind::Skipped },
        { "example.com#$#body { color: red }", Kind::Skipped },
        { "example.com#%#window.x = 1", Kind::Skipped },
        { "example.com##div:has-text(Sponsored)", Kind::Skipped },
        { "example.com##.x:style(display: none !important)", Kind::Skipped },
        { "example.com##.x:remove()", Kind::Skipped },
        { "example.com##^script:has-text(ad)", Kind::Skipped },
        { "example.com$$script[data-src]", Kind::Skipped },
        { "google.*##.ad", Kind::Skipped },
        // Selectors that would break out of a style rule.
        { "##.ad { display: block }", Kind::Skipped },
        { "##.ad}body{background:red", Kind::Skipped },
        { "##.ad\\7b body", Kind::Skipped },
        { "##.ad\\00007D", Kind::Skipped },
        { "##.ad\\{", Kind::Skipped },
        // A "#" inside an address is part of a network pattern.
        { "||example.com/page#ad", Kind::Network },
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify(c.line), c.kind) << c.line;
}

TEST(Parse, NetworkFilterFields)
{
    // The set is told to keep the raw lines because the text of the first filter is compared
    // further down.
    FilterSet set(RawLines::Keep);
    set.add_list("||Ads.Example.com^$third-party,domain=A.com|~b.a.com,important\n"
                 "@@|https://x.com/*ad*|$script,image\n"
                 "/Banner/$match-case,~third-party\n"
                 "||x.com^$~script\n"
                 "/ads$/\n",
        ParseFormat::Standard);
    // Fatal, as the filters are read by index from here on, up to index 4.
    ASSERT_EQ(set.network().size(), 5u);
    const auto& a = set.network()[0];
    // The anchor "||" has become a flag, the options are cut off and the rest is in lower case.
    // The raw text checked below keeps the line as written.
    EXPECT_EQ(a.pattern, "ads.example.com^");
    EXPECT_TRUE(a.has(HostAnchor));
    EXPECT_TRUE(a.has(Important));
    EXPECT_FALSE(a.has(Exception));
    EXPECT_EQ(a.party, Party::Third);
    EXPECT_EQ(a.domains.include, std::vector<std::string> { "a.com" });
    // The "~" decides which list a domain goes into and is not stored with it.
    EXPECT_EQ(a.domains.exclude, std::vector<std::string> { "b.a.com" });
    EXPECT_EQ(a.types, default_types_mask);
    EXPECT_EQ(a.raw, "||Ads.Example.com^$third-party,domain=A.com|~b.a.com,important");

    const auto& b = set.network()[1];
    EXPECT_TRUE(b.has(Exception));
    EXPECT_TRUE(b.has(LeftAnchor));
    // "*|" at the end says no more than an unanchored end.
    EXPECT_FALSE(b.has(RightAnchor));
    EXPECT_EQ(b.pattern, "https://x.com/*ad");
    // Naming types replaces the default set, so exactly these two bits remain.
    EXPECT_EQ(b.types, TypeMask(type_bit(RequestType::Script) | type_bit(RequestType::Image)));

    const auto& c = set.network()[2];
    EXPECT_TRUE(c.has(Regex));
    EXPECT_TRUE(c.has(MatchCase));
    // The slashes that mark a regular expression are not part of the pattern. With match-case the
    // capital letter stays, unlike in the first filter.
    EXPECT_EQ(c.pattern, "Banner");
    EXPECT_EQ(c.party, Party::First);

    // A negated type starts from the default set and takes one away, where a plain one starts from
    // nothing.
    EXPECT_EQ(set.network()[3].types, TypeMask(default_types_mask & ~type_bit(RequestType::Script)));
    // "$" inside a regular expression is not an option separator.
    EXPECT_TRUE(set.network()[4].has(Regex));
    EXPECT_EQ(set.network()[4].pattern, "ads$");
}

TEST(Parse, HostsLines)
{
    FilterSet set;
    set.add_list("# hosts\n"
                 "127.0.0.1 localhost\n"
                 "::1 ip6-localhost\n"
                 "0.0.0.0 ads.example.com # tracker\n"
                 "0.0.0.0 a.example.net b.example.net\n"
                 "tracker.example.org\n"
                 "not-an-address host.example\n"
                 "0.0.0.0 bad/host\n",
        ParseFormat::Hosts);
    std::vector<std::string> patterns;
    // A host name from a hosts line is stored like the standard filter "||name^", with the anchor
    // as a flag and the "^" in the pattern.
    for (const auto& f : set.network()) {
        EXPECT_TRUE(f.has(HostAnchor));
        patterns.push_back(f.pattern);
    }
    EXPECT_EQ(patterns,
        (std::vector<std::string> { "ads.example.com^", "a.example.net^", "b.example.net^", "tracker.example.org^" }));
    // Lines are counted here, not names: the line with two names counts once, so 3 lines gave 4
    // filters. The skipped ones are the line that starts with no address and the one with a slash
    // in its name; the comment and the two local names count as neither.
    EXPECT_EQ(set.counts().network, 3u);
    EXPECT_EQ(set.counts().skipped, 2u);
}

TEST(Parse, CosmeticFilterFields)
{
    FilterSet set;
    set.add_list("Example.com,~Shop.example.com##div.ad\n"
                 "example.org#@#.banner\n",
        ParseFormat::Standard);
    ASSERT_EQ(set.cosmetic().size(), 2u);
    // Domains are put in lower case, and the selector comes through as written.
    EXPECT_EQ(set.cosmetic()[0].selector, "div.ad");
    EXPECT_EQ(set.cosmetic()[0].domains.include, std::vector<std::string> { "example.com" });
    EXPECT_EQ(set.cosmetic()[0].domains.exclude, std::vector<std::string> { "shop.example.com" });
    EXPECT_FALSE(set.cosmetic()[0].exception);
    EXPECT_TRUE(set.cosmetic()[1].exception);
}

namespace {

// What the parser keeps from any text: one count per line at most, the counts agreeing with the filters kept, and
// nothing kept that could break out of a style rule or that holds white space.
void expect_sound_report(const FilterSet& set, std::string_view text, ParseFormat format)
{
    const auto& c = set.counts();
    // Lines end at "\n", "\r\n" or a lone "\r"; a last line without a line end counts too.
    size_t lines = 0;
    // A "\r" directly before "\n" is passed over, so the pair counts once: "a\r\nb" has one line
    // end and, with the unfinished last line, two lines. The size test comes first so that the
    // look at the next character stays inside the text.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    }
    if (!text.empty() && text.back() != '\n' && text.back() != '\r')
        ++lines;
    EXPECT_EQ(c.lines, lines);
    // At most, not equal: blank lines and comments are in lines alone.
    EXPECT_LE(c.network + c.cosmetic + c.skipped, c.lines);
    EXPECT_EQ(c.cosmetic, set.cosmetic().size());
    // A standard line gives one filter at most, so count and size agree. A hosts line may hold
    // several names, so there can be more filters than counted lines.
    if (format == ParseFormat::Standard)
        EXPECT_EQ(c.network, set.network().size());
    else
        EXPECT_GE(set.network().size(), c.network);
    for (const auto& filter : set.network())
        EXPECT_EQ(filter.pattern.find_first_of(" \t\r\n\f\v"), std::string::npos) << filter.pattern;
    for (const auto& filter : set.cosmetic()) {
        EXPECT_FALSE(filter.selector.empty());
        EXPECT_TRUE(is_safe_selector(filter.selector)) << filter.selector;
        EXPECT_FALSE(has_procedural_operator(filter.selector)) << filter.selector;
    }
}

} // namespace

TEST(Parse, GarbageIsSkippedAndCounted)
{
    // Lines that look like filters but say nothing usable are counted as skipped and add nothing.
    for (std::string_view line : { "||a.com^$domain=|~|,,,", "$", "$$", "##", "#@#", "/[/", "@@||^$~",
             "a.com,,b.com##x", "~##y", "||a.com^$script,", "##.x{", "a.com##" }) {
        EXPECT_EQ(classify(line), Kind::Skipped) << line;
    }

    // Every prefix and byte-flipped copy of a tricky list, in both formats.
    std::string list = "||a.com^$domain=|~|,,,\n@@\n$\n$$\n##\n#@#\n/\n//\n/[/\n|\n||\n^|\n*\n@@||^$~\n"
                       "a.com,,b.com##x\n~##y\n\xff\xfe##\xc3\n||\xe4\xb8\xad.com^$script\n0.0.0.0 a.b c..d\n";
    // Runs from the empty text up to and including the whole list, so each line is also seen cut
    // off at every one of its bytes.
    for (size_t n = 0; n <= list.size(); ++n) {
        std::string_view prefix = std::string_view(list).substr(0, n);
        for (ParseFormat format : { ParseFormat::Standard, ParseFormat::Hosts }) {
            FilterSet set;
            set.add_list(prefix, format);
            expect_sound_report(set, prefix, format);
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        std::string copy = list;
        // One byte is changed per copy, and it does change, as the value is not zero. A line end,
        // 0x0a, turns into "P" and joins two lines; a "|" turns into "&" and breaks an anchor.
        copy[i] = char(copy[i] ^ 0x5a);
        FilterSet set;
        set.add_list(copy, ParseFormat::Standard);
        expect_sound_report(set, copy, ParseFormat::Standard);
    }
}

TEST(Parse, LoneCarriageReturnsEndLines)
{
    FilterSet set;
    // Six lines: the "\r\n" after b.com ends one line, while the two "\r" after ".ad" end two, the
    // second of them blank. That blank line and the comment explain why the counters add up to 4.
    set.add_list("||a.com^\r||b.com^\r\n##.ad\r\r! comment\r||c.com^", ParseFormat::Standard);
    EXPECT_EQ(set.counts().lines, 6u);
    EXPECT_EQ(set.counts().network, 3u);
    EXPECT_EQ(set.counts().cosmetic, 1u);
    EXPECT_EQ(set.counts().skipped, 0u);
    ASSERT_EQ(set.network().size(), 3u);
    EXPECT_EQ(set.network()[2].pattern, "c.com^");
}

TEST(Parse, FiltersPastTheBoundsAreSkipped)
{
    auto repeat = [](std::string_view piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // A depth of 2 gives ":not(:not(div))".
    auto nested = [&](size_t depth) { return repeat(":not(", depth) + "div" + repeat(")", depth); };
    // Holds its line as a string, where LineCase has a view: these lines are put together at run
    // time, and a view of such a temporary would dangle.
    struct Case {
        std::string line;
        Kind kind;
    };
    // Most bounds are tried at the limit and one past it. "/" with max_pattern_length - 1 letters
    // is exactly as long as allowed, and one letter more is refused. A "^" uses up the wildcard
    // allowance like a "*", and so do quantifiers in a regular expression. Nesting counts open
    // brackets, so a thousand "[a]" side by side pass.
    const Case cases[] = {
        { "/" + repeat("a", max_pattern_length - 1), Kind::Network },
        { "/" + repeat("a", max_pattern_length), Kind::Skipped },
        { "||" + repeat("ad/", 20000 / 3) + "^", Kind::Skipped },
        { "|https://" + repeat("a", max_pattern_length), Kind::Skipped },
        { "@@" + repeat("a", max_pattern_length + 1) + "$script", Kind::Skipped },
        { "/" + repeat("a*", max_pattern_wildcards) + "b", Kind::Network },
        { "/" + repeat("a*", max_pattern_wildcards) + "b^", Kind::Skipped },
        { "/" + repeat("a*", max_pattern_wildcards + 1) + "b", Kind::Skipped },
        { "/" + repeat("a+", max_pattern_wildcards) + "/", Kind::Network },
        { "/" + repeat("a?", max_pattern_wildcards + 1) + "/", Kind::Skipped },
        // Escaped quantifiers are plain characters.
        { "/" + repeat("a\\+", max_pattern_wildcards + 1) + "/", Kind::Network },
        { "a.com##" + nested(max_selector_nesting), Kind::Cosmetic },
        { "a.com##" + nested(max_selector_nesting + 1), Kind::Skipped },
        { "a.com##" + nested(20000), Kind::Skipped },
        { "a.com##div" + repeat("[a]", 1000), Kind::Cosmetic },
        { "a.com##" + repeat("\\(", max_selector_nesting + 1) + "x", Kind::Cosmetic },
        { "a.com##." + repeat("c", max_selector_length - 1), Kind::Cosmetic },
        { "a.com##." + repeat("c", max_selector_length), Kind::Skipped },
        // Domain entries no longer than a host name can be.
        { repeat("a", max_domain_length - 4) + ".com##.ad", Kind::Cosmetic },
        { repeat("a.", 64000) + "com##.ad", Kind::Skipped },
        { "||x.com^$domain=" + repeat("a", max_domain_length - 3) + ".com", Kind::Skipped },
    };
    // Failure messages show the first 80 bytes and the length, as some of these lines run to more
    // than a hundred thousand bytes.
    for (const auto& c : cases)
        EXPECT_EQ(classify(c.line), c.kind) << c.line.substr(0, 80) << "… (" << c.line.size() << " bytes)";

    // One oversized line (here 50 MB) costs only itself; the lines around it still count.
    std::string list
        = "||a.com^\n/" + repeat("ad", 25 << 20) + "/\n||b.com^\n0.0.0.0 " + repeat("x", max_pattern_length) + "\n";
    FilterSet set;
    set.add_list(list, ParseFormat::Standard);
    // The two short filters stand before and after the huge line, so both being kept shows that
    // parsing went on past it.
    EXPECT_EQ(set.network().size(), 2u);
    EXPECT_EQ(set.counts().skipped, 2u);
    FilterSet hosts;
    hosts.add_list("0.0.0.0 " + repeat("x", max_pattern_length) + " ok.example\n", ParseFormat::Hosts);
    // In a hosts line the bound applies to a name and not to the line: the overlong name is left
    // out and the one after it is still kept.
    ASSERT_EQ(hosts.network().size(), 1u);
    EXPECT_EQ(hosts.network()[0].pattern, "ok.example^");
}
