// Lists and trees between the list pieces and the native list and tree widgets: the payload records through which the
// native side reads and edits rows, sections (display positions against row indices), the list adapter, the commands
// sent to the native widgets, first-visible reports, event translation, and the checked edits of the automation
// runner, which answer fixed refusal texts instead of acting when a guard says no. Every command is one tree access.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_spec/symbol.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_core {

using ReorderResult = std::variant<uint64_t, std::string>;
using ReorderOverride = qel::SharedFn<ReorderResult(uint64_t from, uint64_t to)>;

} // namespace qel_core

namespace qel_core::list {

namespace refusal {
inline constexpr std::string_view no_list = "no list at this node";
inline constexpr std::string_view not_deletable = "list is not deletable";
inline constexpr std::string_view out_of_bounds = "row index out of bounds";
inline constexpr std::string_view delete_denied = "delete denied by the guard";
inline constexpr std::string_view not_reorderable = "list is not reorderable";
inline constexpr std::string_view reorder_denied = "reorder denied by the guard";
inline constexpr std::string_view leaves_section = "reorder would leave the row's section";
inline constexpr std::string_view no_swipe = "list has no swipe actions";
inline constexpr std::string_view no_such_action = "no such action in this row's offer";
inline constexpr std::string_view no_tree = "no tree at this node";
inline constexpr std::string_view not_movable = "tree is not movable";
inline constexpr std::string_view move_denied = "move denied by the guard";
} // namespace refusal

inline constexpr std::string_view first_visible_event = "qel-list-first-visible";

// One action a row offers on an edge: its label, the piece's own data, and how the native list shows it (a style,
// and a built-in symbol or none).
struct SwipeAction {
    std::string label;
    std::shared_ptr<void> data;
    uint8_t style { 0 };
    std::optional<qel_spec::Symbol> symbol;
};

// What a row builder answers: the piece that renders the row, which the node tree mounts, and the callable that shows
// another row in it when the native list reuses the row widget (none: the content cannot take another row).
struct RowContent {
    std::shared_ptr<void> piece;
    std::optional<tree::CellRebind> rebind;
};

// What a list piece hands over for its node. Optional closures are absent when the list does not offer them.
struct ListPayload {
    // Present: every row has this height; absent: rows are measured.
    std::optional<double> hint;
    qel::SharedFn<uint64_t()> row_count;
    qel::SharedFn<uint64_t(uint64_t row)> row_id;
    // Builds the row's content into the cell node, under the owner current when it is called (the cell's own).
    qel::SharedFn<RowContent(uint64_t row, NodeId cell)> build_row;
    std::optional<qel::SharedFn<int64_t(uint64_t from, uint64_t to)>> reorder_guard;
    qel::SharedFn<void(uint64_t from, uint64_t to)> reorder;
    std::optional<qel::SharedFn<bool(uint64_t row)>> delete_guard;
    qel::SharedFn<void(uint64_t row)> remove;
    std::optional<qel::SharedFn<std::vector<SwipeAction>(uint64_t row, uint8_t edge)>> swipe_actions;
    qel::SharedFn<void(uint64_t row, uint8_t edge, uint64_t action)> swipe;
    std::optional<qel::SharedFn<uint64_t(uint64_t row)>> section_key;
    qel::SharedFn<RowContent(uint64_t first_row, NodeId cell)> build_header;
    uint8_t report_first_visible { 0 };
};

enum class DisplayEntryKind : uint8_t {
    Header = 0, // a section's header; the entry's value is the section's first row
    Row = 1,
};

struct DisplayEntry {
    DisplayEntryKind kind { DisplayEntryKind::Row };
    uint64_t value { 0 };
    friend bool operator==(const DisplayEntry&, const DisplayEntry&) = default;
};
struct SectionStart {
    uint64_t position { 0 };
    uint64_t identity { 0 };
};

class SectionMap {
public:
    void mark_dirty() { m_dirty = true; }
    // Rebuilds when dirty or when the row count changed.
    void refresh(const ListPayload& payload);
    std::vector<DisplayEntry> entries() const { return *m_entries.borrow(); }
    std::vector<SectionStart> sections() const { return *m_sections.borrow(); }
    std::optional<uint64_t> position_of_row(uint64_t row) const;
    std::optional<DisplayEntry> entry_at(uint64_t position) const;
    uint64_t entry_count() const { return m_entries.borrow()->size(); }
    // The section holding the display position: index of its header, first and last display position of its rows.
    struct Span {
        uint64_t header;
        uint64_t first;
        uint64_t last;
        uint64_t headers_before; // headers up to and including this one
    };
    std::optional<Span> section_of(uint64_t position) const;

private:
    bool m_dirty { true };
    qel::BorrowCell<std::vector<DisplayEntry>> m_entries;
    qel::BorrowCell<std::vector<uint64_t>> m_row_positions;
    qel::BorrowCell<std::vector<SectionStart>> m_sections;
};

uint64_t section_identity(uint64_t key, uint64_t occurrence);

// The operations the native list calls; optional ones exist only under the payload's conditions.
struct ListAdapter {
    qel::SharedFn<uint64_t()> count;
    qel::SharedFn<uint64_t(uint64_t position)> item_id;
    // Shows the display position in the row widget; the two entries differ only in the flag they pass to the bound
    // notice (1: the row's element ids stay hidden). Does nothing while the tree is busy.
    qel::SharedFn<void(uint64_t position, tree::NativeHandle row_widget)> bind;
    qel::SharedFn<void(uint64_t position, tree::NativeHandle row_widget)> bind_withheld;
    // The native list dropped the row widget that showed this row id; its content is disposed once the tree is free.
    qel::SharedFn<void(uint64_t row_id)> row_released;
    qel::SharedFn<void(uint64_t row_id)> row_layout_invalidated;
    qel::SharedFn<void(uint64_t row_id, double size)> row_size_report;
    qel::SharedFn<double(uint64_t row_id)> row_size_lookup;
    std::optional<qel::SharedFn<void(uint64_t position)>> first_visible;
    std::optional<qel::SharedFn<bool(uint64_t position)>> is_header;
    std::optional<qel::SharedFn<int64_t(uint64_t from, uint64_t to)>> reorder_target;
    std::optional<qel::SharedFn<void(uint64_t from, uint64_t to)>> reorder;
    std::optional<qel::SharedFn<bool(uint64_t row)>> delete_check;
    std::optional<qel::SharedFn<void(uint64_t row)>> remove;
    std::optional<qel::SharedFn<std::vector<SwipeAction>(uint64_t position, uint8_t edge)>> swipe_actions;
    std::optional<qel::SharedFn<void(uint64_t position, uint8_t edge, uint64_t action)>> swipe;
};

// Commands.
void list_set_node_payload(NodeId node, ListPayload payload);
void list_notify_changed(NodeId node);
void list_command_plain(NodeId node);
void list_command_with_value(NodeId node, uint64_t row);
void list_select_rows(NodeId node, std::vector<uint64_t> rows);
void list_command_flag(NodeId node, uint8_t flag);
// The list-state registry: a list node's sections, registered when its payload is installed (none removes the entry).
// A node whose list is gone answers none.
void register_list_state(NodeId node, std::shared_ptr<SectionMap> state);
std::shared_ptr<SectionMap> list_state_for(NodeId node);
std::shared_ptr<SectionMap> section_map_of(NodeId node);

// Checked edits: none (or the final row, or the pressed label) on success, else a refusal text.
std::optional<std::string> list_delete_row_checked(NodeId node, uint64_t row);
ReorderResult list_reorder_row_checked(NodeId node, uint64_t from, uint64_t to);
[[nodiscard]] std::expected<std::string, std::string> list_swipe_checked(
    NodeId node, uint64_t row, uint8_t edge, uint64_t action, std::optional<std::string_view> expected_label);
std::optional<ReorderOverride> list_reorder_override_set(NodeId node, ReorderOverride override);

// Tree commands.
void tree_set_view_payload(NodeId node, tree_driver::TreePayload payload);
void tree_view_command_plain(NodeId node);
void tree_view_command_flag(NodeId node, uint64_t item, uint8_t expanded);
void tree_set_node_payload_b(NodeId node, std::vector<uint64_t> items);
void tree_view_command_value(NodeId node, uint64_t item);
std::shared_ptr<tree_driver::TreePayload> tree_payload_of(NodeId node);
std::optional<std::string> tree_move_checked(
    NodeId node, uint64_t item, bool has_parent, uint64_t parent, bool has_index, uint64_t index);

// Translates row-index events of a list with sections; none drops the event.
std::optional<tree::EventPayload> translate_list_event(NodeId node, tree::EventPayload event);

} // namespace qel_core::list

namespace qel_core::tree {

struct ListSpec {
    std::shared_ptr<list::ListPayload> payload;
    std::shared_ptr<list::SectionMap> sections;
    std::shared_ptr<list::ListAdapter> adapter;
};

} // namespace qel_core::tree
