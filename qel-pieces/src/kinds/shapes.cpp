/*
 * Resolves abstract shapes to concrete geometry in a box, tests points against them and draws them
 * into a command list. resolve_shape is the common step: shape_contains tests its result, and
 * draw_shape fills and strokes it. Drawing first narrows the canvas by placement, stroke and
 * inset, then resolves the shape, so the outline already fits the reduced box. Rotation, scale and
 * offset are applied afterwards as a transform around that box.
 */
#include "qel_pieces/kinds/shapes.hpp"

#include <algorithm>
#include <cmath>

namespace qel_pieces {

namespace geometry = qel_spec::geometry;
namespace paint = qel_spec::paint;
namespace draw = qel_spec::draw;

namespace {

// Lines and polygons are placed by their own points, so draw_shape does not shrink them for the
// stroke or skip them when their box is flat.
bool is_open_figure(const Shape& shape)
{
    return std::holds_alternative<shape_kind::Line>(shape) || std::holds_alternative<shape_kind::Polygon>(shape);
}

// Gives nullopt when the source holds neither a colour nor a function, which callers take as "do
// not paint".
std::optional<Color> read_colour(const ColorSource& source)
{
    if (auto* fixed = std::get_if<Color>(&source.value))
        return *fixed;
    if (auto* computed = std::get_if<qel::SharedFn<Color()>>(&source.value))
        return (*computed)();
    return std::nullopt;
}

// Maps unit coordinates onto the box: (0.5, 1) in a box at (10, 10) sized 100 by 50 gives (60,
// 60). Values outside 0 to 1 land outside the box.
Point in_box(Point unit, Rect box)
{
    return { box.x + unit.x * box.width, box.y + unit.y * box.height };
}

// All four edges count as inside.
bool in_rect(const Rect& r, double x, double y)
{
    return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

} // namespace

PieceRecord<ShapeProps> shape(ShapeValue value)
{
    ShapeProps props;
    props.style.shape = std::move(value);
    return piece_record(std::move(props));
}

qel_spec::Geometry resolve_shape(const Shape& shape, Rect box)
{
    // A NaN side is ignored.
    double m = std::fmin(box.width, box.height);
    return std::visit(
        [&](const auto& s) -> qel_spec::Geometry {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, shape_kind::Rect>) {
                return geometry::Rect { box };
            } else if constexpr (std::is_same_v<S, shape_kind::RoundedRect>) {
                double r = s.radius < 0 ? 0.0 : s.radius;
                // A relative radius is a share of half the shorter side: 0.5 in a 100 by 40 box
                // gives 0.5 * 40 / 2 = 10. An absolute radius is capped at that half, so 30
                // becomes 20 in the same box.
                r = s.relative == 1 ? std::min(r, 1.0) * m / 2 : std::min(r, m / 2);
                return geometry::RoundedRect { r, box };
            } else if constexpr (std::is_same_v<S, shape_kind::Circle>) {
                // The diameter is the shorter side and the circle is centred: in a 100 by 40 box
                // it is 40 across and starts 30 from the left.
                return geometry::Ellipse { { box.x + box.width / 2 - m / 2, box.y + box.height / 2 - m / 2, m, m } };
            } else if constexpr (std::is_same_v<S, shape_kind::Ellipse>) {
                return geometry::Ellipse { box };
            } else if constexpr (std::is_same_v<S, shape_kind::Capsule>) {
                return geometry::RoundedRect { m / 2, box };
            } else if constexpr (std::is_same_v<S, shape_kind::Arc>) {
                return geometry::Arc { s.start, s.sweep, box };
            } else if constexpr (std::is_same_v<S, shape_kind::Line>) {
                return geometry::Line { in_box(s.from, box), in_box(s.to, box) };
            } else {
                geometry::Polygon polygon;
                if (s.points) {
                    polygon.points.reserve(s.points->size());
                    for (Point p : *s.points)
                        polygon.points.push_back(in_box(p, box));
                }
                return polygon;
            }
        },
        shape);
}

// Works on the outline that resolve_shape gives for this box. The rotation, scale and offset used
// in drawing are not applied here, so x and y are in the untransformed space.
bool shape_contains(const Shape& shape, Rect box, double x, double y)
{
    qel_spec::Geometry path = resolve_shape(shape, box);
    return std::visit(
        [&](const auto& g) -> bool {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, geometry::Rect> || std::is_same_v<G, geometry::RoundedRect>) {
                // The corner radius is ignored.
                return in_rect(g.rect, x, y);
            } else if constexpr (std::is_same_v<G, geometry::Ellipse>) {
                // Guards the divisions by the half axes below; a flat ellipse contains nothing.
                if (g.rect.width <= 0 || g.rect.height <= 0)
                    return false;
                double a = g.rect.width / 2, b = g.rect.height / 2;
                double dx = (x - (g.rect.x + a)) / a, dy = (y - (g.rect.y + b)) / b;
                return dx * dx + dy * dy <= 1;
            } else if constexpr (std::is_same_v<G, geometry::Polygon>) {
                const std::vector<Point>& p = g.points;
                if (p.size() < 3)
                    return false;
                bool inside = false;
                // Counts the edges crossed by a ray from the point towards larger x, with j
                // trailing i so that the last point joins the first. An odd number of crossings
                // means inside.
                for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
                    // The first test lets through only edges whose ends lie on different sides of
                    // y, so the divisor p[j].y - p[i].y cannot be zero. It also skips horizontal
                    // edges.
                    if ((y < p[i].y) != (y < p[j].y)
                        && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
                        inside = !inside;
                }
                return inside;
            } else {
                // Arcs and lines are tested by the whole box, not by their thin outline.
                return in_rect(box, x, y);
            }
        },
        path);
}

