// Backend-independent pieces of capturing: the capture scale, the pixel size of a scaled rendering, the checkpoint
// that records whether a requested frame has been painted, and small tables the backend consults (image formats by
// their first bytes, piece kind codes, digit keys). Never calls the toolkit.
#pragma once

#include "qel_base/borrow_cell.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_spec {

// QEL_CAPTURE_SCALE when it reads as a finite number in 0.5..4.0; read afresh on every call.
std::optional<double> capture_scale();

std::pair<uint32_t, uint32_t> scaled_pixel_size(double width, double height, double scale);

enum class PaintState : uint8_t {
    Pending = 0,
    Painted = 1,
};

struct PaintCheckpointState {
    bool active { false };
    uint32_t request_id { 0 };
    PaintState state { PaintState::Pending };
};

// Shared between the frame-clock callback and the code that polls it.
using PaintCheckpoint = std::shared_ptr<qel::BorrowCell<PaintCheckpointState>>;

PaintCheckpoint make_paint_checkpoint();
bool begin_paint_checkpoint(const PaintCheckpoint& checkpoint, uint32_t request_id);
void mark_painted(const PaintCheckpoint& checkpoint, uint32_t request_id);
bool poll_paint_checkpoint(const PaintCheckpoint& checkpoint);
// What the automation asks of the checkpoints of this thread: how often a toolkit has begun one (a count that never
// moves means the toolkit watches no paints), and whether a frame was painted for a request since it was first asked
// for (the most recent requests are kept).
uint64_t paint_checkpoints_begun();
bool paint_checkpoint_reached(uint32_t request_id);

enum class ImageFormat : uint8_t {
    Png = 0,
    Jpeg = 1,
    WebP = 2,
    Gif = 3,
    Bmp = 4,
    Tiff = 5,
    Heif = 6,
    Unknown = 255,
};

ImageFormat image_format_from_bytes(std::span<const uint8_t> bytes);

inline constexpr uint8_t piece_kind_unknown = 255;
uint8_t piece_kind_code(std::string_view kind);
bool kind_aligns_by_baseline(std::string_view kind);

std::optional<std::string> digit_key_text(char32_t character);

// The shared-bytes form of an image data source.
using SharedImageBytes = std::shared_ptr<const std::vector<uint8_t>>;
SharedImageBytes shared_bytes_source(std::vector<uint8_t> bytes);

} // namespace qel_spec
