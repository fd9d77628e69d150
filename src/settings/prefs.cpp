#include "settings/prefs.hpp"

#include "qel_base/number_text.hpp"

#include <vector>

namespace qelapp::settings {

// Two entries of one key would read and write one stored value.
static_assert([] {
    auto key = [](const AnyPref& pref) { return std::visit([](auto* typed) { return typed->key; }, pref); };
    for (size_t i = 0; i < std::size(browser_pref_table); ++i)
        for (size_t j = i + 1; j < std::size(browser_pref_table); ++j)
            if (key(browser_pref_table[i]) == key(browser_pref_table[j]))
                return false;
    return true;
}());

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
