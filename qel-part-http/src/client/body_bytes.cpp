/*
 * Body chunks borrow vectors from a shared pool and give them back on release, so that buffers are
 * reused instead of allocated anew. take_buffer lends a plain vector, wrap ties it to the pool,
 * and release sends it to give_back, which keeps it only while the idle list has room. One lock
 * guards that list and the counter of buffers made.
 */
#include "qel_part_http/client/body_bytes.hpp"

namespace qel_part_http::client {

BodyBytes& BodyBytes::operator=(const BodyBytes& other)
{
    if (this != &other) {
        // Copying first leaves the old content in place if the allocation throws. The copy belongs
        // to no pool.
        std::vector<uint8_t> copy(other.m_bytes);
        release();
        m_bytes = std::move(copy);
    }
    return *this;
}

BodyBytes& BodyBytes::operator=(BodyBytes&& other) noexcept
{
    if (this != &other) {
        release();
        m_bytes = std::move(other.m_bytes);
        m_pool = std::move(other.m_pool);
    }
    return *this;
}

std::vector<uint8_t> BodyBytes::take_vector() &&
{
    // The vector leaves the pool for good, so a later release must find no pool to give it to.
    m_pool.reset();
    return std::move(m_bytes);
}

void BodyBytes::release() noexcept
{
    // Moving the pointer out clears m_pool, so a second release gives nothing back.
    if (auto pool = std::move(m_pool))
        pool->give_back(std::move(m_bytes));
    m_bytes = {};
}

std::shared_ptr<ChunkPool> ChunkPool::create(size_t buffer_size, size_t idle_limit)
{
    return std::make_shared<ChunkPool>(buffer_size, idle_limit);
}

ChunkPool::ChunkPool(size_t buffer_size, size_t idle_limit)
    : m_buffer_size(buffer_size)
    , m_idle_limit(idle_limit)
{
    // Room for every idle buffer up front, so that giving one back never allocates.
    m_idle.reserve(idle_limit);
}

std::vector<uint8_t> ChunkPool::take_buffer()
{
    {
        std::lock_guard guard(m_lock);
        if (!m_idle.empty()) {
            std::vector<uint8_t> buffer = std::move(m_idle.back());
            m_idle.pop_back();
            return buffer;
        }
        // Only the count needs the lock; the allocation below runs outside it.
        m_made += 1;
    }
    std::vector<uint8_t> buffer;
    buffer.reserve(m_buffer_size);
    return buffer;
}

BodyBytes ChunkPool::wrap(std::vector<uint8_t> buffer)
{
    return BodyBytes(std::move(buffer), shared_from_this());
}

size_t ChunkPool::idle_count() const
{
    std::lock_guard guard(m_lock);
    return m_idle.size();
}

size_t ChunkPool::made_count() const
{
    std::lock_guard guard(m_lock);
    return m_made;
}

void ChunkPool::give_back(std::vector<uint8_t>&& buffer) noexcept
{
    // A buffer that lost its room (a caller swapped it out) is not worth keeping.
    if (buffer.capacity() < m_buffer_size)
        return;
    buffer.clear();
    std::lock_guard guard(m_lock);
    if (m_idle.size() < m_idle_limit)
        m_idle.push_back(std::move(buffer));
}

} // namespace qel_part_http::client
