// The browser window's root: starts the browser for the window, makes it findable from below the window, opens
// addresses handed in from outside in new tabs, and builds the window content — the page frame (the full toolbar when
// wide or the top and bottom bars when narrow, the selected tab's page with the suggestions over it, the find bar) with
// three covers over it: the tab overview, the library and the sign-in page, each presented by the window's flag or
// section and by its route. Regions are conditional or keyed pieces, rebuilt only when their condition or key
// changes. Never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_core/tree/container_records.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_pieces/piece.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

// Whether the chrome's window is compact, read tracked; a window without size classes counts as wide.
bool window_is_compact(const Chrome& chrome);
// Opens an http or https address in a new foreground tab; answers whether it took the address.
bool open_url_from_outside(const Chrome& chrome, std::string_view url);

// Ctrl+F find in page, Ctrl+L edit the address, Ctrl+T new tab, Ctrl+R and F5 reload, Escape closes the tab overview;
// answers whether it acted.
bool window_shortcut(const Chrome& chrome, std::string_view key, KeyModifiers modifiers);

// The page frame around the window's tab view `tabs`.
PieceBox build_page_frame(const Chrome& chrome, PieceBox tabs);

// The routes that present the covers: the tab overview, the library's sections by number, the sign-in page.
inline constexpr std::string_view tabs_route = "tabs";
inline constexpr auto library_routes = std::to_array<std::string_view>({ "bookmarks", "history", "downloads" });
inline constexpr std::string_view sign_in_route = "sign-in";

// The tab overview's cover lies in the window's background colour (a tracked read of the palette).
qel_core::tree::CoverFrame tabs_cover_colour(std::string_view);
// The page frame filling an overlay container, the tabs, library and sign-in covers over it, in that order, and the
// selected tab's back handling around it.
PieceBox build_window_content(const Chrome& chrome);

// The chrome of the window whose root was built last, while that window lives.
std::optional<Chrome> latest_window_chrome();

// Runs under the window's content owner; answers the built content's node. `first_tab`, when given, is the window's
// one tab in place of the home page (see `browser::browser_start`).
qel_core::tree::NodeId browser_window_root(
    qel_core::tree::NodeId root, std::optional<browser::NewTab> first_tab = std::nullopt);

} // namespace qelapp::chrome
