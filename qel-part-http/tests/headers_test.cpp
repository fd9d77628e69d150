/*
 * Exercises the functions that edit, search and vet a header list, which is an ordered list of
 * name and value pairs. Names match whole and without regard to ASCII case, a repeated name stays
 * a separate entry, and what survives an edit keeps its order. The remove functions change the
 * list in place, while headers_without returns a new one.
 */
#include "qel_part_http/client/headers.hpp"
#include "qel_part_http/client/request.hpp"

#include <gtest/gtest.h>

using namespace qel_part_http::client;

TEST(HeaderEdits, RemoveByNameIgnoringAsciiCaseOnly)
{
    HeaderList headers { { "Accept", "*/*" }, { "Authorization", "a" }, { "AUTHORIZATION", "b" } };
    remove_headers_named(headers, "authorization");
    EXPECT_EQ(headers, (HeaderList { { "Accept", "*/*" } }));

    // "Content-Typex" guards against matching by prefix.
    HeaderList body { { "Content-Typex", "1" }, { "content-TYPE", "2" }, { "Content-Length", "3" }, { "X", "4" } };
    remove_body_headers(body);
    EXPECT_EQ(body, (HeaderList { { "Content-Typex", "1" }, { "X", "4" } }));

    HeaderList credentials { { "Cookie", "c" }, { "Proxy-Authorization", "p" }, { "authorization", "a" },
        { "Accept-Language", "en" } };
    remove_credential_headers(credentials);
    EXPECT_EQ(credentials, (HeaderList { { "Accept-Language", "en" } }));

    // If-Match is a condition too, but it has to stay.
    HeaderList validators { { "If-None-Match", "x" }, { "if-modified-since", "y" }, { "If-Match", "z" } };
    remove_validator_headers(validators);
    EXPECT_EQ(validators, (HeaderList { { "If-Match", "z" } }));
}

TEST(HeaderLookups, FindAndFilter)
{
    HeaderList headers { { "ETag", "\"1\"" }, { "etag", "\"2\"" }, { "X-A", "a" }, { "x-a", "b" } };
    // Of two entries with the same name the first wins.
    EXPECT_EQ(find_header(headers, "ETAG"), "\"1\"");
    EXPECT_EQ(find_header(headers, "missing"), std::nullopt);
    // Only the names of the second list count: the empty value still removes both "a" and "b".
    EXPECT_EQ(headers_without(headers, { { "X-a", "" } }), (HeaderList { { "ETag", "\"1\"" }, { "etag", "\"2\"" } }));
    EXPECT_EQ(headers_without(headers, {}), headers);

    // with_header appends and does not replace.
    HttpRequest request
        = with_header(with_header(HttpRequest::get("http://a/"), "Accept", "text/plain"), "Accept", "*/*");
    EXPECT_EQ(request.headers, (HeaderList { { "Accept", "text/plain" }, { "Accept", "*/*" } }));
}

TEST(HeaderSafety, LineBreaksAreUnsafe)
{
    // A tab is allowed; one CR or LF, in name or value, is enough to refuse.
    EXPECT_FALSE(header_is_unsafe({ "X", "a b\tc" }));
    EXPECT_TRUE(header_is_unsafe({ "X", "a\r\nInjected: 1" }));
    EXPECT_TRUE(header_is_unsafe({ "X\n", "a" }));
    EXPECT_TRUE(header_is_unsafe({ "X", "a\rb" }));
}
