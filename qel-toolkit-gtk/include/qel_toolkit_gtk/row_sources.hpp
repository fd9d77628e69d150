// What the backend's list and tree views are given and told by the node tree. A view holds no row data: a list knows
// its rows by position, a tree by row key, and the row source installed in it builds each row's content into a cell
// widget when the view shows the row. The commands are the values the tree sends to the views' nodes. No toolkit
// header: the tree side builds these records.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_toolkit_gtk/widget_ref.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk {

// The row source of a "qel.list" view. Rows are display positions: section headers are rows too. Empty callables are
// absent operations. Calls come on the interface thread, never while the view's records are borrowed.
struct ListRowSource {
    qel::SharedFn<uint32_t()> row_count;
    // Fills the cell with the row's content (the cell keeps its identity when it shows another row later).
    qel::SharedFn<void(uint32_t row, const WidgetRef& cell)> bind;
    qel::SharedFn<void(const WidgetRef& cell)> unbind;
    // The cell leaves the view for a while: unbound, its content kept for the next row of its kind shown in it.
    qel::SharedFn<void(const WidgetRef& cell)> keep;
    qel::SharedFn<void(const WidgetRef& cell)> teardown;
    // The cell's width changed; its height is asked of the source.
    qel::SharedFn<void(const WidgetRef& cell, double width)> width_hook;
    qel::SharedFn<double(const WidgetRef& cell)> height;
    // A header row is not selectable, activatable or focusable, and it pins at the top while its rows scroll.
    qel::SharedFn<bool(uint32_t row)> is_header;
    // The key of the row a position shows, and the key of the row whose content a cell holds (none for an empty one):
    // a position that turns into the other kind of row is given the kept cell that holds its row, when one does.
    qel::SharedFn<uint64_t(uint32_t row)> row_key;
    qel::SharedFn<std::optional<uint64_t>(const WidgetRef& cell)> held_key;
    // Told the topmost visible row.
    qel::SharedFn<void(uint32_t row)> top_row;
    // Reordering by drag: the accepted target of a move (negative refuses), and the move itself.
    qel::SharedFn<int64_t(uint32_t from, uint32_t to)> reorder_target;
    qel::SharedFn<void(uint32_t from, uint32_t to)> move_row;
};

// The row source of a "qel.tree" view. Rows are known by key; the roots have no parent key.
struct TreeRowSource {
    qel::SharedFn<uint64_t(std::optional<uint64_t> parent)> child_count;
    qel::SharedFn<uint64_t(std::optional<uint64_t> parent, uint64_t index)> child_key;
    // A disabled row is neither selectable nor activatable.
    qel::SharedFn<bool(uint64_t key)> disabled;
    qel::SharedFn<void(uint64_t key, const WidgetRef& cell)> bind;
    qel::SharedFn<void(const WidgetRef& cell)> unbind;
    qel::SharedFn<void(const WidgetRef& cell, double width)> width_hook;
    qel::SharedFn<double(const WidgetRef& cell)> height;
    qel::SharedFn<std::vector<qel_core::tree::MenuEntry>(uint64_t key)> context_menu;
};

// Which row a list or tree view's row host shows: the number of the view's row table (each spec installed on a view
// has a table of its own) and the row key.
struct RowHostKey {
    uint64_t table { 0 };
    uint64_t row { 0 };
    friend bool operator==(const RowHostKey&, const RowHostKey&) = default;
};

// Keeps a row host's key on the host itself, so that the key goes with the host and a later host, wherever it is
// allocated, never finds it.
class RowHostKeyStore {
public:
    virtual ~RowHostKeyStore() = default;
    virtual std::optional<RowHostKey> get(const WidgetRef& host) const = 0;
    // None takes the key off.
    virtual void put(const WidgetRef& host, std::optional<RowHostKey> key) = 0;
};

// A command to a "qel.list" view.
struct ListUpdate {
    struct RowsChanged { };
    struct Rows {
        qel::ErasedBox rows; // not read: the view reloads from its source
    };
    struct RowHeight {
        WidgetRef row_host;
        double height { 0 };
    };
    struct ScrollToEnd { };
    struct ScrollToRow {
        uint64_t position { 0 };
    };
    struct Selection {
        std::vector<uint64_t> positions; // the first is selected; none, or one beyond 32 bits, selects nothing
    };
    struct Flag {
        uint8_t value { 0 };
    };
    std::variant<RowsChanged, Rows, RowHeight, ScrollToEnd, ScrollToRow, Selection, Flag> change;
    static constexpr std::string_view qel_type_name = "ListUpdate";
};

// A command to a "qel.tree" view.
struct TreeUpdate {
    struct Refresh { };
    struct SetExpanded {
        uint64_t key { 0 };
        bool expanded { false };
    };
    struct SetSelection {
        std::vector<uint64_t> keys;
    };
    struct ScrollToKey {
        uint64_t key { 0 };
    };
    std::variant<Refresh, SetExpanded, SetSelection, ScrollToKey> change;
    static constexpr std::string_view qel_type_name = "TreeUpdate";
};

// The key a tree row's text names: an optional "+", then decimal digits only, within 64 bits.
inline std::optional<uint64_t> tree_row_key_from_text(std::string_view text)
{
    return qel::parse_integer<uint64_t>(text);
}

} // namespace qel_toolkit_gtk
