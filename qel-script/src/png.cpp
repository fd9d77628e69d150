/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels, with its own deflate decoder. png_decode
 * walks the chunks, joins the IDAT data, checks the header against size bounds, and passes the
 * compressed bytes to png_inflate. That reads block after block through one InflateState, which
 * holds the input position, the unread bits and the output; stored blocks are copied, while fixed
 * and dynamic ones build Huffman tables for inflate_codes. Back in png_decode, the row filters are
 * undone and the samples widened to four channels. Failures travel up as strings in std::expected.
 */
#include "qel_script/png.hpp"

#include <cstdlib>

namespace qel_script::png {

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::array<uint8_t, 8> png_signature { 137, 80, 78, 71, 13, 10, 26, 10 };

// Indexed by length symbol minus 257. Symbol 266 has index 9, so its base is 13 and its one extra
// bit gives a length of 13 or 14.
constexpr std::array<uint16_t, 29> length_bases { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51,
    59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
constexpr std::array<uint8_t, 29> length_extra { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4,
    5, 5, 5, 5, 0 };
// Indexed directly by distance symbol: symbol 4 has base 5 and one extra bit, so it means distance
// 5 or 6.
constexpr std::array<uint16_t, 30> distance_bases { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385,
    513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
constexpr std::array<uint8_t, 30> distance_extra { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10,
    10, 11, 11, 12, 12, 13, 13 };
// Dynamic blocks send the lengths of the code-length code in this order, so those at the end can
// be left out and stay 0.
constexpr std::array<uint8_t, 19> code_length_order { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1,
    15 };

// Bits are taken from the low end of each byte. Reading 3 bits from 0xB5 gives 5 and leaves 22 in
// the buffer with bit_count at 5. A byte is loaded only when needed, so fewer than 8 bits are ever
// left over.
[[nodiscard]] std::expected<uint32_t, std::string> read_bits(InflateState& state, uint32_t count)
{
    while (state.bit_count < count) {
        if (state.position >= state.input.size())
            return Failure("deflate data ran out");
        state.bit_buffer |= uint32_t(state.input[state.position++]) << state.bit_count;
        state.bit_count += 8;
    }
    // Counts of 0 and 32 get their own handling here and below, since shifting a 32-bit value by
    // 32 is undefined.
    uint32_t value = count == 0 ? 0 : state.bit_buffer & ((uint32_t(1) << count) - 1);
    state.bit_buffer = count == 32 ? 0 : state.bit_buffer >> count;
    state.bit_count -= count;
    return value;
}

// Both literals and copies add their output through here, so the limit holds for each byte and a
// small input cannot expand without bound.
[[nodiscard]] std::expected<void, std::string> put_byte(InflateState& state, uint8_t byte)
{
    if (state.output.size() >= state.output_limit)
        return Failure("PNG image data too large");
    state.output.push_back(byte);
    return {};
}

[[nodiscard]] std::expected<void, std::string> inflate_stored(InflateState& state)
{
    // Stored data starts on a byte boundary. The leftover bits belong to a byte already consumed,
    // so dropping them loses no data and position is already right.
    state.bit_buffer = 0;
    state.bit_count = 0;
    if (state.input.size() - state.position < 4)
        return Failure("short stored block");
    size_t length = state.input[state.position] | size_t(state.input[state.position + 1]) << 8;
    // Steps over the two length bytes, low byte first, and the two bytes of their complement.
    state.position += 4;
    if (state.input.size() - state.position < length)
        return Failure("short stored block");
    for (size_t i = 0; i < length; ++i) {
        if (auto put = put_byte(state, state.input[state.position + i]); !put)
            return put;
    }
    state.position += length;
    return {};
}

[[nodiscard]] std::expected<void, std::string> inflate_fixed(InflateState& state)
{
    std::array<uint8_t, 288> literal_lengths {};
    for (size_t symbol = 0; symbol < literal_lengths.size(); ++symbol)
        literal_lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    std::array<uint8_t, 30> distance_lengths {};
    // All distance symbols have 5-bit codes. With only 30 of the 32 possible codes assigned, the
    // two spare ones match nothing in huffman_decode and fail there.
    distance_lengths.fill(5);
    return inflate_codes(state, huffman_table_build(literal_lengths), huffman_table_build(distance_lengths));
}

// The tables are themselves compressed: a small code of up to 19 symbols is read first, and it
// decodes the literal and distance code lengths that the block's data then uses.
[[nodiscard]] std::expected<void, std::string> inflate_dynamic(InflateState& state)
{
    auto hlit = read_bits(state, 5);
    if (!hlit)
        return Failure(hlit.error());
    auto hdist = read_bits(state, 5);
    if (!hdist)
        return Failure(hdist.error());
    auto hclen = read_bits(state, 4);
    if (!hclen)
        return Failure(hclen.error());
    // The counts are sent less their minimum, so there are at least 257 literal symbols, enough to
    // include the end-of-block symbol 256, and at least one distance symbol.
    size_t literal_count = *hlit + 257;
    size_t distance_count = *hdist + 1;

    std::array<uint8_t, 19> code_lengths {};
    for (size_t i = 0; i < *hclen + 4; ++i) {
        auto length = read_bits(state, 3);
        if (!length)
            return Failure(length.error());
        code_lengths[code_length_order[i]] = uint8_t(*length);
    }
    HuffmanTable code_table = huffman_table_build(code_lengths);

    // Both sets of lengths go into one list, because a repeat may start among the literals and run
    // on into the distances.
    std::vector<uint8_t> lengths;
    size_t total = literal_count + distance_count;
    lengths.reserve(total);
    while (lengths.size() < total) {
        auto symbol = huffman_decode(code_table, state);
        if (!symbol)
            return Failure(symbol.error());
        // Symbols below 16 are lengths themselves. 16 repeats the previous length 3 to 6 times, 17
        // adds 3 to 10 zeros and 18 adds 11 to 138 zeros.
        if (*symbol < 16) {
            lengths.push_back(uint8_t(*symbol));
            continue;
        }
        uint8_t repeated = 0;
        uint32_t times = 0;
        if (*symbol == 16) {
            if (lengths.empty())
                return Failure("repeat with no previous length");
            repeated = lengths.back();
            auto extra = read_bits(state, 2);
            if (!extra)
                return Failure(extra.error());
            times = 3 + *extra;
        } else if (*symbol == 17) {
            auto extra = read_bits(state, 3);
            if (!extra)
                return Failure(extra.error());
            times = 3 + *extra;
        } else {
            auto extra = read_bits(state, 7);
            if (!extra)
                return Failure(extra.error());
            times = 11 + *extra;
        }
        // A run may fill the list exactly but not pass its end, so the split below always finds
        // total entries.
        if (lengths.size() + times > total)
            return Failure("too many code lengths");
        lengths.insert(lengths.end(), times, repeated);
    }
    std::span<const uint8_t> all(lengths);
    return inflate_codes(
        state, huffman_table_build(all.first(literal_count)), huffman_table_build(all.subspan(literal_count)));
}

// Paeth ties resolve to the left byte, then the one above.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c)
{
    // These are the distances from a + b - c to a, b and c, simplified. With a = 10, b = 20 and c
    // = 12 they are 8, 2 and 6, so b is chosen.
    int pa = std::abs(int(b) - int(c));
    int pb = std::abs(int(a) - int(c));
    int pc = std::abs(int(a) + int(b) - 2 * int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

uint32_t read_be32(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

} // namespace

// Builds a canonical code: counts holds how many codes each length has, and symbols lists the used
// symbols by length, then by value. Lengths 2, 1, 0, 2 give one code of length 1 and two of length
// 2, so symbols begins 1, 0, 3 and the codes are 0, 10 and 11.
HuffmanTable huffman_table_build(std::span<const uint8_t> lengths)
{
    HuffmanTable table;
    for (uint8_t length : lengths)
        ++table.counts[length & 15];
    // Length 0 marks an unused symbol. Left in, its count would shift every offset and leave a gap
    // at the front of symbols.
    table.counts[0] = 0;
    std::array<uint16_t, 16> offsets {};
    for (size_t length = 1; length < 16; ++length)
        offsets[length] = uint16_t(offsets[length - 1] + table.counts[length - 1]);
    table.symbols.assign(lengths.size(), 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0)
            table.symbols[offsets[lengths[symbol] & 15]++] = uint16_t(symbol);
    }
    return table;
}

// Reads one bit at a time. At each length, first is the lowest code of that length and index is
// where its symbols start. With the codes 0, 10 and 11, input 11 misses at length 1, which moves
// index to 1 and first to 2; at length 2 code is 3, so the entry is 1 + (3 - 2) = 2.
std::expected<uint16_t, std::string> huffman_decode(const HuffmanTable& table, InflateState& state)
{
    int32_t code = 0;
    int32_t first = 0;
    size_t index = 0;
    for (size_t length = 1; length < 16; ++length) {
        auto bit = read_bits(state, 1);
        if (!bit)
            return Failure(bit.error());
        code |= int32_t(*bit);
        int32_t count = table.counts[length];
        if (code - first < count) {
            size_t at = index + size_t(code - first);
            if (at >= table.symbols.size())
                return Failure("bad Huffman symbol");
            return table.symbols[at];
        }
        index += size_t(count);
        first = (first + count) << 1;
        code <<= 1;
    }
    return Failure("bad Huffman code");
}

// Runs until symbol 256 ends the block. Symbols below 256 are literal bytes, and those from 257 to
// 285 start a copy of earlier output, whose length bits come before its distance.
std::expected<void, std::string> inflate_codes(
    InflateState& state, const HuffmanTable& literals, const HuffmanTable& distances)
{
    while (true) {
        auto symbol = huffman_decode(literals, state);
        if (!symbol)
            return Failure(symbol.error());
        if (*symbol < 256) {
            if (auto put = put_byte(state, uint8_t(*symbol)); !put)
                return put;
            continue;
        }
        if (*symbol == 256)
            return {};
        // The tables can hold symbols 286 and 287, which have no entry in the length arrays.
        if (*symbol > 285)
            return Failure("bad length code");
        size_t length_index = *symbol - 257;
        auto length_bits = read_bits(state, length_extra[length_index]);
        if (!length_bits)
            return Failure(length_bits.error());
        size_t length = length_bases[length_index] + *length_bits;

        auto distance_symbol = huffman_decode(distances, state);
        if (!distance_symbol)
            return Failure(distance_symbol.error());
        if (*distance_symbol >= 30)
            return Failure("bad distance code");
        auto distance_bits = read_bits(state, distance_extra[*distance_symbol]);
        if (!distance_bits)
            return Failure(distance_bits.error());
        size_t distance = distance_bases[*distance_symbol] + *distance_bits;
        // Copies may reach back into earlier blocks, since the output is shared, but not before
        // its first byte.
        if (distance > state.output.size())
            return Failure("distance before the start");
        // Copying byte by byte matters when the length exceeds the distance, because the copy then
        // reads bytes it has just written: distance 1 and length 4 after a 7 add four more 7s.
        for (size_t i = 0; i < length; ++i) {
            if (auto put = put_byte(state, state.output[state.output.size() - distance]); !put)
                return put;
        }
    }
}

// Blocks follow each other without byte alignment, so unread bits carry over in the state. The
// final flag comes before its block but is acted on after it, and input beyond the final block is
// ignored.
std::expected<std::vector<uint8_t>, std::string> png_inflate(std::span<const uint8_t> deflate, uint64_t output_limit)
{
    InflateState state;
    state.input = deflate;
    state.output_limit = output_limit;
    while (true) {
        auto final_block = read_bits(state, 1);
        if (!final_block)
            return Failure(final_block.error());
        auto type = read_bits(state, 2);
        if (!type)
            return Failure(type.error());
        std::expected<void, std::string> block;
        switch (*type) {
        case 0:
            block = inflate_stored(state);
            break;
        case 1:
            block = inflate_fixed(state);
            break;
        case 2:
            block = inflate_dynamic(state);
            break;
        default:
            return Failure("bad deflate block type");
        }
        if (!block)
            return Failure(block.error());
        if (*final_block)
            return std::move(state.output);
    }
}

std::expected<DecodedImage, std::string> png_decode(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 8 || !std::equal(png_signature.begin(), png_signature.end(), bytes.begin()))
        return Failure("not a PNG");
    // Together with the step at the end of the loop, this keeps offset within the data, so the
    // unsigned subtraction in the loop condition cannot wrap.
    if (bytes.size() < 16)
        return Failure("no IHDR");

    bool header_seen = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t color_type = 0;
    uint8_t interlace = 0;
    std::vector<uint8_t> compressed;
    size_t offset = 8;
    while (bytes.size() - offset >= 8) {
        // Kept in 64 bits so that adding the offset to a length near 2^32 cannot wrap past the
        // bounds check.
        uint64_t length = read_be32(bytes, offset);
        std::span<const uint8_t> type = bytes.subspan(offset + 4, 4);
        if (offset + 8 + length > bytes.size())
            return Failure("truncated PNG chunk");
        std::span<const uint8_t> data = bytes.subspan(offset + 8, size_t(length));
        auto is = [&](const char* name) { return std::equal(type.begin(), type.end(), name); };
        if (is("IHDR")) {
            if (length < 13)
                return Failure("short IHDR");
            width = read_be32(data, 0);
            height = read_be32(data, 4);
            bit_depth = data[8];
            color_type = data[9];
            interlace = data[12];
            header_seen = true;
        } else if (is("IDAT")) {
            // Image data may be split at any byte across IDAT chunks, so the pieces are joined
            // before inflating.
            compressed.insert(compressed.end(), data.begin(), data.end());
        } else if (is("IEND")) {
            break;
        }
        // The CRC need not be there: a file cut inside its last CRC still decodes.
        if (offset + 12 + length > bytes.size())
            break;
        offset += size_t(length) + 12;
    }
    if (!header_seen)
        return Failure("no IHDR");
    if (interlace != 0)
        return Failure("interlaced PNG");
    uint64_t channels = 0;
    switch (color_type) {
    case 0:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    // Palette images, color type 3, end up here as well.
    default:
        return Failure("PNG color type " + std::to_string(color_type));
    }
    // Depths below 8 would pack several pixels into a byte; refusing them keeps each pixel a whole
    // number of bytes.
    if (bit_depth != 8 && bit_depth != 16)
        return Failure("PNG bit depth " + std::to_string(bit_depth));

    // Both sides are below 2^32, so these products fit in 64 bits; the bounds keep the buffers reasonable.
    uint64_t bytes_per_pixel = channels * bit_depth / 8;
    // Each row has a filter byte in front, hence the extra 1 below. A row of 3 RGB pixels at 8
    // bits has a stride of 9 and takes 10 bytes, so 2 rows need 20.
    uint64_t stride = uint64_t(width) * bytes_per_pixel;
    uint64_t needed = (stride + 1) * uint64_t(height);
    if (uint64_t(width) * height > max_pixels || needed > max_decoded_bytes)
        return Failure("PNG image too large");

    // The first two bytes are the zlib header, which is skipped because png_inflate expects bare
    // deflate data.
    if (compressed.size() < 2)
        return Failure("empty IDAT");
    auto inflated = png_inflate(std::span<const uint8_t>(compressed).subspan(2), needed + decoded_slack_bytes);
    if (!inflated)
        return Failure(inflated.error());
    // Extra output within the slack is accepted and ignored; missing output is not, as the row
    // loop reads exactly needed bytes.
    if (inflated->size() < needed)
        return Failure("short image data");

    std::vector<uint8_t> raw(size_t(stride * height), 0);
    size_t bpp = size_t(bytes_per_pixel);
    // Rows of an image 0 pixels wide are only their filter bytes, which are never looked at.
    for (size_t row = 0; stride > 0 && row < height; ++row) {
        const uint8_t* in = inflated->data() + row * (stride + 1);
        uint8_t filter = in[0];
        if (filter > 4)
            return Failure("PNG filter " + std::to_string(filter));
        ++in;
        uint8_t* out = raw.data() + row * stride;
        const uint8_t* above = row == 0 ? nullptr : out - stride;
        for (size_t i = 0; i < stride; ++i) {
            // The neighbors come from rows already restored, not from the filtered input, so rows
            // and bytes must be handled in order. The left neighbor is the same byte of the
            // previous pixel, bpp bytes back, and neighbors outside the image count as 0.
            uint8_t a = i >= bpp ? out[i - bpp] : 0;
            uint8_t b = above ? above[i] : 0;
            uint8_t c = above && i >= bpp ? above[i - bpp] : 0;
            uint8_t predicted = 0;
            switch (filter) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                // The sum is taken in unsigned so it keeps its ninth bit: 200 and 100 average to
                // 150.
                predicted = uint8_t((unsigned(a) + unsigned(b)) / 2);
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                break;
            }
            // The addition wraps modulo 256, as the filters expect: 250 plus a prediction of 10
            // gives 4.
            out[i] = uint8_t(in[i] + predicted);
        }
    }

    DecodedImage image;
    image.width = width;
    image.height = height;
    image.pixels.reserve(size_t(uint64_t(width) * height * 4));
    size_t sample = bit_depth / 8;
    for (size_t at = 0; at + bpp <= raw.size(); at += bpp) {
        // PNG stores 16-bit samples high byte first, so reading one byte at the start of each
        // sample keeps the high half: 0x12FF becomes 0x12.
        auto channel = [&](size_t n) { return raw[at + n * sample]; };
        // Gray is copied into red, green and blue, and images without an alpha channel become
        // opaque with 255.
        switch (channels) {
        case 1:
            image.pixels.insert(image.pixels.end(), { channel(0), channel(0), channel(0), 255 });
            break;
        case 2:
            image.pixels.insert(image.pixels.end(), { channel(0), channel(0), channel(0), channel(1) });
            break;
        case 3:
            image.pixels.insert(image.pixels.end(), { channel(0), channel(1), channel(2), 255 });
            break;
        default:
            image.pixels.insert(image.pixels.end(), { channel(0), channel(1), channel(2), channel(3) });
            break;
        }
    }
    return image;
}

} // namespace qel_script::png
