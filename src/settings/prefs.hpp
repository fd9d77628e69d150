// The browser's typed preferences: the keys under "wayvane.", each one signal per interface thread kept in step
// with the preference store by its own effect (a value equal to the default removes the key), and the per-site zoom
// table. Interface thread only; the store underneath takes its own process-wide lock.
#pragma once

#include "qel_part_preferences/typed.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qelapp::settings {

using qel_part_preferences::TypedPref;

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
inline constexpr TypedPref<std::string> sites_zoom_pref { "wayvane.sites.zoom", [] { return std::string(); } };
inline constexpr TypedPref<int64_t> zoom_pref { "wayvane.zoom", [] { return int64_t(100); } };
inline constexpr TypedPref<std::string> blocking_level_pref { "wayvane.blocking.level",
    [] { return std::string("light"); } };
inline constexpr TypedPref<std::string> blocking_custom_pref { "wayvane.blocking.custom",
    [] { return std::string(); } };
inline constexpr TypedPref<std::string> blocking_sites_pref { "wayvane.blocking.sites", [] { return std::string(); } };

using AnyPref = std::variant<const TypedPref<std::string>*, const TypedPref<bool>*, const TypedPref<int64_t>*>;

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

// The site's own zoom from "wayvane.sites.zoom" (its first line that parses), else "wayvane.zoom". Untracked.
int64_t site_zoom(std::string_view site);
// Rewrites the table: the site's lines dropped, a new one appended unless the percent is the default zoom.
void set_site_zoom(std::string_view site, int64_t percent);

} // namespace qelapp::settings
