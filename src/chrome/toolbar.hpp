// The toolbar of a browser window in its three forms: the full toolbar of a wide window (navigation buttons, the
// address field, the page buttons, the page menu's and the main menu's), the compact bottom bar of a narrow one (the
// main menu's button last), and the mini bar that stands in for the bars while scrolling hid them. The builders take no
// condition and always build the same items; which form a region shows is the window's business. Every closure reads
// the selected tab when it runs. Never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_model/records.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/piece.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

PieceBox build_toolbar(const Chrome& chrome);
PieceBox build_compact_toolbar(const Chrome& chrome);
PieceBox build_mini_bar(const Chrome& chrome);

// Adds or removes the bookmark of the selected tab's page; nothing without a page.
void toggle_bookmark_of_selected_tab(const Chrome& chrome);
// Whether the page's canonical address (fragment dropped; http, https and file only) is among the bookmarks.
bool page_is_bookmarked(std::string_view url, const std::vector<qel_model::BookmarkRecord>& bookmarks);
// Opens a new tab in the foreground and starts editing its address.
void open_new_tab(const Chrome& chrome);
// Starts editing the address of the tab just opened and selected, in the same turn.
void begin_new_tab_edit(const Chrome& chrome);
// Opens the selected tab's find bar when it has a page.
void open_find_bar(const Chrome& chrome);

// The entries of the page ("more") menu and the compact toolbar's library menu, computed when the menu opens.
std::vector<qel_pieces::MenuItem> page_menu_entries(const Chrome& chrome);
std::vector<qel_pieces::MenuItem> library_menu_entries(const Chrome& chrome);

} // namespace qelapp::chrome
