/*
 * Exercises serving page resources from registered resolvers. A request names a root number, an
 * address, a method and a range; refusals are answered before the resolver runs, and what the
 * resolver returns is then checked, given the scheme's headers and cut to the requested range.
 * Most tests call the resolving function directly on the test's thread through a shared fixture,
 * while the last one sends jobs through the workers. A root answers for as long as its handle is
 * held.
 */
#include "qel_piece_webview/resources.hpp"

#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

using namespace qel_piece_webview::resources;

namespace {

std::string text_of(const ResourceResponse& response)
{
    return std::string(response.body->begin(), response.body->end());
}

// The name is matched exactly, including case, and the first match wins. An absent header gives
// nullopt, which the tests tell apart from an empty value.
std::optional<std::string> header(const ResourceResponse& response, std::string_view name)
{
    for (const auto& [n, v] : response.headers)
        if (n == name)
            return v;
    return std::nullopt;
}

// Registers one root whose resolver records each request and returns a copy of `answer`. The
// resolver holds `this`, so the fixture must stay where it was built and outlive the requests it
// serves. Tests write `answer` without the lock, so change it between requests and not while jobs
// are running.
struct ResourceFixture {
    // Resetting this handle releases the root; its number then answers 410.
    std::shared_ptr<ResourceRoot> root;
    std::shared_ptr<std::vector<ResourceRequest>> seen = std::make_shared<std::vector<ResourceRequest>>();
    // Resolvers run on several workers at once: the record of requests is shared between them.
    std::shared_ptr<std::mutex> seen_lock = std::make_shared<std::mutex>();
    // Each byte is the digit of its own offset, so a sliced body shows directly which positions
    // were served.
    ResourceResponse answer { "text/html", {}, body_of("0123456789"), 200 };

    ResourceFixture()
    {
        root = register_resource([this, seen = seen, seen_lock = seen_lock](const ResourceRequest& request) {
            std::lock_guard guard(*seen_lock);
            seen->push_back(request);
            return answer;
        });
    }
    // Resolves on the calling thread, without the job workers. An empty range means that no Range
    // header was sent.
    ResourceResponse get(std::string_view path, std::string_view method = "GET", std::string_view range = {})
    {
        return resolve_resource_request(root->number(), root->base_url() + std::string(path), method, range);
    }
};

} // namespace

TEST(ResourceTable, BaseAddressesAndNumbers)
{
    auto first = register_resource([](const ResourceRequest&) { return not_found_resource_response(); });
    auto second = register_resource([](const ResourceRequest&) { return not_found_resource_response(); });
    // Compares the two numbers with each other, since roots registered earlier in the process may
    // have moved the starting point.
    EXPECT_EQ(second->number(), first->number() + 1);
    EXPECT_EQ(resource_base_url(1), "qel-resource://p1/");
}

TEST(ResourceTable, RefusalsComeBareAndBeforeTheResolver)
{
    ResourceFixture fixture;
    struct Case {
        std::string path;
        std::string method;
        uint16_t status;
    };
    // Paths are judged after percent-decoding: %2e%2e is "..", %5C a backslash and %00 a NUL. %FF
    // is not valid UTF-8, which makes the address malformed (400) instead of forbidden (403).
    // "/etc" follows a base that already ends in a slash, so its path starts with one. Methods are
    // case-sensitive, hence the 405 for "get".
    for (const Case& c : { Case { "a/../b", "GET", 403 }, Case { "%2e%2e/x", "GET", 403 }, Case { "./a", "GET", 403 },
             Case { "/etc", "GET", 403 }, Case { "a%5Cb", "GET", 403 }, Case { "a%00", "GET", 403 },
             Case { "%FF", "GET", 400 }, Case { "x", "POST", 405 }, Case { "x", "get", 405 } }) {
        auto response = fixture.get(c.path, c.method);
        EXPECT_EQ(response.status, c.status) << c.path << " " << c.method;
        EXPECT_TRUE(response.headers.empty());
        EXPECT_TRUE(response.body->empty());
        EXPECT_EQ(response.mime_type, "text/plain");
    }
    // The resolver was not reached by any of the cases above.
    EXPECT_TRUE(fixture.seen->empty());

    auto other = register_resource([](const ResourceRequest&) { return not_found_resource_response(); });
    // The address is well formed but belongs to another root than the number given.
    EXPECT_EQ(resolve_resource_request(fixture.root->number(), other->base_url(), "GET", {}).status, 403);
    EXPECT_EQ(resolve_resource_request(fixture.root->number(), "not a url", "GET", {}).status, 400);
}

