// Measurements of GTK list views for the list realisation and its deferred scroll tasks: the number of rows, the
// scroll offset that brings a row into view, and the frame of a bound list item. Plain functions of the interface
// thread; none keeps state.
#pragma once

#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace qel_toolkit_gtk {

// What a list knows of its rows on screen, for a precise scroll target.
struct ListScrollState {
    // The offset of the row within the list's content when a bound list item shows it now.
    std::function<std::optional<double>(uint32_t row)> row_offset;
    // The height of the pinned-row overlay that covers the row.
    std::function<double(uint32_t row)> pinned_overlay_height;
};

// Rows in the model of the list view the scrolled window holds; 0 without a list view or model.
uint32_t list_view_item_count(GtkWidget* scrolled);

// The vertical adjustment value that brings the row into view (mode 1) or shows the end (any other mode).
double list_scroll_target(double value, double upper, double page_size, uint32_t rows, uint8_t mode, uint32_t row,
    const ListScrollState* state);
double list_scroll_target(
    GtkAdjustment* adjustment, uint32_t rows, uint8_t mode, uint32_t row, const ListScrollState* state);

struct ListItemFrame {
    std::array<float, 4> row {}; // x, y, width, height of the row widget
    uint32_t position { 0 };
    std::array<float, 4> content {}; // of the item's content widget
};

// The frame of a bound, shown list item relative to the reference widget; none for a gone, unbound or hidden item.
std::optional<ListItemFrame> list_item_frame(GtkWidget* reference, WeakObject& item);

} // namespace qel_toolkit_gtk
