/*
 * Turns a navigation spec into rows for display, checks row moves and finds the page for an id.
 * nav_spec stores fixed rows and groups; nav_flatten_rows calls the groups and fills a table of
 * parallel columns, which nav_display_rows expands into header and item rows. The move checks work
 * on the same header and item order, rebuilt as slots, and translate slot positions into row
 * indices. Flattening also records the pages that groups yield in the spec's dynamic_pages, so
 * nav_page_for_id finds those only after a flatten.
 */
#include "qel_pieces/nav/row_model.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_reactive/effect.hpp"

#include <algorithm>
#include <functional>

namespace qel_pieces::nav {

namespace {

// An absent id and an empty id give the same text, so they share one key in the page maps and
// match each other in lookups. The static string keeps the returned reference valid.
const std::string& id_text(const std::optional<std::string>& id)
{
    static const std::string empty;
    return id ? *id : empty;
}

// Pushes exactly one value to each column, absent or not, because readers use one index across all
// columns. A badge whose text is empty is stored as absent.
void push_row(NavRowTable& table, const NavRow& row)
{
    table.ids.push_back(row.id);
    table.labels.push_back(qel_core::text_get(row.label));
    table.icons.push_back(row.icon);
    std::optional<std::string> badge;
    if (row.badge) {
        if (std::string text = qel_core::text_get(*row.badge); !text.empty())
            badge = std::move(text);
    }
    table.badges.push_back(std::move(badge));
    table.trailing_icons.push_back(row.trailing_icon);
    table.trailing_icon_colors.push_back(row.trailing_icon_color);
    table.section_titles.push_back(
        row.section ? std::optional<std::string>(qel_core::text_get(row.section->title)) : std::nullopt);
    table.section_keys.push_back(row.section ? row.section->key : std::nullopt);
    table.icon_colors.push_back(row.icon_color);
    table.menus.push_back(row.menu);
}

// A display slot: a header, or the item of a row index.
struct Slot {
    bool header;
    uint64_t row;
};

// Puts a header slot before each row that starts a section. Three rows with starts at 0 and 2 give
// header, 0, 1, header, 2. The row of a header slot is only a filler 0, so test header before
// using it.
std::vector<Slot> display_slots(size_t rows, const std::function<bool(size_t)>& starts)
{
    std::vector<Slot> slots;
    slots.reserve(rows * 2);
    for (size_t j = 0; j < rows; ++j) {
        if (starts(j))
            slots.push_back({ true, 0 });
        slots.push_back({ false, j });
    }
    return slots;
}

class EmptyPage final : public Piece {
public:
    NodeId build(NodeId parent) && override
    {
        return qel_core::tree::with_tree_op_layout(parent,
            std::make_shared<qel_core::layout::PassThroughLayout>(qel_core::layout::PassThrough::Plain),
            qel_core::tree::LayoutParams {}, 0);
    }
};

} // namespace

NavRow nav_row_set_extra_text(NavRow row, std::string_view text)
{
    row.badge = qel_core::text_fixed(std::string(text));
    return row;
}

PieceBox nav_empty_page()
{
    return std::make_unique<EmptyPage>();
}

// Groups are stored uncalled. When entries share an id, the page of the last one wins, though all
// their rows are kept.
std::shared_ptr<NavSpec> nav_spec(
    std::vector<std::variant<NavEntry, NavGroup>> entries, std::optional<FallbackPage> fallback)
{
    auto spec = std::make_shared<NavSpec>();
    spec->rows.reserve(entries.size());
    for (auto& entry : entries) {
        if (auto* item = std::get_if<NavEntry>(&entry)) {
            // The page is filed before the row is moved away, since its key is read from the row's
            // id.
            if (item->page)
                spec->static_pages.insert_or_assign(id_text(item->row.id), *item->page);
            spec->rows.emplace_back(std::move(item->row));
        } else {
            spec->rows.emplace_back(std::move(std::get<NavGroup>(entry)));
        }
    }
    spec->fallback = std::move(fallback);
    return spec;
}

NavRowTable nav_flatten_rows(const NavSpec& spec)
{
    NavRowTable table;
    for (const auto& row : spec.rows) {
        if (const auto* item = std::get_if<NavRow>(&row)) {
            push_row(table, *item);
            continue;
        }
        std::vector<NavEntry> yielded = std::get<NavGroup>(row)();
        for (const NavEntry& entry : yielded) {
            // The map is written through a const spec, and the borrow ends with this statement,
            // before push_row evaluates any text. Nothing is removed here, so pages of rows that a
            // group no longer yields stay in the map.
            if (entry.page)
                spec.dynamic_pages.borrow_mut()->insert_or_assign(id_text(entry.row.id), *entry.page);
            push_row(table, entry.row);
        }
    }
    return table;
}

std::vector<NavDisplayRow> nav_display_rows(NavRowTable table)
{
    std::vector<NavDisplayRow> rows;
    rows.reserve(table.size() * 2);
    std::optional<std::string> current_header;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table.section_titles.at(i)) {
            // A section without a key of its own is named after its first row: a title on row "a"
            // gives "header:a". The reference points into the table, which is why ids and keys are
            // copied below while other columns are moved out.
            const std::optional<std::string>& key = table.section_keys.at(i) ? table.section_keys[i] : table.ids[i];
            NavDisplayRow header;
            header.header = true;
            header.display_id = "header:" + id_text(key);
            header.label = std::move(*table.section_titles[i]);
            header.section_key = table.section_keys[i];
            current_header = header.display_id;
            rows.push_back(std::move(header));
        }
        NavDisplayRow item;
        item.id = table.ids[i];
        item.display_id = "item:" + id_text(table.ids[i]);
        item.label = std::move(table.labels.at(i));
        // Rows ahead of the first header have no header_id; later ones keep the latest header
        // until another replaces it.
        item.header_id = current_header;
        item.icon = std::move(table.icons.at(i));
        item.badge = std::move(table.badges.at(i));
        item.trailing_icon = std::move(table.trailing_icons.at(i));
        item.icon_color = table.icon_colors.at(i);
        item.trailing_icon_color = table.trailing_icon_colors.at(i);
        item.menu = std::move(table.menus.at(i));
        rows.push_back(std::move(item));
    }
    return rows;
}

