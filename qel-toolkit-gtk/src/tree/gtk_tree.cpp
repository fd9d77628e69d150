/*
 * Keeps the interface as a tree of nodes in an arena and drives a backend that makes, updates,
 * places and releases the widgets some of those nodes carry. A node without a widget takes part in
 * layout alone, so structural edits look for the nearest widget above and the topmost widgets
 * below it to change the native hierarchy. Changes mark nodes on the way up and either request a
 * pass or queue a list cell; `run_layout` then measures and arranges from the roots down and lets
 * go of widgets retired by removals. Backend calls, layout objects and delivered events may change
 * the tree, so nodes are looked up again by id after such calls.
 */
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/tree/child_order.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/node_kinds.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_toolkit_gtk/windows.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qel_toolkit_gtk {

using qel_core::layout::LayoutContext;
using qel_core::layout::LayoutObject;
using qel_core::layout::NodeFrame;
using qel_core::layout::ProposedSize;
using qel_core::layout::Size;
using namespace qel_core::tree;

namespace {

constexpr std::string_view tree_log_target = "qel_core::tree";
constexpr double move_tolerance = 0.25;

// The root's layout: its first child fills it, mirrored in right-to-left interfaces; the rest are ignored.
class RootLayout final : public LayoutObject {
public:
    Size measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const override
    {
        if (children.empty())
            return {};
        return cx.measure_child(children.front(), proposal);
    }
    void place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const override
    {
        if (children.empty())
            return;
        // The child's frame is the size it answers when offered the whole bounds, so the offer
        // itself is not forced on it. It starts at 0, 0, and `place_child` does the mirroring: an
        // answer narrower than the bounds ends up against the right edge in a right-to-left
        // interface.
        Size size = cx.measure_child(children.front(), { bounds.width, bounds.height });
        cx.place_child(children.front(), { 0, 0, size.width, size.height });
    }
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// One shared instance is enough because the layout holds no state. Besides the roots, it serves as
// the fallback for nodes whose `layout` is null when they are measured, arranged or asked for a
// baseline.
NodeLayoutRef root_layout()
{
    static const NodeLayoutRef layout = std::make_shared<RootLayout>();
    return layout;
}

bool differs(const std::optional<Rect>& stored, const Rect& now)
{
    // A node that was never arranged has no stored frame and counts as moved, so its widget gets a
    // first placement even at 0, 0 with no size.
    if (!stored)
        return true;
    // A NaN difference is not "more than the tolerance", as the comparison reads; only real moves count.
    return std::fabs(stored->x - now.x) > move_tolerance || std::fabs(stored->y - now.y) > move_tolerance
        || std::fabs(stored->width - now.width) > move_tolerance
        || std::fabs(stored->height - now.height) > move_tolerance;
}

bool interface_is_rtl()
{
    return qel_core::ambient::locale_rtl_cached() == 1;
}

} // namespace

// Turns a constraint into a cache key in tenths of a unit, so sizes that round to the same tenth
// share a cached result: 120.04 gives 1200 and 120.06 gives 1201. An absent constraint takes the
// largest key, and zero, negative and NaN sizes share key 0.
uint64_t size_key(std::optional<double> constraint)
{
    if (!constraint)
        return ~uint64_t(0);
    double scaled = std::round(*constraint * 10.0);
    if (std::isnan(scaled) || scaled <= 0)
        return 0;
    // Converting a double outside the range of `uint64_t` is undefined, so values this large,
    // infinity included, are caught before the cast. They share the key of an absent constraint.
    if (scaled >= 18446744073709551615.0)
        return ~uint64_t(0);
    return uint64_t(scaled);
}

// The context a layout object measures and places children through; placements are relative to `offset`.
class TreeLayoutContext final : public LayoutContext {
public:
    // The offsets are where the node's content starts in the coordinates of the widget that will
    // hold the children, and `width` is what right-to-left mirroring reflects against. Contexts
    // made just for measuring pass zeros, since they are not meant to place anything.
    TreeLayoutContext(GtkTree& tree, NodeId node, double offset_x, double offset_y, double width, double height)
        : m_tree(tree)
        , m_node(node)
        , m_offset_x(offset_x)
        , m_offset_y(offset_y)
        , m_width(width)
        , m_height(height)
    { }

    Size measure_child(NodeId child, ProposedSize proposal) override { return m_tree.measure_node(child, proposal); }
    void place_child(NodeId child, NodeFrame frame) override
    {
        // Layout objects work left to right and the flip happens here once. In a parent 300 wide,
        // a child at x 10 with width 80 moves to 300 - 10 - 80 = 210, which keeps its distance of
        // 10 from the leading edge.
        if (interface_is_rtl())
            frame.x = m_width - frame.x - frame.width;
        place_child_unmirrored(child, frame);
    }
    void place_child_unmirrored(NodeId child, NodeFrame frame) override
    {
        // Passed on unforced, so the child's widget is moved when its frame differs from the
        // stored one. `arrange_node` adds the offsets to the frame.
        m_tree.arrange_node(child, { frame.x, frame.y, frame.width, frame.height }, false, m_offset_x, m_offset_y);
    }
    LayoutParams traits(NodeId node) override
    {
        const TreeNode* n = m_tree.node(node);
        return n ? n->layout_params : LayoutParams {};
    }
    std::vector<NodeId> children(NodeId node) override
    {
        const TreeNode* n = m_tree.node(node);
        return n ? n->children : std::vector<NodeId> {};
    }
    // Asks the backend for the natural size of this node's own widget, where `measure_child` would
    // go through a layout object. A layout calls it for content that the widget draws itself;
    // without a widget the answer is an empty size.
    Size measure_self(ProposedSize proposal) override
    {
        const TreeNode* n = m_tree.node(m_node);
        if (!n || !n->widget)
            return {};
        WidgetRef widget = n->widget;
        return m_tree.backend().measure_widget(widget, n->kind, proposal);
    }
    std::optional<double> child_baseline(NodeId child, double width, double height) override
    {
        return m_tree.baseline_node(child, width, height);
    }
    void set_content_size(double width, double height) override
    {
        // `node` hands out a const pointer, while the content size has to be written to the stored
        // node. It is recorded even without a widget, and a widget is told about it as well.
        TreeNode* n = const_cast<TreeNode*>(m_tree.node(m_node));
        if (!n)
            return;
        n->content_size = Size { width, height };
        if (n->widget) {
            WidgetRef widget = n->widget;
            m_tree.backend().set_widget_content_size(widget, width, height);
        }
    }
    double scroll_bar_thickness(bool) override { return 0.0; }
    void report_overflow(double) override { }

private:
    GtkTree& m_tree;
    NodeId m_node;
    double m_offset_x;
    double m_offset_y;
    double m_width;
    double m_height;
};

GtkTree::GtkTree(std::unique_ptr<Backend> backend, WidgetRef main_content, double width, double height)
    : m_backend(std::move(backend))
{
    // The main content becomes the first entry of `m_roots`, and `main_root` and
    // `set_main_root_size` rely on finding it at the front. Requesting layout here gives the first
    // `run_layout` something to do.
    NodeId root = insert_root_node(std::move(main_content));
    m_roots.push_back({ root, width, height });
    m_layout_requested = true;
}

GtkTree::~GtkTree()
{
    // Dropping the tree releases every widget reference it holds, through the backend that made them.
    std::vector<NodeId> roots;
    for (const RootEntry& entry : m_roots)
        roots.push_back(entry.root);
    // Nodes without a parent that are not registered as roots, such as windows still pending or
    // pieces built but not attached, would be missed by the list of roots. The ids are gathered
    // first and purged afterwards, because purging removes nodes from the arena being walked.
    m_arena.for_each([&](NodeId id, TreeNode& node) {
        if (node.parent == NodeId::null() && std::find(roots.begin(), roots.end(), id) == roots.end())
            roots.push_back(id);
    });
    for (NodeId root : roots)
        purge_subtree(root);
    // Purging moves widgets to the retired list, which a layout pass would normally empty. No pass
    // follows here, so they are released directly. The exchange empties the member before the loop
    // starts, so the loop walks a list that nothing else can reach.
    for (RetiredWidget& retired : std::exchange(m_retired, {}))
        m_backend->release_widget(std::move(retired.widget));
}

// Makes a node that can stand at the top of a window but does not register it in `m_roots`; the
// caller does that once a widget and size are known. The widget may be null, as it is while the
// backend is still being asked for a window.
NodeId GtkTree::insert_root_node(WidgetRef widget)
{
    TreeNode root;
    root.kind = "qel.container";
    root.layout = root_layout();
    root.layout_boundary = true;
    root.enabled = false;
    root.owner = qel_reactive::root_owner();
    root.widget = std::move(widget);
    return m_arena.insert(std::move(root));
}

bool GtkTree::is_root(NodeId node) const
{
    return std::any_of(m_roots.begin(), m_roots.end(), [&](const RootEntry& e) { return e.root == node; });
}

// The pointer leads into the `m_roots` vector, so it must not be kept across anything that adds or
// removes a root.
RootEntry* GtkTree::root_entry(NodeId node)
{
    for (RootEntry& entry : m_roots)
        if (entry.root == node)
            return &entry;
    return nullptr;
}

NodeId GtkTree::main_root()
{
    if (m_roots.empty())
        qel::panic("qel gtk tree: no main root");
    return m_roots.front().root;
}

// ---- Walks ----

void GtkTree::invalidate_up(NodeId node)
{
    // Each node on the way up needs layout again, but the loss of measurements stops after the
    // first layout boundary. With a label inside a boundary row inside the root, label and row
    // drop their cached sizes, while the root keeps its own and is just marked for layout.
    bool measure = true;
    NodeId current = node;
    while (TreeNode* n = m_arena.get(current)) {
        n->needs_layout = true;
        if (measure) {
            n->needs_measure = true;
            n->measure_cache.clear();
        }
        measure = measure && !n->layout_boundary;
        // A top node has a null parent or names itself as parent, and either ends the walk with
        // `current` on that top node. The code after the loop depends on this to tell which kind
        // of tree was changed.
        if (n->parent == NodeId::null() || n->parent == current)
            break;
        current = n->parent;
    }
    // A pass lays out the roots only: a change inside a list's row cell, which its view lays out, or inside a subtree
    // not attached yet, would have it arrange every window for nothing. The row's cell is laid out again on its own.
    const TreeNode* top = m_arena.get(current);
    // An id that leads nowhere requests a full pass, as a root does. A list cell is queued once
    // however many changes it gets, and the top of an unattached subtree causes neither.
    if (!top || is_root(current))
        m_layout_requested = true;
    else if (top->kind == "qel.list_cell" && !std::count(m_changed_cells.begin(), m_changed_cells.end(), current))
        m_changed_cells.push_back(current);
}

// Finds the widget that holds the native children of `node`, starting with the node itself. If the
// chain ends without a widget, the main root answers, so the result is a usable id but not
// necessarily an ancestor.
NodeId GtkTree::native_ancestor(NodeId node)
{
    NodeId current = node;
    while (TreeNode* n = m_arena.get(current)) {
        if (n->widget)
            return current;
        if (n->parent == current)
            break;
        current = n->parent;
    }
    return main_root();
}

// Collects the topmost widgets below `node`, which are the ones that sit directly in its native
// parent. The walk does not go below a widget, since whatever is under it belongs to that widget.
// The node itself is not considered, so callers check it first.
std::vector<NodeId> GtkTree::native_descendants(NodeId node)
{
    std::vector<NodeId> out;
    const TreeNode* n = m_arena.get(node);
    if (!n)
        return out;
    // Children are pushed in reverse so that the stack yields the first child first. The result is
    // therefore in tree order, which `attach_child_at` needs for inserting widgets at rising
    // positions.
    std::vector<NodeId> stack(n->children.rbegin(), n->children.rend());
    while (!stack.empty()) {
        NodeId id = stack.back();
        stack.pop_back();
        const TreeNode* child = m_arena.get(id);
        if (!child)
            continue;
        if (child->widget) {
            out.push_back(id);
            continue;
        }
        stack.insert(stack.end(), child->children.rbegin(), child->children.rend());
    }
    return out;
}

// Finds the one widget that stands for `node` by going down through widgetless nodes with exactly
// one child. A node with no children or several has no single answer and gives nothing. At most 16
// nodes are looked at, counting the starting one, which also bounds the walk if the links form a
// loop.
std::optional<NodeId> GtkTree::native_view_under(NodeId node)
{
    NodeId current = node;
    for (int step = 0; step <= 15; ++step) {
        const TreeNode* n = m_arena.get(current);
        if (!n)
            return std::nullopt;
        if (n->widget)
            return current;
        if (n->children.size() != 1)
            return std::nullopt;
        current = n->children.front();
    }
    return std::nullopt;
}

// Lists the widgetless parents that wrap nothing but `node`, nearest first and without `node`
// itself. It stops at a parent with a widget or with a second child, and after 16 entries. It is
// the upward counterpart of `native_view_under`.
std::vector<NodeId> GtkTree::wrapper_chain(NodeId node)
{
    std::vector<NodeId> out;
    const TreeNode* n = m_arena.get(node);
    NodeId current = node;
    while (n && out.size() < 16) {
        NodeId parent_id = n->parent;
        const TreeNode* parent = m_arena.get(parent_id);
        if (!parent || parent->widget || parent->children.size() != 1 || parent_id == node)
            break;
        out.push_back(parent_id);
        current = parent_id;
        n = parent;
    }
    (void)current;
    return out;
}

// Decides how a change to `node` is animated, where null means at once. Reduced motion overrides
// everything, then comes the ambient animation, then the nearest transition on the node or above
// it.
Animation GtkTree::animation_for(NodeId node)
{
    if (qel_core::ambient::reduce_motion_enabled())
        return nullptr;
    // The ambient value is optional around an animation that may itself be null. When it is
    // present it is returned as it is, so an ambient null turns animation off instead of letting
    // the search continue to the transitions.
    if (auto ambient = qel_core::tree::ambient_animation())
        return *ambient;
    // Spares the climb to the root for the common tree without transitions. This depends on
    // `set_transition` and `purge_subtree` keeping the count exact: a count that is too low would
    // silently disable transitions.
    if (m_transition_count == 0)
        return nullptr;
    NodeId current = node;
    while (const TreeNode* n = m_arena.get(current)) {
        if (n->transition)
            return n->transition;
        if (n->parent == current)
            break;
        current = n->parent;
    }
    return nullptr;
}

// ---- What the tree keeps of a node's props and values ----
// The text, value, flags and options a kind's props and values carry, kept on the node so that they read back (and
// reach automation) without the widget. Each mirror binds a kind to what it keeps.

namespace {

namespace kinds = qel_core::tree::kinds;
using qel_core::tree::kind_props;
using qel_core::tree::TextAreaValue;
using qel_core::tree::TextFieldValue;
using qel_core::tree::visit_update;

struct LabelMirror {
    using Kind = kinds::Label;
    static void props(TreeNode& n, const LabelProps& label)
    {
        n.text = label.text;
        n.text_style = label.font;
    }
    static void value(TreeNode& n, const LabelValue& label)
    {
        // An update carries one change at a time, so just the matching field is written and the
        // other keeps its earlier value. A styled text leaves its plain text here and does not
        // touch `text_style`.
        if (auto* text = std::get_if<LabelValue::Text>(&label.change))
            n.text = text->text;
        else if (auto* style = std::get_if<LabelValue::Style>(&label.change))
            n.text_style = style->font;
        else if (auto* styled = std::get_if<LabelValue::Styled>(&label.change))
            n.text = styled->text;
    }
};

struct NavMenuMirror {
    using Kind = kinds::NavMenu;
    static void props(TreeNode& n, const NavMenuProps& menu)
    {
        // No selection is kept as -1 and index 2 as 2, and `value` repeats the number as a double.
        // The two must be written together, as `set_selected_index` also does.
        n.selected = menu.selected ? int64_t(*menu.selected) : -1;
        n.value = double(n.selected);
    }
    static void value(TreeNode& n, const NavMenuValue& menu)
    {
        if (auto* selection = std::get_if<NavMenuValue::Selection>(&menu.change)) {
            n.selected = selection->index ? int64_t(*selection->index) : -1;
            n.value = double(n.selected);
        }
    }
    // Row values are not kept on the node. The empty overload gives the generic visitor in
    // `mirror_of` something to call for this type.
    static void value(TreeNode&, const NavMenuRowValues&) { }
    static void value(TreeNode& n, const NavMenuToggleValue& toggle) { n.flag = toggle.on; }
};

struct ButtonMirror {
    using Kind = kinds::Button;
    static void props(TreeNode& n, const ButtonProps& button)
    {
        n.text = button.text;
        n.enabled = button.enabled != 0;
        n.flag = button.checked();
    }
    // Both a new title and new content end in the same `text`, so the node reads back whichever
    // came last. `enabled` and `flag` change independently of the text.
    static void value(TreeNode& n, const ButtonValue& button)
    {
        if (auto* title = std::get_if<ButtonValue::Title>(&button.change))
            n.text = title->text;
        else if (auto* content = std::get_if<ButtonValue::Content>(&button.change))
            n.text = content->text;
        else if (auto* enabled = std::get_if<ButtonValue::Enabled>(&button.change))
            n.enabled = enabled->enabled;
        else if (auto* checked = std::get_if<ButtonValue::Checked>(&button.change))
            n.flag = checked->checked;
    }
};

struct ToggleMirror {
    using Kind = kinds::Toggle;
    static void props(TreeNode& n, const ToggleProps& toggle)
    {
        n.flag = toggle.on != 0;
        n.enabled = toggle.enabled != 0;
    }
    // The update has one boolean for two possible fields, and `which` selects the field it is
    // written to: the switch state for `Value`, otherwise whether the control is enabled.
    static void value(TreeNode& n, const ToggleValue& toggle)
    {
        (toggle.which == ValueField::Value ? n.flag : n.enabled) = toggle.value;
    }
};

struct SliderMirror {
    using Kind = kinds::Slider;
    static void props(TreeNode& n, const SliderProps& slider)
    {
        n.value = slider.value;
        n.enabled = slider.enabled != 0;
    }
    static void value(TreeNode& n, const SliderValue& slider)
    {
        if (slider.which == ValueField::Value)
            n.value = slider.value;
        else
            n.enabled = slider.enabled;
    }
};

struct TextFieldMirror {
    using Kind = kinds::TextField;
    static void props(TreeNode& n, const TextFieldProps& field)
    {
        n.text = field.text;
        n.enabled = field.enabled != 0;
    }
    static void value(TreeNode& n, const TextFieldChange& field)
    {
        if (auto* text = std::get_if<TextFieldChange::Text>(&field.change))
            n.text = text->text;
        else if (auto* enabled = std::get_if<TextFieldChange::Enabled>(&field.change))
            n.enabled = enabled->enabled;
    }
    static void value(TreeNode& n, const TextFieldValue& typed) { n.text = typed.text; }
};

struct ProgressMirror {
    using Kind = kinds::Progress;
    static void props(TreeNode& n, const ProgressProps& progress)
    {
        // For this kind `flag` means that progress is indeterminate. It is set when no fraction is
        // given, and the value then reads 0; a given fraction of 0.0 has the same value but leaves
        // the flag clear.
        n.flag = !progress.fraction;
        n.value = progress.fraction.value_or(0.0);
    }
    static void value(TreeNode& n, const ProgressValue& progress)
    {
        if (std::holds_alternative<ProgressValue::Indeterminate>(progress.change)) {
            n.flag = true;
            n.value = 0;
        } else if (auto* fraction = std::get_if<ProgressValue::Fraction>(&progress.change)) {
            n.flag = false;
            n.value = fraction->value;
        }
    }
};

struct PickerMirror {
    using Kind = kinds::Picker;
    static void props(TreeNode& n, const PickerProps& picker)
    {
        n.options = picker.options;
        n.selected = int64_t(picker.selected);
        n.value = double(picker.selected);
        // An index past the end of the options is kept in `selected`, but the text is then empty.
        // The bounds check is needed because the index and the list arrive from the caller
        // independently.
        n.text = picker.selected < picker.options.size() ? picker.options[picker.selected] : std::string();
        n.enabled = picker.enabled != 0;
    }
    static void value(TreeNode& n, const PickerValue& picker)
    {
        if (auto* options = std::get_if<PickerValue::Options>(&picker.change))
            n.options = options->options;
        else if (auto* selected = std::get_if<PickerValue::Selected>(&picker.change)) {
            n.selected = int64_t(selected->index);
            n.value = double(selected->index);
        } else if (auto* enabled = std::get_if<PickerValue::Enabled>(&picker.change))
            n.enabled = enabled->enabled;
        // The text is worked out again after each update because it depends on both the options
        // and the index, which arrive in separate changes. With index 2 selected and the options
        // replaced by two entries, the text becomes empty until another index or a longer list
        // arrives.
        size_t at = size_t(std::max<int64_t>(n.selected, 0));
        n.text = at < n.options.size() ? n.options[at] : std::string();
    }
};

struct TextAreaMirror {
    using Kind = kinds::TextArea;
    static void props(TreeNode& n, const TextAreaProps& area) { n.text = area.text; }
    static void value(TreeNode& n, const TextAreaValue& area) { n.text = area.text; }
    static void value(TreeNode& n, const TextAreaUpdate& change)
    {
        if (auto* text = std::get_if<TextAreaUpdate::Text>(&change.change))
            n.text = text->text;
    }
};

// The mirrors take differently typed props, so the table stores functions over erased values. This
// lets one array hold them and one lookup by kind serve both building and updating.
struct MirrorEntry {
    std::string_view kind;
    void (*props)(TreeNode& node, qel::ErasedRef props);
    void (*value)(TreeNode& node, qel::ErasedBox& value);
};

// Builds the table entry of a mirror from lambdas without captures, which convert to plain
// function pointers. If the erased props are not of the kind's type, `kind_props` gives null and
// the node keeps its defaults. A mirror needs a `value` overload for each type in its kind's
// `Updates`, since the visitor is generic.
template<typename M> constexpr MirrorEntry mirror_of()
{
    return { M::Kind::name,
        [](TreeNode& node, qel::ErasedRef props) {
            if (const auto* typed = kind_props<typename M::Kind>(props))
                M::props(node, *typed);
        },
        [](TreeNode& node, qel::ErasedBox& value) {
            visit_update<typename M::Kind::Updates>(value, [&node](const auto& typed) { M::value(node, typed); });
        } };
}

constexpr std::array mirrors = { mirror_of<LabelMirror>(), mirror_of<NavMenuMirror>(), mirror_of<ButtonMirror>(),
    mirror_of<ToggleMirror>(), mirror_of<SliderMirror>(), mirror_of<TextFieldMirror>(), mirror_of<ProgressMirror>(),
    mirror_of<PickerMirror>(), mirror_of<TextAreaMirror>() };

// Null means that nothing is kept for the kind, and both callers then leave the node unchanged. A
// new mirror takes effect once it is added to `mirrors`.
const MirrorEntry* mirror_for(std::string_view kind)
{
    for (const MirrorEntry& entry : mirrors)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

void mirror_props(TreeNode& node, std::string_view kind, qel::ErasedRef props)
{
    if (const MirrorEntry* mirror = mirror_for(kind))
        mirror->props(node, props);
}

void mirror_value(TreeNode& node, qel::ErasedBox& value)
{
    if (const MirrorEntry* mirror = mirror_for(node.kind))
        mirror->value(node, value);
}

} // namespace

// ---- Building and structure ----

NodeId GtkTree::build_piece(std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout,
    const LayoutParams& params, bool realise, bool layout_boundary, NodeKey owner)
{
    TreeNode node;
    node.kind = kind;
    node.layout = std::move(layout);
    node.layout_params = params;
    node.layout_boundary = layout_boundary;
    node.owner = owner;
    // The mirror is filled before the node enters the arena, so text and state can be read back
    // even for a piece that gets no widget.
    mirror_props(node, kind, props);
    NodeId id = m_arena.insert(std::move(node));
    if (!realise)
        return id;
    // The node is inserted before its widget exists because the backend is given the id's word,
    // which is also how events such as a canvas resize are addressed to the node.
    WidgetRef widget = m_backend->realise_node(kind, props, id.word());
    // The node is looked up only now, because realising may build further nodes and a reference
    // taken earlier might no longer be valid. A widget stored on the node in the meantime is
    // released before the new one takes its place.
    TreeNode& stored = m_arena[id];
    release_node_widget(stored);
    stored.widget = std::move(widget);
    return id;
}

// The reference is moved out of the node before the backend is called, and a node without a widget
// is left as it is. Callers store a replacement afterwards, so the old widget does not get lost by
// being overwritten.
void GtkTree::release_node_widget(TreeNode& node)
{
    if (WidgetRef old = std::move(node.widget))
        m_backend->release_widget(std::move(old));
}

// Appends by passing the current number of children as the position. A missing parent passes 0 and
// is then reported by the panic in `attach_child_at`.
void GtkTree::attach_child(NodeId parent, NodeId child)
{
    const TreeNode* p = m_arena.get(parent);
    attach_child_at(parent, child, p ? p->children.size() : 0);
}

// The root counts as part of its own subtree, which lets `native_position` use this for a wrapper
// as well as for what lies below it.
bool GtkTree::subtree_contains(NodeId root, NodeId target)
{
    if (root == target)
        return true;
    const TreeNode* n = m_arena.get(root);
    if (!n)
        return false;
    for (NodeId child : n->children)
        if (subtree_contains(child, target))
            return true;
    return false;
}

// The number of widget-bearing nodes before `target` in a depth-first walk of `ancestor`'s subtree that stops at
// widgets.
uint64_t GtkTree::native_position(NodeId ancestor, NodeId target)
{
    // Counts what the ancestor's widget already holds in front of the target. With a widget A, a
    // wrapper holding b1 and b2, and a widget C as children, C is at 1 + 2 = 3. For b2 the walk
    // counts A, enters the wrapper and adds 1 for b1, which gives 2.
    uint64_t count = 0;
    const TreeNode* a = m_arena.get(ancestor);
    if (!a)
        return 0;
    for (NodeId child : a->children) {
        if (child == target)
            return count;
        const TreeNode* c = m_arena.get(child);
        if (!c)
            continue;
        // Only a widgetless child is entered, since widgets below another widget are that widget's
        // children and have no position here. If the target is not found at all, the result is the
        // total count, which is the end position.
        if (!c->widget && subtree_contains(child, target))
            return count + native_position(child, target);
        count += c->widget ? 1 : native_descendants(child).size();
    }
    return count;
}

void GtkTree::attach_child_at(NodeId parent, NodeId child, uint64_t position)
{
    TreeNode* p = m_arena.get(parent);
    if (!p)
        qel::panic("attach to missing parent");
    // A position past the end appends, so callers need not know the exact number of children.
    size_t at = std::min<uint64_t>(position, p->children.size());
    p->children.insert(p->children.begin() + ptrdiff_t(at), child);
    TreeNode* c = m_arena.get(child);
    if (!c)
        qel::panic("attach missing child");
    c->parent = parent;

    // The search starts at the parent, which may itself carry the widget. The child must already
    // be listed under its parent at this point, because the positions below are computed from the
    // tree's links.
    NodeId ancestor = native_ancestor(parent);
    TreeNode& a = m_arena[ancestor];
    if (!a.widget)
        qel::panic("native ancestor");
    WidgetRef ancestor_widget = a.widget;

    // A child without a widget is invisible to the native side, so its topmost widgets are
    // inserted into the ancestor one by one. A wrapper around two labels attached after one button
    // puts them at native positions 1 and 2.
    std::vector<NodeId> collected = c->widget ? std::vector<NodeId> { child } : native_descendants(child);
    for (NodeId id : collected) {
        uint64_t at_native = native_position(ancestor, id);
        TreeNode& n = m_arena[id];
        if (!n.widget)
            qel::panic("native ancestor");
        WidgetRef widget = n.widget;
        m_backend->insert_child_widget(ancestor_widget, widget, at_native);
    }
    invalidate_up(parent);
}

// Takes the node's widgets out of their native parent and leaves the tree's links to the caller.
// The widgets stay referenced by their nodes, so `reparent` can insert them elsewhere. It has to
// run before the subtree is purged, since the widgets are found through the nodes. Where no widget
// is found to detach from, it returns quietly.
void GtkTree::detach_native(NodeId node, NodeId old_parent)
{
    NodeId ancestor = main_root();
    for (NodeId current = old_parent; const TreeNode* n = m_arena.get(current);) {
        if (n->widget) {
            ancestor = current;
            break;
        }
        if (n->parent == current)
            break;
        current = n->parent;
    }
    const TreeNode* a = m_arena.get(ancestor);
    if (!a || !a->widget)
        return;
    WidgetRef ancestor_widget = a->widget;
    const TreeNode* n = m_arena.get(node);
    std::vector<NodeId> collected = n && n->widget ? std::vector<NodeId> { node } : native_descendants(node);
    for (NodeId id : collected) {
        WidgetRef widget = m_arena[id].widget;
        m_backend->remove_child_widget(ancestor_widget, widget);
    }
}

// Moves a node with its whole subtree to the end of the new parent's children. False means that
// nothing was changed: a node is missing, the node is a root, or the move would create a loop. A
// node already under that parent reports true and keeps its place among its siblings.
bool GtkTree::reparent(NodeId node, NodeId new_parent)
{
    TreeNode* n = m_arena.get(node);
    if (!n || !m_arena.contains(new_parent))
        return false;
    if (n->parent == new_parent)
        return true;
    if (is_root(node))
        return false;
    // Climbs from the new parent to the top. Meeting `node` on the way means that the new parent
    // lies inside the subtree being moved, or is the node itself, and attaching there would cut
    // the subtree off from the root in a loop.
    for (NodeId current = new_parent; const TreeNode* c = m_arena.get(current);) {
        if (current == node)
            return false;
        if (c->parent == current)
            break;
        current = c->parent;
    }
    NodeId old_parent = n->parent;
    // The native side is detached first, while the old links still describe it. The old parent is
    // then invalidated on its own, because the new parent's chain need not pass through it and its
    // remaining children have to be laid out again.
    detach_native(node, old_parent);
    if (TreeNode* op = m_arena.get(old_parent)) {
        std::erase(op->children, node);
        invalidate_up(old_parent);
    }
    m_arena[node].parent = NodeId::null();
    attach_child(new_parent, node);
    return true;
}

void GtkTree::reorder_children(NodeId node, std::vector<NodeId> children)
{
    if (TreeNode* n = m_arena.get(node)) {
        // An unchanged order returns before any invalidation, so repeating the same list costs no
        // layout pass.
        if (n->children == children)
            return;
        // Anything but a new order of the same children would leave nodes whose parent does not list them, or list
        // a node twice.
        if (!is_reordering(n->children, children)) {
            QEL_LOG_WARN(s_log_target, "reorder_children refused: the new list is not a reordering of the children");
            return;
        }
        n->children = std::move(children);
    }
    NodeId ancestor = native_ancestor(node);
    if (!m_arena[ancestor].widget)
        qel::panic("native ancestor");
    // Native stacking stays as inserted: the next layout pass places the children in the new order.
    invalidate_up(node);
    // Set directly because `invalidate_up` may merely queue a list cell, or do nothing further for
    // a subtree that is not attached.
    m_layout_requested = true;
}

// Removes a node and everything under it. Unlinking and native detaching come first because they
// need the nodes and widgets that purging takes away; the parent is invalidated last, when its
// list of children is already final. Roots and parentless nodes skip the unlinking and are just
// purged.
void GtkTree::remove_node(NodeId node)
{
    std::optional<NodeId> parent;
    if (const TreeNode* n = m_arena.get(node); n && !is_root(node) && n->parent != NodeId::null())
        parent = n->parent;
    if (parent) {
        if (TreeNode* p = m_arena.get(*parent))
            std::erase(p->children, node);
        detach_native(node, *parent);
    }
    purge_subtree(node);
    if (parent)
        invalidate_up(*parent);
    m_layout_requested = true;
}

void GtkTree::purge_subtree(NodeId start)
{
    std::vector<NodeId> stack { start };
    while (!stack.empty()) {
        NodeId id = stack.back();
        stack.pop_back();
        m_context_menus.erase(id);
        m_button_menus.erase(id);
        m_header_item_ids.erase(id);
        // The views of a list keep cells that are not among the node's children. Dropping the view
        // states returns their ids, and they join the stack so that their subtrees are purged too.
        std::vector<NodeId> cells = drop_view_states(id);
        stack.insert(stack.end(), cells.begin(), cells.end());
        // The node leaves the arena before its widget and children are dealt with, so lookups of
        // its id fail from here on. An id that is on the stack twice, or was already gone, ends at
        // the check below and is not counted or released again.
        std::optional<TreeNode> removed = m_arena.remove(id);
        if (!removed)
            continue;
        m_node_handlers.erase(id);
        m_gesture_kinds.erase(id);
        m_event_parents.erase(id);
        m_node_links.erase(id);
        qel_spec::forget_node({ id.version, id.index });
        // Keeps the count in step with the nodes that remain, since `animation_for` skips its
        // search when it reads zero.
        if (removed->transition && m_transition_count > 0)
            --m_transition_count;
        if (removed->widget) {
            // A list cell's widget is released at once. Others wait in `m_retired` until the end
            // of the next layout pass, which unmounts their renderer before releasing them, so a
            // caller that purges nodes with widgets has to see that a pass follows.
            if (removed->kind == "qel.list_cell")
                m_backend->release_widget(std::move(removed->widget));
            else
                m_retired.push_back({ removed->kind, std::move(removed->widget) });
        }
        // Children in child order: the first child is purged first.
        stack.insert(stack.end(), removed->children.rbegin(), removed->children.rend());
    }
}

bool GtkTree::contains(NodeId node)
{
    return m_arena.contains(node);
}

void GtkTree::group_windows(std::vector<NodeId>)
{
    // The platform offers no window grouping; nothing is visible of this request.
}

uint64_t GtkTree::child_count(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    return n ? n->children.size() : 0;
}

std::optional<NodeId> GtkTree::first_child(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || n->children.empty())
        return std::nullopt;
    return n->children.front();
}

std::optional<NodeId> GtkTree::parent(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || n->parent == NodeId::null())
        return std::nullopt;
    return n->parent;
}

std::optional<std::string_view> GtkTree::node_kind(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    if (!n)
        return std::nullopt;
    return n->kind;
}

std::optional<NodeId> GtkTree::native_node_below(NodeId node)
{
    return native_view_under(node);
}

// ---- Handlers and ids ----

void GtkTree::add_node_handler(NodeId node, NodeHandler handler)
{
    // Handlers for a missing node are dropped. `purge_subtree` clears this map by node id, so an
    // entry added after the purge would stay behind.
    if (m_arena.contains(node))
        m_node_handlers[node].push_back(std::move(handler));
}

std::vector<NodeHandler> GtkTree::node_handlers(NodeId node)
{
    // The handlers are returned as a copy, so a handler may add others or remove the node while
    // the caller is still going through the list.
    auto it = m_node_handlers.find(node);
    return it == m_node_handlers.end() ? std::vector<NodeHandler> {} : it->second;
}

void GtkTree::set_node_id(NodeId node, std::string id)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    AccessibleProps identified;
    // The id is copied here because the next line moves the string into the node. Passing it on as
    // an accessibility identifier makes the same name available on the widget.
    identified.identifier = id;
    n->id = std::move(id);
    set_accessibility(node, std::move(identified));
}

