// Decoded images kept for the framework under its keys, image export and drawings rendered into images.
#include "cairo_painter.hpp"
#include "service_backend.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/app/image_results.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

namespace qel_toolkit_gtk::services {

using namespace qel_core::tree;

namespace {

struct DecodedImage {
    GObjectPtr<GdkTexture> texture;
    GObjectPtr<GdkPixbuf> pixbuf;
    ImageInfo info;
};

qel::BorrowCell<std::unordered_map<uint64_t, DecodedImage>>& image_table()
{
    static thread_local qel::BorrowCell<std::unordered_map<uint64_t, DecodedImage>> table;
    return table;
}

std::string error_text(GError* error, std::string_view fallback)
{
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error)
        g_error_free(error);
    return text;
}

// The dimensions the image's header declares, read by feeding the decoder small pieces until it announces them; no
// pixel is decoded for that. None when the decoder cannot tell (the decode proper then reports why).
std::optional<std::pair<int, int>> declared_size(const ImageBytes& bytes)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    std::optional<std::pair<int, int>> size;
    connect_signal<void(GdkPixbufLoader*, int, int)>(
        loader, "size-prepared", [&size](GdkPixbufLoader* prepared, int width, int height) {
            size = std::pair(width, height);
            // Loaders that can decode at a smaller size then do no more than that before they are closed.
            if (uint64_t(width) * uint64_t(height) > max_image_pixels)
                gdk_pixbuf_loader_set_size(prepared, 1, 1);
        });
    constexpr size_t piece = 4096;
    for (size_t at = 0; !size && at < bytes.size(); at += piece) {
        GError* error = nullptr;
        if (!gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at), &error)) {
            g_clear_error(&error);
            break;
        }
    }
    GError* error = nullptr;
    gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    g_object_unref(loader);
    return size;
}

GObjectPtr<GdkTexture> texture_from_bytes(const ImageBytes& bytes, std::string& error_out)
{
    // A few bytes can declare an image of billions of pixels: such an image is refused before it is decoded.
    if (auto size = declared_size(bytes); size && uint64_t(size->first) * uint64_t(size->second) > max_image_pixels) {
        error_out = fmt::format("the image is too large: {} × {} pixels", size->first, size->second);
        return {};
    }
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_bytes(data, &error);
    g_bytes_unref(data);
    if (!texture)
        error_out = error_text(error, "the image could not be decoded");
    return GObjectPtr<GdkTexture>::adopt(texture);
}

ImageBytes take_bytes(GBytes* bytes)
{
    gsize length = 0;
    auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &length));
    ImageBytes out(data, data + length);
    g_bytes_unref(bytes);
    return out;
}

void report_decoded(uint64_t key, qel_core::app::NativeImageResult result)
{
    toolkit_dispatch_event(no_target,
        event::CaptureReady { key, std::make_shared<qel::ErasedBox>(qel::ErasedBox::of(std::move(result))) });
}

} // namespace

void decode_image(uint64_t key, ImageBytes bytes)
{
    std::string error;
    GObjectPtr<GdkTexture> texture = texture_from_bytes(bytes, error);
    if (!texture) {
        report_decoded(key, std::unexpected(std::move(error)));
        return;
    }
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_texture(texture.get()));
    ImageInfo info;
    info.width = gdk_texture_get_width(texture.get());
    info.height = gdk_texture_get_height(texture.get());
    info.scale = 1.0;
    info.alpha = !pixbuf || gdk_pixbuf_get_has_alpha(pixbuf.get());
    {
        // The replaced entry's references are dropped after the table is released.
        DecodedImage replaced;
        auto table = image_table().borrow_mut();
        auto& slot = (*table)[key];
        replaced = std::move(slot);
        slot = DecodedImage { std::move(texture), std::move(pixbuf), info };
    }
    report_decoded(key, qel_core::app::NativeImage { key, info });
}

