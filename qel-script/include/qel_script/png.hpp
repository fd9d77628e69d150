// PNG decoding of captures, so that pixel sampling needs no image library: non-interlaced grey, RGB, grey-alpha and
// RGBA images at 8 or 16 bits per sample, with the harness's own inflater. A pure function of its input: it never
// logs and keeps no state. Images whose stated size passes a bound are refused before anything is allocated for them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qel_script::png {

// 8-bit RGBA pixels row by row from the top; pixel (x, y) starts at byte (y × width + x) × 4.
struct DecodedImage {
    std::vector<uint8_t> pixels;
    uint32_t width { 0 };
    uint32_t height { 0 };
};

// The most pixels an image may have (a capture of an 8K display fits), and the most bytes the inflater produces for
// one image. Captures come from our own toolkit, but any file can claim any size in its header.
inline constexpr uint64_t max_pixels = uint64_t(1) << 25;
inline constexpr uint64_t max_decoded_bytes = uint64_t(1) << 28;
// Room the inflater leaves past the bytes an image's rows need, for encoders that pad the stream.
inline constexpr uint64_t decoded_slack_bytes = uint64_t(1) << 16;

struct HuffmanTable {
    std::array<uint16_t, 16> counts {};
    std::vector<uint16_t> symbols;
};

struct InflateState {
    std::span<const uint8_t> input;
    size_t position { 0 };
    uint32_t bit_buffer { 0 };
    uint32_t bit_count { 0 };
    std::vector<uint8_t> output;
    // Producing more than this fails instead of growing further.
    uint64_t output_limit { max_decoded_bytes };
};

[[nodiscard]] std::expected<DecodedImage, std::string> png_decode(std::span<const uint8_t> bytes);
// Raw deflate data, without the zlib header.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> png_inflate(
    std::span<const uint8_t> deflate, uint64_t output_limit = max_decoded_bytes);
HuffmanTable huffman_table_build(std::span<const uint8_t> lengths);
[[nodiscard]] std::expected<uint16_t, std::string> huffman_decode(const HuffmanTable& table, InflateState& state);
[[nodiscard]] std::expected<void, std::string> inflate_codes(
    InflateState& state, const HuffmanTable& literals, const HuffmanTable& distances);

} // namespace qel_script::png