void GtkTree::set_accessibility(NodeId node, AccessibleProps props)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    merge_accessible_props(n->accessibility, props);
    // A canvas has no text of its own to read back: it shows what it tells assistive technology.
    if (n->kind == "qel.canvas") {
        // The value text takes precedence over the label, and with neither set the earlier text
        // stays. The merged props are read, not the incoming ones, so a label set later does not
        // displace a value text that is still present.
        if (n->accessibility.value_text)
            n->text = *n->accessibility.value_text;
        else if (n->accessibility.label)
            n->text = *n->accessibility.label;
    }
    reapply_accessibility(node);
}

// Sends the node's stored accessibility to its current widget. `set_selectable` also needs this
// after swapping widgets, because the replacement knows nothing of what was applied to the old
// one. Props equal to the default are not sent.
void GtkTree::reapply_accessibility(NodeId node)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget || n->accessibility == AccessibleProps {})
        return;
    WidgetRef widget = n->widget;
    AccessibleProps props = n->accessibility;
    m_backend->apply_accessibility(widget, props);
}

void GtkTree::announce(std::string_view message, AnnouncePriority priority)
{
    m_backend->announce(message, priority);
}

// ---- Values ----

void GtkTree::set_value(NodeId node, qel::ErasedBox value, uint8_t relayout)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    // The node's copy is updated first, so it is right even without a widget and already readable
    // if the backend's update calls back into the tree.
    mirror_value(*n, value);
    if (n->widget) {
        WidgetRef widget = n->widget;
        std::string_view kind = n->kind;
        Animation animation = animation_for(node);
        m_backend->apply_widget_update(widget, kind, value, animation);
    }
    // Applying the update may have removed the node, hence the second lookup. `relayout` is the
    // caller's statement that the new value can change the size; without it the cached
    // measurements stay in use.
    if (relayout && m_arena.contains(node))
        invalidate_up(node);
}

