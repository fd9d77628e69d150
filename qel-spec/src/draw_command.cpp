/*
 * Flattens draw commands into a list of numbers plus a list of strings. Each operation takes nine
 * numbers, its code and eight operands, and strings such as path data are appended in the order
 * their operations are emitted. Encoder visits the commands in order and puts gradients, stroke
 * styles, fonts and instance offsets ahead of the shape or text they apply to. Polygons and paths
 * carry a hash of their geometry among the operands. The helpers at the end compute packed
 * colours, number text, hashes and bounds, and undo the text placement code.
 */
#include "qel_spec/draw_command.hpp"

#include "qel_base/color_channel.hpp"
#include "qel_base/hash.hpp"
#include "qel_base/number_text.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <fmt/format.h>

namespace qel_spec {

namespace {

// These values go into the encoded stream as they are, so whatever reads the stream must agree on
// them; renumbering one changes the format.
enum Op : int {
    FillRect = 0,
    StrokeRect = 1,
    FillRoundedRect = 2,
    FillEllipse = 3,
    StrokeEllipse = 4,
    ArcOp = 5,
    LineOp = 6,
    TextOp = 7,
    SaveOp = 8,
    RestoreOp = 9,
    TransformOp = 10,
    FillPolygon = 11,
    StrokePolygon = 12,
    StrokeRoundedRect = 13,
    GradientOp = 14,
    FillPath = 15,
    StrokePath = 16,
    ClipOp = 17,
    StrokeStyleOp = 18,
    FontOp = 19,
    BeginOffsets = 20,
    OffsetsOp = 21,
    ImageOp = 22,
    ImageSourceOp = 23,
};

constexpr double opaque_white = 4294967295.0;

class Encoder {
public:
    // Reserves one nine-number record per command. This is only an estimate: a gradient, stroke
    // style or set of offsets adds records and the vector grows.
    explicit Encoder(size_t command_count) { m_out.ops.reserve(command_count * 9); }

    // Operands left out are zero, and all eight are written even for operations that use none. The
    // fixed stride of nine lets record i start at index 9 * i.
    void op(int code, std::array<double, 8> operands = {})
    {
        m_out.ops.push_back(code);
        m_out.ops.insert(m_out.ops.end(), operands.begin(), operands.end());
    }
    void text(std::string text) { m_out.texts.push_back(std::move(text)); }

    void command(const draw::Fill& fill)
    {
        // The paint goes first because for a gradient it emits an operation of its own, which has
        // to precede the shape. Passing the call directly as an argument below would hide that
        // order.
        double color = paint(fill.paint);
        shape(fill.geometry, false, 0, color);
    }

    void command(const draw::Stroke& stroke)
    {
        // The order is style, then gradient, then shape. The strings follow the same order, so
        // swapping two of these calls also changes which string belongs to which operation.
        stroke_style(stroke.style);
        double color = paint(stroke.paint);
        shape(stroke.geometry, true, stroke.style.line_width, color);
    }

    void command(const draw::Text& text_command)
    {
        // A font operation is emitted only when something differs from the default. Weight step 6
        // becomes 700 and step 0 becomes 100, which leaves 0 free to mean that no weight was
        // given.
        if (text_command.italic || text_command.family || text_command.weight_step) {
            double weight = text_command.weight_step ? *text_command.weight_step * 100.0 + 100.0 : 0.0;
            op(FontOp, { weight, text_command.italic ? 1.0 : 0.0 });
            // A missing family still adds an empty string, so a font operation has one string in
            // every case. The control characters 1e and 1f are replaced by spaces in the family
            // name.
            std::string family = text_command.family.value_or("");
            for (char& c : family) {
                if (c == '\x1e' || c == '\x1f')
                    c = ' ';
            }
            text(std::move(family));
        }
        // Packs two small enums into one number: align 2 with anchor 3 gives 2 * 4 + 3 = 11.
        // Anchor values must stay below 4, or decode_text_placement would read them as part of the
        // alignment.
        double placement = static_cast<uint8_t>(text_command.align) * 4 + static_cast<uint8_t>(text_command.anchor);
        op(TextOp,
            { text_command.position.x, text_command.position.y, 0, 0, text_command.font_size, placement, 0,
                double(pack_color(text_command.color)) });
        text(text_command.text);
    }

