// The tree operations that hand a node's widget a visual effect or new entry settings: transforms, drawings, the entry
// configuration that may rebuild the widget as another class, and frame ticks.
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base/log.hpp"

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

constexpr std::string_view tree_log_target = "qel_core::tree";

// The node's frame size, (0, 0) without a frame: the toolkit then takes the widget's allocated size.
std::pair<double, double> frame_size(const TreeNode& node)
{
    if (!node.frame)
        return { 0, 0 };
    return { node.frame->width, node.frame->height };
}

} // namespace

void GtkTree::set_transform(NodeId node, const NodeTransform& transform)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return;
    WidgetRef widget = n->widget;
    auto [width, height] = frame_size(*n);
    m_backend->set_widget_transform(widget, transform, animation_for(node), width, height);
}

void GtkTree::set_drawing(NodeId node, std::shared_ptr<DrawingCommands> drawing)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget || !drawing)
        return;
    WidgetRef widget = n->widget;
    auto [width, height] = frame_size(*n);
    m_backend->set_widget_drawing(widget, *drawing, width, height);
}

void GtkTree::configure_text_entry(NodeId node, const TextEntrySettings& settings)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return;
    WidgetRef widget = n->widget;
    WidgetRef replacement = m_backend->configure_entry(widget, settings);
    if (!replacement)
        return;
    TreeNode* live = m_arena.get(node);
    if (!live) {
        m_backend->release_widget(std::move(replacement));
        return;
    }
    if (live->tweaked)
        QEL_LOG_WARN(tree_log_target,
            "a text field's `.secure()` rebuilt this widget as a different native class, discarding an earlier "
            "tweak's changes (docs/tweaks.md).");
    release_node_widget(*live);
    live->widget = std::move(replacement);
    live->frame.reset();
    reapply_accessibility(node);
    invalidate_up(node);
}

std::optional<TickRegistration> GtkTree::add_tick_callback(NodeId node, std::move_only_function<void()> callback)
{
    if (!m_arena.contains(node))
        return std::nullopt;
    // A layout-only node ticks with the frame clock of the widget that draws it.
    const TreeNode& native = m_arena[native_ancestor(node)];
    if (!native.widget)
        return std::nullopt;
    WidgetRef widget = native.widget;
    return m_backend->add_tick_callback(widget, std::move(callback));
}

} // namespace qel_toolkit_gtk
