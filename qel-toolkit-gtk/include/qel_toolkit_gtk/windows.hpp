// The window shell's pure rules: what a window description becomes, the cursor names, the launcher values and the
// resize edges. No toolkit header: the tree and the tests use them without a display.
#pragma once

#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_spec/window_spec.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qel_toolkit_gtk {

using qel_core::tree::WindowOptions;

// The window a framework window description asks for. The title bar style stays the standard header bar: the
// description has no field for the others.
inline WindowOptions window_options_from_spec(const qel_spec::WindowSpec& spec)
{
    WindowOptions options;
    options.title = spec.title;
    options.width = spec.default_width;
    options.height = spec.default_height;
    options.min_size = spec.min_size;
    options.hidden = spec.start_hidden != 0;
    options.resizable = spec.resizable != 0;
    options.decorated = spec.decorated != 0;
    options.material = spec.background_style;
    return options;
}

// One later change to an open window. Sizes are logical pixels; an absent minimum size lifts the minimum.
namespace window_update {
using Size = std::optional<std::pair<double, double>>;
struct DefaultSize {
    Size size;
};
struct MinimumSize {
    Size size;
};
struct Resizable {
    bool on { false };
};
struct Minimisable {
    bool on { false };
};
struct Maximisable {
    bool on { false };
};
struct Closable {
    bool on { false };
};
struct Visible {
    bool on { false };
};
} // namespace window_update
using WindowUpdate = std::variant<window_update::DefaultSize, window_update::MinimumSize, window_update::Resizable,
    window_update::Minimisable, window_update::Maximisable, window_update::Closable, window_update::Visible>;

// CSS cursor names by predefined cursor; `Default` (and any number past the table) is the inherited cursor.
inline constexpr std::array<std::string_view, 25> cursor_names = { "", "pointer", "text", "vertical-text", "crosshair",
    "move", "grab", "grabbing", "not-allowed", "wait", "progress", "help", "context-menu", "copy", "alias", "cell",
    "zoom-in", "zoom-out", "none", "ns-resize", "ew-resize", "nesw-resize", "nwse-resize", "col-resize", "row-resize" };

// The cursor name to set, or none to clear the widget's cursor.
inline std::optional<std::string> cursor_name(const qel_core::tree::Cursor& cursor)
{
    if (auto* shape = std::get_if<qel_core::tree::CursorShape>(&cursor)) {
        size_t index = size_t(*shape);
        if (*shape == qel_core::tree::CursorShape::Default || index >= cursor_names.size())
            return std::nullopt;
        return std::string(cursor_names[index]);
    }
    if (auto* name = std::get_if<std::string>(&cursor))
        return *name;
    return std::nullopt;
}

// The values last sent to the launcher entry.
struct LauncherProps {
    std::optional<int64_t> count;
    std::optional<double> progress;
    std::optional<bool> urgent;
    bool operator==(const LauncherProps&) const = default;
};
// The values as the shell's log lines show them, for example
// LauncherProps { count: Some(3), progress: None, urgent: Some(true) }
std::string launcher_props_debug(const LauncherProps& props);

// A launcher badge: absent, a count, or a kind this desktop cannot show (text, dot).
struct LauncherText {
    std::string text;
};
using LauncherBadge = std::variant<std::monostate, int64_t, LauncherText>;

// The values after a badge change; none when the badge cannot be shown and nothing is to be sent.
inline std::optional<LauncherProps> launcher_with_badge(LauncherProps last, const LauncherBadge& badge)
{
    if (std::holds_alternative<LauncherText>(badge))
        return std::nullopt;
    if (auto* count = std::get_if<int64_t>(&badge))
        last.count = *count != 0 ? std::optional<int64_t>(*count) : std::nullopt;
    else
        last.count.reset();
    return last;
}

// The values after a progress change: kinds 0 and 1 hide the progress, 2 and 3 show it, 4 and above also ask for
// attention.
inline LauncherProps launcher_with_progress(LauncherProps last, uint64_t kind, double value)
{
    last.progress = kind >= 2 ? std::optional<double>(value) : std::nullopt;
    last.urgent = kind >= 4 ? std::optional<bool>(true) : std::nullopt;
    return last;
}

// The launcher's desktop id: QEL_APP_ID when set and not empty.
std::string launcher_desktop_id();
// Interface thread: keeps the values and sends them to the desktop's launcher entry over the session bus; without a
// bus nothing is sent and nothing is reported.
void set_launcher_props(LauncherProps props);
LauncherProps last_launcher_props();

// Resize edges, numbered as the toolkit's surface edges; none inside the window.
inline constexpr double resize_border = 6;
inline std::optional<uint8_t> resize_edge_at(double x, double y, double width, double height)
{
    bool top = y < resize_border;
    bool bottom = y > height - resize_border;
    bool left = x < resize_border;
    bool right = x > width - resize_border;
    if (top)
        return left ? 0 : right ? 2 : 1;
    if (bottom)
        return left ? 5 : right ? 7 : 6;
    if (left)
        return 3;
    if (right)
        return 4;
    return std::nullopt;
}

inline constexpr std::array<std::string_view, 8> resize_cursor_names
    = { "nw-resize", "n-resize", "ne-resize", "w-resize", "e-resize", "sw-resize", "s-resize", "se-resize" };

// The decoration layout with the buttons the window does not allow left out, both sides of the ':' alike.
std::string filter_decoration_layout(std::string_view layout, bool closable, bool minimisable, bool maximisable);

} // namespace qel_toolkit_gtk
