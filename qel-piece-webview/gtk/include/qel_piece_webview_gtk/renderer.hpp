// The WebKitGTK realisation of web-view nodes: the renderer of "qel.piece.webview" for the GTK backend's renderer
// table. This header names no toolkit type; the WebKit code lives in lib-gtk's .cpp files.
#pragma once

namespace qel_toolkit_gtk {
struct RendererEntry;
}

namespace qel_piece_webview::gtk_impl {

// The entry of the link-time renderer table (a `qel_toolkit_gtk::RendererFactory`).
qel_toolkit_gtk::RendererEntry webview_renderer_entry();

} // namespace qel_piece_webview::gtk_impl
