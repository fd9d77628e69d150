/*
 * These tests cover the helpers around taking a picture of a window: the scale setting, the pixel
 * size, waiting for a paint, and recognising image bytes, with a few small lookups for piece kinds
 * and digit keys. A paint checkpoint is begun with a request number, marked when that request has
 * been painted, and polled in between. Finished requests and the count of begun ones live outside
 * the checkpoint object, so the tests use distinct numbers and compare differences.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_spec/capture.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace qel_spec;

TEST(Capture, ScaleFromTheEnvironment)
{
    // The range is 0.5 to 4 with both ends allowed, and spaces around the number are ignored. A
    // value outside is refused, not clamped: 4.01 gives no scale instead of 4.
    const std::pair<const char*, std::optional<double>> cases[] = {
        { " 2 ", 2.0 },
        { "0.5", 0.5 },
        { "4", 4.0 },
        { "1.25", 1.25 },
        { "0.49", std::nullopt },
        { "4.01", std::nullopt },
        { "inf", std::nullopt },
        { "NaN", std::nullopt },
        { "two", std::nullopt },
        { "", std::nullopt },
    };
    qel::testing::EnvGuard env;
    for (auto& [value, expected] : cases) {
        env.set("QEL_CAPTURE_SCALE", value);
        EXPECT_EQ(capture_scale(), expected) << '"' << value << '"';
    }
    env.unset("QEL_CAPTURE_SCALE");
    EXPECT_EQ(capture_scale(), std::nullopt);
}

TEST(Capture, ScaledPixelSize)
{
    using Size = std::pair<uint32_t, uint32_t>;
    // A partly covered pixel counts as a whole one, so 100.2 at scale 1 needs 101.
    EXPECT_EQ(scaled_pixel_size(100.2, 50, 1), (Size { 101, 50 }));
    EXPECT_EQ(scaled_pixel_size(10, 10, 1.5), (Size { 15, 15 }));
    // Negative and NaN sizes become 0, and sizes too large for 32 bits stop at 4294967295. A plain
    // cast of such doubles would be undefined.
    EXPECT_EQ(scaled_pixel_size(-5, NAN, 2), (Size { 0, 0 }));
    EXPECT_EQ(scaled_pixel_size(1e12, INFINITY, 1), (Size { 4294967295u, 4294967295u }));
}

TEST(Capture, PaintCheckpoint)
{
    PaintCheckpoint checkpoint = make_paint_checkpoint();
    EXPECT_FALSE(poll_paint_checkpoint(checkpoint));
    EXPECT_TRUE(begin_paint_checkpoint(checkpoint, 7));
    EXPECT_FALSE(poll_paint_checkpoint(checkpoint));
    // A paint for another request doesn't end the wait for 7.
    mark_painted(checkpoint, 8);
    EXPECT_FALSE(poll_paint_checkpoint(checkpoint));
    mark_painted(checkpoint, 7);
    EXPECT_TRUE(poll_paint_checkpoint(checkpoint));
    // Beginning the current request again returns false and keeps its painted state. A new number
    // starts a fresh wait, so the next poll is false again.
    EXPECT_FALSE(begin_paint_checkpoint(checkpoint, 7));
    EXPECT_TRUE(poll_paint_checkpoint(checkpoint));
    EXPECT_TRUE(begin_paint_checkpoint(checkpoint, 8));
    EXPECT_FALSE(poll_paint_checkpoint(checkpoint));
}

TEST(Capture, PaintedRequestsAsTheAutomationAsks)
{
    PaintCheckpoint checkpoint = make_paint_checkpoint();
    // Earlier tests may already have begun checkpoints, so just the increase is compared.
    uint64_t begun = paint_checkpoints_begun();
    EXPECT_TRUE(begin_paint_checkpoint(checkpoint, 4001));
    EXPECT_FALSE(begin_paint_checkpoint(checkpoint, 4001));
    // The counter counts calls: the repeated begin returned false and still added one.
    EXPECT_EQ(paint_checkpoints_begun(), begun + 2);
    EXPECT_FALSE(paint_checkpoint_reached(4001));
    // 4002 wasn't begun, so painting it leaves no record.
    mark_painted(checkpoint, 4002);
    EXPECT_FALSE(paint_checkpoint_reached(4002));
    mark_painted(checkpoint, 4001);
    EXPECT_TRUE(paint_checkpoint_reached(4001));
    // Only recent requests are kept: after 64 later paints the first is forgotten.
    for (uint32_t request = 5000; request < 5064; ++request) {
        begin_paint_checkpoint(checkpoint, request);
        mark_painted(checkpoint, request);
    }
    EXPECT_FALSE(paint_checkpoint_reached(4001));
    EXPECT_TRUE(paint_checkpoint_reached(5063));
    // The loop paints 5000 to 5063, which is 64 requests. The oldest of them is still known, so
    // the history holds exactly 64.
    EXPECT_TRUE(paint_checkpoint_reached(5000));
}

TEST(Capture, ImageFormats)
{
    auto format = [](std::string_view text) {
        return image_format_from_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    using std::string_view;
    // The TIFF headers contain a zero byte, so their lengths are given explicitly; a view built
    // from the bare literal would end at that byte. A cut-off signature such as "GIF8" is unknown.
    // RIFF and ftyp data are decided by the four bytes at offset 8, so "WEBQ" and "avif" don't
    // match.
    const std::pair<string_view, ImageFormat> cases[] = {
        { string_view("\x89PNG\r\n\x1a\n", 8), ImageFormat::Png },
        { "BM", ImageFormat::Bmp },
        { "B", ImageFormat::Unknown },
        { "\xff\xd8\xff", ImageFormat::Jpeg },
        { "GIF89a", ImageFormat::Gif },
        { "GIF87a..", ImageFormat::Gif },
        { "GIF8", ImageFormat::Unknown },
        { "BMxxxx", ImageFormat::Bmp },
        { string_view("II\x2a\0", 4), ImageFormat::Tiff },
        { string_view("MM\0\x2a", 4), ImageFormat::Tiff },
        { "RIFF....WEBP", ImageFormat::WebP },
        { "RIFF....WEBQ", ImageFormat::Unknown },
        { "....ftypheic", ImageFormat::Heif },
        { "....ftypmif1", ImageFormat::Heif },
        { "....ftypavif", ImageFormat::Unknown },
        { "", ImageFormat::Unknown },
    };
    for (auto& [bytes, expected] : cases)
        EXPECT_EQ(format(bytes), expected) << bytes;
}

TEST(Capture, PieceKindsAndDigits)
{
    EXPECT_EQ(piece_kind_code("qel.container"), 0);
    EXPECT_EQ(piece_kind_code("qel.nav_menu"), 15);
    EXPECT_EQ(piece_kind_code("qel.list_item"), 24);
    // Names must match in full. Both a shortened name and one with an extra letter get 255, the
    // code for an unknown kind.
    EXPECT_EQ(piece_kind_code("qel.lis"), 255);
    EXPECT_EQ(piece_kind_code("qel.labels"), 255);
    // An unknown kind is treated as aligning by its baseline; the kinds in the second loop are
    // exceptions.
    for (const char* kind : { "qel.label", "qel.button", "qel.text_field", "qel.text_area", "qel.picker", "qel.tree",
             "qel.list_item", "qel.unknown" })
        EXPECT_TRUE(kind_aligns_by_baseline(kind)) << kind;
    for (const char* kind : { "qel.slider", "qel.container", "qel.split_pane", "qel.image" })
        EXPECT_FALSE(kind_aligns_by_baseline(kind)) << kind;
    EXPECT_EQ(digit_key_text(U'7'), "7");
    EXPECT_EQ(digit_key_text(U'a'), std::nullopt);
    // U+0663 is a decimal digit in Unicode, but it isn't ASCII and gives no text.
    EXPECT_EQ(digit_key_text(U'\u0663'), std::nullopt);
    auto shared = shared_bytes_source({ 1, 2, 3 });
    EXPECT_EQ(*shared, (std::vector<uint8_t> { 1, 2, 3 }));
}
