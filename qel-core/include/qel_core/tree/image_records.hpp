// What the tree and the toolkit exchange about native images: the description of an image kept under a handle, how
// an export is asked for, and the answers that come back as events. Records only; never calls the toolkit.
#pragma once

#include "qel_spec/capture.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_core::tree {

using ImageBytes = std::vector<uint8_t>;
using ImageFormat = qel_spec::ImageFormat;

// A native image kept under a handle: its pixel size, its scale, the format its bytes were in (unknown for a drawn
// image) and whether it has an alpha channel.
struct ImageInfo {
    uint32_t width { 0 };
    uint32_t height { 0 };
    double scale { 1.0 };
    ImageFormat format { ImageFormat::Unknown };
    bool alpha { false };
    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};

// How an image is encoded: the format, a JPEG quality from 0 to 1 when set, and when set the largest size the image
// may take (it shrinks to fit, keeping its proportions, and never grows).
struct ImageExportOptions {
    ImageFormat format { ImageFormat::Png };
    std::optional<double> quality;
    std::optional<std::pair<double, double>> max_size; // width, height
};

enum class ImageExportError : uint8_t {
    CannotEncode = 1, // the format cannot be written, or encoding failed
    NoImage = 3, // nothing is kept under the handle
};

inline std::string_view text(ImageExportError error)
{
    return error == ImageExportError::NoImage ? "no image under the handle" : "the image could not be encoded";
}

// The answer an image export event carries.
using ImageExportResult = std::expected<ImageBytes, ImageExportError>;
// The answer a PDF export event carries: the document's bytes, or the drawing library's error text.
using PdfExportResult = std::expected<std::vector<uint8_t>, std::string>;

} // namespace qel_core::tree
