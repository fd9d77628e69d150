// The fields of the font and PDF records that the node tree passes through to the toolkit: the core only declares
// them, and the toolkit, which fills or reads them, settles their fields. Records only; never calls the toolkit.
#pragma once

#include "qel_core/tree/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel_core::tree {

// A font to measure text in; the toolkit's default font when no family is given.
struct FontDescription {
    std::optional<std::string> family;
    double size { 13 }; // absolute size in logical pixels
    uint16_t weight { 400 }; // 100 to 1000
    uint8_t style { 0 }; // 0 normal, 1 italic, 2 oblique
};

// Metrics of a laid-out text in logical pixels.
struct FontMetrics {
    double ink_x { 0 };
    double ink_y { 0 };
    double ink_width { 0 };
    double ink_height { 0 };
    double logical_width { 0 };
    double logical_height { 0 };
    double baseline { 0 };
    double cap_height { 0 };
};

// One page in PDF points, drawn with its drawing commands.
struct PdfPage {
    DrawingCommands drawing;
    double width { 0 };
    double height { 0 };
};

struct PdfDocument {
    std::vector<PdfPage> pages;
    std::optional<std::string> title;
    std::optional<std::string> author;
};

} // namespace qel_core::tree
