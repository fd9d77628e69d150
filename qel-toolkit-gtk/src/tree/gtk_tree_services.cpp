// The GTK tree's queries, captures and exports: answers read from the node records, and the operations that need the
// toolkit handed to the backend one to one.
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/windows.hpp"

#include <algorithm>
#include <iterator>

namespace qel_toolkit_gtk {

using qel_core::layout::Size;
using namespace qel_core::tree;

namespace {

std::string_view gesture_kind_name(GestureKind kind)
{
    switch (kind) {
    case GestureKind::Tap:
        return "Tap";
    case GestureKind::LongPress:
        return "LongPress";
    case GestureKind::Drag:
        return "Drag";
    case GestureKind::Hover:
        return "Hover";
    case GestureKind::Pinch:
        return "Pinch";
    case GestureKind::Rotate:
        return "Rotate";
    case GestureKind::Pan:
        return "Pan";
    }
    // Reached only when the value matches none of the enumerators above, so the caller's log line
    // still gets a printable name.
    return "Unknown";
}

} // namespace

// Empty both for a node the arena no longer holds and for a live node that was given no id; a
// caller cannot tell the two apart from the result.
std::optional<std::string> GtkTree::node_id_text(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    return n ? n->id : std::nullopt;
}

NativeHandle GtkTree::native_view(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    return n ? n->widget.native_handle() : nullptr;
}

// An empty answer covers two cases: the node is unknown, or it is live but has no frame recorded
// at the moment.
std::optional<Rect> GtkTree::node_frame(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    return n ? n->frame : std::nullopt;
}

// Built purely from the node record, without asking the backend, so it shows what the tree last
// stored. native_state is the counterpart that reads the widget itself.
std::optional<NodeSnapshot> GtkTree::node_snapshot(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    if (!n)
        return std::nullopt;
    NodeSnapshot snapshot;
    snapshot.text_style = n->text_style;
    snapshot.text = n->text;
    snapshot.options = n->options;
    snapshot.value = n->value;
    snapshot.selected = n->selected;
    snapshot.flag = n->flag ? 1 : 0;
    snapshot.enabled = n->enabled;
    snapshot.focused = n->focused;
    return snapshot;
}

std::optional<AccessibleProps> GtkTree::node_accessibility(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    return n ? std::optional(n->accessibility) : std::nullopt;
}

// Needs a live widget, because the answer comes from the toolkit and not from the record. The
// node's kind goes along with the widget in the request.
std::optional<NativeState> GtkTree::native_state(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return std::nullopt;
    WidgetRef widget = n->widget;
    return m_backend->read_native_state(widget, n->kind);
}

std::vector<IdentifiedNode> GtkTree::identified_nodes()
{
    // Matches are gathered first and the backend is queried after the walk has ended. The stored
    // pointers lead straight into the arena, so nothing may add or remove nodes until the second
    // loop is done.
    std::vector<std::pair<NodeId, const TreeNode*>> found;
    m_arena.for_each([&](NodeId id, TreeNode& n) {
        if (n.id && n.widget)
            found.emplace_back(id, &n);
    });
    std::vector<IdentifiedNode> out;
    for (auto& [id, n] : found)
        out.push_back(
            { *n->id, n->accessibility, std::string(n->kind), m_backend->read_native_state(n->widget, n->kind) });
    return out;
}

// Ids may repeat across windows, so each match is traced up to its root. A match under the active
// window wins, or under the first root when no window is active; otherwise the first match met in
// arena order is returned. With neither an active window nor a root there is nothing to prefer,
// and the call panics.
std::optional<NodeId> GtkTree::find_by_id(std::string_view identifier)
{
    std::optional<NodeId> active = qel_core::windows::active_window();
    if (!active && m_roots.empty())
        qel::panic("qel gtk tree: no main root");
    NodeId preferred = active ? *active : m_roots.front().root;
    std::optional<NodeId> answer;
    std::optional<NodeId> fallback;
    m_arena.for_each([&](NodeId id, TreeNode& n) {
        // The walk cannot be stopped early, so once an answer is set the remaining nodes fall
        // through here at little cost.
        if (answer || !n.id || *n.id != identifier)
            return;
        NodeId current = id;
        while (const TreeNode* c = m_arena.get(current)) {
            if (is_root(current)) {
                // For example, with windows A and B both holding "save" and B active, the match in
                // A only becomes the fallback, while the one in B becomes the answer whichever is
                // visited first.
                if (current == preferred)
                    answer = id;
                else if (!fallback)
                    fallback = id;
                return;
            }
            // A node that is its own parent without being a root would keep this loop running
            // forever.
            if (c->parent == current)
                break;
            // A row cell has no parent: its view, whose cells hold it, stands in the window.
            if (c->parent == NodeId::null()) {
                std::optional<NodeId> view = view_holding_cell(current);
                if (!view)
                    break;
                current = *view;
                continue;
            }
            current = c->parent;
        }
        // The climb ended without meeting a root, so the node is in no window. It can still be
        // returned, but only if no earlier match took the fallback.
        if (!fallback)
            fallback = id;
    });
    return answer ? answer : fallback;
}

// Searches by the cell's node id, not its key, so it scans the held cells of the list views and
// then the tree views. The shared lambda relies on both maps' states having a `cells` map whose
// entries carry `cell`.
std::optional<NodeId> GtkTree::view_holding_cell(NodeId cell)
{
    auto search = [&](auto& views) -> std::optional<NodeId> {
        for (auto& [view, state] : views)
            for (auto& [key, held] : state.cells)
                if (held.cell == cell)
                    return view;
        return std::nullopt;
    };
    if (auto view = search(m_list_views))
        return view;
    return search(m_tree_views);
}

ImageResult GtkTree::capture_window_image()
{
    return m_backend->capture_main_window();
}

ImageResult GtkTree::capture_root_image()
{
    return m_backend->capture_root();
}

ImageResult GtkTree::capture_node_image(NodeId node)
{
    // Tested before the node lookup, so the main root is captured as a whole window even if its
    // record has no widget.
    if (!m_roots.empty() && node == m_roots.front().root)
        return m_backend->capture_main_window();
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return std::unexpected(std::string("window is gone"));
    WidgetRef widget = n->widget;
    return m_backend->capture_widget(widget);
}

FeatureSupport GtkTree::supports(Feature feature)
{
    // Support for these three is only known at run time, so the backend is asked; other features
    // get a fixed answer from gtk_feature_support.
    if (feature == Feature::Announce || feature == Feature::TransparentWindow || feature == Feature::StatusItem)
        return m_backend->runtime_feature(feature) ? FeatureSupport::Native : FeatureSupport::None;
    return gtk_feature_support(feature);
}

void GtkTree::set_visible(NodeId node, bool visible)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->set_widget_visible(widget, visible);
    }
}