// Updates the node's record and leaves the widget alone, as does `set_text_and_value`. The number
// is written both as `selected` and `value`, with -1 for no selection.
void GtkTree::set_selected_index(NodeId node, bool present, int64_t index)
{
    if (TreeNode* n = m_arena.get(node)) {
        n->selected = present ? index : -1;
        n->value = double(n->selected);
    }
}

void GtkTree::set_text_and_value(NodeId node, std::string text, double value)
{
    if (TreeNode* n = m_arena.get(node)) {
        n->value = value;
        n->text = std::move(text);
    }
}

void GtkTree::merge_layout_params(NodeId node, uint64_t packed)
{
    if (TreeNode* n = m_arena.get(node))
        n->layout_params.merge_packed(packed);
}

// A missing source counts as one without the flag, so the target's flag is cleared, not kept.
void GtkTree::copy_layout_flag(NodeId node, NodeId source)
{
    const TreeNode* from = m_arena.get(source);
    bool full_bleed_row = from && from->layout_params.full_bleed_row;
    if (TreeNode* n = m_arena.get(node))
        n->layout_params.full_bleed_row = full_bleed_row;
}

void GtkTree::set_transition(NodeId node, std::shared_ptr<TransitionSpec> transition)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    // The count changes when a node goes from no transition to one or back. Replacing one
    // transition with another, or clearing an empty one, leaves it as it is.
    bool had = n->transition != nullptr;
    n->transition = std::move(transition);
    bool has = n->transition != nullptr;
    if (!had && has)
        ++m_transition_count;
    else if (had && !has && m_transition_count > 0)
        --m_transition_count;
}

