#include "qel_url/host_display.hpp"

#include "qel_base/utf8.hpp"
#include "qel_url/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using qel_url::host_display_text;
using qel_url::max_shown_host_length;

// Hosts as the parser serialises them, and what the user is shown. Look-alikes keep their "xn--" form whole.
TEST(HostDisplay, UnicodeOnlyForHostsThatCannotPassForOthers)
{
    struct Case {
        const char* host;
        const char* shown;
        const char* why;
    };
    const Case cases[] = {
        { "xn--pple-43d.com", "xn--pple-43d.com", "Cyrillic а with Latin pple" },
        { "xn--ggle-0nda.com", "xn--ggle-0nda.com", "Greek omicrons in a Latin word" },
        { "xn--aple-g6d.xn--p1ai", "xn--aple-g6d.xn--p1ai", "mixed even under a Cyrillic top-level domain" },
        { "xn--80ak6aa92e.com", "xn--80ak6aa92e.com", "all Cyrillic, read as apple" },
        { "xn--e1argc3h.com", "xn--e1argc3h.com", "all Cyrillic, read as scope" },
        { "www.xn--80ak6aa92e.com", "www.xn--80ak6aa92e.com", "one look-alike label keeps the whole host ASCII" },
        { "xn--bcher-kva.xn--80ak6aa92e.com", "xn--bcher-kva.xn--80ak6aa92e.com", "a good label beside it too" },
        { "xn--pple-p5b.com", "xn--pple-p5b.com", "Latin alpha is outside the identifier profile" },
        { "xn--ls8h.la", "xn--ls8h.la", "emoji are outside it too" },
        { "xn--cib40a.com", "xn--cib40a.com", "two systems of digits" },
        { "xn--1ca20i.com", "xn--1ca20i.com", "a repeated combining accent" },
        { "xn--ab-g1t.com", "xn--ab-g1t.com", "a zero-width space, which no conversion keeps" },
        { "xn--a.com", "xn--a.com", "Punycode that does not decode" },
        { "xn--bcher-kva.example", "bücher.example", "Latin with an umlaut" },
        { "xn--mnchen-3ya.de", "münchen.de", "" },
        { "xn--strae-oqa.de", "straße.de", "" },
        { "xn--e1afmkfd.xn--p1ai", "пример.рф", "Cyrillic that does not read as Latin" },
        { "xn--e1afmkfd.com", "пример.com", "under a Latin top-level domain too" },
        { "xn--80aa2cbv.xn--p1ai", "сахар.рф", "a Latin look-alike word under its own script's domain" },
        { "xn--80ak6aa92e.xn--p1ai", "аррӏе.рф", "read there as Cyrillic" },
        { "xn--hxargifdar.gr", "ελληνικά.gr", "Greek" },
        { "xn--hxajbheg2az3al.xn--jxalpdlp", "παράδειγμα.δοκιμή", "" },
        { "xn--fsqu00a.xn--0zwm56d", "例子.测试", "Han" },
        { "xn--eckwd4c7c5976acvb2w6i.jp", "日本語ドメイン.jp", "Han with katakana" },
        { "xn--r8jz45g.xn--zckzah", "例え.テスト", "Han with hiragana" },
        { "xn--hq1bm8jm9l.xn--3e0b707e", "도메인.한국", "Hangul" },
        { "xn--mgbh0fb.xn--kgbechtv", "مثال.إختبار", "Arabic" },
        { "xn--bcher-kva.example.", "bücher.example.", "a trailing dot" },
        { "example.com", "example.com", "" },
        { "xn--abc-u68do18h.com", "中文abc.com", "Latin with Han" },
        { "192.168.0.1", "192.168.0.1", "" },
        { "[2001:db8::1]", "[2001:db8::1]", "" },
        { "[::ffff:c000:280]", "[::ffff:c000:280]", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_display_text(c.host), c.shown) << c.host << ": " << c.why;
}

// The hostile hosts kept beside the tests, class by class: each look-alike keeps the ASCII form the parser gives it,
// each genuine name reads as it is written.
TEST(HostDisplay, LookAlikesOfEveryClassKeepTheirAsciiFormAndGenuineNamesRead)
{
    std::ifstream file(QEL_URL_LOOK_ALIKES);
    ASSERT_TRUE(file) << QEL_URL_LOOK_ALIKES;
    std::string line;
    std::string kind;
    int line_number = 0;
    int cases = 0;
    while (std::getline(file, line)) {
        ++line_number;
        if (line.starts_with("## ")) {
            kind = line.substr(3);
            continue;
        }
        if (line.empty() || line.starts_with('#'))
            continue;
        size_t host_start = line.find(' ');
        size_t host_end = line.find(' ', host_start + 1);
        std::string expectation = line.substr(0, host_start);
        std::string host = line.substr(host_start + 1, host_end - host_start - 1);
        ASSERT_TRUE(expectation == "keep" || expectation == "show") << "line " << line_number;
        auto url = qel_url::Url::parse("https://" + host + "/");
        ASSERT_TRUE(url) << "line " << line_number << ": " << host << " does not parse";
        std::string serialised = url->host_string().value_or(std::string());
        // A host the parser keeps in Unicode or refuses would prove nothing here.
        ASSERT_NE(serialised.find("xn--"), std::string::npos) << "line " << line_number << ": " << serialised;
        std::string expected = expectation == "keep" ? serialised : host;
        EXPECT_EQ(host_display_text(serialised), expected) << kind << ", line " << line_number << ": " << host;
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

// No resolver takes a host past 253 characters or a label past 63, but a page can navigate to one: it shows by its
// end, at most 253 characters long, and only labels DNS could carry are converted.
TEST(HostDisplay, LongHostsShowTheirEndWithinTheBound)
{
    const std::string dots = "\xe2\x80\xa6";
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "."
        + std::string(53, 'd') + ".example";
    ASSERT_EQ(longest.size(), max_shown_host_length);
    EXPECT_EQ(host_display_text(longest), longest);

    const std::string huge = std::string(64000, 'a') + ".com";
    std::string shown = host_display_text(huge);
    EXPECT_EQ(qel::utf8::scalar_count(shown), max_shown_host_length);
    EXPECT_EQ(shown, dots + huge.substr(huge.size() - (max_shown_host_length - 1)));
    EXPECT_EQ(qel::utf8::scalar_count(host_display_text(std::string(1 << 20, 'a'))), max_shown_host_length);

    // Unicode labels within a host too long for DNS stay ASCII; so does a Punycode label too long for one.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "xn--bcher-kva.";
    many += "example";
    ASSERT_GT(many.size(), max_shown_host_length);
    shown = host_display_text(many);
    EXPECT_TRUE(shown.starts_with(dots)) << shown;
    EXPECT_TRUE(shown.ends_with("xn--bcher-kva.xn--bcher-kva.example")) << shown;
    std::string long_label = "xn--" + std::string(70, 'a') + "-kva.example";
    EXPECT_EQ(host_display_text(long_label), long_label);
}

} // namespace
