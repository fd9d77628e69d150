// The window toolbar: contributions of many pieces merged into one ordered bar per target node, the scope stack that
// tells a mounting piece where its items go, the build that brings the toolkit's bar up to date with few native
// changes, item updates made by the program, events made by the user, and the toolbar handler table. Toolbar cells
// are held only for one bookkeeping step; the toolkit, the pump and handlers run with none held.
#pragma once

#include "qel_core/toolbar_records.hpp"
#include "qel_core/tree/node_id.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_core::toolbar {

inline constexpr std::string_view log_target = "qel_core::toolbar";

// A context value naming the cell that contributions made below it follow.
struct ToolbarTargetContext {
    TargetCell cell;
    static constexpr std::string_view qel_type_name = "ToolbarTargetContext";
};

// Scopes.
void push_toolbar_scope(NodeId scope, uint8_t flag, NodeId host, std::optional<Condition> condition);
void pop_toolbar_scope();
std::pair<bool, NodeId> toolbar_scope_node();
NodeId toolbar_host_node();
std::optional<Condition> toolbar_build_context();
uint8_t innermost_toolbar_scope_flag();
NodeId current_window_id();
// Links a node that shows a window's search inline (not in its bar) with the host of the innermost toolbar scope,
// replacing the node's earlier link; unlinking drops every link of the node. The links are the search targets that
// the automation resolves the front window's search with.
void toolbar_host_link(NodeId node);
void toolbar_host_unlink(NodeId node);

// Contributions.
uint64_t add_toolbar_contribution(ToolbarKey key, std::vector<ToolbarItem> items, std::optional<Condition> condition);
void replace_toolbar_items(uint64_t id, std::vector<ToolbarItem> items);
void relabel_toolbar_items(uint64_t id, const std::vector<std::pair<std::string, std::optional<std::string>>>& labels);
void remove_toolbar_contribution(uint64_t id);
void remove_window_toolbars(NodeId window);
TargetCell new_toolbar_target(NodeId node);
void set_toolbar_target(const TargetCell& cell, NodeId node);

// The build.
void request_toolbar_build();
void build_core_toolbar();
// Inside a batch or a flush, queues `rebuild` to the turn's end and answers false; otherwise answers true and the
// caller rebuilds at once.
bool defer_to_turn_end(std::move_only_function<void()> rebuild);

// The ops that turn the published bar into the merged one: removes of unkept items, then inserts.
struct BarDiff {
    std::vector<ToolbarOp> ops;
    std::vector<ToolbarItemUpdate> updates;
};
BarDiff diff_bar(const std::vector<ToolbarItem>& published, const std::vector<ToolbarItem>& merged);
bool same_shape(const ToolbarItem& a, const ToolbarItem& b);

// Updates, events and handlers.
uint64_t toolbar_register_handler(ToolbarHandler handler);
void toolbar_apply_item_update(ToolbarKey key, const ToolbarItemUpdate& update);
void toolbar_apply_update_by_id(uint64_t native_id, const ToolbarEvent& event);
void deliver_toolbar_text(uint64_t native_id, const ToolbarEvent& event);
std::vector<ToolbarItem> toolbar_items_snapshot();
void toggle_split_sidebar(NodeId node);

// Copies for automation and tests.
std::vector<ToolbarBar> toolbar_bars_snapshot();
std::vector<ToolbarItem> published_items(NodeId target);
std::optional<uint64_t> toolbar_alias(uint64_t native_id);
std::optional<ToolbarContribution> toolbar_contribution(uint64_t id);

} // namespace qel_core::toolbar
