// Encoded drawings painted on cairo image surfaces, checked pixel by pixel; images refused by their declared size.
#include "../src/services/cairo_painter.hpp"
#include "../src/services/service_backend.hpp"
#include "qel_core/app/image_results.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::services;

constexpr double opaque_red = 0xFFFF0000u;
constexpr double opaque_blue = 0xFF0000FFu;

struct PaintSurface {
    PaintSurface(int width, int height)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height))
        , cr(cairo_create(surface))
    { }
    ~PaintSurface()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Premultiplied ARGB as cairo stores it.
    uint32_t at(int x, int y)
    {
        cairo_surface_flush(surface);
        auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
    uint8_t alpha(int x, int y) { return uint8_t(at(x, y) >> 24); }
    // The box of pixels with any alpha: {x0, y0, x1, y1} inclusive, none when nothing is drawn.
    std::optional<std::array<int, 4>> ink()
    {
        std::optional<std::array<int, 4>> box;
        for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
            for (int x = 0; x < cairo_image_surface_get_width(surface); ++x)
                if (alpha(x, y) > 0) {
                    if (!box)
                        box = std::array<int, 4> { x, y, x, y };
                    (*box)[0] = std::min((*box)[0], x);
                    (*box)[1] = std::min((*box)[1], y);
                    (*box)[2] = std::max((*box)[2], x);
                    (*box)[3] = std::max((*box)[3], y);
                }
        return box;
    }
    void paint(const std::vector<double>& numbers, const std::vector<std::string>& texts = {})
    {
        draw_commands_paint(cr, numbers, texts);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

std::vector<double> op(double code, std::array<double, 8> a = {})
{
    std::vector<double> out { code };
    out.insert(out.end(), a.begin(), a.end());
    return out;
}

std::vector<double> ops(std::initializer_list<std::vector<double>> list)
{
    std::vector<double> out;
    for (const auto& one : list)
        out.insert(out.end(), one.begin(), one.end());
    return out;
}

TEST(DrawCommands, ColoursAndRoundedCorners)
{
    PaintSurface surface(120, 60);
    surface.paint(op(0, { 0, 0, 10, 10, 0, 0, 0, opaque_blue }));
    EXPECT_EQ(surface.at(5, 5), 0xFF0000FFu);
    surface.paint(op(0, { 20, 0, 10, 10, 0, 0, 0, 0 }));
    EXPECT_EQ(surface.at(25, 5), 0u); // colour 0 is fully transparent

    // A radius of 50 on a 100 × 40 rectangle is drawn as 20: the corner is cut on a 20 px arc, the top edge is straight
    // from x = 20 on.
    PaintSurface rounded(120, 60);
    rounded.paint(op(2, { 10, 10, 100, 40, 50, 0, 0, opaque_red }));
    EXPECT_EQ(rounded.alpha(13, 13), 0); // outside the 20 px arc
    EXPECT_EQ(rounded.alpha(31, 11), 255); // on the straight edge past the arc (a 50 px radius would cut it)
    EXPECT_EQ(rounded.alpha(60, 30), 255);
    EXPECT_EQ(rounded.alpha(108, 48), 0);
}

TEST(DrawCommands, GradientsWaitForTheNextFill)
{
    PaintSurface surface(40, 40);
    // Command 14 leaves a green gradient pending; the stroked rectangle keeps its red, the filled one takes the green.
    surface.paint(ops({ op(14, { 0, 0, 1, 0, 0, 0 }), op(1, { 2, 2, 10, 10, 0, 0, 2, opaque_red }),
                      op(0, { 20, 20, 10, 10, 0, 0, 0, opaque_red }), op(0, { 0, 30, 5, 5, 0, 0, 0, opaque_red }) }),
        { "0,ff00ff00 1,+ff00ff00" });
    EXPECT_EQ(surface.at(2, 7), 0xFFFF0000u);
    EXPECT_EQ(surface.at(25, 25), 0xFF00FF00u);
    EXPECT_EQ(surface.at(2, 32), 0xFFFF0000u); // used once: the next fill is plain again
}

TEST(DrawCommands, StrokeStylesApplyToOneStroke)
{
    PaintSurface surface(40, 20);
    surface.paint(ops({ op(18, { 0, 0, 10, 0 }), op(6, { 0, 5, 40, 5, 0, 0, 2, opaque_red }),
                      op(6, { 0, 15, 40, 15, 0, 0, 2, opaque_red }) }),
        { "4 2" });
    EXPECT_EQ(surface.alpha(2, 5), 255); // in the first dash
    EXPECT_EQ(surface.alpha(5, 5), 0); // in the first gap
    EXPECT_EQ(surface.alpha(5, 15), 255); // the second line is solid
}

TEST(DrawCommands, RepeatPositionsPaintTheNextCommandAtEachOffset)
{
    PaintSurface surface(50, 10);
    surface.paint(ops({ op(20, { 3 }), op(21, { 0, 0, 10, 0, 20, 0, 30, 0 }),
        op(0, { 0, 0, 5, 5, 0, 0, 0, opaque_red }), op(0, { 40, 5, 5, 5, 0, 0, 0, opaque_blue }) }));
    for (int x : { 2, 12, 22 })
        EXPECT_EQ(surface.at(x, 2), 0xFFFF0000u) << x;
    EXPECT_EQ(surface.alpha(32, 2), 0); // the fourth pair is beyond the expected count
    EXPECT_EQ(surface.at(42, 7), 0xFF0000FFu); // the following command is painted once, where it says
}

TEST(DrawCommands, TextAnchors)
{
    // Anchor 5 centres the text on the point both ways; anchor 10 puts the end of its baseline there.
    PaintSurface centred(200, 100);
    centred.paint(ops({ op(7, { 100, 50, 0, 0, 20, 5, 0, opaque_red }) }), { "HHHH" });
    auto box = centred.ink();
    ASSERT_TRUE(box);
    EXPECT_NEAR(((*box)[0] + (*box)[2]) / 2.0, 100, 3);
    EXPECT_NEAR(((*box)[1] + (*box)[3]) / 2.0, 50, 4);

    PaintSurface ending(200, 100);
    ending.paint(ops({ op(7, { 150, 60, 0, 0, 20, 10, 0, opaque_red }) }), { "HHHH" });
    box = ending.ink();
    ASSERT_TRUE(box);
    EXPECT_NEAR((*box)[2], 150, 3);
    EXPECT_NEAR((*box)[3], 60, 1.5); // capitals stand on the baseline
    EXPECT_LT((*box)[0], 140);
}

TEST(DrawCommands, FontWeightsGrowWithTheNumber)
{
    struct Case {
        double weight;
        int pango;
    };
    const Case cases[] = { { 0, 400 }, { -5, 400 }, { std::nan(""), 400 }, { 1, 100 }, { 149, 100 }, { 150, 200 },
        { 200, 200 }, { 650, 700 }, { 800, 800 }, { 849, 800 }, { 900, 900 }, { 1000, 900 }, { 1e9, 900 } };
    for (const Case& c : cases)
        EXPECT_EQ(drawing_font_weight(c.weight), c.pango) << c.weight;
    int previous = 0;
    for (double w = 1; w <= 1000; w += 1) {
        EXPECT_GE(drawing_font_weight(w), previous) << w;
        previous = drawing_font_weight(w);
    }

    // A bold font command paints heavier strokes than a thin one.
    auto ink_of = [](double weight) {
        PaintSurface surface(200, 60);
        surface.paint(ops({ op(19, { weight }), op(7, { 5, 5, 0, 0, 30, 0, 0, opaque_red }) }), { "", "IIII" });
        int inked = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x)
                inked += surface.alpha(x, y);
        return inked;
    };
    EXPECT_GT(ink_of(900), ink_of(100));
}

TEST(DrawCommands, PolygonsAndPathsSkipWhatDoesNotParse)
{
    PaintSurface polygon(30, 30);
    polygon.paint(op(11, { 0, 0, 0, 0, 0, 0, 0, opaque_red }), { "10,10 20,10  x 20,20" });
    EXPECT_EQ(polygon.alpha(18, 12), 255); // inside the triangle (10,10) (20,10) (20,20)
    EXPECT_EQ(polygon.alpha(12, 18), 0);

    // H and the number after it are ignored: the path is the line to (10, 10) and back.
    PaintSurface path(20, 20);
    path.paint(op(16, { 0, 0, 0, 0, 0, 0, 2, opaque_red }), { "M 0 0 H 10 L 10 10 Z" });
    EXPECT_GT(path.alpha(5, 5), 0);
    EXPECT_EQ(path.alpha(8, 1), 0); // a line along the top would have been drawn here

    // A quadratic curve and an even-odd fill: the inner square of two nested ones stays empty.
    PaintSurface even_odd(30, 30);
    even_odd.paint(op(15, { 0, 0, 0, 0, 0, 1, 0, opaque_red }),
        { "M 0 0 L 30 0 L 30 30 L 0 30 Z M 10 10 L 20 10 L 20 20 L 10 20 Z" });
    EXPECT_EQ(even_odd.alpha(5, 5), 255);
    EXPECT_EQ(even_odd.alpha(15, 15), 0);
    PaintSurface winding(30, 30);
    winding.paint(op(15, { 0, 0, 0, 0, 0, 0, 0, opaque_red }),
        { "M 0 0 L 30 0 L 30 30 L 0 30 Z M 10 10 L 20 10 L 20 20 L 10 20 Z" });
    EXPECT_EQ(winding.alpha(15, 15), 255);
}

TEST(DrawCommands, ClipsSavesAndBrokenLists)
{
    // A clip holds until its restore; a restore with no save of the drawing is ignored and keeps the context usable.
    PaintSurface surface(40, 20);
    surface.paint(ops({ op(8), op(17, { 0, 0, 10, 20, 0, 0 }), op(0, { 0, 0, 40, 10, 0, 0, 0, opaque_red }), op(9),
        op(9), op(0, { 0, 10, 40, 10, 0, 0, 0, opaque_blue }) }));
    EXPECT_EQ(surface.alpha(5, 5), 255);
    EXPECT_EQ(surface.alpha(25, 5), 0);
    EXPECT_EQ(surface.at(25, 15), 0xFF0000FFu);

    // Points clips take a text; the texts after them stay in step.
    PaintSurface clipped(40, 40);
    clipped.paint(ops({ op(17, { 0, 0, 0, 0, 0, 4 }), op(11, { 0, 0, 0, 0, 0, 0, 0, opaque_red }) }),
        { "0,0 20,0 20,20 0,20", "0,0 40,0 40,40 0,40" });
    EXPECT_EQ(clipped.alpha(10, 10), 255);
    EXPECT_EQ(clipped.alpha(30, 30), 0);

    // Unknown codes and a trailing partial command draw nothing; a singular transform is not applied.
    PaintSurface broken(20, 20);
    std::vector<double> numbers = ops({ op(99, { 0, 0, 20, 20, 0, 0, 0, opaque_red }), op(10, { 0, 0, 0, 0, 0, 0 }),
        op(0, { 0, 0, 5, 5, 0, 0, 0, opaque_red }) });
    numbers.insert(numbers.end(), { 0, 10, 10, 5, 5 });
    broken.paint(numbers);
    EXPECT_EQ(broken.alpha(2, 2), 255);
    EXPECT_EQ(broken.alpha(12, 12), 0);
}

TEST(DrawCommands, ImagesDrawFromTheirSourceRectangle)
{
    // A 4 × 4 image: red left half, blue right half.
    PaintSurface source(4, 4);
    source.paint(ops({ op(0, { 0, 0, 2, 4, 0, 0, 0, opaque_red }), op(0, { 2, 0, 2, 4, 0, 0, 0, opaque_blue }) }));
    cairo_surface_flush(source.surface);
    ImageBytes png;
    cairo_surface_write_to_png_stream(
        source.surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<ImageBytes*>(closure)->insert(static_cast<ImageBytes*>(closure)->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    decode_image(1, 77, png);
    ASSERT_TRUE(image_info(77));

    PaintSurface whole(20, 10);
    whole.paint(op(22, { 0, 0, 20, 10, 77, 1 }));
    EXPECT_EQ(whole.at(3, 5), 0xFFFF0000u);
    EXPECT_EQ(whole.at(17, 5), 0xFF0000FFu);

    // The source rectangle picks the blue half and stretches it over the destination.
    PaintSurface part(20, 10);
    part.paint(ops({ op(23, { 2, 0, 2, 4 }), op(22, { 0, 0, 20, 10, 77, 1 }) }));
    EXPECT_EQ(part.at(12, 5), 0xFF0000FFu);
    EXPECT_EQ(part.alpha(19, 9), 255);

    // A source rectangle wholly outside the image, an unknown image and a used-up source rectangle.
    PaintSurface outside(20, 10);
    outside.paint(ops({ op(23, { 10, 10, 2, 2 }), op(22, { 0, 0, 20, 10, 77, 1 }), op(22, { 0, 0, 5, 5, 78, 1 }) }));
    EXPECT_FALSE(outside.ink());
    release_image(77);
}

// A PNG whose header declares the size; its pixel data is never reached.
ImageBytes png_declaring(uint32_t width, uint32_t height)
{
    auto crc32 = [](const uint8_t* data, size_t length) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < length; ++i) {
            crc ^= data[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return ~crc;
    };
    ImageBytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    auto be32 = [&](std::vector<uint8_t>& to, uint32_t v) {
        for (int shift : { 24, 16, 8, 0 })
            to.push_back(uint8_t(v >> shift));
    };
    auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        be32(out, uint32_t(data.size()));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be32(out, crc32(body.data(), body.size()));
    };
    std::vector<uint8_t> header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(), { 8, 6, 0, 0, 0 });
    chunk("IHDR", header);
    chunk("IDAT", { 0x78, 0x9c, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01 });
    chunk("IEND", {});
    return out;
}

TEST(ImageBounds, ImagesDeclaringTooManyPixelsAreRefusedBeforeDecoding)
{
    std::vector<qel_core::app::NativeImageResult> answers;
    qel_toolkit_gtk::toolkit_set_event_handler([&](uint64_t, qel_core::tree::EventPayload payload) {
        if (auto* ready = std::get_if<qel_core::tree::event::CaptureReady>(&payload))
            answers.push_back(*ready->image->downcast<qel_core::app::NativeImageResult>());
    });
    for (auto [width, height] : { std::pair { 100000u, 100000u }, { 8193u, 4096u } })
        decode_image(1, 90, png_declaring(width, height));
    qel_toolkit_gtk::toolkit_clear_event_handler();
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_FALSE(answers[0]);
    EXPECT_EQ(answers[0].error(), "the image is too large: 100000 × 100000 pixels");
    ASSERT_FALSE(answers[1]);
    EXPECT_EQ(answers[1].error(), "the image is too large: 8193 × 4096 pixels");
    EXPECT_FALSE(image_info(90));
}

} // namespace
