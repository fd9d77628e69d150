// What automation reads back from a node's widget, to check that what the framework believes is what GTK shows.
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/widgets.hpp"
#include "service_backend.hpp"

#include <adwaita.h>

namespace qel_toolkit_gtk::services {

using namespace qel_core::tree;

namespace {

// The text a button shows: its child label's, or the first label inside a child box.
std::optional<std::string> button_text(GtkButton* button)
{
    GtkWidget* child = gtk_button_get_child(button);
    if (!child)
        return std::nullopt;
    if (GTK_IS_LABEL(child))
        return gtk_label_get_text(GTK_LABEL(child));
    if (GTK_IS_BOX(child)) {
        for (GtkWidget* c = gtk_widget_get_first_child(child); c; c = gtk_widget_get_next_sibling(c))
            if (GTK_IS_LABEL(c))
                return gtk_label_get_text(GTK_LABEL(c));
    }
    return std::nullopt;
}

// 0 not visible, 1 drawable in a mapped window, 2 visible but not in a mapped window.
int visibility(GtkWidget* widget)
{
    GtkRoot* root = gtk_widget_get_root(widget);
    if (root && gtk_widget_get_mapped(GTK_WIDGET(root)))
        return gtk_widget_is_drawable(widget) ? 1 : 0;
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (!gtk_widget_get_visible(w) || !gtk_widget_get_child_visible(w))
            return 0;
    return 2;
}

// The bounds' reference: the window (libadwaita 1.2 has no toolbar view whose content could serve).
GtkWidget* bounds_reference(GtkWidget* widget)
{
    GtkRoot* root = gtk_widget_get_root(widget);
    return root ? GTK_WIDGET(root) : nullptr;
}

} // namespace

NativeState read_native_state(GtkWidget* widget)
{
    NativeState state;
    state.sensitive = gtk_widget_is_sensitive(widget);
    int shown = visibility(widget);
    state.visible = shown != 0;
    state.drawable = shown == 1;
    state.mapped = gtk_widget_get_mapped(widget);
    if (state.mapped) {
        graphene_rect_t bounds;
        if (GtkWidget* reference = bounds_reference(widget);
            reference && gtk_widget_compute_bounds(widget, reference, &bounds))
            state.bounds = Rect { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
    }
    if (auto picked = picker_selected_text(widget)) {
        state.label_text = std::move(*picked);
    } else if (GTK_IS_LABEL(widget)) {
        state.label_text = gtk_label_get_text(GTK_LABEL(widget));
    } else if (GTK_IS_TOGGLE_BUTTON(widget)) {
        state.label_text = button_text(GTK_BUTTON(widget));
        state.active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
    } else if (GTK_IS_BUTTON(widget)) {
        state.label_text = button_text(GTK_BUTTON(widget));
        state.active = (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_CHECKED) != 0;
    } else if (GTK_IS_SWITCH(widget)) {
        state.active = gtk_switch_get_active(GTK_SWITCH(widget));
    } else if (GTK_IS_CHECK_BUTTON(widget)) {
        state.active = gtk_check_button_get_active(GTK_CHECK_BUTTON(widget));
    } else if (GTK_IS_SCALE(widget)) {
        state.range_value = gtk_range_get_value(GTK_RANGE(widget));
    } else if (GTK_IS_PROGRESS_BAR(widget)) {
        state.range_value = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget));
    } else if (GTK_IS_ENTRY(widget)) {
        // A password entry never gives its text away.
        bool text_visible = gtk_entry_get_visibility(GTK_ENTRY(widget));
        state.entry_visible = text_visible;
        if (text_visible)
            state.label_text = gtk_editable_get_text(GTK_EDITABLE(widget));
    }
    accessible_read(widget, state);
    return state;
}

} // namespace qel_toolkit_gtk::services
