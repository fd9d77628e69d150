/*
 * Checks how lists of draw commands compare by value, and the helper that appends a stroked path
 * to a list. One builder makes a sample list; the first test compares it with a copy, then edits a
 * new sample in one spot at a time and expects the comparison to notice. The edits address
 * commands by position, so the builder's order and the indices in the table must change together.
 * The remaining tests fix the floating-point edge cases and the style the helper gives its stroke.
 */
#include "qel_pieces/kinds/drawing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace qel_pieces;
namespace geometry = qel_spec::geometry;
namespace paint = qel_spec::paint;
namespace draw = qel_spec::draw;
using qel_spec::Color;
using qel_spec::Point;
using qel_spec::Rect;

namespace {

const Color drawing_red { 1, 0, 0, 1 };

// One of every kind, with nested lists and texts, so a copy exercises every comparison.
DrawList every_kind()
{
    // Positions 0 to 8 are Fill, Stroke, Text, Instances, Image, Save, Clip, Transform and
    // Restore. A command inserted in the middle shifts the later ones, and the std::get calls in
    // the changes below then throw std::bad_variant_access.
    DrawList list;
    list.push_back(draw::Fill { geometry::RoundedRect { 4, { 0, 0, 10, 10 } },
        paint::LinearGradient { { { 0, drawing_red }, { 1, { 0, 0, 1, 1 } } }, { 0, 0 }, { 1, 1 } } });
    list.push_back(draw::Stroke {
        geometry::Path { { qel_spec::MoveTo { { 0, 0 } }, qel_spec::QuadTo { { 1, 2 }, { 3, 4 } },
                             qel_spec::CubicTo { { 1, 1 }, { 2, 2 }, { 3, 3 } }, qel_spec::ClosePath {} },
            true },
        qel_spec::StrokeStyle { { 2, 1 }, 3, 4, 0.5, 1, 2 },
        paint::RadialGradient { { { 0.5, drawing_red } }, { 0.5, 0.5 }, 1 } });
    list.push_back(draw::Text { "Hi", "Cantarell", true, uint8_t(6), { 3, 4 }, 12, drawing_red,
        qel_spec::HorizontalAlign::Center, qel_spec::VerticalAnchor::Baseline });
    // The data sits behind a pointer to const: copies of the list share this block, while each
    // call of the builder allocates a new one.
    list.push_back(draw::Instances { std::make_shared<const draw::InstancesData>(draw::InstancesData {
        geometry::Ellipse { { 0, 0, 2, 2 } }, { { 1, 1 }, { 5, 5 } }, std::nullopt, paint::Solid { drawing_red } }) });
    list.push_back(draw::Image { Rect { 0, 0, 4, 4 }, 42, { 0, 0, 8, 8 }, 0.5 });
    list.push_back(draw::Save {});
    list.push_back(draw::Clip { geometry::Polygon { { { 0, 0 }, { 1, 0 }, { 0, 1 } } } });
    list.push_back(draw::Transform { 1, 0, 0, 1, 5, 6 });
    list.push_back(draw::Restore {});
    return list;
}

} // namespace

