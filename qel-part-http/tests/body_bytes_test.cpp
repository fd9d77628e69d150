// Pooled body chunks: buffers come back from any thread, a held buffer is never handed out again, and the pool keeps
// only a bounded number of idle ones.
#include "qel_part_http/client/body_bytes.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

using namespace qel_part_http::client;

namespace {

constexpr size_t pool_test_buffer = 4096;

// A chunk of `length` bytes counting up from `seed`, so that any two chunks of a test differ.
BodyBytes pool_test_chunk(ChunkPool& pool, uint32_t seed, size_t length = pool_test_buffer)
{
    std::vector<uint8_t> buffer = pool.take_buffer();
    EXPECT_TRUE(buffer.empty());
    EXPECT_GE(buffer.capacity(), pool_test_buffer);
    for (size_t i = 0; i < length; ++i)
        buffer.push_back(uint8_t(seed * 7 + i));
    return pool.wrap(std::move(buffer));
}

bool pool_test_chunk_intact(const BodyBytes& chunk, uint32_t seed, size_t length = pool_test_buffer)
{
    if (chunk.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (chunk[i] != uint8_t(seed * 7 + i))
            return false;
    }
    return true;
}

} // namespace

TEST(ChunkPool, ChunksDroppedOnTheReadersThreadComeBackToTheProducer)
{
    // A producer keeps at most four chunks queued, as the credit window does, and a reader on its own thread checks
    // and drops them: the buffers circulate instead of being made anew.
    auto pool = ChunkPool::create(pool_test_buffer, 6);
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<uint32_t, BodyBytes>> queue;
    bool done = false;
    constexpr uint32_t count = 2000;
    uint32_t corrupt = 0;
    std::thread reader([&] {
        for (uint32_t taken = 0; taken < count; ++taken) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return !queue.empty(); });
            auto [seed, chunk] = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
            guard.unlock();
            if (!pool_test_chunk_intact(chunk, seed))
                corrupt += 1;
            // `chunk` is dropped here, on the reader's thread.
        }
        std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    });
    std::set<const uint8_t*> buffers;
    for (uint32_t seed = 0; seed < count; ++seed) {
        BodyBytes chunk = pool_test_chunk(*pool, seed);
        buffers.insert(chunk.data());
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return queue.size() < 4; });
        queue.emplace_back(seed, std::move(chunk));
        changed.notify_all();
    }
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return done; });
    }
    reader.join();
    EXPECT_EQ(corrupt, 0u) << "no buffer was handed out while a reader still held it";
    // Four queued, one the reader holds and one being filled.
    EXPECT_LE(pool->made_count(), 6u);
    EXPECT_EQ(buffers.size(), pool->made_count());
    EXPECT_EQ(pool->idle_count(), pool->made_count()) << "every buffer came back";
}

TEST(ChunkPool, HeldChunksAreNeverReusedAndIdleBuffersStayBounded)
{
    auto pool = ChunkPool::create(pool_test_buffer, 3);
    std::vector<BodyBytes> held;
    std::set<const uint8_t*> buffers;
    for (uint32_t seed = 0; seed < 20; ++seed) {
        held.push_back(pool_test_chunk(*pool, seed));
        buffers.insert(held.back().data());
    }
    EXPECT_EQ(buffers.size(), 20u) << "a reader that keeps chunks past the window gets fresh buffers";
    EXPECT_EQ(pool->made_count(), 20u);
    EXPECT_EQ(pool->idle_count(), 0u);

    held.erase(held.begin(), held.begin() + 10);
    EXPECT_EQ(pool->idle_count(), 3u) << "only a bounded number of dropped buffers is kept";
    for (uint32_t seed = 100; seed < 103; ++seed) {
        BodyBytes reused = pool_test_chunk(*pool, seed, 10);
        EXPECT_TRUE(buffers.contains(reused.data())) << "an idle buffer is reused";
        EXPECT_TRUE(pool_test_chunk_intact(reused, seed, 10));
        held.push_back(std::move(reused));
    }
    EXPECT_EQ(pool->made_count(), 20u);
    for (uint32_t seed = 10; seed < 20; ++seed)
        EXPECT_TRUE(pool_test_chunk_intact(held[seed - 10], seed)) << "a held chunk is left alone";

    // The pool outlives its owner while chunks are out.
    std::weak_ptr<ChunkPool> weak = pool;
    pool.reset();
    EXPECT_FALSE(weak.expired());
    held.clear();
    EXPECT_TRUE(weak.expired());
}

TEST(ChunkPool, CopiesAndTakenVectorsLeaveThePool)
{
    auto pool = ChunkPool::create(pool_test_buffer, 4);
    BodyBytes chunk = pool_test_chunk(*pool, 1);
    {
        BodyBytes copy = chunk;
        EXPECT_TRUE(copy == chunk);
        EXPECT_NE(copy.data(), chunk.data());
    }
    EXPECT_EQ(pool->idle_count(), 0u) << "dropping a copy gives nothing back";

    BodyBytes plain(std::vector<uint8_t> { 1, 2, 3 });
    plain = std::move(chunk);
    EXPECT_TRUE(pool_test_chunk_intact(plain, 1));
    EXPECT_TRUE(chunk.empty());
    chunk = BodyBytes(std::vector<uint8_t> { 4 });
    EXPECT_EQ(pool->idle_count(), 0u) << "the moved-from chunk no longer owns the buffer";
    plain = BodyBytes(std::vector<uint8_t> { 5 });
    EXPECT_EQ(pool->idle_count(), 1u) << "assigning over a pooled chunk gives its buffer back";
    EXPECT_TRUE(plain == (std::vector<uint8_t> { 5 }));

    BodyBytes taken = pool_test_chunk(*pool, 2);
    std::vector<uint8_t> vector = std::move(taken).take_vector();
    EXPECT_EQ(vector.size(), pool_test_buffer);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(pool->idle_count(), 0u) << "a taken vector is the caller's";
}
