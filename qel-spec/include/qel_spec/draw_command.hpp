// Canvas drawing commands and their flattening into an encoded drawing: nine numbers per operation plus the texts
// that accompany some operations. The toolkit painter replays the encoded form and never sees the command types;
// this module never draws.
#pragma once

#include "qel_spec/color.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qel_spec {

struct Point {
    double x { 0 };
    double y { 0 };
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct MoveTo {
    Point to;
};
struct LineTo {
    Point to;
};
struct QuadTo {
    Point control;
    Point to;
};
struct CubicTo {
    Point control1;
    Point control2;
    Point to;
};
struct ClosePath { };
using PathElement = std::variant<MoveTo, LineTo, QuadTo, CubicTo, ClosePath>;

namespace geometry {
struct Rect {
    qel_spec::Rect rect;
};
struct RoundedRect {
    double radius { 0 };
    qel_spec::Rect rect;
};
struct Ellipse {
    qel_spec::Rect rect;
};
struct Arc {
    double start_degrees { 0 };
    double sweep_degrees { 0 };
    qel_spec::Rect rect;
};
struct Line {
    Point from;
    Point to;
};
struct Polygon {
    std::vector<Point> points;
};
struct Path {
    std::vector<PathElement> elements;
    bool even_odd { false };
};
} // namespace geometry

// Alternatives in kind-code order 0 to 6.
using Geometry = std::variant<geometry::Rect, geometry::RoundedRect, geometry::Ellipse, geometry::Arc, geometry::Line,
    geometry::Polygon, geometry::Path>;

struct GradientStop {
    double offset { 0 };
    Color color;
};

namespace paint {
struct Solid {
    Color color;
};
struct LinearGradient {
    std::vector<GradientStop> stops;
    Point start;
    Point end;
};
struct RadialGradient {
    std::vector<GradientStop> stops;
    Point center;
    double radius { 0 };
};
} // namespace paint
using Paint = std::variant<paint::Solid, paint::LinearGradient, paint::RadialGradient>;

struct StrokeStyle {
    std::vector<double> dashes;
    double line_width { 1 };
    double miter_limit { 10.0 };
    double dash_offset { 0 };
    uint8_t line_cap { 0 }; // 0 butt, 1 round, 2 square
    uint8_t line_join { 0 }; // 0 miter, 1 round, 2 bevel
};

enum class HorizontalAlign : uint8_t {
    Left = 0,
    Center = 1,
    Right = 2,
};

enum class VerticalAnchor : uint8_t {
    Top = 0,
    Middle = 1,
    Baseline = 2,
    Bottom = 3,
};

namespace draw {
struct Fill {
    Geometry geometry;
    Paint paint;
};
struct Stroke {
    Geometry geometry;
    StrokeStyle style;
    Paint paint;
};
struct Text {
    std::string text;
    std::optional<std::string> family;
    bool italic { false };
    std::optional<uint8_t> weight_step; // 0 to 8 for weights 100 to 900
    Point position;
    double font_size { 13 };
    Color color;
    HorizontalAlign align { HorizontalAlign::Left };
    VerticalAnchor anchor { VerticalAnchor::Top };
};
struct InstancesData {
    Geometry geometry;
    std::vector<Point> offsets;
    std::optional<StrokeStyle> stroke; // absent: the shape is filled
    Paint paint;
};
struct Instances {
    std::shared_ptr<const InstancesData> data;
};
struct Image {
    std::optional<Rect> source;
    uint64_t image_id { 0 };
    Rect destination;
    double opacity { 1 };
};
struct Clip {
    Geometry geometry;
};
struct Save { };
struct Restore { };
struct Transform {
    double a { 1 }, b { 0 }, c { 0 }, d { 1 }, e { 0 }, f { 0 };
};
} // namespace draw

using DrawCommand = std::variant<draw::Fill, draw::Stroke, draw::Text, draw::Instances, draw::Image, draw::Clip,
    draw::Save, draw::Restore, draw::Transform>;

struct EncodedDrawing {
    std::vector<double> ops; // nine slots per operation: the code, then eight operands
    std::vector<std::string> texts;
};

EncodedDrawing encode_draw_commands(std::span<const DrawCommand> commands);

// The placement operand of a text operation as (alignment, anchor).
std::pair<HorizontalAlign, VerticalAnchor> decode_text_placement(double placement);

// A stable identity of a polygon or path (FNV-1a over its numbers, low 53 bits, never 0); 0 for other kinds.
double shape_hash(const Geometry& geometry);
Rect geometry_bounds(const Geometry& geometry);

// A colour as A·2^24 + R·2^16 + G·2^8 + B.
uint32_t pack_color(const Color& color);

// The number as path and point-list texts write it: at most six decimals, no trailing zeros.
std::string path_number(double value);

} // namespace qel_spec
