#include "printers.hpp"
#include "wayvane_model/address.hpp"

#include <gtest/gtest.h>

using namespace wayvane_model;

namespace {

AddressInput address(std::string url)
{
    return { AddressInput::Address { std::move(url) } };
}
AddressInput search(std::string terms)
{
    return { AddressInput::Search { std::move(terms) } };
}
AddressInput empty()
{
    return { AddressInput::Empty {} };
}

struct ClassifyCase {
    std::string_view text;
    AddressInput expected;
};

} // namespace

TEST(ClassifyAddressInput, Table)
{
    const ClassifyCase cases[] = {
        // Empty and forced searches.
        { "", empty() },
        { " \t\u00a0\u3000", empty() },
        { "?", empty() },
        { "?   ", empty() },
        { "? weather today", search("weather today") },
        { "?shop.test", search("shop.test") },
        { "  weather today  ", search("weather today") },
        { "what is a url?", search("what is a url?") },
        // Hosts with known top-level domains.
        { "shop.test", address("https://shop.test/") },
        { "Shop.TEST/Path", address("https://shop.test/Path") },
        { "shop.test:8080", address("https://shop.test:8080/") },
        { "shop.test:443", address("https://shop.test/") },
        { "site.example", address("https://site.example/") },
        { "a.invalid", address("https://a.invalid/") },
        { "news.com.", address("https://news.com./") },
        { "my_host.shop.test", address("https://my_host.shop.test/") },
        { "bücher.test", address("https://xn--bcher-kva.test/") },
        { "xn--e1afmkfd.xn--p1ai", address("https://xn--e1afmkfd.xn--p1ai/") },
        { "my.lan", search("my.lan") },
        { "a..b.test", search("a..b.test") },
        { "-a.test", search("-a.test") },
        // Local names and IP literals.
        { "localhost:3000", address("http://localhost:3000/") },
        { "app.localhost", address("http://app.localhost/") },
        { "intranet:8080", address("http://intranet:8080/") },
        { "intranet", search("intranet") },
        { "intranet/", address("http://intranet/") },
        { "intranet/wiki", address("http://intranet/wiki") },
        { "intranet?x", search("intranet?x") },
        { "192.168.1.1", address("http://192.168.1.1/") },
        { "10.0.0.1:8080/x", address("http://10.0.0.1:8080/x") },
        { "1.2.3.256", search("1.2.3.256") },
        { "[::1]", address("http://[::1]/") },
        { "[::1]:8080", address("http://[::1]:8080/") },
        { "[::1]x", search("[::1]x") },
        { "[zz]", search("[zz]") },
        // Ports.
        { "shop.test:99999", search("shop.test:99999") },
        { "shop.test:-1", search("shop.test:-1") },
        { "shop.test:+80", search("shop.test:+80") },
        { "shop.test:", search("shop.test:") },
        // User information.
        { "joe@shop.test", search("joe@shop.test") },
        { "joe:secret@shop.test", address("https://joe:secret@shop.test/") },
        { ":secret@shop.test", search(":secret@shop.test") },
        // Explicit schemes.
        { "HTTP://SHOP.TEST", address("http://shop.test/") },
        { "http://shop.test:81", address("http://shop.test:81/") },
        { "http://shop.test/a b", address("http://shop.test/a%20b") },
        { "http://sh op.test", search("http://sh op.test") },
        { "shop.test/a b", search("shop.test/a b") },
        { "http://", search("http://") },
        { "data:text/plain,hello world", address("data:text/plain,hello world") },
        { "mailto:joe@shop.test", address("mailto:joe@shop.test") },
        { "about:blank", address("about:blank") },
        { "view-source:https://shop.test/", address("view-source:https://shop.test/") },
        { "javascript:alert(1)", search("javascript:alert(1)") },
        { "tel:+123", address("tel:+123") },
        { "tel:99999", search("tel:99999") },
        { "tel:123", address("http://tel:123/") },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(classify_address_input(text), expected) << "input: '" << text << "'";
}

TEST(ClassifyAddressInput, AddressFromInputKeepsOnlyAddresses)
{
    EXPECT_EQ(address_from_input(" shop.test "), "https://shop.test/");
    EXPECT_EQ(address_from_input("cheap flights"), std::nullopt);
    EXPECT_EQ(address_from_input("  "), std::nullopt);
}

TEST(HostRules, TopLevelDomainTable)
{
    for (std::string_view host : { "a.com", "a.de", "a.zw", "a.ac", "a.museum", "a.zone", "a.xn--p1ai", "a.рф",
             "a.test", "a.example", "a.invalid", "a.com.", "com", "a.xn--" })
        EXPECT_TRUE(known_top_level_domain(host)) << host;
    for (std::string_view host : { "a.lan", "a.zz", "999.1.1.1", "a.xn-", "a.c0m", "a.", "", "a.COM" })
        EXPECT_FALSE(known_top_level_domain(host)) << host;
}

TEST(HostRules, LabelsAndLiterals)
{
    EXPECT_TRUE(host_label_valid("münchen"));
    EXPECT_TRUE(host_label_valid("日本"));
    EXPECT_TRUE(host_label_valid("a_b-c"));
    EXPECT_TRUE(host_label_valid(std::string(63, 'a')));
    EXPECT_FALSE(host_label_valid(std::string(64, 'a')));
    // 22 characters of three bytes each: too long in bytes, though short in characters.
    std::string wide;
    for (int i = 0; i < 22; ++i)
        wide += "日";
    EXPECT_FALSE(host_label_valid(wide));
    EXPECT_FALSE(host_label_valid(""));
    EXPECT_FALSE(host_label_valid("-a"));
    EXPECT_FALSE(host_label_valid("a-"));
    EXPECT_FALSE(host_label_valid("a b"));
    EXPECT_FALSE(host_label_valid("a!"));

    EXPECT_TRUE(host_labels_valid("a.b.test."));
    EXPECT_FALSE(host_labels_valid("a..b"));
    EXPECT_FALSE(host_labels_valid(".a"));

    for (std::string_view host : { "192.168.1.1", "010.1.1.1", "+1.2.3.4", "0.0.0.0", "[::1]", "[2001:db8::1]" })
        EXPECT_TRUE(host_syntax_ok(host)) << host;
    for (std::string_view host : { "", "1.2.3", "1.2.3.4.", "1.2.3.256", "1.2.3.-4", "1.2.3.4.5", "a.b.c.d", "[zz]",
             "[::1", "99999999999.1.1.1" })
        EXPECT_FALSE(host_syntax_ok(host)) << host;
}

TEST(HostRules, LocalHosts)
{
    for (std::string_view host :
        { "localhost", "LOCALHOST", "app.localhost", "nas.local", "printer", "10.0.0.1", "[::1]", "[bad" })
        EXPECT_TRUE(is_local_host(host)) << host;
    for (std::string_view host : { "shop.test", "local.test", "localhost.test" })
        EXPECT_FALSE(is_local_host(host)) << host;
}

TEST(UpgradeToHttps, UpgradesOnlyPublicDomainsWithoutPorts)
{
    EXPECT_EQ(upgrade_to_https("http://shop.test/a"), "https://shop.test/a");
    EXPECT_EQ(upgrade_to_https("http://shop.test:80/a?q#f"), "https://shop.test/a?q#f");
    for (std::string_view unchanged :
        { "http://localhost/", "http://printer/", "http://nas.local/", "http://192.168.1.1/", "http://[::1]/",
            "http://shop.test:8080/", "https://shop.test/", "ftp://shop.test/", "not a url", "HTTP://LOCALHOST" })
        EXPECT_EQ(upgrade_to_https(unchanged), unchanged);
}

TEST(ExternalSchemes, AddressesAndLinksUseTheirOwnLists)
{
    EXPECT_TRUE(is_external_address("mailto:joe@shop.test"));
    EXPECT_TRUE(is_external_address("TEL:555"));
    EXPECT_FALSE(is_external_address("geo:1,2"));
    EXPECT_FALSE(is_external_address("https://shop.test/"));
    EXPECT_FALSE(is_external_address(":nothing"));

    EXPECT_TRUE(is_external_link("geo:1,2"));
    EXPECT_TRUE(is_external_link("MAILTO:x"));
    EXPECT_TRUE(is_external_link("itms-appss://x"));
    EXPECT_FALSE(is_external_link(":x"));
    EXPECT_FALSE(is_external_link("mailto"));
    EXPECT_FALSE(is_external_link("https://shop.test/"));
}