bool GtkTree::toggle_sidebar(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return false;
    WidgetRef widget = n->widget;
    return m_backend->toggle_sidebar(widget);
}

std::expected<void, std::string> GtkTree::after_next_paint(std::optional<NodeId> node, uint32_t request)
{
    // No node and the main root both mean the main window, which the backend finds itself.
    WidgetRef target;
    // The target stays empty for the main window. A missing root matters only when a node is
    // given, since it must be compared with the main root.
    if (node) {
        if (m_roots.empty())
            qel::panic("qel gtk tree: no main root");
        if (*node != m_roots.front().root) {
            const TreeNode* n = m_arena.get(*node);
            if (!n || !n->widget)
                return std::unexpected(std::string("window is gone"));
            target = n->widget;
        }
    }
    return m_backend->after_next_paint(target, request);
}

void GtkTree::decode_image(uint64_t request_id, uint64_t handle, ImageBytes bytes)
{
    m_backend->decode_image(request_id, handle, std::move(bytes));
}

std::optional<ImageInfo> GtkTree::decoded_image_info(uint64_t handle)
{
    return m_backend->image_info(handle);
}

void GtkTree::release_decoded_image(uint64_t handle)
{
    m_backend->release_image(handle);
}

void GtkTree::export_image(uint64_t request_id, uint64_t handle, const ImageExportOptions& options)
{
    m_backend->export_image(request_id, handle, options);
}

