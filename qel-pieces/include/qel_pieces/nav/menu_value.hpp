// What the navigation menu node receives from a split view's row table: the rows' columns, their keys and the
// selected position, and, when only rows' looks changed since the table the menu last got, the positions of those
// rows, so the menu updates them in place instead of taking all rows anew.
#pragma once

#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/nav/row_model.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qel_pieces::nav {

// Whether the row at the position looks different: label, icon, icon colour, badge, trailing icon and its colour,
// compared field by field (texts byte for byte, colours number by number, where a NaN never equals).
bool nav_row_changed(const NavRowTable& old_table, const NavRowTable& new_table, uint64_t position);

// The positions of the rows that changed, ascending; none when the ids, section titles or menus differ (the whole
// value is then new).
std::optional<std::vector<uint64_t>> nav_changed_rows(const NavRowTable& old_table, const NavRowTable& new_table);

qel_core::tree::NavMenuRows nav_menu_rows(const NavRowTable& table);

qel_core::tree::NavMenuValue nav_menu_value(
    const NavRowTable& table, std::optional<uint64_t> selected, std::optional<std::vector<uint64_t>> changed);

} // namespace qel_pieces::nav
