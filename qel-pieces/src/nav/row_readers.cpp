/*
 * Makes small functions that answer one question each about a sidebar row: its texts, whether it
 * is a header, and what value record belongs to it. Each closure keeps its own copy of the row
 * handle and reads the row again on every call, so answers follow the row's present content. The
 * record tests go through record_of, which matches records to rows by id.
 */
#include "qel_pieces/nav/row_readers.hpp"

namespace qel_pieces::nav {

namespace {

const std::optional<std::string>& chosen(const NavDisplayRow& row, RowText which)
{
    return which == RowText::Icon ? row.icon : row.trailing_icon;
}

// Headers return before values() is called. The first record with an equal id wins, and a row
// without an id matches a record without one.
std::optional<RowValueRecord> record_of(const SidebarRow& row, const RowValues& values)
{
    auto [header, id] = row.row.with([](const NavDisplayRow& shown) { return std::pair(shown.header, shown.id); });
    if (header)
        return std::nullopt;
    for (RowValueRecord& record : values()) {
        if (record.id == id)
            return std::move(record);
    }
    return std::nullopt;
}

} // namespace

qel::SharedFn<std::string()> nav_label_reader(SidebarRow row)
{
    return [row] { return row.row.with([](const NavDisplayRow& shown) { return shown.label; }); };
}

qel::SharedFn<std::string()> nav_badge_reader(SidebarRow row)
{
    return [row] { return row.row.with([](const NavDisplayRow& shown) { return shown.badge.value_or(""); }); };
}

qel::SharedFn<bool()> nav_header_test(SidebarRow row)
{
    return [row] { return row.row.with([](const NavDisplayRow& shown) { return shown.header; }); };
}

qel::SharedFn<bool()> nav_presence_test(SidebarRow row, RowText which)
{
    return [row, which] {
        return row.row.with([&](const NavDisplayRow& shown) { return chosen(shown, which).has_value(); });
    };
}

// "/a.png" gives true; "star", an empty text and an absent one give false.
qel::SharedFn<bool()> nav_path_test(SidebarRow row, RowText which)
{
    return [row, which] {
        return row.row.with([&](const NavDisplayRow& shown) {
            const std::optional<std::string>& text = chosen(shown, which);
            return text && text->starts_with('/');
        });
    };
}

// A number of 0 counts as present; a header, a missing record and a record without a number all
// give false.
qel::SharedFn<bool()> nav_number_test(SidebarRow row, RowValues values)
{
    return [row, values] {
        std::optional<RowValueRecord> record = record_of(row, values);
        return record && record->number.has_value();
    };
}

qel::SharedFn<bool()> nav_record_test(SidebarRow row, RowValues values)
{
    return [row, values] { return record_of(row, values).has_value(); };
}

} // namespace qel_pieces::nav
