// Opening a further window that shows a node which already exists elsewhere in the tree: the node is moved into the
// new window rather than built again, so its state and owner stay as they are. Never calls the toolkit except
// through tree accesses.
#pragma once

#include "qel_core/tree/node_id.hpp"
#include "qel_spec/window_spec.hpp"

namespace qel_pieces::nav {

using qel_core::tree::NodeId;

// Opens a window for the description that shows `node`, and answers the window's root. When the description's key
// names a window that is open, that window is finished (if it still waits for its native side) and brought to the
// front instead, and the node stays where it is. A node that no longer exists is replaced by an empty layout leaf.
// The description's `size_to_content` fits the window's height to the node's where the node is shorter; its
// `auxiliary` byte goes unchanged to the window table and the tree.
NodeId open_window_with_node(qel_spec::WindowSpec description, NodeId node);

} // namespace qel_pieces::nav
