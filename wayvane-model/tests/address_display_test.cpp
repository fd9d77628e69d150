#include "wayvane_model/address.hpp"

#include "qel_base/utf8.hpp"

#include <gtest/gtest.h>

using namespace wayvane_model;

TEST(PageAndSiteKeys, CanonicalPageUrl)
{
    EXPECT_EQ(canonical_page_url("https://a.test/p?q=1#top"), "https://a.test/p?q=1");
    EXPECT_EQ(canonical_page_url("HTTP://A.test"), "http://a.test/");
    EXPECT_EQ(canonical_page_url("file:///tmp/x#y"), "file:///tmp/x");
    EXPECT_EQ(canonical_page_url("about:blank"), std::nullopt);
    EXPECT_EQ(canonical_page_url("data:,x"), std::nullopt);
    EXPECT_EQ(canonical_page_url("not a url"), std::nullopt);
}

TEST(PageAndSiteKeys, NormalizedHost)
{
    EXPECT_EQ(normalized_host("https://WWW.News.TEST:8443/x"), "news.test");
    EXPECT_EQ(normalized_host("https://www./"), "");
    EXPECT_EQ(normalized_host("https://www.www.a.test/"), "www.a.test");
    EXPECT_EQ(normalized_host("about:blank"), std::nullopt);
    EXPECT_EQ(normalized_host("file:///tmp/x"), std::nullopt);
    EXPECT_EQ(normalized_host(""), std::nullopt);
}

TEST(AddressDisplay, FullForm)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "https://a.test/", "https://a.test" },
        { "https://a.test/?", "https://a.test/?" },
        { "https://a.test/#", "https://a.test/#" },
        { "https://a.test/x/", "https://a.test/x/" },
        { "https://a.test:8443/", "https://a.test:8443" },
        { "ftp://a.test/", "ftp://a.test/" },
        { "not a url", "not a url" },
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(address_display_text(text, AddressForm::Full), expected) << text;
}

TEST(AddressDisplay, ShortForm)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "https://www.a.test:8443/p?q", "a.test:8443" },
        { "https://xn--bcher-kva.test/", "bücher.test" },
        { "http://[::1]:8080/x", "[::1]:8080" },
        { "https://www./", "" },
        { "about:blank", "about:blank" },
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(address_display_text(text, AddressForm::Short), expected) << text;
}

// The short form is what the address bar and tab titles show: a look-alike host in its "xn--" form.
TEST(AddressDisplay, ShortFormShowsLookAlikeHostsInTheirAsciiForm)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "http://xn--pple-43d.com/", "xn--pple-43d.com" },
        { "https://www.xn--80ak6aa92e.com/login", "xn--80ak6aa92e.com" },
        { "https://www.xn--bcher-kva.example:8443/", "bücher.example:8443" },
        { "https://xn--e1afmkfd.xn--p1ai/", "пример.рф" },
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(address_display_text(text, AddressForm::Short), expected) << text;
    EXPECT_EQ(site_monogram("http://xn--pple-43d.com/"), "X") << "the letter of the host shown";
    EXPECT_EQ(site_monogram("http://xn--e1afmkfd.xn--p1ai/"), "П");
}

// A page can make its address as long as it likes (a host of 64000 letters, a path of megabytes): each form is cut
// to a bounded length, keeping the end of the host, which names the site, and what is loaded stays whole.
TEST(AddressDisplay, EveryFormIsBoundedHoweverLongTheAddress)
{
    const std::string dots = "\xe2\x80\xa6";
    const std::string host = std::string(64000, 'a') + ".example";
    const std::string long_host = "http://" + host + "/";
    const std::string long_path = "https://a.test/" + std::string(1 << 20, 'p') + "?q#f";
    const std::string long_data = "data:text/plain," + std::string(1 << 20, 'x');
    for (const std::string& text : { long_host, long_path, long_data, "not a url " + std::string(5000, 'x') }) {
        for (AddressForm form : { AddressForm::Short, AddressForm::Full }) {
            std::string shown = address_display_text(text, form);
            EXPECT_LE(qel::utf8::scalar_count(shown), max_shown_address_length) << text.substr(0, 40);
            EXPECT_TRUE(qel::utf8::is_valid(shown));
        }
    }
    std::string tail = host.substr(host.size() - 252);
    EXPECT_EQ(address_display_text(long_host, AddressForm::Short), dots + tail);
    EXPECT_EQ(address_display_text(long_host + "page?x", AddressForm::Full), "http://" + dots + tail + "/page?x");
    EXPECT_EQ(address_display_text("http://user:pw@" + host + ":81/", AddressForm::Full),
        "http://user:pw@" + dots + tail + ":81");
    std::string shown = address_display_text(long_path, AddressForm::Full);
    EXPECT_TRUE(shown.starts_with("https://a.test/ppp")) << shown.substr(0, 40);
    EXPECT_TRUE(shown.ends_with("p" + dots));
    EXPECT_EQ(address_display_text(long_path, AddressForm::Short), "a.test");
    // Below the bound nothing changes.
    std::string fits = "https://a.test/" + std::string(max_shown_address_length - 15, 'p');
    EXPECT_EQ(address_display_text(fits, AddressForm::Full), fits);
}