// Opacity belongs to the node's own widget. There is no search below a widgetless node, unlike for
// the cursor and the focus.
void GtkTree::animate_opacity(NodeId node, double opacity)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return;
    WidgetRef widget = n->widget;
    m_backend->set_widget_opacity(widget, opacity, animation_for(node));
}

void GtkTree::set_selectable(NodeId node, bool selectable)
{
    TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return;
    WidgetRef widget = n->widget;
    // A null answer means that the existing widget could be kept and nothing more is needed.
    // Otherwise the backend returns a new widget that takes over the node.
    WidgetRef replacement = m_backend->set_label_selectable(widget, selectable);
    if (!replacement)
        return;
    // The node is looked up again because the backend call may have removed it. In that case
    // nobody else owns the replacement, so it is released here.
    n = m_arena.get(node);
    if (!n) {
        m_backend->release_widget(std::move(replacement));
        return;
    }
    if (n->tweaked)
        QEL_LOG_WARN(tree_log_target,
            "`.selectable()` rebuilt this widget as a different native class, discarding an earlier tweak's changes "
            "— apply `.selectable()` BEFORE the tweak so it runs against the widget that ships (docs/tweaks.md).");
    // The old widget is released before the new one is stored, and the accessibility props are
    // sent again because they were applied to the old widget.
    release_node_widget(*n);
    n->widget = std::move(replacement);
    reapply_accessibility(node);
}

