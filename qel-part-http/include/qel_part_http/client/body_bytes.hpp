// The bytes of one response body chunk, and the pool a transport recycles chunk buffers through. A transport fills
// large chunks on its own thread and the reader drops them on another: a buffer freed there goes back to the
// allocator of the transport's thread, which returns the pages to the system and maps fresh zeroed ones for the next
// chunk. A pooled chunk instead hands its buffer back to the pool when dropped, from whatever thread, so a transfer
// whose reader keeps up allocates nothing once its few buffers exist. The pool never limits what a reader may hold:
// it only keeps a bounded number of idle buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace qel_part_http::client {

class ChunkPool;

class BodyBytes {
public:
    BodyBytes() = default;
    // Plain bytes that belong to no pool.
    BodyBytes(std::vector<uint8_t> bytes)
        : m_bytes(std::move(bytes))
    { }
    // A copy is plain bytes: only the one holder of a pooled buffer returns it.
    BodyBytes(const BodyBytes& other)
        : m_bytes(other.m_bytes)
    { }
    BodyBytes& operator=(const BodyBytes& other);
    BodyBytes(BodyBytes&& other) noexcept = default;
    BodyBytes& operator=(BodyBytes&& other) noexcept;
    // Plain bytes go with the vector; only a pooled buffer has somewhere to return to. Chunks are moved several times
    // on their way to the reader, and each moved-from one ends here.
    ~BodyBytes()
    {
        if (m_pool)
            release();
    }

    const uint8_t* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    const uint8_t* begin() const { return m_bytes.data(); }
    const uint8_t* end() const { return m_bytes.data() + m_bytes.size(); }
    uint8_t operator[](size_t index) const { return m_bytes[index]; }
    std::span<const uint8_t> span() const { return m_bytes; }

    // The bytes as a plain vector, leaving this chunk empty; a pooled buffer leaves its pool for good.
    std::vector<uint8_t> take_vector() &&;

    friend bool operator==(const BodyBytes& a, const BodyBytes& b) { return a.m_bytes == b.m_bytes; }
    friend bool operator==(const BodyBytes& a, const std::vector<uint8_t>& b) { return a.m_bytes == b; }

private:
    friend class ChunkPool;
    BodyBytes(std::vector<uint8_t> bytes, std::shared_ptr<ChunkPool> pool)
        : m_bytes(std::move(bytes))
        , m_pool(std::move(pool))
    { }
    void release() noexcept;

    std::vector<uint8_t> m_bytes;
    std::shared_ptr<ChunkPool> m_pool;
};

// Thread-safe: buffers are taken on the transport's thread and come back from any thread.
class ChunkPool : public std::enable_shared_from_this<ChunkPool> {
public:
    // Keeps at most `idle_limit` idle buffers, each made with room for `buffer_size` bytes.
    static std::shared_ptr<ChunkPool> create(size_t buffer_size, size_t idle_limit);

    // An empty buffer with at least `buffer_size` bytes of room: an idle one, else a new one.
    std::vector<uint8_t> take_buffer();
    // The filled buffer as a chunk that comes back here when dropped.
    BodyBytes wrap(std::vector<uint8_t> buffer);

    size_t idle_count() const;
    // Buffers made since the pool was created.
    size_t made_count() const;

    // Public for make_shared; use `create`.
    ChunkPool(size_t buffer_size, size_t idle_limit);

private:
    friend class BodyBytes;
    void give_back(std::vector<uint8_t>&& buffer) noexcept;

    const size_t m_buffer_size;
    const size_t m_idle_limit;
    mutable std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_idle;
    size_t m_made { 0 };
};

} // namespace qel_part_http::client
