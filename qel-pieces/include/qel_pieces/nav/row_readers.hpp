// The closures a sidebar row's parts read their row through: each holds the row's signals and reads them tracked, so a
// part bound to one follows the row a reused cell is given. A reader of a row whose owner is gone stops the program
// with the disposed-signal message; the row's parts go with that owner, so they never call it then.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/row_model.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qel_pieces::nav {

using SidebarRow = RowState<NavDisplayRow, std::string>;

// A number to show with a row, by the row's id.
struct RowValueRecord {
    std::optional<std::string> id;
    std::optional<double> number;
};
using RowValues = qel::SharedFn<std::vector<RowValueRecord>()>;

enum class RowText : uint8_t {
    Icon,
    TrailingIcon,
};

qel::SharedFn<std::string()> nav_label_reader(SidebarRow row);
// The badge, or the empty text.
qel::SharedFn<std::string()> nav_badge_reader(SidebarRow row);
qel::SharedFn<bool()> nav_header_test(SidebarRow row);
qel::SharedFn<bool()> nav_presence_test(SidebarRow row, RowText which);
// Whether the chosen text is present and begins with "/" (a file path rather than a symbol name).
qel::SharedFn<bool()> nav_path_test(SidebarRow row, RowText which);
// Whether the row's record (the first with the row's id) has a number; whether the row has a record at all. A header
// has neither.
qel::SharedFn<bool()> nav_number_test(SidebarRow row, RowValues values);
qel::SharedFn<bool()> nav_record_test(SidebarRow row, RowValues values);

} // namespace qel_pieces::nav