void GtkTree::mark_tweaked(NodeId node)
{
    if (TreeNode* n = m_arena.get(node))
        n->tweaked = true;
}

bool GtkTree::is_dark()
{
    return m_backend->style_is_dark();
}

Rgba GtkTree::system_color(PaletteRole role)
{
    struct Pair {
        uint32_t light, dark;
    };
    static constexpr Pair table[] = {
        { 0x0A66FF, 0x3F83FF },
        { 0x1D1D1F, 0xF5F5F7 },
        { 0x6E6E73, 0x98989D },
        { 0xFFFFFF, 0x1E1E20 },
        { 0xF3F2F7, 0x2C2C2E },
    };
    // A byte past the last role reads as the accent.
    auto index = uint8_t(role);
    // The table is indexed by the role's number, so its rows must stay in the order of
    // `PaletteRole` and match `palette_role_count`.
    const Pair& pair = index < palette_role_count ? table[index] : table[0];
    uint32_t rgb = is_dark() ? pair.dark : pair.light;
    // Splits the 24-bit colour into bytes and scales them to the range 0 to 1, fully opaque.
    // 0x0A66FF becomes 10/255, 102/255 and 255/255, which is about 0.039, 0.4 and 1.0.
    return { double((rgb >> 16) & 0xFF) / 255.0, double((rgb >> 8) & 0xFF) / 255.0, double(rgb & 0xFF) / 255.0, 1.0 };
}

