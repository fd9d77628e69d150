// The sidebar's row model: the rows the application gives a split navigation view (items, some starting a section,
// and dynamic groups that yield items each time the rows are read), flattened into parallel columns, turned into the
// display list that the sidebar list and tree show (a header entry before each section, stable display ids), reduced
// to the small model on which row moves are decided, and the two moves the sidebar allows: a reorder inside a section
// and a regroup into another section. A refused move answers one of ten fixed texts and changes nothing. Also the
// lookups by row id: a row's page, its label and its title flag. Pure over its inputs apart from the callbacks it is
// given and the dynamic pages it records; interface thread only.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qel_pieces::nav {

using qel_core::tree::MenuEntry;

namespace refusal {
inline constexpr std::string_view reorder_fixed_or_out_of_range
    = "reorder denied: the row is fixed or the target is out of range";
inline constexpr std::string_view reorder_in_the_way = "reorder denied: a fixed row or a section header is in the way";
inline constexpr std::string_view regroup_header_or_out_of_range
    = "regroup denied: the row is a section header or out of range";
inline constexpr std::string_view regroup_target_out_of_range = "regroup denied: the target is out of range";
inline constexpr std::string_view regroup_above_first_header = "regroup denied: no section above the first header";
inline constexpr std::string_view regroup_fixed_or_out_of_range = "regroup denied: the row is fixed or out of range";
inline constexpr std::string_view regroup_no_section_start = "regroup denied: no section starts at that row";
inline constexpr std::string_view regroup_before_outside
    = "regroup denied: the row it lands before is not in that section";
inline constexpr std::string_view regroup_fixed_in_section = "regroup denied: a fixed row holds that section";
inline constexpr std::string_view regroup_sorted = "regroup denied: the row keeps its section's sorted order";
} // namespace refusal

// What the application's mobility predicate answers for a row: never moves, moves freely, or may change section but
// keeps its place in its section's sorted order.
enum class RowMobility : uint8_t {
    Fixed = 0,
    Movable = 1,
    Sorted = 2,
};

// Receives the row's id (absent ids read as absent).
using MobilityFn = qel::SharedFn<RowMobility(const std::optional<std::string>& id)>;
using PageBuilder = qel::SharedFn<PieceBox()>;
using FallbackPage = qel::SharedFn<PieceBox(const std::optional<std::string>& id)>;

struct NavSection {
    std::optional<std::string> key;
    TextValue title;
};

// One sidebar item. An absent id takes part in comparisons, pages and display ids as the empty text.
struct NavRow {
    std::optional<std::string> id;
    TextValue label = qel_core::text_fixed("");
    // Present exactly on the first row of a section.
    std::optional<NavSection> section;
    std::vector<MenuEntry> menu;
    std::optional<std::string> icon;
    // Resolved when the rows are read; an empty text counts as none.
    std::optional<TextValue> badge;
    std::optional<std::string> trailing_icon;
    std::optional<Color> icon_color;
    std::optional<Color> trailing_icon_color;
    // The row titles the page shown for it.
    bool title_flag { false };
};

// Builder step: the row's secondary text (its badge) becomes a fixed copy of the text.
NavRow nav_row_set_extra_text(NavRow row, std::string_view text);

// An item with the page shown when it is selected.
struct NavEntry {
    NavRow row;
    std::optional<PageBuilder> page;
};

// Yields items each time the rows are read; a group never yields groups.
using NavGroup = qel::SharedFn<std::vector<NavEntry>()>;

struct NavSpec {
    std::unordered_map<std::string, PageBuilder> static_pages;
    std::vector<std::variant<NavRow, NavGroup>> rows;
    // The pages of the items groups yielded; an id keeps the builder recorded last under it.
    mutable qel::BorrowCell<std::unordered_map<std::string, PageBuilder>> dynamic_pages;
    std::optional<FallbackPage> fallback;
};

// The spec of the application's entries: the pages of the items go to the static pages (a later item with the same id
// replaces an earlier one's), the rows keep their order.
std::shared_ptr<NavSpec> nav_spec(
    std::vector<std::variant<NavEntry, NavGroup>> entries, std::optional<FallbackPage> fallback);

