// The browser's typed preferences: the 21 keys under "wayvane.", each one signal per interface thread kept in step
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

extern const TypedPref<std::string> search_engine_pref; // "wayvane.search.engine", "duckduckgo"
extern const TypedPref<std::string> search_custom_pref; // "wayvane.search.custom", ""
extern const TypedPref<bool> search_suggestions_pref; // "wayvane.search.suggestions", true
extern const TypedPref<bool> search_library_pref; // "wayvane.search.library", true
extern const TypedPref<bool> address_full_pref; // "wayvane.address.full", false
extern const TypedPref<bool> address_top_pref; // "wayvane.address.top", false
extern const TypedPref<std::string> home_pref; // "wayvane.home", ""
extern const TypedPref<bool> start_frequent_pref; // "wayvane.start.frequent", true
extern const TypedPref<bool> tabs_restore_pref; // "wayvane.tabs.restore", true
extern const TypedPref<int64_t> tabs_close_after_pref; // "wayvane.tabs.close_after", 0
extern const TypedPref<bool> links_background_pref; // "wayvane.links.background", false
extern const TypedPref<bool> https_upgrade_pref; // "wayvane.https.upgrade", true
extern const TypedPref<bool> sites_javascript_pref; // "wayvane.sites.javascript", true
extern const TypedPref<bool> sites_desktop_pref; // "wayvane.sites.desktop", false
extern const TypedPref<std::string> sites_user_agent_pref; // "wayvane.sites.user_agent", "default"
extern const TypedPref<std::string> sites_user_agent_custom_pref; // "wayvane.sites.user_agent.custom", ""
extern const TypedPref<std::string> sites_zoom_pref; // "wayvane.sites.zoom", ""
extern const TypedPref<int64_t> zoom_pref; // "wayvane.zoom", 100
extern const TypedPref<std::string> blocking_level_pref; // "wayvane.blocking.level", "light"
extern const TypedPref<std::string> blocking_custom_pref; // "wayvane.blocking.custom", ""
extern const TypedPref<std::string> blocking_sites_pref; // "wayvane.blocking.sites", ""

using AnyPref = std::variant<const TypedPref<std::string>*, const TypedPref<bool>*, const TypedPref<int64_t>*>;

// All 21, in the table's order.
std::span<const AnyPref> browser_prefs();
std::string_view pref_key(const AnyPref& pref);

// The site's own zoom from "wayvane.sites.zoom" (its first line that parses), else "wayvane.zoom". Untracked.
int64_t site_zoom(std::string_view site);
// Rewrites the table: the site's lines dropped, a new one appended unless the percent is the default zoom.
void set_site_zoom(std::string_view site, int64_t percent);

} // namespace qelapp::settings