bool GtkTree::animations_enabled()
{
    return m_backend->toolkit_animations_enabled();
}

void GtkTree::set_color_scheme(ColorScheme scheme)
{
    m_backend->apply_color_scheme(scheme);
}

// ---- Layout ----

void GtkTree::invalidate(NodeId node)
{
    if (m_arena.contains(node))
        invalidate_up(node);
    else
        m_layout_requested = true;
}

// Clears the cached sizes of nodes in unattached subtrees as well, which `invalidate_up` from the
// roots could not reach. It suits changes that affect measurement everywhere at once.
void GtkTree::invalidate_all()
{
    m_arena.for_each([](NodeId, TreeNode& n) {
        n.needs_measure = true;
        n.needs_layout = true;
        n.measure_cache.clear();
    });
    m_layout_requested = true;
}

void GtkTree::run_layout()
{
    // Queued list cells are laid out even when no full pass was requested, since a change inside a
    // cell does not set the flag.
    lay_out_changed_cells();
    if (!m_layout_requested)
        return;
    // Cleared before the work begins, so a change made by a layout object or an event handler
    // during the pass requests another one and is not lost.
    m_layout_requested = false;
    // The roots are copied because arranging can deliver events, and a handler that opens or
    // closes a window would change the vector during the loop.
    std::vector<RootEntry> roots = m_roots;
    for (const RootEntry& entry : roots) {
        measure_node(entry.root, { entry.width, entry.height });
        // Forced, because a root's widget gets its place from its window. Its frame is recorded
        // and its children are arranged, but the widget itself is not placed.
        arrange_node(entry.root, { 0, 0, entry.width, entry.height }, true, 0, 0);
    }
    // Widgets retired by removals are let go after the remaining ones have been placed. The
    // renderer is unmounted first, as it still needs the widget that the next line releases.
    for (RetiredWidget& retired : std::exchange(m_retired, {})) {
        m_backend->unmount_renderer(retired.kind, retired.widget);
        m_backend->release_widget(std::move(retired.widget));
    }
}

