// The GTK tree's window toolbar operations: the node's own widget stands for its window, and the backend finds the
// window's header bar from it.
#include "qel_core/conformance.hpp"
#include "qel_core/toolbar_records.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include <variant>

namespace qel_toolkit_gtk {

bool GtkTree::set_header_items(NodeId node, std::shared_ptr<qel_core::tree::HeaderItems> items)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget || !items)
        return false;
    auto& ids = m_header_item_ids[node];
    for (const qel_core::toolbar::ToolbarOp& change : items->ops) {
        if (const auto* insert = std::get_if<qel_core::toolbar::op::Insert>(&change)) {
            if (!insert->item.spec.id.empty())
                ids.insert_or_assign(
                    insert->item.spec.id, qel_core::conformance::element_id_family(insert->item.spec.id));
        } else if (const auto* remove = std::get_if<qel_core::toolbar::op::Remove>(&change)) {
            ids.erase(remove->id);
        }
    }
    WidgetRef widget = n->widget;
    return m_backend->pack_header_items(widget, *items);
}

bool GtkTree::apply_toolbar_item(NodeId node, const qel_core::tree::ToolbarItemUpdate& update)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return false;
    WidgetRef widget = n->widget;
    m_backend->apply_toolbar_update(widget, update);
    return true;
}

} // namespace qel_toolkit_gtk
