/*
 * Replays a drawing, encoded as a flat array of doubles with nine to a command plus a list of
 * strings, onto a cairo context. paint_drawing encodes the commands and brackets the run with a
 * save and restore; draw_commands_paint feeds the records to one Painter. Its command() takes the
 * string a record needs, sets colour and stroke style, then has paint() switch on the code, once
 * or once per pending position. Some records draw nothing and leave state for a later one
 * (gradient, stroke style, font, image source, positions), so record order decides the result, and
 * the string cursor must stay in step with the records.
 */
#include "cairo_painter.hpp"

#include "service_backend.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_spec/draw_command.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>
#include <vector>

namespace qel_toolkit_gtk::services {

namespace {

struct Box {
    double x { 0 }, y { 0 }, width { 0 }, height { 0 };
};

// The defaults equal cairo's own and the values command() puts back after a stroking command. An
// empty dash list gives a solid line.
struct StrokeStyle {
    cairo_line_cap_t cap { CAIRO_LINE_CAP_BUTT };
    cairo_line_join_t join { CAIRO_LINE_JOIN_MITER };
    double miter_limit { 10.0 };
    double dash_offset { 0 };
    std::vector<double> dashes;
};

// Coordinates are fractions of the painted box, not drawing units. When radial, x0 and y0 are the
// centre, x1 is the radius and y1 goes unused. Stops pair an offset with an ARGB colour.
struct Gradient {
    bool radial { false };
    double x0 { 0 }, y0 { 0 }, x1 { 0 }, y1 { 0 };
    std::vector<std::pair<double, uint32_t>> stops;
};

// A default Font is usable as it is: draw_text replaces an empty family with the desktop's, and
// drawing_font_weight turns weight 0 into 400.
struct Font {
    std::string family;
    double weight { 0 };
    bool italic { false };
};

struct Point {
    double x { 0 }, y { 0 };
};

struct Bounds {
    bool any { false };
    double min_x { 0 }, min_y { 0 }, max_x { 0 }, max_y { 0 };
    void add(double x, double y)
    {
        // The first point replaces the zeros; merging with them instead would stretch each box to
        // include the origin.
        if (!any) {
            min_x = max_x = x;
            min_y = max_y = y;
            any = true;
            return;
        }
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
    }
    Box box() const { return any ? Box { min_x, min_y, max_x - min_x, max_y - min_y } : Box {}; }
};

// Lists the codes around which command() applies a pending stroke style and afterwards restores
// the defaults. A new stroking code has to be added here, or it would ignore the style and leave
// it pending.
bool is_stroking(int code)
{
    return code == 1 || code == 4 || code == 5 || code == 6 || code == 12 || code == 13 || code == 16;
}

// Decides which records consume an entry of the string list. An error here shifts the strings of
// all later commands, so it must agree with what paint() reads. Code 17 needs a string just for
// shapes 3 and 4, and its shape is converted the same way as in paint().
bool takes_text(int code, double clip_shape)
{
    switch (code) {
    case 7:
    case 11:
    case 12:
    case 14:
    case 15:
    case 16:
    case 18:
    case 19:
        return true;
    case 17: {
        int shape = qel::saturating_cast<int>(clip_shape);
        return shape == 3 || shape == 4;
    }
    default:
        return false;
    }
}

bool flag(double value)
{
    return value > 0.5;
}

int choice(double value)
{
    return qel::saturating_cast<int>(value);
}

void set_argb(cairo_t* cr, uint32_t argb)
{
    // Unpacks alpha, red, green and blue from the high byte down. For example 0x80FF0000 gives red
    // 1.0, green and blue 0, and alpha 128/255, about 0.5.
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0,
        ((argb >> 24) & 0xff) / 255.0);
}

uint32_t colour_number(double value)
{
    // NaN is caught first because std::clamp would let it through and converting it to an integer
    // is undefined. The clamp then keeps the cast in range: -5 becomes 0 and 5e9 becomes
    // 0xFFFFFFFF.
    if (std::isnan(value))
        return 0;
    return uint32_t(std::clamp(value, 0.0, 4294967295.0));
}

// Tokens separated by single spaces; empty tokens (from repeated spaces) are kept and fail to parse later.
template<typename F> void for_each_space_token(std::string_view text, F&& each)
{
    if (text.empty())
        return;
    size_t start = 0;
    while (true) {
        size_t end = text.find(' ', start);
        each(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // Tested after the call, so the last token is delivered too; text ending in a space
        // therefore yields a final empty token.
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

std::optional<double> decimal(std::string_view text)
{
    std::optional<double> value = qel::parse_float(text);
    // Infinity and NaN count as unreadable, so callers drop the token instead of handing such a
    // coordinate to cairo.
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// Reads "x,y" tokens and skips the unreadable ones rather than failing: "10,20 30 40,50" gives the
// points (10,20) and (40,50).
std::vector<Point> parse_points(std::string_view text)
{
    std::vector<Point> points;
    for_each_space_token(text, [&](std::string_view token) {
        size_t comma = token.find(',');
        if (comma == std::string_view::npos)
            return;
        auto x = decimal(token.substr(0, comma));
        auto y = decimal(token.substr(comma + 1));
        if (x && y)
            points.push_back({ *x, *y });
    });
    return points;
}

std::vector<double> parse_numbers(std::string_view text)
{
    std::vector<double> numbers;
    for_each_space_token(text, [&](std::string_view token) {
        if (auto value = decimal(token))
            numbers.push_back(*value);
    });
    return numbers;
}

// Reads "offset,hex" tokens with the colour as ARGB. "0.5,ff00ff00" is opaque green at the middle,
// while "0.5,00ff00" has alpha 0 and is fully transparent. Malformed tokens are skipped.
std::vector<std::pair<double, uint32_t>> parse_stops(std::string_view text)
{
    std::vector<std::pair<double, uint32_t>> stops;
    for_each_space_token(text, [&](std::string_view token) {
        size_t comma = token.find(',');
        if (comma == std::string_view::npos)
            return;
        auto offset = decimal(token.substr(0, comma));
        std::string_view hex = token.substr(comma + 1);
        // std::from_chars accepts no leading plus sign, so one is removed by hand.
        if (!hex.empty() && hex.front() == '+')
            hex.remove_prefix(1);
        uint32_t colour = 0;
        auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), colour, 16);
        // The whole text after the comma must be consumed. A "0x" prefix fails because parsing
        // stops at the x, and a value wider than 32 bits fails with a range error.
        if (offset && !hex.empty() && error == std::errc() && end == hex.data() + hex.size())
            stops.emplace_back(*offset, colour);
    });
    return stops;
}

// Splits at Unicode white space.
std::vector<std::string_view> path_tokens(std::string_view text)
{
    // The tokens are views into the text, so they must not outlive it.
    std::vector<std::string_view> tokens;
    const char* p = text.data();
    const char* end = p + text.size();
    const char* start = nullptr;
    while (p < end) {
        const char* next = g_utf8_find_next_char(p, end);
        if (!next)
            next = end;
        gunichar c = g_utf8_get_char_validated(p, gssize(next - p));
        // The two error values mark invalid or incomplete UTF-8. Such bytes count as part of a
        // token and never as a separator.
        bool space = c != gunichar(-1) && c != gunichar(-2) && g_unichar_isspace(c);
        if (space) {
            if (start)
                tokens.emplace_back(start, size_t(p - start));
            start = nullptr;
        } else if (!start) {
            start = p;
        }
        p = next;
    }
    if (start)
        tokens.emplace_back(start, size_t(end - start));
    return tokens;
}

// Traces the path data into the context's current path; answers the bounding box of its end points.
Box trace_path(cairo_t* cr, std::string_view data)
{
    std::vector<std::string_view> tokens = path_tokens(data);
    Bounds bounds;
    size_t i = 0;
    // Reads count numbers from the current token without moving i. The caller advances i after
    // success; on failure the main loop walks over the same tokens again, so a command letter
    // among them is still found.
    auto numbers = [&](size_t count, double* out) {
        bool all = i + count <= tokens.size();
        for (size_t k = 0; all && k < count; ++k) {
            auto value = decimal(tokens[i + k]);
            if (value)
                out[k] = *value;
            else
                all = false;
        }
        return all;
    };
    while (i < tokens.size()) {
        std::string_view token = tokens[i++];
        // A command must be a token of its own: "M 10 20" works, while "M10 20" is skipped.
        // Coordinates don't repeat a command implicitly either, so in "L 1 2 3 4" the 3 and 4 are
        // passed over.
        if (token.size() != 1)
            continue;
        double v[6];
        switch (token.front()) {
        case 'M':
            if (numbers(2, v)) {
                cairo_move_to(cr, v[0], v[1]);
                // Extends the box that later places a gradient. "M 10 20 L 30 5" ends with the box
                // x 10, y 5, width 20, height 15.
                bounds.add(v[0], v[1]);
                i += 2;
            }
            break;
        case 'L':
            if (numbers(2, v)) {
                cairo_line_to(cr, v[0], v[1]);
                bounds.add(v[0], v[1]);
                i += 2;
            }
            break;
        case 'Q':
            if (numbers(4, v)) {
                // Cairo has no quadratic curve, so the equivalent cubic is built with control
                // points two thirds of the way from each end to the quadratic one. From (0,0) via
                // (3,3) to (6,0) they are (2,2) and (4,2). Without a current point the curve
                // starts at its control point.
                double x0 = v[0], y0 = v[1];
                if (cairo_has_current_point(cr))
                    cairo_get_current_point(cr, &x0, &y0);
                cairo_curve_to(cr, x0 + 2.0 / 3 * (v[0] - x0), y0 + 2.0 / 3 * (v[1] - y0),
                    v[2] + 2.0 / 3 * (v[0] - v[2]), v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
                bounds.add(v[2], v[3]);
                i += 4;
            }
            break;
        case 'C':
            if (numbers(6, v)) {
                cairo_curve_to(cr, v[0], v[1], v[2], v[3], v[4], v[5]);
                // Only the end point counts, so a curve that bulges past its ends reaches outside
                // the box.
                bounds.add(v[4], v[5]);
                i += 6;
            }
            break;
        case 'Z':
            cairo_close_path(cr);
            break;
        default:
            break;
        }
    }
    return bounds.box();
}

// Answers whether there was a point: without one nothing is traced.
bool trace_points(cairo_t* cr, const std::vector<Point>& points, Box& box)
{
    Bounds bounds;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == 0)
            cairo_move_to(cr, points[i].x, points[i].y);
        else
            cairo_line_to(cr, points[i].x, points[i].y);
        bounds.add(points[i].x, points[i].y);
    }
    if (points.empty())
        return false;
    cairo_close_path(cr);
    box = bounds.box();
    return true;
}

// Expects r between 0 and half the shorter side. The four quarter arcs run clockwise from the top
// right, and cairo joins each to the next with a straight line, which forms the sides. The new
// sub-path prevents a line from an earlier current point to the first arc.
void trace_rounded(cairo_t* cr, double x, double y, double w, double h, double r)
{
    constexpr double half_pi = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -half_pi, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, half_pi);
    cairo_arc(cr, x + r, y + h - r, r, half_pi, std::numbers::pi);
    cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * half_pi);
    cairo_close_path(cr);
}

