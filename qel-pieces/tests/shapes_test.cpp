/*
 * Checks the shape functions by handing them literal boxes and styles and comparing the geometry
 * or commands that come back. Most tests are pure calls: one function turns a shape and a box into
 * an outline, one asks whether a point falls in it, and one builds the rotation, scale and move.
 * The drawing tests start from an empty DrawList, compare the kinds of its commands first and then
 * look inside single commands. The last test makes the same drawing call inside a reactive effect,
 * so it needs a fresh runtime and a flushed turn.
 */
#include "qel_pieces/kinds/shapes.hpp"

#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel_pieces;
namespace geometry = qel_spec::geometry;
namespace paint = qel_spec::paint;
namespace draw = qel_spec::draw;

namespace {

std::shared_ptr<const std::vector<Point>> shape_points(std::vector<Point> points)
{
    return std::make_shared<const std::vector<Point>>(std::move(points));
}

// The command kinds of a list, in order.
std::string shape_kinds(const DrawList& list)
{
    // The names must stay in the order of the alternatives of DrawCommand, because index() picks
    // the word. A new or moved alternative would give a wrong word or read past the array.
    static const char* names[]
        = { "fill", "stroke", "text", "repeat", "image", "clip", "save", "restore", "transform" };
    std::string out;
    for (const DrawCommand& command : list)
        out += (out.empty() ? "" : " ") + std::string(names[command.index()]);
    return out;
}

} // namespace

TEST(Shapes, ResolveMakesTheOutlineInTheBox)
{
    Rect box { 0, 0, 100, 40 };
    auto rounded = [&](int32_t relative, double radius) {
        return std::get<geometry::RoundedRect>(resolve_shape(shape_kind::RoundedRect { relative, radius }, box)).radius;
    };
    // A relative radius is a fraction of half the shorter side, which is 20 here: 0.5 gives 10,
    // and 3 would give 60 but is held at 20. With the flag at 0 the radius is a plain length, held
    // between 0 and that same 20.
    EXPECT_EQ(rounded(1, 0.5), 10);
    EXPECT_EQ(rounded(1, 3), 20);
    EXPECT_EQ(rounded(0, 50), 20);
    EXPECT_EQ(rounded(0, -5), 0);
    // The circle takes the shorter side, 40, as its diameter and is centred along the longer one:
    // (100 - 40) / 2 = 30.
    EXPECT_EQ(std::get<geometry::Ellipse>(resolve_shape(shape_kind::Circle {}, box)).rect, (Rect { 30, 0, 40, 40 }));
    EXPECT_EQ(std::get<geometry::Ellipse>(resolve_shape(shape_kind::Ellipse {}, box)).rect, box);
    auto capsule = std::get<geometry::RoundedRect>(resolve_shape(shape_kind::Capsule {}, box));
    EXPECT_EQ(capsule.radius, 20);
    EXPECT_EQ(capsule.rect, box);
    EXPECT_EQ(std::get<geometry::Rect>(resolve_shape(shape_kind::Rect {}, box)).rect, box);
    auto arc = std::get<geometry::Arc>(resolve_shape(shape_kind::Arc { 90, 180 }, box));
    EXPECT_EQ(arc.start_degrees, 90);
    EXPECT_EQ(arc.sweep_degrees, 180);

    Rect placed { 10, 20, 100, 40 };
    // Points are fractions of the box, so its origin has to be added after scaling: y is 20 + 0.5
    // * 40 = 40 for the start, and x is 10 + 1 * 100 = 110 for the end.
    auto line = std::get<geometry::Line>(resolve_shape(shape_kind::Line { { 0, 0.5 }, { 1, 1 } }, placed));
    EXPECT_EQ(line.from, (Point { 10, 40 }));
    EXPECT_EQ(line.to, (Point { 110, 60 }));
    auto polygon = std::get<geometry::Polygon>(
        resolve_shape(shape_kind::Polygon { shape_points({ { 0, 0 }, { 1, 0 }, { 0.5, 1 } }) }, placed));
    EXPECT_EQ(polygon.points, (std::vector<Point> { { 10, 20 }, { 110, 20 }, { 60, 60 } }));

    // A NaN side is ignored when choosing the smaller one.
    EXPECT_EQ(
        std::get<geometry::RoundedRect>(resolve_shape(shape_kind::Capsule {}, { 0, 0, std::nan(""), 40 })).radius, 20);
}

