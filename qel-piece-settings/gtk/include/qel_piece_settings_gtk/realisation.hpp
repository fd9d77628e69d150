// The libadwaita realisation of the settings pieces: the renderers of "qel-piece-settings.row",
// "qel-piece-settings.slot" and "qel-piece-settings.panel" for the GTK backend's renderer table, the slot host widget,
// and the About window. This header names no toolkit type; GTK and libadwaita appear only in this library's .cpp files.
#pragma once

#include <cstdint>
#include <optional>

namespace qel_toolkit_gtk {
struct RendererEntry;
}

namespace qel_piece_settings::gtk_impl {

// Entries of the link-time renderer table (each a `qel_toolkit_gtk::RendererFactory`).
qel_toolkit_gtk::RendererEntry row_renderer_entry();
qel_toolkit_gtk::RendererEntry slot_renderer_entry();
qel_toolkit_gtk::RendererEntry panel_renderer_entry();

// Installs, on the interface thread, what the headless pieces ask of the toolkit: the recorded slot widths, the
// sub-page pusher, the rows' accessory widths and the About window.
void install_settings_realisation();

// Keeps the width for the key; true when the key had no width or another one.
bool record_slot_width(uint64_t key, double width);
std::optional<double> recorded_slot_width(uint64_t key);

} // namespace qel_piece_settings::gtk_impl
