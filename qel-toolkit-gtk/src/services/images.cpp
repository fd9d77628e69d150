// Native images kept for the framework under its handles (decoded from bytes or drawn), and their export.
#include "cairo_painter.hpp"
#include "service_backend.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/app/image_results.hpp"
#include "qel_spec/capture.hpp"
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

// One image in two forms: the texture serves display and direct PNG or TIFF export, while the
// pixbuf serves shrinking and the other encoders. The pixbuf may be null, so code using it has to
// check. The info is stored so that it can be answered without touching either.
struct KeptImage {
    GObjectPtr<GdkTexture> texture;
    GObjectPtr<GdkPixbuf> pixbuf;
    ImageInfo info;
};

// The table is thread local: an image kept on one thread is not found from another, so all calls
// for a handle must come from the same thread.
qel::BorrowCell<std::unordered_map<uint64_t, KeptImage>>& image_table()
{
    static thread_local qel::BorrowCell<std::unordered_map<uint64_t, KeptImage>> table;
    return table;
}

// Takes ownership of the error. The message is copied before the error is freed, and the fallback
// covers both a null error and one without a message.
std::string error_text(GError* error, std::string_view fallback)
{
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error)
        g_error_free(error);
    return text;
}

std::string too_large_text(uint64_t width, uint64_t height)
{
    return fmt::format("the image is too large: {} × {} pixels", width, height);
}

// The dimensions the image's header declares, read by feeding the decoder small pieces until it announces them; no
// pixel is decoded for that. None when the decoder cannot tell (the decode proper then reports why).
std::optional<std::pair<int, int>> declared_size(const ImageBytes& bytes)
{
    GObjectPtr<GdkPixbufLoader> owned_loader = adopt_object(gdk_pixbuf_loader_new());
    GdkPixbufLoader* loader = owned_loader.get();
    std::optional<std::pair<int, int>> size;
    // The handler runs inside the write or close calls below, on this stack, which is why it may
    // capture a local by reference.
    connect_signal<void(GdkPixbufLoader*, int, int)>(
        loader, "size-prepared", [&size](GdkPixbufLoader* prepared, int width, int height) {
            size = std::pair(width, height);
            // Loaders that can decode at a smaller size then do no more than that before they are closed.
            if (uint64_t(width) * uint64_t(height) > max_image_pixels)
                gdk_pixbuf_loader_set_size(prepared, 1, 1);
        });
    constexpr size_t piece = 4096;
    // Stops as soon as the handler has set the size, so the rest of a large file is not fed to the
    // loader. A write error ends the loop too, leaving the size empty unless it was announced
    // before.
    for (size_t at = 0; !size && at < bytes.size(); at += piece) {
        GError* error = nullptr;
        if (!gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at), &error)) {
            g_clear_error(&error);
            break;
        }
    }
    // A loader has to be closed before its last reference goes. Closing a partly fed one normally
    // fails, so the error is discarded. The size is returned only afterwards, so an announcement
    // made during closing still counts.
    GError* error = nullptr;
    gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    return size;
}

GObjectPtr<GdkTexture> texture_from_bytes(const ImageBytes& bytes, std::string& error_out)
{
    // A few bytes can declare an image of billions of pixels: such an image is refused before it is decoded.
    if (auto size = declared_size(bytes); size && uint64_t(size->first) * uint64_t(size->second) > max_image_pixels) {
        error_out = too_large_text(uint64_t(size->first), uint64_t(size->second));
        return {};
    }
    // The bytes are copied here, so the caller's buffer need not outlive the texture.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_bytes(data, &error);
    g_bytes_unref(data);
    // The error text is written only on failure, and callers tell failure by the empty pointer.
    if (!texture)
        error_out = error_text(error, "the image could not be decoded");
    return GObjectPtr<GdkTexture>::adopt(texture);
}

// Consumes the caller's reference: the contents are copied out and the GBytes must not be used
// afterwards.
ImageBytes take_bytes(GBytes* bytes)
{
    gsize length = 0;
    auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &length));
    ImageBytes out(data, data + length);
    g_bytes_unref(bytes);
    return out;
}

EventData boxed(auto value)
{
    return std::make_shared<qel::ErasedBox>(qel::ErasedBox::of(std::move(value)));
}

// Keeps the image under the handle; the entry it replaces is released after the table is.
void keep(uint64_t handle, KeptImage image)
{
    // Declared before the borrow so that it is destroyed after it, locals being destroyed in
    // reverse order. Dropping the last reference to an old texture therefore cannot run code while
    // the table is still borrowed.
    KeptImage replaced;
    auto table = image_table().borrow_mut();
    // Indexing creates an empty entry for a new handle, so first use and replacement take the same
    // path.
    auto& slot = (*table)[handle];
    replaced = std::move(slot);
    slot = std::move(image);
}

void report_exported(uint64_t request_id, ImageExportResult result)
{
    toolkit_dispatch_event(no_target, event::ImageExported { boxed(std::move(result)), request_id });
}

