/*
 * Turns symbols, asset names and image bytes into icon names, image widgets and picture contents.
 * Generated symbolic icons follow one path: find the cache folder, render the drawing, paint it
 * black with its alpha kept, save it as PNG, rescan the icon theme, then check that the theme
 * knows the name. The cache folder is worked out once per thread and joins the theme's search path
 * at that moment, so code that writes icons has to get it from symbolic_icon_dir first. Widgets
 * and pictures skip the cache: they use tintable SVG paintables or recolour decoded pixels in
 * memory.
 */
#include "qel_toolkit_gtk/icons.hpp"

#include "../services/service_backend.hpp"
#include "qel_base/color_channel.hpp"
#include "qel_base/hash.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_spec/resource_roots.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/registries.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace qel_toolkit_gtk {

namespace fs = std::filesystem;

namespace {

// Holds a result that may itself be "no folder": computed tells a remembered failure from a lookup
// not yet made, which value alone could not.
struct IconDirCell {
    bool computed { false };
    bool computing { false };
    std::optional<fs::path> value;
};

thread_local IconDirCell t_icon_dir;

// Any failure here gives no folder, and symbolic_icon_dir remembers that answer for the thread, so
// a call made before there is a default display settles it for good. The folder is created before
// it joins the search path.
std::optional<fs::path> compute_icon_dir()
{
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    auto dir = symbolic_icon_path(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), exe);
    if (!dir || !create_private_directories(*dir))
        return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), dir->c_str());
    return dir;
}

GtkIconTheme* default_theme()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_icon_theme_get_for_display(display) : nullptr;
}

// Setting the search path to its present value makes GTK reload the theme. Without this, a PNG
// written after the last scan could stay unknown to it. The getter returns a copy that has to be
// freed here.
void icon_theme_rescan()
{
    GtkIconTheme* theme = default_theme();
    if (!theme)
        return;
    char** path = gtk_icon_theme_get_search_path(theme);
    gtk_icon_theme_set_search_path(theme, path);
    g_strfreev(path);
}

