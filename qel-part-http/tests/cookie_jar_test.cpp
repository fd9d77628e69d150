/*
 * Feeds Set-Cookie lines through parsing, matching, ordering, expiry and storage, all at one fixed
 * time, so that no result depends on the clock. The parsing and matching rules are tested directly
 * on single cookies. The jar tests store header lists as responses from a URL and judge the jar by
 * the header it gives for another URL, by its list of cookies or by its file on disk. Hostile
 * input comes from a text fixture that works as a small script: its lines run in order against a
 * new jar for each case, so a response URL has to be named before anything is stored.
 */
#include "qel_part_http/client/cookie_jar.hpp"

#include "qel_url/url.hpp"

#include "parsed_url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qel_part_http::client;

namespace {

using test_support::url;

// The nanoseconds are not zero, so a comparison that looked at seconds alone would show up: the
// purge test sets an expiry just one nanosecond after this time and expects that cookie to stay.
const UnixTime now { 1'700'000'000, 500 };

// The URL is the response's own, and it supplies what the line leaves out: the host for the
// domain, the path for the default path and the scheme that decides whether Secure is allowed. An
// empty result means that the whole cookie was refused, not that one attribute was ignored.
std::optional<Cookie> parse(std::string_view from, std::string_view value)
{
    return parse_set_cookie(url(from), value, now);
}

// The placeholder keeps "no header at all" apart from a header with an empty value, which a plain
// empty string would blur.
std::string header_for(CookieJar& jar, std::string_view to)
{
    return jar.cookie_header(url(to), now).value_or("<none>");
}

// "\xHH" as the byte HH and "{c*n}" as n times c; "{n}" as `number`.
std::string expand_fixture_value(std::string_view text, size_t number)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        // Two characters have to follow the "\x", so an escape cut off by the end of the text is
        // copied as it stands. With "\x41" the digits are read in base 16 and give the single byte
        // "A".
        if (text.substr(at).starts_with("\\x") && at + 4 <= text.size()) {
            out += char(std::stoul(std::string(text.substr(at + 2, 2)), nullptr, 16));
            at += 4;
        } else if (text.substr(at).starts_with("{n}")) {
            out += std::to_string(number);
            at += 3;
        } else if (text[at] == '{' && at + 3 < text.size() && text[at + 2] == '*') {
            // For "{a*300}" the repeated character is one place after the brace and the number
            // starts three places after it, so the three characters before the closing brace are
            // the count. The result is not scanned again, so expanded text is never expanded
            // twice.
            size_t close = text.find('}', at);
            out.append(std::stoul(std::string(text.substr(at + 3, close - at - 3))), text[at + 1]);
            at = close + 1;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// The lines stay unexpanded and in file order, because "{n}" takes a different value for each
// header made from the same line.
struct CookieCase {
    std::string name;
    std::vector<std::string> lines;
};

// The cases of the fixture of hostile Set-Cookie lines, each with its lines after "case".
std::vector<CookieCase> hostile_cookie_cases()
{
    std::ifstream file(std::string(QEL_PART_HTTP_FIXTURES) + "/hostile_set_cookie.txt");
    // This failure does not stop the function. With no file the loop reads nothing and the caller
    // receives an empty list, which it refuses in its own check.
    EXPECT_TRUE(file) << "no fixture";
    std::vector<CookieCase> cases;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.starts_with('#'))
            continue;
        // The name is what follows the five characters of "case ". Lines before the first case
        // have no owner and are dropped.
        if (line.starts_with("case "))
            cases.push_back({ line.substr(5), {} });
        else if (!cases.empty())
            cases.back().lines.push_back(line);
    }
    return cases;
}

} // namespace

// A pair needs an "=" and a name that is more than blanks, while a blank value is accepted and
// becomes the empty string. Refusing a cookie gives no result at all, whereas a bad attribute only
// falls back to its default.
TEST(ParseSetCookie, PairAndDefaults)
{
    EXPECT_FALSE(parse("http://a.example/", "novalue"));
    EXPECT_FALSE(parse("http://a.example/", " =v"));
    auto empty = parse("http://a.example/docs/page.html", "n= ");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, "n");
    EXPECT_EQ(empty->value, "");
    EXPECT_EQ(empty->domain, "a.example");
    EXPECT_TRUE(empty->host_only);
    EXPECT_EQ(empty->path, "/docs");
    EXPECT_EQ(parse("http://a.example/page", "n=v")->path, "/");
    EXPECT_EQ(parse("http://a.example/", "n=v; Path=relative")->path, "/");
    EXPECT_EQ(parse("http://a.example/", "n=v; path=/x; Path=/y")->path, "/y");
    // A line break would split the request head the cookie is sent in.
    EXPECT_FALSE(parse("http://a.example/", "n=a\r\nX-Injected: 1"));
}