TEST(ResourceTable, ResolverSeesDecodedPathAndQuery)
{
    ResourceFixture fixture;
    // The query arrives without its question mark, and the fragment is dropped.
    fixture.get("x?y=1#z");
    fixture.get("a//b");
    fixture.get("sp%20ace");
    ASSERT_EQ(fixture.seen->size(), 3u);
    EXPECT_EQ((*fixture.seen)[0].path, "x");
    EXPECT_EQ((*fixture.seen)[0].query, std::optional<std::string>("y=1"));
    EXPECT_EQ((*fixture.seen)[1].path, "a//b");
    // No question mark gives nullopt, not an empty query.
    EXPECT_EQ((*fixture.seen)[1].query, std::nullopt);
    EXPECT_EQ((*fixture.seen)[2].path, "sp ace");
}

TEST(ResourceTable, AnswersCarryTheSchemesHeaders)
{
    ResourceFixture fixture;
    // The resolver's Content-Type and cache-control are dropped whatever their case, since the
    // scheme supplies its own. Its remaining header stays in front, and the comparison of the
    // whole list pins the order too.
    fixture.answer
        = { "text/html", { { "Content-Type", "x" }, { "X-A", "1" }, { "cache-control", "y" } }, body_of("abc"), 200 };
    auto response = fixture.get("index.html");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers,
        (std::vector<Header> { { "X-A", "1" }, { "Cache-Control", "no-store" }, { "X-Content-Type-Options", "nosniff" },
            { "Accept-Ranges", "bytes" }, { "Content-Length", "3" } }));
    EXPECT_EQ(text_of(response), "abc");

    // A 204 carries no body, so the four bytes given here are discarded and the length becomes 0.
    fixture.answer = { "text/plain", {}, body_of("body"), 204 };
    response = fixture.get("x");
    EXPECT_TRUE(response.body->empty());
    EXPECT_EQ(header(response, "Content-Length"), "0");

    // The range is ignored for this status: the error text arrives whole and nothing announces
    // range support.
    fixture.answer = { "text/plain", {}, body_of("missing"), 404 };
    response = fixture.get("x", "GET", "bytes=1-2");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(text_of(response), "missing");
    EXPECT_FALSE(header(response, "Accept-Ranges"));
    EXPECT_FALSE(header(response, "Content-Range"));

    // A redirect, an informational status and two numbers outside the HTTP range are replaced by a
    // 500 without headers.
    for (uint16_t status : { 302, 101, 600, 99 }) {
        fixture.answer = { "text/plain", {}, body_of("x"), status };
        response = fixture.get("x");
        EXPECT_EQ(response.status, 500) << status;
        EXPECT_TRUE(response.headers.empty());
    }
    // A line break in the type would begin a second header line, so the whole answer is refused.
    fixture.answer = { "text/html\r\nSet-Cookie: a=b", {}, body_of("x"), 200 };
    EXPECT_EQ(fixture.get("x").status, 500);
}