// Draws a unit circle under a scaled matrix. The path survives cairo_restore, but the scale does
// not, so a later stroke keeps an even line width. Callers clear the path first, since cairo_arc
// would connect an existing current point to the circle.
void trace_ellipse(cairo_t* cr, double x, double y, double w, double h)
{
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
}

// The gradient as the source for the box; a pattern in an error state leaves the command's colour as the source.
void set_gradient(cairo_t* cr, const Gradient& gradient, const Box& box)
{
    cairo_pattern_t* pattern;
    if (gradient.radial) {
        pattern = cairo_pattern_create_radial(gradient.x0, gradient.y0, 0, gradient.x0, gradient.y0, gradient.x1);
        cairo_matrix_t matrix;
        // A pattern matrix maps drawing space to pattern space, here the box to the unit square.
        // With a box at (10,20) of 200 by 100, the point (110,70) becomes (0.5,0.5). The circle
        // thus turns into an ellipse in a box that isn't square.
        cairo_matrix_init(&matrix, 1 / box.width, 0, 0, 1 / box.height, -box.x / box.width, -box.y / box.height);
        cairo_pattern_set_matrix(pattern, &matrix);
    } else {
        // The end points are scaled into the box instead: fractions 0 and 1 across a box at x 10
        // and width 200 become 10 and 210.
        pattern = cairo_pattern_create_linear(box.x + gradient.x0 * box.width, box.y + gradient.y0 * box.height,
            box.x + gradient.x1 * box.width, box.y + gradient.y1 * box.height);
    }
    for (auto [offset, argb] : gradient.stops)
        cairo_pattern_add_color_stop_rgba(pattern, offset, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
            (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0);
    if (cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS)
        cairo_set_source(cr, pattern);
    // Drops the creation reference; the context holds its own once the pattern is its source.
    cairo_pattern_destroy(pattern);
}

std::optional<std::string> desktop_font_family()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return std::nullopt;
    char* name = nullptr;
    g_object_get(settings, "gtk-font-name", &name, nullptr);
    if (!name)
        return std::nullopt;
    PangoFontDescription* description = pango_font_description_from_string(name);
    g_free(name);
    std::optional<std::string> family;
    // The family string belongs to the description, so it is copied into the result before the
    // description is freed.
    if (const char* f = pango_font_description_get_family(description))
        family = f;
    pango_font_description_free(description);
    return family;
}

