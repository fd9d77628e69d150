// The browser's typed preferences: the keys under "wayvane.", each one signal per interface thread kept in step
// with the preference store by its own effect (a value equal to the default removes the key), the text forms of the
// values that are not plain texts, numbers or switches, and the per-site zoom table. Interface thread only; the store
// underneath takes its own process-wide lock.
#pragma once

#include "qel_part_preferences/typed.hpp"
#include "wayvane_adblock/catalog.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qelapp::settings {

using qel_part_preferences::TypedPref;
using BlockingLevel = wayvane_adblock::Level::Kind;
using wayvane_adblock::SiteLevels;

// A site's own zoom: a line of "wayvane.sites.zoom".
struct SiteZoom {
    std::string site;
    int64_t percent { 0 };
    friend bool operator==(const SiteZoom&, const SiteZoom&) = default;
};
// In the table's order; a site may come more than once, and its first line counts.
using SiteZooms = std::vector<SiteZoom>;

} // namespace qelapp::settings

namespace qel_part_preferences {

// The level's word; only the exact lower-case words read, any other text is the default.
template<> struct PrefCodec<qelapp::settings::BlockingLevel> {
    static std::string to_text(qelapp::settings::BlockingLevel value);
    static std::optional<qelapp::settings::BlockingLevel> from_text(std::string_view text);
};

// Compact JSON, sites in byte order; a text that does not decode is the default (no sites).
template<> struct PrefCodec<qelapp::settings::SiteLevels> {
    static std::string to_text(const qelapp::settings::SiteLevels& value);
    static std::optional<qelapp::settings::SiteLevels> from_text(std::string_view text);
};

// A line per site, "site=percent", joined by line feeds (a carriage return before one is ignored on reading); lines
// whose percent does not read are passed over.
template<> struct PrefCodec<qelapp::settings::SiteZooms> {
    static std::string to_text(const qelapp::settings::SiteZooms& value);
    static std::optional<qelapp::settings::SiteZooms> from_text(std::string_view text);
};

} // namespace qel_part_preferences

namespace qelapp::settings {

// Each preference is its line here (key, type, default) and its entry in the table below, in the table's order.
inline constexpr TypedPref<std::string> search_engine_pref { "wayvane.search.engine",
    [] { return std::string("duckduckgo"); } };
inline constexpr TypedPref<std::string> search_custom_pref { "wayvane.search.custom", [] { return std::string(); } };
inline constexpr TypedPref<bool> search_suggestions_pref { "wayvane.search.suggestions", [] { return true; } };
inline constexpr TypedPref<bool> search_library_pref { "wayvane.search.library", [] { return true; } };
inline constexpr TypedPref<bool> address_full_pref { "wayvane.address.full", [] { return false; } };
inline constexpr TypedPref<bool> address_top_pref { "wayvane.address.top", [] { return false; } };
inline constexpr TypedPref<std::string> home_pref { "wayvane.home", [] { return std::string(); } };
inline constexpr TypedPref<bool> start_frequent_pref { "wayvane.start.frequent", [] { return true; } };
inline constexpr TypedPref<bool> tabs_restore_pref { "wayvane.tabs.restore", [] { return true; } };
inline constexpr TypedPref<int64_t> tabs_close_after_pref { "wayvane.tabs.close_after", [] { return int64_t(0); } };
inline constexpr TypedPref<bool> links_background_pref { "wayvane.links.background", [] { return false; } };
inline constexpr TypedPref<bool> https_upgrade_pref { "wayvane.https.upgrade", [] { return true; } };
inline constexpr TypedPref<bool> sites_javascript_pref { "wayvane.sites.javascript", [] { return true; } };
inline constexpr TypedPref<bool> sites_desktop_pref { "wayvane.sites.desktop", [] { return false; } };
inline constexpr TypedPref<std::string> sites_user_agent_pref { "wayvane.sites.user_agent",
    [] { return std::string("default"); } };
inline constexpr TypedPref<std::string> sites_user_agent_custom_pref { "wayvane.sites.user_agent.custom",
    [] { return std::string(); } };
inline constexpr TypedPref<SiteZooms> sites_zoom_pref { "wayvane.sites.zoom", [] { return SiteZooms(); } };
inline constexpr TypedPref<int64_t> zoom_pref { "wayvane.zoom", [] { return int64_t(100); } };
inline constexpr TypedPref<BlockingLevel> blocking_level_pref { "wayvane.blocking.level",
    [] { return BlockingLevel::Light; } };
inline constexpr TypedPref<std::string> blocking_custom_pref { "wayvane.blocking.custom",
    [] { return std::string(); } };
inline constexpr TypedPref<SiteLevels> blocking_sites_pref { "wayvane.blocking.sites", [] { return SiteLevels(); } };

using AnyPref = std::variant<const TypedPref<std::string>*, const TypedPref<bool>*, const TypedPref<int64_t>*,
    const TypedPref<BlockingLevel>*, const TypedPref<SiteLevels>*, const TypedPref<SiteZooms>*>;

inline constexpr AnyPref browser_pref_table[] {
    &search_engine_pref,
    &search_custom_pref,
    &search_suggestions_pref,
    &search_library_pref,
    &address_full_pref,
    &address_top_pref,
    &home_pref,
    &start_frequent_pref,
    &tabs_restore_pref,
    &tabs_close_after_pref,
    &links_background_pref,
    &https_upgrade_pref,
    &sites_javascript_pref,
    &sites_desktop_pref,
    &sites_user_agent_pref,
    &sites_user_agent_custom_pref,
    &sites_zoom_pref,
    &zoom_pref,
    &blocking_level_pref,
    &blocking_custom_pref,
    &blocking_sites_pref,
};

// Every preference, in the table's order.
inline std::span<const AnyPref> browser_prefs()
{
    return browser_pref_table;
}
std::string_view pref_key(const AnyPref& pref);

// The site's own zoom from "wayvane.sites.zoom" (its first line), else "wayvane.zoom". Untracked.
int64_t site_zoom(std::string_view site);
// The site's lines dropped, a new one appended unless the percent is the default zoom.
void set_site_zoom(std::string_view site, int64_t percent);

} // namespace qelapp::settings
