#include "cairo_painter.hpp"

#include "service_backend.hpp"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <variant>

namespace qel_toolkit_gtk::services {

namespace {

using namespace qel_spec;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

void trace_ellipse(cairo_t* cr, const qel_spec::Rect& r, double start, double sweep)
{
    if (r.width <= 0 || r.height <= 0)
        return;
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
    cairo_scale(cr, r.width / 2, r.height / 2);
    cairo_new_sub_path(cr);
    if (sweep >= 0)
        cairo_arc(cr, 0, 0, 1, start, start + sweep);
    else
        cairo_arc_negative(cr, 0, 0, 1, start, start + sweep);
    cairo_set_matrix(cr, &saved);
}

// Adds the geometry to the current path; answers whether a fill makes sense for it (lines and arcs are open).
bool trace(cairo_t* cr, const Geometry& geometry)
{
    return std::visit(
        [&](const auto& g) -> bool {
            using G = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<G, geometry::Rect>) {
                cairo_rectangle(cr, g.rect.x, g.rect.y, g.rect.width, g.rect.height);
                return true;
            } else if constexpr (std::is_same_v<G, geometry::RoundedRect>) {
                const auto& r = g.rect;
                double radius = std::clamp(g.radius, 0.0, std::min(r.width, r.height) / 2);
                if (!(radius > 0)) {
                    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
                    return true;
                }
                double half_pi = std::numbers::pi / 2;
                cairo_new_sub_path(cr);
                cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -half_pi, 0);
                cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, half_pi);
                cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, half_pi, std::numbers::pi);
                cairo_arc(cr, r.x + radius, r.y + radius, radius, std::numbers::pi, 3 * half_pi);
                cairo_close_path(cr);
                return true;
            } else if constexpr (std::is_same_v<G, geometry::Ellipse>) {
                trace_ellipse(cr, g.rect, 0, 2 * std::numbers::pi);
                cairo_close_path(cr);
                return true;
            } else if constexpr (std::is_same_v<G, geometry::Arc>) {
                trace_ellipse(cr, g.rect, radians(g.start_degrees), radians(g.sweep_degrees));
                return false;
            } else if constexpr (std::is_same_v<G, geometry::Line>) {
                cairo_move_to(cr, g.from.x, g.from.y);
                cairo_line_to(cr, g.to.x, g.to.y);
                return false;
            } else if constexpr (std::is_same_v<G, geometry::Polygon>) {
                for (size_t i = 0; i < g.points.size(); ++i) {
                    if (i == 0)
                        cairo_move_to(cr, g.points[i].x, g.points[i].y);
                    else
                        cairo_line_to(cr, g.points[i].x, g.points[i].y);
                }
                if (!g.points.empty())
                    cairo_close_path(cr);
                return true;
            } else {
                for (const PathElement& element : g.elements) {
                    std::visit(
                        [&](const auto& e) {
                            using E = std::decay_t<decltype(e)>;
                            if constexpr (std::is_same_v<E, MoveTo>) {
                                cairo_move_to(cr, e.to.x, e.to.y);
                            } else if constexpr (std::is_same_v<E, LineTo>) {
                                cairo_line_to(cr, e.to.x, e.to.y);
                            } else if constexpr (std::is_same_v<E, QuadTo>) {
                                // Cairo has only cubic curves: raise the quadratic one.
                                double x0 = e.control.x, y0 = e.control.y;
                                if (cairo_has_current_point(cr))
                                    cairo_get_current_point(cr, &x0, &y0);
                                cairo_curve_to(cr, x0 + 2.0 / 3 * (e.control.x - x0), y0 + 2.0 / 3 * (e.control.y - y0),
                                    e.to.x + 2.0 / 3 * (e.control.x - e.to.x),
                                    e.to.y + 2.0 / 3 * (e.control.y - e.to.y), e.to.x, e.to.y);
                            } else if constexpr (std::is_same_v<E, CubicTo>) {
                                cairo_curve_to(
                                    cr, e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.to.x, e.to.y);
                            } else {
                                cairo_close_path(cr);
                            }
                        },
                        element);
                }
                return true;
            }
        },
        geometry);
}