TEST(ParseSetCookie, DomainAttributeAndPublicSuffixes)
{
    auto dotted = parse("http://www.example.com/", "n=v; Domain=.EXAMPLE.com");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->domain, "example.com");
    EXPECT_FALSE(dotted->host_only);

    EXPECT_FALSE(parse("http://www.example.com/", "n=v; Domain=com")) << "a public suffix";
    EXPECT_FALSE(parse("http://www.example.co.uk/", "n=v; Domain=co.uk")) << "a public suffix";
    EXPECT_FALSE(parse("http://www.example.com/", "n=v; Domain=other.com")) << "another site's domain";
    EXPECT_FALSE(parse("http://www.example.com/", "n=v; Domain=ample.com")) << "not on a label boundary";
    EXPECT_FALSE(parse("http://1.2.3.4/", "n=v; Domain=3.4")) << "an IP address merely ending with it";
    EXPECT_FALSE(parse("https://www.example.com./", "n=v; Domain=com.")) << "a public suffix with a trailing dot";
    EXPECT_FALSE(parse("https://www.example.co.uk./", "n=v; Domain=co.uk.")) << "a public suffix with a trailing dot";
    // The trailing dot is ignored when judging whether the domain is a public suffix, yet it is
    // kept in the stored domain, as the check below expects "example.com." with its dot.
    auto dotted_site = parse("https://www.example.com./", "n=v; Domain=example.com.");
    ASSERT_TRUE(dotted_site) << "a registrable domain with a trailing dot";
    EXPECT_EQ(dotted_site->domain, "example.com.");
    EXPECT_FALSE(dotted_site->host_only);

    // A public suffix equal to the host keeps the cookie to that host alone.
    for (auto [from, attribute] : { std::pair { "http://com/", "com" }, std::pair { "https://github.io/", "github.io" },
             std::pair { "https://github.io./", "github.io." } }) {
        auto exact_suffix = parse(from, std::string("n=v; Domain=") + attribute);
        ASSERT_TRUE(exact_suffix) << from;
        EXPECT_TRUE(exact_suffix->host_only) << from;
        // The expected domain is taken from the parsed URL rather than written out, so the host
        // with a trailing dot is compared with that dot in place.
        EXPECT_EQ(exact_suffix->domain, qel_url::Url::parse(from)->hostname()) << from;
    }
}