NavMoveModel nav_model_from_spec(const NavRowTable& table)
{
    NavMoveModel model;
    model.ids = table.ids;
    model.section_keys = table.section_keys;
    model.starts.reserve(table.size());
    for (const auto& title : table.section_titles)
        model.starts.push_back(title.has_value());
    return model;
}

// Rebuilds the model from rows already on display. A header only marks the item after it, so of
// two headers in a row the later one counts, and a trailing header leaves no trace.
NavMoveModel nav_move_model_from_display_rows(const std::vector<NavDisplayRow>& rows)
{
    NavMoveModel model;
    // Set while a header waits for its first item; holds that header's key.
    std::optional<std::optional<std::string>> pending;
    for (const NavDisplayRow& row : rows) {
        if (row.header) {
            pending = row.section_key;
            continue;
        }
        model.ids.push_back(row.id);
        model.starts.push_back(pending.has_value());
        model.section_keys.push_back(pending ? *pending : std::nullopt);
        pending.reset();
    }
    return model;
}

// Both positions are display slots, headers included, and the whole path between them must consist
// of movable items, so a row can't leave its section. With slots header, 0, 1, header, 2, moving 1
// to 2 reports the ids of rows 0 and 1, while moving 2 to 4 is refused at the header in slot 3.
std::expected<uint64_t, std::string_view> nav_reorder_check(const std::vector<std::optional<std::string>>& ids,
    const std::vector<std::optional<std::string>>& section_titles, const MobilityFn& mobility,
    const qel::SharedFn<void(std::optional<std::string>, std::optional<std::string>)>& on_reorder, uint64_t from,
    uint64_t to)
{
    std::vector<Slot> slots = display_slots(
        ids.size(), [&](size_t j) { return j < section_titles.size() && section_titles[j].has_value(); });
    auto fixed = [&](uint64_t row) { return mobility(ids.at(row)) == RowMobility::Fixed; };
    if (from >= slots.size() || slots[from].header || fixed(slots[from].row) || to >= slots.size())
        return std::unexpected(refusal::reorder_fixed_or_out_of_range);
    for (uint64_t i = std::min(from, to); i <= std::max(from, to); ++i) {
        if (slots[i].header || fixed(slots[i].row))
            return std::unexpected(refusal::reorder_in_the_way);
    }
    // Dropping a row on its own slot succeeds without calling on_reorder.
    if (slots[from].row != slots[to].row)
        on_reorder(ids[slots[from].row], ids[slots[to].row]);
    return to;
}

// Translates a drop in display slots into a row, a target section and a following row, then leaves
// the mobility rules to nav_regroup_apply_check. The position `to` counts slots after the dragged
// one has been taken out.
NavMove nav_regroup_check(const NavMoveModel& model, const MobilityFn& mobility, uint64_t from, uint64_t to)
{
    std::vector<Slot> slots
        = display_slots(model.ids.size(), [&](size_t j) { return j < model.starts.size() && model.starts[j]; });
    if (from >= slots.size() || slots[from].header)
        return NavMoveRefused { refusal::regroup_header_or_out_of_range };
    if (to >= slots.size())
        return NavMoveRefused { refusal::regroup_target_out_of_range };
    std::vector<uint64_t> order;
    order.reserve(slots.size());
    for (uint64_t i = 0; i < slots.size(); ++i) {
        if (i != from)
            order.push_back(i);
    }
    // With slots header, 0, 1, header, 2, moving 1 to 3 gives the order 0, 2, 3, 1, 4. The nearest
    // header above is then slot 3, so the target is row 2, and the slot below makes row 2 the
    // `before` row as well.
    order.insert(order.begin() + int64_t(to), from);

    std::optional<uint64_t> target;
    // Starts at to - 1 and stops after 0 without wrapping the unsigned index; for `to` 0 the body
    // never runs.
    for (uint64_t i = to; i-- > 0;) {
        if (!slots[order[i]].header)
            continue;
        // Looks in the original slots, not in the new order, so a section is still identified by
        // its first row when that very row is being dragged.
        uint64_t first = order[i] + 1;
        if (first >= slots.size() || slots[first].header)
            return NavMoveRefused { refusal::regroup_above_first_header };
        target = slots[first].row;
        break;
    }
    if (!target) {
        if (slots[0].header)
            return NavMoveRefused { refusal::regroup_above_first_header };
        // Without a header at the top, the leading rows form an untitled section that is addressed
        // by row 0.
        target = slots[0].row;
    }
    std::optional<uint64_t> before;
    if (to + 1 < order.size() && !slots[order[to + 1]].header)
        before = slots[order[to + 1]].row;
    return nav_regroup_apply_check(model, mobility, slots[from].row, *target, before);
}

