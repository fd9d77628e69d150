// The tree driver: the record of operations through which the native tree widget of a "qel.tree" node reads and
// edits the tree piece's items. Each entry forwards to a payload closure (keeping the payload alive) or performs a
// non-blocking node-tree operation for the node; optional entries exist only with their payload closures.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/view_cells.hpp"
#include "qel_reactive/node_key.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_core::tree_driver {

using ItemId = uint64_t;
using ParentId = std::optional<ItemId>;
using MoveArgs = qel::SharedFn<bool(ItemId item, bool has_parent, ItemId parent, bool has_index, uint64_t index)>;

struct ItemContent {
    qel_reactive::NodeKey owner { 0, 0 };
    std::shared_ptr<void> content;
    std::optional<tree::CellRebind> rebind;
};

// The bits of a row's flags (`TreePayload::item_answer`, read as `row_flags`).
inline constexpr uint64_t item_expandable = 1;
inline constexpr uint64_t item_section_header = 2;
inline constexpr uint64_t item_expanded = 4;

// The tree piece's record for its node.
struct TreePayload {
    // Present: every row has this height; absent: rows are measured.
    std::optional<double> hint;
    qel::SharedFn<uint64_t(ParentId parent)> child_count;
    qel::SharedFn<ItemId(ParentId parent, uint64_t index)> child_id;
    qel::SharedFn<void(ItemId item, uint64_t a, uint64_t b)> item_hook_1;
    qel::SharedFn<void(ItemId item, uint64_t a, uint64_t b)> item_hook_2;
    // The item's row flags (`item_expandable`, `item_section_header`, `item_expanded`), read untracked; none for an
    // item that names no row.
    qel::SharedFn<std::optional<uint64_t>(ItemId item)> item_answer;
    // A fresh owner with the item's content built into the cell node in it, and the callable that shows another item
    // in that content.
    qel::SharedFn<ItemContent(ItemId item, NodeId cell)> new_item_owner;
    // The item's row text as one entry; empty when the tree has none or the item names no row.
    qel::SharedFn<std::vector<std::string>(ItemId item)> extra_items;
    qel::SharedFn<std::pair<bool, ItemId>(std::string_view key)> item_for_key;
    // The item's context menu, built under a fresh owner that replaces the previous menu's.
    std::optional<qel::SharedFn<std::vector<tree::MenuEntry>(ItemId item)>> optional_hook;
    std::optional<MoveArgs> move_refusal;
    // Performs the move; its answer is ignored.
    MoveArgs move_item;

    // The entries above read by what they hold.
    std::optional<uint64_t> row_flags(ItemId item) const { return item_answer(item); }
    std::vector<std::string> row_text(ItemId item) const { return extra_items(item); }
    bool has_context_menu() const { return optional_hook.has_value(); }
    std::vector<tree::MenuEntry> context_menu(ItemId item) const { return (*optional_hook)(item); }
};

struct TreeDriver {
    qel::SharedFn<uint64_t(ParentId parent)> child_count;
    qel::SharedFn<ItemId(ParentId parent, uint64_t index)> child_id;
    qel::SharedFn<void(ItemId item, uint64_t a, uint64_t b)> item_hook_1;
    qel::SharedFn<void(ItemId item, uint64_t a, uint64_t b)> item_hook_2;
    qel::SharedFn<std::optional<uint64_t>(ItemId item)> item_answer;
    // Shows the item in the item widget, reusing content the widget already carries; nothing while the tree is busy.
    qel::SharedFn<void(ItemId item, tree::NativeHandle item_widget)> bind;
    qel::SharedFn<void(ItemId item)> invalidate_layout;
    qel::SharedFn<void(ItemId item, double size)> record_size;
    qel::SharedFn<void(ItemId item, double first, double second)> record_sizes;
    qel::SharedFn<double(ItemId item)> recorded_size;
    qel::SharedFn<std::vector<std::string>(ItemId item)> extra_items;
    std::optional<qel::SharedFn<std::vector<tree::MenuEntry>(ItemId item)>> optional_hook;
    std::optional<MoveArgs> move_refusal;
    std::optional<MoveArgs> move_item;
    // The number of entries the native tree sees.
    size_t entry_count() const;

    // The entries above read by what they hold.
    std::optional<uint64_t> row_flags(ItemId item) const { return item_answer(item); }
    std::vector<std::string> row_text(ItemId item) const { return extra_items(item); }
    bool has_context_menu() const { return optional_hook.has_value(); }
    std::vector<tree::MenuEntry> context_menu(ItemId item) const { return (*optional_hook)(item); }
};

std::shared_ptr<TreeDriver> tree_driver_new(NodeId node, std::shared_ptr<TreePayload> payload);

} // namespace qel_core::tree_driver

namespace qel_core::tree {

struct TreeSpec {
    std::shared_ptr<tree_driver::TreePayload> payload;
    std::shared_ptr<tree_driver::TreeDriver> driver;
};

} // namespace qel_core::tree
