// Copies plain text to the desktop clipboard through `wl-copy` (Wayland) or `xclip` (X11), each tried when the
// other fails. The tool runs from an argument vector with the text on its standard input: no shell ever sees the
// text. Blocks until the tool exits; logs nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qel_part_preferences {

bool copy_text_to_clipboard(std::string_view text);

// Runs one tool found through PATH with `arguments` after the program name; true when it exited with status 0.
bool run_clipboard_tool(const std::string& program, std::span<const std::string> arguments, std::string_view text);

} // namespace qel_part_preferences
