#include "qel_url/url.hpp"

#include <gtest/gtest.h>

namespace {

using qel_url::EncodeSet;
using qel_url::Url;

Url parsed(std::string_view text)
{
    auto url = Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url ? *url : *Url::parse("invalid:");
}

TEST(PercentEncode, EachSetEncodesItsOwnCharacters)
{
    const std::string input = "a b\"#<>?`{}'^/:;=@[\\]|$%&+,!()~\x7f\x01\xc3\xa9";
    const std::pair<EncodeSet, std::string_view> cases[] = {
        { EncodeSet::C0Control, "a b\"#<>?`{}'^/:;=@[\\]|$%&+,!()~%7F%01%C3%A9" },
        { EncodeSet::Fragment, "a%20b%22#%3C%3E?%60{}'^/:;=@[\\]|$%&+,!()~%7F%01%C3%A9" },
        { EncodeSet::Query, "a%20b%22%23%3C%3E?`{}'^/:;=@[\\]|$%&+,!()~%7F%01%C3%A9" },
        { EncodeSet::SpecialQuery, "a%20b%22%23%3C%3E?`{}%27^/:;=@[\\]|$%&+,!()~%7F%01%C3%A9" },
        { EncodeSet::Path, "a%20b%22%23%3C%3E%3F%60%7B%7D'%5E/:;=@[\\]|$%&+,!()~%7F%01%C3%A9" },
        { EncodeSet::Userinfo, "a%20b%22%23%3C%3E%3F%60%7B%7D'%5E%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!()~%7F%01%C3%A9" },
        { EncodeSet::Component,
            "a%20b%22%23%3C%3E%3F%60%7B%7D'%5E%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!()~%7F%01%C3%A9" },
        { EncodeSet::FormUrlencoded,
            "a%20b%22%23%3C%3E%3F%60%7B%7D%27%5E%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%28%29%7E%7F%01%C3%A9" },
    };
    for (const auto& [set, expected] : cases)
        EXPECT_EQ(qel_url::percent_encode(input, set), expected) << static_cast<int>(set);
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRestAsBytes)
{
    EXPECT_EQ(qel_url::percent_decode("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(qel_url::percent_decode("%C3%a9+%"), "\xc3\xa9+%");
    EXPECT_EQ(qel_url::percent_decode("%FF%00"), std::string("\xff\0", 2));
}

TEST(FormUrlencoded, ComponentSerializerUsesPlusForSpace)
{
    EXPECT_EQ(qel_url::form_urlencode_component("a b&c=d/\xc3\xa9*-._~!"), "a+b%26c%3Dd%2F%C3%A9*-._%7E%21");
}

TEST(FormUrlencoded, ParserSplitsDecodesAndRepairsUtf8)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(qel_url::form_urlencoded_parse("a=1&b=%20x+y&&c&=z&d=%FF&e=1=2"),
        (Pairs { { "a", "1" }, { "b", " x y" }, { "c", "" }, { "", "z" }, { "d", "\xef\xbf\xbd" }, { "e", "1=2" } }));
    EXPECT_TRUE(qel_url::form_urlencoded_parse("").empty());
}

TEST(FormUrlencoded, SerializeThenParseRoundTrips)
{
    std::vector<std::pair<std::string, std::string>> pairs = { { "q", "a b+c" }, { "x&y", "=\xc3\xbc%" }, { "", "" } };
    std::string text = qel_url::form_urlencoded_serialize(pairs);
    EXPECT_EQ(text, "q=a+b%2Bc&x%26y=%3D%C3%BC%25&=");
    EXPECT_EQ(qel_url::form_urlencoded_parse(text), pairs);
}

TEST(DomainToAscii, FollowsUts46AsTheUrlStandardConfiguresIt)
{
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        { "b\xc3\xbc"
          "cher.test",
            "xn--bcher-kva.test" },
        { "B\xc3\x9c"
          "CHER.Test",
            "xn--bcher-kva.test" },
        { "EXAMPLE.com", "example.com" },
        { "fa\xc3\x9f.de", "xn--fa-hia.de" }, // non-transitional: ß stays
        { "-abc-.test", "-abc-.test" }, // hyphens are not checked
        { "-b\xc3\xbc-.test", "xn---b--ioa.test" },
        { "a..b", "a..b" }, // DNS lengths are not checked
        { "a_b.test", "a_b.test" }, // STD3 rules are off
        { "xn--ls8h.test", "xn--ls8h.test" },
        { "xn--a-ecp.ru", std::nullopt }, // invalid Punycode
        // A Punycode label that decodes to another "xn--" label, written either way.
        { "xn--xn--a--gua.pt", std::nullopt },
        { "XN--XN--A--GUA.pt", std::nullopt },
        { "xn--xn---epa", std::nullopt },
        { "a.xn--xn---epa.test", std::nullopt },
        { "xn--a-\xc3\xa4.pt", std::nullopt },
        { "a\xe2\x80\x8d"
          "b",
            std::nullopt }, // zero width joiner outside its context
        { "\xd7\x90"
          "a",
            std::nullopt }, // Bidi rule: left-to-right letter in a right-to-left label
        { "exa%mple", std::nullopt }, // forbidden domain code point
        { "a b", std::nullopt },
        { "\xc2\xad", std::nullopt }, // maps to nothing
        { "", std::nullopt },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(qel_url::domain_to_ascii(input), expected) << input;
}

TEST(DomainToAscii, StrictModeAppliesStd3RulesAndLengths)
{
    EXPECT_EQ(qel_url::domain_to_ascii("xn--xn--a--gua.pt", true), std::nullopt);
    EXPECT_EQ(qel_url::domain_to_ascii("a_b.test", true), std::nullopt);
    EXPECT_EQ(qel_url::domain_to_ascii("a..b", true), std::nullopt);
    EXPECT_EQ(qel_url::domain_to_ascii(std::string(64, 'a') + ".test", true), std::nullopt);
    EXPECT_EQ(qel_url::domain_to_ascii("b\xc3\xbc"
                                       "cher.test",
                  true),
        "xn--bcher-kva.test");
}

TEST(DomainToUnicode, DecodesPunycodeLabels)
{
    EXPECT_EQ(qel_url::domain_to_unicode("xn--bcher-kva.test"),
        "b\xc3\xbc"
        "cher.test");
    EXPECT_EQ(qel_url::domain_to_unicode("example.com"), "example.com");
}

TEST(Url, GettersOfAFullUrl)
{
    Url url = parsed("HTTPS://User:P%40ss@B\xc3\xbc"
                     "cher.TEST:8443/a/../b/./c?x y#z w");
    EXPECT_EQ(url.href(), "https://User:P%40ss@xn--bcher-kva.test:8443/b/c?x%20y#z%20w");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.username(), "User");
    EXPECT_EQ(url.password(), "P%40ss");
    EXPECT_EQ(url.host(), "xn--bcher-kva.test:8443");
    EXPECT_EQ(url.hostname(), "xn--bcher-kva.test");
    EXPECT_EQ(url.port(), "8443");
    EXPECT_EQ(url.port_number(), 8443);
    EXPECT_EQ(url.port_or_default(), 8443);
    EXPECT_EQ(url.pathname(), "/b/c");
    EXPECT_EQ(url.search(), "?x%20y");
    EXPECT_EQ(url.query(), "x%20y");
    EXPECT_EQ(url.hash(), "#z%20w");
    EXPECT_EQ(url.fragment(), "z%20w");
    EXPECT_EQ(url.origin(), "https://xn--bcher-kva.test:8443");
    EXPECT_TRUE(url.is_special());
    EXPECT_TRUE(url.has_credentials());
    EXPECT_TRUE(url.host_is_domain());
    EXPECT_EQ(url.host_string(), "xn--bcher-kva.test");
    EXPECT_FALSE(url.has_opaque_path());
    EXPECT_EQ(url.without_fragment().href(), "https://User:P%40ss@xn--bcher-kva.test:8443/b/c?x%20y");
    EXPECT_EQ(url.without_fragment().fragment(), std::nullopt);
}

TEST(Url, EmptyQueryAndFragmentDifferFromAbsentOnes)
{
    Url url = parsed("http://example.com/?#");
    EXPECT_EQ(url.search(), "");
    EXPECT_EQ(url.query(), "");
    EXPECT_EQ(url.hash(), "");
    EXPECT_EQ(url.fragment(), "");
    Url bare = parsed("http://example.com/");
    EXPECT_EQ(bare.query(), std::nullopt);
    EXPECT_EQ(bare.fragment(), std::nullopt);
    EXPECT_NE(url, bare);
    EXPECT_EQ(bare, parsed("HTTP://EXAMPLE.COM:80"));
}

TEST(Url, HostKindsAndPorts)
{
    Url ipv4 = parsed("http://0x7f.1:80/");
    EXPECT_EQ(ipv4.hostname(), "127.0.0.1");
    EXPECT_FALSE(ipv4.host_is_domain());
    EXPECT_EQ(ipv4.port_number(), std::nullopt);
    EXPECT_EQ(ipv4.port_or_default(), 80);

    Url ipv6 = parsed("ws://[0:0:0:0:0:ffff:7f00:1]:81");
    EXPECT_EQ(ipv6.hostname(), "[::ffff:7f00:1]");
    EXPECT_EQ(ipv6.host_string(), "[::ffff:7f00:1]");
    EXPECT_EQ(ipv6.host(), "[::ffff:7f00:1]:81");

    Url opaque = parsed("sc://H%4Fst:0/x");
    EXPECT_EQ(opaque.hostname(), "H%4Fst");
    EXPECT_FALSE(Url::parse("sc://a b/").has_value());
    EXPECT_FALSE(opaque.host_is_domain());
    EXPECT_EQ(opaque.port_number(), 0);
    EXPECT_EQ(opaque.port_or_default(), 0);
    EXPECT_FALSE(opaque.is_special());

    Url file = parsed("file:///etc/hosts");
    EXPECT_EQ(file.host_string(), "");
    EXPECT_FALSE(file.host_is_domain());
    EXPECT_EQ(file.origin(), "null");

    Url mail = parsed("mailto:someone@example.com");
    EXPECT_TRUE(mail.has_opaque_path());
    EXPECT_EQ(mail.host_string(), std::nullopt);
    EXPECT_FALSE(mail.has_credentials());
    EXPECT_EQ(mail.origin(), "null");

    EXPECT_EQ(parsed("blob:https://a.test:443/uuid").origin(), "https://a.test");
    EXPECT_FALSE(Url::parse("http://1.2.3.256/").has_value());
    EXPECT_FALSE(Url::parse("https://xn--xn--a--gua.pt/").has_value());
    EXPECT_FALSE(Url::parse("http://h:65536/").has_value());
    EXPECT_EQ(Url::parse("no scheme").error(), qel_url::UrlError::Invalid);
    EXPECT_EQ(qel_url::text(qel_url::UrlError::Invalid), "invalid URL");
}

// Addresses already in the form the parser writes are taken as they stand; everything else must still go through the
// parser. A leading space is dropped by the parser only, so the second parse of each pair is the parser's own answer.
TEST(Url, AddressesInTheirWrittenFormParseAsTheParserWouldHaveIt)
{
    const char* inputs[] = {
        // Written form.
        "http://example.com/",
        "https://www.example.com/path/to/page.html?query=value&other=1#section",
        "http://127.0.0.1:8080/small.txt",
        "http://0.0.0.0/",
        "http://255.255.255.255:1/",
        "https://a-b.c-d.test:65535/a%20b/%zz/.well-known/x..y/?q=%2e%2e&r='#frag#ment?",
        "http://localhost/a/b/",
        "http://1a.example/",
        "https://example.com/?",
        "https://example.com/#",
        "http://x/~user|^[]@!$&()*+,;=:/",
        // Not in written form, or not what they look like.
        "HTTP://example.com/",
        "http://Example.com/",
        "http://example.com",
        "http://example.com?x",
        "http://example.com#x",
        "http://example.com:80/",
        "https://example.com:443/",
        "http://example.com:/",
        "http://example.com:080/",
        "http://example.com:0/",
        "http://example.com:65536/",
        "http://example.com:123456/",
        "http://example.com:8a/",
        "http://user@example.com/",
        "http://user:pass@example.com/",
        "http://example.com./",
        "http://example..com/",
        "http://.example.com/",
        "http://-example.com/",
        "http://example-.com/",
        "http://xn--bcher-kva.example/",
        "http://ab--cd.example/",
        "http://example.1/",
        "http://example.0x1/",
        "http://1.2.3/",
        "http://1.2.3.4.5/",
        "http://01.2.3.4/",
        "http://1.2.3.256/",
        "http://0x7f.0.0.1/",
        "http://4294967295/",
        "http://[::1]/",
        "http://exa%41mple.com/",
        "http://example.com/a/./b",
        "http://example.com/a/../b",
        "http://example.com/a/.",
        "http://example.com/a/..",
        "http://example.com/a/%2e/b",
        "http://example.com/a/%2E%2e/b",
        "http://example.com/a/.%2E",
        "http://example.com/a\\b",
        "http://example.com/a b",
        "http://example.com/a\tb",
        "http://example.com/a\nb",
        "http://example.com/a\"b",
        "http://example.com/a<b>",
        "http://example.com/a`b",
        "http://example.com/a{b}",
        "http://example.com/a\x7f",
        "http://example.com/caf\xc3\xa9",
        "http://example.com/?a b",
        "http://example.com/?a\"b",
        "http://example.com/?a'b",
        "http://example.com/?a<b",
        "http://example.com/#a b",
        "http://example.com/#a`b",
        "http://example.com/#a\"b",
        "http://example.com/ ",
        "ws://example.com/",
        "http:/example.com/",
        "http:example.com/",
        "http://",
        "http:///x",
    };
    for (std::string_view input : inputs) {
        SCOPED_TRACE(input);
        auto taken = Url::parse(input);
        auto parsed = Url::parse(" " + std::string(input));
        ASSERT_EQ(taken.has_value(), parsed.has_value());
        if (!taken)
            continue;
        EXPECT_EQ(taken->href(), parsed->href());
        EXPECT_EQ(taken->scheme(), parsed->scheme());
        EXPECT_EQ(taken->username(), parsed->username());
        EXPECT_EQ(taken->password(), parsed->password());
        EXPECT_EQ(taken->host(), parsed->host());
        EXPECT_EQ(taken->hostname(), parsed->hostname());
        EXPECT_EQ(taken->host_string(), parsed->host_string());
        EXPECT_EQ(taken->port_number(), parsed->port_number());
        EXPECT_EQ(taken->pathname(), parsed->pathname());
        EXPECT_EQ(taken->query(), parsed->query());
        EXPECT_EQ(taken->fragment(), parsed->fragment());
        EXPECT_EQ(taken->origin(), parsed->origin());
        EXPECT_EQ(taken->is_special(), parsed->is_special());
        EXPECT_EQ(taken->has_opaque_path(), parsed->has_opaque_path());
        EXPECT_EQ(taken->has_credentials(), parsed->has_credentials());
        EXPECT_EQ(taken->host_is_domain(), parsed->host_is_domain());
        // The kind of host shows in what a base gives a relative reference and in the setters' answers.
        EXPECT_EQ(Url::parse("../x?y", &*taken)->href(), Url::parse("../x?y", &*parsed)->href());
        Url set_taken = *taken;
        Url set_parsed = *parsed;
        set_taken.set_pathname("/p q");
        set_parsed.set_pathname("/p q");
        set_taken.set_port("99");
        set_parsed.set_port("99");
        EXPECT_EQ(set_taken.href(), set_parsed.href());
    }
}

TEST(Url, RelativeResolution)
{
    Url base = parsed("http://a/b/c/d;p?q");
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "g", "http://a/b/c/g" },
        { "./g/", "http://a/b/c/g/" },
        { "/g", "http://a/g" },
        { "//g", "http://g/" },
        { "?y", "http://a/b/c/d;p?y" },
        { "#s", "http://a/b/c/d;p?q#s" },
        { "../../../g", "http://a/g" },
        { "..\\g", "http://a/b/g" },
        { "", "http://a/b/c/d;p?q" },
        { "https:g", "https://g/" },
    };
    for (const auto& [input, expected] : cases) {
        auto url = Url::parse(input, &base);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->href(), expected) << input;
    }
    Url opaque = parsed("about:blank");
    EXPECT_FALSE(Url::parse("x", &opaque).has_value());
    EXPECT_EQ(Url::parse("#top", &opaque)->href(), "about:blank#top");
}

