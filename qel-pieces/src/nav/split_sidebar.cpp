/*
 * Turns the split view's shared state into what its sidebar shows: properties for a native menu, a
 * tree with expandable sections, or a reorderable list. Tree and list draw from a signal of
 * display rows that an effect recomputes from the navigation spec, and both turn a pick into a
 * published route and a write to the shared selection signal. That signal in turn drives which row
 * they mark. Moves pass through the caller's mobility rules before its move handler hears of them.
 * A separate effect sends row numbers to the menu node by row position.
 */
#include "split_state.hpp"

#include "qel_core/nav.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/kinds/tree_piece.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/nav/sidebar_rows.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/watch.hpp"

#include <algorithm>
#include <set>

namespace qel_pieces::nav::split_detail {

namespace tree = qel_core::tree;

// Takes props by reference because the toggle handler is moved out of it; after this call
// props.menu_toggle is spent, while on_command is copied and stays usable.
NavMenuProps menu_props(const std::shared_ptr<SplitState>& state, const NavRowTable& table,
    std::optional<NavReorder> reorder, NavSplitProps& props)
{
    NavMenuProps menu;
    menu.table = table;
    // A selection that names no current row leaves menu.selected at its default.
    if (std::optional<size_t> position = position_of(state->row_ids, selection_text(*state)))
        menu.selected = *position;
    menu.menu_node = state->scope.menu_node;
    if (reorder) {
        // Kind 0 moves rows by id within a flat order, and the other kind regroups them and also
        // needs the spec. The kind must match the alternative held in on_move, since std::get
        // throws on a mismatch.
        if (reorder->kind() == 0) {
            // Any mobility other than Fixed counts as movable here.
            menu.reorder = NavMenuMove { [mobility = reorder->mobility](const std::string& id) {
                                            return mobility(std::optional<std::string>(id)) != RowMobility::Fixed;
                                        },
                [on_move = std::get<0>(reorder->on_move)](
                    const std::string& from, const std::string& to) { on_move(from, to); } };
        } else {
            menu.reorder = NavMenuRegroup { state->spec, reorder->mobility,
                [on_move = std::get<1>(reorder->on_move)](std::optional<NavMoveTo> move) {
                    // An empty move is dropped, so the caller's handler runs only with a real
                    // target.
                    if (move)
                        on_move(std::move(*move));
                } };
        }
    }
    menu.on_toggle = std::move(props.menu_toggle);
    menu.on_command = props.on_command;
    // The ids and page names are shared pointers, so the menu sees the same vectors as the state
    // and not a snapshot of them.
    menu.row_ids = state->row_ids;
    menu.page_names = state->page_names;
    menu.selection = state->selection;
    menu.spec = state->spec;
    // Both tests are needed: the flag can be set while the optional gate is empty, and the gate is
    // dereferenced below.
    if (state->gate_enabled && state->gate)
        menu.gate = NavMenuGate { state->scope.node, state->presentation, *state->gate, state->page_filter };
    return menu;
}

namespace {

// Compares the rows in order, field by field. A field of NavDisplayRow that is not listed here
// cannot cause a refresh: a change in it alone leaves the old rows in the signal, so a new visible
// field has to be added to the test.
bool display_rows_equal(const std::vector<NavDisplayRow>& a, const std::vector<NavDisplayRow>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const NavDisplayRow& x = a[i];
        const NavDisplayRow& y = b[i];
        if (x.header != y.header || x.id != y.id || x.display_id != y.display_id || x.header_id != y.header_id
            || x.section_key != y.section_key || x.label != y.label || x.icon != y.icon || x.badge != y.badge
            || x.trailing_icon != y.trailing_icon || x.icon_color != y.icon_color
            || x.trailing_icon_color != y.trailing_icon_color || !menu_entries_equal(x.menu, y.menu))
            return false;
    }
    return true;
}

// The display rows in a signal that an effect keeps current, written only when they differ.
qel_reactive::Signal<std::vector<NavDisplayRow>> display_rows_signal(
    const std::shared_ptr<SplitState>& state, const NavRowTable& table)
{
    // Starts from the table passed in, so the signal already holds rows before the effect has
    // computed its own.
    auto rows = qel_reactive::create_signal(nav_display_rows(table));
    qel_reactive::create_effect(
        [spec = state->spec, rows] {
            // Runs outside untrack on purpose: the signals read while flattening the spec are what
            // make this effect run again.
            std::vector<NavDisplayRow> now = nav_display_rows(nav_flatten_rows(*spec));
            // The comparison reads the same signal the effect writes. Untracked, that read does
            // not make the effect depend on its own output.
            qel_reactive::untrack([&] {
                if (!rows.with([&](const auto& shown) { return display_rows_equal(shown, now); }))
                    rows.set(std::move(now));
            });
        },
        0);
    return rows;
}

// A pick in the sidebar: the first row with one of the display ids, when it is an item with an id, is reported as
// the route and selected.
void pick_row(const std::vector<NavDisplayRow>& rows, const std::vector<std::string>& display_ids,
    const qel_reactive::Signal<std::optional<std::string>>& selection)
{
    // The outer loop goes over the rows, so row order decides between several ids. With rows a, b
    // and ids { b, a }, row a is picked.
    for (const NavDisplayRow& row : rows) {
        if (std::find(display_ids.begin(), display_ids.end(), row.display_id) == display_ids.end())
            continue;
        if (!row.header && row.id) {
            // The route is published before the selection changes, so whatever reacts to the
            // selection runs after the route is out.
            qel_core::nav::publish_route(*row.id, row.label);
            selection.set(row.id);
        }
        // Stops at the first match even when it was a header or had no id; later matches are not
        // tried, and the selection stays as it was.
        return;
    }
}

} // namespace