// GTK 4.8's gtk_icon_theme_has_icon does not see icons lying directly in a search-path folder; a lookup does, so
// an icon counts as known when the theme has it or a lookup resolves to a file of that name.
std::optional<std::string> known_icon(const std::string& name)
{
    GtkIconTheme* theme = default_theme();
    if (!theme)
        return std::nullopt;
    if (gtk_icon_theme_has_icon(theme, name.c_str()))
        return name;
    // A lookup yields a paintable even for an unknown name, GTK's missing-image icon, so a result
    // alone proves nothing and the name of its file is compared below.
    GObjectPtr<GtkIconPaintable> icon = take_object(
        gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, 16, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
    bool found = false;
    if (GObjectPtr<GFile> file = icon ? take_object(gtk_icon_paintable_get_file(icon.get())) : GObjectPtr<GFile> {}) {
        char* base = g_file_get_basename(file.get());
        // The added dot demands the whole name: "qel-blank-symbolic." fits the file
        // "qel-blank-symbolic.symbolic.png", while a lookup for "qel-blank" would not match it.
        found = base && g_str_has_prefix(base, (name + ".").c_str());
        g_free(base);
    }
    return found ? std::optional(name) : std::nullopt;
}

// pixbuf_recolour skips pixbufs with fewer than four channels, so callers pass through here first.
// FALSE means that no colour is turned transparent: an image without alpha becomes fully opaque.
// Null passes through, which lets callers test once for both a failed load and a failed
// conversion.
GObjectPtr<GdkPixbuf> with_alpha(GObjectPtr<GdkPixbuf> pixbuf)
{
    if (!pixbuf || gdk_pixbuf_get_has_alpha(pixbuf.get()))
        return pixbuf;
    return adopt_object(gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
}

// Common steps of a generated icon: alpha, black with the drawing's alpha, saved as PNG, theme rescanned.
std::optional<std::string> write_symbolic(GObjectPtr<GdkPixbuf> rendered, const fs::path& file, const std::string& icon)
{
    GObjectPtr<GdkPixbuf> pixbuf = with_alpha(std::move(rendered));
    if (!pixbuf)
        return std::nullopt;
    pixbuf_recolour(pixbuf.get(), 0, 0, 0);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_savev(pixbuf.get(), file.c_str(), "png", nullptr, nullptr, &error);
    if (!saved) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // The rescan has to come after the save and before the check, as known_icon asks the theme and
    // not the disk.
    icon_theme_rescan();
    return known_icon(icon);
}

// The stream borrows the bytes of svg without copying them, which holds because loading ends
// before this returns. TRUE keeps the aspect ratio, so size is the box the drawing must fit in.
// Bad SVG gives null, and the error is dropped.
GObjectPtr<GdkPixbuf> pixbuf_from_svg_text(const std::string& svg, int size)
{
    GObjectPtr<GInputStream> stream
        = adopt_object(g_memory_input_stream_new_from_data(svg.data(), gssize(svg.size()), nullptr));
    GError* error = nullptr;
    GObjectPtr<GdkPixbuf> pixbuf
        = adopt_object(gdk_pixbuf_new_from_stream_at_scale(stream.get(), size, size, TRUE, nullptr, &error));
    g_clear_error(&error);
    return pixbuf;
}

// The widget takes its own references, so the caller may release the pixbuf afterwards. The image
// shows at 20 pixels whatever the pixbuf's size; symbol_image passes a drawing made for a box of
// 40, which leaves detail for displays at double scale.
GtkWidget* image_from_pixbuf(GdkPixbuf* pixbuf)
{
    GObjectPtr<GdkTexture> texture = adopt_object(gdk_texture_new_for_pixbuf(pixbuf));
    GtkWidget* image = gtk_image_new_from_paintable(GDK_PAINTABLE(texture.get()));
    gtk_image_set_pixel_size(GTK_IMAGE(image), 20);
    return image;
}

// A missing or unreadable file gives no time, which vector_icon_name takes as a reason to render
// again.
std::optional<fs::file_time_type> modified(const fs::path& path)
{
    std::error_code error;
    auto time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return time;
}

} // namespace

// White on a dark style, otherwise a near-black grey of 26 out of 255 on each channel, both fully
// opaque.
Rgba theme_default_tint()
{
    if (adw_style_manager_get_dark(adw_style_manager_get_default()))
        return { 1, 1, 1, 1 };
    return { 26 / 255.0, 26 / 255.0, 26 / 255.0, 1 };
}

// A relative XDG_CACHE_HOME is ignored in favour of HOME. With no cache variable and HOME=/home/u
// the result is /home/u/.cache/qel/symbolic/ followed by 16 hex digits, zero-padded, hashed from
// the executable's path. Programs at different paths thus get folders of their own.
std::optional<fs::path> symbolic_icon_path(const char* xdg_cache_home, const char* home, const fs::path& executable)
{
    fs::path base;
    if (xdg_cache_home && *xdg_cache_home == '/')
        base = xdg_cache_home;
    else if (home)
        base = fs::path(home) / ".cache";
    else
        return std::nullopt;
    return base / "qel" / "symbolic" / fmt::format("{:016x}", qel::siphash13(executable.string()));
}

bool create_private_directories(const fs::path& dir)
{
    // Each missing folder is made 0700 itself: the cache can tell which programs a user runs.
    fs::path partial;
    // The path grows by one part each turn: "/", "/home", "/home/u" and so on. Folders that exist
    // report EEXIST and keep the mode they have.
    for (const fs::path& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    std::error_code error;
    // EEXIST is also reported for a plain file of that name, so the end result is checked to be a
    // folder.
    return fs::is_directory(dir, error);
}

std::optional<fs::path> symbolic_icon_dir()
{
    if (t_icon_dir.computed)
        return t_icon_dir.value;
    // Reaching this with computing set means compute_icon_dir has called back into here on the
    // same thread; it stops rather than recurse.
    if (t_icon_dir.computing)
        qel::panic("reentrant init");
    t_icon_dir.computing = true;
    t_icon_dir.value = compute_icon_dir();
    t_icon_dir.computing = false;
    t_icon_dir.computed = true;
    return t_icon_dir.value;
}

std::optional<std::string> blank_symbolic_icon()
{
    auto dir = symbolic_icon_dir();
    if (!dir)
        return std::nullopt;
    // GTK reads the ending ".symbolic.png" as a ready-made symbolic icon, and the icon's name is
    // what stands before it.
    fs::path file = *dir / "qel-blank-symbolic.symbolic.png";
    std::error_code error;
    if (!fs::exists(file, error)) {
        GObjectPtr<GdkPixbuf> pixbuf = adopt_object(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 20, 20));
        // A new pixbuf's memory is not cleared, so it is filled with zero, which is fully
        // transparent.
        gdk_pixbuf_fill(pixbuf.get(), 0);
        GError* save_error = nullptr;
        bool saved = gdk_pixbuf_savev(pixbuf.get(), file.c_str(), "png", nullptr, nullptr, &save_error);
        if (!saved) {
            g_clear_error(&save_error);
            return std::nullopt;
        }
        icon_theme_rescan();
    }
    return known_icon("qel-blank-symbolic");
}

// A theme icon for the symbol wins; otherwise the symbol's own drawing is installed as a generated symbolic icon.
std::optional<std::string> symbol_icon_name(qel_spec::Symbol symbol)
{
    // This comes first so that a themed symbol needs neither a cache folder nor any rendering.
    if (auto themed = lookup_named_icon(symbol))
        return themed;
    auto svg = qel_spec::symbol_svg(symbol);
    auto name = qel_spec::symbol_name(static_cast<uint8_t>(symbol));
    if (!svg || !name)
        return std::nullopt;
    auto dir = symbolic_icon_dir();
    if (!dir)
        return std::nullopt;
    std::string lower(*name);
    // The ASCII conversion does not depend on the locale, so the file name stays the same between
    // runs. A symbol named "Star" would become "qel-star-symbolic".
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return g_ascii_tolower(c); });
    std::string icon = "qel-" + lower + "-symbolic";
    fs::path file = *dir / (icon + ".symbolic.png");
    std::error_code error;
    // Only existence is tested here, since the drawing comes from the program and has no file time
    // to compare, unlike in vector_icon_name.
    if (!fs::exists(file, error))
        return write_symbolic(pixbuf_from_svg_text(*svg, 80), file, icon);
    return known_icon(icon);
}

