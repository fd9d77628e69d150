// The GTK tree's routing and reach: handler chains, event parents and links, focus flags, declared ids, scrolling,
// menus and application settings. Many pieces are wrapped in widget-less layout nodes, so what is aimed at a wrapper
// reaches the widget below it.
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base/log.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/scroll_target.hpp"

#include <utility>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

constexpr size_t chain_limit = 16;

} // namespace

// ---- Ids ----

// What is mounted now: the ids of the live nodes, and by family the items of the menu bar, of the nodes' fixed
// context menus and of their header bars. What went with its node or its menu is no longer listed.
std::vector<std::string> GtkTree::node_ids()
{
    std::set<std::string, std::less<>> ids = m_menu_bar_ids;
    m_arena.for_each([&](NodeId, TreeNode& node) {
        if (node.id)
            ids.insert(*node.id);
    });
    for (const auto& [node, menu] : m_context_menus) {
        if (const auto* entries = std::get_if<std::vector<MenuEntry>>(&menu))
            for (const std::string& id : qel_core::menu::menu_item_ids(*entries))
                ids.insert(qel_core::conformance::element_id_family(id));
    }
    for (const auto& [node, items] : m_header_item_ids)
        for (const auto& [item, family] : items)
            ids.insert(family);
    return { ids.begin(), ids.end() };
}

// ---- Handler chains, event parents and links ----

std::vector<NodeId> GtkTree::handler_chain(NodeId node)
{
    return wrapper_chain(node);
}

void GtkTree::set_event_parent(NodeId node, NodeId parent)
{
    if (node != parent && m_arena.contains(node))
        m_event_parents.insert_or_assign(node, parent);
}

void GtkTree::link_nodes(NodeId node, NodeId other)
{
    if (node == other || !m_arena.contains(node))
        return;
    m_node_links.insert_or_assign(node, other);
    if (m_arena.contains(other))
        m_event_parents.insert_or_assign(other, node);
}

NodeId GtkTree::resolve_link(NodeId node)
{
    auto it = m_node_links.find(node);
    return it != m_node_links.end() && m_arena.contains(it->second) ? it->second : node;
}

// The flag goes to the wrappers above the node and down its single-child chain to the first widget, so a query of
// any of them reads what the widget has.
void GtkTree::set_focused(NodeId node, uint8_t focused)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    bool flag = focused != 0;
    n->focused = flag;
    for (NodeId wrapper : wrapper_chain(node))
        m_arena[wrapper].focused = flag;
    NodeId current = node;
    for (size_t step = 0; step < chain_limit; ++step) {
        const TreeNode* c = m_arena.get(current);
        if (!c || (current != node && c->widget) || c->children.size() != 1)
            break;
        current = c->children.front();
        TreeNode* child = m_arena.get(current);
        if (!child)
            break;
        child->focused = flag;
    }
}

// ---- Scrolling ----

bool GtkTree::scroll_to(NodeId node, const ScrollTarget& target, bool animate)
{
    if (auto* id = std::get_if<ScrollTarget::Id>(&target.value)) {
        std::optional<NodeId> found = m_roots.empty() ? std::nullopt : find_by_id(id->text);
        return found && scroll_into_view(*found, animate);
    }
    const TreeNode* n = m_arena.get(node);
    if (!n || n->kind != "qel.scroll" || !n->widget)
        return false;
    qel_core::layout::Size viewport;
    if (n->frame)
        viewport = { n->frame->width, n->frame->height };
    qel_core::layout::Size content = n->content_size.value_or(viewport);
    std::optional<Rect> area = scroll_target_area(target, content, viewport);
    if (!area)
        return false;
    WidgetRef widget = n->widget;
    m_backend->scroll_rect_into_view(widget, *area, animate && !qel_core::ambient::reduce_motion_enabled());
    return true;
}