    void command(const draw::Instances& instances)
    {
        // Returning before the paint is encoded matters: a gradient emitted with no shape after it
        // would be left over in the stream.
        if (!instances.data || instances.data->offsets.empty())
            return;
        const draw::InstancesData& data = *instances.data;
        double color = paint(data.paint);
        // The total goes first because the last offsets record may be padded with zeros. Five
        // offsets give two records, the second holding one pair and six zeros, and only the count
        // tells those zeros from a real offset at the origin.
        op(BeginOffsets, { double(data.offsets.size()) });
        for (size_t i = 0; i < data.offsets.size(); i += 4) {
            std::array<double, 8> slots {};
            for (size_t j = 0; j < 4 && i + j < data.offsets.size(); ++j) {
                slots[j * 2] = data.offsets[i + j].x;
                slots[j * 2 + 1] = data.offsets[i + j].y;
            }
            op(OffsetsOp, slots);
        }
        // The geometry is encoded once after all the offsets, however many instances there are.
        // The stroke style comes after the offsets but still directly before the shape.
        if (data.stroke) {
            stroke_style(*data.stroke);
            shape(data.geometry, true, data.stroke->line_width, color);
        } else {
            shape(data.geometry, false, 0, color);
        }
    }

    void command(const draw::Image& image)
    {
        // The source rectangle is optional and has its own operation ahead of the image. Without
        // one, nothing is emitted for it.
        if (image.source)
            op(ImageSourceOp, { image.source->x, image.source->y, image.source->width, image.source->height });
        const Rect& d = image.destination;
        op(ImageOp, { d.x, d.y, d.width, d.height, double(image.image_id), image.opacity });
    }

    void command(const draw::Clip& clip)
    {
        // The sixth operand tells the clip kinds apart: 0 rectangle, 1 rounded rectangle, 2
        // ellipse, 3 path, 4 polygon. The last two put the shape hash in the first operand and
        // their outline in a string.
        std::visit(
            [&](const auto& g) {
                using G = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<G, geometry::Rect>) {
                    op(ClipOp, { g.rect.x, g.rect.y, g.rect.width, g.rect.height, 0, 0 });
                } else if constexpr (std::is_same_v<G, geometry::RoundedRect>) {
                    op(ClipOp, { g.rect.x, g.rect.y, g.rect.width, g.rect.height, g.radius, 1 });
                } else if constexpr (std::is_same_v<G, geometry::Ellipse>) {
                    op(ClipOp, { g.rect.x, g.rect.y, g.rect.width, g.rect.height, 0, 2 });
                } else if constexpr (std::is_same_v<G, geometry::Arc> || std::is_same_v<G, geometry::Line>) {
                    // An arc or line is clipped by its bounding rectangle. For an arc that is the
                    // rectangle of the whole ellipse, not of the swept part.
                    Rect b = geometry_bounds(clip.geometry);
                    op(ClipOp, { b.x, b.y, b.width, b.height, 0, 0 });
                } else if constexpr (std::is_same_v<G, geometry::Path>) {
                    // The even-odd flag is the fifth operand here, but the sixth in the fill and
                    // stroke path operations, because a clip uses the sixth for its kind.
                    op(ClipOp, { shape_hash(clip.geometry), 0, 0, 0, g.even_odd ? 1.0 : 0.0, 3 });
                    text(path_data(g));
                } else {
                    op(ClipOp, { shape_hash(clip.geometry), 0, 0, 0, 0, 4 });
                    text(point_list(g));
                }
            },
            clip.geometry);
    }

    void command(const draw::Save&) { op(SaveOp); }
    void command(const draw::Restore&) { op(RestoreOp); }
    void command(const draw::Transform& t) { op(TransformOp, { t.a, t.b, t.c, t.d, t.e, t.f }); }