void GtkTree::render_to_image(
    uint64_t request_id, uint64_t handle, const DrawingCommands& drawing, Size size, double scale)
{
    m_backend->render_canvas_bitmap(request_id, handle, drawing, size.width, size.height, scale);
}

void GtkTree::export_pdf(uint64_t request_id, const PdfDocument& document)
{
    m_backend->export_pdf(request_id, document);
}

std::vector<FontFamily> GtkTree::font_families()
{
    return m_backend->font_families();
}

std::shared_ptr<FontMetrics> GtkTree::font_metrics(std::string_view text, const FontDescription& font)
{
    return m_backend->font_metrics(text, font);
}

// Unlike enable_gesture, this uses only the node's own widget: a node without one is ignored, with
// no search for a native view and no log.
void GtkTree::watch_edge_overshoot(NodeId node, uint64_t value)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->watch_edge_overshoot(widget, node.word(), value);
    }
}

void GtkTree::enable_gesture(NodeId node, GestureKind kind)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    // Recorded on the asking node before a view is looked for, because gesture_target reads this
    // list. A kind enabled twice is listed once.
    if (std::find(n->gestures.begin(), n->gestures.end(), kind) == n->gestures.end())
        n->gestures.push_back(kind);
    std::optional<NodeId> view = native_view_under(node);
    if (!view) {
        QEL_LOG_WARN(s_log_target,
            "enable_gesture({}) found no native view under the target node — the gesture will not fire natively "
            "(attach it to a piece with a native handle)",
            gesture_kind_name(kind));
        return;
    }
    const TreeNode& found = m_arena[*view];
    // This only warns; the tap gesture is still attached below.
    if (kind == GestureKind::Tap && found.kind == "qel.button")
        QEL_LOG_WARN(s_log_target,
            "tap gesture attached to native button NodeId {{ version: {}, index: {} }} (id: {}): use .action(...) "
            "instead of .on_tap(...) or "
            ".on_tap_at(...). A separate gesture recognizer can delay pressed feedback and bypass native keyboard, "
            "accessibility, and disabled behavior",
            view->version, view->index, qel::quoted_option(found.id));
    // The recogniser sits on the widget but reports for the node that asked, so a wrapper's gesture reaches it.
    WidgetRef widget = found.widget;
    m_backend->attach_gesture(widget, node.word(), kind);
}

// If a child has no Drag but its parent does, the first step moves up and the second returns the
// parent. The climb follows parent links only, so it does not pass from a row cell to the view
// holding it as find_by_id does.
std::optional<NodeId> GtkTree::gesture_target(NodeId node, GestureKind kind)
{
    // The nearest node at or above that enabled the kind; a cycle of parents cannot hold more nodes than the arena.
    for (size_t steps = 0; steps < 4096; ++steps) {
        const TreeNode* n = m_arena.get(node);
        if (!n)
            return std::nullopt;
        if (std::find(n->gestures.begin(), n->gestures.end(), kind) != n->gestures.end())
            return node;
        node = n->parent;
    }
    return std::nullopt;
}

void GtkTree::set_focusable(NodeId node, uint8_t focusable)
{
    if (!m_arena.contains(node))
        return;
    std::optional<NodeId> view = native_view_under(node);
    if (!view) {
        QEL_LOG_WARN(s_log_target,
            "set_focusable found no native view under the target node — the piece will not join the focus order");
        return;
    }
    // The widget may belong to another node than the one asked for, so the asking node's word is
    // passed with it. Any non-zero value counts as focusable, so 2 acts like 1.
    WidgetRef widget = m_arena[*view].widget;
    m_backend->set_focusable(widget, node.word(), focusable != 0);
}

} // namespace qel_toolkit_gtk
