// What the GTK backend forwards to the widget code beyond widgets.hpp: visual transforms of fixed children, canvas
// drawings and entry settings. Private to the toolkit's sources.
#pragma once

#include "qel_core/tree/records.hpp"
#include "qel_toolkit_gtk/backend.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string_view>

namespace qel_toolkit_gtk {

// Transforms apply only to children of a `QelFixed`; rotation is in radians.
void widget_set_transform(GtkWidget* widget, const qel_core::tree::NodeTransform& transform, const Animation& animation,
    double width, double height);
// Fades from the widget's current opacity to the new one (clamped to [0, 1], NaN as 0) with the animation, replacing
// a fade still running; without one, stops any fade and sets the opacity at once.
void widget_set_opacity(GtkWidget* widget, double opacity, const Animation& animation);
// Moves a fixed child to its laid-out position, keeping the transform it was given.
void fixed_move_child(GtkWidget* fixed, GtkWidget* child, double x, double y);

// A canvas (`GtkDrawingArea`) paints the drawing last given to it; other widgets are left alone.
void widget_set_drawing(GtkWidget* widget, const qel_core::tree::DrawingCommands& commands);
std::optional<qel_core::tree::DrawingCommands> canvas_drawing_get(GtkWidget* canvas);

// Runs the callback once, at the next frame of the widget's frame clock. The registration, when called before that
// frame, takes the tick back (nothing happens when the widget is gone or the tick already ran).
qel_core::tree::TickRegistration add_tick_callback(GtkWidget* widget, std::move_only_function<void()> callback);

// Applies the settings when the widget is a `GtkEntry`; never needs another widget class, so answers null.
GtkWidget* configure_entry(GtkWidget* widget, const qel_core::tree::TextEntrySettings& settings);

struct RendererRegistry;
// The size the layout pass gets for a node's widget, by the node's kind (see measure.cpp).
qel_core::layout::Size measure_node_widget(const RendererRegistry& renderers, GtkWidget* widget, std::string_view kind,
    const qel_core::layout::ProposedSize& proposal);

} // namespace qel_toolkit_gtk