    // Moves the result out, so it must be the last call on an encoder.
    EncodedDrawing finish() { return std::move(m_out); }

private:
    void stroke_style(const StrokeStyle& style)
    {
        // The default style emits nothing. The dash offset is not tested, since it has no effect
        // without dashes.
        if (style.line_cap == 0 && style.line_join == 0 && style.dashes.empty() && style.miter_limit == 10.0)
            return;
        // Joins 0 and 2 pass through, and any other value is written as 1.
        double join = style.line_join == 0 ? 0 : style.line_join == 2 ? 2 : 1;
        op(StrokeStyleOp,
            { double(style.line_cap), join, style.miter_limit, style.dash_offset, double(style.dashes.size()) });
        std::string dashes;
        for (double dash : style.dashes) {
            if (!dashes.empty())
                dashes.push_back(' ');
            dashes += qel::format_shortest(dash);
        }
        // Added even when there are no dashes, so that a style operation comes with exactly one
        // string.
        text(std::move(dashes));
    }

    // Emits what a paint needs before the shape and answers the colour the shape operation carries.
    double paint(const Paint& paint_value)
    {
        // A solid colour needs no operation of its own; it travels in the shape's last operand.
        if (auto* solid = std::get_if<paint::Solid>(&paint_value))
            return pack_color(solid->color);
        const std::vector<GradientStop>* stops;
        if (auto* linear = std::get_if<paint::LinearGradient>(&paint_value)) {
            stops = &linear->stops;
            op(GradientOp,
                { linear->start.x, linear->start.y, linear->end.x, linear->end.y, double(stops->size()), 0 });
        } else {
            // This relies on radial being the only paint left; std::get throws if another
            // alternative is ever added without a branch here. Both gradient kinds keep the stop
            // count in the fifth operand and the kind, 0 linear or 1 radial, in the sixth.
            auto& radial = std::get<paint::RadialGradient>(paint_value);
            stops = &radial.stops;
            op(GradientOp, { radial.center.x, radial.center.y, radial.radius, 0, double(stops->size()), 1 });
        }
        std::string list;
        for (const GradientStop& stop : *stops) {
            if (!list.empty())
                list.push_back(' ');
            // Stops are written as offset, comma and eight hex digits with alpha first, separated
            // by spaces.
            list += qel::format_shortest(stop.offset);
            list += fmt::format(",{:08x}", pack_color(stop.color));
        }
        text(std::move(list));
        // With a gradient the shape has no colour of its own, so its colour operand is filled with
        // all 32 bits set.
        return opaque_white;
    }

    // The last two operands are always line width and colour, whatever the geometry. Arcs and
    // lines have a single operation each for both uses, and a fill is written with width 0.
    void shape(const Geometry& geometry_value, bool stroke, double width, double color)
    {
        std::visit(
            [&](const auto& g) {
                using G = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<G, geometry::Rect>) {
                    op(stroke ? StrokeRect : FillRect,
                        { g.rect.x, g.rect.y, g.rect.width, g.rect.height, 0, 0, width, color });
                } else if constexpr (std::is_same_v<G, geometry::RoundedRect>) {
                    op(stroke ? StrokeRoundedRect : FillRoundedRect,
                        { g.rect.x, g.rect.y, g.rect.width, g.rect.height, g.radius, 0, width, color });
                } else if constexpr (std::is_same_v<G, geometry::Ellipse>) {
                    op(stroke ? StrokeEllipse : FillEllipse,
                        { g.rect.x, g.rect.y, g.rect.width, g.rect.height, 0, 0, width, color });
                } else if constexpr (std::is_same_v<G, geometry::Arc>) {
                    op(ArcOp,
                        { g.rect.x, g.rect.y, g.rect.width, g.rect.height, g.start_degrees, g.sweep_degrees, width,
                            color });
                } else if constexpr (std::is_same_v<G, geometry::Line>) {
                    op(LineOp, { g.from.x, g.from.y, g.to.x, g.to.y, 0, 0, width, color });
                } else if constexpr (std::is_same_v<G, geometry::Polygon>) {
                    op(stroke ? StrokePolygon : FillPolygon,
                        { shape_hash(geometry_value), 0, 0, 0, 0, 0, width, color });
                    text(point_list(g));
                } else {
                    op(stroke ? StrokePath : FillPath,
                        { shape_hash(geometry_value), 0, 0, 0, 0, g.even_odd ? 1.0 : 0.0, width, color });
                    text(path_data(g));
                }
            },
            geometry_value);
    }

