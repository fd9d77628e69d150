/*
 * Looks up and changes per-site zoom, and turns blocking levels, per-site levels and the zoom
 * table into stored text and back. The zoom functions work on a copy of the table taken from its
 * signal, and an edited copy goes back whole through the preference's set. The two level codecs
 * delegate to the blocker's and the store's helpers, while the zoom lines are written and parsed
 * here.
 */
#include "settings/prefs.hpp"

#include "qel_base/number_text.hpp"
#include "store/stored_forms.hpp"

#include <algorithm>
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

int64_t site_zoom(std::string_view site)
{
    SiteZooms table = sites_zoom_pref.signal().get_untracked();
    // An exact comparison: callers must pass the site in the same form they gave to set_site_zoom.
    auto found = std::find_if(table.begin(), table.end(), [&](const SiteZoom& line) { return line.site == site; });
    return found != table.end() ? found->percent : zoom_pref.signal().get_untracked();
}

void set_site_zoom(std::string_view site, int64_t percent)
{
    SiteZooms table = sites_zoom_pref.signal().get_untracked();
    // Dropping the old lines first leaves at most one line for the site. With a default of 100 and
    // a=125, b=150, setting a to 175 gives b=150, a=175; setting it to 100 leaves b=150, and a
    // then follows later changes of the default.
    std::erase_if(table, [&](const SiteZoom& line) { return line.site == site; });
    if (percent != zoom_pref.signal().get_untracked())
        table.push_back(SiteZoom { std::string(site), percent });
    sites_zoom_pref.set(std::move(table));
}

} // namespace qelapp::settings

namespace qel_part_preferences {

using qelapp::settings::BlockingLevel;
using qelapp::settings::SiteLevels;
using qelapp::settings::SiteZoom;
using qelapp::settings::SiteZooms;

std::string PrefCodec<BlockingLevel>::to_text(BlockingLevel value)
{
    return std::string(wayvane_adblock::level_word(value));
}

std::optional<BlockingLevel> PrefCodec<BlockingLevel>::from_text(std::string_view text)
{
    return wayvane_adblock::level_kind_of_word(text);
}

std::string PrefCodec<SiteLevels>::to_text(const SiteLevels& value)
{
    return qelapp::store::encode_site_levels(value);
}

std::optional<SiteLevels> PrefCodec<SiteLevels>::from_text(std::string_view text)
{
    auto decoded = qelapp::store::decode_site_levels(text);
    return decoded ? std::optional<SiteLevels>(std::move(*decoded)) : std::nullopt;
}

std::string PrefCodec<SiteZooms>::to_text(const SiteZooms& value)
{
    std::string text;
    for (const SiteZoom& line : value) {
        // Each written line holds at least "=", so the text is empty only before the first one.
        if (!text.empty())
            text += '\n';
        text += line.site + "=" + qel::format_integer(line.percent);
    }
    return text;
}

// Yields a table, never nullopt: "a.org=150\r\nb.org=x\nc.org=80" gives a.org at 150 and c.org at
// 80.
std::optional<SiteZooms> PrefCodec<SiteZooms>::from_text(std::string_view text)
{
    SiteZooms table;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // A percent holds no "=": the last one ends the site.
        if (size_t equals = line.rfind('='); equals != std::string_view::npos) {
            if (auto percent = qel::parse_integer<int64_t>(line.substr(equals + 1)))
                table.push_back(SiteZoom { std::string(line.substr(0, equals)), *percent });
        }
        // The last line has no line feed. Without this exit, end + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return table;
}

} // namespace qel_part_preferences
