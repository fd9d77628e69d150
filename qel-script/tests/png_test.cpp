/*
 * Builds PNG files and deflate streams, decodes them, and compares the pixels or the exact error
 * text. The builders work in layers: filtered rows are compressed by zlib, wrapped in chunks
 * behind a signature, and passed to png_decode, which yields four 8-bit samples per pixel whatever
 * the source format. Hand-made bit streams go straight to png_inflate to reach block layouts that
 * zlib would not write. Two stored captures cover files from a real encoder.
 */
#include "qel_script/png.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using qel_script::png::png_decode;
using qel_script::png::png_inflate;
using PngBytes = std::vector<uint8_t>;

// PNG integers are big-endian, so the high byte goes first: 40 becomes 0, 0, 0, 40.
void png_test_put32(PngBytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// The length counts the data alone, not the type or the checksum. The type must have at least four
// characters, and the four checksum bytes are needed for the framing even though they hold zero.
void png_test_chunk(PngBytes& out, const char* type, const PngBytes& data)
{
    png_test_put32(out, uint32_t(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    png_test_put32(out, 0); // never verified
}

PngBytes png_test_header(uint32_t width, uint32_t height, uint8_t depth, uint8_t color, uint8_t interlace = 0)
{
    PngBytes data;
    png_test_put32(data, width);
    png_test_put32(data, height);
    // The two zeros are the compression and filter methods. With both sizes this makes the 13
    // bytes of a full IHDR.
    data.insert(data.end(), { depth, color, 0, 0, interlace });
    return data;
}

PngBytes png_test_signature()
{
    return { 137, 80, 78, 71, 13, 10, 26, 10 };
}

// A zlib stream through the system's zlib, with a chosen level and strategy, so the inflater meets stored, fixed and
// dynamic blocks as other encoders write them.
PngBytes png_test_zlib(const PngBytes& raw, int level = 6, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    // deflateBound gives room for the worst case, so one deflate call can reach the end of the
    // stream; the buffer is cut to the real length afterwards.
    PngBytes out(deflateBound(&stream, raw.size()));
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = uInt(raw.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The rows must already carry their leading filter bytes; nothing here adds them.
PngBytes png_test_file(const PngBytes& header, const PngBytes& raw_rows, bool with_end = true)
{
    PngBytes out = png_test_signature();
    png_test_chunk(out, "IHDR", header);
    png_test_chunk(out, "IDAT", png_test_zlib(raw_rows));
    if (with_end)
        png_test_chunk(out, "IEND", {});
    return out;
}

PngBytes png_test_read_fixture(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return PngBytes(std::istreambuf_iterator<char>(in), {});
}

// Deflate bits for hand-made streams: values go in from their low bit, Huffman codes from their high bit.
struct PngTestBits {
    PngBytes bytes;
    // Starts as if a byte had just been filled, so the first put opens a new one.
    int used { 8 };
    void put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            // For example, put(1, 1) and then put(1, 2) set bits 0 and 1 and leave bit 2 clear,
            // giving 0x03.
            bytes.back() |= uint8_t(((value >> i) & 1) << used++);
        }
    }
    void code(uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            put((value >> i) & 1, 1);
    }
};

} // namespace

TEST(PngDecode, CapturesOfTheToolkitDecodeToTheirPixels)
{
    // Written by GTK's own PNG saver (the path window captures take), 8 and 16 bits per sample.
    auto eight = png_decode(png_test_read_fixture(QEL_SCRIPT_TEST_DATA "/gtk_capture.png"));
    ASSERT_TRUE(eight) << eight.error();
    EXPECT_EQ(eight->width, 40u);
    EXPECT_EQ(eight->height, 30u);
    ASSERT_EQ(eight->pixels.size(), 40u * 30u * 4u);
    for (uint32_t y = 0; y < 30; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            const uint8_t* p = eight->pixels.data() + (y * 40 + x) * 4;
            ASSERT_EQ(p[0], x * 6) << x << "," << y;
            ASSERT_EQ(p[1], y * 8) << x << "," << y;
            ASSERT_EQ(p[2], x < 20 ? 200 : 30) << x << "," << y;
            ASSERT_EQ(p[3], 255);
        }
    }

    auto sixteen = png_decode(png_test_read_fixture(QEL_SCRIPT_TEST_DATA "/gtk_capture16.png"));
    ASSERT_TRUE(sixteen) << sixteen.error();
    ASSERT_EQ(sixteen->width, 9u);
    ASSERT_EQ(sixteen->height, 7u);
    for (uint32_t y = 0; y < 7; ++y) {
        for (uint32_t x = 0; x < 9; ++x) {
            const uint8_t* p = sixteen->pixels.data() + (y * 9 + x) * 4;
            // Samples are reduced to their high byte: at x = 8, 56000 >> 8 is 218.
            EXPECT_EQ(p[0], (x * 7000) >> 8);
            EXPECT_EQ(p[1], (y * 9000) >> 8);
            EXPECT_EQ(p[2], 0x80);
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(PngDecode, EveryFilterAndBlockKindRoundTrips)
{
    // Rows cycle through the five filters; zlib writes the same rows stored, with fixed and with dynamic codes.
    const uint32_t width = 13;
    const uint32_t height = 10;
    const size_t bpp = 3;
    std::vector<uint8_t> plain(width * height * bpp);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t((i * 37) ^ (i >> 3) * 11);
    PngBytes rows;
    const size_t stride = width * bpp;
    for (uint32_t y = 0; y < height; ++y) {
        // Ten rows use each filter twice. Row 0 has filter 0, so the filters that look upward have
        // a real row above them.
        uint8_t filter = uint8_t(y % 5);
        rows.push_back(filter);
        for (size_t i = 0; i < stride; ++i) {
            // a, b and c are the bytes to the left, above and above left, taken from the
            // unfiltered image. Going back bpp bytes reaches the same channel of the previous
            // pixel, and positions outside the image count as 0.
            int a = i >= bpp ? plain[y * stride + i - bpp] : 0;
            int b = y > 0 ? plain[(y - 1) * stride + i] : 0;
            int c = y > 0 && i >= bpp ? plain[(y - 1) * stride + i - bpp] : 0;
            int predicted = 0;
            if (filter == 1)
                predicted = a;
            else if (filter == 2)
                predicted = b;
            else if (filter == 3)
                predicted = (a + b) / 2;
            else if (filter == 4) {
                // The Paeth predictor takes the neighbour nearest to a + b - c, with ties going to
                // a, then b. For a = 10, b = 20, c = 12 the estimate is 18 and the distances are
                // 8, 2 and 6, so b is chosen.
                int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The difference wraps modulo 256: 5 - 10 is stored as 251, and the decoder's 251 + 10
            // wraps back to 5.
            rows.push_back(uint8_t(plain[y * stride + i] - predicted));
        }
    }
    struct Encoding {
        int level;
        int strategy;
    };
    // Level 0 gives stored blocks, Z_FIXED gives the fixed codes, and Z_HUFFMAN_ONLY gives
    // literals without back-references.
    for (Encoding encoding : { Encoding { 0, Z_DEFAULT_STRATEGY }, Encoding { 9, Z_FIXED },
             Encoding { 9, Z_DEFAULT_STRATEGY }, Encoding { 1, Z_HUFFMAN_ONLY } }) {
        PngBytes file = png_test_signature();
        png_test_chunk(file, "IHDR", png_test_header(width, height, 8, 2));
        png_test_chunk(file, "IDAT", png_test_zlib(rows, encoding.level, encoding.strategy));
        png_test_chunk(file, "IEND", {});
        auto image = png_decode(file);
        ASSERT_TRUE(image) << image.error() << " level " << encoding.level;
        for (size_t p = 0; p < width * height; ++p) {
            ASSERT_EQ(image->pixels[p * 4], plain[p * 3]) << p;
            ASSERT_EQ(image->pixels[p * 4 + 1], plain[p * 3 + 1]) << p;
            ASSERT_EQ(image->pixels[p * 4 + 2], plain[p * 3 + 2]) << p;
            ASSERT_EQ(image->pixels[p * 4 + 3], 255);
        }
    }
}

TEST(PngDecode, SmallImagesAndChunkLayouts)
{
    auto one = png_decode(png_test_file(png_test_header(1, 1, 8, 2), { 0, 10, 20, 30 }));
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->pixels, (std::vector<uint8_t> { 10, 20, 30, 255 }));

    // Grey with alpha at 16 bits: the high byte of the grey sample fills all three colour
    // channels, and the high byte of the alpha is kept.
    auto grey_alpha = png_decode(png_test_file(png_test_header(1, 1, 16, 4), { 0, 0x12, 0x34, 0xAB, 0xCD }));
    ASSERT_TRUE(grey_alpha) << grey_alpha.error();
    EXPECT_EQ(grey_alpha->pixels, (std::vector<uint8_t> { 0x12, 0x12, 0x12, 0xAB }));

    // IDAT split in three with a text chunk between, no IEND, and the file cut inside the last CRC.
    PngBytes stream = png_test_zlib({ 0, 1, 3, 0, 5, 7 });
    PngBytes split = png_test_signature();
    png_test_chunk(split, "IHDR", png_test_header(2, 2, 8, 0));
    // The first cut falls one byte past the two-byte zlib header, so the deflate data itself is
    // divided and the pieces must be joined before inflating.
    png_test_chunk(split, "IDAT", PngBytes(stream.begin(), stream.begin() + 3));
    png_test_chunk(split, "tEXt", { 'a', 0, 'b' });
    png_test_chunk(split, "IDAT", PngBytes(stream.begin() + 3, stream.begin() + 5));
    png_test_chunk(split, "IDAT", PngBytes(stream.begin() + 5, stream.end()));
    split.resize(split.size() - 2);
    auto decoded = png_decode(split);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, (std::vector<uint8_t> { 1, 1, 1, 255, 3, 3, 3, 255, 5, 5, 5, 255, 7, 7, 7, 255 }));

    // A width of 0 needs one filter byte per row and yields no pixels.
    auto empty = png_decode(png_test_file(png_test_header(0, 3, 8, 6), { 9, 9, 9 }));
    // Filter byte 9 is not a valid filter, yet it is accepted here because the rows hold no
    // samples to reconstruct.
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->pixels.empty());
}

TEST(PngDecode, RefusalsInTheOrderOfTheChecks)
{
    PngBytes valid = png_test_file(png_test_header(2, 2, 8, 0), { 0, 1, 2, 0, 3, 4 });
    auto with_header = [](PngBytes header, PngBytes rows) { return png_test_file(header, rows); };
    PngBytes short_header = png_test_signature();
    png_test_chunk(short_header, "IHDR", PngBytes(12, 0));
    PngBytes no_data = png_test_signature();
    png_test_chunk(no_data, "IHDR", png_test_header(1, 1, 8, 0));
    png_test_chunk(no_data, "IDAT", { 0x78 });
    PngBytes only_text = png_test_signature();
    png_test_chunk(only_text, "tEXt", { 'a', 0, 'b' });

    // Some inputs break more than one rule, and the expected text fixes which check comes first:
    // the interlaced palette image is refused for its interlacing, not its color type.
    struct Case {
        const char* name;
        PngBytes bytes;
        const char* error;
    };
    // A cut at 20 bytes leaves 4 of the 13 header bytes, after 8 of signature and 8 of length and
    // type. Dropping the last 20 removes the 12-byte IEND, the IDAT checksum and 4 data bytes. The
    // widest header would need nearly 2^67 bytes of 16-bit samples, beyond 64-bit arithmetic, so
    // the size check must not depend on a wrapped product.
    const Case cases[] = {
        { "seven bytes", PngBytes(valid.begin(), valid.begin() + 7), "not a PNG" },
        { "wrong signature", PngBytes(16, 'x'), "not a PNG" },
        { "signature only", png_test_signature(), "no IHDR" },
        { "no header chunk", only_text, "no IHDR" },
        { "cut inside the header", PngBytes(valid.begin(), valid.begin() + 20), "truncated PNG chunk" },
        { "cut inside the data", PngBytes(valid.begin(), valid.end() - 20), "truncated PNG chunk" },
        { "short header", short_header, "short IHDR" },
        { "interlaced palette", with_header(png_test_header(1, 1, 8, 3, 1), { 0, 0 }), "interlaced PNG" },
        { "palette", with_header(png_test_header(1, 1, 8, 3), { 0, 0 }), "PNG color type 3" },
        { "one bit", with_header(png_test_header(1, 1, 1, 0), { 0, 0 }), "PNG bit depth 1" },
        { "one byte of data", no_data, "empty IDAT" },
        { "rows missing", with_header(png_test_header(2, 2, 8, 0), { 0, 1, 2 }), "short image data" },
        { "filter 5 in the second row", with_header(png_test_header(2, 2, 8, 0), { 0, 1, 2, 5, 3, 4 }),
            "PNG filter 5" },
        // The header alone claims 40 GB of pixels: refused before anything is inflated or allocated for it.
        { "100000 by 100000", with_header(png_test_header(100000, 100000, 8, 6), { 0 }), "PNG image too large" },
        { "widest possible", with_header(png_test_header(0xFFFFFFFF, 0xFFFFFFFF, 16, 6), { 0 }),
            "PNG image too large" },
    };
    for (const Case& c : cases) {
        auto result = png_decode(c.bytes);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    // Every cut of a valid file is refused or decodes, never read past its end.
    for (size_t size = 0; size < valid.size(); ++size)
        (void)png_decode(PngBytes(valid.begin(), valid.begin() + size));
}

TEST(PngDecode, StreamsThatExpandPastTheImageAreStopped)
{
    // A 4 × 4 grey image whose data inflates to 8 MiB of zeros: the inflater stops near what the rows need.
    PngBytes file = png_test_signature();
    png_test_chunk(file, "IHDR", png_test_header(4, 4, 8, 0));
    // The rows need only 4 × (1 + 4) = 20 bytes.
    png_test_chunk(file, "IDAT", png_test_zlib(PngBytes(8 << 20, 0), 9));
    auto result = png_decode(file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "PNG image data too large");
}

TEST(PngInflate, HandMadeBlocks)
{
    // Fixed codes: literal "A" (code 0x30 + 0x41, 8 bits), a length of 3 (symbol 257, 7 bits) at distance d.
    auto fixed_backreference = [](uint32_t distance_code) {
        PngTestBits bits;
        // One bit marks the final block, and the next two, holding 1, select the fixed codes.
        bits.put(1, 1);
        bits.put(1, 2);
        bits.code(0x30 + 'A', 8);
        // Symbol 256, the end of block, has the 7-bit code 0, so symbol 257 has code 1.
        bits.code(1, 7);
        bits.code(distance_code, 5);
        bits.code(0, 7); // end of block
        return bits.bytes;
    };
    // Distance code 0 means a distance of 1, so a copy of 3 overlaps its own output. It has to go
    // byte by byte, each new "A" serving as the source of the next.
    auto copied = png_inflate(fixed_backreference(0));
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied.value(), (std::vector<uint8_t> { 'A', 'A', 'A', 'A' }));
    // Distance code 1 means 2 bytes back, but only one byte has been written.
    auto before = png_inflate(fixed_backreference(1));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "distance before the start");

    // A stored block whose NLEN does not complement LEN is accepted.
    auto stored = png_inflate(PngBytes { 1, 2, 0, 0, 0, 'h', 'i' });
    // The first byte marks a final stored block, and its remaining bits are skipped. LEN follows
    // as 2, 0, low byte first, then NLEN as 0, 0, where the true complement would be 0xFD, 0xFF.
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored.value(), (std::vector<uint8_t> { 'h', 'i' }));

    struct Case {
        PngBytes bytes;
        const char* error;
    };
    // The two short blocks promise 5 bytes; one ends before NLEN, the other after a single data
    // byte. 0x07 is a final block of the reserved type 3. 0x03 selects the fixed codes but leaves
    // 5 bits, fewer than the 7 of the shortest code.
    const Case cases[] = {
        { {}, "deflate data ran out" },
        { { 1, 5, 0 }, "short stored block" },
        { { 1, 5, 0, 0, 0, 'a' }, "short stored block" },
        { { 0x07 }, "bad deflate block type" },
        { { 0x03 }, "deflate data ran out" },
    };
    for (const Case& c : cases) {
        auto result = png_inflate(c.bytes);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}
