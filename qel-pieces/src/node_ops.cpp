/*
 * Thin operations that change one node of the native tree, each inside its own tree access. Menus
 * go to the native view found at or below the given node, while drag, drop, accessibility and id
 * settings go to the node itself.
 */
#include "qel_pieces/node_ops.hpp"

#include "qel_base/log.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_pieces/drop_spec.hpp"

namespace qel_pieces {

using qel_core::tree::NativeTree;
using qel_core::tree::with_tree;

// Links an inner node to the outermost node around it. When nothing wraps the node both ids are
// equal and no link is made, so a node is never linked to itself.
void tree_link_node(NodeId inner, NodeId outer)
{
    with_tree([&](NativeTree& tree) {
        if (inner != outer)
            tree.link_nodes(inner, outer);
    });
}

void tree_set_context_menu(NodeId node, std::vector<qel_core::tree::MenuEntry> entries)
{
    // The lambda returns whether a view was found, so the warning is logged after the tree access
    // has ended. Without a view the entries are not kept for later.
    bool given = with_tree([&](NativeTree& tree) {
        std::optional<NodeId> view = tree.native_node_below(node);
        if (view)
            tree.set_context_menu(*view, std::move(entries));
        return view.has_value();
    });
    if (!given)
        QEL_LOG_WARN(node_ops_log_target, "context_menu on a subtree with no native view — menu dropped");
}

void tree_set_context_menu_provider(NodeId node, qel_core::tree::MenuFn provider)
{
    bool given = with_tree([&](NativeTree& tree) {
        std::optional<NodeId> view = tree.native_node_below(node);
        if (view)
            tree.set_context_menu_fn(*view, std::move(provider));
        return view.has_value();
    });
    if (!given)
        QEL_LOG_WARN(node_ops_log_target, "context_menu_fn on a subtree with no native view — menu dropped");
}

void tree_set_drag_source(NodeId node, qel_core::tree::ContentProvider provider)
{
    with_tree([&](NativeTree& tree) { tree.set_drag_source(node, std::move(provider)); });
}

void tree_set_drop_target(NodeId node, std::shared_ptr<qel_core::tree::DropSpec> spec)
{
    with_tree([&](NativeTree& tree) { tree.set_drop_target(node, std::move(spec)); });
}

void tree_update_accessibility(NodeId node, qel_core::tree::AccessibleProps update)
{
    with_tree([&](NativeTree& tree) { tree.set_accessibility(node, std::move(update)); });
}

void tree_set_element_id(NodeId node, std::string_view id)
{
    // The id is copied into a string, so the caller's text need not outlive the call.
    with_tree([&](NativeTree& tree) { tree.set_node_id(node, std::string(id)); });
}

} // namespace qel_pieces
