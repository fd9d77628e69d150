// Captures of widgets as PNG, rendered from the widget tree by the window's own renderer (never read back from the
// screen). With QEL_CAPTURE_SCALE the capture is scaled and laid on the appearance's window colour.
#include "../shell/dialog_windows.hpp"

#include "qel_spec/capture.hpp"
#include "qel_toolkit_gtk/shell.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

namespace qel_toolkit_gtk {

namespace {

std::unexpected<std::string> failed(const char* text)
{
    return std::unexpected(std::string(text));
}

// The visible surface of a dialog: its first widget, depth first from the dialog itself, named "sheet" in CSS.
GtkWidget* find_sheet(GtkWidget* widget)
{
    // The test comes before the descent, so a widget that is itself the sheet is returned without
    // looking at its children.
    if (std::strcmp(gtk_widget_get_css_name(widget), "sheet") == 0)
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = find_sheet(child))
            return found;
    return nullptr;
}

} // namespace

// Returns the PNG bytes or a short reason as the error. The widget is only borrowed. It needs an
// allocated size and a realized native ancestor, because the render node is drawn by that
// ancestor's renderer.
ImageResult capture_widget_png(GtkWidget* widget)
{
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0)
        return failed("zero-size window");
    GObjectPtr<GdkPaintable> paintable = adopt_object(gtk_widget_paintable_new(widget));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
    // This call consumes the snapshot and hands over a node that this function must release on
    // each later path. It gives null when the widget drew nothing.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return failed("empty render node");
    std::optional<double> scale = qel_spec::capture_scale();
    // The scaled branch wraps the node in a second snapshot, so a 400 × 300 widget at scale 2 is
    // redrawn at 800 × 600 from its drawing operations instead of having finished pixels enlarged.
    if (scale) {
        bool dark = adw_style_manager_get_dark(adw_style_manager_get_default());
        GdkRGBA background = dark ? GdkRGBA { 34 / 255.f, 34 / 255.f, 38 / 255.f, 1 }
                                  : GdkRGBA { 250 / 255.f, 250 / 255.f, 251 / 255.f, 1 };
        GtkSnapshot* scaled = gtk_snapshot_new();
        gtk_snapshot_scale(scaled, float(*scale), float(*scale));
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
        // The colour is appended before the node and so lies beneath it. The area stays in
        // unscaled units because the scale set on this snapshot applies to it as well.
        gtk_snapshot_append_color(scaled, &background, &area);
        gtk_snapshot_append_node(scaled, node);
        // The snapshot took its own reference when the node was appended, so the old one is
        // dropped before the variable is reused for the wrapped node.
        gsk_render_node_unref(node);
        node = gtk_snapshot_free_to_node(scaled);
        if (!node)
            return failed("empty render node");
    }
    GtkNative* native = gtk_widget_get_native(widget);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    // The node already exists here, so this early return has to release it.
    if (!native || !renderer) {
        gsk_render_node_unref(node);
        return failed(native ? "no renderer" : "no native");
    }
    GObjectPtr<GdkTexture> texture;
    if (scale) {
        // An explicit viewport fixes the texture to the scaled widget size. Without one, as in the
        // other branch, the renderer uses the node's own bounds, which can differ from the
        // widget's size.
        graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(width * *scale), float(height * *scale));
        texture = adopt_object(gsk_renderer_render_texture(renderer, node, &viewport));
    } else {
        texture = adopt_object(gsk_renderer_render_texture(renderer, node, nullptr));
    }
    gsk_render_node_unref(node);
    GBytes* bytes = gdk_texture_save_to_png_bytes(texture.get());
    gsize length = 0;
    auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &length));
    std::vector<uint8_t> png(data, data + length);
    g_bytes_unref(bytes);
    return png;
}

ImageResult capture_node_widget(GtkWidget* widget)
{
    // A dialog is captured through its own window instead of the widget passed in, cut down to its
    // sheet if there is one.
    if (std::shared_ptr<DialogWindow> dialog = find_dialog_window(widget)) {
        if (!dialog->window)
            return failed("dialog not presented");
        GtkWidget* window = GTK_WIDGET(dialog->window.get());
        GtkWidget* sheet = find_sheet(window);
        return capture_widget_png(sheet ? sheet : window);
    }
    return capture_widget_png(widget);
}

} // namespace qel_toolkit_gtk
