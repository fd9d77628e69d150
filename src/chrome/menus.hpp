// The window's menus: the menu bar (File, Edit, View, History, Bookmarks, Tabs), the page menu of the toolbar's "more"
// button, the application menu, the per-site blocking submenu both of those hold, a tab's context menu and the tabs
// button's menu. Pure builders over the window's chrome: labels, enabled and checked rules read state tracked, so an
// open menu follows it; actions read what they act on when they run and do nothing without a selected tab. Never
// calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_pieces/menus.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qelapp::chrome {

using qel_pieces::MenuItem;

std::vector<MenuItem> build_menu_bar(const Chrome& chrome);
std::vector<MenuItem> build_page_menu(const Chrome& chrome);
std::vector<MenuItem> build_app_menu(const Chrome& chrome);
std::vector<MenuItem> build_blocking_menu(const Chrome& chrome);
// Acts on the tab it was built for, not on the selected tab.
std::vector<MenuItem> build_tab_context_menu(const Chrome& chrome, std::string_view id);
std::vector<MenuItem> build_tabs_menu(const Chrome& chrome);

// The zoom steps of the menus, in percent.
int64_t zoom_step_in(int64_t percent);
int64_t zoom_step_out(int64_t percent);

// The window's actions behind the menus.
void open_private_tab(const Chrome& chrome);
void edit_address(const Chrome& chrome);
void close_selected_tab(const Chrome& chrome);
void copy_page_address(const Chrome& chrome);
void hide_toolbar(const Chrome& chrome);
// Hides or shows the bars under their animation (Hide Toolbar, the mini bar's tap), from a task of its own.
void set_bars_hidden(const Browser& browser, bool hidden);

// Opens another browser window (File ▸ New Window, Control+N): its own tabs, starting on the home page; only the
// first window keeps the session.
void open_browser_window();
// Opens another browser window whose one tab is `first` (a tab moved there); `opened` is given the window's browser as
// soon as its root is built.
void open_browser_window_for(browser::NewTab first, qel::SharedFn<void(const Browser&)> opened);

// Keeps the menu bar in step with `build_menu_bar` (its recently closed list, its labels and rules) for the window
// whose root is `root`, installed anew as each browser window's root is built. The application has one menu: it acts
// on the active browser window (the one last active while another kind of window is), and passes to the next one
// when that closes; it never reads a closed window's state.
void install_window_menu_bar(const Chrome& chrome, qel_core::tree::NodeId root);

} // namespace qelapp::chrome
