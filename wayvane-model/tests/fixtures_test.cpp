#include "wayvane_model/fixtures.hpp"

#include <gtest/gtest.h>

using namespace wayvane_model;

namespace {

const std::string root = "http://127.0.0.1:4000/";

} // namespace

TEST(FixturePage, MapsPublicAddresses)
{
    const std::pair<std::string_view, std::string> cases[] = {
        { "https://a.test", root + "https/a.test/" },
        { "http://a.test/x/y?q#f", root + "http/a.test/x/y?q#f" },
        { "https://a.test?q=1", root + "https/a.test/?q=1" },
        { "https://a.test#top", root + "https/a.test/#top" },
        { "https://a.test?next=/x", root + "https/a.test?next=/x" },
        { "https://a.test:8443", root + "https/a.test:8443/" },
        { "https://LOCALHOST/", root + "https/LOCALHOST/" },
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(fixture_page(root, address), expected) << address;
    for (std::string_view unchanged : { "http://localhost/", "http://localhost:3000/x", "http://127.0.0.1",
             "https://127.0.0.1:8443/", "HTTPS://a.test/", "about:blank", "file:///x", "data:,x" })
        EXPECT_EQ(fixture_page(root, unchanged), unchanged);
}

TEST(FixturePage, RewritesQuotedAndParenthesisedLinks)
{
    std::string html = R"(<a href="https://a.test/x">a</a><img src='http://b.test/i.png'>)"
                       R"x(<div style="background:url(https://c.test/bg.png)"></div>)x"
                       R"(<p>see https://d.test/ or =http://e.test/ or "//f.test/"</p>)";
    std::string expected = "<a href=\"" + root + "https/a.test/x\">a</a><img src='" + root + "http/b.test/i.png'>"
        + "<div style=\"background:url(" + root + "https/c.test/bg.png)\"></div>"
        + R"(<p>see https://d.test/ or =http://e.test/ or "//f.test/"</p>)";
    EXPECT_EQ(rewrite_fixture_links(html, root), expected);
    EXPECT_EQ(rewrite_fixture_links("\"https:/", root), "\"https:/");
}

TEST(FixturePage, EscapesHtml)
{
    EXPECT_EQ(
        escape_html(R"(<a href="x">Tom & Jerry's</a>)"), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    EXPECT_EQ(escape_html("café"), "café");
}

TEST(FixturePath, Parse)
{
    EXPECT_EQ(parse_fixture_path("//https/A.Test"), (FixtureRequest { "https", "a.test", "/" }));
    EXPECT_EQ(parse_fixture_path("/http/a.test/x/Y.html"), (FixtureRequest { "http", "a.test", "/x/Y.html" }));
    EXPECT_EQ(parse_fixture_path("/http/a.test/"), (FixtureRequest { "http", "a.test", "/" }));
    for (std::string_view refused : { "/ftp/a.test/", "/HTTPS/a.test/", "/https//x", "/https/", "/https", "" })
        EXPECT_EQ(parse_fixture_path(refused), std::nullopt) << refused;
}

TEST(FixturePath, CandidatesAndLookupByName)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(fixture_file_candidates("www.a.test", "/"), Names { "a.test/index.html" });
    EXPECT_EQ(fixture_file_candidates("a.test", "/docs/"), Names { "a.test/docs/index.html" });
    EXPECT_EQ(fixture_file_candidates("a.test", "/about"),
        (Names { "a.test/about", "a.test/about.html", "a.test/about/index.html" }));
    EXPECT_EQ(fixture_file_candidates("a.test", "//img/logo.png"), Names { "a.test/img/logo.png" });
    EXPECT_EQ(fixture_file_candidates("www.www.a.test", "/"), Names { "www.a.test/index.html" });
    EXPECT_EQ(fixture_file_candidates("WWW.a.test", "/"), Names { "WWW.a.test/index.html" });

    // Names are keys of the in-memory set: a name that climbs out of the host's folder finds nothing there,
    // and no file outside the set is ever read.
    FixtureFiles files { { "a.test/index.html", "<p>home</p>" }, { "a.test/about.html", "<p>about</p>" } };
    auto about = find_fixture_file(files, "a.test", "/about");
    ASSERT_TRUE(about);
    EXPECT_EQ(about->name, "a.test/about.html");
    EXPECT_EQ(about->contents, "<p>about</p>");
    EXPECT_EQ(find_fixture_file(files, "a.test", "/../../etc/passwd"), std::nullopt);
    EXPECT_EQ(find_fixture_file(files, "..", "/etc/hostname"), std::nullopt);
    EXPECT_EQ(find_fixture_file(files, "b.test", "/"), std::nullopt);
}

TEST(FixturePath, MimeTypes)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "a/index.html", "text/html; charset=utf-8" },
        { "a/page.HTM", "text/html; charset=utf-8" },
        { "a/site.css", "text/css; charset=utf-8" },
        { "a/app.js", "text/javascript; charset=utf-8" },
        { "a/data.json", "application/json" },
        { "a/robots.txt", "text/plain; charset=utf-8" },
        { "a/i.png", "image/png" },
        { "a/photo.JPG", "image/jpeg" },
        { "a/photo.jpeg", "image/jpeg" },
        { "a/anim.gif", "image/gif" },
        { "a/i.webp", "image/webp" },
        { "a/logo.svg", "image/svg+xml" },
        { "a/favicon.ico", "image/x-icon" },
        { "a/archive.tar.gz", "application/octet-stream" },
        { "html", "text/html; charset=utf-8" },
        { "a/name.", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (auto [name, type] : cases)
        EXPECT_EQ(fixture_mime_type(name), type) << name;
}