std::unexpected<ImageExportError> cannot_encode()
{
    return std::unexpected(ImageExportError::CannotEncode);
}

// Encodes from the texture when no size limit is given for PNG or TIFF, and otherwise from the
// pixbuf, shrunk if needed. The kept image itself is not changed.
[[nodiscard]] ImageExportResult encode(uint64_t handle, const ImageExportOptions& options)
{
    GObjectPtr<GdkTexture> texture;
    GObjectPtr<GdkPixbuf> pixbuf;
    {
        // The borrow lasts only for this block. The local references keep both objects alive, so
        // the slow encoding runs with the table free.
        auto table = image_table().borrow();
        auto it = table->find(handle);
        if (it == table->end())
            return std::unexpected(ImageExportError::NoImage);
        texture = it->second.texture;
        pixbuf = it->second.pixbuf;
    }
    const char* type = nullptr;
    switch (options.format) {
    case ImageFormat::Png:
        type = "png";
        break;
    case ImageFormat::Jpeg:
        type = "jpeg";
        break;
    case ImageFormat::Bmp:
        type = "bmp";
        break;
    case ImageFormat::Tiff:
        type = "tiff";
        break;
    // A format without an encoder here, such as Unknown, is refused before any work is done.
    default:
        return cannot_encode();
    }
    // These two formats are written straight from the texture and so work even when no pixbuf
    // could be made.
    if (!options.max_size) {
        if (options.format == ImageFormat::Png)
            return take_bytes(gdk_texture_save_to_png_bytes(texture.get()));
        if (options.format == ImageFormat::Tiff)
            return take_bytes(gdk_texture_save_to_tiff_bytes(texture.get()));
    } else if (pixbuf) {
        // The size is the most the image may take: it shrinks, keeping its proportions, and never grows.
        double width = gdk_pixbuf_get_width(pixbuf.get());
        double height = gdk_pixbuf_get_height(pixbuf.get());
        if (width > 0 && height > 0) {
            auto [max_width, max_height] = *options.max_size;
            // The tighter side decides: 4000 × 3000 limited to 1000 × 1000 gives min(0.333, 0.25)
            // = 0.25, hence 1000 × 750. A ratio that is not a number counts as 1 and leaves the
            // size alone.
            double ratio = std::min(max_height / height, max_width / width);
            if (std::isnan(ratio))
                ratio = 1;
            if (ratio < 1) {
                // A thin image must keep at least one pixel: 1000 × 1 at ratio 0.1 rounds to 100 ×
                // 0 and becomes 100 × 1. A limit of zero or less ends at 1 × 1.
                int scaled_width = std::max(1, qel::saturating_cast<int>(std::round(width * ratio)));
                int scaled_height = std::max(1, qel::saturating_cast<int>(std::round(height * ratio)));
                // Only the local reference is replaced, so the table keeps the full-size pixbuf.
                pixbuf = GObjectPtr<GdkPixbuf>::adopt(
                    gdk_pixbuf_scale_simple(pixbuf.get(), scaled_width, scaled_height, GDK_INTERP_BILINEAR));
                if (!pixbuf)
                    return cannot_encode();
            }
        }
    }
    if (!pixbuf)
        return cannot_encode();
    // Declared outside the block below because the values array points into this string until the
    // save call returns. Both arrays end in null, which is how that call finds their length.
    std::string quality_text;
    char* keys[] = { const_cast<char*>("quality"), nullptr };
    char* values[] = { nullptr, nullptr };
    bool with_quality = options.format == ImageFormat::Jpeg && options.quality;
    if (with_quality) {
        // Maps 0 … 1 to the encoder's 0 … 100: 0.85 gives "85", 1.7 is clamped to "100", and a
        // value that is not a number gives "0".
        double quality = std::isnan(*options.quality) ? 0 : std::clamp(*options.quality, 0.0, 1.0);
        quality_text = qel::format_integer(qel::saturating_cast<int>(std::round(quality * 100)));
        values[0] = quality_text.data();
    }
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_bufferv(pixbuf.get(), &buffer, &length, type, with_quality ? keys : nullptr,
            with_quality ? values : nullptr, &error)) {
        g_clear_error(&error);
        return cannot_encode();
    }
    ImageBytes out(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + length);
    g_free(buffer);
    return out;
}

