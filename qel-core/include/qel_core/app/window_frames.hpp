// Remembered window frames: one line per window key in "qel-windows.txt" in the application's configuration
// directory. Reads and rewrites that one file and nothing else; never reaches the node tree or the window table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_core::frames {

inline constexpr std::string_view window_frames_log_target = "qel_core::frames";
inline constexpr std::string_view window_frames_file_name = "qel-windows.txt";

struct WindowFrame {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    // 1 when the window was maximized when its frame was recorded; kept under this name in the file's records.
    uint8_t flag { 0 };
    bool maximized() const { return (flag & 1) != 0; }
    friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// "qel-windows.txt" in the configuration directory, or none when the application has none.
std::optional<std::filesystem::path> window_frames_path();

// The file's lines without their endings; empty when there is no file or it is not UTF-8 text.
std::vector<std::string> read_window_frame_lines();
// The key and the frame of a valid line; none for a damaged one.
std::optional<std::pair<std::string_view, WindowFrame>> parse_window_frame_line(std::string_view line);
std::optional<WindowFrame> lookup_window_frame(std::string_view key);
// Whether a key can be stored: the file has no escaping, so a TAB or a line feed would not read back.
bool is_storable_window_key(std::string_view key);
// Records the frame under the key, replacing its earlier lines. Failures are logged at debug level; a key that cannot
// be stored is refused with a warning.
void save_window_frame(std::string_view key, const WindowFrame& frame);

} // namespace qel_core::frames
