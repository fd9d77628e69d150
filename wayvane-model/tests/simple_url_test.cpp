// The completion shortcut must answer exactly as the URL parser does, or not at all.
#include "simple_url.hpp"
#include "wayvane_model/address.hpp"

#include "qel_url/url.hpp"
#include <gtest/gtest.h>

using namespace wayvane_model;

namespace {

// Requires the shortcut to accept the text, then compares its pieces one by one with those of the
// full parser. The ASSERT lines leave this helper alone, not the calling test, so later addresses
// are still checked.
void expect_same_as_parser(std::string_view text)
{
    auto simple = simple_web_url(text);
    ASSERT_TRUE(simple) << text;
    auto url = qel_url::Url::parse(text);
    ASSERT_TRUE(url) << text;
    // The canonical form has no fragment, so the parser's URL is stripped of its own before
    // comparing.
    EXPECT_EQ(simple_canonical(text, *simple), url->without_fragment().href()) << text;
    EXPECT_EQ(simple->https, url->scheme() == "https") << text;
    EXPECT_EQ(std::optional<std::string>(std::string(simple->host)), url->host_string()) << text;
    EXPECT_EQ(simple->port, url->port_number()) << text;
    // The shortcut reports a missing path as empty, where the parser says "/".
    EXPECT_EQ(simple->path.empty() ? "/" : std::string(simple->path), url->pathname()) << text;
    EXPECT_EQ(simple->query ? std::optional<std::string>(*simple->query) : std::nullopt, url->query()) << text;
    EXPECT_EQ(simple->fragment ? std::optional<std::string>(*simple->fragment) : std::nullopt, url->fragment()) << text;
}

} // namespace

TEST(SimpleWebUrl, AgreesWithTheParser)
{
    // Ports 443 on http and 80 on https are kept, since neither is its scheme's default. Malformed
    // escapes such as "%zz" pass through unchanged.
    for (std::string_view text : {
             "https://a.test/",
             "http://a.test",
             "https://a.test?q=1",
             "https://a.test#top",
             "https://a.test?",
             "https://a.test#",
             "https://www.exa.test:8080/docs/a?b=c&d=%20e#f/g?h",
             "http://a.test:0/",
             "http://a.test:443/",
             "https://a.test:80/",
             "https://1a.2b.test/x",
             "https://a-b.test/x//y",
             "https://a.test/%7e/%zz/100%",
             "https://a.test/a.b/c.",
             "https://a.b.c.d.e.xyz/?q=a?b#c#d",
         })
        expect_same_as_parser(text);
}

TEST(SimpleWebUrl, LeavesEverythingElseToTheParser)
{
    // A false result means "ask the parser", not "invalid". Many of these are good addresses that
    // the parser would rewrite: upper case is lowered, default ports and leading zeros go, dot
    // segments (also as "%2e") are resolved, and quotes or spaces are escaped. A host whose last
    // label is numeric, such as "a.0x1f", is treated as an IPv4 address.
    for (std::string_view text : {
             "HTTPS://a.test/",
             "https://A.test/",
             "https://xn--bcher-kva.test/",
             "https://bücher.test/",
             "https://a.test:443/",
             "http://a.test:80/",
             "https://a.test:0443/",
             "https://a.test:/",
             "https://a.test:99999/",
             "https://user@a.test/",
             "https://a.test/./x",
             "https://a.test/x/..",
             "https://a.test/%2e%2E/x",
             "https://a.test\\x",
             "https://a.test/a b",
             "https://a.test/\"x\"",
             "https://a.test/{x}",
             "https://a.test/x?it's",
             "https://a.test/é",
             "https://1.2.3.4/",
             "https://a.0x1f/",
             "https://a.123/",
             "https://[::1]/",
             "https://a..test/",
             "https://.a.test/",
             "https://a.test./",
             "https://-a.test/",
             "https://ab--c.test/",
             "https:///a.test",
             "https://",
             "ftp://a.test/",
             " https://a.test/",
         })
        EXPECT_FALSE(simple_web_url(text)) << text;
}