TEST(DrawingCommands, ACopyIsEqualAndEveryFieldCounts)
{
    EXPECT_TRUE(commands_equal({}, {}));
    DrawList list = every_kind();
    DrawList copy = list;
    EXPECT_TRUE(commands_equal(list, copy));
    // Eight commands against nine: the common part is equal, so the length alone must decide.
    EXPECT_FALSE(commands_equal(list, DrawList(list.begin(), list.end() - 1)));

    using Change = std::function<void(DrawList&)>;
    // Each entry is a label, printed when the check fails, and an edit of one part of the sample
    // list.
    const std::pair<const char*, Change> changes[] = {
        { "gradient stop colour",
            [](DrawList& l) {
                std::get<paint::LinearGradient>(std::get<draw::Fill>(l[0]).paint).stops[1].color.blue = 0.5;
            } },
        { "corner radius",
            [](DrawList& l) { std::get<geometry::RoundedRect>(std::get<draw::Fill>(l[0]).geometry).radius = 5; } },
        { "dash list", [](DrawList& l) { std::get<draw::Stroke>(l[1]).style.dashes.push_back(1); } },
        { "line join", [](DrawList& l) { std::get<draw::Stroke>(l[1]).style.line_join = 0; } },
        { "even-odd",
            [](DrawList& l) { std::get<geometry::Path>(std::get<draw::Stroke>(l[1]).geometry).even_odd = false; } },
        { "a path segment",
            [](DrawList& l) {
                // Element 1 was a QuadTo whose last point is { 3, 4 }. The LineTo keeps that
                // point, so the kind of segment has to count.
                std::get<geometry::Path>(std::get<draw::Stroke>(l[1]).geometry).elements[1]
                    = qel_spec::LineTo { { 3, 4 } };
            } },
        { "text family", [](DrawList& l) { std::get<draw::Text>(l[2]).family.reset(); } },
        { "text weight", [](DrawList& l) { std::get<draw::Text>(l[2]).weight_step = 5; } },
        { "text anchor", [](DrawList& l) { std::get<draw::Text>(l[2]).anchor = qel_spec::VerticalAnchor::Top; } },
        { "repeated offsets",
            [](DrawList& l) {
                // The shared data is const, so the edit copies it, changes the copy and stores it
                // under a new pointer. Here one of the two offsets goes.
                auto data = *std::get<draw::Instances>(l[3]).data;
                data.offsets.pop_back();
                std::get<draw::Instances>(l[3]).data = std::make_shared<const draw::InstancesData>(data);
            } },
        { "repeated stroke",
            [](DrawList& l) {
                // The builder leaves the stroke as std::nullopt; having a stroke at all, even a
                // default one, must make the difference.
                auto data = *std::get<draw::Instances>(l[3]).data;
                data.stroke = qel_spec::StrokeStyle {};
                std::get<draw::Instances>(l[3]).data = std::make_shared<const draw::InstancesData>(data);
            } },
        { "image source", [](DrawList& l) { std::get<draw::Image>(l[4]).source.reset(); } },
        { "image id", [](DrawList& l) { std::get<draw::Image>(l[4]).image_id = 43; } },
        { "clip points",
            [](DrawList& l) { std::get<geometry::Polygon>(std::get<draw::Clip>(l[6]).geometry).points[2].y = 2; } },
        { "transform", [](DrawList& l) { std::get<draw::Transform>(l[7]).f = 7; } },
        { "kind", [](DrawList& l) { l[5] = draw::Restore {}; } },
    };
    for (const auto& [name, change] : changes) {
        // A new list for each entry keeps the edits from adding up. Otherwise the first edit would
        // already make every later comparison unequal and hide a field that is not compared.
        DrawList changed = every_kind();
        change(changed);
        EXPECT_FALSE(commands_equal(list, changed)) << name;
    }
}

TEST(DrawingCommands, NaNIsNeverEqualAndNegativeZeroIs)
{
    // NaN is unequal to itself, so a list that holds one differs even from its own copy, and
    // equality is not reflexive here.
    DrawList with_nan;
    with_nan.push_back(draw::Transform { 1, 0, 0, 1, std::nan(""), 0 });
    DrawList copy = with_nan;
    EXPECT_FALSE(commands_equal(with_nan, copy));

    // 0.0 and -0.0 compare equal although their bits differ, so a bytewise comparison would fail
    // this check.
    DrawList zero { draw::Fill { geometry::Rect { { 0.0, 0, 1, 1 } }, paint::Solid { drawing_red } } };
    DrawList negative { draw::Fill { geometry::Rect { { -0.0, 0, 1, 1 } }, paint::Solid { drawing_red } } };
    EXPECT_TRUE(commands_equal(zero, negative));
    EXPECT_TRUE(command_equal(draw::Save {}, draw::Save {}));
}

TEST(DrawingCommands, StrokePathAppendsADefaultStyledSolidStroke)
{
    // Starting with one command shows that the helper appends: Save stays at index 0 and the
    // stroke lands at index 1.
    DrawList list { draw::Save {} };
    stroke_path(list, geometry::Arc { 0, 90, { 0, 0, 10, 10 } }, drawing_red, 2.5);
    // ASSERT ends the test here on a wrong size, before list[1] could read past the end.
    ASSERT_EQ(list.size(), 2u);
    const auto& stroke = std::get<draw::Stroke>(list[1]);
    EXPECT_EQ(stroke.style.line_width, 2.5);
    // Only the line width comes from the call; the other style values are those the helper uses
    // when the caller has no say.
    EXPECT_EQ(stroke.style.miter_limit, 10.0);
    EXPECT_EQ(stroke.style.dash_offset, 0.0);
    EXPECT_EQ(stroke.style.line_cap, 0);
    EXPECT_EQ(stroke.style.line_join, 0);
    EXPECT_TRUE(stroke.style.dashes.empty());
    EXPECT_EQ(std::get<paint::Solid>(stroke.paint).color, drawing_red);
    EXPECT_TRUE(std::holds_alternative<geometry::Arc>(stroke.geometry));
}