TEST(Url, PathThatLooksLikeAHostKeepsItsDotPrefix)
{
    Url url = parsed("web+demo:/.//not-a-host/");
    EXPECT_EQ(url.href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(url.pathname(), "//not-a-host/");
    EXPECT_EQ(parsed(url.href()), url);
}

struct SetterCase {
    std::string_view href;
    void (Url::*setter)(std::string_view);
    std::string_view value;
    std::string_view expected;
};

TEST(Url, SettersFollowTheStandard)
{
    const SetterCase cases[] = {
        { "http://example.net", &Url::set_hash, "main", "http://example.net/#main" },
        { "http://example.net/#x", &Url::set_hash, "#", "http://example.net/#" },
        { "http://example.net/#x", &Url::set_hash, "", "http://example.net/" },
        { "http://example.net", &Url::set_hash, "a b<", "http://example.net/#a%20b%3C" },
        { "https://example.net#nav", &Url::set_search, "lang=fr", "https://example.net/?lang=fr#nav" },
        { "https://example.net?x#nav", &Url::set_search, "?", "https://example.net/?#nav" },
        { "https://example.net?x#nav", &Url::set_search, "", "https://example.net/#nav" },
        { "https://example.net", &Url::set_search, "a'#b", "https://example.net/?a%27%23b" },
        { "sc://example.net", &Url::set_search, "a'b", "sc://example.net?a'b" },
        { "http://example.net/home?lang=fr#nav", &Url::set_pathname, "\\a\\%2E\\b\\%2e.\\c",
            "http://example.net/a/c?lang=fr#nav" },
        { "http://example.net/x", &Url::set_pathname, "?a#b", "http://example.net/%3Fa%23b" },
        { "unix:/run/foo.socket?timeout=10", &Url::set_pathname, "/var/log/../run/bar.socket",
            "unix:/var/run/bar.socket?timeout=10" },
        { "mailto:me@example.net", &Url::set_pathname, "/foo", "mailto:me@example.net" },
        { "http://example.net", &Url::set_username, "me", "http://me@example.net/" },
        { "http://me:secret@example.net", &Url::set_username, "", "http://:secret@example.net/" },
        { "http://example.net", &Url::set_username, "a:b@c/", "http://a%3Ab%40c%2F@example.net/" },
        { "file://localhost/", &Url::set_username, "me", "file:///" },
        { "mailto:you@example.net", &Url::set_username, "me", "mailto:you@example.net" },
        { "http://me@example.net", &Url::set_password, "secret", "http://me:secret@example.net/" },
        { "http://:secret@example.net", &Url::set_password, "", "http://example.net/" },
        { "http://example.net", &Url::set_host, "example.com:8080", "http://example.com:8080/" },
        { "http://example.net", &Url::set_host, "example.com:8080stuff2", "http://example.com:8080/" },
        { "http://example.net:8080", &Url::set_host, "example.com:80", "http://example.com/" },
        // The port overflows, but the host was already set when the setter stopped.
        { "http://example.net:8080/path", &Url::set_host, "example.com:65536", "http://example.com:8080/path" },
        { "http://example.net", &Url::set_host, "", "http://example.net/" },
        { "sc://x/", &Url::set_host, "", "sc:///" },
        { "http://example.net", &Url::set_host,
            "b\xc3\xbc"
            "cher.test",
            "http://xn--bcher-kva.test/" },
        { "http://example.net:8080", &Url::set_hostname, "example.com:1", "http://example.net:8080/" },
        { "http://example.net:8080", &Url::set_hostname, "[::1]", "http://[::1]:8080/" },
        { "http://example.net:8080", &Url::set_port, "", "http://example.net/" },
        { "http://example.net", &Url::set_port, "8080stuff", "http://example.net:8080/" },
        { "http://example.net:8080", &Url::set_port, "65536", "http://example.net:8080/" },
        { "https://example.net:8080", &Url::set_port, "443", "https://example.net/" },
        { "file://test/", &Url::set_port, "12", "file://test/" },
        { "a://example.net", &Url::set_protocol, "b", "b://example.net" },
        { "http://example.net", &Url::set_protocol, "foo", "http://example.net/" },
        { "http://foo.com:443/", &Url::set_protocol, "https", "https://foo.com/" },
        { "http://test@example", &Url::set_protocol, "file", "http://test@example/" },
        { "file:///test", &Url::set_protocol, "https", "file:///test" },
        { "http://example.net", &Url::set_protocol, "https:foo", "https://example.net/" },
        { "http://example.net", &Url::set_href, "not a url", "http://example.net/" },
        { "http://example.net", &Url::set_href, "ftp://x/y", "ftp://x/y" },
    };
    for (const auto& c : cases) {
        Url url = parsed(c.href);
        (url.*c.setter)(c.value);
        EXPECT_EQ(url.href(), c.expected) << c.href << " <- " << c.value;
        // Every setter result must read back as the same URL.
        EXPECT_EQ(parsed(url.href()), url) << url.href();
    }
}

} // namespace
