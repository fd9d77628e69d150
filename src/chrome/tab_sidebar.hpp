// The window's tab sidebar: the open tabs as a list beside the pages in a wide window, in tab order, each row the tab
// strip's own tab button (its title, icon, close button, menu and drag), the list's selection bound to the selected
// tab both ways. While it shows, the tab strip stands aside. Never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_pieces/piece.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

// The sidebar is shown from this width class on (1600 pixels and wider, so a window of the default size keeps the
// strip with its new-tab and application-menu buttons): below it the tab strip lists the tabs.
inline constexpr uint8_t tab_sidebar_width_class = 4;
inline constexpr double tab_sidebar_width = 240;

// Whether the chrome's window shows the tab sidebar (tracked); a window without size classes does not.
bool tab_sidebar_shown(const Chrome& chrome);

// The sidebar list alone: one row per id of the tab order, keyed by the tab's number.
PieceBox build_tab_sidebar(const Chrome& chrome);

// `content` with the sidebar at its leading edge while the window shows it.
PieceBox with_tab_sidebar(const Chrome& chrome, PieceBox content);

// The list's bound value: the row key of the selected tab's number, none without a selected tab or with an id that is
// no number.
std::optional<uint64_t> tab_sidebar_selected_key(const Browser& browser);
// The list's own selection written back: selects the open tab with that row key; none changes nothing.
void tab_sidebar_select(const Browser& browser, std::optional<uint64_t> key);

} // namespace qelapp::chrome