    // Gives "0,0 10,0 10,5.5" for three points, and an empty string for a polygon without points.
    static std::string point_list(const geometry::Polygon& polygon)
    {
        std::string out;
        for (const Point& p : polygon.points) {
            if (!out.empty())
                out.push_back(' ');
            out += path_number(p.x);
            out.push_back(',');
            out += path_number(p.y);
        }
        return out;
    }

    // Writes SVG path syntax with absolute commands, for example "M 0 0 L 10 0 Z". Each number is
    // preceded by a space, so negative values need no special handling.
    static std::string path_data(const geometry::Path& path)
    {
        std::string out;
        auto numbers = [&](char letter, std::initializer_list<double> values) {
            if (!out.empty())
                out.push_back(' ');
            out.push_back(letter);
            for (double v : values) {
                out.push_back(' ');
                out += path_number(v);
            }
        };
        for (const PathElement& element : path.elements) {
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, MoveTo>)
                        numbers('M', { e.to.x, e.to.y });
                    else if constexpr (std::is_same_v<E, LineTo>)
                        numbers('L', { e.to.x, e.to.y });
                    else if constexpr (std::is_same_v<E, QuadTo>)
                        numbers('Q', { e.control.x, e.control.y, e.to.x, e.to.y });
                    else if constexpr (std::is_same_v<E, CubicTo>)
                        numbers('C', { e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.to.x, e.to.y });
                    else
                        numbers('Z', {});
                },
                element);
        }
        return out;
    }

    EncodedDrawing m_out;
};

uint8_t pack_channel(double component)
{
    return qel::color_channel_byte(component);
}

class FloatHasher {
public:
    void add(double value)
    {
        // Hashes the exact bits, lowest byte first by shifting, so the result does not depend on
        // the machine's byte order. It also means 0.0 and -0.0 hash differently.
        uint64_t bits = std::bit_cast<uint64_t>(value);
        char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
        m_state = qel::fnv1a64(std::string_view(bytes, 8), m_state);
    }
    void add(Point p)
    {
        add(p.x);
        add(p.y);
    }
    double finish() const
    {
        // Keeps 53 bits, the widest integer range a double holds without rounding, because the
        // hash travels as an operand. A result of 0 is changed to 1, since shape_hash answers 0
        // for geometry it does not hash.
        uint64_t low = m_state & ((uint64_t(1) << 53) - 1);
        return low == 0 ? 1.0 : double(low);
    }

private:
    uint64_t m_state { qel::fnv1a64_offset_basis };
};

struct Bounds {
    bool any { false };
    double min_x { 0 }, min_y { 0 }, max_x { 0 }, max_y { 0 };
    void add(Point p)
    {
        // The first point sets all four edges. Starting from the zero defaults instead would
        // stretch the box of points around (50, 50) to the origin.
        if (!any) {
            min_x = max_x = p.x;
            min_y = max_y = p.y;
            any = true;
            return;
        }
        min_x = std::fmin(min_x, p.x);
        min_y = std::fmin(min_y, p.y);
        max_x = std::fmax(max_x, p.x);
        max_y = std::fmax(max_y, p.y);
    }
    Rect rect() const { return any ? Rect { min_x, min_y, max_x - min_x, max_y - min_y } : Rect {}; }
};

} // namespace

uint32_t pack_color(const Color& color)
{
    // Alpha takes the top byte, followed by red, green and blue.
    return uint32_t(pack_channel(color.alpha)) << 24 | uint32_t(pack_channel(color.red)) << 16
        | uint32_t(pack_channel(color.green)) << 8 | uint32_t(pack_channel(color.blue));
}

// Rounds to six decimals and drops trailing zeros. The value -0.25 becomes -250000 millionths and
// is written as "-0.25"; -0.0000001 rounds to zero and gives "0", without a sign.
std::string path_number(double value)
{
    double scaled = std::round(value * 1'000'000.0);
    // NaN, infinities and very large values leave here. The limit keeps the cast below within
    // int64_t and under 2^53, where doubles still hold whole numbers exactly.
    if (std::isnan(scaled) || std::fabs(scaled) >= 9e15)
        return qel::format_shortest(value);
    int64_t millionths = static_cast<int64_t>(scaled);
    std::string out;
    if (millionths < 0) {
        out.push_back('-');
        millionths = -millionths;
    }
    out += qel::format_integer(millionths / 1'000'000);
    int64_t fraction = millionths % 1'000'000;
    if (fraction != 0) {
        // The padding keeps leading zeros: 0.05 has the fraction 50000, written "050000" and
        // trimmed to "05". Unpadded it would read as 0.5. The trimming loop ends because the
        // fraction is not zero.
        std::string digits = fmt::format("{:06}", fraction);
        while (digits.back() == '0')
            digits.pop_back();
        out.push_back('.');
        out += digits;
    }
    return out;
}

