/*
 * These tests fix the flat format that drawing commands are encoded into. A command becomes one or
 * more rows of nine doubles, an operation code followed by eight operands, while strings go into a
 * separate list in the order of the rows that use them. Settings such as stroke style, gradient,
 * font or image source get a row of their own before the shape they apply to. A decoder depends on
 * these positions, so the expected rows are written out as plain numbers. Hashes, number text,
 * packed colours and bounds are also tested by themselves.
 */
#include "qel_spec/draw_command.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace qel_spec;

namespace {

using Ops = std::vector<double>;

const Color red { 1, 0, 0, 1 };
// Colours are packed as alpha, red, green, blue from the top byte down. A double holds any 32-bit
// integer exactly, so comparing for equality is fine.
constexpr double packed_red = 4294901760.0; // ff ff 00 00

// Takes row number op, counted from 0. The index isn't checked, so op must be less than ops.size()
// / 9; asserting the size first keeps a short result from being read past its end.
Ops slice(const EncodedDrawing& drawing, size_t op)
{
    return Ops(drawing.ops.begin() + op * 9, drawing.ops.begin() + op * 9 + 9);
}

EncodedDrawing encode(std::vector<DrawCommand> commands)
{
    return encode_draw_commands(commands);
}

} // namespace

TEST(DrawCommands, EmptyListEncodesToNothing)
{
    auto drawing = encode({});
    EXPECT_TRUE(drawing.ops.empty());
    EXPECT_TRUE(drawing.texts.empty());
}

