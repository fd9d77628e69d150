/*
 * Computes SipHash-1-3: one mixing round for each 8-byte word, three at the end. Bytes that do not
 * fill a word wait in `m_tail` for the next call, so the result depends on the byte sequence and
 * not on how calls split it. `finish` mixes copies of the state, so a hasher can be read and then
 * fed further.
 */
#include "qel_base/hash.hpp"

#include <bit>

namespace qel {

namespace {

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

// Assembles the word byte by byte, so the result is the same on hosts of either byte order.
inline uint64_t load_le(const unsigned char* p)
{
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | p[i];
    return word;
}

} // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : m_v0(k0 ^ 0x736f6d6570736575ull)
    , m_v1(k1 ^ 0x646f72616e646f6dull)
    , m_v2(k0 ^ 0x6c7967656e657261ull)
    , m_v3(k1 ^ 0x7465646279746573ull)
{ }

void SipHasher13::write_bytes(const void* data, size_t size)
{
    auto* p = static_cast<const unsigned char*>(data);
    m_length += size;
    // Complete a pending partial word first.
    while (m_tail_size > 0 && m_tail_size < 8 && size > 0) {
        // The first byte lands in the lowest bits: with 3 bytes pending, the next one fills bits
        // 24 to 31.
        m_tail |= uint64_t(*p++) << (8 * m_tail_size++);
        --size;
    }
    if (m_tail_size == 8) {
        m_v3 ^= m_tail;
        sip_round(m_v0, m_v1, m_v2, m_v3);
        m_v0 ^= m_tail;
        m_tail = 0;
        m_tail_size = 0;
    }
    // Whole words are read only with an empty tail: the steps above either flushed it or used up
    // the input.
    for (; size >= 8; size -= 8, p += 8) {
        uint64_t word = load_le(p);
        m_v3 ^= word;
        sip_round(m_v0, m_v1, m_v2, m_v3);
        m_v0 ^= word;
    }
    for (; size > 0; --size)
        m_tail |= uint64_t(*p++) << (8 * m_tail_size++);
}

void SipHasher13::write_str(std::string_view text)
{
    write_bytes(text);
    // 0xFF never occurs in UTF-8, so as an end mark it keeps "ab", "c" apart from "a", "bc".
    unsigned char end = 0xFF;
    write_bytes(&end, 1);
}

void SipHasher13::write_u64(uint64_t value)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write_bytes(bytes, 8);
}

uint64_t SipHasher13::finish() const
{
    uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
    // The tail holds at most 7 bytes here, which leaves the top byte free for the length modulo
    // 256.
    uint64_t last = (m_length << 56) | m_tail;
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::string_view bytes)
{
    SipHasher13 hasher;
    hasher.write_bytes(bytes);
    return hasher.finish();
}

uint64_t siphash13_str(std::string_view text)
{
    SipHasher13 hasher;
    hasher.write_str(text);
    return hasher.finish();
}

} // namespace qel