// The rows flattened into ten columns of equal length, one element per item in sidebar order.
struct NavRowTable {
    std::vector<std::optional<std::string>> ids;
    std::vector<std::string> labels;
    std::vector<std::optional<std::string>> icons;
    std::vector<std::optional<std::string>> badges;
    std::vector<std::optional<std::string>> trailing_icons;
    std::vector<std::optional<Color>> trailing_icon_colors;
    std::vector<std::optional<std::string>> section_titles;
    std::vector<std::optional<std::string>> section_keys;
    std::vector<std::optional<Color>> icon_colors;
    std::vector<std::vector<MenuEntry>> menus;

    size_t size() const { return ids.size(); }
};

// One entry of the sidebar's display list: a section header ("header:" and the section's key, else its first row's
// id) or an item ("item:" and the row's id).
struct NavDisplayRow {
    bool header { false };
    // The row's id; items only.
    std::optional<std::string> id;
    std::string display_id;
    // Items only: the display id of the header above (none above the first header). Headers are the tree's roots.
    std::optional<std::string> header_id;
    // Headers only.
    std::optional<std::string> section_key;
    // The section title of a header, the label of an item.
    std::string label;
    std::vector<MenuEntry> menu;
    std::optional<std::string> icon;
    std::optional<std::string> badge;
    std::optional<std::string> trailing_icon;
    std::optional<Color> icon_color;
    std::optional<Color> trailing_icon_color;
};

// What a regroup is decided on: per row its id, whether a section starts there (row 0 always counts as a start) and
// that section's key.
struct NavMoveModel {
    std::vector<std::optional<std::string>> ids;
    std::vector<bool> starts;
    std::vector<std::optional<std::string>> section_keys;
};

struct NavMoveRefused {
    std::string_view text;
};
struct NavMoveUnchanged { };
// The row, the target section's key (none above the first header or for a section without a key) and the row it
// lands before (none: the end of the section).
struct NavMoveTo {
    std::optional<std::string> row;
    std::optional<std::string> section;
    bool at_end { true };
    std::optional<std::string> before;
};
using NavMove = std::variant<NavMoveRefused, NavMoveUnchanged, NavMoveTo>;

// Reads labels, badges, section titles and the groups in the caller's tracking scope; records the groups' pages.
NavRowTable nav_flatten_rows(const NavSpec& spec);
std::vector<NavDisplayRow> nav_display_rows(NavRowTable table);
NavMoveModel nav_model_from_spec(const NavRowTable& table);
NavMoveModel nav_move_model_from_display_rows(const std::vector<NavDisplayRow>& rows);

// Reorder inside a section between two display positions (a header before each row with a section title): answers
// the target position, after calling `on_reorder` with the moving row's id and the id of the row whose place it takes
// when they differ; or a refusal text.
[[nodiscard]] std::expected<uint64_t, std::string_view> nav_reorder_check(
    const std::vector<std::optional<std::string>>& ids, const std::vector<std::optional<std::string>>& section_titles,
    const MobilityFn& mobility,
    const qel::SharedFn<void(std::optional<std::string> moving, std::optional<std::string> target)>& on_reorder,
    uint64_t from, uint64_t to);
// Regroup between two display positions of the model's display list.
NavMove nav_regroup_check(const NavMoveModel& model, const MobilityFn& mobility, uint64_t from, uint64_t to);
// The same over row indices: the moving row, the first row of the target section, the row to land before (none: the
// end of that section).
NavMove nav_regroup_apply_check(const NavMoveModel& model, const MobilityFn& mobility, uint64_t row, uint64_t target,
    std::optional<uint64_t> before);

// A piece that builds one layout-only node with no content.
PieceBox nav_empty_page();

// The page of a row: its static page, else the page a group recorded for it, else the fallback's, else an empty
// layout-only node.
PieceBox nav_page_for_id(const NavSpec& spec, const std::optional<std::string>& id);
// The label of the first item (groups are not asked) with the id.
std::optional<TextValue> nav_row_label_by_id(const NavSpec& spec, std::string_view id);
// Whether a row with the id, an item or one a group yields (asked untracked), has its title flag set.
bool nav_row_flag_by_id(const NavSpec& spec, std::string_view id);

} // namespace qel_pieces::nav
