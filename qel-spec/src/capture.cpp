/*
 * Supports window capture and related lookups: reading the capture scale, tracking whether a
 * requested paint has happened, recognising image formats by their leading bytes, and mapping
 * piece kind names to codes. A checkpoint goes through begin_paint_checkpoint, then mark_painted,
 * then poll_paint_checkpoint. Beside the shared checkpoint cell, a thread-local record counts
 * begins and remembers recently painted requests, so those two queries answer only for the calling
 * thread.
 */
#include "qel_spec/capture.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qel_spec {

namespace {

// In code order 0 to 24.
constexpr auto piece_kinds = std::to_array<std::string_view>({
    "qel.container",
    "qel.label",
    "qel.button",
    "qel.toggle",
    "qel.slider",
    "qel.text_field",
    "qel.text_area",
    "qel.picker",
    "qel.divider",
    "qel.scroll",
    "qel.image",
    "qel.progress",
    "qel.canvas",
    "qel.nav",
    "qel.nav_page",
    "qel.nav_menu",
    "qel.list",
    "qel.list_cell",
    "qel.tree",
    "qel.cover",
    "qel.inspector",
    "qel.inspector_pane",
    "qel.split",
    "qel.split_pane",
    "qel.list_item",
});

bool starts_with(std::span<const uint8_t> bytes, size_t offset, std::string_view prefix)
{
    return bytes.size() >= offset + prefix.size()
        && std::memcmp(bytes.data() + offset, prefix.data(), prefix.size()) == 0;
}

} // namespace

std::optional<double> capture_scale()
{
    const char* value = std::getenv("QEL_CAPTURE_SCALE");
    if (!value || !qel::utf8::is_valid(value))
        return std::nullopt;
    // Text that does not parse, infinities, NaN and values outside 0.5 to 4.0 count as no scale;
    // both bounds are accepted.
    auto scale = qel::parse_double(qel::utf8::trim(value));
    if (!scale || !std::isfinite(*scale) || *scale < 0.5 || *scale > 4.0)
        return std::nullopt;
    return scale;
}

std::pair<uint32_t, uint32_t> scaled_pixel_size(double width, double height, double scale)
{
    // Rounds up so a partly covered pixel still gets room: 33 units at scale 1.5 are 49.5, hence
    // 50 pixels.
    return { qel::saturating_cast<uint32_t>(std::ceil(width * scale)),
        qel::saturating_cast<uint32_t>(std::ceil(height * scale)) };
}

PaintCheckpoint make_paint_checkpoint()
{
    return std::make_shared<qel::BorrowCell<PaintCheckpointState>>();
}

namespace {

constexpr size_t painted_kept = 64;

// The array is a ring of the last 64 painted ids, while painted_count keeps growing. The 65th id
// goes to slot 64 % 64 = 0 and overwrites the oldest.
struct PaintRecord {
    uint64_t begun { 0 };
    std::array<uint32_t, painted_kept> painted {};
    size_t painted_count { 0 };
};
thread_local PaintRecord t_paints;

} // namespace

uint64_t paint_checkpoints_begun()
{
    return t_paints.begun;
}

bool paint_checkpoint_reached(uint32_t request_id)
{
    // Only filled slots are searched; otherwise request id 0 would match the zero-filled array
    // before anything was painted.
    size_t kept = std::min(t_paints.painted_count, painted_kept);
    return std::find(t_paints.painted.begin(), t_paints.painted.begin() + kept, request_id)
        != t_paints.painted.begin() + kept;
}

// Beginning the active request again returns false and leaves its state alone, even when it is
// already Painted. A different id replaces the old request. The begin counter rises in both cases.
bool begin_paint_checkpoint(const PaintCheckpoint& checkpoint, uint32_t request_id)
{
    ++t_paints.begun;
    auto state = checkpoint->borrow_mut();
    if (state->active && state->request_id == request_id)
        return false;
    *state = { true, request_id, PaintState::Pending };
    return true;
}

void mark_painted(const PaintCheckpoint& checkpoint, uint32_t request_id)
{
    auto state = checkpoint->borrow_mut();
    // A late paint for a replaced request is ignored, and a second paint of the same request does
    // not add its id to the ring again.
    if (state->active && state->request_id == request_id && state->state == PaintState::Pending) {
        state->state = PaintState::Painted;
        t_paints.painted[t_paints.painted_count++ % painted_kept] = request_id;
    }
}

bool poll_paint_checkpoint(const PaintCheckpoint& checkpoint)
{
    return checkpoint->borrow()->state == PaintState::Painted;
}

ImageFormat image_format_from_bytes(std::span<const uint8_t> bytes)
{
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::Png;
    // Input this short can match only the two-byte BMP mark; zero or one byte is Unknown.
    if (bytes.size() < 3)
        return starts_with(bytes, 0, "BM") ? ImageFormat::Bmp : ImageFormat::Unknown;
    if (starts_with(bytes, 0, "\xff\xd8\xff"))
        return ImageFormat::Jpeg;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a"))
        return ImageFormat::Gif;
    if (starts_with(bytes, 0, "BM"))
        return ImageFormat::Bmp;
    if (bytes.size() < 4)
        return ImageFormat::Unknown;
    // The lengths are explicit because the marks contain a NUL byte, at which a plain literal
    // would end.
    if (starts_with(bytes, 0, std::string_view("II\x2a\0", 4))
        || starts_with(bytes, 0, std::string_view("MM\0\x2a", 4)))
        return ImageFormat::Tiff;
    if (bytes.size() >= 12 && starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP"))
        return ImageFormat::WebP;
    // The first four bytes hold the box size and are skipped. Only the major brand at offset 8 is
    // compared, not the compatible brands after it.
    if (bytes.size() >= 12 && starts_with(bytes, 4, "ftyp")) {
        for (std::string_view brand : { "mif1", "msf1", "heic", "heix" }) {
            if (starts_with(bytes, 8, brand))
                return ImageFormat::Heif;
        }
    }
    return ImageFormat::Unknown;
}

uint8_t piece_kind_code(std::string_view kind)
{
    for (size_t code = 0; code < piece_kinds.size(); ++code) {
        if (piece_kinds[code] == kind)
            return static_cast<uint8_t>(code);
    }
    return piece_kind_unknown;
}

bool kind_aligns_by_baseline(std::string_view kind)
{
    uint8_t code = piece_kind_code(kind);
    switch (code) {
    case 1: // label
    case 2: // button
    case 5: // text field
    case 6: // text area
    case 7: // picker
    case 18: // tree
        return true;
    default:
        // Code 24, "qel.list_item", is accepted here, as is any higher code.
        return code >= 24;
    }
}

std::optional<std::string> digit_key_text(char32_t character)
{
    if (character < U'0' || character > U'9')
        return std::nullopt;
    return std::string(1, static_cast<char>(character));
}

SharedImageBytes shared_bytes_source(std::vector<uint8_t> bytes)
{
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

} // namespace qel_spec