// Draws one paragraph at the anchor (a[1], a[2]), with the size in a[5] and the placement in a[6].
// If neither the font nor the desktop settings name a family, Pango chooses one.
void draw_text(cairo_t* cr, const double* a, const std::string& text, const Font& font)
{
    GObjectPtr<PangoLayout> owned_layout = adopt_object(pango_cairo_create_layout(cr));
    PangoLayout* layout = owned_layout.get();
    PangoFontDescription* description = pango_font_description_new();
    if (!font.family.empty())
        pango_font_description_set_family(description, font.family.c_str());
    else if (auto family = desktop_font_family())
        pango_font_description_set_family(description, family->c_str());
    pango_font_description_set_weight(description, PangoWeight(drawing_font_weight(font.weight)));
    pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // An absolute size is in drawing units, so the screen's DPI setting does not scale the text.
    pango_font_description_set_absolute_size(description, a[5] * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    auto [horizontal, vertical] = qel_spec::decode_text_placement(a[6]);
    double dx = 0, dy = 0;
    // Pango draws from the layout's top left corner, so that placement needs no measuring.
    // Otherwise the corner is moved: a layout of 80 by 20, centred and middle at (100,50), starts
    // at (60,40).
    if (horizontal != qel_spec::HorizontalAlign::Left || vertical != qel_spec::VerticalAnchor::Top) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        double width = double(logical.width) / PANGO_SCALE;
        double height = double(logical.height) / PANGO_SCALE;
        if (horizontal == qel_spec::HorizontalAlign::Center)
            dx = -width / 2;
        else if (horizontal == qel_spec::HorizontalAlign::Right)
            dx = -width;
        if (vertical == qel_spec::VerticalAnchor::Middle)
            dy = -height / 2;
        else if (vertical == qel_spec::VerticalAnchor::Baseline)
            dy = -double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
        else if (vertical == qel_spec::VerticalAnchor::Bottom)
            dy = -height;
    }
    cairo_move_to(cr, a[1] + dx, a[2] + dy);
    pango_cairo_show_layout(cr, layout);
    // Removes the current point left by the move, so that no later path starts from it.
    cairo_new_path(cr);
}