// The Domain and Path rules of RFC 6265 (sections 5.1.4, 5.2.3, 5.2.4 and 5.3): one leading dot of a Domain goes,
// an empty Path or one that does not start with "/" gives the default path, and the last attribute of a name decides.
TEST(ParseSetCookie, DomainAndPathAttributesAsTheRfcReadsThem)
{
    // In rows without a domain, the last two fields are fillers that the loop does not read.
    struct Case {
        const char* from;
        const char* value;
        std::optional<std::string> domain; // none: the cookie is ignored
        bool host_only;
        const char* path;
    };
    const Case cases[] = {
        // 5.2.3: one leading dot is removed; what remains must domain-match the host.
        { "http://www.example.org/", "n=v; Domain=example.org", "example.org", false, "/" },
        { "http://www.example.org/", "n=v; Domain=.example.org", "example.org", false, "/" },
        { "http://www.example.org/", "n=v; Domain=..example.org", std::nullopt, false, "" },
        { "http://www.example.org/", "n=v; Domain=...example.org", std::nullopt, false, "" },
        { "http://www.example.org/", "n=v; Domain=..www.example.org", std::nullopt, false, "" },
        { "http://www.example.org/", "n=v; Domain=.WWW.Example.ORG", "www.example.org", false, "/" },
        // An empty value is ignored; a lone dot leaves an empty domain, so the cookie is host-only (5.3, step 6).
        { "http://www.example.org/", "n=v; Domain=", "www.example.org", true, "/" },
        { "http://www.example.org/", "n=v; Domain=.", "www.example.org", true, "/" },
        { "http://www.example.org/", "n=v; Domain=example.org; Domain=", "example.org", false, "/" },
        { "http://www.example.org/", "n=v; Domain=example.org; Domain=.", "www.example.org", true, "/" },
        // 5.3, step 4: the last Domain decides.
        { "http://www.example.org/", "n=v; Domain=other.org; Domain=example.org", "example.org", false, "/" },
        { "http://www.example.org/", "n=v; Domain=example.org; Domain=other.org", std::nullopt, false, "" },
        // 5.1.4: the default path is the request path up to, not including, its last "/"; "/" when that is the first.
        { "http://example.org/docs/page.html", "n=v", "example.org", true, "/docs" },
        { "http://example.org/a/b/", "n=v", "example.org", true, "/a/b" },
        { "http://example.org/page", "n=v", "example.org", true, "/" },
        { "http://example.org", "n=v", "example.org", true, "/" },
        // 5.2.4: an empty Path, or one not starting with "/", gives the default path.
        { "http://example.org/docs/page.html", "n=v; Path=/a", "example.org", true, "/a" },
        { "http://example.org/docs/page.html", "n=v; Path=", "example.org", true, "/docs" },
        { "http://example.org/docs/page.html", "n=v; Path", "example.org", true, "/docs" },
        { "http://example.org/docs/page.html", "n=v; Path=relative/x", "example.org", true, "/docs" },
        // 5.3, step 7: the last Path decides, an empty or relative one too.
        { "http://example.org/docs/page.html", "n=v; Path=/a; Path=/b", "example.org", true, "/b" },
        { "http://example.org/docs/page.html", "n=v; Path=/a; Path=", "example.org", true, "/docs" },
        { "http://example.org/docs/page.html", "n=v; Path=/a; Path=b", "example.org", true, "/docs" },
        { "http://example.org/docs/page.html", "n=v; Path=; Path=/b", "example.org", true, "/b" },
    };
    for (const auto& c : cases) {
        auto cookie = parse(c.from, c.value);
        // A mismatch ends the test here, because the checks below read both the cookie and the
        // expected domain and need the two to exist together.
        ASSERT_EQ(cookie.has_value(), c.domain.has_value()) << c.from << " " << c.value;
        if (!cookie)
            continue;
        EXPECT_EQ(cookie->domain, *c.domain) << c.value;
        EXPECT_EQ(cookie->host_only, c.host_only) << c.value;
        EXPECT_EQ(cookie->path, c.path) << c.from << " " << c.value;
    }
}

TEST(CookieJar, PublicSuffixCookiesReachNoOtherSite)
{
    auto jar = CookieJar::in_memory();
    jar->store_response_cookies(url("https://www.example.com./"), { { "Set-Cookie", "sid=1; Domain=com." } }, now);
    jar->store_response_cookies(url("https://github.io/"), { { "Set-Cookie", "gh=2; Domain=github.io" } }, now);
    EXPECT_EQ(header_for(*jar, "https://attacker.com./"), "<none>");
    // The host that set the cookie gets nothing either, which shows that the first cookie was
    // refused on storing and not merely held back from other sites. The second one is kept, but
    // for its exact host alone.
    EXPECT_EQ(header_for(*jar, "https://www.example.com./"), "<none>");
    EXPECT_EQ(header_for(*jar, "https://evil.github.io/"), "<none>");
    EXPECT_EQ(header_for(*jar, "https://github.io/"), "gh=2");
}

