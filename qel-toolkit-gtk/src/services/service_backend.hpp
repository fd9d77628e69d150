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

// The decoded-image table: decoding keeps {texture, pixbuf, info} under the key and reports the result to no node as
// a capture-ready event holding a `NativeImageResult`.
void decode_image(uint64_t key, ImageBytes bytes);
std::optional<qel_core::tree::ImageInfo> decoded_image_info(uint64_t key);
void release_decoded_image(uint64_t key);
// A new reference to the texture kept under the key, or null.
GdkTexture* decoded_texture(uint64_t key);

// Encodes the image (encoded bytes of any format the toolkit reads) in the format code (0 PNG, 1 JPEG, 4 BMP,
// 5 TIFF; the others cannot be written). A positive size is the most the image may take: larger images shrink to fit
// it, keeping their proportions. JPEG is written at the quality (0 to 100).
ImageResult export_image(const ImageBytes& image, uint8_t format, qel_core::layout::Size size, uint8_t quality);
// PNG bytes of the drawing painted on a transparent surface of the size.
ImageResult render_to_image(const qel_core::tree::DrawingCommands& drawing, qel_core::layout::Size size);
void export_pdf(const qel_core::tree::PdfDocument& document, qel_core::tree::PdfOutput& output);

std::vector<qel_core::tree::FontFamily> font_families();
std::shared_ptr<qel_core::tree::FontMetrics> font_metrics(
    std::string_view text, const qel_core::tree::FontDescription& font);

// Arms a one-shot after-paint watch on the widget's frame clock (main content: `main_content`, the main window when
// null) and reports `request` to no node once the frame is painted; asking again for the same request arms nothing.
std::expected<void, std::string> after_next_paint(GtkWidget* widget, GtkWidget* main_content, uint32_t request);
void watch_edge_overshoot(GtkWidget* widget, uint64_t node_word, uint64_t value);

qel_core::tree::NativeState read_native_state(GtkWidget* widget);

} // namespace qel_toolkit_gtk::services