bool GtkTree::scroll_into_view(NodeId node, bool animate)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->frame)
        return false;
    Rect area = *n->frame;
    // Frames are relative to the nearest widget above: each widget passed on the way up adds its own origin.
    NodeId current = n->parent;
    for (size_t steps = 0; steps < m_arena.size(); ++steps) {
        const TreeNode* up = m_arena.get(current);
        if (!up)
            return false;
        if (up->kind == "qel.scroll") {
            if (!up->widget)
                return false;
            WidgetRef widget = up->widget;
            m_backend->scroll_rect_into_view(widget, area, animate && !qel_core::ambient::reduce_motion_enabled());
            return true;
        }
        if (up->widget && up->frame) {
            area.x += up->frame->x;
            area.y += up->frame->y;
        }
        if (up->parent == current)
            return false;
        current = up->parent;
    }
    return false;
}

// ---- Menus ----

void GtkTree::install_menu_bar(std::vector<MenuEntry> menus)
{
    m_menu_bar_ids.clear();
    for (const std::string& id : qel_core::menu::menu_item_ids(menus))
        m_menu_bar_ids.insert(qel_core::conformance::element_id_family(id));
    m_backend->install_menu_bar(std::move(menus));
}

std::optional<NodeId> GtkTree::context_menu_target(NodeId node, std::string_view request)
{
    const TreeNode* n = m_arena.get(node);
    if (!n)
        return std::nullopt;
    if (n->widget)
        return node;
    std::vector<NodeId> below = native_descendants(node);
    if (below.empty()) {
        QEL_LOG_WARN(s_log_target, "{} on a subtree with no native view — menu dropped", request);
        return std::nullopt;
    }
    return below.front();
}

// No entries take the menu away again.
void GtkTree::set_context_menu(NodeId node, std::vector<MenuEntry> entries)
{
    std::optional<NodeId> target = context_menu_target(node, "context_menu");
    if (!target)
        return;
    WidgetRef widget = m_arena[*target].widget;
    m_backend->set_context_menu(widget, entries);
    for (NodeId holder : { node, *target }) {
        if (entries.empty())
            m_context_menus.erase(holder);
        else
            m_context_menus.insert_or_assign(holder, entries);
    }
}

void GtkTree::set_context_menu_fn(NodeId node, MenuFn menu)
{
    std::optional<NodeId> target = context_menu_target(node, "context_menu_fn");
    if (!target)
        return;
    m_context_menus.insert_or_assign(node, menu);
    m_context_menus.insert_or_assign(*target, menu);
    WidgetRef widget = m_arena[*target].widget;
    m_backend->set_context_menu_provider(widget, menu);
}

void GtkTree::set_button_menu(NodeId node, MenuFn menu)
{
    const TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    m_button_menus.insert_or_assign(node, menu);
    if (n->widget) {
        WidgetRef widget = n->widget;
        m_backend->set_button_menu(widget, menu);
    }
}

// A button's own menu first, then a context menu, from the node up its parents.
std::optional<MenuFn> GtkTree::menu_for_node(NodeId node)
{
    NodeId current = node;
    for (size_t steps = 0; steps <= m_arena.size(); ++steps) {
        const TreeNode* n = m_arena.get(current);
        if (!n)
            return std::nullopt;
        if (auto button = m_button_menus.find(current); button != m_button_menus.end())
            return button->second;
        if (auto context = m_context_menus.find(current); context != m_context_menus.end()) {
            if (auto* fn = std::get_if<MenuFn>(&context->second))
                return *fn;
            return MenuFn([entries = std::get<std::vector<MenuEntry>>(context->second)] { return entries; });
        }
        if (n->parent == NodeId::null() || n->parent == current)
            return std::nullopt;
        current = n->parent;
    }
    return std::nullopt;
}

// ---- Application settings ----

void GtkTree::set_app_setting(const AppSetting& setting)
{
    m_backend->apply_app_setting(setting);
}

} // namespace qel_toolkit_gtk