TEST(ResourceTable, ThrowingResolverIsAnsweredWithAFull500)
{
    // The return type is spelled out because a body that only throws would be deduced as void.
    // Unlike the 500 for an invalid answer, this one carries the scheme's headers.
    auto root = register_resource([](const ResourceRequest&) -> ResourceResponse { throw std::runtime_error("boom"); });
    auto response = resolve_resource_request(root->number(), root->base_url() + "x", "GET", {});
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(header(response, "Cache-Control"), "no-store");
    EXPECT_EQ(header(response, "Content-Length"), "0");
}

TEST(ResourceTable, ByteRanges)
{
    ResourceFixture fixture;
    struct Case {
        std::string range;
        uint16_t status;
        std::string body;
        std::optional<std::string> content_range;
    };
    // Both ends are inclusive and the body has 10 bytes. "-3" means the last three, so it starts
    // at 10 - 3 = 7; "-20" reaches past the start and is held at 0, yet still answers 206. An end
    // of 100 is cut to 9, while a start of 10 is already past the last byte. Plus signs are
    // accepted, but a space or a second range is not. The twenty-digit start exceeds 64 bits and
    // must give 416 instead of wrapping round.
    for (const Case& c : {
             Case { "bytes=2-5", 206, "2345", "bytes 2-5/10" },
             Case { "bytes=1-", 206, "123456789", "bytes 1-9/10" },
             Case { "bytes=-3", 206, "789", "bytes 7-9/10" },
             Case { "bytes=-20", 206, "0123456789", "bytes 0-9/10" },
             Case { "bytes=5-100", 206, "56789", "bytes 5-9/10" },
             Case { "bytes=+2-+4", 206, "234", "bytes 2-4/10" },
             Case { "bytes=0-0", 206, "0", "bytes 0-0/10" },
             Case { "bytes=10-", 416, "", "bytes */10" },
             Case { "bytes=4-2", 416, "", "bytes */10" },
             Case { "bytes=-0", 416, "", "bytes */10" },
             Case { "bytes=0-1,4-5", 416, "", "bytes */10" },
             Case { "bytes= 1-2", 416, "", "bytes */10" },
             Case { "bytes=99999999999999999999-", 416, "", "bytes */10" },
             // An empty Range value is no Range header at all.
             Case { "", 200, "0123456789", std::nullopt },
         }) {
        auto response = fixture.get("x", "GET", c.range);
        EXPECT_EQ(response.status, c.status) << c.range;
        EXPECT_EQ(text_of(response), c.body) << c.range;
        EXPECT_EQ(header(response, "Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(header(response, "Content-Length"), std::to_string(c.body.size())) << c.range;
    }

    // HEAD ignores the range and reports the length of the full body while sending none of it.
    auto head = fixture.get("x", "HEAD", "bytes=1-2");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body->empty());
    EXPECT_EQ(header(head, "Content-Length"), "10");
    EXPECT_FALSE(header(head, "Content-Range"));

    // An empty body has no byte 0, so even an open range from 0 cannot be satisfied.
    fixture.answer.body = body_of("");
    auto empty = fixture.get("x", "GET", "bytes=0-");
    EXPECT_EQ(empty.status, 416);
    EXPECT_EQ(header(empty, "Content-Range"), "bytes */0");
}

TEST(ResourceTable, HostileRangeValuesFromTheFixture)
{
    ResourceFixture fixture;
    std::ifstream file(std::string(QEL_PIECE_WEBVIEW_FIXTURES) + "/hostile_ranges.txt");
    ASSERT_TRUE(file);
    std::string line;
    size_t replayed = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line.starts_with('#'))
            continue;
        // The tab-separated columns are the range, the status, the Content-Range and the body.
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        // Splitting yields no field after a trailing tab, so a line with an empty body comes out
        // short. Padding to four makes the indexing below valid.
        fields.resize(4);
        auto response = fixture.get("x", "GET", fields[0]);
        EXPECT_EQ(response.status, std::stoi(fields[1])) << fields[0];
        // A "-" in the file stands for an absent header.
        EXPECT_EQ(header(response, "Content-Range").value_or("-"), fields[2]) << fields[0];
        EXPECT_EQ(text_of(response), fields[3]) << fields[0];
        EXPECT_EQ(header(response, "Content-Length"), std::to_string(fields[3].size())) << fields[0];
        ++replayed;
    }
    // Without this, a file holding nothing but comments would pass.
    EXPECT_GT(replayed, 0u);
}