void draw_image(cairo_t* cr, const double* a, const std::optional<Box>& pending_source)
{
    uint64_t id = qel::saturating_cast<uint64_t>(a[5]);
    GObjectPtr<GdkTexture> owned_texture = take_object(image_texture(id));
    GdkTexture* texture = owned_texture.get();
    if (!texture)
        return;
    int pw = gdk_texture_get_width(texture);
    int ph = gdk_texture_get_height(texture);
    Box source = pending_source.value_or(Box { 0, 0, double(pw), double(ph) });
    // A pending source rectangle must have a positive size and overlap the texture. On a texture
    // 100 wide, a source at x 90 and width 20 passes (100 > 90); one at x 100 does not (100 >
    // 100), and nothing is drawn.
    bool usable = !pending_source
        || (source.width > 0 && source.height > 0
            && std::min(source.x + source.width, double(pw)) > std::max(source.x, 0.0)
            && std::min(source.y + source.height, double(ph)) > std::max(source.y, 0.0));
    double x = a[1], y = a[2], w = a[3], h = a[4];
    if (usable && pw > 0 && ph > 0 && w > 0 && h > 0) {
        // A texture downloads as premultiplied B8G8R8A8 on little-endian machines: cairo's ARGB32.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
            // Cairo requires a flush before its pixels are written directly and a dirty mark
            // afterwards; otherwise it could use stale contents.
            cairo_surface_flush(surface);
            gdk_texture_download(
                texture, cairo_image_surface_get_data(surface), size_t(cairo_image_surface_get_stride(surface)));
            cairo_surface_mark_dirty(surface);
            cairo_save(cr);
            // Clipped to the destination: the padded source below would otherwise cover everything.
            cairo_rectangle(cr, x, y, w, h);
            cairo_clip(cr);
            cairo_translate(cr, x, y);
            // Together with the offset below, this puts the source's corner at (x, y) and
            // stretches it over w by h. A source 50 wide drawn 100 wide is scaled by 2.
            cairo_scale(cr, w / source.width, h / source.height);
            cairo_set_source_surface(cr, surface, -source.x, -source.y);
            // Scaled up, the filter would blend the image's edge pixels with the transparency beyond them.
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            // NaN is turned into 0 first, because std::clamp would pass it on.
            cairo_paint_with_alpha(cr, std::clamp(std::isnan(a[6]) ? 0.0 : a[6], 0.0, 1.0));
            cairo_restore(cr);
        }
        cairo_surface_destroy(surface);
    }
}

