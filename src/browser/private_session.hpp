// The private session: what the private tabs of every window on the thread share, the web engine's ephemeral network
// session (cookies, storage, cache) and the zoom chosen for their sites. It lives in memory only, stays while a
// private tab moves to another window or sleeps, and ends with the last private tab: the next private tab starts an
// empty one. Ordinary tabs never see any of it. Interface thread only; never calls the toolkit.
#pragma once

#include "browser/state.hpp"
#include "qel_piece_webview/profile.hpp"

#include <cstdint>
#include <string_view>

namespace qelapp::browser {

// The web profile of the tab's pages: the default one for an ordinary tab, the private session's for a private one.
qel_piece_webview::WebProfile tab_web_profile(const TabState& tab);

// The current owner's tab record is a private tab's for as long as the owner lives: the private session lasts at
// least as long (one starts when none is open).
void join_private_session();

// The zoom of a page on the site (a normalized host) in the tab: for a private tab what a private tab chose for the
// site in this session, else the stored "wayvane.sites.zoom".
int64_t tab_site_zoom(const TabState& tab, std::string_view host);
// Keeps the zoom chosen in the tab for the site: an ordinary tab stores it, a private one keeps it in the session.
void keep_tab_site_zoom(const TabState& tab, std::string_view host, int64_t percent);

} // namespace qelapp::browser
