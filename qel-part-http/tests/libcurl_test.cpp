// Loading libcurl at run time, its capabilities, and the map from libcurl's result codes to the client's errors.
#include "curl_driver.hpp"

#include <gtest/gtest.h>

using namespace qel_part_http::linux;
using qel_part_http::client::HttpErrorKind;

TEST(LoadLibcurl, TriesTheNamesInOrder)
{
    // The first name does not exist, so a result proves that a failed open moves on to the next
    // name instead of ending the search.
    std::vector<std::string> names { "libqel-absent-curl.so", "libcurl.so.4" };
    auto lib = load_libcurl(names);
    ASSERT_TRUE(lib) << "Debian's libcurl4 is installed";
    // libcurl packs its version one byte per part: 0x07, 0x47 and 0x00 are 7.71.0. From that
    // version on flag 7, an identity given from memory, is expected to be set.
    EXPECT_GE(lib->version, 0x074700u);
    EXPECT_TRUE(lib->capabilities.flags[7]);
    EXPECT_TRUE(lib->multi_wakeup);

    std::vector<std::string> absent { "libqel-absent-curl.so" };
    EXPECT_FALSE(load_libcurl(absent));
    // A library that opens but is not libcurl lacks curl_global_init.
    std::vector<std::string> not_curl { "libz.so.1" };
    EXPECT_FALSE(load_libcurl(not_curl));
}

// WebSocket counts as usable only when three things hold together: version 8.11 or later, "ws"
// itself among the protocols in any position, and the functions found in the library. The failing
// rows with the identity flag set each lack just one of them.
TEST(LoadLibcurl, CapabilitiesFollowTheVersionAndProtocols)
{
    struct Case {
        unsigned version;
        std::vector<std::string> protocols;
        bool ws_functions;
        bool websocket;
        bool identity;
    };
    std::vector<Case> cases {
        { 0x080A00, { "http", "ws" }, true, false, true }, // 8.10 lists ws but is too old
        { 0x080B00, { "http", "https" }, true, false, true }, // built without WebSocket
        { 0x080B00, { "http", "ws", "wss" }, false, false, true }, // functions missing
        { 0x080B00, { "http", "wss", "ws" }, true, true, true },
        { 0x080B00, { "wss" }, true, false, true }, // only exactly "ws" counts
        { 0x074600, { "http" }, false, false, false }, // 7.70 has no identity from memory
        { 0x074700, { "http" }, false, false, true },
    };
    for (auto& c : cases) {
        // The answer is worked out first and then passed on, because libcurl_capabilities sees
        // only the version and this flag, not the protocol list.
        bool websocket = websocket_usable(c.version, c.protocols, c.ws_functions);
        EXPECT_EQ(websocket, c.websocket) << std::hex << c.version;
        auto caps = libcurl_capabilities(c.version, websocket);
        // The flags are compared by position: index 7 is the identity, 11 and 13 both follow
        // WebSocket, and the others are the same for every row. A change to the order of the flags
        // has to be repeated here.
        std::array<bool, 15> expected { true, true, true, true, false, false, false, c.identity, false, false, true,
            c.websocket, false, c.websocket, false };
        EXPECT_EQ(caps.flags, expected) << std::hex << c.version;
    }
}

TEST(LoadLibcurl, ResultCodesMapToClientErrors)
{
    auto runtime = new_curl_runtime({});
    // A plain pointer obtained from the runtime, which therefore stays in scope until the end of
    // the test.
    const LibCurl* lib = runtime->library();
    ASSERT_TRUE(lib);
    // The expected wording is asked of the loaded library itself, since it can differ between
    // libcurl versions.
    auto text = [&](CURLcode code) { return std::string(lib->easy_strerror(code)); };
    struct Case {
        CURLcode code;
        HttpErrorKind kind;
    };
    std::vector<Case> cases { { CURLE_URL_MALFORMAT, HttpErrorKind::BadUrl },
        { CURLE_COULDNT_RESOLVE_PROXY, HttpErrorKind::Resolve }, { CURLE_COULDNT_RESOLVE_HOST, HttpErrorKind::Resolve },
        { CURLE_COULDNT_CONNECT, HttpErrorKind::Connect }, { CURLE_OPERATION_TIMEDOUT, HttpErrorKind::TimedOut },
        { CURLE_SSL_CONNECT_ERROR, HttpErrorKind::Tls }, { CURLE_SSL_CERTPROBLEM, HttpErrorKind::Tls },
        { CURLE_SSL_CIPHER, HttpErrorKind::Tls }, { CURLE_PEER_FAILED_VERIFICATION, HttpErrorKind::Tls },
        { CURLE_SSL_CACERT_BADFILE, HttpErrorKind::Tls }, { CURLE_SSL_ISSUER_ERROR, HttpErrorKind::Tls },
        { CURLE_SSL_PINNEDPUBKEYNOTMATCH, HttpErrorKind::Tls }, { CURLE_SSL_INVALIDCERTSTATUS, HttpErrorKind::Tls },
        { CURLE_UNSUPPORTED_PROTOCOL, HttpErrorKind::Other }, { CURLE_ABORTED_BY_CALLBACK, HttpErrorKind::Other },
        { CURLE_RECV_ERROR, HttpErrorKind::Other } };
    for (auto& c : cases) {
        auto error = curl_error_from_code(*lib, c.code);
        EXPECT_EQ(error.kind(), c.kind) << c.code;
        // The kind decides what becomes of libcurl's text: a bad URL and a TLS failure put a
        // prefix before it, Other passes it on bare, and the remaining kinds (Resolve, Connect,
        // TimedOut) drop it and leave the detail empty.
        switch (c.kind) {
        case HttpErrorKind::BadUrl:
            EXPECT_EQ(error.text(), "bad url: " + text(c.code));
            break;
        case HttpErrorKind::Tls:
            EXPECT_EQ(error.text(), "TLS failure: " + text(c.code));
            break;
        case HttpErrorKind::Other:
            EXPECT_EQ(error.text(), text(c.code));
            break;
        default:
            EXPECT_EQ(error.detail(), "") << c.code;
        }
    }
    // The kinds without detail have fixed texts of their own, so these three do not vary with the
    // library.
    EXPECT_EQ(curl_error_from_code(*lib, CURLE_OPERATION_TIMEDOUT).text(), "request timed out");
    EXPECT_EQ(curl_error_from_code(*lib, CURLE_COULDNT_RESOLVE_HOST).text(), "host name resolution failed");
    EXPECT_EQ(curl_error_from_code(*lib, CURLE_COULDNT_CONNECT).text(), "connection failed");
    EXPECT_EQ(curl_error_from_code(*lib, CURLE_PEER_FAILED_VERIFICATION).text(),
        "TLS failure: SSL peer certificate or SSH remote key was not OK");
}