// The bitmap of the drawing, or the reason there is none.
[[nodiscard]] std::expected<KeptImage, std::string> draw_bitmap(
    const DrawingCommands& drawing, double width, double height, double scale)
{
    // The side check guarantees that the later casts to int fit, and the product is taken in 64
    // bits, where two sides below 2^31 cannot overflow.
    auto [pixel_width, pixel_height] = qel_spec::scaled_pixel_size(width, height, scale);
    constexpr uint32_t largest_side = uint32_t(1) << 31;
    if (pixel_width >= largest_side || pixel_height >= largest_side
        || uint64_t(pixel_width) * uint64_t(pixel_height) > max_image_pixels)
        return std::unexpected(too_large_text(pixel_width, pixel_height));
    if (pixel_width == 0 || pixel_height == 0)
        return std::unexpected(std::string("the image has no area"));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(pixel_width), int(pixel_height));
    // Destroys the surface on each way out, the error returns included.
    auto destroy_surface = qel::ScopeGuard([surface] { cairo_surface_destroy(surface); });
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string(cairo_status_to_string(cairo_surface_status(surface))));
    cairo_t* cr = cairo_create(surface);
    // Commands are given in unscaled units: at scale 2 a point at 100 lands on pixel 200.
    cairo_scale(cr, scale, scale);
    paint_drawing(cr, drawing);
    // Cairo keeps the first error in the context, so one check after painting covers all commands,
    // but it must be read before the context is destroyed.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string(cairo_status_to_string(status)));
    // Pending drawing has to reach memory before the pixels are read. They are then copied into
    // the GBytes, so the texture does not depend on the surface.
    cairo_surface_flush(surface);
    int stride = cairo_image_surface_get_stride(surface);
    GBytes* pixels = g_bytes_new(cairo_image_surface_get_data(surface), size_t(stride) * pixel_height);
    // Cairo's ARGB32 lies in memory as premultiplied B, G, R, A on little-endian machines.
    auto texture = GObjectPtr<GdkTexture>::adopt(gdk_memory_texture_new(
        int(pixel_width), int(pixel_height), GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, pixels, size_t(stride)));
    g_bytes_unref(pixels);
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_texture(texture.get()));
    // There is no encoded source, so the format is Unknown, and alpha is true because the surface
    // has an alpha channel. The width and height are in pixels, after scaling.
    return KeptImage { std::move(texture), std::move(pixbuf),
        ImageInfo { pixel_width, pixel_height, scale, ImageFormat::Unknown, true } };
}

} // namespace

// Answers with one CaptureReady event in either case. On failure nothing is stored, so an image
// already under the handle stays.
void decode_image(uint64_t request_id, uint64_t handle, ImageBytes bytes)
{
    auto report = [request_id](qel_core::app::NativeImageResult result) {
        toolkit_dispatch_event(no_target, event::CaptureReady { request_id, boxed(std::move(result)) });
    };
    std::string error;
    GObjectPtr<GdkTexture> texture = texture_from_bytes(bytes, error);
    if (!texture) {
        report(std::unexpected(std::move(error)));
        return;
    }
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_texture(texture.get()));
    ImageInfo info;
    info.width = uint32_t(std::max(0, gdk_texture_get_width(texture.get())));
    info.height = uint32_t(std::max(0, gdk_texture_get_height(texture.get())));
    info.scale = 1.0;
    info.format = qel_spec::image_format_from_bytes(bytes);
    // Without a pixbuf to ask, the image is taken to have alpha.
    info.alpha = !pixbuf || gdk_pixbuf_get_has_alpha(pixbuf.get());
    // The image is stored before the event goes out, so whoever handles the event can already use
    // the handle.
    keep(handle, KeptImage { std::move(texture), std::move(pixbuf), info });
    report(qel_core::app::NativeImage { handle, info });
}

void render_canvas_bitmap(
    uint64_t request_id, uint64_t handle, const DrawingCommands& drawing, double width, double height, double scale)
{
    qel_core::app::NativeImageResult result;
    if (auto bitmap = draw_bitmap(drawing, width, height, scale)) {
        // The info is copied into the result before the bitmap is moved into the table.
        result = qel_core::app::NativeImage { handle, bitmap->info };
        keep(handle, std::move(*bitmap));
    } else {
        result = std::unexpected(std::move(bitmap.error()));
    }
    toolkit_dispatch_event(no_target, event::CaptureDrawn { request_id, boxed(std::move(result)) });
}

std::optional<ImageInfo> image_info(uint64_t handle)
{
    auto table = image_table().borrow();
    auto it = table->find(handle);
    if (it == table->end())
        return std::nullopt;
    return it->second.info;
}

void release_image(uint64_t handle)
{
    // Outlives the borrow, as in keep, so the objects are released once the table is free. An
    // unknown handle does nothing, and textures handed out earlier live on through their own
    // references.
    std::optional<KeptImage> released;
    auto table = image_table().borrow_mut();
    if (auto node = table->extract(handle))
        released = std::move(node.mapped());
}

// Returns a new reference that the caller must release, or null for an unknown handle.
GdkTexture* image_texture(uint64_t handle)
{
    auto table = image_table().borrow();
    auto it = table->find(handle);
    if (it == table->end())
        return nullptr;
    return GDK_TEXTURE(g_object_ref(it->second.texture.get()));
}

// Encoding runs within this call, and its outcome, error or bytes, is sent as the event.
void export_image(uint64_t request_id, uint64_t handle, const ImageExportOptions& options)
{
    report_exported(request_id, encode(handle, options));
}

} // namespace qel_toolkit_gtk::services