// The tree the sidebar becomes on request: sections are expandable headers, items their children.
PieceBox sidebar_tree(const std::shared_ptr<SplitState>& state, const NavRowTable& table,
    std::optional<RowValues> row_values, std::optional<qel::SharedFn<void(const std::string&, bool)>> on_toggle)
{
    auto rows = display_rows_signal(state, table);
    auto expanded = std::make_shared<std::set<std::string>>();
    // The source takes the rows, a function for a row's key and one for its parent's key, which is
    // how items end up under their section header.
    auto record
        = tree_new(tree_source([rows] { return rows.get(); }, [](const NavDisplayRow& row) { return row.display_id; },
                       [](const NavDisplayRow& row) { return row.header_id; }),
            [row_values](const CellRecord<NavDisplayRow>& cell) {
                NavTreeRowRecord record { cell, row_values };
                return nav_piece([record](NodeId parent) { return nav_tree_row_build(record, parent); });
            })
              .on_expand([expanded, on_toggle](const std::string& id, bool open) {
                  // Only section headers report a toggle; ids without this prefix are ignored.
                  std::string_view prefix = "header:";
                  if (id.size() < prefix.size() || !id.starts_with(prefix))
                      return;
                  // "header:mail" becomes the key "mail", which is what the toggle handler
                  // receives.
                  std::string key = id.substr(prefix.size());
                  if (open)
                      expanded->insert(key);
                  else
                      expanded->erase(key);
                  if (on_toggle)
                      (*on_toggle)(key, open);
              })
              .selected_keys([selection = state->selection] {
                  // The selection holds a row id while the tree works with display ids, so "inbox"
                  // becomes "item:inbox". With nothing selected the key is the bare "item:".
                  return std::vector<std::string> { "item:" + selection.get().value_or("") };
              })
              .on_selection_change([rows, selection = state->selection](const std::vector<std::string>& ids) {
                  // Reads the rows at the time of the pick, not those from the build, and without
                  // subscribing to them.
                  pick_row(rows.get_untracked(), ids, selection);
              });
    record.props.row_height = RowHeight { 0, 32 };
    return box_record(std::move(record).fill(FillAxes::Both));
}

