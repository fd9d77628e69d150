// The chrome's symbolic icons as the build rendered them, at the one size the chrome shows them, so that GTK takes
// them as pictures and does not load the SVG renderer at start. They must never change what an icon looks like:
// they are drawn for one device pixel per point, so they stand in the icon theme only while every monitor has that
// scale, and the theme's own SVGs serve every other.
#pragma once

#include <filesystem>
#include <optional>

namespace qelapp::native {

// "icons" beside the program, where the build writes them; none when the build made none.
std::optional<std::filesystem::path> prerendered_icon_dir();

// Puts `dir` at the end of the default display's icon theme search path while every monitor is at scale 1 and
// takes it out while one is not, following monitors as they come, go and change; with no display open yet, from the
// moment one opens. A later folder's icon wins over an earlier one's of the same name in the same theme folder, so
// the pictures stand in for the theme's SVGs of those names. Calling it again for the same folder changes nothing.
void use_prerendered_icons(const std::filesystem::path& dir);

// Whether `dir` is in the default display's icon theme search path now.
bool prerendered_icons_in_use(const std::filesystem::path& dir);

} // namespace qelapp::native