std::optional<std::string> vector_icon_name(std::string_view asset)
{
    if (asset.empty())
        return std::nullopt;
    auto svg = qel_spec::resolve_svg_asset(asset);
    if (!svg)
        return std::nullopt;
    auto dir = symbolic_icon_dir();
    if (!dir)
        return std::nullopt;
    std::string icon = std::string(asset) + "-symbolic";
    fs::path file = *dir / (icon + ".symbolic.png");
    auto png_time = modified(file);
    auto svg_time = modified(*svg);
    // Renders again when either time is unknown or the SVG is newer than its PNG; equal times keep
    // the PNG.
    if (!png_time || !svg_time || *svg_time > *png_time) {
        std::ifstream in(*svg, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return write_symbolic(svg_pixbuf_at_size(bytes, 80), file, icon);
    }
    return known_icon(icon);
}

// Both variables must be set and be valid UTF-8, or the window keeps its icon. The folder joins
// the search path before the name is set, so the name can resolve there.
void icon_theme_setup(GtkWindow* window)
{
    const char* dir = std::getenv("QEL_ICON_THEME_DIR");
    const char* name = std::getenv("QEL_ICON_NAME");
    if (!dir || !name || !g_utf8_validate(dir, -1, nullptr) || !g_utf8_validate(name, -1, nullptr))
        return;
    if (GtkIconTheme* theme = default_theme())
        gtk_icon_theme_add_search_path(theme, dir);
    gtk_window_set_icon_name(window, name);
}

// Scales the longer side to size and keeps the proportions. Returns null when there is no SVG
// loader or the bytes do not decode.
GObjectPtr<GdkPixbuf> svg_pixbuf_at_size(const std::vector<uint8_t>& svg, int size)
{
    GError* error = nullptr;
    GObjectPtr<GdkPixbufLoader> loader = adopt_object(gdk_pixbuf_loader_new_with_type("svg", &error));
    if (!loader) {
        g_clear_error(&error);
        return {};
    }
    // The signal fires while data is being fed in, before the pixels are made, so it must be
    // connected before the first write.
    connect_signal<void(GdkPixbufLoader*, int, int)>(
        loader.get(), "size-prepared", [size](GdkPixbufLoader* l, int width, int height) {
            if (width < 1 || height < 1)
                return;
            // A 200 by 100 drawing at size 80 gets scale 0.4 and becomes 80 by 40. For 1000 by 2
            // the height comes to 0.16 and rounds to 0, so it is raised to 1.
            double scale = double(size) / double(std::max(width, height));
            int w = std::max(1, qel::saturating_cast<int>(std::round(width * scale)));
            int h = std::max(1, qel::saturating_cast<int>(std::round(height * scale)));
            gdk_pixbuf_loader_set_size(l, w, h);
        });
    bool ok = gdk_pixbuf_loader_write(loader.get(), svg.data(), svg.size(), &error);
    // Close stands left of && so that it also runs after a failed write, as a loader must be
    // closed before it is released. After a failure error is already set and may not be passed
    // again, hence the null.
    ok = gdk_pixbuf_loader_close(loader.get(), ok ? &error : nullptr) && ok;
    g_clear_error(&error);
    // The loader owns its pixbuf: the answer takes a reference of its own.
    return ok ? GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get())) : GObjectPtr<GdkPixbuf> {};
}

