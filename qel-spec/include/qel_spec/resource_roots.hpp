// Finds the application's images, vector drawings and fonts under the roots the environment names and beside the
// executable, and reads a font file's family and PostScript names. Reads the environment and the file system on
// every call; caches and writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_spec {

struct FontNames {
    std::string family;
    std::optional<std::string> postscript;
    friend bool operator==(const FontNames&, const FontNames&) = default;
};

// Names are relative to the asset roots: an absolute name or one with a ".." part finds nothing.
std::optional<std::filesystem::path> resolve_image_asset(std::string_view name);
std::optional<std::filesystem::path> resolve_svg_asset(std::string_view name);
std::optional<std::filesystem::path> font_root();
// The .ttf, .otf and .ttc files directly in the font root, in path order.
std::vector<std::filesystem::path> app_font_files();
// The name table of a TrueType or OpenType font, or of a collection's first font.
std::optional<FontNames> read_font_names(std::span<const uint8_t> bytes);

} // namespace qel_spec
