// The window's tabs shown all at once: the tab view (the framework's document tabs, which the toolkit shows as a tab
// bar over the pages), the tab buttons of the tab sidebar, and the tab overview with its cards. All read the browser
// core's tab order and selection and act through its tab operations; ids that no longer name a tab give empty pieces
// and do nothing. Never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "chrome/pieces.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::chrome {

// A tab's button, as the tab sidebar lists it: it selects, closes, drags its tab and takes drops of the window's tabs.
// An id that does not parse counts as 0 (which names no tab).
PieceBox build_tab_button(const Chrome& chrome, std::string_view id);

// Back over the tab pages: enabled while the selected tab can go back in its history, and going back there.
qel::SharedFn<bool()> selected_tab_back_enabled(const Browser& browser);
qel::SharedFn<void()> selected_tab_back(const Browser& browser);

// The window's tab view: one tab per id of the tab order, each tab's page built once and kept while the tab lives (a
// tab's web view keeps its page, scroll position and form state across selections), the selected one shown; its tab
// bar shows in a wide window without the tab sidebar. A dismissal of its overview lowers the window's overview flag,
// which `overlay` mirrors.
struct TabList {
    PieceBox piece;
    Signal<bool> overlay;
};
TabList build_tab_list(const Chrome& chrome);

// The overview of the tabs of the window `window`, whose size classes choose its columns.
PieceBox build_tab_overview(const Chrome& chrome, qel_pieces::NodeId window);
PieceBox build_tab_card(const Chrome& chrome, std::string_view id);

// The overview's columns: 2 in a compact window, else 4 (read tracked); and its lines, the order cut into runs of that
// many ids.
size_t overview_columns(qel_pieces::NodeId window);
std::vector<std::vector<std::string>> overview_lines(const std::vector<std::string>& order, size_t columns);
// A line's key: its ids joined with ",".
std::string overview_line_key(const std::vector<std::string>& line);

// The overview flag's two effects under the current owner: the window's flag copied into the overlay flag after the
// first run, and a false overlay flag lowering the window's flag.
void tab_overview_effects(const Browser& browser, Signal<bool> overlay);

// A tab overview cell's tap: selects the tab when it is still open, then closes the overview.
void overview_cell_tap(const Browser& browser, browser::TabId id);

// Control+Tab and Control+Shift+Tab select the next and the previous tab; answers whether it took the key.
bool tab_switch_shortcut(const Browser& browser, std::string_view key, KeyModifiers modifiers);

// A tab button's colours.
Color tab_button_fill(bool selected);
Color tab_button_overlay(bool selected, bool hovered);

} // namespace qelapp::chrome