GtkWidget* symbol_image(qel_spec::Symbol symbol)
{
    auto svg = qel_spec::symbol_svg(symbol);
    if (!svg)
        return nullptr;
    GObjectPtr<GdkPixbuf> pixbuf = with_alpha(pixbuf_from_svg_text(*svg, 40));
    if (!pixbuf)
        return nullptr;
    // The tint goes into the pixels, so this image keeps the colour of the style in force now. The
    // tint's own alpha is not used.
    Rgba tint = theme_default_tint();
    pixbuf_recolour(pixbuf.get(), qel::color_channel_byte(tint.r), qel::color_channel_byte(tint.g),
        qel::color_channel_byte(tint.b));
    return image_from_pixbuf(pixbuf.get());
}

// Tries an SVG first, then a raster file; without a tint the theme's colour is used. Once an SVG
// is found, failing to load it ends in null and the raster file is not tried.
GtkWidget* image_for_name(std::string_view name, std::optional<Rgba> tint)
{
    // Only names under the asset roots: a name is never taken as a path of its own, so no file elsewhere is read.
    if (std::optional<fs::path> svg = qel_spec::resolve_svg_asset(name)) {
        GObjectPtr<GdkPaintable> paintable
            = adopt_object(svg_paintable_new(*svg, tint ? *tint : theme_default_tint(), 20.0));
        if (!paintable)
            return nullptr;
        GtkWidget* image = gtk_image_new_from_paintable(paintable.get());
        gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
        return image;
    }
    auto raster = qel_spec::resolve_image_asset(name);
    if (!raster)
        return nullptr;
    GError* error = nullptr;
    GObjectPtr<GdkPixbuf> pixbuf = with_alpha(adopt_object(gdk_pixbuf_new_from_file(raster->c_str(), &error)));
    g_clear_error(&error);
    if (!pixbuf)
        return nullptr;
    Rgba colour = tint ? *tint : theme_default_tint();
    pixbuf_recolour(pixbuf.get(), qel::color_channel_byte(colour.r), qel::color_channel_byte(colour.g),
        qel::color_channel_byte(colour.b));
    return image_from_pixbuf(pixbuf.get());
}