TEST(ResourceTable, ReleasedRootsAnswer410)
{
    ResourceFixture fixture;
    // The number and base are copied first, because the handle is null after the reset.
    uint64_t number = fixture.root->number();
    std::string base = fixture.root->base_url();
    fixture.root.reset();
    EXPECT_EQ(resolve_resource_request(number, base, "GET", {}).status, 410);
    // The release is noticed before the address or the method is judged; otherwise this would be
    // 400 or 405.
    EXPECT_EQ(resolve_resource_request(number, "garbage", "POST", {}).status, 410);
}

TEST(ResourceTable, HeaderCheck)
{
    struct Case {
        std::string name, value;
        bool allowed;
    };
    // Names the scheme sets itself are refused in any case, but a shared prefix such as "Content-"
    // is no reason to refuse. Values may hold a tab and "é" (U+00E9), but not other control
    // characters, the euro sign (U+20AC) or a lone \xff byte. The NUL case passes its length
    // because the literal would otherwise end at the NUL.
    for (const Case& c : { Case { "Content-Type", "a", false }, Case { "CONTENT-LENGTH", "1", false },
             Case { "X-Content-Type-Options", "x", false }, Case { "Content-Security-Policy", "a", true },
             Case { "Content-Location", "a", true }, Case { "Access-Control-Allow-Origin", "*", true },
             Case { "A B", "v", false }, Case { "A:B", "v", false }, Case { "é", "v", false }, Case { "", "v", false },
             Case { "X", "a\tb", true }, Case { "X", "a\nb", false }, Case { "X", "a\rb", false },
             Case { "X", std::string("a\0b", 3), false }, Case { "X", "a\x7f", false },
             Case { "X", "caf\xc3\xa9", true }, Case { "X", "\xe2\x82\xac", false }, Case { "X", "", true },
             Case { "X", "\xff", false } })
        EXPECT_EQ(resource_header_allowed(c.name, c.value), c.allowed) << c.name << "=" << c.value;

    std::vector<Header> headers { { "A", "1" }, { "Content-Type", "x" }, { "C", "3" } };
    filter_resource_headers(headers);
    EXPECT_EQ(headers, (std::vector<Header> { { "A", "1" }, { "C", "3" } }));
}

TEST(ResourceTable, JobsAnswerOnceThroughTheWorkers)
{
    ResourceFixture fixture;
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::optional<uint16_t>> answers;
    // Can run on several workers at once, so the list is changed under the lock. A nullopt records
    // a job that was dropped unanswered.
    auto deliver = [&](std::optional<ResourceResponse> response) {
        std::lock_guard guard(lock);
        answers.push_back(response ? std::optional<uint16_t>(response->status) : std::nullopt);
        done.notify_all();
    };
    for (int i = 0; i < 8; ++i)
        submit_resource_job(
            ResourceJob { fixture.root->base_url() + "x", "GET", {}, fixture.root->number(), ResourceReply(deliver) });
    {
        // A job dropped without being run answers none.
        ResourceJob dropped { "", "GET", {}, 0, ResourceReply(deliver) };
    }
    std::unique_lock guard(lock);
    // The predicate also covers answers that arrived before the wait began. Nine is the eight
    // submitted jobs plus the dropped one.
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return answers.size() == 9; }));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), std::optional<uint16_t>(200)), 8);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), std::nullopt), 1);
    // Each request is recorded before its answer is delivered, so after nine answers no resolver
    // is still adding to this list.
    EXPECT_EQ(fixture.seen->size(), 8u);
}
