/*
 * Checks the rules the renderer works by: names and folders, storage requests, the shrinking of
 * snapshots and the reading of load failures. Except for the test of private folders, which makes
 * real ones below the temporary directory, the functions are given plain values and need no engine
 * or page. The later tests are tables: a row holds the input and the expected answer, and the loop
 * prints the input when they differ.
 */
#include "qel_piece_webview/renderer_rules.hpp"
#include <fstream>

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qel_piece_webview::renderer;
namespace fs = std::filesystem;

TEST(WebViewRendererRules, IdentifiersAndMarkers)
{
    EXPECT_EQ(sanitize_identifier("easy-list"), "easy-list");
    EXPECT_EQ(sanitize_identifier("my list.2"), "my_list_2");
    // The letter takes two bytes in UTF-8 but gives one underscore, so the replacement goes by
    // character and not by byte.
    EXPECT_EQ(sanitize_identifier("é"), "_");
    EXPECT_EQ(sanitize_identifier(""), "");
    EXPECT_EQ(content_rule_marker_path("/s", "ads list/1"), fs::path("/s/ads_list_1.version"));
    // Names that differ only in replaced characters share one marker: both of these become a_b. A
    // marker path therefore does not identify a rule list by itself.
    EXPECT_EQ(content_rule_marker_path("/s", "a/b"), content_rule_marker_path("/s", "a:b"));
}

TEST(WebViewRendererRules, Folders)
{
    // Without an application name the folder qel-app takes its place.
    EXPECT_EQ(profile_folder("/data", std::nullopt, std::nullopt, "qel-81c6e5760db09e9a"),
        fs::path("/data/qel-app/qel-web-profiles/qel-81c6e5760db09e9a"));
    // A folder given by the caller replaces the whole base, the application name and
    // qel-web-profiles included; only the profile's own folder is added to it.
    EXPECT_EQ(profile_folder("/data", "wayvane", std::string("/elsewhere"), "qel-1"), fs::path("/elsewhere/qel-1"));
    EXPECT_EQ(content_rule_store_folder("/data", "wayvane"), fs::path("/data/wayvane/qel-web-content-rules"));
    EXPECT_EQ(inline_site_folder_path("/cache", "wayvane", "help"), fs::path("/cache/qel-web/wayvane/help"));
    // An empty site name adds no component, so the result is the application's folder itself. The
    // resource path below likewise ends without a slash.
    EXPECT_EQ(inline_site_folder_path("/cache", std::nullopt, ""), fs::path("/cache/qel-web/qel-app"));
    EXPECT_EQ(inline_site_resource_path(""), "/qel/assets");
    EXPECT_EQ(inline_site_resource_path("help"), "/qel/assets/help");
}