// Rotates, given degrees, and scales around the centre of the box, then adds the offset. The
// translation keeps the centre in place: with scale 2, no rotation and a centre at x 50, x0 is 50
// - 100 = -50, and 2 * 50 - 50 is 50 again.
draw::Transform shape_transform(Rect box, double rotation, double scale, double offset_x, double offset_y)
{
    double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    double theta = rotation * 0.017453292519943295;
    double xx = scale * std::cos(theta), yx = scale * std::sin(theta);
    double xy = -scale * std::sin(theta), yy = scale * std::cos(theta);
    double x0 = cx - (xx * cx + xy * cy) + offset_x;
    double y0 = cy - (yx * cx + yy * cy) + offset_y;
    return { xx, yx, xy, yy, x0, y0 };
}

bool is_identity(const draw::Transform& t)
{
    // The comparison is exact. No rotation with scale 1 and no offset passes, but a rotation of
    // 360 degrees leaves a tiny sine and counts as a transform.
    return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.e == 0 && t.f == 0;
}

void draw_shape(const ShapeStyle& style, DrawList& list, Rect canvas)
{
    Rect area = canvas;
    // Placement is in fractions of the canvas: an x of 0.25 on a canvas 200 wide shifts the area
    // by 50.
    if (style.placement) {
        area.x += style.placement->x * canvas.width;
        area.y += style.placement->y * canvas.height;
        area.width *= style.placement->width;
        area.height *= style.placement->height;
    }
    Shape shape = style.shape.get();
    bool open = is_open_figure(shape);
    std::optional<Color> stroke = read_colour(style.stroke);
    // Half the stroke lies outside the outline, so the outline is drawn inside by that much.
    double half = !open && stroke ? style.stroke_width.get() * 0.5 : 0.0;
    // A closed shape with a stroke 4 wide and an inset of 3 loses 2 + 3 = 5 on each side, so a
    // side of 100 becomes 90.
    double total = half + style.inset.get();
    Rect inner { area.x + total, area.y + total, std::max(area.width - 2 * total, 0.0),
        std::max(area.height - 2 * total, 0.0) };
    // A closed shape with no area left is dropped. Open ones go on, since a level line may well
    // have a box of zero height.
    if (!open && !(inner.width > 0 && inner.height > 0))
        return;
    qel_spec::Geometry path = resolve_shape(shape, inner);
    draw::Transform transform
        = shape_transform(inner, style.rotation.get(), style.scale.get(), style.offset_x.get(), style.offset_y.get());
    bool transformed = !is_identity(transform);
    // The save and the matching restore below keep the transform from reaching commands added
    // later. Both are left out when there is nothing to transform.
    if (transformed) {
        list.push_back(draw::Save {});
        list.push_back(transform);
    }
    // The first paint present wins: radial, then linear, then the plain fill. A line has no
    // interior and is never filled. Filling comes before stroking so that the stroke stays on top.
    if (!std::holds_alternative<geometry::Line>(path)) {
        if (style.radial)
            list.push_back(draw::Fill { path, style.radial->get() });
        else if (style.linear)
            list.push_back(draw::Fill { path, style.linear->get() });
        else if (std::optional<Color> fill = read_colour(style.fill))
            list.push_back(draw::Fill { path, paint::Solid { *fill } });
    }
    if (stroke)
        stroke_path(list, path, *stroke, style.stroke_width.get());
    if (transformed)
        list.push_back(draw::Restore {});
}

} // namespace qel_pieces
