// The shape piece's geometry: the shape kinds, the style record its builder fills, how a shape becomes a path inside
// a box, the hit test for taps, the rotate-scale-move transform about the box's centre, and `draw_shape`, which turns
// the style into drawing commands. The canvas piece builds the node and runs `draw_shape` in its draw effect; every
// computed value is read in the caller's tracking scope, so that effect follows what the values read. Pure.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/kinds/drawing.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace qel_pieces {

using qel_spec::Point;
using qel_spec::Rect;

namespace shape_kind {
struct Rect { };
// `relative` 1: the radius is a fraction of half the box's smaller side (at most 1); otherwise in layout units.
struct RoundedRect {
    int32_t relative { 0 };
    double radius { 0 };
};
struct Circle { };
struct Ellipse { };
struct Capsule { };
// Degrees; 0 along +x, positive clockwise on screen.
struct Arc {
    double start { 0 };
    double sweep { 0 };
};
// Points in unit coordinates of the shape's box: (0, 0) its top-left corner, (1, 1) its bottom-right one.
struct Line {
    Point from;
    Point to;
};
struct Polygon {
    std::shared_ptr<const std::vector<Point>> points;
};
} // namespace shape_kind

using Shape = std::variant<shape_kind::Rect, shape_kind::RoundedRect, shape_kind::Circle, shape_kind::Ellipse,
    shape_kind::Capsule, shape_kind::Arc, shape_kind::Line, shape_kind::Polygon>;

using ShapeValue = ValueSource<Shape>;
// Geometry in unit coordinates of the drawn path's bounding box.
using LinearGradientValue = std::optional<ValueSource<qel_spec::paint::LinearGradient>>;
using RadialGradientValue = std::optional<ValueSource<qel_spec::paint::RadialGradient>>;

// What `draw_shape` reads: everything of the shape piece but its handlers.
struct ShapeStyle {
    // Fractions of the canvas rectangle: x, y, width, height.
    std::optional<Rect> placement;
    ColorSource fill;
    ColorSource stroke;
    NumberValue stroke_width = NumberValue::fixed(1);
    ShapeValue shape = ShapeValue::fixed(shape_kind::Rect {});
    LinearGradientValue linear;
    RadialGradientValue radial;
    NumberValue inset = NumberValue::fixed(0);
    NumberValue rotation = NumberValue::fixed(0);
    NumberValue scale = NumberValue::fixed(1);
    NumberValue offset_x = NumberValue::fixed(0);
    NumberValue offset_y = NumberValue::fixed(0);
};

// What a drag handler receives: the pointer, its offset from where the drag began, and the gesture's phase.
using ShapeDrag = qel_core::tree::event::Drag;

template<typename Self> struct ShapeMethods {
    Self shape_fill(Color colour) &&
    {
        return set([&](ShapeStyle& s) { s.fill = ColorSource { colour }; });
    }
    template<typename F> Self shape_fill_fn(F colour) &&
    {
        return set([&](ShapeStyle& s) { s.fill = ColorSource { qel::SharedFn<Color()>(std::move(colour)) }; });
    }
    // The colour and its width together.
    Self shape_stroke(Color colour, double width) &&
    {
        return set([&](ShapeStyle& s) {
            s.stroke = ColorSource { colour };
            s.stroke_width = NumberValue::fixed(width);
        });
    }
    Self linear_gradient(qel_spec::paint::LinearGradient gradient) &&
    {
        return set([&](ShapeStyle& s) { s.linear = ValueSource<qel_spec::paint::LinearGradient>::fixed(gradient); });
    }
    Self radial_gradient(qel_spec::paint::RadialGradient gradient) &&
    {
        return set([&](ShapeStyle& s) { s.radial = ValueSource<qel_spec::paint::RadialGradient>::fixed(gradient); });
    }
    Self placed(Rect fractions) &&
    {
        return set([&](ShapeStyle& s) { s.placement = fractions; });
    }
    Self shape_inset(double inset) &&
    {
        return set([&](ShapeStyle& s) { s.inset = NumberValue::fixed(inset); });
    }
    Self rotation(NumberValue degrees) &&
    {
        return set([&](ShapeStyle& s) { s.rotation = std::move(degrees); });
    }
    Self scale(NumberValue factor) &&
    {
        return set([&](ShapeStyle& s) { s.scale = std::move(factor); });
    }
    Self offset(NumberValue x, NumberValue y) &&
    {
        return set([&](ShapeStyle& s) {
            s.offset_x = std::move(x);
            s.offset_y = std::move(y);
        });
    }

    template<typename F> Self on_shape_tap(F handler) &&
    {
        auto& self = static_cast<Self&>(*this);
        self.props.on_tap = qel::SharedFn<void()>(std::move(handler));
        return std::move(self);
    }
    template<typename F> Self on_drag(F handler) &&
    {
        auto& self = static_cast<Self&>(*this);
        self.props.on_drag = qel::SharedFn<void(const ShapeDrag&)>(std::move(handler));
        return std::move(self);
    }

private:
    template<typename F> Self set(F&& change)
    {
        auto& self = static_cast<Self&>(*this);
        change(self.props.style);
        return std::move(self);
    }
};

struct ShapeProps {
    ShapeStyle style;
    // Run for taps inside the drawn shape.
    std::optional<qel::SharedFn<void()>> on_tap;
    std::optional<qel::SharedFn<void(const ShapeDrag&)>> on_drag;

    template<typename Self> using record_methods = ShapeMethods<Self>;
};

// A record with no placement, fill, stroke or gradients, inset 0, rotation 0, scale 1, offsets 0 and no handlers.
PieceRecord<ShapeProps> shape(ShapeValue shape);

// The shape's outline in the box.
qel_spec::Geometry resolve_shape(const Shape& shape, Rect box);
// Edges count as inside; an arc or a line tests the box it was given.
bool shape_contains(const Shape& shape, Rect box, double x, double y);
// Rotates (degrees) and scales about the box's centre, then moves by the offsets.
qel_spec::draw::Transform shape_transform(Rect box, double rotation, double scale, double offset_x, double offset_y);
bool is_identity(const qel_spec::draw::Transform& transform);

// Appends, in order: an optional Save and Transform, an optional Fill, an optional Stroke, an optional Restore.
void draw_shape(const ShapeStyle& style, DrawList& list, Rect canvas);

} // namespace qel_pieces
