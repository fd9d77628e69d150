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

// FIXME: appearance settings, event routing and scrolling come with the node tree's input work.
void GtkTree::set_app_setting(const AppSetting&)
{
    not_built("set_app_setting");
}

std::vector<NodeId> GtkTree::handler_chain(NodeId)
{
    not_built("handler_chain");
    return {};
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

std::optional<MenuFn> GtkTree::menu_for_node(NodeId)
{
    not_built("menu_for_node");
    return std::nullopt;
}

} // namespace qel_toolkit_gtk
