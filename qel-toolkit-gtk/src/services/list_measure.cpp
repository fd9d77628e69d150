/*
 * Answers questions about a GTK list view: how many items it has, where to scroll to reach a row,
 * and where an item's row currently lies. The scroll position is calculated from plain numbers,
 * with an overload that reads them from an adjustment. Nothing here scrolls or changes a widget;
 * callers apply the result.
 */
#include "qel_toolkit_gtk/list_measure.hpp"

#include <algorithm>
#include <cmath>

namespace qel_toolkit_gtk {

// The list view must be the direct child of the scrolled window; other arrangements count as 0, as
// does a list without a model.
uint32_t list_view_item_count(GtkWidget* scrolled)
{
    if (!GTK_IS_SCROLLED_WINDOW(scrolled))
        return 0;
    GtkWidget* child = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scrolled));
    if (!child || !GTK_IS_LIST_VIEW(child))
        return 0;
    GtkSelectionModel* model = gtk_list_view_get_model(GTK_LIST_VIEW(child));
    return model ? g_list_model_get_n_items(G_LIST_MODEL(model)) : 0;
}

double list_scroll_target(double value, double upper, double page_size, uint32_t rows, uint8_t mode, uint32_t row,
    const ListScrollState* state)
{
    double end = upper - page_size;
    // Modes other than 1 ask for the end of the list and ignore the row and the state.
    if (mode != 1)
        return end;
    // An estimate from the average row height; with no rows it is infinite or not a number.
    double target = double(row) * (upper / double(rows));
    // With 100 rows, an upper of 4000 and row 50, the estimate is 50 × 40 = 2000.
    if (!state)
        return std::fmin(target, end); // a NaN end leaves the estimate
    // A measured offset is relative to the current scroll position, so the value is added: −120 at
    // 1000 gives 880. Without one the estimate stands.
    if (state->row_offset) {
        if (auto offset = state->row_offset(row))
            target = *offset + value;
    }
    // Stops the row short of the top by the overlay's height, so 880 with a 40 high overlay gives
    // 840.
    if (state->pinned_overlay_height)
        target -= state->pinned_overlay_height(row);
    // An adjustment value must be a number: an estimate that is none scrolls to the top.
    if (std::isnan(target))
        return 0;
    // The upper bound is raised to at least 0, since content shorter than the page makes the end
    // negative and clamp needs ordered bounds.
    return std::clamp(target, 0.0, std::fmax(end, 0.0));
}

double list_scroll_target(
    GtkAdjustment* adjustment, uint32_t rows, uint8_t mode, uint32_t row, const ListScrollState* state)
{
    return list_scroll_target(gtk_adjustment_get_value(adjustment), gtk_adjustment_get_upper(adjustment),
        gtk_adjustment_get_page_size(adjustment), rows, mode, row, state);
}

std::optional<ListItemFrame> list_item_frame(GtkWidget* reference, WeakObject& item_ref)
{
    GObjectPtr<GObject> object = item_ref.get();
    if (!object)
        return std::nullopt;
    GtkListItem* item = GTK_LIST_ITEM(object.get());
    std::optional<ListItemFrame> answer;
    guint position = gtk_list_item_get_position(item);
    GtkWidget* content = gtk_list_item_get_child(item);
    // The list view wraps the item's child in a row widget of its own, so the parent gives the
    // full row.
    GtkWidget* row = content ? gtk_widget_get_parent(content) : nullptr;
    graphene_rect_t row_bounds, content_bounds;
    // An unbound item, a hidden row or one without a common ancestor with the reference gives no
    // frame.
    if (position != GTK_INVALID_LIST_POSITION && row && gtk_widget_get_visible(row) && gtk_widget_get_child_visible(row)
        && gtk_widget_compute_bounds(row, reference, &row_bounds)
        && gtk_widget_compute_bounds(content, reference, &content_bounds)) {
        answer = ListItemFrame {
            { row_bounds.origin.x, row_bounds.origin.y, row_bounds.size.width, row_bounds.size.height },
            position,
            { content_bounds.origin.x, content_bounds.origin.y, content_bounds.size.width, content_bounds.size.height },
        };
    }
    return answer;
}

} // namespace qel_toolkit_gtk
