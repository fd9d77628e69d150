// What the library's views hand to the chrome: the favourites tile's menu and the page-actions group behind the share
// button. Actions act on the record's id, never on a position in a list that a filter may have changed. Never calls
// the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_pieces/menus.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qelapp::chrome {

// "Open in New Tab" (selected, the library pane left alone) and "Remove Bookmark" (the bookmark with this id).
std::vector<qel_pieces::MenuItem> favourite_tile_menu(const Chrome& chrome, std::string url, int64_t bookmark_id);

// The share button's group: the bookmark toggle and find on page for the selected page; empty without a page.
std::vector<qel_pieces::MenuItem> bookmark_actions(const Chrome& chrome);

} // namespace qelapp::chrome
