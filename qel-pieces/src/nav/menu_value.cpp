/*
 * Converts a NavRowTable into the values sent to the menu node, and works out which rows differ
 * between two tables. nav_changed_rows yields the list of positions that nav_menu_value can carry
 * along with the full set of rows.
 */
#include "qel_pieces/nav/menu_value.hpp"

#include "qel_pieces/menus.hpp"

namespace qel_pieces::nav {

namespace {

std::optional<qel_core::tree::Rgba> rgba_of(const std::optional<Color>& colour)
{
    if (!colour)
        return std::nullopt;
    return qel_core::tree::Rgba { colour->red, colour->green, colour->blue, colour->alpha };
}

std::vector<std::optional<qel_core::tree::Rgba>> rgba_column(const std::vector<std::optional<Color>>& colours)
{
    std::vector<std::optional<qel_core::tree::Rgba>> column;
    column.reserve(colours.size());
    // An absent colour keeps its slot as an empty value, so tint positions stay matched to their
    // rows.
    for (const auto& colour : colours)
        column.push_back(rgba_of(colour));
    return column;
}

bool menus_equal(const std::vector<std::vector<MenuEntry>>& a, const std::vector<std::vector<MenuEntry>>& b)
{
    // Comparing the sizes first keeps the index into b within bounds.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!menu_entries_equal(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace

// Compares only what can change in place, that is labels, icons, badges and colours. Ids, section
// titles and menus are left to nav_changed_rows. The position must exist in both tables.
bool nav_row_changed(const NavRowTable& a, const NavRowTable& b, uint64_t i)
{
    return a.labels.at(i) != b.labels.at(i) || a.icons.at(i) != b.icons.at(i)
        || a.icon_colors.at(i) != b.icon_colors.at(i) || a.badges.at(i) != b.badges.at(i)
        || a.trailing_icons.at(i) != b.trailing_icons.at(i)
        || a.trailing_icon_colors.at(i) != b.trailing_icon_colors.at(i);
}

std::optional<std::vector<uint64_t>> nav_changed_rows(const NavRowTable& old_table, const NavRowTable& new_table)
{
    // Any difference in ids, titles or menus gives an empty optional, meaning the change cannot be
    // told as a list of rows. That differs from an empty list, which means nothing changed. If
    // only the badge of the second row differs, the result is a list holding 1.
    if (old_table.ids != new_table.ids || old_table.section_titles != new_table.section_titles
        || !menus_equal(old_table.menus, new_table.menus))
        return std::nullopt;
    std::vector<uint64_t> positions;
    for (uint64_t i = 0; i < new_table.size(); ++i) {
        if (nav_row_changed(old_table, new_table, i))
            positions.push_back(i);
    }
    return positions;
}

qel_core::tree::NavMenuRows nav_menu_rows(const NavRowTable& table)
{
    qel_core::tree::NavMenuRows rows;
    rows.titles = table.labels;
    rows.leading_icons = table.icons;
    rows.leading_tints = rgba_column(table.icon_colors);
    rows.values = table.badges;
    rows.trailing_icons = table.trailing_icons;
    rows.trailing_tints = rgba_column(table.trailing_icon_colors);
    rows.headers = table.section_titles;
    rows.menus = table.menus;
    return rows;
}

qel_core::tree::NavMenuValue nav_menu_value(
    const NavRowTable& table, std::optional<uint64_t> selected, std::optional<std::vector<uint64_t>> changed)
{
    qel_core::tree::NavMenuValue::Rows rows;
    // The list is passed on untouched, empty optional included, and all rows are sent whatever it
    // says.
    rows.changed = std::move(changed);
    rows.rows = nav_menu_rows(table);
    rows.keys.reserve(table.size());
    for (const auto& id : table.ids)
        rows.keys.push_back(id.value_or(""));
    rows.selected = selected;
    return qel_core::tree::NavMenuValue { std::move(rows) };
}

} // namespace qel_pieces::nav