TEST(DrawCommands, ShapesInFillAndStrokeForm)
{
    // A width alone doesn't make the style special: it travels in the shape's own row, so no style
    // row is expected in these cases.
    StrokeStyle style;
    style.line_width = 2;
    Rect r { 1, 2, 3, 4 };
    struct Case {
        const char* what;
        DrawCommand command;
        Ops expected;
    };
    // A shape row holds the code, four numbers for the rectangle, up to two extra numbers, the
    // line width and the colour. A line puts its two end points where the rectangle would be. For
    // a clip, the seventh value tells the shape: 0 for a rectangle, 1 for a rounded one, 2 for an
    // ellipse. The clip line from (10, 5) to (2, 8) becomes the rectangle at (2, 5), 8 wide and 3
    // high.
    const std::vector<Case> cases = {
        { "stroke rect with default style", draw::Stroke { geometry::Rect { r }, style, paint::Solid { red } },
            { 1, 1, 2, 3, 4, 0, 0, 2, packed_red } },
        { "fill rect", draw::Fill { geometry::Rect { r }, paint::Solid { red } },
            { 0, 1, 2, 3, 4, 0, 0, 0, packed_red } },
        { "fill rounded rect", draw::Fill { geometry::RoundedRect { 5, r }, paint::Solid { red } },
            { 2, 1, 2, 3, 4, 5, 0, 0, packed_red } },
        { "stroke rounded rect", draw::Stroke { geometry::RoundedRect { 5, r }, style, paint::Solid { red } },
            { 13, 1, 2, 3, 4, 5, 0, 2, packed_red } },
        { "fill ellipse", draw::Fill { geometry::Ellipse { r }, paint::Solid { red } },
            { 3, 1, 2, 3, 4, 0, 0, 0, packed_red } },
        { "stroke ellipse", draw::Stroke { geometry::Ellipse { r }, style, paint::Solid { red } },
            { 4, 1, 2, 3, 4, 0, 0, 2, packed_red } },
        { "fill arc is an arc with width 0", draw::Fill { geometry::Arc { 10, 90, r }, paint::Solid { red } },
            { 5, 1, 2, 3, 4, 10, 90, 0, packed_red } },
        { "line", draw::Stroke { geometry::Line { { 1, 2 }, { 3, 4 } }, style, paint::Solid { red } },
            { 6, 1, 2, 3, 4, 0, 0, 2, packed_red } },
        { "save", draw::Save {}, { 8, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "restore", draw::Restore {}, { 9, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "transform", draw::Transform { 1, 2, 3, 4, 5, 6 }, { 10, 1, 2, 3, 4, 5, 6, 0, 0 } },
        { "clip by rect", draw::Clip { geometry::Rect { r } }, { 17, 1, 2, 3, 4, 0, 0, 0, 0 } },
        { "clip by rounded rect", draw::Clip { geometry::RoundedRect { 5, r } }, { 17, 1, 2, 3, 4, 5, 1, 0, 0 } },
        { "clip by ellipse", draw::Clip { geometry::Ellipse { r } }, { 17, 1, 2, 3, 4, 0, 2, 0, 0 } },
        { "clip by line uses its bounds", draw::Clip { geometry::Line { { 10, 5 }, { 2, 8 } } },
            { 17, 2, 5, 8, 3, 0, 0, 0, 0 } },
        { "image without source", draw::Image { std::nullopt, 42, r, 0.5 }, { 22, 1, 2, 3, 4, 42, 0.5, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto drawing = encode({ c.command });
        EXPECT_EQ(drawing.ops, c.expected);
        EXPECT_TRUE(drawing.texts.empty());
    }
}

TEST(DrawCommands, StrokeStyleOperationOnlyWhenNotDefault)
{
    // A dash offset has no effect without dashes, so it doesn't cause a style row.
    StrokeStyle offset_only;
    offset_only.dash_offset = 3;
    EXPECT_EQ(encode({ draw::Stroke { geometry::Rect {}, offset_only, paint::Solid { red } } }).ops.size(), 9u);

    // The dash lengths travel as the text "4 2.5", with their count 2 in the row. The out-of-range
    // join 7 isn't passed on: no number in the row is 7.
    StrokeStyle dashed;
    dashed.dashes = { 4, 2.5 };
    dashed.line_join = 7;
    dashed.line_cap = 1;
    dashed.dash_offset = 1;
    auto drawing = encode({ draw::Stroke { geometry::Rect {}, dashed, paint::Solid { red } } });
    ASSERT_EQ(drawing.ops.size(), 18u);
    EXPECT_EQ(slice(drawing, 0), (Ops { 18, 1, 1, 10, 1, 2, 0, 0, 0 }));
    EXPECT_EQ(drawing.texts, std::vector<std::string> { "4 2.5" });

    // A style row without dashes still adds an empty text. A reader that takes one text per style
    // row would otherwise pick up the next command's string.
    StrokeStyle miter;
    miter.miter_limit = 4;
    drawing = encode({ draw::Stroke { geometry::Rect {}, miter, paint::Solid { red } } });
    EXPECT_EQ(slice(drawing, 0), (Ops { 18, 0, 0, 4, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(drawing.texts, std::vector<std::string> { "" });
}

TEST(DrawCommands, GradientsPrecedeTheShape)
{
    // The row holds the two points and the number of stops; the stops themselves are text, each an
    // offset and a colour in hex with alpha first. The shape after it carries opaque white in
    // place of a colour of its own.
    auto drawing = encode({ draw::Fill { geometry::Rect { { 0, 0, 10, 10 } },
        paint::LinearGradient { { { 0, { 0, 0, 1, 1 } }, { 0.5, red } }, { 1, 2 }, { 3, 4 } } } });
    ASSERT_EQ(drawing.ops.size(), 18u);
    EXPECT_EQ(slice(drawing, 0), (Ops { 14, 1, 2, 3, 4, 2, 0, 0, 0 }));
    EXPECT_EQ(slice(drawing, 1), (Ops { 0, 0, 0, 10, 10, 0, 0, 0, 4294967295.0 }));
    EXPECT_EQ(drawing.texts, std::vector<std::string> { "0,ff0000ff 0.5,ffff0000" });

    // A radial gradient shares code 14. It stores the centre and the radius, then the stop count,
    // and is told apart by the 1 after that count.
    drawing = encode({ draw::Fill { geometry::Ellipse {}, paint::RadialGradient { { { 1, red } }, { 5, 6 }, 7 } } });
    EXPECT_EQ(slice(drawing, 0), (Ops { 14, 5, 6, 7, 0, 1, 1, 0, 0 }));
}

TEST(DrawCommands, TextAndFont)
{
    // Size 12 is followed by the placement 5, which combines the centre alignment (4) with the
    // middle anchor (1).
    draw::Text plain;
    plain.text = "hi";
    plain.position = { 3, 4 };
    plain.font_size = 12;
    plain.color = red;
    plain.align = HorizontalAlign::Center;
    plain.anchor = VerticalAnchor::Middle;
    auto drawing = encode({ plain });
    EXPECT_EQ(drawing.ops, (Ops { 7, 3, 4, 0, 0, 12, 5, 0, packed_red }));
    EXPECT_EQ(drawing.texts, std::vector<std::string> { "hi" });

    // A family or weight needs a font row first, and the family name comes before the text in the
    // string list. Control characters in the family become spaces, while the text keeps its own.
    // Weight step 6 is sent as 700.
    draw::Text styled = plain;
    styled.text = "a\x1f";
    styled.family = std::string("Deja\x1fVu\x1eSans");
    styled.weight_step = 6;
    drawing = encode({ styled });
    ASSERT_EQ(drawing.ops.size(), 18u);
    EXPECT_EQ(slice(drawing, 0), (Ops { 19, 700, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(drawing.texts, (std::vector<std::string> { "Deja Vu Sans", "a\x1f" }));

    // Italic alone is enough for a font row. The weight that wasn't set is sent as 0 and the
    // missing family as an empty string, which keeps the texts in step with the rows.
    draw::Text italic = plain;
    italic.italic = true;
    drawing = encode({ italic });
    EXPECT_EQ(slice(drawing, 0), (Ops { 19, 0, 1, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(drawing.texts, (std::vector<std::string> { "", "hi" }));
}

TEST(DrawCommands, InstancesInGroupsOfFour)
{
    auto data = std::make_shared<draw::InstancesData>();
    data->geometry = geometry::Rect { { 0, 0, 1, 1 } };
    for (int i = 1; i <= 9; ++i)
        data->offsets.push_back({ double(i), double(-i) });
    data->paint = paint::Solid { red };
    auto drawing = encode({ draw::Instances { data } });
    // Nine offsets at four per row need three rows, and with the header and the shape that makes
    // five. The last offset row is filled up with zeros, so the 9 in the header is what separates
    // real offsets from padding.
    ASSERT_EQ(drawing.ops.size(), 5u * 9);
    EXPECT_EQ(slice(drawing, 0), (Ops { 20, 9, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(slice(drawing, 1), (Ops { 21, 1, -1, 2, -2, 3, -3, 4, -4 }));
    EXPECT_EQ(slice(drawing, 3), (Ops { 21, 9, -9, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(slice(drawing, 4), (Ops { 0, 0, 0, 1, 1, 0, 0, 0, packed_red }));

    StrokeStyle round;
    round.line_cap = 1;
    round.line_width = 3;
    // The command shares this data by pointer, so the edited fields are used by the next encoding.
    // The four rows are now header, one offset row, stroke style and shape, with the shape in its
    // stroke form.
    data->stroke = round;
    data->offsets.resize(1);
    drawing = encode({ draw::Instances { data } });
    ASSERT_EQ(drawing.ops.size(), 4u * 9);
    EXPECT_EQ(drawing.ops[2 * 9], 18);
    EXPECT_EQ(slice(drawing, 3), (Ops { 1, 0, 0, 1, 1, 0, 0, 3, packed_red }));

    // Without offsets nothing is drawn, so even the gradient's row and text must be left out.
    auto empty = std::make_shared<draw::InstancesData>();
    empty->paint = paint::LinearGradient { { { 0, red } }, {}, {} };
    drawing = encode({ draw::Instances { empty } });
    EXPECT_TRUE(drawing.ops.empty());
    EXPECT_TRUE(drawing.texts.empty());
}

TEST(DrawCommands, ImageWithSourceRect)
{
    // The source rectangle goes into a row before the image row, which holds the target rectangle,
    // the image number 7 and the opacity 1.
    auto drawing = encode({ draw::Image { Rect { 1, 2, 3, 4 }, 7, Rect { 5, 6, 7, 8 }, 1 } });
    ASSERT_EQ(drawing.ops.size(), 18u);
    EXPECT_EQ(slice(drawing, 0), (Ops { 23, 1, 2, 3, 4, 0, 0, 0, 0 }));
    EXPECT_EQ(slice(drawing, 1), (Ops { 22, 5, 6, 7, 8, 7, 1, 0, 0 }));
}

TEST(DrawCommands, PolygonsAndPathsCarryTextAndHash)
{
    geometry::Polygon triangle { { { 0, 0 }, { 10, 0 }, { 10, 10 } } };
    geometry::Path path { { MoveTo { { 0, 0 } }, LineTo { { 10, 0 } }, QuadTo { { 1, 2 }, { 3, 4 } },
                              CubicTo { { 1.5, 2 }, { 3, 4 }, { 5, 6 } }, ClosePath {} },
        true };
    double polygon_hash = shape_hash(triangle);
    EXPECT_NE(polygon_hash, 0);
    // The limit is 2 to the power of 53. Integers below it fit a double exactly, so the hash
    // survives being stored among the operands.
    EXPECT_LT(polygon_hash, 9007199254740992.0);

    StrokeStyle style;
    // Points and path steps don't fit in a row, so they go out as text and the row carries the
    // hash. The text is repeated for each use, even when the same triangle is drawn three times. A
    // clip puts its shape kind in the seventh value, 4 for a polygon and 3 for a path, so the
    // path's even-odd flag moves to the sixth; a filled path has the flag in the seventh.
    auto drawing = encode(
        { draw::Fill { triangle, paint::Solid { red } }, draw::Stroke { triangle, style, paint::Solid { red } },
            draw::Clip { triangle }, draw::Fill { path, paint::Solid { red } }, draw::Clip { path } });
    ASSERT_EQ(drawing.ops.size(), 5u * 9);
    EXPECT_EQ(slice(drawing, 0), (Ops { 11, polygon_hash, 0, 0, 0, 0, 0, 0, packed_red }));
    EXPECT_EQ(slice(drawing, 1), (Ops { 12, polygon_hash, 0, 0, 0, 0, 0, 1, packed_red }));
    EXPECT_EQ(slice(drawing, 2), (Ops { 17, polygon_hash, 0, 0, 0, 0, 4, 0, 0 }));
    double path_hash = shape_hash(path);
    EXPECT_EQ(slice(drawing, 3), (Ops { 15, path_hash, 0, 0, 0, 0, 1, 0, packed_red }));
    EXPECT_EQ(slice(drawing, 4), (Ops { 17, path_hash, 0, 0, 0, 1, 3, 0, 0 }));
    const std::string path_text = "M 0 0 L 10 0 Q 1 2 3 4 C 1.5 2 3 4 5 6 Z";
    EXPECT_EQ(drawing.texts,
        (std::vector<std::string> { "0,0 10,0 10,10", "0,0 10,0 10,10", "0,0 10,0 10,10", path_text, path_text }));

    // The fill rule is part of the hash, because the same outline can cover a different area. A
    // rectangle fits in its row and has the hash 0.
    geometry::Path non_zero = path;
    non_zero.even_odd = false;
    EXPECT_NE(shape_hash(non_zero), path_hash);
    EXPECT_EQ(shape_hash(geometry::Rect {}), 0);
}

TEST(DrawCommands, ShapeHashIsFnvOverTheNumbers)
{
    // FNV-1a 64 over the little-endian bytes of 11.0 and the point (0, 0), reduced to its low 53 bits.
    uint64_t state = 0xcbf29ce484222325ull;
    for (double v : { 11.0, 0.0, 0.0 }) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // Shifting takes the lowest byte first on any machine, whatever its own byte order. The
        // byte is mixed in before the multiplication; the other order would be plain FNV-1 and
        // give a different number.
        for (int i = 0; i < 8; ++i) {
            state ^= (bits >> (8 * i)) & 0xff;
            state *= 0x100000001b3ull;
        }
    }
    EXPECT_EQ(shape_hash(geometry::Polygon { { { 0, 0 } } }), double(state & ((1ull << 53) - 1)));
}

TEST(DrawCommands, PathNumbers)
{
    // Numbers are rounded to six decimals and lose trailing zeros. A tiny negative value becomes
    // "0" without a minus sign, and large values are written out without an exponent.
    const std::pair<double, const char*> cases[] = {
        { 12, "12" },
        { 0.1, "0.1" },
        { 1.05, "1.05" },
        { 2.0000004, "2" },
        { -0.0000004, "0" },
        { 1.0 / 3.0, "0.333333" },
        { -2.5, "-2.5" },
        { 0.25, "0.25" },
        { 1e10, "10000000000" },
        { 1e12, "1000000000000" },
        { INFINITY, "inf" },
        { -INFINITY, "-inf" },
        { NAN, "NaN" },
    };
    for (auto& [value, expected] : cases)
        EXPECT_EQ(path_number(value), expected) << value;
}

TEST(DrawCommands, PackedColoursAndPlacement)
{
    // Channels are limited to 0 to 1, and NaN counts as 0. Scaling cuts off the fraction: an alpha
    // of 0.5 gives 127.5 and is stored as 127, hex 7f.
    EXPECT_EQ(pack_color({ 1.5, -0.2, NAN, 0.5 }), 0x7fff0000u);
    EXPECT_EQ(pack_color({ 0, 0, 1, 1 }), 0xff0000ffu);

    struct Case {
        double operand;
        HorizontalAlign align;
        VerticalAnchor anchor;
    };
    // The alignment counts in steps of four and the anchor is added to it: 9 is 8 for right plus 1
    // for middle. Odd operands still decode: negative values and NaN give left and top, and 14
    // gives right and bottom.
    const Case cases[] = {
        { 5.0, HorizontalAlign::Center, VerticalAnchor::Middle },
        { 9.0, HorizontalAlign::Right, VerticalAnchor::Middle },
        { 11.4, HorizontalAlign::Right, VerticalAnchor::Bottom },
        { 14, HorizontalAlign::Right, VerticalAnchor::Bottom },
        { -3, HorizontalAlign::Left, VerticalAnchor::Top },
        { 2.5, HorizontalAlign::Left, VerticalAnchor::Bottom },
        { NAN, HorizontalAlign::Left, VerticalAnchor::Top },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operand);
        auto [align, anchor] = decode_text_placement(c.operand);
        EXPECT_EQ(align, c.align);
        EXPECT_EQ(anchor, c.anchor);
    }
}

TEST(DrawCommands, GeometryBounds)
{
    EXPECT_EQ(geometry_bounds(geometry::Line { { 10, 5 }, { 2, 8 } }), (Rect { 2, 5, 8, 3 }));
    // A NaN coordinate is skipped, so x comes from the other end alone and the width is 0.
    EXPECT_EQ(geometry_bounds(geometry::Line { { NAN, 5 }, { 2, 8 } }), (Rect { 2, 5, 0, 3 }));
    EXPECT_EQ(geometry_bounds(geometry::Polygon {}), (Rect {}));
    // Control points count, even where the curve doesn't reach them: x runs from -1 to 5 and y
    // from 0 to 4. The bounds may thus be larger than the visible shape. An arc likewise reports
    // its whole rectangle.
    EXPECT_EQ(geometry_bounds(
                  geometry::Path { { MoveTo { { 1, 1 } }, CubicTo { { -1, 4 }, { 5, 0 }, { 2, 2 } }, ClosePath {} } }),
        (Rect { -1, 0, 6, 4 }));
    EXPECT_EQ(geometry_bounds(geometry::Arc { 0, 90, { 1, 2, 3, 4 } }), (Rect { 1, 2, 3, 4 }));
}
