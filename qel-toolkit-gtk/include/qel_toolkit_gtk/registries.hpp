// The widget-keyed registries of the interface thread that widget code looks up and fills beyond the toolkit state's
// own fields: button menus, the popover each anchor holds, surface style providers, picture image states and image
// infos. Each is created on the thread's first use and enrolled, so releasing a widget drops its entries; lookups
// answer copies or new references and never call into GTK while a registry is borrowed.
#pragma once

#include "qel_core/tree/records.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::MenuFn;
using qel_core::tree::Rgba;

// A button's drop-down menu: the provider asked for entries each time the menu opens, and where it opens.
struct ButtonMenu {
    MenuFn provider;
    uint8_t placement { 0 };
};

// Registers (or replaces) the button's menu; a button with a menu opens it on click instead of reporting the click.
void button_menu_register(GtkWidget* button, ButtonMenu menu);
std::optional<ButtonMenu> button_menu_get(GtkWidget* button);
void button_menu_forget(GtkWidget* button);

// The popover an anchor shows. Storing answers the previous one, still parented (the caller takes it out); taking
// one out, or releasing the anchor, unparents it.
GObjectPtr<GtkWidget> popover_store(GtkWidget* anchor, GtkWidget* popover);
void popover_take(GtkWidget* anchor);
GObjectPtr<GtkWidget> popover_get(GtkWidget* anchor);

// Signal connections kept one per key: keeping a handler under a key disconnects the one kept there before from its
// widget (when both are still there). The widget is held weakly.
void keep_keyed_connection(uint64_t key, GtkWidget* widget, gulong handler);

// The style provider a container's surface added to its widget; releasing the widget removes it from there.
GObjectPtr<GtkCssProvider> surface_provider_get(GtkWidget* widget);
// Gives the widget a background colour, a corner radius and clipping through a CSS class and a provider added to the
// widget alone; widgets showing the same rules share the class and the provider.
void apply_surface_style(GtkWidget* widget, const std::optional<Rgba>& colour, bool clip, double radius);

// What a picture was last asked to show by asset name. Copies hold their own weak reference to the picture.
struct ImageGeometry {
    qel_core::tree::ContentFit fit { qel_core::tree::ContentFit::Fit };
    std::optional<Rgba> tint;
};

class ImageState {
public:
    ImageState();
    ImageState(std::string asset, ImageGeometry geometry, GtkWidget* picture, bool theme_tint);
    ImageState(const ImageState& other);
    ImageState& operator=(const ImageState& other);
    ~ImageState();

    const std::string& asset() const { return m_asset; }
    const ImageGeometry& geometry() const { return m_geometry; }
    bool theme_tint() const { return m_theme_tint; }
    // A new reference to the picture (a floating one is left floating), or null once it is gone.
    GObjectPtr<GtkWidget> picture() const;

private:
    std::string m_asset;
    ImageGeometry m_geometry;
    mutable GWeakRef m_picture;
    bool m_theme_tint { false };
};

std::optional<ImageState> image_register(
    GtkWidget* picture, std::string asset, ImageGeometry geometry, bool theme_tint);
std::optional<ImageState> image_state_get(GtkWidget* picture);
void image_forget(GtkWidget* picture);
// The pictures still alive that are drawn in the theme's ink (theme flag set, no tint of their own), with what they
// show: they must be drawn again when the appearance turns dark or light.
std::vector<std::pair<GObjectPtr<GtkWidget>, ImageState>> images_to_rerender();

// The decoded image a widget shows, as loaded from bytes.
struct ImageInfoRecord {
    int width { 0 };
    int height { 0 };
    double scale { 1.0 };
    uint32_t format { 0 }; // a GdkMemoryFormat
    bool has_alpha { false };
    GObjectPtr<GdkTexture> texture;
    GObjectPtr<GdkPixbuf> pixbuf;
};

std::optional<ImageInfoRecord> image_info_store(GtkWidget* widget, ImageInfoRecord info);
std::optional<ImageInfoRecord> image_info_get(GtkWidget* widget);

} // namespace qel_toolkit_gtk
