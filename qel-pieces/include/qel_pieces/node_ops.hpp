// The tree operations the piece layer needs beyond qel-core's own: linking a kind's node to its outermost node,
// menus, drag sources and drop targets given to the native view of a subtree, and merged accessibility updates.
// Each is one tree access (pump when dirty, then flush); none reaches the toolkit except through the tree.
#pragma once

#include "qel_core/tree/native_tree.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace qel_pieces {

using qel_core::tree::NodeId;

inline constexpr std::string_view node_ops_log_target = "qel_pieces::node_ops";

// Records that `inner` is wrapped by `outer`; a link of a node to itself records nothing.
void tree_link_node(NodeId inner, NodeId outer);

// Gives the native view at or below the node a fixed context menu; without one the menu is dropped with a warning.
void tree_set_context_menu(NodeId node, std::vector<qel_core::tree::MenuEntry> entries);
// The same with a menu computed each time it opens.
void tree_set_context_menu_provider(NodeId node, qel_core::tree::MenuFn provider);

void tree_set_drag_source(NodeId node, qel_core::tree::ContentProvider provider);
void tree_set_drop_target(NodeId node, std::shared_ptr<qel_core::tree::DropSpec> spec);

// Merges the update into the node's accessibility properties: set texts replace, unset ones stay; a role other than 0
// sets role and level; the two flags only turn on; selected is set when present.
void tree_update_accessibility(NodeId node, qel_core::tree::AccessibleProps update);

// Gives the node its element id (the tree decides which node carries ids for it).
void tree_set_element_id(NodeId node, std::string_view id);

} // namespace qel_pieces