TEST(WebViewRendererRules, SiteNamesAreOneComponent)
{
    // The empty name is valid and stands for no component. Dots are fine within a name, only not
    // as the whole of it.
    for (std::string_view good : { "", "help", "new-tab", "a.b" })
        EXPECT_TRUE(valid_site_name(good)) << good;
    // The last entry needs its explicit length of 3. Built from the literal alone, the view would
    // end at the zero byte and test the valid name "a". Such a byte is refused because a C path
    // would stop there and name another folder.
    for (std::string_view bad : { std::string_view("."), std::string_view(".."), std::string_view("../x"),
             std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\0b", 3) })
        EXPECT_FALSE(valid_site_name(bad)) << bad;
}

TEST(WebViewRendererRules, PrivateFoldersAreTheUsersOnly)
{
    // The process id keeps test runs at the same time apart, and remove_all clears what an earlier
    // run with the same id may have left.
    fs::path base = fs::temp_directory_path() / ("qel-webview-private-" + std::to_string(::getpid()));
    fs::remove_all(base);
    ASSERT_TRUE(create_private_folders(base / "a" / "b"));
    // The parents made on the way are checked too, not just the last folder: one call creates
    // three levels, and none of them may be open to other users.
    for (const fs::path& folder : { base, base / "a", base / "a" / "b" }) {
        struct stat info { };
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask takes the file type out of the mode and leaves the permission bits.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    ASSERT_TRUE(create_private_folders(base / "a")); // exists already
    fs::path file = base / "file";
    {
        std::ofstream(file) << "x";
    }
    // A regular file stands where a folder is needed, so nothing can be made below it. The failure
    // is told by the answer, not by an exception.
    EXPECT_FALSE(create_private_folders(file / "below"));
    fs::remove_all(base);
}

TEST(WebViewRendererRules, StorageRequests)
{
    auto snapshot = parse_storage_request(R"({"operation":"snapshot","width":120})");
    EXPECT_EQ(snapshot.operation, std::optional<std::string>("snapshot"));
    EXPECT_EQ(snapshot.width, 120);
    struct Case {
        std::string json;
        int32_t width;
    };
    // A width that is negative, fractional, absent or beyond 32 bits becomes 0. 3000000000 fits 32
    // unsigned bits and is then converted, which gives 3000000000 - 4294967296 = -1294967296. Both
    // outcomes mean no shrinking, since shrunk_size answers nothing for widths of 0 or less.
    for (const Case& c : { Case { R"({"width":-3})", 0 }, Case { R"({"width":1.5})", 0 }, Case { R"({})", 0 },
             Case { R"({"width":4294967296})", 0 }, Case { R"({"width":3000000000})", int32_t(3000000000u) } })
        EXPECT_EQ(parse_storage_request(c.json).width, c.width) << c.json;
    // Text that is not JSON gives a request with no operation instead of an error, so the caller
    // has to look at the operation first.
    auto unparsable = parse_storage_request("");
    EXPECT_EQ(unparsable.operation, std::nullopt);
    // A field of the wrong type is read as if it were empty, and the rest of the request stands:
    // the url is lost, the cookie kept.
    auto cookie = parse_storage_request(R"({"operation":"set-cookie","url":1,"cookie":"a=b"})");
    EXPECT_EQ(cookie.url, "");
    EXPECT_EQ(cookie.cookie, "a=b");
    // The history is passed on as the text it came in; it is not decoded at this stage.
    EXPECT_EQ(parse_storage_request(R"({"operation":"restore-history","history":"AAEC"})").history, "AAEC");
    EXPECT_EQ(parse_storage_request(R"({"operation":"restore-history","history":[1]})").history, "");
}

TEST(WebViewRendererRules, SnapshotShrinking)
{
    EXPECT_EQ(shrunk_size(1000, 500, 100), (std::pair<uint32_t, uint32_t>(100, 50)));
    EXPECT_EQ(shrunk_size(1000, 1, 100), (std::pair<uint32_t, uint32_t>(100, 1)));
    // No size means the picture stays as it is. That holds for widths of 0 or less and for those
    // equal to the picture's own or larger, so a snapshot is not enlarged.
    for (int32_t width : { 0, -5, 1000, 2000 })
        EXPECT_EQ(shrunk_size(1000, 500, width), std::nullopt) << width;

    // Each target pixel averages a 10 x 10 box, channel by channel, truncating.
    uint32_t w = 20, h = 10;
    std::vector<uint8_t> pixels(w * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(y * w + x) * 4];
            // The step at column 10 falls on the border between the two boxes. A box reading one
            // column too far would mix 10 with 200 and show it in the result.
            p[0] = x < 10 ? 10 : 200;
            p[1] = uint8_t(y);
            p[2] = (x + y) % 2 ? 255 : 0;
            p[3] = 255;
        }
    auto out = shrink_pixels(pixels.data(), w, h, 2, 1);
    // The second channel averages the rows 0 to 9: 4.5, cut to 4. In the third, half of the pixels
    // are 255, which gives 127.5, cut to 127. Rounding would give 5 and 128.
    EXPECT_EQ(out, (std::vector<uint8_t> { 10, 4, 127, 255, 200, 4, 127, 255 }));
}

TEST(WebViewRendererRules, LoadFailureKinds)
{
    using qel_piece_webview::content::LoadErrorKind;
    namespace c = failure_code;
    // A kind of nullopt means that there is no error to show. The network field says whether the
    // machine has a network at the time of the failure.
    struct Case {
        FailureDomain domain;
        int code;
        bool network;
        std::optional<LoadErrorKind> kind;
    };
    // The domain has to be read before the code, as codes are numbered within their domain. The
    // network matters to the resolver, where the same failure is HostNotFound with one and Offline
    // without. An unreachable network counts as Offline even while the network is reported
    // present.
    for (Case k : {
             // Stopped or replaced loads, downloads and media loads are no error to show, with or without a network.
             Case { FailureDomain::Network, c::network_cancelled, true, std::nullopt },
             Case { FailureDomain::Network, c::network_cancelled, false, std::nullopt },
             Case { FailureDomain::Policy, c::policy_interrupted, true, std::nullopt },
             Case { FailureDomain::Media, 204, true, std::nullopt },
             Case { FailureDomain::Resolver, 0, true, LoadErrorKind::HostNotFound },
             Case { FailureDomain::Resolver, 0, false, LoadErrorKind::Offline },
             Case { FailureDomain::Io, c::io_timed_out, true, LoadErrorKind::Timeout },
             Case { FailureDomain::Io, c::io_network_unreachable, true, LoadErrorKind::Offline },
             Case { FailureDomain::Io, c::io_host_unreachable, true, LoadErrorKind::Connection },
             // A refused connection is an answer, so it is no sign of being offline.
             Case { FailureDomain::Io, c::io_connection_refused, true, LoadErrorKind::Connection },
             Case { FailureDomain::Io, c::io_connection_refused, false, LoadErrorKind::Connection },
             Case { FailureDomain::Io, 0, true, LoadErrorKind::Other },
             Case { FailureDomain::Tls, 1, true, LoadErrorKind::Secure },
             Case { FailureDomain::Network, c::network_unknown_protocol, true, LoadErrorKind::Unsupported },
             Case { FailureDomain::Network, c::network_file_missing, true, LoadErrorKind::Other },
             Case { FailureDomain::Policy, c::policy_cannot_show_mime, true, LoadErrorKind::Unsupported },
             Case { FailureDomain::Policy, c::policy_cannot_show_uri, true, LoadErrorKind::Unsupported },
             Case { FailureDomain::Policy, c::policy_cannot_use_restricted_port, true, LoadErrorKind::Connection },
             Case { FailureDomain::Other, 5, true, LoadErrorKind::Other },
         })
        EXPECT_EQ(load_failure_kind(k.domain, k.code, k.network), k.kind) << int(k.domain) << " " << k.code;
}

TEST(WebViewRendererRules, OnlyALoadTheEngineCancelledByItselfIsAskedAgainAndOnlyAFewTimes)
{
    namespace c = failure_code;
    // The retries are those already made for the load, not those still left.
    struct Case {
        FailureDomain domain;
        int code;
        uint32_t retries;
        bool again;
    };
    // With 0 to 2 retries behind it a cancelled load is asked again, and at 3 it is given up,
    // which keeps a load that keeps failing from going round for ever. The rows for Tls and Other
    // reuse the same code number to show that the domain must match as well.
    for (Case k : {
             Case { FailureDomain::Io, c::io_cancelled, 0, true },
             Case { FailureDomain::Io, c::io_cancelled, 2, true },
             Case { FailureDomain::Io, c::io_cancelled, 3, false },
             // A stopped or replaced load: the user's or the page's doing.
             Case { FailureDomain::Network, c::network_cancelled, 0, false },
             Case { FailureDomain::Policy, c::policy_interrupted, 0, false },
             // Failures that are answers: asking again would only repeat them.
             Case { FailureDomain::Io, c::io_connection_refused, 0, false },
             Case { FailureDomain::Io, c::io_timed_out, 0, false },
             Case { FailureDomain::Tls, c::io_cancelled, 0, false },
             Case { FailureDomain::Other, c::io_cancelled, 0, false },
         })
        EXPECT_EQ(retry_dropped_load(k.domain, k.code, k.retries), k.again)
            << int(k.domain) << " " << k.code << " after " << k.retries;
}

// The engine answers an address on a restricted port with a blank page and no failure; only an own load of a web
// address with a port of its own that ends blank reads as that refusal.
TEST(WebViewRendererRules, ABlankPageInPlaceOfAnAddressWithItsOwnPortIsARefusal)
{
    // The address that was asked for, the one the view ended on, and whether the pair reads as a
    // refusal.
    struct Case {
        std::string_view asked;
        std::string_view committed;
        bool refused;
    };
    // The colons inside the brackets of an IPv6 address are not taken for a port; the one after
    // the bracket is. Port 443 on https is the scheme's usual one and counts as none. An empty
    // committed address is not a blank page, so it is no refusal either.
    for (Case k : {
             Case { "http://127.0.0.1:9/", "about:blank", true },
             Case { "https://example.org:25/mail", "about:blank", true },
             Case { "http://[::1]:6000/", "about:blank", true },
             Case { "http://127.0.0.1:9/", "http://127.0.0.1:9/", false },
             Case { "http://127.0.0.1:9/", "", false },
             // Without a port of its own the address was not refused for one.
             Case { "http://example.org/", "about:blank", false },
             Case { "https://example.org:443/", "about:blank", false },
             Case { "about:blank", "about:blank", false },
             Case { "file:///tmp/page.html", "about:blank", false },
             Case { "not an address", "about:blank", false },
         })
        EXPECT_EQ(refused_for_its_port(k.asked, k.committed), k.refused) << k.asked << " -> " << k.committed;
}

// The engine's redirect limit fails a load with no error domain; only such a failure after that many redirects is
// told as a redirect loop.
TEST(WebViewRendererRules, OnlyAFailureOfNoDomainAtTheRedirectLimitIsARedirectLoop)
{
    // The redirects are those the load had followed when it failed.
    struct Case {
        FailureDomain domain;
        uint32_t redirects;
        bool loop;
    };
    // The limit itself already counts, and so does one more; one less does not. Both conditions
    // are needed: the count alone would take a timeout at the end of a long chain for a loop, and
    // the domain alone would take in failures with no redirects.
    for (Case k : {
             Case { FailureDomain::Other, engine_redirect_limit, true },
             Case { FailureDomain::Other, engine_redirect_limit + 1, true },
             Case { FailureDomain::Other, engine_redirect_limit - 1, false },
             Case { FailureDomain::Other, 0, false },
             // A site that stops answering late in a long chain of redirects.
             Case { FailureDomain::Io, engine_redirect_limit, false },
             Case { FailureDomain::Network, engine_redirect_limit, false },
         })
        EXPECT_EQ(failed_at_redirect_limit(k.domain, k.redirects), k.loop) << int(k.domain) << " " << k.redirects;
}