void GtkTree::set_main_root_size(double width, double height)
{
    if (m_roots.empty())
        qel::panic("qel gtk tree: no main root");
    RootEntry& entry = m_roots.front();
    // A repeated report of the same size does nothing, which avoids a layout pass for each
    // notification that changes nothing.
    if (entry.width == width && entry.height == height)
        return;
    entry.width = width;
    entry.height = height;
    invalidate_up(entry.root);
    m_layout_requested = true;
}

// Gives the size a node wants for a proposal, from its cache where possible. Entries are trusted
// while `needs_measure` is clear, and `invalidate_up` both sets that mark and empties the cache. A
// missing node has an empty size.
Size GtkTree::measure_node(NodeId node, const ProposedSize& constraints)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return {};
    uint64_t wk = size_key(constraints.width);
    uint64_t hk = size_key(constraints.height);
    if (!n->needs_measure) {
        for (const MeasureEntry& e : n->measure_cache)
            if (e.width_key == wk && e.height_key == hk)
                return { e.width, e.height };
    }
    NodeLayoutRef layout = n->layout ? n->layout : root_layout();
    // Layout and children are copied out of the node, because measuring descends through the tree
    // and may change it while the layout object is still reading them.
    std::vector<NodeId> children = n->children;
    TreeLayoutContext cx(*this, node, 0, 0, 0, 0);
    Size result = layout->measure(cx, children, constraints);
    if (TreeNode* again = m_arena.get(node)) {
        again->needs_measure = false;
        // The cache holds up to four proposals, enough for a parent that probes a child with a few
        // sizes. The fifth different one empties it and starts again, so it stays small without
        // tracking which entry is oldest.
        if (again->measure_cache.size() >= 4)
            again->measure_cache.clear();
        again->measure_cache.push_back({ wk, hk, result.width, result.height });
    }
    return result;
}

// Records a node's frame, moves its widget if needed and places its children. `rect` is relative
// to the offsets, and the sum is relative to the nearest widget above. The children are placed
// even when this node has not moved, because their own frames may differ.
void GtkTree::arrange_node(NodeId node, Rect rect, bool forced, double offset_x, double offset_y)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return;
    Rect absolute { offset_x + rect.x, offset_y + rect.y, rect.width, rect.height };
    bool has_widget = n->widget != nullptr;
    // A widget starts a new coordinate space for its children, while a widgetless node passes its
    // position on. With a node at 20, 10 and a child at 5, 5 inside it, the child's widget goes to
    // 5, 5 if the node has a widget and to 25, 15 if it has none.
    double child_x = has_widget ? 0 : absolute.x;
    double child_y = has_widget ? 0 : absolute.y;
    // Widgets whose frame stays within the tolerance are not touched, which also avoids starting
    // an animation for them. Covers are left out here, though their frame is recorded and their
    // children are arranged like others.
    if (has_widget && !forced && n->kind != "qel.cover" && differs(n->frame, absolute)) {
        WidgetRef widget = n->widget;
        bool canvas = n->kind == "qel.canvas";
        m_backend->place_widget(widget, absolute, animation_for(node));
        // A canvas is told its size after any placement, so it also hears of a pure move. The kind
        // was read beforehand because the node may be gone after the placement.
        if (canvas)
            qel_core::tree::deliver_backend_event(node.word(), event::Resize { absolute.width, absolute.height });
        // The placement or the resize handler may have removed the node or moved its storage, so
        // the earlier pointer must not be used again.
        n = m_arena.get(node);
        if (!n)
            return;
    }
    n->frame = absolute;
    n->needs_layout = false;
    NodeLayoutRef layout = n->layout ? n->layout : root_layout();
    std::vector<NodeId> children = n->children;
    TreeLayoutContext cx(*this, node, child_x, child_y, absolute.width, absolute.height);
    layout->place(cx, children, { 0, 0, absolute.width, absolute.height });
}

std::optional<double> GtkTree::baseline_node(NodeId node, double width, double height)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return std::nullopt;
    uint64_t wk = size_key(width);
    uint64_t hk = size_key(height);
    // One result is kept, valid for the same size keys while the node needs no measuring. The
    // result is itself optional, so a node without a baseline is remembered as such and not asked
    // again.
    if (!n->needs_measure && n->baseline_cache && n->baseline_cache->width_key == wk
        && n->baseline_cache->height_key == hk)
        return n->baseline_cache->result;
    std::optional<double> result;
    // A widget without child nodes draws its own content, so the backend knows its baseline.
    // Otherwise the layout object derives one from the children.
    if (n->widget && n->children.empty()) {
        WidgetRef widget = n->widget;
        result = m_backend->widget_baseline(widget, width, height);
    } else {
        NodeLayoutRef layout = n->layout ? n->layout : root_layout();
        std::vector<NodeId> children = n->children;
        TreeLayoutContext cx(*this, node, 0, 0, width, height);
        result = layout->baseline(cx, children, width, height);
    }
    // Computing the baseline can run backend and layout code, so the node is looked up again and
    // nothing is stored if it has gone.
    if (TreeNode* again = m_arena.get(node))
        again->baseline_cache = BaselineCache { wk, hk, result };
    return result;
}