TEST(ParseSetCookie, ExpiryAndSecure)
{
    // The Expires date lies years before the fixed time, so if it won, the cookie would already
    // have expired. The expected expiry is 60 seconds after now.
    auto max_age = parse("http://a.example/", "n=v; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
    ASSERT_TRUE(max_age && max_age->expiry);
    EXPECT_EQ(max_age->expiry->seconds, now.seconds + 60) << "Max-Age wins over Expires";

    auto gone = parse("http://a.example/", "n=v; Max-Age=-5");
    // Zero and negative ages both give the epoch instead of a time computed from now. That is
    // earlier than the present, so such a cookie counts as expired at once and can serve as a
    // deletion.
    EXPECT_EQ(gone->expiry, (UnixTime { 0, 0 }));
    EXPECT_EQ(parse("http://a.example/", "n=v; Max-Age=0")->expiry, (UnixTime { 0, 0 }));

    auto cleared = parse("http://a.example/", "n=v; Max-Age=60; Max-Age=abc");
    EXPECT_FALSE(cleared->expiry.has_value()) << "an invalid Max-Age after a valid one leaves none";

    auto dashed = parse("http://a.example/", "n=v; Expires=Wed, 21-Oct-2015 07:28:00 GMT");
    ASSERT_TRUE(dashed->expiry);
    EXPECT_EQ(dashed->expiry->seconds, 1445412480);
    // The two-digit year 15 is read as 2015, so this form gives the same second as the dashed one
    // above.
    auto rfc850 = parse("http://a.example/", "n=v; Expires=Wednesday, 21-Oct-15 07:28:00 GMT");
    EXPECT_EQ(rfc850->expiry->seconds, 1445412480);

    EXPECT_FALSE(parse("http://a.example/", "n=v; Secure")) << "secure over http";
    // Secure counts by its name alone and the text after "=" has no effect. The cookie is accepted
    // here because the response came over https.
    auto secure = parse("https://a.example/", "n=v; secure=whatever; HttpOnly");
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->secure);
    EXPECT_TRUE(secure->http_only);
}

TEST(HttpDate, ThreeFormsAndRange)
{
    // All three forms name the same second. The second has a two-digit year, 94 for 1994, and the
    // third pads its one-digit day with a space and names no zone.
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT")->seconds, 784111777);
    EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT")->seconds, 784111777);
    EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994")->seconds, 784111777);
    EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1969 08:49:37 GMT"));
    // A day that the month does not have is refused rather than carried over into March. Likewise
    // a zone other than GMT is refused, not read as if it were GMT.
    EXPECT_FALSE(parse_http_date("Sun, 31 Feb 2001 08:49:37 GMT"));
    EXPECT_FALSE(parse_http_date("Sun, 06 Nov 1994 08:49:37 CET"));
    EXPECT_FALSE(parse_http_date("yesterday"));
    // The last second of 9999 is the latest time there is; its leap second would be in the year 10000.
    EXPECT_EQ(parse_http_date("Fri, 31 Dec 9999 23:59:59 GMT")->seconds, 253402300799);
    EXPECT_EQ(parse_http_date("Fri Dec 31 23:59:59 9999")->seconds, 253402300799);
    EXPECT_FALSE(parse_http_date("Fri, 31 Dec 9999 23:59:60 GMT"));
    EXPECT_FALSE(parse_http_date("Fri Dec 31 23:59:60 9999"));
    // Second 60 counts as the second after 23:59:59, so this gives midnight of 1 January 1999.
    EXPECT_EQ(parse_http_date("Thu, 31 Dec 1998 23:59:60 GMT")->seconds, 915148800) << "a leap second elsewhere";
}

// The cookie is changed step by step and each check builds on the earlier changes, so their order
// matters. The third argument says whether the request is secure.
TEST(CookieMatches, PathDomainAndSecureRules)
{
    Cookie cookie;
    cookie.name = "n";
    cookie.domain = "example.com";
    cookie.path = "/a/b";
    cookie.host_only = false;
    // "/a/bc" starts with the cookie's path, but the next character is not a "/", so it names a
    // different directory. "/a" is shorter than the cookie's path and lies above it.
    for (auto [path, expected] : { std::pair { "/a/b", true }, std::pair { "/a/b/", true },
             std::pair { "/a/b/c", true }, std::pair { "/a/bc", false }, std::pair { "/a", false } })
        EXPECT_EQ(cookie_matches(cookie, now, false, "example.com", path), expected) << path;
    EXPECT_TRUE(cookie_matches(cookie, now, false, "www.example.com", "/a/b"));
    EXPECT_FALSE(cookie_matches(cookie, now, false, "badexample.com", "/a/b"));
    cookie.host_only = true;
    EXPECT_FALSE(cookie_matches(cookie, now, false, "www.example.com", "/a/b"));
    cookie.secure = true;
    EXPECT_FALSE(cookie_matches(cookie, now, false, "example.com", "/a/b"));
    EXPECT_TRUE(cookie_matches(cookie, now, true, "example.com", "/a/b"));
    // With every other condition met, as the check just before shows, the expiry alone can make
    // this one fail.
    cookie.expiry = now;
    EXPECT_FALSE(cookie_matches(cookie, now, true, "example.com", "/a/b")) << "expired at now";
}

