// The framework's fixed vocabulary of built-in symbols and their drawings: one even-odd filled path on a 24 by 24
// grid, as SVG text or as a cached file. The cache lives in a per-user folder (mode 0700) under the temporary
// directory; links are refused and a file whose content differs is rewritten, so nothing another user placed there
// is ever handed to the toolkit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel_spec {

enum class Symbol : uint8_t {
    Add = 0,
    Remove = 1,
    Delete = 2,
    Edit = 3,
    New = 4,
    Open = 5,
    Save = 6,
    Print = 7,
    Refresh = 8,
    Search = 9,
    Share = 10,
    Settings = 11,
    Info = 12,
    Star = 13,
    Bookmark = 14,
    Back = 15,
    Forward = 16,
    Up = 17,
    Down = 18,
    Home = 19,
    Sidebar = 20,
    Filter = 21,
    Sort = 22,
    More = 23,
    Play = 24,
    Pause = 25,
    Stop = 26,
    Camera = 27,
    Code = 28,
    Light = 29,
    Dark = 30,
    Auto = 31,
    ZoomIn = 32,
    ZoomOut = 33,
    ZoomReset = 34,
    Undo = 35,
    Redo = 36,
    Copy = 37,
    Cut = 38,
    Paste = 39,
    Mail = 40,
    Folder = 41,
    Document = 42,
    Check = 43,
    Close = 44,
    Warning = 45,
    Rectangle = 46,
    Oval = 47,
    Circle = 48,
    CircleFilled = 49,
    Line = 50,
    Group = 51,
    Ungroup = 52,
    Text = 53,
    Location = 54,
    Tabs = 55,
    Book = 56,
    History = 57,
};

inline constexpr uint8_t symbol_count = 58;

// The symbol's name ("Add", "ZoomIn"), also its file name stem; none above 57.
std::optional<std::string_view> symbol_name(uint8_t number);

std::optional<std::string_view> symbol_path_data(uint8_t number);
std::optional<std::string> symbol_svg(uint8_t number);
std::optional<std::filesystem::path> symbol_svg_cached(uint8_t number);

inline std::optional<std::string_view> symbol_path_data(Symbol symbol)
{
    return symbol_path_data(static_cast<uint8_t>(symbol));
}
inline std::optional<std::string> symbol_svg(Symbol symbol)
{
    return symbol_svg(static_cast<uint8_t>(symbol));
}
inline std::optional<std::filesystem::path> symbol_svg_cached(Symbol symbol)
{
    return symbol_svg_cached(static_cast<uint8_t>(symbol));
}

} // namespace qel_spec
