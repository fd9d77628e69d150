// The GTK side of the tree's queries, captures and exports; the backend forwards to these one to one. Interface
// thread only.
#pragma once

#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_toolkit_gtk/export_records.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_toolkit_gtk::services {

using qel_core::tree::ImageBytes;
using qel_core::tree::ImageResult;

// The most pixels (width × height) an image may have to be decoded or encoded: 32 Mi, as the captures' reader allows.
inline constexpr uint64_t max_image_pixels = uint64_t(1) << 25;

// The image table: decoding and drawing keep {texture, pixbuf, info} under the handle; they answer to no node with a
// `CaptureReady` (decoded) or `CaptureDrawn` (drawn) event holding a `NativeImageResult` for the request id.
void decode_image(uint64_t request_id, uint64_t handle, ImageBytes bytes);
// Draws at width × scale by height × scale pixels.
void render_canvas_bitmap(uint64_t request_id, uint64_t handle, const qel_core::tree::DrawingCommands& drawing,
    double width, double height, double scale);
std::optional<qel_core::tree::ImageInfo> image_info(uint64_t handle);
void release_image(uint64_t handle);
// A new reference to the texture kept under the handle, or null.
GdkTexture* image_texture(uint64_t handle);

// Encodes the image kept under the handle and answers with an `ImageExported` event holding an `ImageExportResult`.
void export_image(uint64_t request_id, uint64_t handle, const qel_core::tree::ImageExportOptions& options);
// Answers with a `PdfExported` event holding a `PdfExportResult`.
void export_pdf(uint64_t request_id, const qel_core::tree::PdfDocument& document);

std::vector<qel_core::tree::FontFamily> font_families();
std::shared_ptr<qel_core::tree::FontMetrics> font_metrics(
    std::string_view text, const qel_core::tree::FontDescription& font);

// Arms a one-shot after-paint watch on the widget's frame clock (main content: `main_content`, the main window when
// null) and reports `request` to no node once the frame is painted; asking again for the same request arms nothing.
[[nodiscard]] std::expected<void, std::string> after_next_paint(
    GtkWidget* widget, GtkWidget* main_content, uint32_t request);

qel_core::tree::NativeState read_native_state(GtkWidget* widget);

} // namespace qel_toolkit_gtk::services