// Works on row indices. The target must be the first row of a section, or 0 for untitled leading
// rows, and `before` must be another row of that section, or absent to mean its end. One fixed row
// in the target section refuses the move.
NavMove nav_regroup_apply_check(const NavMoveModel& model, const MobilityFn& mobility, uint64_t row, uint64_t target,
    std::optional<uint64_t> before)
{
    uint64_t n = model.ids.size();
    auto starts = [&](uint64_t i) { return i < model.starts.size() && model.starts[i]; };
    if (row >= n || mobility(model.ids[row]) == RowMobility::Fixed)
        return NavMoveRefused { refusal::regroup_fixed_or_out_of_range };
    if (target >= n || (target > 0 && !starts(target)))
        return NavMoveRefused { refusal::regroup_no_section_start };
    uint64_t end = target + 1;
    while (end < n && !starts(end))
        ++end;
    if (before && (*before == row || *before < target || *before >= end))
        return NavMoveRefused { refusal::regroup_before_outside };
    for (uint64_t i = target; i < end; ++i) {
        if (mobility(model.ids[i]) == RowMobility::Fixed)
            return NavMoveRefused { refusal::regroup_fixed_in_section };
    }
    uint64_t own = row;
    while (own > 0 && !starts(own))
        --own;
    // Within its own section a sorted row can't be placed by hand; it may only change sections.
    // For a section of rows 3 to 5, row 4 before 5, or row 5 with no `before`, is already in place
    // and counts as unchanged.
    if (own == target) {
        if (mobility(model.ids[row]) == RowMobility::Sorted)
            return NavMoveRefused { refusal::regroup_sorted };
        if ((row + 1 < end && before == row + 1) || (row + 1 >= end && !before))
            return NavMoveUnchanged {};
    }
    NavMoveTo move;
    move.row = model.ids[row];
    if (starts(target))
        move.section = model.section_keys.at(target);
    move.at_end = !before;
    if (before)
        move.before = model.ids[*before];
    return move;
}

// Tries static pages, then dynamic ones, then the fallback, and ends with an empty page. The
// fallback receives the id as given, so it can tell an absent id from an empty one.
PieceBox nav_page_for_id(const NavSpec& spec, const std::optional<std::string>& id)
{
    const std::string& key = id_text(id);
    // The builder is copied out so that the borrow is over before it runs; page code that flattens
    // the spec again needs to borrow the map mutably.
    std::optional<PageBuilder> dynamic;
    {
        auto pages = spec.dynamic_pages.borrow();
        if (auto it = pages->find(key); it != pages->end())
            dynamic = it->second;
    }
    if (auto it = spec.static_pages.find(key); it != spec.static_pages.end())
        return it->second();
    if (dynamic)
        return (*dynamic)();
    if (spec.fallback)
        return (*spec.fallback)(id);
    return std::make_unique<EmptyPage>();
}

// Searches only the fixed rows. An id that comes from a group gives nullopt, as groups are not
// called here.
std::optional<TextValue> nav_row_label_by_id(const NavSpec& spec, std::string_view id)
{
    for (const auto& row : spec.rows) {
        if (const auto* item = std::get_if<NavRow>(&row); item && id_text(item->id) == id)
            return item->label;
    }
    return std::nullopt;
}

bool nav_row_flag_by_id(const NavSpec& spec, std::string_view id)
{
    for (const auto& row : spec.rows) {
        if (const auto* item = std::get_if<NavRow>(&row)) {
            if (item->title_flag && id_text(item->id) == id)
                return true;
            continue;
        }
        // Groups are run untracked, so asking for a flag doesn't subscribe the caller to the
        // signals a group reads. Unlike flattening, this files no pages.
        std::vector<NavEntry> yielded = qel_reactive::untrack([&] { return std::get<NavGroup>(row)(); });
        for (const NavEntry& entry : yielded) {
            if (entry.row.title_flag && id_text(entry.row.id) == id)
                return true;
        }
    }
    return false;
}

} // namespace qel_pieces::nav
