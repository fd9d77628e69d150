// The browser's renderer table: the kinds its pieces create that the GTK backend realises through renderers (the
// web view, the preferences' rows, slots and panel, the six value controls). Includes a GTK header: only for this
// folder and its tests.
#pragma once

#include "qel_toolkit_gtk/renderers.hpp"

#include <span>

namespace qelapp::native {

std::span<const qel_toolkit_gtk::RendererFactory> wayvane_renderers();

} // namespace qelapp::native