// ---- Windows and roots ----

WindowOpened GtkTree::open_window(const WindowSpec& spec, WindowStyle style)
{
    return open_window_with(window_options_from_spec(spec), style);
}

WindowOpened GtkTree::open_window_with(const WindowOptions& options, WindowStyle style)
{
    // The root node is made before the window because the backend needs its id to refer to the
    // window later. It carries no widget until the backend answers, and it is registered as a root
    // only when there is content to lay out.
    NodeId root = insert_root_node(nullptr);
    OpenWindowAnswer answer = m_backend->open_window(root.word(), options, style);
    if (auto* content = std::get_if<WindowContent>(&answer)) {
        TreeNode& node = m_arena[root];
        release_node_widget(node);
        node.widget = std::move(content->content);
        m_roots.push_back({ root, options.width, options.height });
        m_layout_requested = true;
        return { WindowOpened::Kind::Opened, root };
    }
    // The window will come later. The node is kept without a widget and outside `m_roots`, so
    // passes skip it until `adopt_root_view` supplies a view and a size for it.
    if (std::holds_alternative<WindowPending>(answer))
        return { WindowOpened::Kind::Pending, root };
    // The node made in advance is removed again, so a failed opening leaves nothing behind in the
    // tree.
    purge_subtree(root);
    return { WindowOpened::Kind::Failed, {} };
}

bool GtkTree::adopt_root_view(NodeId node, NativeHandle view, double width, double height)
{
    TreeNode* n = m_arena.get(node);
    if (!n)
        return false;
    // A widget the node already had is released before the view takes its place. The node is then
    // marked for measuring, registered with its size and included in the next pass.
    release_node_widget(*n);
    n->widget = WidgetRef(std::move(view));
    n->needs_measure = true;
    m_roots.push_back({ node, width, height });
    m_layout_requested = true;
    return true;
}

void GtkTree::destroy_root(NodeId node)
{
    // The last remaining entry is kept although its nodes are purged, so `main_root` still has an
    // id to return and does not panic. Layout then finds no node for that id and passes over it.
    if (m_roots.size() >= 2)
        std::erase_if(m_roots, [&](const RootEntry& e) { return e.root == node; });
    purge_subtree(node);
    m_layout_requested = true;
}

void GtkTree::set_root_size(NodeId node, double width, double height)
{
    RootEntry* entry = root_entry(node);
    // An id that is not a registered root is ignored, as is an unchanged size. This makes it
    // harmless for a window that is still pending.
    if (!entry || (entry->width == width && entry->height == height))
        return;
    entry->width = width;
    entry->height = height;
    invalidate_up(node);
    m_layout_requested = true;
}

// The backend is given the new default size, and the root's size is updated without waiting for
// the window to report it back.
void GtkTree::set_window_size(NodeId node, double width, double height)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->set_default_size(widget, width, height);
    }
    set_root_size(node, width, height);
}

void GtkTree::add_root(NodeId node, double width, double height)
{
    // Adding a root twice would lay it out twice in each pass, so a second call is ignored and
    // keeps the size first given.
    if (root_entry(node))
        return;
    m_roots.push_back({ node, width, height });
    m_layout_requested = true;
}

// Takes the root out of layout but keeps its nodes and widgets, unlike `destroy_root`.
void GtkTree::remove_root(NodeId node)
{
    std::erase_if(m_roots, [&](const RootEntry& e) { return e.root == node; });
}

// Asks the backend to close the window and changes nothing in the tree. The nodes and the root
// entry stay until `destroy_root` is called.
void GtkTree::close_window(NodeId node)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->close_window(widget);
    }
}

void GtkTree::quit_application()
{
    m_backend->quit_application();
}

void GtkTree::raise_window(NodeId node)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->raise_window(widget);
    }
}

void GtkTree::present_window(NodeId node, const qel_core::tree::PresentationMode& mode)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->present_window(widget, mode);
    }
}

// Lets a request aimed at a wrapper reach the widget it wraps, by the rules of
// `native_view_under`. The result is null when there is no single widget below, and the callers
// then do nothing or log a warning.
WidgetRef GtkTree::widget_under(NodeId node)
{
    std::optional<NodeId> view = native_view_under(node);
    return view ? m_arena[*view].widget : nullptr;
}

void GtkTree::set_cursor(NodeId node, qel_core::tree::Cursor cursor)
{
    if (WidgetRef widget = widget_under(node))
        m_backend->set_widget_cursor(widget, cursor);
}

void GtkTree::focus_node(NodeId node, bool focus)
{
    if (WidgetRef widget = widget_under(node))
        m_backend->set_widget_focus(widget, focus);
}

void GtkTree::set_window_drag_region(NodeId node, bool enabled)
{
    if (!m_arena.contains(node))
        return;
    if (WidgetRef widget = widget_under(node))
        m_backend->set_window_drag_region(widget, enabled);
    else
        QEL_LOG_WARN(s_log_target,
            "window_drag_region found no native view under the target node; give the region a piece with a native "
            "view (a background, a row)");
}

// Nothing is recorded: a node without a widget lets the provider or the spec go.
void GtkTree::set_drag_source(NodeId node, ContentProvider provider)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->set_drag_source(widget, provider);
    }
}

void GtkTree::set_drop_target(NodeId node, std::shared_ptr<DropSpec> spec)
{
    // A null spec is ignored, so it cannot be used to take an earlier drop target away.
    if (const TreeNode* n = m_arena.get(node); n && n->widget && spec) {
        WidgetRef widget = n->widget;
        m_backend->set_drop_target(widget, std::move(spec));
    }
}

void GtkTree::install_tray(std::shared_ptr<qel_core::tree::TrayDescription> tray)
{
    m_backend->install_tray(std::move(tray));
}

void GtkTree::set_launcher_progress(uint64_t mode, double fraction)
{
    m_backend->set_launcher_progress(mode, fraction);
}

void GtkTree::present_alert(uint64_t dialog_id, const qel_core::tree::AlertSpec& spec)
{
    m_backend->present_alert(dialog_id, spec);
}

void GtkTree::dismiss_dialog(uint64_t dialog_id)
{
    m_backend->dismiss_dialog(dialog_id);
}

void GtkTree::set_window_title(NodeId node, std::string_view title)
{
    if (const TreeNode* n = m_arena.get(node); n && n->widget) {
        WidgetRef widget = n->widget;
        m_backend->set_window_title(widget, title);
    }
}

void GtkTree::hold_application(uint8_t hold)
{
    m_backend->hold_application(hold != 0);
}

std::vector<MonitorRecord> GtkTree::monitor_geometries()
{
    return m_backend->monitors();
}

bool GtkTree::supports_lifecycle_phase(LifecyclePhase phase)
{
    // No foreground or background on a desktop, and GTK sends no memory warnings.
    return phase != LifecyclePhase::WillEnterForeground && phase != LifecyclePhase::DidEnterBackground
        && phase != LifecyclePhase::DidReceiveMemoryWarning;
}

void GtkTree::open_uri(std::string_view uri)
{
    m_backend->open_uri(uri);
}

} // namespace qel_toolkit_gtk
