#include "settings/prefs.hpp"

#include "qel_base/number_text.hpp"

#include <array>
#include <vector>

namespace qelapp::settings {

namespace {
std::string empty_text()
{
    return {};
}
} // namespace

const TypedPref<std::string> search_engine_pref { "wayvane.search.engine", [] { return std::string("duckduckgo"); } };
const TypedPref<std::string> search_custom_pref { "wayvane.search.custom", empty_text };
const TypedPref<bool> search_suggestions_pref { "wayvane.search.suggestions", [] { return true; } };
const TypedPref<bool> search_library_pref { "wayvane.search.library", [] { return true; } };
const TypedPref<bool> address_full_pref { "wayvane.address.full", [] { return false; } };
const TypedPref<bool> address_top_pref { "wayvane.address.top", [] { return false; } };
const TypedPref<std::string> home_pref { "wayvane.home", empty_text };
const TypedPref<bool> start_frequent_pref { "wayvane.start.frequent", [] { return true; } };
const TypedPref<bool> tabs_restore_pref { "wayvane.tabs.restore", [] { return true; } };
const TypedPref<int64_t> tabs_close_after_pref { "wayvane.tabs.close_after", [] { return int64_t(0); } };
const TypedPref<bool> links_background_pref { "wayvane.links.background", [] { return false; } };
const TypedPref<bool> https_upgrade_pref { "wayvane.https.upgrade", [] { return true; } };
const TypedPref<bool> sites_javascript_pref { "wayvane.sites.javascript", [] { return true; } };
const TypedPref<bool> sites_desktop_pref { "wayvane.sites.desktop", [] { return false; } };
const TypedPref<std::string> sites_user_agent_pref { "wayvane.sites.user_agent",
    [] { return std::string("default"); } };
const TypedPref<std::string> sites_user_agent_custom_pref { "wayvane.sites.user_agent.custom", empty_text };
const TypedPref<std::string> sites_zoom_pref { "wayvane.sites.zoom", empty_text };
const TypedPref<int64_t> zoom_pref { "wayvane.zoom", [] { return int64_t(100); } };
const TypedPref<std::string> blocking_level_pref { "wayvane.blocking.level", [] { return std::string("light"); } };
const TypedPref<std::string> blocking_custom_pref { "wayvane.blocking.custom", empty_text };
const TypedPref<std::string> blocking_sites_pref { "wayvane.blocking.sites", empty_text };

std::span<const AnyPref> browser_prefs()
{
    static const std::array<AnyPref, 21> s_prefs {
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
    return s_prefs;
}

std::string_view pref_key(const AnyPref& pref)
{
    return std::visit([](auto* typed) { return typed->key; }, pref);
}

namespace {

std::vector<std::string_view> zoom_lines(std::string_view table)
{
    std::vector<std::string_view> lines;
    while (!table.empty()) {
        size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        table.remove_prefix(end + 1);
    }
    return lines;
}

bool line_is_site(std::string_view line, std::string_view site)
{
    return line.size() > site.size() && line.starts_with(site) && line[site.size()] == '=';
}

} // namespace

int64_t site_zoom(std::string_view site)
{
    std::string table = sites_zoom_pref.signal().get_untracked();
    for (std::string_view line : zoom_lines(table)) {
        if (!line_is_site(line, site))
            continue;
        if (auto percent = qel::parse_integer<int64_t>(line.substr(site.size() + 1)))
            return *percent;
    }
    return zoom_pref.signal().get_untracked();
}

void set_site_zoom(std::string_view site, int64_t percent)
{
    std::string table = sites_zoom_pref.signal().get_untracked();
    std::vector<std::string> kept;
    for (std::string_view line : zoom_lines(table)) {
        if (!line_is_site(line, site))
            kept.emplace_back(line);
    }
    if (percent != zoom_pref.signal().get_untracked())
        kept.push_back(std::string(site) + "=" + qel::format_integer(percent));
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += kept[i];
    }
    sites_zoom_pref.set(std::move(joined));
}

} // namespace qelapp::settings
