/*
 * Builds and refreshes list rows with a leading icon, a title over a subtitle, a value and a check
 * mark. Building lays out empty children in a fixed order and leaves the filling to the update
 * function, which finds them again by walking from sibling to sibling. The properties last applied
 * are kept in a registry beside the widget and can be read back from there. Two independent
 * helpers fill a simpler row and switch a spinner, and neither stores anything.
 */
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <string>
#include <vector>

namespace qel_toolkit_gtk {

namespace {

// Created on first use, one per thread: a row must be looked up on the thread that built it.
WidgetRegistry<ListItemProps>& list_items()
{
    static thread_local WidgetRegistry<ListItemProps> registry;
    return registry;
}

// Ellipsizing lets the label shrink below the width of its text, so a long title does not force
// the row wider.
GtkWidget* ellipsized_label(const char* css_a = nullptr, const char* css_b = nullptr)
{
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    if (css_a)
        gtk_widget_add_css_class(label, css_a);
    if (css_b)
        gtk_widget_add_css_class(label, css_b);
    return label;
}

// A symbol prefers a themed icon name and falls back to a drawn image; the tint is passed on just
// for icons given by name. Null means that there is no icon to show.
GtkWidget* list_item_icon(const ListItemProps& props)
{
    if (auto* symbol = std::get_if<qel_spec::Symbol>(&props.icon)) {
        if (auto name = symbol_icon_name(*symbol))
            return gtk_image_new_from_icon_name(name->c_str());
        return symbol_image(*symbol);
    }
    if (auto* name = std::get_if<std::string>(&props.icon))
        return image_for_name(*name, props.tint);
    return nullptr;
}

void set_label_shown(GtkWidget* label, const std::string& text)
{
    gtk_label_set_label(GTK_LABEL(label), text.c_str());
    // A hidden label takes no room in its box, not even the spacing around it.
    gtk_widget_set_visible(label, !text.empty());
}

} // namespace

GtkWidget* list_item_build(const ListItemProps& props)
{
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_top(row, 8);
    gtk_widget_set_margin_bottom(row, 8);
    GtkWidget* leading = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_valign(leading, GTK_ALIGN_CENTER);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(column, TRUE);
    // The title must come first and the subtitle second, as the update tells them apart by
    // position.
    gtk_box_append(GTK_BOX(column), ellipsized_label());
    gtk_box_append(GTK_BOX(column), ellipsized_label("dim-label", "caption"));
    GtkWidget* value = gtk_label_new("");
    gtk_widget_add_css_class(value, "dim-label");
    gtk_widget_add_css_class(value, "numeric");
    GtkWidget* check = gtk_image_new_from_icon_name("object-select-symbolic");
    gtk_widget_add_css_class(check, "accent");
    // This order is what list_item_update walks; a child added or moved here must be matched
    // there.
    for (GtkWidget* child : { leading, column, value, check })
        gtk_box_append(GTK_BOX(row), child);
    list_items().insert(row, props);
    list_item_update(row, props);
    return row;
}

// A widget without the structure made by list_item_build is left untouched, and its stored
// properties stay as they were.
void list_item_update(GtkWidget* row, const ListItemProps& props)
{
    GtkWidget* leading = gtk_widget_get_first_child(row);
    if (!GTK_IS_BOX(row) || !leading || !GTK_IS_BOX(leading))
        return;
    GtkWidget* column = gtk_widget_get_next_sibling(leading);
    GtkWidget* title = column ? gtk_widget_get_first_child(column) : nullptr;
    GtkWidget* subtitle = title ? gtk_widget_get_next_sibling(title) : nullptr;
    GtkWidget* value = column ? gtk_widget_get_next_sibling(column) : nullptr;
    GtkWidget* check = value ? gtk_widget_get_next_sibling(value) : nullptr;
    // Each pointer above is null when the one it was reached from is null, so testing the last of
    // both chains covers the column, title and value too.
    if (!subtitle || !check || !GTK_IS_LABEL(title) || !GTK_IS_LABEL(subtitle) || !GTK_IS_LABEL(value))
        return;
    list_items().insert(row, props);

    // The leading box itself stays in place and just its content is replaced, which keeps the
    // sibling order intact.
    while (GtkWidget* old = gtk_widget_get_first_child(leading))
        gtk_box_remove(GTK_BOX(leading), old);
    GtkWidget* image = list_item_icon(props);
    if (image) {
        // The icon helpers may return a widget that is not a GtkImage; such a widget keeps its own
        // size.
        if (GTK_IS_IMAGE(image))
            gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
        gtk_box_append(GTK_BOX(leading), image);
    }
    // Left visible, an empty box would still cost the row's 12 pixels of spacing before the title.
    gtk_widget_set_visible(leading, image != nullptr);

    // Unlike the subtitle and value, an empty title keeps its label visible.
    gtk_label_set_label(GTK_LABEL(title), props.title.c_str());
    set_label_shown(subtitle, props.subtitle);
    set_label_shown(value, props.value);
    gtk_widget_set_visible(check, props.checked);

    // One spoken label for the whole row, skipping empty parts: title "Disk", no subtitle and
    // value "40 GB" give "Disk, 40 GB".
    std::string accessible;
    for (const std::string* text : { &props.title, &props.subtitle, &props.value }) {
        if (text->empty())
            continue;
        if (!accessible.empty())
            accessible += ", ";
        accessible += *text;
    }
    accessible_set_label(row, accessible);
    // The check mark is just a picture, so the selected state tells assistive technology about it.
    // The argument list must end with -1.
    gtk_accessible_update_state(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_STATE_SELECTED, gboolean(props.checked), -1);
}

std::optional<ListItemProps> list_item_props(GtkWidget* row)
{
    return list_items().get(row);
}

// Appends to the box without clearing it, so a second call on the same box adds a second set of
// widgets.
void simple_row_fill(GtkBox* box, const std::optional<RowIcon>& leading, std::string_view title,
    const std::optional<std::string>& detail, const std::optional<RowIcon>& trailing)
{
    if (leading) {
        // No image may come back for a name, in which case the row simply starts with the title.
        if (GtkWidget* icon = image_for_name(leading->name, leading->tint)) {
            gtk_widget_set_margin_start(icon, 2);
            gtk_box_append(box, icon);
        }
    }
    GtkWidget* label = gtk_label_new(std::string(title).c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // The title takes the spare width, which pushes the detail and trailing icon to the end of the
    // row.
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(box, label);
    // An empty detail string still adds a label; just an absent one adds none.
    if (detail) {
        GtkWidget* detail_label = gtk_label_new(detail->c_str());
        gtk_widget_add_css_class(detail_label, "dim-label");
        gtk_widget_add_css_class(detail_label, "numeric");
        gtk_widget_set_halign(detail_label, GTK_ALIGN_END);
        gtk_box_append(box, detail_label);
    }
    if (trailing) {
        if (GtkWidget* icon = image_for_name(trailing->name, trailing->tint)) {
            gtk_widget_set_halign(icon, GTK_ALIGN_END);
            gtk_box_append(box, icon);
        }
    }
}

void spinner_update(GtkWidget* widget, bool active)
{
    // Any other kind of widget is ignored.
    if (!GTK_IS_SPINNER(widget))
        return;
    if (active)
        gtk_spinner_start(GTK_SPINNER(widget));
    else
        gtk_spinner_stop(GTK_SPINNER(widget));
}

} // namespace qel_toolkit_gtk