// The reorderable list the sidebar becomes where the framework moves rows itself: its rows follow the display rows,
// a pick selects the row, the selection marks its row, and moves go through the reorder or regroup checks.
PieceBox sidebar_list(const std::shared_ptr<SplitState>& state, const NavRowTable& table, NavReorder reorder,
    std::optional<RowValues> row_values)
{
    auto rows = display_rows_signal(state, table);
    auto trigger = qel_reactive::create_signal<uint64_t>(0);
    auto record
        = list_new(list_source([rows] { return rows.get(); }, [](const NavDisplayRow& row) { return row.display_id; }),
            [selection = state->selection, row_values](const CellRecord<NavDisplayRow, std::string>& cell) {
                // The row gets the selection signal itself, not its present value, so it can
                // follow later changes.
                NavListRowRecord record { cell, selection, row_values };
                return nav_piece([record](NodeId parent) { return nav_list_row_build(record, parent); });
            })
              .on_row_activate([rows, trigger, selection = state->selection](const std::string& display_id) {
                  trigger.update([](uint64_t& count) { ++count; });
                  pick_row(rows.get_untracked(), { display_id }, selection);
              })
              .selected_rows([rows, selection = state->selection] {
                  // Both the selection and the rows are read tracked, so the mark is worked out
                  // again when either changes, for example when a move shifts the selected row.
                  std::string selected = selection.get().value_or("");
                  std::vector<NavDisplayRow> shown = rows.get();
                  for (size_t i = 0; i < shown.size(); ++i) {
                      // The index counts headers too: with a header, a and b shown, selecting b
                      // gives 2. An absent selection and an absent row id both read as empty text,
                      // so they match each other.
                      if (!shown[i].header && shown[i].id.value_or("") == selected)
                          return std::vector<uint64_t> { i };
                  }
                  return std::vector<uint64_t> {};
              });
    record.props.row_height = RowHeight { 0, 36 };
    record.props.reorder = reorder_spec([rows, reorder](uint64_t from, uint64_t to) {
        // The positions refer to the rows shown now, so they are resolved against a fresh copy.
        std::vector<NavDisplayRow> shown = rows.get_untracked();
        if (reorder.kind() == 0) {
            // Both ends must be items within range; a drop onto a header or past the end does
            // nothing.
            if (from >= shown.size() || to >= shown.size() || shown[from].header || shown[to].header)
                return;
            std::get<0>(reorder.on_move)(shown[from].id, shown[to].id);
            return;
        }
        // The check turns the two positions into a move in terms of sections. The handler is
        // called only when the result is a NavMoveTo.
        NavMove move = nav_regroup_check(nav_move_model_from_display_rows(shown), reorder.mobility, from, to);
        if (auto* to_move = std::get_if<NavMoveTo>(&move))
            std::get<1>(reorder.on_move)(std::move(*to_move));
    }).reorder_guard([rows, reorder](uint64_t from, uint64_t to) {
        std::vector<NavDisplayRow> shown = rows.get_untracked();
        // Tested first because the branches below index the rows with these positions.
        bool refused = from >= shown.size() || to >= shown.size();
        if (!refused && reorder.kind() == 0) {
            // Looks at the whole span, both ends included: a move from 4 to 1 tests rows 1 to 4.
            // One header, one row without an id or one fixed row refuses it, so a row cannot cross
            // into another section or displace a fixed one.
            for (uint64_t i = std::min(from, to); i <= std::max(from, to) && !refused; ++i)
                refused = shown[i].header || !shown[i].id || reorder.mobility(shown[i].id) == RowMobility::Fixed;
        } else if (!refused) {
            // Uses the same check as the move handler above, so guard and handler judge a move by
            // the same rule.
            refused = std::holds_alternative<NavMoveRefused>(
                nav_regroup_check(nav_move_model_from_display_rows(shown), reorder.mobility, from, to));
        }
        // The first value is 1 for a refusal and 0 otherwise; the target is passed back unchanged.
        return ReorderVerdict { refused ? 1u : 0u, to };
    });
    return box_record(std::move(record).fill(FillAxes::Both));
}

void row_values_effect(const std::shared_ptr<SplitState>& state, RowValues values)
{
    qel_reactive::create_effect(
        [weak = std::weak_ptr<SplitState>(state), values, last = std::optional<tree::NavMenuRowValues>()]() mutable {
            // Held weakly so that the effect does not keep the split state alive.
            auto state = weak.lock();
            if (!state)
                return;
            // Read only to subscribe. The row ids are a plain vector, so without this a change of
            // rows would leave numbers at old positions.
            state->revision.get();
            // Also tracked: signals read by the caller's function make the effect run again.
            std::vector<RowValueRecord> records = values();
            qel_reactive::untrack([&] {
                tree::NavMenuRowValues next;
                for (const RowValueRecord& record : records) {
                    // Records whose id has no row are left out. With row ids a, b, c and records c
                    // = 5, x = 2, the one entry is position 2 with 5.
                    if (std::optional<size_t> position = position_of(state->row_ids, record.id.value_or("")))
                        next.values.emplace_back(*position, record.number);
                }
                // The stored value starts empty and so differs from any first result, even one
                // without entries.
                if (last == next)
                    return;
                // Copied before the send below moves from next.
                last = next;
                if (state->scope.menu_node->index != 0)
                    tree::send_value(
                        tree::kind_node<tree::kinds::NavMenu>(*state->scope.menu_node), std::move(next), 0);
            });
        },
        0);
}

} // namespace qel_pieces::nav::split_detail