// The last field is the creation number. The path lengths 4, 2, 2, 1 and 1 decide first, then the
// lower number, so "b" with 1 comes before "a" with 3. "root" and "old" tie on both and must keep
// their order in the list, so the sort has to be stable.
TEST(CookieOrder, LongestPathFirstThenOldest)
{
    Cookie root { "root", "1", "x", "/", std::nullopt, false, false, true, 0 };
    Cookie deep { "deep", "2", "x", "/a/b", std::nullopt, false, false, true, 5 };
    Cookie a { "a", "3", "x", "/a", std::nullopt, false, false, true, 3 };
    Cookie b { "b", "4", "x", "/b", std::nullopt, false, false, true, 1 };
    Cookie root_old { "old", "5", "x", "/", std::nullopt, false, false, true, 0 };
    std::vector<const Cookie*> list { &root, &a, &deep, &b, &root_old };
    sort_cookies_for_header(list);
    EXPECT_EQ(cookie_pairs(list), (std::vector<std::string> { "deep=2", "b=4", "a=3", "root=1", "old=5" }));
}

TEST(PurgeExpired, ExpiryEqualToNowGoes)
{
    // The three cookies expire exactly now, one nanosecond later and not at all. The last two
    // survive and keep their order.
    std::vector<Cookie> cookies(3);
    cookies[0].expiry = now;
    cookies[1].expiry = UnixTime { now.seconds, now.nanos + 1 };
    EXPECT_EQ(cookies.size(), 3u);
    purge_expired(cookies, now);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].expiry, (UnixTime { now.seconds, now.nanos + 1 }));
    EXPECT_FALSE(cookies[1].expiry);
}

TEST(CookieJar, StoresReplacesDeletesAndOrdersTheHeader)
{
    auto jar = CookieJar::in_memory();
    auto site = url("http://www.example.com/a/b/page");
    // The header name is matched in any letter case, and other headers are passed over even if
    // their value looks like a cookie.
    jar->store_response_cookies(site,
        { { "Set-Cookie", "first=1; Path=/" }, { "set-cookie", "deep=2; Path=/a/b" },
            { "SET-COOKIE", "second=3; Path=/" }, { "X-Other", "ignored=1" } },
        now);
    EXPECT_EQ(header_for(*jar, "http://www.example.com/a/b/c"), "deep=2; first=1; second=3");
    EXPECT_EQ(header_for(*jar, "http://www.example.com/a/bc"), "first=1; second=3");
    EXPECT_EQ(header_for(*jar, "http://other.example/"), "<none>");

    // A replaced cookie keeps its first creation number, so its place among equal paths.
    jar->store_response_cookies(site, { { "Set-Cookie", "first=new; Path=/" } }, now);
    EXPECT_EQ(header_for(*jar, "http://www.example.com/"), "first=new; second=3");

    // Name, domain and path identify the stored cookie, so an expired one with the same three
    // removes it. With another path it would leave the old cookie in place.
    jar->store_response_cookies(site, { { "Set-Cookie", "first=x; Path=/; Max-Age=0" } }, now);
    EXPECT_EQ(header_for(*jar, "http://www.example.com/"), "second=3");

    jar->store_response_cookies(url("https://www.example.com/"), { { "Set-Cookie", "s=1; Secure; Path=/" } }, now);
    EXPECT_EQ(header_for(*jar, "http://www.example.com/"), "second=3");
    EXPECT_EQ(header_for(*jar, "https://www.example.com/"), "second=3; s=1");
}