cairo_fill_rule_t fill_rule(const Geometry& geometry)
{
    if (auto* path = std::get_if<geometry::Path>(&geometry); path && path->even_odd)
        return CAIRO_FILL_RULE_EVEN_ODD;
    return CAIRO_FILL_RULE_WINDING;
}

void set_color(cairo_t* cr, const Color& c)
{
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// Gradients are given in unit coordinates of the geometry's bounding box.
void set_paint(cairo_t* cr, const Paint& paint, const Geometry& geometry)
{
    auto gradient = [&](cairo_pattern_t* pattern, const std::vector<GradientStop>& stops) {
        for (const GradientStop& stop : stops)
            cairo_pattern_add_color_stop_rgba(
                pattern, stop.offset, stop.color.red, stop.color.green, stop.color.blue, stop.color.alpha);
        qel_spec::Rect box = geometry_bounds(geometry);
        cairo_matrix_t matrix;
        cairo_matrix_init_translate(&matrix, box.x, box.y);
        cairo_matrix_scale(&matrix, box.width, box.height);
        if (cairo_matrix_invert(&matrix) == CAIRO_STATUS_SUCCESS) {
            cairo_pattern_set_matrix(pattern, &matrix);
            cairo_set_source(cr, pattern);
        } else if (!stops.empty()) {
            set_color(cr, stops.front().color);
        }
        cairo_pattern_destroy(pattern);
    };
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, paint::Solid>)
                set_color(cr, p.color);
            else if constexpr (std::is_same_v<P, paint::LinearGradient>)
                gradient(cairo_pattern_create_linear(p.start.x, p.start.y, p.end.x, p.end.y), p.stops);
            else
                gradient(
                    cairo_pattern_create_radial(p.center.x, p.center.y, 0, p.center.x, p.center.y, p.radius), p.stops);
        },
        paint);
}

void apply_stroke_style(cairo_t* cr, const StrokeStyle& style, const Geometry& geometry)
{
    cairo_set_line_width(cr, style.line_width);
    cairo_set_miter_limit(cr, style.miter_limit);
    static constexpr cairo_line_cap_t caps[] = { CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE };
    static constexpr cairo_line_join_t joins[]
        = { CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL };
    cairo_set_line_cap(cr,
        std::holds_alternative<geometry::Arc>(geometry) ? CAIRO_LINE_CAP_ROUND
                                                        : caps[std::min<uint8_t>(style.line_cap, 2)]);
    cairo_set_line_join(cr, joins[std::min<uint8_t>(style.line_join, 2)]);
    cairo_set_dash(cr, style.dashes.data(), int(style.dashes.size()), style.dash_offset);
}

void fill(cairo_t* cr, const Geometry& geometry, const Paint& paint)
{
    cairo_new_path(cr);
    if (!trace(cr, geometry))
        return;
    cairo_set_fill_rule(cr, fill_rule(geometry));
    set_paint(cr, paint, geometry);
    cairo_fill(cr);
}

void stroke(cairo_t* cr, const Geometry& geometry, const StrokeStyle& style, const Paint& paint)
{
    cairo_new_path(cr);
    trace(cr, geometry);
    apply_stroke_style(cr, style, geometry);
    set_paint(cr, paint, geometry);
    cairo_stroke(cr);
}

