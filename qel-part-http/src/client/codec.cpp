/*
 * Computes MD5 and SHA-256 digests and writes bytes as lowercase hex or padded base64. Both
 * digests get their 64-byte blocks from for_each_padded_block and differ in byte order and in how
 * a block is mixed into the running state. The functions keep no state between calls and take the
 * whole message at once, so a digest cannot be fed in pieces. as_bytes lets text be passed to them
 * without copying.
 */
#include "qel_part_http/client/codec.hpp"

#include <bit>
#include <cstring>

namespace qel_part_http::client {

namespace {

// Step i of md5 reads entry i of this table and of the shifts below, so the order of the entries
// is part of the algorithm.
constexpr std::array<uint32_t, 64> md5_constants = {
    0xd76aa478,
    0xe8c7b756,
    0x242070db,
    0xc1bdceee,
    0xf57c0faf,
    0x4787c62a,
    0xa8304613,
    0xfd469501,
    0x698098d8,
    0x8b44f7af,
    0xffff5bb1,
    0x895cd7be,
    0x6b901122,
    0xfd987193,
    0xa679438e,
    0x49b40821,
    0xf61e2562,
    0xc040b340,
    0x265e5a51,
    0xe9b6c7aa,
    0xd62f105d,
    0x02441453,
    0xd8a1e681,
    0xe7d3fbc8,
    0x21e1cde6,
    0xc33707d6,
    0xf4d50d87,
    0x455a14ed,
    0xa9e3e905,
    0xfcefa3f8,
    0x676f02d9,
    0x8d2a4c8a,
    0xfffa3942,
    0x8771f681,
    0x6d9d6122,
    0xfde5380c,
    0xa4beea44,
    0x4bdecfa9,
    0xf6bb4b60,
    0xbebfbc70,
    0x289b7ec6,
    0xeaa127fa,
    0xd4ef3085,
    0x04881d05,
    0xd9d4d039,
    0xe6db99e5,
    0x1fa27cf8,
    0xc4ac5665,
    0xf4292244,
    0x432aff97,
    0xab9423a7,
    0xfc93a039,
    0x655b59c3,
    0x8f0ccc92,
    0xffeff47d,
    0x85845dd1,
    0x6fa87e4f,
    0xfe2ce6e0,
    0xa3014314,
    0x4e0811a1,
    0xf7537e82,
    0xbd3af235,
    0x2ad7d2bb,
    0xeb86d391,
};
constexpr std::array<uint32_t, 64> md5_shifts = {
    7,
    12,
    17,
    22,
    7,
    12,
    17,
    22,
    7,
    12,
    17,
    22,
    7,
    12,
    17,
    22,
    5,
    9,
    14,
    20,
    5,
    9,
    14,
    20,
    5,
    9,
    14,
    20,
    5,
    9,
    14,
    20,
    4,
    11,
    16,
    23,
    4,
    11,
    16,
    23,
    4,
    11,
    16,
    23,
    4,
    11,
    16,
    23,
    6,
    10,
    15,
    21,
    6,
    10,
    15,
    21,
    6,
    10,
    15,
    21,
    6,
    10,
    15,
    21,
};

constexpr std::array<uint32_t, 64> sha256_constants = {
    0x428a2f98,
    0x71374491,
    0xb5c0fbcf,
    0xe9b5dba5,
    0x3956c25b,
    0x59f111f1,
    0x923f82a4,
    0xab1c5ed5,
    0xd807aa98,
    0x12835b01,
    0x243185be,
    0x550c7dc3,
    0x72be5d74,
    0x80deb1fe,
    0x9bdc06a7,
    0xc19bf174,
    0xe49b69c1,
    0xefbe4786,
    0x0fc19dc6,
    0x240ca1cc,
    0x2de92c6f,
    0x4a7484aa,
    0x5cb0a9dc,
    0x76f988da,
    0x983e5152,
    0xa831c66d,
    0xb00327c8,
    0xbf597fc7,
    0xc6e00bf3,
    0xd5a79147,
    0x06ca6351,
    0x14292967,
    0x27b70a85,
    0x2e1b2138,
    0x4d2c6dfc,
    0x53380d13,
    0x650a7354,
    0x766a0abb,
    0x81c2c92e,
    0x92722c85,
    0xa2bfe8a1,
    0xa81a664b,
    0xc24b8b70,
    0xc76c51a3,
    0xd192e819,
    0xd6990624,
    0xf40e3585,
    0x106aa070,
    0x19a4c116,
    0x1e376c08,
    0x2748774c,
    0x34b0bcb5,
    0x391c0cb3,
    0x4ed8aa4a,
    0x5b9cca4f,
    0x682e6ff3,
    0x748f82ee,
    0x78a5636f,
    0x84c87814,
    0x8cc70208,
    0x90befffa,
    0xa4506ceb,
    0xbef9a3f7,
    0xc67178f2,
};

// Both digests pad the message the same way; only the byte order of the length and of the words differ.
template<typename Block>
void for_each_padded_block(std::span<const uint8_t> data, bool big_endian_length, Block&& block)
{
    // Whole blocks are read straight from the caller's data; only the remainder is copied, into
    // the padded tail.
    size_t full = data.size() / 64;
    for (size_t i = 0; i < full; ++i)
        block(data.data() + i * 64);
    uint8_t tail[128] = {};
    size_t rest = data.size() % 64;
    // An empty span may carry a null pointer, which memcpy must not be given.
    if (rest)
        std::memcpy(tail, data.data() + full * 64, rest);
    tail[rest] = 0x80;
    // The marker byte and the 8-byte length must fit behind the remainder. With 55 bytes left, 55
    // + 1 + 8 fills one block exactly; with 56 the padding spills into a second.
    size_t tail_size = rest < 56 ? 64 : 128;
    uint64_t bits = uint64_t(data.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        // Byte i counts from the least significant end. A 3-byte message has 24 bits, so 24 lands
        // in tail[63] for the big-endian form and in tail[56] for the little-endian one; the other
        // length bytes are 0.
        uint8_t byte = uint8_t(bits >> (8 * i));
        if (big_endian_length)
            tail[tail_size - 1 - i] = byte;
        else
            tail[tail_size - 8 + i] = byte;
    }
    block(tail);
    if (tail_size == 128)
        block(tail + 64);
}

} // namespace

std::array<uint8_t, 16> md5(std::span<const uint8_t> data)
{
    uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    for_each_padded_block(data, false, [&](const uint8_t* block) {
        uint32_t m[16];
        // Shifts build the little-endian words on any host: the bytes 01 02 03 04 give 0x04030201.
        for (int i = 0; i < 16; ++i)
            m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16
                | uint32_t(block[4 * i + 3]) << 24;
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t f, g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // Each group of 16 steps visits the message words in another order. Here steps 16,
                // 17 and 18 read words 1, 6 and 11.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old a must be added before the registers move along. Sums wrap at 32 bits, as
            // the algorithm requires.
            f = f + a + md5_constants[i] + m[g];
            a = d;
            d = c;
            c = b;
            b = b + std::rotl(f, int(md5_shifts[i]));
        }
        // Adding to the previous state, instead of replacing it, chains each block to those before
        // it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    });
    std::array<uint8_t, 16> out;
    for (int i = 0; i < 16; ++i)
        out[i] = uint8_t(state[i / 4] >> (8 * (i % 4)));
    return out;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data)
{
    uint32_t state[8]
        = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    for_each_padded_block(data, true, [&](const uint8_t* block) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8
                | uint32_t(block[4 * i + 3]);
        // Each new word depends on earlier ones, so they are filled in ascending order: w[16]
        // comes from w[0], w[1], w[9] and w[14].
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                 h = state[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            uint32_t choice = (e & f) ^ (~e & g);
            uint32_t t1 = h + s1 + choice + sha256_constants[i] + w[i];
            uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
            uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = s0 + majority;
            // The registers shift from h down to a so that each is read before it is overwritten;
            // e needs the old d, and a comes last.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    });
    std::array<uint8_t, 32> out;
    // The high byte of each state word goes first, the reverse of md5.
    for (int i = 0; i < 32; ++i)
        out[i] = uint8_t(state[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::span<const uint8_t> as_bytes(std::string_view text)
{
    // The result is a view, so the text must outlive it.
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

std::string to_lower_hex(std::span<const uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // The high half goes first and zeros are kept, so 0x0f becomes "0f" and the result is
        // always twice as long as the input.
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string base64_encode(std::span<const uint8_t> bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" becomes "TWFu".
        uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out.push_back(alphabet[n >> 18]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest) {
        // The missing bytes count as zero and "=" fills the group: "M" becomes "TQ==" and "Ma"
        // becomes "TWE=".
        uint32_t n = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out.push_back(alphabet[n >> 18]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

} // namespace qel_part_http::client