// Holds the state that carries over between records, for a single run. It takes no reference to
// the context, which must outlive it.
class Painter {
public:
    explicit Painter(cairo_t* cr)
        : m_cr(cr)
    { }

    void command(const double* a, std::span<const std::string> texts, size_t& next_text)
    {
        int code = qel::saturating_cast<int32_t>(a[0]);
        std::string text;
        if (takes_text(code, a[6])) {
            if (next_text < texts.size())
                text = texts[next_text];
            // Advances even when the list has run out, in which case the text stays empty.
            ++next_text;
        }
        uint32_t colour = colour_number(a[8]);
        set_argb(m_cr, colour);
        // The style is put on the context once and dropped; it stays in force for each copy drawn
        // below and is undone at the end of this call.
        if (is_stroking(code) && m_style) {
            cairo_set_line_cap(m_cr, m_style->cap);
            cairo_set_line_join(m_cr, m_style->join);
            cairo_set_miter_limit(m_cr, m_style->miter_limit);
            cairo_set_dash(m_cr, m_style->dashes.data(), int(m_style->dashes.size()), m_style->dash_offset);
            m_style.reset();
        }
        // Announces how many positions follow and discards the pending positions, font and image
        // source. A pending gradient and stroke style survive, so they may come before it.
        if (code == 20) {
            m_expected = qel::saturating_cast<uint64_t>(a[1]);
            m_positions.clear();
            m_source.reset();
            m_font.reset();
            return;
        }
        if (code == 21) {
            // Each record carries up to four positions in a[1] to a[8], so the colour slot holds a
            // coordinate here. With 6 expected, the second record adds two and its remaining pairs
            // are ignored.
            for (int i = 0; i < 4; ++i)
                if (m_positions.size() < m_expected)
                    m_positions.push_back({ a[1 + 2 * i], a[2 + 2 * i] });
            m_source.reset();
            m_font.reset();
            return;
        }
        // The positions serve exactly one command, whether or not it draws, so they are taken out
        // before painting.
        std::vector<Point> positions = std::move(m_positions);
        m_positions.clear();
        m_expected = 0;
        if (positions.empty()) {
            paint(code, a, text);
        } else {
            // The pending records a command uses serve every copy of it.
            auto gradient = m_gradient;
            auto font = m_font;
            auto source = m_source;
            for (const Point& at : positions) {
                m_gradient = gradient;
                m_font = font;
                m_source = source;
                // Each copy starts again from the same matrix, so offsets don't add up: positions
                // (10,0) and (20,0) shift the shape by 10 and by 20.
                cairo_save(m_cr);
                cairo_translate(m_cr, at.x, at.y);
                paint(code, a, text);
                cairo_restore(m_cr);
            }
        }
        if (is_stroking(code)) {
            cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
            cairo_set_miter_limit(m_cr, 10.0);
            cairo_set_dash(m_cr, nullptr, 0, 0);
        }
    }

