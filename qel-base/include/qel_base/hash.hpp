// Stable hashes whose values are stored, compared across runs or shown to peers, so they must never change:
// SipHash-1-3 under the all-zero key (key numbers, row keys, executable keys), FNV-1a 64 and 32, and the field hash, an
// FNV-style hash with the multiplier 0x1000000001b3 that names model fields. Never seed these per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

// SipHash-1-3, fed incrementally. Feeding bytes in several pieces gives the same value as feeding them at once. The
// default key is all zero, for stable values; in-memory tables that face outside input pass random keys instead.
class SipHasher13 {
public:
    SipHasher13()
        : SipHasher13(0, 0)
    { }
    SipHasher13(uint64_t k0, uint64_t k1);

    void write_bytes(const void* data, size_t size);
    void write_bytes(std::string_view bytes) { write_bytes(bytes.data(), bytes.size()); }
    // A text as its UTF-8 bytes followed by the byte 0xFF, so that ("ab", "c") and ("a", "bc") differ.
    void write_str(std::string_view text);
    // An unsigned 64-bit integer as its 8 bytes in little-endian order.
    void write_u64(uint64_t value);
    // The hash of everything written so far; writing may go on afterwards.
    uint64_t finish() const;

private:
    uint64_t m_v0, m_v1, m_v2, m_v3;
    uint64_t m_tail { 0 }; // bytes not yet forming a full word, little-endian
    size_t m_tail_size { 0 };
    uint64_t m_length { 0 };
};

uint64_t siphash13(std::string_view bytes);
// The hash of a text key: its UTF-8 bytes followed by 0xFF.
uint64_t siphash13_str(std::string_view text);

inline constexpr uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;
inline constexpr uint64_t fnv1a64_prime = 0x100000001b3ull;
inline constexpr uint32_t fnv1a32_offset_basis = 2166136261u;
inline constexpr uint32_t fnv1a32_prime = 16777619u;
// Not the FNV prime: field hashes were defined with 2^44 + 0x1b3, and stored values depend on it.
inline constexpr uint64_t field_hash_multiplier = 0x1000000001b3ull;

// FNV-1a's steps over the bytes: each byte, taken unsigned, is xored in, then the state is multiplied.
template<typename Word> constexpr Word fnv1a_steps(std::string_view bytes, Word state, Word multiplier)
{
    for (char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= multiplier;
    }
    return state;
}

// FNV-1a 64. Passing a previous result as `state` continues the hash over more bytes.
constexpr uint64_t fnv1a64(std::string_view bytes, uint64_t state = fnv1a64_offset_basis)
{
    return fnv1a_steps(bytes, state, fnv1a64_prime);
}

// FNV-1a 32. Passing a previous result as `state` continues the hash over more bytes.
constexpr uint32_t fnv1a32(std::string_view bytes, uint32_t state = fnv1a32_offset_basis)
{
    return fnv1a_steps(bytes, state, fnv1a32_prime);
}

// The field hash of a name's bytes: FNV-1a's steps with the multiplier 0x1000000001b3. The empty name gives the
// offset basis. Passing a previous result as `state` continues the hash over more bytes.
constexpr uint64_t field_hash(std::string_view bytes, uint64_t state = fnv1a64_offset_basis)
{
    return fnv1a_steps(bytes, state, field_hash_multiplier);
}

} // namespace qel