EncodedDrawing encode_draw_commands(std::span<const DrawCommand> commands)
{
    Encoder encoder(commands.size());
    for (const DrawCommand& command : commands)
        std::visit([&](const auto& c) { encoder.command(c); }, command);
    return encoder.finish();
}

// Reverses the packing done for text commands: 6 gives align 1 and anchor 2. Values are limited to
// 0 to 11 before the cast, since converting an out-of-range double to int is undefined. NaN fails
// both comparisons and becomes 0.
std::pair<HorizontalAlign, VerticalAnchor> decode_text_placement(double placement)
{
    double rounded = std::round(placement);
    int value = 0;
    if (rounded > 11)
        value = 11;
    else if (rounded > 0)
        value = static_cast<int>(rounded);
    return { static_cast<HorizontalAlign>(value / 4), static_cast<VerticalAnchor>(value % 4) };
}

// The leading 11 and 15 keep a polygon and a path apart even when their points agree. Only
// geometry is hashed, so a fill and a stroke of the same shape share a hash.
double shape_hash(const Geometry& geometry_value)
{
    if (auto* polygon = std::get_if<geometry::Polygon>(&geometry_value)) {
        FloatHasher hasher;
        hasher.add(11.0);
        for (Point p : polygon->points)
            hasher.add(p);
        return hasher.finish();
    }
    if (auto* path = std::get_if<geometry::Path>(&geometry_value)) {
        FloatHasher hasher;
        hasher.add(15.0);
        hasher.add(path->even_odd ? 1.0 : 0.0);
        for (const PathElement& element : path->elements) {
            // The element's index in the variant separates a move from a line to the same point.
            // An element without points adds nothing but this index.
            hasher.add(double(element.index()));
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, MoveTo> || std::is_same_v<E, LineTo>) {
                        hasher.add(e.to);
                    } else if constexpr (std::is_same_v<E, QuadTo>) {
                        hasher.add(e.control);
                        hasher.add(e.to);
                    } else if constexpr (std::is_same_v<E, CubicTo>) {
                        hasher.add(e.control1);
                        hasher.add(e.control2);
                        hasher.add(e.to);
                    }
                },
                element);
        }
        return hasher.finish();
    }
    return 0;
}

Rect geometry_bounds(const Geometry& geometry_value)
{
    return std::visit(
        [](const auto& g) -> Rect {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, geometry::Line>) {
                double x0 = std::fmin(g.from.x, g.to.x), x1 = std::fmax(g.from.x, g.to.x);
                double y0 = std::fmin(g.from.y, g.to.y), y1 = std::fmax(g.from.y, g.to.y);
                return { x0, y0, x1 - x0, y1 - y0 };
            } else if constexpr (std::is_same_v<G, geometry::Polygon>) {
                Bounds bounds;
                for (Point p : g.points)
                    bounds.add(p);
                return bounds.rect();
            } else if constexpr (std::is_same_v<G, geometry::Path>) {
                Bounds bounds;
                for (const PathElement& element : g.elements) {
                    std::visit(
                        [&](const auto& e) {
                            using E = std::decay_t<decltype(e)>;
                            if constexpr (std::is_same_v<E, MoveTo> || std::is_same_v<E, LineTo>) {
                                bounds.add(e.to);
                            } else if constexpr (std::is_same_v<E, QuadTo>) {
                                bounds.add(e.control);
                                bounds.add(e.to);
                            } else if constexpr (std::is_same_v<E, CubicTo>) {
                                bounds.add(e.control1);
                                bounds.add(e.control2);
                                bounds.add(e.to);
                            }
                        },
                        element);
                }
                return bounds.rect();
            } else {
                // Handles the geometries that have a rect member; a new alternative without one
                // fails to compile here.
                return g.rect;
            }
        },
        geometry_value);
}

} // namespace qel_spec
