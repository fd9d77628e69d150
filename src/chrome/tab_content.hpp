// What a tab shows: its web view, the error page of a failed load over it, and the start page of a tab without a
// page, as three layers each present while its flag holds. The error page names the kind of failure and the site and
// offers Try Again (and, for a refused certificate, to visit the site anyway). Its texts are placed into labels as
// plain text, never as markup or into a page, so nothing of a failed address or an engine message can change what
// the page shows beyond its own words. Never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "library/database.hpp"
#include "qel_pieces/piece.hpp"
#include "wayvane_model/complete.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

// The error kinds' localization keys: (title, message) and whether the message names the host.
struct ErrorKeys {
    std::string_view title;
    std::string_view message;
    bool names_host { false };
};
ErrorKeys error_keys(browser::TabErrorKind kind);

// (title, message) of the tab's recorded load error, resolved in the current locale; both empty without an error.
// Tracked.
std::pair<std::string, std::string> error_page_texts(const TabState& tab);

// The host a failed address names, as serialised (what a certificate allowance is for); else the address's short
// display form. The error message shows it in its display form.
std::string error_host_text(std::string_view failed_url);

// The new-tab page's frequently visited sites from the recent library entries: at most eight, one per site, the
// bookmarked left out; none while the user turned the section off.
std::vector<wayvane_model::LibraryMatch> frequent_sites(const std::vector<library::LibraryEntry>& entries, bool shown);

PieceBox build_error_page(const Chrome& chrome, const TabState& tab);
// The start page of a tab without a page: the favourites (bookmarks) as tiles, the frequently visited sites, and the
// private-browsing note.
PieceBox build_start_page(const Chrome& chrome, const TabState& tab);
// The tab's three layers; an empty piece for an id that names no tab.
PieceBox build_tab_content(const Chrome& chrome, std::string_view id);

} // namespace qelapp::chrome
