// Icons and pictures: SVG drawings as a paintable that stays sharp and can be tinted, symbolic PNG icons generated
// into a per-user cache so symbols and SVG assets can be used by icon name, tinted images and picture sources.
// Failures answer nothing (or leave the picture as it was); only SVG load and render failures are logged.
#pragma once

#include "qel_core/tree/node_records.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::Rgba;

// The SVG paintable: a GdkPaintable over a librsvg document, tinted when a tint is set.
GType qel_svg_paintable_get_type();
// A new paintable for the file (full reference), or null when it does not load or has no usable size. With a target
// size the longer side becomes that many pixels.
GdkPaintable* svg_paintable_new(
    const std::filesystem::path& path, std::optional<Rgba> tint, std::optional<double> target_size);
bool svg_paintable_has_path(GdkPaintable* paintable, const std::filesystem::path& path);
void svg_paintable_set_tint(GdkPaintable* paintable, std::optional<Rgba> tint);
std::optional<Rgba> svg_paintable_tint(GdkPaintable* paintable);

// An image of the theme's icon at `size` pixels. A symbolic icon is drawn as a picture already in the image's colours,
// made once for each set of colours: GTK's own drawing recolours it in every frame, which the cairo renderer does by
// drawing the icon into a group of its own and changing each pixel there, the GL renderer by an offscreen pass.
GtkWidget* theme_icon_image(const char* name, int size);
// The theme icon an image shows, by name, when it shows one.
std::optional<std::string> theme_icon_image_name(GtkWidget* image);
// An image given another image's theme icon draws it at its own scale and direction from then on.
void theme_icon_image_adopt(GtkWidget* image);

// The theme's foreground for untinted images: 26/255 grey on light, white on dark.
Rgba theme_default_tint();

// The per-user folder of generated symbolic icons, on the icon theme's search path; computed once per thread. Created
// (with its missing parents) readable by the user alone; none when it cannot be made or there is no display.
std::optional<std::filesystem::path> symbolic_icon_dir();
// Where that folder lies for the cache variables (null: unset) and the executable's path: XDG_CACHE_HOME when it is an
// absolute path, else HOME/.cache; then "qel/symbolic/" and 16 hexadecimal digits of the executable path's hash.
std::optional<std::filesystem::path> symbolic_icon_path(
    const char* xdg_cache_home, const char* home, const std::filesystem::path& executable);
// Makes every missing folder of the path with mode 0700; false when one cannot be made.
bool create_private_directories(const std::filesystem::path& dir);
std::optional<std::string> blank_symbolic_icon();
std::optional<std::string> symbol_icon_name(qel_spec::Symbol symbol);
std::optional<std::string> vector_icon_name(std::string_view asset);
// Sets QEL_ICON_THEME_DIR on the icon theme and QEL_ICON_NAME as the window's icon, when both are set.
void icon_theme_setup(GtkWindow* window);

// Sets every pixel's colour, keeping its alpha; pixbufs without alpha are left alone, and so is a pixel that would
// reach past the pixel data.
void pixbuf_recolour(GdkPixbuf* pixbuf, uint8_t r, uint8_t g, uint8_t b);
GObjectPtr<GdkPixbuf> svg_pixbuf_at_size(const std::vector<uint8_t>& svg, int size);
GtkWidget* symbol_image(qel_spec::Symbol symbol);
GtkWidget* image_for_name(std::string_view name, std::optional<Rgba> tint);

struct ImageSource {
    qel_core::tree::ImageSourceValue source;
};
// A name: the SVG asset, else the resource, else the image asset; bytes that do not decode leave the picture as it
// was; a registered image shows the texture kept under its handle, and nothing when there is none.
void picture_set_source(GtkPicture* picture, const ImageSource& source);
void picture_set_image(GtkPicture* picture, std::string_view name, std::optional<Rgba> tint, bool use_theme_tint);
// Draws every picture in the theme's ink again, in the ink of the current appearance.
void refresh_theme_tinted_images();

} // namespace qel_toolkit_gtk