// A name is tried as SVG asset, then as built-in resource, then as raster file. Names that are
// empty or not found, and bytes that are null or do not decode, leave the picture as it was; a
// registered image without a texture clears it.
void picture_set_source(GtkPicture* picture, const ImageSource& source)
{
    if (auto* name = std::get_if<std::string>(&source.source)) {
        if (name->empty())
            return;
        if (auto svg = qel_spec::resolve_svg_asset(*name)) {
            if (GObjectPtr<GdkPaintable> paintable
                = adopt_object(svg_paintable_new(*svg, std::nullopt, std::nullopt))) {
                gtk_picture_set_paintable(picture, paintable.get());
                return;
            }
        }
        std::string resource = "/qel/images/" + *name;
        GError* error = nullptr;
        // The lookup only tests that the resource exists, because gtk_picture_set_resource reports
        // no failure; the bytes are released at once.
        if (GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error)) {
            g_bytes_unref(bytes);
            gtk_picture_set_resource(picture, resource.c_str());
            return;
        }
        g_clear_error(&error);
        if (auto file = qel_spec::resolve_image_asset(*name))
            gtk_picture_set_filename(picture, file->c_str());
        return;
    }
    if (auto* registered = std::get_if<qel_core::tree::RegisteredImage>(&source.source)) {
        GObjectPtr<GdkTexture> texture = adopt_object(services::image_texture(registered->handle));
        gtk_picture_set_paintable(picture, texture ? GDK_PAINTABLE(texture.get()) : nullptr);
        return;
    }
    const auto& bytes = std::get<std::shared_ptr<const std::vector<uint8_t>>>(source.source);
    if (!bytes)
        return;
    // g_bytes_new copies the data, so the texture does not depend on the shared vector staying
    // alive.
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    GError* error = nullptr;
    GObjectPtr<GdkTexture> texture = adopt_object(gdk_texture_new_from_bytes(data, &error));
    g_bytes_unref(data);
    g_clear_error(&error);
    if (!texture)
        return;
    gtk_picture_set_paintable(picture, GDK_PAINTABLE(texture.get()));
}

void picture_set_image(GtkPicture* picture, std::string_view name, std::optional<Rgba> tint, bool use_theme_tint)
{
    // An explicit tint wins over the theme's; with neither, the image keeps its own colours.
    std::optional<Rgba> effective = tint ? tint : use_theme_tint ? std::optional(theme_default_tint()) : std::nullopt;
    if (auto svg = qel_spec::resolve_svg_asset(name)) {
        GdkPaintable* current = gtk_picture_get_paintable(picture);
        // When the picture already shows this SVG, only its tint changes and a redraw is
        // requested, which saves loading the file again.
        if (svg_paintable_has_path(current, *svg)) {
            svg_paintable_set_tint(current, effective);
            gdk_paintable_invalidate_contents(current);
            return;
        }
        if (GObjectPtr<GdkPaintable> paintable = adopt_object(svg_paintable_new(*svg, effective, std::nullopt))) {
            gtk_picture_set_paintable(picture, paintable.get());
            return;
        }
    }
    if (effective) {
        if (auto raster = qel_spec::resolve_image_asset(name)) {
            GError* error = nullptr;
            GObjectPtr<GdkPixbuf> pixbuf = with_alpha(adopt_object(gdk_pixbuf_new_from_file(raster->c_str(), &error)));
            g_clear_error(&error);
            if (pixbuf) {
                pixbuf_recolour(pixbuf.get(), qel::color_channel_byte(effective->r),
                    qel::color_channel_byte(effective->g), qel::color_channel_byte(effective->b));
                GObjectPtr<GdkTexture> texture = adopt_object(gdk_texture_new_for_pixbuf(pixbuf.get()));
                gtk_picture_set_paintable(picture, GDK_PAINTABLE(texture.get()));
                return;
            }
        }
    }
    // Reached without a tint, or when no tinted form could be made; the image is then shown in its
    // own colours.
    picture_set_source(picture, ImageSource { std::string(name) });
}

// Passes no explicit tint, so each registered picture takes the present theme colour. An SVG
// already on show is retinted in place.
void refresh_theme_tinted_images()
{
    for (auto& [picture, state] : images_to_rerender())
        picture_set_image(GTK_PICTURE(picture.get()), state.asset(), std::nullopt, true);
}

// Sets every pixel's colour, keeping its alpha; pixbufs without alpha are left alone.
void pixbuf_recolour(GdkPixbuf* pixbuf, uint8_t r, uint8_t g, uint8_t b)
{
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (channels < 4)
        return;
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    gsize length = gdk_pixbuf_get_byte_length(pixbuf);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            gsize at = gsize(y) * gsize(stride) + gsize(x) * gsize(channels);
            // The last row may end without the padding that stride counts. With 3 pixels of 4
            // bytes, 2 rows and stride 16, the length is 28, not 32; the last pixel starts at 24
            // and just fits.
            if (at + 4 > length)
                continue;
            pixels[at] = r;
            pixels[at + 1] = g;
            pixels[at + 2] = b;
        }
    }
}

} // namespace qel_toolkit_gtk
