// Replays drawing commands onto a cairo context: renders into images and PDF pages. Images named by a drawing come
// from the decoded-image table; a name with no image draws nothing.
#pragma once

#include "qel_core/tree/records.hpp"

#include <cairo.h>

namespace qel_toolkit_gtk::services {

void paint_drawing(cairo_t* cr, const qel_core::tree::DrawingCommands& commands);

} // namespace qel_toolkit_gtk::services
