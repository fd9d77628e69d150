// The six control renderers (colour picker, search field, stepper, combo box, date picker, time picker): piece kinds
// the backend does not build itself, realised through the renderer table. Each control reports a user's change once
// and never echoes a change the framework made (its updating flag is set around every write of the backend's own).
#pragma once

#include "qel_toolkit_gtk/renderers.hpp"

#include <span>

namespace qel_toolkit_gtk::controls {

RendererEntry colorpicker_renderer_entry();
RendererEntry searchfield_renderer_entry();
RendererEntry stepper_renderer_entry();
RendererEntry combobox_renderer_entry();
RendererEntry datepicker_renderer_entry();
RendererEntry timepicker_renderer_entry();

// The six, for a program's renderer table.
std::span<const RendererFactory> control_renderer_factories();

} // namespace qel_toolkit_gtk::controls
