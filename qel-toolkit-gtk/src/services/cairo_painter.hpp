// Replays drawing commands onto a cairo context: canvases, images rendered from drawings and PDF pages. The drawing
// arrives in its encoded form (nine numbers per command and the texts some commands take); images named by a drawing
// come from the decoded-image table, and a name with no image draws nothing. Never reports an error itself: callers
// check the context's status afterwards.
#pragma once

#include "qel_core/tree/records.hpp"

#include <cairo.h>

#include <span>
#include <string>

namespace qel_toolkit_gtk::services {

// Paints an encoded drawing. A trailing group of fewer than nine numbers is dropped. The context is left as the
// commands leave it (source, line width, clip, transformation), except that a restore without a save of this drawing
// is ignored rather than putting the context into an error state.
void draw_commands_paint(cairo_t* cr, std::span<const double> numbers, std::span<const std::string> texts);

// Encodes the commands and paints them inside a save and restore of the context.
void paint_drawing(cairo_t* cr, const qel_core::tree::DrawingCommands& commands);

// The Pango weight (100 to 900) a drawing's font weight number asks for: 400 for none (0 or less), otherwise the
// number clamped to 100 … 900 and rounded to the nearest hundred, halves up.
int drawing_font_weight(double weight);

} // namespace qel_toolkit_gtk::services
