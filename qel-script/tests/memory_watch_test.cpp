/*
 * Checks a watcher that writes memory samples to a connection until it is stopped or the peer goes
 * away, and a one-off usage reply with an optional limit. The watch tests give the watcher the
 * writing end of a socket pair and read its lines from the other end, so they see the bytes a
 * client would receive. The reply tests pass fixed byte counts to compare exact texts, then take
 * one live reading.
 */
#include "qel_script/memory_watch.hpp"
#include "qel_script/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qel_script {
namespace {

// The reading end of a socket pair whose other end a ConnectionWriter owns.
struct MemoryWatchPeer {
    // -1 means there is nothing to close; a test that closes the descriptor itself must set this,
    // or the destructor would close that number a second time.
    int reader { -1 };
    std::shared_ptr<ConnectionWriter> writer;
    // Bytes received but not yet returned. One recv can bring part of a line or several lines, so
    // the rest is kept for the next call.
    std::string pending;

    MemoryWatchPeer()
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        reader = ends[0];
        writer = std::make_shared<ConnectionWriter>(ends[1]);
    }
    ~MemoryWatchPeer()
    {
        if (reader >= 0)
            ::close(reader);
    }

    // The next whole line, waiting up to `timeout` for it.
    std::optional<std::string> line(std::chrono::milliseconds timeout)
    {
        // A fixed deadline, so a line arriving in pieces cannot extend the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending.find('\n') == std::string::npos) {
            // The cast truncates toward zero, so with a timeout of 0 and a few microseconds gone
            // the result is still 0, not negative. The poll below then runs once without blocking
            // and finds data already queued.
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait { reader, POLLIN, 0 };
            if (left.count() < 0 || ::poll(&wait, 1, int(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            ssize_t count = ::recv(reader, chunk, sizeof chunk, 0);
            if (count <= 0)
                return std::nullopt;
            pending.append(chunk, size_t(count));
        }
        size_t feed = pending.find('\n');
        std::string line = pending.substr(0, feed);
        pending.erase(0, feed + 1);
        return line;
    }
};

// Compares only the fixed text around the byte count, which differs from run to run.
bool memory_watch_is_sample(const std::optional<std::string>& line)
{
    return line
        && line->starts_with(R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"memory_sample":{"bytes":)")
        && line->ends_with(R"(,"metric":"resident_set"}})");
}

TEST(MemoryWatch, SamplesAtOnceThenEachIntervalAndOnceMoreWhenStopped)
{
    MemoryWatchPeer peer;
    auto watcher = start_memory_watch(peer.writer, 100);
    // The first sample is written before start returns.
    auto first = peer.line(std::chrono::milliseconds(0));
    EXPECT_TRUE(memory_watch_is_sample(first)) << first.value_or("(none)");
    auto second = peer.line(std::chrono::seconds(10));
    EXPECT_TRUE(memory_watch_is_sample(second)) << second.value_or("(none)");

    stop_memory_watch(watcher);
    EXPECT_FALSE(watcher);
    // At least the final sample follows, and once the stop returned nothing more is written.
    size_t after = 0;
    // 300 ms of silence ends the loop. Only a lower bound is checked afterwards, because an
    // interval sample may have been written between the second read and the stop.
    while (auto line = peer.line(std::chrono::milliseconds(300))) {
        EXPECT_TRUE(memory_watch_is_sample(line)) << *line;
        ++after;
    }
    EXPECT_GE(after, 1u);
    EXPECT_EQ(memory_sample_line(std::nullopt),
        R"({"ok":true,"retryable":false,"screenshot_unsupported":false,"memory_sample":{"bytes":null,"metric":"resident_set"}})"
        "\n");
}

TEST(MemoryWatch, EndsWhenThePeerHasGone)
{
    MemoryWatchPeer peer;
    auto watcher = start_memory_watch(peer.writer, 100);
    ::close(peer.reader);
    // With the reading end closed, the watcher's next write fails. Such a write can also raise
    // SIGPIPE, so the writer has to get an error back instead of letting the signal end the
    // process.
    peer.reader = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watcher->ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watcher->ended());
    stop_memory_watch(watcher);
}

TEST(MemoryWatch, UsageMessagesAndLimits)
{
    struct Case {
        std::optional<uint64_t> bytes;
        std::optional<uint64_t> limit;
        const char* message;
        const char* error;
    };
    // Megabytes are decimal: 123456789 / 1000000 gives 123.46. The limit is inclusive, so an equal
    // figure passes and a limit one byte lower fails, although both print as 123.46 MB. A missing
    // reading fails with or without a limit.
    const Case cases[] = {
        { 123456789, std::nullopt, "Memory usage: 123.46 MB (123456789 bytes) [resident_set]", nullptr },
        { 123456789, 123456789,
            "Memory usage: 123.46 MB (123456789 bytes) [resident_set]; limit 123.46 MB (123456789 bytes)", nullptr },
        { 123456789, 123456788,
            "Memory usage: 123.46 MB (123456789 bytes) [resident_set]; limit 123.46 MB (123456788 bytes)",
            "Memory usage: 123.46 MB (123456789 bytes) [resident_set]; limit 123.46 MB (123456788 bytes); exceeds "
            "limit" },
        { std::nullopt, std::nullopt, "Memory usage: unavailable [resident_set]",
            "Memory usage: unavailable [resident_set]; cannot measure current app memory" },
        { std::nullopt, 1000000, "Memory usage: unavailable [resident_set]; limit 1.00 MB (1000000 bytes)",
            "Memory usage: unavailable [resident_set]; limit 1.00 MB (1000000 bytes); cannot measure current app "
            "memory" },
    };
    for (const Case& c : cases) {
        auto reply = memory_usage_reply(c.bytes, c.limit);
        EXPECT_EQ(reply.ok, c.error == nullptr) << c.message;
        EXPECT_EQ(reply.error.value_or(""), c.error ? c.error : "");
        EXPECT_FALSE(reply.retryable);
        ASSERT_TRUE(reply.data);
        // Absent figures must appear as explicit nulls, since the whole object is compared.
        qel_script_protocol::Json expected = { { "bytes", c.bytes ? qel_script_protocol::Json(*c.bytes) : nullptr },
            { "limit_bytes", c.limit ? qel_script_protocol::Json(*c.limit) : nullptr }, { "message", c.message },
            { "metric", "resident_set" } };
        EXPECT_EQ(*reply.data, expected);
    }
    // The live figure of this process is there and under a generous limit.
    auto live = sample_memory(true, uint64_t(1) << 40);
    // The limit is 2^40 bytes, about 1.1 million MB.
    EXPECT_TRUE(live.ok) << live.error.value_or("");
    EXPECT_GT(live.data->at("bytes").get<uint64_t>(), 0u);
}

} // namespace
} // namespace qel_script
