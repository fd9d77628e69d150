/*
 * Checks both halves of revalidation: stored validators become conditional headers on the next GET
 * or HEAD, and each response decides which validators are stored after it. Unusable validators are
 * left out instead of failing the request.
 */
#include "qel_part_http/client/conditional.hpp"

#include <gtest/gtest.h>

using namespace qel_part_http::client;

TEST(ConditionalHeaders, GetGetsTrimmedUsableValidatorsLast)
{
    HttpRequest request = HttpRequest::get("http://a/list.txt");
    request.headers = { { "if-none-MATCH", "old" }, { "Accept", "*/*" } };
    // Trimming has to come before the check for control bytes, or the line feed at the end would
    // make this tag unusable. The caller's own if-none-MATCH is removed in any letter case, so the
    // header cannot appear twice.
    auto result = conditional_headers(request, { "  W/\"tag\" \n", "Wed, 21 Oct 2015 07:28:00 GMT" });
    EXPECT_EQ(result.headers,
        (HeaderList { { "Accept", "*/*" }, { "If-None-Match", "W/\"tag\"" },
            { "If-Modified-Since", "Wed, 21 Oct 2015 07:28:00 GMT" } }));

    // The old header goes even when there is no validator to replace it.
    auto none = conditional_headers(request, {});
    EXPECT_EQ(none.headers, (HeaderList { { "Accept", "*/*" } }));
}

TEST(ConditionalHeaders, OtherMethodsAreUntouched)
{
    HttpRequest post = HttpRequest::get("http://a/");
    post.method = Method::Post;
    post.headers = { { "If-None-Match", "kept" } };
    EXPECT_EQ(conditional_headers(post, { "\"x\"", std::nullopt }).headers, post.headers);
    HttpRequest head = HttpRequest::get("http://a/");
    head.method = Method::Head;
    EXPECT_EQ(
        conditional_headers(head, { "\"x\"", std::nullopt }).headers, (HeaderList { { "If-None-Match", "\"x\"" } }));
}

TEST(ConditionalHeaders, UsableMeansShortAndFreeOfControlBytes)
{
    HttpRequest request = HttpRequest::get("http://a/");
    // The limit is inclusive: 8192 bytes pass and 8193 do not.
    EXPECT_EQ(conditional_headers(request, { std::string(8192, 'e'), std::nullopt }).headers.size(), 1u);
    EXPECT_TRUE(conditional_headers(request, { std::string(8193, 'e'), std::nullopt }).headers.empty());
    EXPECT_TRUE(conditional_headers(request, { "a\tb", std::nullopt }).headers.empty());
    EXPECT_TRUE(conditional_headers(request, { "ab\x7f", std::nullopt }).headers.empty());
    // The literal is split because "\x01ab" would be read as one long hex escape.
    EXPECT_TRUE(conditional_headers(request,
        { "\x01"
          "ab",
            std::nullopt })
                    .headers.empty());
    EXPECT_EQ(conditional_headers(request, { "\"caf\xc3\xa9\"", std::nullopt }).headers.size(), 1u);
}

TEST(ResponseValidators, DependOnTheStatus)
{
    Validators stored { "\"old\"", "Mon, 01 Jan 2024 00:00:00 GMT" };
    // A 200 replaces the stored pair as a whole. The old date is cleared, since it described the
    // previous content.
    EXPECT_EQ(response_validators(stored, 200, { { "ETAG", " \"new\" " } }), (Validators { "\"new\"", std::nullopt }));
    EXPECT_EQ(response_validators(stored, 304, {}), stored);
    // A 304 only updates what it names, so the stored tag survives next to the new date.
    EXPECT_EQ(response_validators(stored, 304, { { "last-modified", "Tue, 02 Jan 2024 00:00:00 GMT" } }),
        (Validators { "\"old\"", "Tue, 02 Jan 2024 00:00:00 GMT" }));
    EXPECT_EQ(response_validators(stored, 500, { { "ETag", "\"x\"" } }), stored);
    EXPECT_EQ(response_validators(stored, 302, { { "ETag", "\"x\"" } }), stored);
    // With repeated headers the first one counts.
    EXPECT_EQ(response_validators({}, 200, { { "etag", "\"1\"" }, { "ETag", "\"2\"" } }).etag, "\"1\"");
}