TEST(AddressDisplay, ReadableAddress)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "https://a.test/caf%C3%A9", "https://a.test/café" },
        { "https://a.test/a%20b", "https://a.test/a%20b" },
        { "https://a.test/%FF", "https://a.test/%FF" },
        { "https://a.test/%0A", "https://a.test/%0A" },
        { "https://a.test/%C2%85", "https://a.test/%C2%85" },
        { "https://xn--bcher-kva.test/", "https://xn--bcher-kva.test/" },
        { "about:blank", "" },
        { "file:///x%20y", "file:///x%20y" },
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(readable_address(text), expected) << text;
}

TEST(SiteIdentity, Hue)
{
    EXPECT_EQ(site_hue("https://a/"), 340);
    EXPECT_EQ(site_hue("https://news.test/"), 124);
    EXPECT_EQ(site_hue("https://WWW.NEWS.test/other"), 124);
    EXPECT_EQ(site_hue("about:blank"), 61);
    EXPECT_EQ(site_hue(""), 61);
    EXPECT_EQ(site_hue("https://www./"), 61);
}

TEST(SiteIdentity, Monogram)
{
    EXPECT_EQ(site_monogram("https://www.news.test/"), "N");
    EXPECT_EQ(site_monogram("https://123.test/"), "1");
    EXPECT_EQ(site_monogram("https://xn--bcher-kva.test/"), "B");
    EXPECT_EQ(site_monogram("https://--x.test/"), "X");
    EXPECT_EQ(site_monogram("https://xn--zca.test/"), "SS"); // ß.test
    EXPECT_EQ(site_monogram("about:blank"), "•");
    EXPECT_EQ(site_monogram("https://www./"), "•");
}

TEST(SiteIdentity, SecureAddresses)
{
    for (std::string_view text : { "https://a.test/", "about:blank", "data:,x" })
        EXPECT_TRUE(is_secure_address(text)) << text;
    for (std::string_view text : { "http://a.test/", "file:///x", "not a url" })
        EXPECT_FALSE(is_secure_address(text)) << text;
}

TEST(SiteIdentity, DisplayUrlUndoesTheFixtureMapping)
{
    const std::string root = "http://127.0.0.1:4000/fixtures/";
    EXPECT_EQ(display_url(root, root + "https/a.test/p"), "https://a.test/p");
    EXPECT_EQ(display_url(root, root + "http/a.test"), "http://a.test");
    EXPECT_EQ(display_url(root, root + "ftp/a.test"), root + "ftp/a.test");
    EXPECT_EQ(display_url(root, root + "https"), root + "https");
    EXPECT_EQ(display_url(root, "https://a.test/"), "https://a.test/");
}

// A dialog that names an address wraps it where it has room: after the scheme and before the separators of what
// follows the host, never inside the host or a mailbox, hyphens and ideographs included. Shown as "|" for a place a
// line may break and "~" for one where it may not.
TEST(AddressDisplay, WrapTextBreaksAroundTheHostNeverInsideIt)
{
    auto shown = [](std::string text) {
        for (auto [mark, sign] : { std::pair<std::string, std::string>("\u200B", "|"), { "\u2060", "~" } })
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), sign);
        return text;
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "mailto:ann@example.org?subject=Hello", "mailto:|a~n~n~@~e~x~a~m~p~l~e~.~o~r~g|?subject=Hello" },
        { "https://a-b.test:8443/x/y?q=1&r=2#top", "https://|a~-~b~.~t~e~s~t~:~8~4~4~3|/x|/y|?q=1|&r=2|#top" },
        { "https://例子.测试/", "https://|例~子~.~测~试|/" },
        { "tel:+1-555", "tel:|+~1~-~5~5~5" },
        { "no scheme here", "n~o~ ~s~c~h~e~m~e~ ~h~e~r~e" },
        { "about:", "about:" },
        { "", "" },
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(shown(address_wrap_text(text)), expected) << text;
}
