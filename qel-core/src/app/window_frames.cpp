/*
 * Remembers window positions and sizes in one text file in the application's configuration
 * directory. A line holds a key, four numbers and a flag, separated by TABs. A lookup parses lines
 * until the key matches, and a save rewrites the whole file with the key's old line left out and a
 * new one at the end. Nothing is cached, so both read the file each time.
 */
#include "qel_core/app/window_frames.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/file_io.hpp"
#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_spec/app_dirs.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qel_core::frames {

namespace { } // namespace

std::optional<std::filesystem::path> window_frames_path()
{
    auto dir = qel_spec::app_config_dir();
    if (!dir)
        return std::nullopt;
    return *dir / window_frames_file_name;
}

// A missing directory, an unreadable file and text that is not UTF-8 all give an empty list. The
// text a, CR, LF, b gives the lines a and b: the CR is dropped, and the last line needs no line
// feed.
std::vector<std::string> read_window_frame_lines()
{
    auto path = window_frames_path();
    if (!path)
        return {};
    auto text = qel::files::read_whole(*path);
    if (!text || !qel::utf8::is_valid(*text))
        return {};
    std::vector<std::string> lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// The returned key points into the line passed in, so that line has to outlive it. Fields past the
// sixth are ignored, a width or height of 0 or less rejects the line, and a flag other than the
// text 1 reads as 0.
std::optional<std::pair<std::string_view, WindowFrame>> parse_window_frame_line(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() < 6)
        return std::nullopt;
    double numbers[4];
    for (size_t i = 0; i < 4; ++i) {
        auto number = qel::parse_float(fields[i + 1]);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    WindowFrame frame { numbers[0], numbers[1], numbers[2], numbers[3], uint8_t(fields[5] == "1" ? 1 : 0) };
    if (frame.width <= 0 || frame.height <= 0)
        return std::nullopt;
    return std::pair { fields[0], frame };
}

std::optional<WindowFrame> lookup_window_frame(std::string_view key)
{
    for (const std::string& line : read_window_frame_lines()) {
        auto parsed = parse_window_frame_line(line);
        if (parsed && parsed->first == key)
            return parsed->second;
    }
    return std::nullopt;
}

// A TAB would shift the fields and a line feed would cut the line in two, so such a key could not
// be read back.
bool is_storable_window_key(std::string_view key)
{
    return key.find('\t') == std::string_view::npos && key.find('\n') == std::string_view::npos;
}

void save_window_frame(std::string_view key, const WindowFrame& frame)
{
    if (!is_storable_window_key(key)) {
        QEL_LOG_WARN(window_frames_log_target,
            "remembered window frame not saved: the window key {} contains a TAB or a line feed",
            qel::debug_quote(key));
        return;
    }
    auto path = window_frames_path();
    if (!path)
        return;
    std::string text;
    for (const std::string& line : read_window_frame_lines()) {
        auto parsed = parse_window_frame_line(line);
        // Lines that do not parse are kept and just those with this key are dropped, so the key
        // ends up in the file once.
        if (parsed && parsed->first == key)
            continue;
        text += line;
        text += '\n';
    }
    text += key;
    for (double number : { frame.x, frame.y, frame.width, frame.height }) {
        text += '\t';
        text += qel::format_shortest(number);
    }
    text += '\t';
    text += qel::format_integer(frame.flag);
    text += '\n';

    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
        return;
    if (auto replaced = qel::files::replace_file(*path, text); !replaced)
        QEL_LOG_DEBUG(window_frames_log_target, "remembered window frame not saved: {}", replaced.error().message());
}

} // namespace qel_core::frames
