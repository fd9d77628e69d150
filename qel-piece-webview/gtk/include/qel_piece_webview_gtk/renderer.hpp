// The WebKitGTK realisation of web-view nodes: the renderer of "qel.piece.webview" for the GTK backend's renderer
// table. This header names no toolkit type; the WebKit code lives in lib-gtk's .cpp files.
#pragma once

namespace qel_toolkit_gtk {
struct RendererEntry;
}

namespace qel_piece_webview::gtk_impl {

// The entry of the link-time renderer table (a `qel_toolkit_gtk::RendererFactory`).
qel_toolkit_gtk::RendererEntry webview_renderer_entry();
// Lets the application clear a profile's website data with no view of it realised (`clear_profile_data`). On the
// interface thread, once it runs the toolkit.
void install_profile_clearing();

} // namespace qel_piece_webview::gtk_impl