    // Restores the saves the drawing left open.
    void finish()
    {
        // Counts the saves made by code 8 alone, so the caller's own save is left for the caller
        // to restore.
        for (; m_depth > 0; --m_depth)
            cairo_restore(m_cr);
    }

private:
    // Fills and clears the current path. A pending gradient is used once, laid out over the box;
    // without one the command's colour applies.
    void fill(const Box& box)
    {
        if (m_gradient) {
            set_gradient(m_cr, *m_gradient, box);
            m_gradient.reset();
        }
        cairo_fill(m_cr);
    }

    void stroke(double width)
    {
        cairo_set_line_width(m_cr, width);
        cairo_stroke(m_cr);
    }

    void paint(int code, const double* a, const std::string& text)
    {
        cairo_t* cr = m_cr;
        double x = a[1], y = a[2], w = a[3], h = a[4];
        // A font must come directly before its text and a source rectangle directly before its
        // image, because any other record clears them. A gradient or stroke style waits for a
        // command that uses it.
        if (code != 7 && code != 19)
            m_font.reset();
        if (code != 22 && code != 23)
            m_source.reset();
        switch (code) {
        case 0:
            cairo_new_path(cr);
            cairo_rectangle(cr, x, y, w, h);
            fill({ x, y, w, h });
            break;
        case 1:
            cairo_new_path(cr);
            cairo_rectangle(cr, x, y, w, h);
            stroke(a[7]);
            break;
        case 2:
        case 13: {
            // Limits the corner radius to half the shorter side: 100 by 40 with radius 50 uses 20,
            // which gives fully round ends.
            double r = std::max(0.0, std::min({ a[5], w / 2, h / 2 }));
            cairo_new_path(cr);
            trace_rounded(cr, x, y, w, h, r);
            if (code == 2)
                fill({ x, y, w, h });
            else
                stroke(a[7]);
            break;
        }
        case 3:
        case 4:
            cairo_new_path(cr);
            trace_ellipse(cr, x, y, w, h);
            if (code == 3)
                fill({ x, y, w, h });
            else
                stroke(a[7]);
            break;
        case 5:
            cairo_new_path(cr);
            cairo_set_line_width(cr, a[7]);
            // Set after the pending style, so arcs have round ends whatever cap that style asked
            // for. The start and sweep angles in a[5] and a[6] are in degrees.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_arc(cr, x + w / 2, y + h / 2, std::min(w, h) / 2, a[5] * std::numbers::pi / 180,
                (a[5] + a[6]) * std::numbers::pi / 180);
            cairo_stroke(cr);
            break;
        case 6:
            cairo_new_path(cr);
            cairo_set_line_width(cr, a[7]);
            cairo_move_to(cr, x, y);
            // For a line, w and h hold the end point, not a size.
            cairo_line_to(cr, w, h);
            cairo_stroke(cr);
            break;
        case 7:
            draw_text(cr, a, text, m_font.value_or(Font {}));
            m_font.reset();
            break;
        case 8:
            cairo_save(cr);
            ++m_depth;
            break;
        case 9:
            // An unmatched restore would put the context in an error state and end every later drawing on it.
            if (m_depth > 0) {
                cairo_restore(cr);
                --m_depth;
            }
            break;
        case 10: {
            cairo_matrix_t matrix;
            cairo_matrix_init(&matrix, a[1], a[2], a[3], a[4], a[5], a[6]);
            // A singular matrix would put the context in an error state; it is ignored instead.
            cairo_matrix_t check = matrix;
            // Inverts a copy, since cairo_matrix_invert overwrites its argument. The transform is
            // combined with the current one and stays for later records until an enclosing save is
            // restored.
            if (cairo_matrix_invert(&check) == CAIRO_STATUS_SUCCESS)
                cairo_transform(cr, &matrix);
            break;
        }
        case 11:
        case 12: {
            cairo_new_path(cr);
            Box box;
            // Without a point the command ends before fill, so a pending gradient stays for a
            // later command.
            if (!trace_points(cr, parse_points(text), box))
                break;
            if (code == 11)
                fill(box);
            else
                stroke(a[7]);
            break;
        }
        case 14: {
            Gradient gradient;
            gradient.radial = int(std::clamp(std::isnan(a[6]) ? 0.0 : a[6], 0.0, 255.0)) == 1;
            gradient.x0 = a[1];
            gradient.y0 = a[2];
            gradient.x1 = a[3];
            gradient.y1 = a[4];
            gradient.stops = parse_stops(text);
            m_gradient = std::make_shared<const Gradient>(std::move(gradient));
            break;
        }
        case 15: {
            cairo_new_path(cr);
            Box box = trace_path(cr, text);
            cairo_set_fill_rule(cr, flag(a[6]) ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            fill(box);
            // The fill rule stays on the context, so it is put back for the fills that don't set
            // it.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            break;
        }
        case 16: {
            cairo_new_path(cr);
            Box box = trace_path(cr, text);
            cairo_set_line_width(cr, a[7]);
            if (m_gradient) {
                set_gradient(cr, *m_gradient, box);
                m_gradient.reset();
            }
            cairo_stroke(cr);
            break;
        }
        case 17: {
            cairo_new_path(cr);
            int shape = choice(a[6]);
            if (shape == 1) {
                trace_rounded(cr, x, y, w, h, std::min({ a[5], w / 2, h / 2 }));
            } else if (shape == 2) {
                trace_ellipse(cr, x, y, w, h);
            } else if (shape == 3) {
                trace_path(cr, text);
                if (flag(a[5]))
                    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            } else if (shape == 4) {
                Box box;
                trace_points(cr, parse_points(text), box);
            } else {
                cairo_rectangle(cr, x, y, w, h);
            }
            // Intersects with the existing clip, so it can only shrink the drawable area until an
            // enclosing save is restored. The path is used up as well. For shape 4 without points
            // the path is empty and nothing drawn afterwards shows.
            cairo_clip(cr);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            break;
        }
        case 18: {
            StrokeStyle style;
            int cap = choice(a[1]);
            int join = choice(a[2]);
            // Unknown numbers fall back to cairo's default cap, and likewise for the join below.
            style.cap = cap == 1 ? CAIRO_LINE_CAP_ROUND : cap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
            style.join = join == 1 ? CAIRO_LINE_JOIN_ROUND : join == 2 ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER;
            style.miter_limit = a[3];
            style.dash_offset = a[4];
            style.dashes = parse_numbers(text);
            m_style = std::move(style);
            break;
        }
        case 19:
            m_font = Font { text, a[1], flag(a[2]) };
            break;
        case 22:
            draw_image(cr, a, m_source);
            m_source.reset();
            break;
        case 23:
            m_source = Box { a[1], a[2], a[3], a[4] };
            break;
        default:
            break;
        }
    }