void draw_text(cairo_t* cr, const draw::Text& text)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    if (text.family)
        pango_font_description_set_family(font, text.family->c_str());
    pango_font_description_set_absolute_size(font, text.font_size * PANGO_SCALE);
    if (text.weight_step)
        pango_font_description_set_weight(font, PangoWeight((std::min<int>(*text.weight_step, 8) + 1) * 100));
    if (text.italic)
        pango_font_description_set_style(font, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.text.data(), int(text.text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    double width = double(logical.width) / PANGO_SCALE;
    double height = double(logical.height) / PANGO_SCALE;
    double x = text.position.x;
    double y = text.position.y;
    if (text.align == HorizontalAlign::Center)
        x -= width / 2;
    else if (text.align == HorizontalAlign::Right)
        x -= width;
    if (text.anchor == VerticalAnchor::Middle)
        y -= height / 2;
    else if (text.anchor == VerticalAnchor::Baseline)
        y -= double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    else if (text.anchor == VerticalAnchor::Bottom)
        y -= height;
    set_color(cr, text.color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void draw_image(cairo_t* cr, const draw::Image& image)
{
    GdkTexture* texture = decoded_texture(image.image_id);
    if (!texture)
        return;
    double width = gdk_texture_get_width(texture);
    double height = gdk_texture_get_height(texture);
    qel_spec::Rect source = image.source.value_or(qel_spec::Rect { 0, 0, width, height });
    double x0 = std::max(0.0, source.x), y0 = std::max(0.0, source.y);
    double x1 = std::min(width, source.x + source.width), y1 = std::min(height, source.y + source.height);
    const qel_spec::Rect& dest = image.destination;
    if (x1 > x0 && y1 > y0 && dest.width > 0 && dest.height > 0) {
        // A texture downloads as premultiplied B8G8R8A8 on little-endian machines: cairo's ARGB32.
        int w = int(width), h = int(height);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_surface_flush(surface);
        gdk_texture_download(
            texture, cairo_image_surface_get_data(surface), size_t(cairo_image_surface_get_stride(surface)));
        cairo_surface_mark_dirty(surface);
        cairo_save(cr);
        cairo_rectangle(cr, dest.x, dest.y, dest.width, dest.height);
        cairo_clip(cr);
        cairo_translate(cr, dest.x, dest.y);
        cairo_scale(cr, dest.width / (x1 - x0), dest.height / (y1 - y0));
        cairo_set_source_surface(cr, surface, -x0, -y0);
        cairo_rectangle(cr, x0 - x0, y0 - y0, x1 - x0, y1 - y0);
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, std::clamp(std::isnan(image.opacity) ? 0.0 : image.opacity, 0.0, 1.0));
        cairo_restore(cr);
        cairo_surface_destroy(surface);
    }
    g_object_unref(texture);
}

} // namespace

void paint_drawing(cairo_t* cr, const qel_core::tree::DrawingCommands& commands)
{
    int depth = 0;
    cairo_save(cr);
    for (const DrawCommand& command : commands) {
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, draw::Fill>) {
                    fill(cr, c.geometry, c.paint);
                } else if constexpr (std::is_same_v<C, draw::Stroke>) {
                    stroke(cr, c.geometry, c.style, c.paint);
                } else if constexpr (std::is_same_v<C, draw::Text>) {
                    draw_text(cr, c);
                } else if constexpr (std::is_same_v<C, draw::Instances>) {
                    if (!c.data)
                        return;
                    for (const Point& offset : c.data->offsets) {
                        cairo_save(cr);
                        cairo_translate(cr, offset.x, offset.y);
                        if (c.data->stroke)
                            stroke(cr, c.data->geometry, *c.data->stroke, c.data->paint);
                        else
                            fill(cr, c.data->geometry, c.data->paint);
                        cairo_restore(cr);
                    }
                } else if constexpr (std::is_same_v<C, draw::Image>) {
                    draw_image(cr, c);
                } else if constexpr (std::is_same_v<C, draw::Clip>) {
                    cairo_new_path(cr);
                    trace(cr, c.geometry);
                    cairo_set_fill_rule(cr, fill_rule(c.geometry));
                    cairo_clip(cr);
                } else if constexpr (std::is_same_v<C, draw::Save>) {
                    cairo_save(cr);
                    ++depth;
                } else if constexpr (std::is_same_v<C, draw::Restore>) {
                    // An unmatched restore would put the context in an error state; it is ignored instead.
                    if (depth > 0) {
                        cairo_restore(cr);
                        --depth;
                    }
                } else {
                    cairo_matrix_t matrix;
                    cairo_matrix_init(&matrix, c.a, c.b, c.c, c.d, c.e, c.f);
                    if (cairo_matrix_invert(&matrix) == CAIRO_STATUS_SUCCESS) {
                        cairo_matrix_init(&matrix, c.a, c.b, c.c, c.d, c.e, c.f);
                        cairo_transform(cr, &matrix);
                    }
                }
            },
            command);
    }
    for (; depth > 0; --depth)
        cairo_restore(cr);
    cairo_restore(cr);
}

} // namespace qel_toolkit_gtk::services
