// The GTK tree's operations that are not built yet: each gives the empty answer and logs, once per tree, that it was
// asked for, so a caller that depends on one finds out instead of failing silently.
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base/log.hpp"

#include <algorithm>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

constexpr std::string_view tree_log_target = "qel_toolkit_gtk";

} // namespace

void GtkTree::not_built(std::string_view operation)
{
    if (!m_unbuilt_reported.insert(operation).second)
        return;
    QEL_LOG_WARN(tree_log_target, "gtk tree: `{}` is not built on GTK yet; the request is ignored", operation);
}

std::vector<std::string> GtkTree::node_ids()
{
    std::vector<std::string> ids = m_declared_ids;
    std::sort(ids.begin(), ids.end());
    return ids;
}

// FIXME: appearance settings, event routing, accessibility, gestures, scrolling and node drag and drop come with the
// node tree's input and accessibility work.
void GtkTree::set_app_setting(const AppSetting&)
{
    not_built("set_app_setting");
}

std::vector<NodeId> GtkTree::handler_chain(NodeId)
{
    not_built("handler_chain");
    return {};
}

std::optional<NodeId> GtkTree::gesture_target(NodeId, GestureKind)
{
    not_built("gesture_target");
    return std::nullopt;
}

void GtkTree::set_event_parent(NodeId, NodeId)
{
    not_built("set_event_parent");
}

void GtkTree::link_nodes(NodeId, NodeId)
{
    not_built("link_nodes");
}

NodeId GtkTree::resolve_link(NodeId node)
{
    not_built("resolve_link");
    return node;
}

void GtkTree::set_accessibility(NodeId, AccessibleProps)
{
    not_built("set_accessibility");
}

void GtkTree::announce(std::string_view, uint8_t)
{
    not_built("announce");
}

void GtkTree::enable_gesture(NodeId, GestureKind)
{
    not_built("enable_gesture");
}

void GtkTree::set_focusable(NodeId, uint8_t)
{
    not_built("set_focusable");
}

bool GtkTree::scroll_to(NodeId, const ScrollTarget&, bool)
{
    not_built("scroll_to");
    return false;
}

bool GtkTree::scroll_into_view(NodeId, bool)
{
    not_built("scroll_into_view");
    return false;
}

void GtkTree::set_drag_source(NodeId, ContentProvider)
{
    not_built("set_drag_source");
}

void GtkTree::set_drop_target(NodeId, std::shared_ptr<DropSpec>)
{
    not_built("set_drop_target");
}

std::optional<MenuFn> GtkTree::menu_for_node(NodeId)
{
    not_built("menu_for_node");
    return std::nullopt;
}

// FIXME: the tree's list and tree-view states (row cells keyed by row, their layout and the commands to the views)
// come with the list and tree pieces.
void GtkTree::list_install(NodeId, std::shared_ptr<ListSpec>)
{
    not_built("list_install");
}

CellObtained GtkTree::list_obtain_cell(NodeId, uint64_t, NativeHandle, uint8_t)
{
    not_built("list_obtain_cell");
    return CellCreated {};
}

void GtkTree::list_register_cell(NodeId, uint64_t, NodeId, CellContent, uint8_t)
{
    not_built("list_register_cell");
}

void GtkTree::list_measure_row(NodeId, uint64_t)
{
    not_built("list_measure_row");
}

void GtkTree::list_set_row_width(NodeId, uint64_t, double)
{
    not_built("list_set_row_width");
}

double GtkTree::list_row_height(NodeId, uint64_t)
{
    not_built("list_row_height");
    return 0.0;
}

std::vector<uint64_t> GtkTree::list_bound_row_keys(NodeId)
{
    not_built("list_bound_row_keys");
    return {};
}

void GtkTree::list_unbind_cell(NodeId, uint64_t)
{
    not_built("list_unbind_cell");
}

void GtkTree::list_remove_cell(NodeId, uint64_t)
{
    not_built("list_remove_cell");
}

void GtkTree::list_withhold_cell_ids(NodeId, uint64_t)
{
    not_built("list_withhold_cell_ids");
}

void GtkTree::list_rows_changed(NodeId)
{
    not_built("list_rows_changed");
}

void GtkTree::list_set_rows(NodeId, qel::ErasedBox)
{
    not_built("list_set_rows");
}

void GtkTree::list_scroll_to_end(NodeId)
{
    not_built("list_scroll_to_end");
}

void GtkTree::list_scroll_to_row(NodeId, uint64_t)
{
    not_built("list_scroll_to_row");
}

void GtkTree::list_set_selection(NodeId, std::vector<uint64_t>)
{
    not_built("list_set_selection");
}

void GtkTree::list_command_flag(NodeId, uint8_t)
{
    not_built("list_command_flag");
}

std::shared_ptr<ListSpec> GtkTree::list_state(NodeId)
{
    not_built("list_state");
    return nullptr;
}

void GtkTree::tree_view_install(NodeId, std::shared_ptr<TreeSpec>)
{
    not_built("tree_view_install");
}

CellObtained GtkTree::tree_view_obtain_cell(NodeId, uint64_t, NativeHandle)
{
    not_built("tree_view_obtain_cell");
    return CellCreated {};
}

void GtkTree::tree_view_register_cell(NodeId, uint64_t, NodeId, CellContent)
{
    not_built("tree_view_register_cell");
}

void GtkTree::tree_view_measure_row(NodeId, uint64_t)
{
    not_built("tree_view_measure_row");
}

void GtkTree::tree_view_set_row_width(NodeId, uint64_t, double)
{
    not_built("tree_view_set_row_width");
}

void GtkTree::tree_view_set_row_size(NodeId, uint64_t, double, double)
{
    not_built("tree_view_set_row_size");
}

double GtkTree::tree_view_row_height(NodeId, uint64_t)
{
    not_built("tree_view_row_height");
    return 0.0;
}

void GtkTree::tree_view_unbind_cell(NodeId, uint64_t)
{
    not_built("tree_view_unbind_cell");
}

void GtkTree::tree_view_rows_changed(NodeId)
{
    not_built("tree_view_rows_changed");
}

void GtkTree::tree_view_set_expanded(NodeId, uint64_t, bool)
{
    not_built("tree_view_set_expanded");
}

void GtkTree::tree_view_set_selection(NodeId, std::vector<uint64_t>)
{
    not_built("tree_view_set_selection");
}

void GtkTree::tree_view_scroll_to_key(NodeId, uint64_t)
{
    not_built("tree_view_scroll_to_key");
}

std::shared_ptr<TreeSpec> GtkTree::tree_view_state(NodeId)
{
    not_built("tree_view_state");
    return nullptr;
}

} // namespace qel_toolkit_gtk