    cairo_t* m_cr;
    std::optional<StrokeStyle> m_style;
    // Shared and immutable, so restoring it for each position copies a pointer and not the stops.
    std::shared_ptr<const Gradient> m_gradient;
    std::optional<Font> m_font;
    std::optional<Box> m_source;
    std::vector<Point> m_positions;
    uint64_t m_expected { 0 };
    int m_depth { 0 };
};

} // namespace

// Maps a weight to a multiple of 100 from 100 to 900. Zero, negative numbers and NaN fail the
// comparison and give 400.
int drawing_font_weight(double weight)
{
    if (!(weight > 0))
        return 400;
    // Rounded to a hundred and used as it is: a table that swapped 100 and 200 and pushed 800 and 900 up a step
    // would make weights lighter as they grow and leave 800 unreachable.
    int value = int(std::min(weight, 65535.0));
    value = std::clamp(value, 100, 900);
    // Integer division rounds to the nearest hundred, halves upward: 349 gives 300, 350 gives 400,
    // and 900 stays 900.
    return (value + 50) / 100 * 100;
}

void draw_commands_paint(cairo_t* cr, std::span<const double> numbers, std::span<const std::string> texts)
{
    Painter painter(cr);
    size_t next_text = 0;
    // An incomplete record at the end is ignored: 20 numbers make two commands and the last two
    // are not read.
    for (size_t at = 0; at + 9 <= numbers.size(); at += 9)
        painter.command(numbers.data() + at, texts, next_text);
    painter.finish();
}

void paint_drawing(cairo_t* cr, const qel_core::tree::DrawingCommands& commands)
{
    qel_spec::EncodedDrawing encoded = qel_spec::encode_draw_commands(commands);
    // Keeps the drawing's colour, clip and matrix away from the caller. This restore matches this
    // save because finish() has already closed those the drawing left open.
    cairo_save(cr);
    draw_commands_paint(cr, encoded.ops, encoded.texts);
    cairo_restore(cr);
}

} // namespace qel_toolkit_gtk::services