TEST(CookieJar, FileHoldsPersistentCookiesPrivately)
{
    // The process id keeps runs at the same time apart, and the removal clears what an earlier run
    // with the same id may have left. The nested folder does not exist yet, so the jar has to
    // create it, with the private mode checked below.
    auto folder = std::filesystem::temp_directory_path() / ("qel-jar-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    auto path = folder / "nested" / "cookies.txt";
    auto jar = CookieJar::with_file(path.string());
    jar->store_response_cookies(url("https://www.example.com/x/y"),
        { { "Set-Cookie", "session=1" }, { "Set-Cookie", "keep=2; Max-Age=100; Secure; HttpOnly" },
            { "Set-Cookie", "wide=3; Max-Age=100; Domain=example.com; Path=/" },
            { "Set-Cookie", "tab=a\tb; Max-Age=100" } },
        now);
    // The file is read right after storing, so the jar has to have written it before the call
    // returns.
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    std::string expiry = std::to_string(now.seconds + 100);
    // Fields are separated by tabs and the last one holds the flags: secure, HTTP-only and
    // host-only for "keep", none for "wide", which names a Domain. "session" has no expiry to
    // write, and the tab inside the value of "tab" would break the line into the wrong fields.
    EXPECT_EQ(contents.str(),
        "keep\t2\twww.example.com\t/x\t" + expiry + "\tsho\n" + "wide\t3\texample.com\t/\t" + expiry + "\t\n");
    EXPECT_EQ(jar->cookies().size(), 4u) << "cookies left out of the file stay in memory";
    EXPECT_FALSE(std::filesystem::exists(folder / "nested" / "cookies.partial"));

    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder / "nested").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::filesystem::remove_all(folder);
}

TEST(CookieJar, HostileSetCookieLinesAreRefusedOrBounded)
{
    auto cases = hostile_cookie_cases();
    // Without this check a fixture with no cases would pass, since the loop would have nothing to
    // test.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto jar = CookieJar::in_memory();
        std::string from;
        for (const auto& line : c.lines) {
            size_t space = line.find(' ');
            std::string_view word = std::string_view(line).substr(0, space);
            std::string rest = line.substr(space + 1);
            if (word == "from") {
                from = rest;
            } else if (word.starts_with("set")) {
                // A plain "set" sends one header. Otherwise the count starts after "set" and one
                // separating character, and all the headers go into a single response, with "{n}"
                // running from 0 to the count minus one.
                size_t count = word == "set" ? 1 : std::stoul(std::string(word.substr(4)));
                HeaderList headers;
                for (size_t n = 0; n < count; ++n)
                    headers.emplace_back("Set-Cookie", expand_fixture_value(rest, n));
                jar->store_response_cookies(url(from), headers, now);
            } else {
                size_t split = rest.find(' ');
                std::string to = rest.substr(0, split);
                std::string expected = rest.substr(split + 1);
                auto header = jar->cookie_header(url(to), now);
                if (word == "send") {
                    // In the fixture "-" stands for no header. The expected text is expanded too,
                    // so it can hold raw bytes and long runs.
                    EXPECT_EQ(header.value_or("-"), expand_fixture_value(expected, 0)) << line;
                } else {
                    ASSERT_EQ(word, "count") << line;
                    // Pairs are joined by semicolons, so there is one more cookie than there are
                    // semicolons, and none if there is no header.
                    size_t cookies = header ? size_t(std::ranges::count(*header, ';')) + 1 : 0;
                    EXPECT_EQ(cookies, std::stoul(expected)) << line;
                }
            }
        }
    }
}

TEST(CookieJar, TheJarKeepsAtMost3000Cookies)
{
    // Twenty sites of 180 cookies each: the sites set first give way.
    auto jar = CookieJar::in_memory();
    for (int site = 0; site < 20; ++site) {
        HeaderList headers;
        for (int n = 0; n < 180; ++n)
            headers.emplace_back("Set-Cookie", fmt::format("c{}=v", n));
        jar->store_response_cookies(url(fmt::format("http://site{}.example/", site)), headers, now);
    }
    auto cookies = jar->cookies();
    // Of the 3600 cookies stored, 600 have to go. The first three sites account for 540 and the
    // next 60 come from site3, so its "c60" is the oldest left. They all share one time, so the
    // order of creation decides.
    ASSERT_EQ(cookies.size(), max_cookies_in_jar);
    EXPECT_EQ(cookies.front().domain, "site3.example");
    EXPECT_EQ(cookies.front().name, "c60");
    EXPECT_EQ(cookies.back().domain, "site19.example");
    EXPECT_EQ(header_for(*jar, "http://site0.example/"), "<none>");
}
