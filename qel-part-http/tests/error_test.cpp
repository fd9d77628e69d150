/*
 * Checks the text, kind number and payload of HttpError values made by its factory functions, with
 * no client or transport involved.
 */
#include "qel_part_http/client/error.hpp"

#include <gtest/gtest.h>

using namespace qel_part_http::client;

TEST(HttpError, EveryKindHasItsText)
{
    // Empty details are covered on purpose: a bad url keeps its prefix and trailing space, while
    // other has no prefix and gives an empty text.
    const std::pair<HttpError, std::string> cases[] = {
        { HttpError::bad_url("ht tp://x"), "bad url: ht tp://x" },
        { HttpError::bad_url(""), "bad url: " },
        { HttpError::timed_out(), "request timed out" },
        { HttpError::resolve(), "host name resolution failed" },
        { HttpError::connect(), "connection failed" },
        { HttpError::tls("certificate expired"), "TLS failure: certificate expired" },
        { HttpError::other("simulated connection failure"), "simulated connection failure" },
        { HttpError::other(""), "" },
        { HttpError::cancelled(), "request cancelled" },
        { HttpError::unsupported(), "not supported on this platform" },
        { HttpError::too_many_redirects(), "too many redirects" },
        { HttpError::status(404), "unexpected status 404" },
        { HttpError::too_large(10485760), "response exceeds 10485760 bytes" },
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.text(), text);
}

TEST(HttpError, KindsKeepTheirNumbersAndPayloads)
{
    // Adding or moving a kind ahead of these three would shift their numbers and fail here.
    EXPECT_EQ(uint16_t(HttpError::bad_url("x").kind()), 0);
    EXPECT_EQ(uint16_t(HttpError::unsupported().kind()), 7);
    EXPECT_EQ(uint16_t(HttpError::too_large(1).kind()), 10);
    EXPECT_EQ(HttpError::status(503).number(), 503u);
    EXPECT_EQ(HttpError::tls("t").detail(), "t");
    HttpError copy = HttpError::other("kept");
    // The detail has to travel with the move, since the text is built from it.
    HttpError moved = std::move(copy);
    EXPECT_EQ(moved.text(), "kept");
}
