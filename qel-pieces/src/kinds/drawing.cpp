/*
 * Compares drawing commands by value and adds simple strokes to a command list. commands_equal
 * enters the vector overload of same, which checks the lengths and passes each pair to the variant
 * overload, which in turn picks the overload for the command's type and so on down to scalars.
 * Equality is exact and depends on order: there is no tolerance and no geometric reasoning. A
 * field added to a compared type must be added to its overload by hand, or changes in it go
 * unnoticed.
 */
#include "qel_pieces/kinds/drawing.hpp"

#include <type_traits>

namespace qel_pieces {

namespace {

namespace geometry = qel_spec::geometry;
namespace paint = qel_spec::paint;
namespace draw = qel_spec::draw;
using qel_spec::Point;
using qel_spec::Rect;

// Declared up front, so that the generic comparisons below find every overload.
bool same(double a, double b);
bool same(uint8_t a, uint8_t b);
// Needed as an exact match: without it a bool would convert equally well to double or uint8_t, and
// the call would be ambiguous.
bool same(bool a, bool b);
bool same(const std::string& a, const std::string& b);
bool same(const Point& a, const Point& b);
bool same(const Rect& a, const Rect& b);
bool same(const qel_spec::Color& a, const qel_spec::Color& b);
bool same(const qel_spec::MoveTo& a, const qel_spec::MoveTo& b);
bool same(const qel_spec::LineTo& a, const qel_spec::LineTo& b);
bool same(const qel_spec::QuadTo& a, const qel_spec::QuadTo& b);
bool same(const qel_spec::CubicTo& a, const qel_spec::CubicTo& b);
bool same(const qel_spec::ClosePath&, const qel_spec::ClosePath&);
bool same(const geometry::Rect& a, const geometry::Rect& b);
bool same(const geometry::RoundedRect& a, const geometry::RoundedRect& b);
bool same(const geometry::Ellipse& a, const geometry::Ellipse& b);
bool same(const geometry::Arc& a, const geometry::Arc& b);
bool same(const geometry::Line& a, const geometry::Line& b);
bool same(const geometry::Polygon& a, const geometry::Polygon& b);
bool same(const geometry::Path& a, const geometry::Path& b);
bool same(const qel_spec::GradientStop& a, const qel_spec::GradientStop& b);
bool same(const paint::Solid& a, const paint::Solid& b);
bool same(const paint::LinearGradient& a, const paint::LinearGradient& b);
bool same(const paint::RadialGradient& a, const paint::RadialGradient& b);
bool same(const qel_spec::StrokeStyle& a, const qel_spec::StrokeStyle& b);
bool same(const draw::Fill& a, const draw::Fill& b);
bool same(const draw::Stroke& a, const draw::Stroke& b);
bool same(const draw::Text& a, const draw::Text& b);
bool same(const draw::Instances& a, const draw::Instances& b);
bool same(const draw::Image& a, const draw::Image& b);
bool same(const draw::Clip& a, const draw::Clip& b);
bool same(const draw::Save&, const draw::Save&);
bool same(const draw::Restore&, const draw::Restore&);
bool same(const draw::Transform& a, const draw::Transform& b);
// Argument-dependent lookup searches the namespaces of the argument types, not this one, so the
// templates find just those overloads that are declared before their bodies.
template<typename T> bool same(const std::optional<T>& a, const std::optional<T>& b);
template<typename T> bool same(const std::vector<T>& a, const std::vector<T>& b);
template<typename... Ts> bool same(const std::variant<Ts...>& a, const std::variant<Ts...>& b);

// Every comparison goes down to `double ==`, which is what makes NaN unequal and -0 equal to 0.
bool same(double a, double b)
{
    return a == b;
}
bool same(uint8_t a, uint8_t b)
{
    return a == b;
}
bool same(bool a, bool b)
{
    return a == b;
}
bool same(const std::string& a, const std::string& b)
{
    return a == b;
}
bool same(const Point& a, const Point& b)
{
    return same(a.x, b.x) && same(a.y, b.y);
}
bool same(const Rect& a, const Rect& b)
{
    // Rectangles are not normalised: x 10 with width -10 differs from x 0 with width 10, though
    // both span 0 to 10.
    return same(a.x, b.x) && same(a.y, b.y) && same(a.width, b.width) && same(a.height, b.height);
}
bool same(const qel_spec::Color& a, const qel_spec::Color& b)
{
    return same(a.red, b.red) && same(a.green, b.green) && same(a.blue, b.blue) && same(a.alpha, b.alpha);
}
template<typename T> bool same(const std::optional<T>& a, const std::optional<T>& b)
{
    // Two empty optionals are equal and an empty one differs from a filled one. Once the flags
    // match, testing a alone is enough before both are dereferenced.
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template<typename T> bool same(const std::vector<T>& a, const std::vector<T>& b)
{
    // Besides being a quick exit, the size check keeps b[i] in range. Two empty vectors are equal.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i]))
            return false;
    }
    return true;
}
bool same(const qel_spec::MoveTo& a, const qel_spec::MoveTo& b)
{
    return same(a.to, b.to);
}
bool same(const qel_spec::LineTo& a, const qel_spec::LineTo& b)
{
    return same(a.to, b.to);
}
bool same(const qel_spec::QuadTo& a, const qel_spec::QuadTo& b)
{
    return same(a.control, b.control) && same(a.to, b.to);
}
bool same(const qel_spec::CubicTo& a, const qel_spec::CubicTo& b)
{
    return same(a.control1, b.control1) && same(a.control2, b.control2) && same(a.to, b.to);
}
// Nothing is compared here, so two of these are equal as soon as the variant overload has matched
// their kinds.
bool same(const qel_spec::ClosePath&, const qel_spec::ClosePath&)
{
    return true;
}

bool same(const geometry::Rect& a, const geometry::Rect& b)
{
    // The inner rect is a qel_spec::Rect, so this calls the four-number overload and not itself.
    return same(a.rect, b.rect);
}
bool same(const geometry::RoundedRect& a, const geometry::RoundedRect& b)
{
    return same(a.radius, b.radius) && same(a.rect, b.rect);
}
bool same(const geometry::Ellipse& a, const geometry::Ellipse& b)
{
    return same(a.rect, b.rect);
}
bool same(const geometry::Arc& a, const geometry::Arc& b)
{
    // Angles are compared as numbers, so a start of 0 and a start of 360 differ.
    return same(a.start_degrees, b.start_degrees) && same(a.sweep_degrees, b.sweep_degrees) && same(a.rect, b.rect);
}
bool same(const geometry::Line& a, const geometry::Line& b)
{
    return same(a.from, b.from) && same(a.to, b.to);
}
bool same(const geometry::Polygon& a, const geometry::Polygon& b)
{
    // The same outline listed from another corner counts as different.
    return same(a.points, b.points);
}
bool same(const geometry::Path& a, const geometry::Path& b)
{
    // The even_odd flag is part of the value: equal elements with different flags are unequal.
    return a.even_odd == b.even_odd && same(a.elements, b.elements);
}

bool same(const qel_spec::GradientStop& a, const qel_spec::GradientStop& b)
{
    return same(a.offset, b.offset) && same(a.color, b.color);
}
bool same(const paint::Solid& a, const paint::Solid& b)
{
    return same(a.color, b.color);
}
bool same(const paint::LinearGradient& a, const paint::LinearGradient& b)
{
    // Stops are compared pairwise in list order, not sorted by offset.
    return same(a.start, b.start) && same(a.end, b.end) && same(a.stops, b.stops);
}
bool same(const paint::RadialGradient& a, const paint::RadialGradient& b)
{
    return same(a.radius, b.radius) && same(a.center, b.center) && same(a.stops, b.stops);
}

bool same(const qel_spec::StrokeStyle& a, const qel_spec::StrokeStyle& b)
{
    // The scalars come first, so a mismatch there ends the comparison before the dash list is
    // walked.
    return same(a.line_width, b.line_width) && same(a.miter_limit, b.miter_limit) && same(a.dash_offset, b.dash_offset)
        && same(a.line_cap, b.line_cap) && same(a.line_join, b.line_join) && same(a.dashes, b.dashes);
}

bool same(const draw::Fill& a, const draw::Fill& b)
{
    return same(a.geometry, b.geometry) && same(a.paint, b.paint);
}
bool same(const draw::Stroke& a, const draw::Stroke& b)
{
    return same(a.geometry, b.geometry) && same(a.paint, b.paint) && same(a.style, b.style);
}
bool same(const draw::Text& a, const draw::Text& b)
{
    return same(a.font_size, b.font_size) && same(a.text, b.text) && same(a.position, b.position)
        && same(a.color, b.color) && a.align == b.align && a.anchor == b.anchor && same(a.italic, b.italic)
        && same(a.family, b.family) && same(a.weight_step, b.weight_step);
}
bool same(const draw::Instances& a, const draw::Instances& b)
{
    // Two missing data pointers are equal, and one missing differs from one present. Otherwise the
    // contents decide, so separately built but equal data match. There is no shortcut for
    // identical pointers: shared data with a NaN in it is unequal even to itself.
    if (!a.data || !b.data)
        return !a.data && !b.data;
    const draw::InstancesData& x = *a.data;
    const draw::InstancesData& y = *b.data;
    return same(x.geometry, y.geometry) && same(x.offsets, y.offsets) && same(x.paint, y.paint)
        && same(x.stroke, y.stroke);
}
bool same(const draw::Image& a, const draw::Image& b)
{
    // Images are matched by id and not by their pixels, so new pixels under the same id would not
    // show up as a difference.
    return same(a.opacity, b.opacity) && a.image_id == b.image_id && same(a.destination, b.destination)
        && same(a.source, b.source);
}
bool same(const draw::Clip& a, const draw::Clip& b)
{
    return same(a.geometry, b.geometry);
}
bool same(const draw::Save&, const draw::Save&)
{
    return true;
}
bool same(const draw::Restore&, const draw::Restore&)
{
    return true;
}
bool same(const draw::Transform& a, const draw::Transform& b)
{
    // Coefficients have no tolerance either: one computed as 0.1 + 0.2 differs from one written as
    // 0.3.
    return same(a.a, b.a) && same(a.b, b.b) && same(a.c, b.c) && same(a.d, b.d) && same(a.e, b.e) && same(a.f, b.f);
}

template<typename... Ts> bool same(const std::variant<Ts...>& a, const std::variant<Ts...>& b)
{
    // Must come first: std::get below throws if b holds another alternative. Getting by type also
    // requires that no type occurs twice in the variant, or the code does not compile.
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            return same(x, std::get<X>(b));
        },
        a);
}

} // namespace

qel_spec::StrokeStyle default_stroke_style(double width)
{
    // The values are positional and must follow the field order of StrokeStyle, with the empty
    // braces first and the width second.
    return qel_spec::StrokeStyle { {}, width, 10.0, 0.0, 0, 0 };
}

// Appends one solid-coloured stroke at the end of the list and leaves the commands already there
// as they are.
void stroke_path(DrawList& list, const qel_spec::Geometry& path, const qel_spec::Color& colour, double width)
{
    list.push_back(draw::Stroke { path, default_stroke_style(width), paint::Solid { colour } });
}

// A command that contains a NaN is unequal to its own copy, so a caller that uses this to detect
// changes will see one each time.
bool command_equal(const DrawCommand& a, const DrawCommand& b)
{
    return same(a, b);
}

bool commands_equal(const DrawList& a, const DrawList& b)
{
    return same(a, b);
}

} // namespace qel_pieces
