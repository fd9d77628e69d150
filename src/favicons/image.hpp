// The two bounds on a favicon's size, each answerable on its own: the size its headers declare, read the way its
// decoder reads them, and the size the decoder announces before it allocates anything. Also the check that a stored
// icon is what the cache writes (one 64 × 64 decode, small enough for the interface thread). The rest is blocking
// work; nothing here touches the cache or the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qelapp::favicons::image {

struct Size {
    uint32_t width { 0 };
    uint32_t height { 0 };
    friend bool operator==(const Size&, const Size&) = default;
};

// The frame size a JPEG decoder takes: markers are found as the decoder finds them (stray bytes, fill bytes and a
// stuffed FF 00 are skipped, none of them is a segment), and the first frame header counts. None when no frame header
// comes before the scan.
std::optional<Size> jpeg_frame_size(std::string_view bytes);

// Decodes with gdk-pixbuf's loader for `type` without reading any header first: the decoder's own announcement of
// the size is the bound, and past it nothing is allocated. The decoded size, or none.
std::optional<Size> decoded_size(std::string_view bytes, const char* type);

// Whether the bytes are an icon as the cache stores them: a PNG that decodes whole at 64 × 64.
bool is_stored_icon(std::string_view bytes);

} // namespace qelapp::favicons::image