TEST(Shapes, ContainsTestsTheResolvedOutline)
{
    struct Row {
        const char* name;
        Shape shape;
        Rect box;
        double x, y;
        bool inside;
    };
    // In a 10 by 10 box the long side runs where x + y = 10, so (2, 2) is inside and (8, 8) is
    // beyond it.
    auto triangle = shape_kind::Polygon { shape_points({ { 0, 0 }, { 1, 0 }, { 0, 1 } }) };
    // Edges count as inside, and a rounded corner is treated as if it were square. Lines and arcs
    // answer for their whole box, while shapes without area contain nothing. The ellipse corner
    // fails because 0.81 + 0.64 is more than 1.
    const Row rows[] = {
        { "rectangle edge", shape_kind::Rect {}, { 0, 0, 10, 10 }, 10, 0, true },
        { "rectangle outside", shape_kind::Rect {}, { 0, 0, 10, 10 }, 10.01, 5, false },
        { "rounded corner counts", shape_kind::RoundedRect { 0, 5 }, { 0, 0, 10, 10 }, 0, 0, true },
        { "ellipse centre", shape_kind::Ellipse {}, { 0, 0, 20, 10 }, 10, 5, true },
        { "ellipse corner", shape_kind::Ellipse {}, { 0, 0, 20, 10 }, 1, 1, false },
        { "circle of the smaller side", shape_kind::Circle {}, { 0, 0, 100, 40 }, 10, 20, false },
        { "flat ellipse", shape_kind::Ellipse {}, { 0, 0, 0, 10 }, 0, 5, false },
        { "triangle inside", triangle, { 0, 0, 10, 10 }, 2, 2, true },
        { "triangle beyond its hypotenuse", triangle, { 0, 0, 10, 10 }, 8, 8, false },
        { "two points enclose nothing", shape_kind::Polygon { shape_points({ { 0, 0 }, { 1, 1 } }) }, { 0, 0, 10, 10 },
            0.5, 0.5, false },
        { "a line tests its box", shape_kind::Line { { 0, 0 }, { 1, 1 } }, { 0, 0, 10, 10 }, 9, 1, true },
        { "an arc tests its box", shape_kind::Arc { 0, 90 }, { 0, 0, 10, 10 }, 11, 1, false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(shape_contains(row.shape, row.box, row.x, row.y), row.inside) << row.name;
}

TEST(Shapes, TheTransformTurnsAndScalesAboutTheCentre)
{
    Rect box { 0, 0, 100, 50 };
    EXPECT_TRUE(is_identity(shape_transform(box, 0, 1, 0, 0)));
    // A move alone, without any turn or scaling, is enough to stop the transform from being the
    // identity.
    EXPECT_FALSE(is_identity(shape_transform(box, 0, 1, 3, 0)));
    draw::Transform t = shape_transform(box, 90, 2, 5, -5);
    // The cosine of 90 degrees is not exactly 0 in floating point, so these are compared with a
    // tolerance. Scale 2 doubles the sine and cosine, giving 2 and -2 off the diagonal.
    EXPECT_NEAR(t.a, 0, 1e-12);
    EXPECT_NEAR(t.b, 2, 1e-12);
    EXPECT_NEAR(t.c, -2, 1e-12);
    EXPECT_NEAR(t.d, 0, 1e-12);
    // The centre (50, 25) stays put before the move.
    EXPECT_NEAR(t.a * 50 + t.c * 25 + t.e, 55, 1e-9);
    // The move is applied after the turn and is not scaled by it: 25 - 5 = 20.
    EXPECT_NEAR(t.b * 50 + t.d * 25 + t.f, 20, 1e-9);
}

TEST(Shapes, DrawShapeAppendsItsCommandsInOrder)
{
    Rect canvas { 0, 0, 100, 50 };
    // Every call gets its own list and its own copy of the style, so commands from an earlier case
    // can't leak into the next.
    auto drawn = [&](ShapeStyle style, Rect in = { 0, 0, 100, 50 }) {
        DrawList list;
        draw_shape(style, list, in);
        return list;
    };
    const Color blue { 0, 0, 1, 1 };
    const Color green { 0, 1, 0, 1 };

    ShapeStyle bare;
    EXPECT_EQ(shape_kinds(drawn(bare)), "");
    // With nothing to paint, a transform that is not the identity still writes its save and
    // restore pair.
    bare.rotation = NumberValue::fixed(90);
    EXPECT_EQ(shape_kinds(drawn(bare)), "save transform restore");

    // A stroke of width 4 is drawn inside the canvas: its outer edge meets the canvas edge.
    ShapeStyle stroked;
    stroked.fill = ColorSource { blue };
    stroked.stroke = ColorSource { green };
    stroked.stroke_width = NumberValue::fixed(4);
    DrawList list = drawn(stroked);
    EXPECT_EQ(shape_kinds(list), "fill stroke");
    // Half the line width is taken off each side, so the box starts at 2 and shrinks to 100 - 4 =
    // 96 by 50 - 4 = 46. The fill uses this narrowed box too.
    EXPECT_EQ(std::get<geometry::Rect>(std::get<draw::Fill>(list[0]).geometry).rect, (Rect { 2, 2, 96, 46 }));
    EXPECT_EQ(std::get<draw::Stroke>(list[1]).style.line_width, 4);
    EXPECT_EQ(std::get<paint::Solid>(std::get<draw::Stroke>(list[1]).paint).color, green);

    // The radial gradient wins over the linear one and the fill colour.
    ShapeStyle graded;
    graded.fill = ColorSource { blue };
    graded.linear = ValueSource<paint::LinearGradient>::fixed({ {}, { 0, 0 }, { 1, 0 } });
    graded.radial = ValueSource<paint::RadialGradient>::fixed({ {}, { 0.5, 0.5 }, 0.5 });
    EXPECT_TRUE(std::holds_alternative<paint::RadialGradient>(std::get<draw::Fill>(drawn(graded)[0]).paint));
    // Removing the winner shows the next in rank: the linear gradient still beats the blue fill.
    graded.radial.reset();
    EXPECT_TRUE(std::holds_alternative<paint::LinearGradient>(std::get<draw::Fill>(drawn(graded)[0]).paint));

    // A line is never filled, takes no inset for its stroke and is drawn in an empty canvas too.
    ShapeStyle line = stroked;
    line.shape = ShapeValue::fixed(shape_kind::Line { { 0, 0 }, { 1, 1 } });
    list = drawn(line);
    EXPECT_EQ(shape_kinds(list), "stroke");
    EXPECT_EQ(std::get<geometry::Line>(std::get<draw::Stroke>(list[0]).geometry).to, (Point { 100, 50 }));
    EXPECT_EQ(shape_kinds(drawn(line, { 0, 0, 0, 0 })), "stroke");
    EXPECT_EQ(shape_kinds(drawn(stroked, { 0, 0, 0, 0 })), "");

    // Placement and inset narrow the box the shape is resolved in.
    ShapeStyle placed;
    placed.fill = ColorSource { blue };
    placed.placement = Rect { 0.5, 0, 0.5, 1 };
    placed.inset = NumberValue::fixed(5);
    // The placement is a fraction of the canvas and gives { 50, 0, 50, 50 }; the inset of 5 then
    // comes off each side, leaving { 55, 5, 40, 40 }.
    EXPECT_EQ(std::get<geometry::Rect>(std::get<draw::Fill>(drawn(placed)[0]).geometry).rect, (Rect { 55, 5, 40, 40 }));
    (void)canvas;
}

TEST(Shapes, ComputedValuesAreReadInTheCallersTrackingScope)
{
    qel_core::testing::run_fresh([] {
        auto turn = qel_reactive::create_signal(0.0);
        ShapeStyle style;
        style.fill = ColorSource { Color { 1, 0, 0, 1 } };
        // The signal is read only when draw_shape asks for the rotation. That happens inside the
        // effect below, which is how the effect comes to depend on it.
        style.rotation = NumberValue::computed(qel::SharedFn<double()>([=] { return turn.get(); }));
        std::vector<std::string> drawn;
        qel_reactive::create_effect([&] {
            DrawList list;
            draw_shape(style, list, { 0, 0, 10, 10 });
            drawn.push_back(shape_kinds(list));
        });
        // The effect has already drawn once at angle 0, without a transform. The write alone is
        // not enough for the second entry; the turn has to run before the list is compared.
        turn.set(45.0);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(drawn, (std::vector<std::string> { "fill", "save transform fill restore" }));
    });
}
