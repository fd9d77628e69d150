// The sizes the layout pass gets for natively realised nodes. Controls that GTK would size to their content get the
// sizes a user expects to find them at: a text field or slider wide enough to use, a picker never smaller than a
// click target, a navigation menu tall enough for its rows; views that scroll take what they are offered; a picture
// keeps within what it is offered.
#include "qel_toolkit_gtk/navigation_menu.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/widgets.hpp"
#include "widget_backend.hpp"

#include <algorithm>
#include <cmath>

namespace qel_toolkit_gtk {

using qel_core::layout::ProposedSize;
using qel_core::layout::Size;

namespace {

constexpr double control_width = 180;
constexpr double picker_min_width = 60;
constexpr double picker_min_height = 22;
constexpr double control_min_height = 24;
constexpr double bar_min_height = 6;
constexpr double nav_menu_width = 220;
constexpr double nav_menu_row_height = 36;
constexpr double nav_menu_padding = 8;
constexpr double list_item_min_height = 44;

struct Natural {
    int width { 0 };
    int height { 0 };
};

// The natural size, the height for the given width (none: unconstrained).
Natural natural_size(GtkWidget* widget, std::optional<double> for_width = std::nullopt)
{
    Natural natural;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural.width, nullptr, nullptr);
    int width = for_width ? std::max(0, int(std::ceil(*for_width))) : -1;
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, nullptr, &natural.height, nullptr, nullptr);
    return natural;
}

// Natural, as if the widget had asked for no size of its own.
Natural natural_size_unrequested(GtkWidget* widget, std::optional<double> for_width)
{
    int request_width = -1, request_height = -1;
    gtk_widget_get_size_request(widget, &request_width, &request_height);
    gtk_widget_set_size_request(widget, -1, -1);
    Natural natural = natural_size(widget, for_width);
    gtk_widget_set_size_request(widget, request_width, request_height);
    return natural;
}

// Content-sized: the natural width within the offer (never below the minimum), the height for that width.
Size content_size(GtkWidget* widget, const ProposedSize& proposal)
{
    int min_w = 0, nat_w = 0, nat_h = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &min_w, &nat_w, nullptr, nullptr);
    double width = nat_w;
    if (proposal.width)
        width = std::max(double(min_w), std::min(double(nat_w), *proposal.width));
    // A label that does not wrap is as tall at any width. GTK keeps a measurement per width asked, and each new one
    // lays the text out again: asked at no width, one measurement serves every width and GTK's own allocation.
    bool any_width = GTK_IS_LABEL(widget) && !gtk_label_get_wrap(GTK_LABEL(widget));
    int for_width = any_width ? -1 : int(std::ceil(width));
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, for_width, nullptr, &nat_h, nullptr, nullptr);
    return { width, double(nat_h) };
}

size_t nav_menu_rows(GtkWidget* widget)
{
    std::optional<NavMenuTitles> titles = nav_menu_titles_get(widget);
    return titles ? titles->titles.size() : 0;
}

} // namespace

Size measure_node_widget(
    const RendererRegistry& renderers, GtkWidget* widget, std::string_view kind, const ProposedSize& proposal)
{
    std::optional<double> w = proposal.width;
    std::optional<double> h = proposal.height;
    if (kind == "qel.list" || kind == "qel.tree" || kind == "qel.canvas")
        return { w.value_or(0), h.value_or(0) };
    if (kind == "qel.picker") {
        Natural natural = natural_size(widget);
        return { std::max<double>(natural.width, picker_min_width),
            std::max<double>(natural.height, picker_min_height) };
    }
    if (kind == "qel.slider" || kind == "qel.text_field")
        return { w.value_or(control_width), std::max<double>(natural_size(widget).height, control_min_height) };
    if (kind == "qel.divider") {
        // A vertical rule is the same line turned: one wide, as tall as offered.
        if (GTK_IS_ORIENTABLE(widget)
            && gtk_orientable_get_orientation(GTK_ORIENTABLE(widget)) == GTK_ORIENTATION_VERTICAL)
            return { 1, h.value_or(0) };
        return { w.value_or(0), 1 };
    }
    if (kind == "qel.nav_menu")
        return { w.value_or(nav_menu_width),
            h.value_or(double(nav_menu_rows(widget)) * nav_menu_row_height + nav_menu_padding
                + navigation_menu_toggle_height(widget)) };
    if (kind == "qel.progress") {
        if (!GTK_IS_PROGRESS_BAR(widget)) {
            Natural spinner = natural_size(widget);
            return { double(spinner.width), double(spinner.height) };
        }
        return { w.value_or(control_width), std::max<double>(natural_size(widget).height, bar_min_height) };
    }
    if (kind == "qel.text_area") {
        auto [width, height] = text_area_measure(widget, w);
        return { width, height };
    }
    if (kind == "qel.image") {
        // A picture is drawn into whatever size it is given, by its content fit, so it asks for no more height than
        // it is offered: at its natural height for the width, a page's snapshot pushed the frame around it taller.
        Size size = content_size(widget, proposal);
        if (h)
            size.height = std::min(size.height, std::max(*h, 0.0));
        return size;
    }
    if (kind == "qel.list_item") {
        Natural natural = natural_size_unrequested(widget, w);
        return { w.value_or(natural.width), std::max<double>(natural.height, list_item_min_height) };
    }
    if (const RendererEntry* entry = renderers.find(kind); entry && entry->measure) {
        auto [width, height] = entry->measure(widget, w, h);
        return { width, height };
    }
    return content_size(widget, proposal);
}

} // namespace qel_toolkit_gtk