std::optional<ImageInfo> decoded_image_info(uint64_t key)
{
    auto table = image_table().borrow();
    auto it = table->find(key);
    if (it == table->end())
        return std::nullopt;
    return it->second.info;
}

void release_decoded_image(uint64_t key)
{
    std::optional<DecodedImage> released;
    auto table = image_table().borrow_mut();
    if (auto node = table->extract(key))
        released = std::move(node.mapped());
}

GdkTexture* decoded_texture(uint64_t key)
{
    auto table = image_table().borrow();
    auto it = table->find(key);
    if (it == table->end())
        return nullptr;
    return GDK_TEXTURE(g_object_ref(it->second.texture.get()));
}

ImageResult export_image(const ImageBytes& image, uint8_t format, qel_core::layout::Size size, uint8_t quality)
{
    static constexpr const char* type_names[] = { "png", "jpeg", nullptr, nullptr, "bmp", "tiff" };
    const char* type = format < std::size(type_names) ? type_names[format] : nullptr;
    if (!type)
        return std::unexpected(std::string("the image format cannot be written"));
    std::string error;
    GObjectPtr<GdkTexture> texture = texture_from_bytes(image, error);
    if (!texture)
        return std::unexpected(std::move(error));
    // The size is the most the image may take: it shrinks, keeping its proportions, and never grows.
    double width = gdk_texture_get_width(texture.get());
    double height = gdk_texture_get_height(texture.get());
    double ratio = 1;
    if (size.width > 0 && size.height > 0 && width > 0 && height > 0) {
        ratio = std::min(size.height / height, size.width / width);
        if (std::isnan(ratio))
            ratio = 1;
    }
    if (ratio >= 1 && format == 0)
        return take_bytes(gdk_texture_save_to_png_bytes(texture.get()));
    if (ratio >= 1 && format == 5)
        return take_bytes(gdk_texture_save_to_tiff_bytes(texture.get()));

    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_texture(texture.get()));
    if (!pixbuf)
        return std::unexpected(std::string("the image has no pixels to encode"));
    if (ratio < 1) {
        int scaled_width = std::max(1, qel::saturating_cast<int>(std::round(width * ratio)));
        int scaled_height = std::max(1, qel::saturating_cast<int>(std::round(height * ratio)));
        pixbuf = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(pixbuf.get(), scaled_width, scaled_height, GDK_INTERP_BILINEAR));
        if (!pixbuf)
            return std::unexpected(std::string("the image could not be scaled"));
    }
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* save_error = nullptr;
    std::string quality_text = qel::format_integer(std::min<int>(quality, 100));
    char* keys[] = { const_cast<char*>("quality"), nullptr };
    char* values[] = { quality_text.data(), nullptr };
    bool jpeg = format == 1;
    gboolean saved = gdk_pixbuf_save_to_bufferv(
        pixbuf.get(), &buffer, &length, type, jpeg ? keys : nullptr, jpeg ? values : nullptr, &save_error);
    if (!saved)
        return std::unexpected(error_text(save_error, "the image could not be encoded"));
    ImageBytes out(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
}

ImageResult render_to_image(const DrawingCommands& drawing, qel_core::layout::Size size)
{
    auto pixels = [](double value) { return std::isnan(value) ? 0 : qel::saturating_cast<int>(std::ceil(value)); };
    int width = pixels(size.width);
    int height = pixels(size.height);
    if (width <= 0 || height <= 0)
        return std::unexpected(std::string("the image has no area"));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::string text = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return std::unexpected(std::move(text));
    }
    cairo_t* cr = cairo_create(surface);
    paint_drawing(cr, drawing);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    ImageBytes png;
    if (status == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        status = cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
                auto* out = static_cast<ImageBytes*>(closure);
                out->insert(out->end(), data, data + length);
                return CAIRO_STATUS_SUCCESS;
            },
            &png);
    }
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string(cairo_status_to_string(status)));
    return png;
}

} // namespace qel_toolkit_gtk::services
