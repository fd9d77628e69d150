/*
 * Keeps a node tree in memory for tests: it stores what the operations asked for and draws
 * nothing. An operation first goes through note, which logs its name and may run an action armed
 * by a test, and then works on nodes in one arena, where a dead id looks up as null. List and tree
 * views sit in two maps keyed by node id, and their cells own nodes without a parent, so removal
 * must go through purge_subtree to reach them. A cell is obtained, registered with its content,
 * laid out, and later unbound or removed.
 */
#include "qel_core_testing/recording_tree.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/list.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/child_order.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <cmath>

namespace qel_core::testing {

using namespace tree;

RecordingTree::RecordingTree() = default;
RecordingTree::~RecordingTree() = default;

// Logs the call before anything else happens, so an armed action already finds the name in the log
// and runs before the operation has changed the tree.
void RecordingTree::note(std::string op)
{
    m_calls.push_back(op);
    for (auto it = m_during.begin(); it != m_during.end(); ++it) {
        if (it->first == op) {
            // The action is moved out and its entry erased before it runs, because it may arm
            // further actions or cause further calls, and both touch m_during. Returning right
            // after it means one call uses up one action: two actions armed for the same name run
            // on the first and second call.
            auto action = std::move(it->second);
            m_during.erase(it);
            action();
            return;
        }
    }
}

// Arms an action for one later call of the named operation. The name must match the string that
// operation passes to note; an action whose operation is not called simply stays armed.
void RecordingTree::during_next(std::string op, std::function<void()> action)
{
    m_during.emplace_back(std::move(op), std::move(action));
}

// Lookups made by a test are not passed to note, so inspecting the tree leaves the recorded calls
// unchanged. Null means the id is dead.
const RecordedNode* RecordingTree::node(NodeId id) const
{
    return m_arena.get(id);
}

RecordedNode* RecordingTree::node(NodeId id)
{
    return m_arena.get(id);
}

// Gives a node the geometry that the frame queries, width_for and lay_out_row read later. A dead
// id is ignored.
void RecordingTree::set_frame(NodeId id, Rect frame)
{
    if (auto* n = node(id))
        n->frame = frame;
}

// The unlogged form of list_state, for use by tests. It answers null when no list is installed on
// the node.
std::shared_ptr<ListSpec> RecordingTree::list_spec(NodeId id) const
{
    auto it = m_list_views.find(id);
    return it == m_list_views.end() ? nullptr : it->second.spec;
}

std::shared_ptr<TreeSpec> RecordingTree::tree_spec(NodeId id) const
{
    auto it = m_tree_views.find(id);
    return it == m_tree_views.end() ? nullptr : it->second.spec;
}

// Builds a node directly, without logging a call. A parent that is given must be alive, since its
// record is used unchecked; the new node becomes its last child.
NodeId RecordingTree::add(std::string_view kind, NodeId parent, bool realised)
{
    RecordedNode record;
    record.kind = kind;
    record.realised = realised;
    NodeId id = m_arena.insert(std::move(record));
    if (parent.is_some()) {
        // The record is looked up again by id because it was moved into the arena by the insert.
        m_arena.get(id)->parent = parent;
        m_arena.get(parent)->children.push_back(id);
    }
    return id;
}

// The new node has no parent yet: it stays outside the tree until attach_child or attach_child_at
// places it.
NodeId RecordingTree::build_piece(std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout,
    const LayoutParams& params, bool realise, bool layout_boundary, NodeKey owner)
{
    note("build_piece");
    RecordedNode record;
    record.kind = kind;
    record.props_type = props.type();
    record.layout = std::move(layout);
    record.params = params;
    record.realised = realise;
    record.layout_boundary = layout_boundary;
    record.owner = owner;
    return m_arena.insert(std::move(record));
}

// Clears both sides of the link, the entry in the parent's list and the child's own parent id. The
// second is cleared even if the parent is already dead. Nodes without a parent are left as they
// are.
void RecordingTree::detach_from_parent(NodeId id)
{
    RecordedNode* child = node(id);
    if (!child || child->parent.is_none())
        return;
    if (RecordedNode* old = node(child->parent))
        std::erase(old->children, id);
    child->parent = {};
}

void RecordingTree::attach_child(NodeId parent, NodeId child)
{
    note("attach_child");
    // The largest position is clamped to the end of the list, so this appends. The inner call logs
    // its own name, which is popped again so that the test sees one attach_child and not two
    // operations.
    attach_child_at(parent, child, ~uint64_t(0));
    m_calls.pop_back();
}

// Moves the child if it already has a parent. Both ids must be alive, and both are checked before
// anything changes, so a panic leaves the links as they were.
void RecordingTree::attach_child_at(NodeId parent, NodeId child, uint64_t position)
{
    note("attach_child_at");
    if (!node(parent))
        qel::panic("attach to missing parent");
    if (!node(child))
        qel::panic("attach missing child");
    // Detaching comes first, so within one parent the position counts the list without the child:
    // moving a in [a, b, c] to position 2 gives [b, c, a].
    detach_from_parent(child);
    auto& children = node(parent)->children;
    // A position past the end appends: position 5 in a list of two children inserts at index 2.
    children.insert(children.begin() + std::min<uint64_t>(position, children.size()), child);
    node(child)->parent = parent;
}

// Moves a node that is already attached to the end of another parent's children. It answers false,
// with the tree unchanged, for a dead id, for a node without a parent and for a move that would
// close a cycle.
bool RecordingTree::reparent(NodeId id, NodeId new_parent)
{
    note("reparent");
    RecordedNode* n = node(id);
    if (!n || !node(new_parent) || n->parent.is_none())
        return false;
    // Walks from the new parent up to its root. Meeting the moved node on the way means the new
    // parent is that node or lies below it, and the move would cut the subtree off in a loop.
    for (NodeId up = new_parent; up.is_some(); up = node(up) ? node(up)->parent : NodeId {}) {
        if (up == id)
            return false;
    }
    detach_from_parent(id);
    node(new_parent)->children.push_back(id);
    node(id)->parent = new_parent;
    return true;
}

// An equal list returns early without a warning; a list that adds, drops or swaps in other nodes
// is refused with one.
void RecordingTree::reorder_children(NodeId id, std::vector<NodeId> children)
{
    note("reorder_children");
    RecordedNode* n = node(id);
    if (!n || n->children == children)
        return;
    // Only a new order of the same children: anything else would leave nodes whose parent does not list them.
    if (!is_reordering(n->children, children)) {
        QEL_LOG_WARN("qel_core::tree", "reorder_children refused: the new list is not a reordering of the children");
        return;
    }
    n->children = std::move(children);
}

// Ends a cell that its view no longer lists. The owner is disposed while the cell's nodes are
// still in the arena, and the content and rebind handles are released last.
void RecordingTree::drop_cell(RecordedCell& cell)
{
    qel_reactive::dispose_owner(cell.owner);
    purge_subtree(cell.cell);
    cell.content.reset();
    cell.rebind.reset();
}

void RecordingTree::drop_cells(RecordedCells& cells)
{
    // take_all hands the cells over before the first one is dropped, so the loop does not walk a
    // container that disposal could reach through the view.
    for (RecordedCell& cell : cells.take_all())
        drop_cell(cell);
}

// Removes a node and all below it, including the cells of list and tree views, with an explicit
// stack instead of recursion. It does not touch the child list of the parent above, so a caller
// must detach the node first if it is attached.
void RecordingTree::purge_subtree(NodeId id)
{
    std::vector<NodeId> stack { id };
    while (!stack.empty()) {
        NodeId top = stack.back();
        stack.pop_back();
        if (auto list = m_list_views.find(top); list != m_list_views.end()) {
            // The view is moved out and erased from the map before any owner is disposed, so code
            // run by the disposal no longer finds it, and the loop walks a local copy that cannot
            // change underneath it.
            ListView view = std::move(list->second);
            m_list_views.erase(list);
            for (auto& [key, cell] : view.cells) {
                qel_reactive::dispose_owner(cell.owner);
                // Cell nodes have no parent and appear in no child list, so they must be pushed
                // here or they would stay in the arena. A nested list inside a cell is then
                // handled when its own node is popped.
                stack.push_back(cell.cell);
            }
        }
        if (auto tree_view = m_tree_views.find(top); tree_view != m_tree_views.end()) {
            TreeView view = std::move(tree_view->second);
            m_tree_views.erase(tree_view);
            for (auto& [key, cell] : view.cells) {
                qel_reactive::dispose_owner(cell.owner);
                stack.push_back(cell.cell);
            }
        }
        // The views are looked up before this check, so a view entry is dropped even if its node
        // is already gone.
        RecordedNode* n = node(top);
        if (!n)
            continue;
        // The child list has to be taken before the removal, which ends the record that n points
        // to.
        std::vector<NodeId> children = std::move(n->children);
        m_arena.remove(top);
        // Pushed in reverse so that they are popped in order: for children [a, b] the subtree of a
        // goes before b.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.push_back(*child);
    }
}

// Detaches before purging, as purge_subtree leaves the parent's list alone and would otherwise
// leave a dead id in it.
void RecordingTree::remove_node(NodeId id)
{
    note("remove_node");
    detach_from_parent(id);
    purge_subtree(id);
}

bool RecordingTree::contains(NodeId id)
{
    note("contains");
    return node(id) != nullptr;
}

bool RecordingTree::is_dark()
{
    note("is_dark");
    return m_dark;
}

// A palette set by the test wins if it is long enough for the role. Otherwise the role's number
// becomes the red part, which makes roles distinguishable in a test: number 1 gives 0.25 and
// number 2 gives 0.5.
Rgba RecordingTree::system_color(PaletteRole role)
{
    note("system_color");
    auto index = uint8_t(role);
    if (services.palette && index < services.palette->size())
        return (*services.palette)[index];
    return { index / 4.0, 0, 0, 1 };
}

void RecordingTree::add_node_handler(NodeId id, NodeHandler handler)
{
    note("add_node_handler");
    // Stored also for a dead id: such a handler is never called.
    if (auto* n = node(id))
        n->handlers.push_back(std::move(handler));
}

// Returns a copy, so the caller can run the handlers while they add or remove others on the node.
// A dead id gives an empty list.
std::vector<NodeHandler> RecordingTree::node_handlers(NodeId id)
{
    note("node_handlers");
    auto* n = node(id);
    return n ? n->handlers : std::vector<NodeHandler> {};
}

// Finds the realised node that a wrapper leads to, the node itself included. It descends only
// through nodes with exactly one child, so an unrealised leaf or a branching wrapper gives no
// answer.
std::optional<NodeId> RecordingTree::native_node_below(NodeId id)
{
    note("native_node_below");
    for (auto* n = node(id); n; n = n->children.size() == 1 ? node(n->children[0]) : nullptr) {
        if (n->realised)
            return id;
        if (n->children.size() != 1)
            break;
        // Keeps id in step with n, which the loop header moves to the same child.
        id = n->children[0];
    }
    return std::nullopt;
}

// Collects the wrappers above a node, nearest first and without the node itself. The chain ends at
// a realised parent, at one with several children, at a root, or after 16 entries.
std::vector<NodeId> RecordingTree::handler_chain(NodeId id)
{
    note("handler_chain");
    std::vector<NodeId> chain;
    RecordedNode* n = node(id);
    while (n && chain.size() < 16) {
        RecordedNode* up = node(n->parent);
        if (!up || up->realised || up->children.size() != 1)
            break;
        chain.push_back(n->parent);
        n = up;
    }
    return chain;
}

// Finds the nearest node, starting with id itself, that has the gesture enabled. An event parent
// takes precedence over the structural parent at each step.
std::optional<NodeId> RecordingTree::gesture_target(NodeId id, GestureKind kind)
{
    note("gesture_target");
    // The limit is needed because event parents can form a loop: set_event_parent refuses only a
    // node as its own parent, so two nodes may name each other.
    for (int steps = 0; steps < 64; ++steps) {
        RecordedNode* n = node(id);
        if (!n)
            return std::nullopt;
        if (n->gestures.contains(kind))
            return id;
        id = n->event_parent.is_some() ? n->event_parent : n->parent;
    }
    return std::nullopt;
}

void RecordingTree::set_event_parent(NodeId id, NodeId parent)
{
    note("set_event_parent");
    if (id == parent)
        return;
    if (auto* n = node(id))
        n->event_parent = parent;
}

// Links one way for lookup and the other way for events: resolve_link goes from id to other, while
// gestures on other continue at id. A node linked to itself gets no event parent, which would be a
// loop of one.
void RecordingTree::link_nodes(NodeId id, NodeId other)
{
    note("link_nodes");
    if (auto* n = node(id))
        n->link = other;
    if (auto* o = node(other); o && id != other)
        o->event_parent = id;
}

// Follows a single link, not a chain, and falls back to the id itself when there is no link or the
// linked node is dead.
NodeId RecordingTree::resolve_link(NodeId id)
{
    note("resolve_link");
    auto* n = node(id);
    if (n && node(n->link))
        return n->link;
    return id;
}

void RecordingTree::set_node_id(NodeId id, std::string text)
{
    note("set_node_id");
    if (auto* n = node(id)) {
        // Copied here first because the next line moves the text away. Both fields must change
        // together so that the accessible identifier matches the node's id.
        n->accessibility.identifier = text;
        n->id = std::move(text);
    }
}

// As the GTK tree answers: the ids of the live nodes, and by family the items of the menu bar installed last and of
// the nodes' fixed context menus.
std::vector<std::string> RecordingTree::node_ids()
{
    note("node_ids");
    // The set drops duplicates and sorts, so the answer does not depend on the order in which the
    // arena is visited.
    std::set<std::string> ids;
    auto add_items = [&](const std::vector<MenuEntry>& entries) {
        for (const std::string& item : qel_core::menu::menu_item_ids(entries))
            ids.insert(conformance::element_id_family(item));
    };
    if (!services.menu_bars.empty())
        add_items(services.menu_bars.back());
    m_arena.for_each([&](NodeId, const RecordedNode& n) {
        if (n.id)
            ids.insert(*n.id);
        if (n.context_entries)
            add_items(*n.context_entries);
    });
    return std::vector<std::string>(ids.begin(), ids.end());
}

// Merges into what the node already has instead of replacing it, so separate calls can add up on
// one node.
void RecordingTree::set_accessibility(NodeId id, AccessibleProps props)
{
    note("set_accessibility");
    auto* n = node(id);
    if (!n)
        return;
    merge_accessible_props(n->accessibility, props);
}

void RecordingTree::enable_gesture(NodeId id, GestureKind kind)
{
    note("enable_gesture");
    if (auto* n = node(id))
        n->gestures.insert(kind);
}

// Focus itself does not move here; the call is only logged. A test sets the focused state through
// set_focused.
void RecordingTree::focus_node(NodeId, bool)
{
    note("focus_node");
}

void RecordingTree::set_focusable(NodeId id, uint8_t focusable)
{
    note("set_focusable");
    if (auto* n = node(id))
        n->focusable = focusable != 0;
}

void RecordingTree::set_focused(NodeId id, uint8_t focused)
{
    note("set_focused");
    if (auto* n = node(id))
        n->focused = focused;
}

// No selection is stored as -1, and the number mirrors it so that both agree in node_snapshot:
// index 3 gives 3.0, an absent one gives -1.0 whatever index was passed.
void RecordingTree::set_selected_index(NodeId id, bool present, int64_t index)
{
    note("set_selected_index");
    if (auto* n = node(id)) {
        n->selected = present ? index : -1;
        n->number = double(n->selected);
    }
}

// Replaces the text and number read by node_snapshot; unlike set_value it adds nothing to the list
// of sent values.
void RecordingTree::set_text_and_value(NodeId id, std::string text, double value)
{
    note("set_text_and_value");
    if (auto* n = node(id)) {
        n->text = std::move(text);
        n->number = value;
    }
}

// Values are appended and not applied, so a test can read the whole sequence sent to a node.
void RecordingTree::set_value(NodeId id, qel::ErasedBox value, uint8_t)
{
    note("set_value");
    if (auto* n = node(id))
        n->values.push_back(std::move(value));
}

void RecordingTree::invalidate(NodeId)
{
    note("invalidate");
}

void RecordingTree::request_layout()
{
    note("request_layout");
}

// No layout takes place: frames stay as the test set them, and the call is only logged.
void RecordingTree::run_layout()
{
    note("run_layout");
}

// A dead node and a live one without children both answer 0; contains tells them apart.
uint64_t RecordingTree::child_count(NodeId id)
{
    note("child_count");
    auto* n = node(id);
    return n ? n->children.size() : 0;
}

std::optional<NodeId> RecordingTree::first_child(NodeId id)
{
    note("first_child");
    auto* n = node(id);
    if (!n || n->children.empty())
        return std::nullopt;
    return n->children.front();
}

std::optional<NodeId> RecordingTree::parent(NodeId id)
{
    note("parent");
    auto* n = node(id);
    if (!n || n->parent.is_none())
        return std::nullopt;
    return n->parent;
}

std::optional<std::string_view> RecordingTree::node_kind(NodeId id)
{
    note("node_kind");
    auto* n = node(id);
    if (!n)
        return std::nullopt;
    return n->kind;
}

std::optional<std::string> RecordingTree::node_id_text(NodeId id)
{
    note("node_id_text");
    auto* n = node(id);
    return n ? n->id : std::nullopt;
}

// Empty for a dead node and equally for a live one that has not been given a frame.
std::optional<Rect> RecordingTree::node_frame(NodeId id)
{
    note("node_frame");
    auto* n = node(id);
    return n ? n->frame : std::nullopt;
}

std::optional<NodeSnapshot> RecordingTree::node_snapshot(NodeId id)
{
    note("node_snapshot");
    auto* n = node(id);
    if (!n)
        return std::nullopt;
    NodeSnapshot snapshot;
    snapshot.text = n->text;
    snapshot.value = n->number;
    snapshot.selected = n->selected;
    // The focused state is kept as the raw byte that was sent, so any value but 0 counts as
    // focused.
    snapshot.focused = n->focused != 0;
    return snapshot;
}

std::optional<AccessibleProps> RecordingTree::node_accessibility(NodeId id)
{
    note("node_accessibility");
    auto* n = node(id);
    if (!n)
        return std::nullopt;
    return n->accessibility;
}

// Where several nodes carry the same id, the first one visited by the arena wins; the visit cannot
// be stopped, so later matches are skipped by the check of found.
std::optional<NodeId> RecordingTree::find_by_id(std::string_view identifier)
{
    note("find_by_id");
    std::optional<NodeId> found;
    m_arena.for_each([&](NodeId id, const RecordedNode& n) {
        if (!found && n.id == identifier)
            found = id;
    });
    return found;
}

NodeId RecordingTree::main_root()
{
    note("main_root");
    if (m_roots.empty())
        qel::panic("qel: main_root asked while no root is registered");
    return m_roots.front();
}

// Unregisters the root and removes its nodes. A sole registered root stays in the list, so
// main_root still answers with an id instead of stopping.
void RecordingTree::destroy_root(NodeId id)
{
    note("destroy_root");
    if (m_roots.size() > 1)
        std::erase(m_roots, id);
    detach_from_parent(id);
    purge_subtree(id);
}

// Registering a root twice keeps its first place, which matters because main_root and width_for
// use the first entry. The size is not recorded.
void RecordingTree::add_root(NodeId id, double, double)
{
    note("add_root");
    if (std::find(m_roots.begin(), m_roots.end(), id) == m_roots.end())
        m_roots.push_back(id);
}

// Only unregisters: the nodes stay alive, unlike with destroy_root.
void RecordingTree::remove_root(NodeId id)
{
    note("remove_root");
    std::erase(m_roots, id);
}

// A level set by the test for this feature comes first; the GTK table answers for the rest.
FeatureSupport RecordingTree::supports(Feature feature)
{
    note("supports");
    if (auto it = m_support.find(feature); it != m_support.end())
        return it->second;
    return gtk_feature_support(feature);
}

void RecordingTree::open_uri(std::string_view uri)
{
    note("open_uri");
    m_opened_uris.emplace_back(uri);
}

void RecordingTree::list_install(NodeId id, std::shared_ptr<ListSpec> spec)
{
    note("list_install");
    install_view(m_list_views, id, std::move(spec));
}

std::shared_ptr<ListSpec> RecordingTree::list_state(NodeId id)
{
    note("list_state");
    return list_spec(id);
}

void RecordingTree::tree_view_install(NodeId id, std::shared_ptr<TreeSpec> spec)
{
    note("tree_view_install");
    install_view(m_tree_views, id, std::move(spec));
}

std::shared_ptr<TreeSpec> RecordingTree::tree_view_state(NodeId id)
{
    note("tree_view_state");
    return tree_spec(id);
}

// A node has either fixed entries or a menu function. Each setter clears the other kind, so the
// one set last is in force.
void RecordingTree::set_context_menu(NodeId id, std::vector<MenuEntry> entries)
{
    note("set_context_menu");
    if (auto* n = node(id)) {
        n->context_entries = std::move(entries);
        n->context_menu.reset();
    }
}

void RecordingTree::set_context_menu_fn(NodeId id, MenuFn menu)
{
    note("set_context_menu_fn");
    if (auto* n = node(id)) {
        n->context_menu = std::move(menu);
        n->context_entries.reset();
    }
}

// Independent of the context menus: setting it clears neither, but menu_for_node prefers it on the
// same node.
void RecordingTree::set_button_menu(NodeId id, MenuFn menu)
{
    note("set_button_menu");
    if (auto* n = node(id))
        n->button_menu = std::move(menu);
}

// Looks from the node up through its parents and takes the first menu found. On one node the
// button menu comes before the menu function, and that before the fixed entries.
std::optional<MenuFn> RecordingTree::menu_for_node(NodeId id)
{
    note("menu_for_node");
    for (auto* n = node(id); n; n = node(n->parent)) {
        if (n->button_menu)
            return n->button_menu;
        if (n->context_menu)
            return n->context_menu;
        // The entries are copied into the function, so it keeps working after the node is gone or
        // its menu has been replaced.
        if (n->context_entries)
            return MenuFn([entries = *n->context_entries] { return entries; });
    }
    return std::nullopt;
}

// Menu bars are kept in order of installation; node_ids treats the last one as the current bar.
void RecordingTree::install_menu_bar(std::vector<MenuEntry> menus)
{
    note("install_menu_bar");
    services.menu_bars.push_back(std::move(menus));
}

void RecordingTree::set_platform_menu(const std::vector<MenuEntry>& entries)
{
    note("set_platform_menu");
    services.launcher_menus.push_back(entries);
}

// Answers false and records nothing unless the test has turned toolbar views on, which lets it try
// both kinds of backend. apply_toolbar_item follows the same switch.
bool RecordingTree::set_header_items(NodeId id, std::shared_ptr<HeaderItems> items)
{
    note("set_header_items");
    if (!services.toolbar_views)
        return false;
    services.header_items.emplace_back(id, std::move(items));
    return true;
}

bool RecordingTree::apply_toolbar_item(NodeId id, const ToolbarItemUpdate& update)
{
    note("apply_toolbar_item");
    if (!services.toolbar_views)
        return false;
    services.toolbar_updates.emplace_back(id, update);
    return true;
}

void RecordingTree::set_back_enabled(bool enabled)
{
    note("set_back_enabled");
    services.back_enabled.push_back(enabled);
}

bool RecordingTree::supports_lifecycle_phase(LifecyclePhase phase)
{
    note("supports_lifecycle_phase");
    // As the GTK tree: every phase but entering the foreground or background and memory warnings.
    return phase != LifecyclePhase::WillEnterForeground && phase != LifecyclePhase::DidEnterBackground
        && phase != LifecyclePhase::DidReceiveMemoryWarning;
}

void RecordingTree::present_alert(uint64_t dialog_id, const AlertSpec&)
{
    note("present_alert");
    services.presented_dialogs.push_back(dialog_id);
}

void RecordingTree::dismiss_dialog(uint64_t dialog_id)
{
    note("dismiss_dialog");
    services.dismissed_dialogs.push_back(dialog_id);
}

void RecordingTree::set_color_scheme(ColorScheme scheme)
{
    note("set_color_scheme");
    services.color_schemes.push_back(scheme);
}

void RecordingTree::backend_hint(std::string_view text)
{
    note("backend_hint");
    services.hints.emplace_back(text);
}

namespace {

// Null when no view is installed. The pointer stays valid while other views are added, as an
// unordered_map does not move its elements, but not once this view is erased.
template<typename View> View* view_of(std::unordered_map<NodeId, View>& views, NodeId id)
{
    auto view = views.find(id);
    return view == views.end() ? nullptr : &view->second;
}

template<typename View> const View* view_of(const std::unordered_map<NodeId, View>& views, NodeId id)
{
    auto view = views.find(id);
    return view == views.end() ? nullptr : &view->second;
}

} // namespace

// Null both when the node has no list and when the list has no cell for the row. Like the other
// inspection methods here it logs no call.
const RecordedCell* RecordingTree::list_cell(NodeId list, uint64_t row_key) const
{
    const ListView* view = view_of(m_list_views, list);
    return view ? view->cells.find(row_key) : nullptr;
}

const RecordedCell* RecordingTree::tree_cell(NodeId tree_node, uint64_t row_key) const
{
    const TreeView* view = view_of(m_tree_views, tree_node);
    return view ? view->cells.find(row_key) : nullptr;
}

size_t RecordingTree::list_cell_count(NodeId list) const
{
    const ListView* view = view_of(m_list_views, list);
    return view ? view->cells.size() : 0;
}

size_t RecordingTree::tree_cell_count(NodeId tree_node) const
{
    const TreeView* view = view_of(m_tree_views, tree_node);
    return view ? view->cells.size() : 0;
}

const RecordedListWidget* RecordingTree::list_widget(NodeId list) const
{
    const ListView* view = view_of(m_list_views, list);
    return view ? &view->widget : nullptr;
}

const RecordedTreeWidget* RecordingTree::tree_widget(NodeId tree_node) const
{
    const TreeView* view = view_of(m_tree_views, tree_node);
    return view ? &view->widget : nullptr;
}

// Counts the marks instead of setting a flag, so a test can tell one request for measuring from
// several.
void RecordingTree::mark_subtree_for_measure(NodeId cell)
{
    tree::for_each_live_in_subtree(cell, node_access(), [](RecordedNode& n) { ++n.measure_marks; });
}

// Offers row_layout_width the view's own frame width if it has one, and a function for the root's
// width that is called only if needed.
double RecordingTree::width_for(NodeId view, const RecordedCell& cell)
{
    const RecordedNode* n = node(view);
    return tree::row_layout_width(cell, n && n->frame ? std::optional<double>(n->frame->width) : std::nullopt, [this] {
        // Without a root a row is laid out at no width (the GTK tree reads the first root's width).
        const RecordedNode* root = m_roots.empty() ? nullptr : node(m_roots.front());
        return root && root->frame ? root->frame->width : 0.0;
    });
}

// Shared by lists and tree views. Installing again on the same node reuses the view entry, so the
// widget record with its counters and selection carries over while the cells do not.
template<typename View, typename Spec>
void RecordingTree::install_view(std::unordered_map<NodeId, View>& views, NodeId id, std::shared_ptr<Spec> spec)
{
    // Without this check a dead id would get a view entry that no removal of a node would ever
    // clear.
    if (!node(id))
        return;
    View& view = views[id];
    // The cells of a replaced spec show rows of a model that is gone: their owners and nodes go with it.
    drop_cells(view.cells);
    view.spec = std::move(spec);
}

// Gives back the row's kept cell for reuse, or a new node for the caller to fill. A new node is
// not yet listed in the view, so register_cell must follow to make the view its keeper. Without a
// view or a live node the answer is a CellCreated with an empty id.
template<typename View>
CellObtained RecordingTree::obtain_cell(
    std::unordered_map<NodeId, View>& views, NodeId id, uint64_t row_key, bool header)
{
    View* view = view_of(views, id);
    if (!view || !node(id))
        return CellCreated {};
    // A kept cell cannot change between header and plain row. If row 7 was kept as a plain row and
    // is now asked for as a header, its cell is taken out and dropped, the next lookup finds none,
    // and a new node is made.
    if (RecordedCell* kept = view->cells.find(row_key); kept && kept->header != header) {
        RecordedCell old = *view->cells.take(row_key);
        drop_cell(old);
    }
    if (RecordedCell* kept = view->cells.find(row_key))
        return view->cells.reuse(*kept, node_access());
    return CellCreated { add("qel.list_cell", {}, true) };
}

template<typename View>
void RecordingTree::register_cell(
    std::unordered_map<NodeId, View>& views, NodeId id, uint64_t row_key, NodeId cell, CellContent content, bool header)
{
    View* view = view_of(views, id);
    // The view may have gone between obtaining and registering. The content then has no keeper, so
    // its owner and the cell's nodes are released here.
    if (!view) {
        qel_reactive::dispose_owner(content.owner);
        purge_subtree(cell);
        return;
    }
    // A cell registered over another one for the same row replaces it whole: the old content's owner and node
    // would otherwise stay alive, unreachable, with their effects still running.
    if (std::optional<RecordedCell> old
        = view->cells.put(row_key, RecordedCell { tree::registered_view_cell(cell, std::move(content), header), 0 }))
        drop_cell(*old);
}

// Stores a new height for a bound row and answers whether the change is worth telling the list.
// Rows that are missing or not bound answer false and stay as they were.
template<typename View>
bool RecordingTree::lay_out_row(std::unordered_map<NodeId, View>& views, NodeId id, uint64_t row_key, double width)
{
    View* view = view_of(views, id);
    RecordedCell* cell = view ? view->cells.find_bound(row_key) : nullptr;
    if (!cell)
        return false;
    // Marking depends on the width having changed, so laying out again at the same width does not
    // ask the cell's contents to be measured again.
    if (tree::row_width_changed(*cell, width))
        mark_subtree_for_measure(cell->cell);
    std::optional<double> fixed
        = tree::row_fixed_height(*cell, view->spec && view->spec->payload ? view->spec->payload->hint : std::nullopt);
    // A listed cell must have a live node, as dropping a cell takes it out of the list first; a
    // dead one here means that rule was broken.
    RecordedNode* n = node(cell->cell);
    if (!n)
        qel::panic("qel: a list cell left the arena while its row was laid out");
    // Without a layout pass here, a measured row is as high as the frame a test gave its cell.
    double height = fixed ? *fixed : (n->frame ? n->frame->height : 0.0);
    // The old height is swapped out while the new one is stored, because the comparison below
    // needs both.
    std::optional<double> previous = std::exchange(cell->height, height);
    ++cell->layouts;
    return tree::row_height_worth_telling(previous, height);
}

CellObtained RecordingTree::list_obtain_cell(NodeId id, uint64_t row_key, NativeHandle, uint8_t header)
{
    note("list_obtain_cell");
    return obtain_cell(m_list_views, id, row_key, header != 0);
}

void RecordingTree::list_register_cell(NodeId id, uint64_t row_key, NodeId cell, CellContent content, uint8_t header)
{
    note("list_register_cell");
    register_cell(m_list_views, id, row_key, cell, std::move(content), header != 0);
}

// The cell must exist before width_for can use it. The layout goes through list_set_row_layout,
// which logs no name of its own, so the test sees one call.
void RecordingTree::list_measure_row(NodeId id, uint64_t row_key)
{
    note("list_measure_row");
    const RecordedCell* cell = list_cell(id, row_key);
    if (cell && cell->bound)
        list_set_row_layout(id, row_key, width_for(id, *cell));
}

void RecordingTree::list_set_row_width(NodeId id, uint64_t row_key, double width)
{
    note("list_set_row_width");
    if (ListView* view = view_of(m_list_views, id)) {
        // The width is stored on the cell before the layout that uses it.
        view->cells.assign_width(row_key, width);
        list_set_row_layout(id, row_key, width);
    }
}

// Tells the list about a row only when its height changed enough. For id word 12 and row 3 the
// recorded line is "row_height 12 3".
void RecordingTree::list_set_row_layout(NodeId id, uint64_t row_key, double width)
{
    if (lay_out_row(m_list_views, id, row_key, width))
        record_command("row_height " + std::to_string(id.word()) + " " + std::to_string(row_key));
}

// Answers 0 when no list is installed on the node.
double RecordingTree::list_row_height(NodeId id, uint64_t row_key)
{
    note("list_row_height");
    const ListView* view = view_of(m_list_views, id);
    return view ? view->cells.height(row_key) : 0.0;
}

std::vector<uint64_t> RecordingTree::list_bound_row_keys(NodeId id)
{
    note("list_bound_row_keys");
    const ListView* view = view_of(m_list_views, id);
    return view ? view->cells.bound_keys() : std::vector<uint64_t> {};
}

void RecordingTree::list_withhold_cell_ids(NodeId id, uint64_t row_key)
{
    note("list_withhold_cell_ids");
    if (ListView* view = view_of(m_list_views, id))
        view->cells.withhold_ids(row_key, node_access());
}

void RecordingTree::list_unbind_cell(NodeId id, uint64_t row_key)
{
    note("list_unbind_cell");
    if (ListView* view = view_of(m_list_views, id))
        view->cells.unbind(row_key, node_access());
}

// The cell is taken out of the view before it is dropped, so code run by disposing its owner no
// longer finds the row.
void RecordingTree::list_remove_cell(NodeId id, uint64_t row_key)
{
    note("list_remove_cell");
    ListView* view = view_of(m_list_views, id);
    if (std::optional<RecordedCell> old = view ? view->cells.take(row_key) : std::nullopt)
        drop_cell(*old);
}

// Tree views have no header rows, so the flag is always false and a kept cell is never exchanged
// for that reason.
CellObtained RecordingTree::tree_view_obtain_cell(NodeId id, uint64_t row_key, NativeHandle)
{
    note("tree_view_obtain_cell");
    return obtain_cell(m_tree_views, id, row_key, false);
}

void RecordingTree::tree_view_register_cell(NodeId id, uint64_t row_key, NodeId cell, CellContent content)
{
    note("tree_view_register_cell");
    register_cell(m_tree_views, id, row_key, cell, std::move(content), false);
}

// Uses the same layout as a list row but ignores the answer: a tree view records no row_height
// command.
void RecordingTree::tree_view_measure_row(NodeId id, uint64_t row_key)
{
    note("tree_view_measure_row");
    if (const RecordedCell* cell = tree_cell(id, row_key))
        lay_out_row(m_tree_views, id, row_key, width_for(id, *cell));
}

void RecordingTree::tree_view_set_row_width(NodeId id, uint64_t row_key, double width)
{
    note("tree_view_set_row_width");
    if (TreeView* view = view_of(m_tree_views, id)) {
        view->cells.assign_width(row_key, width);
        lay_out_row(m_tree_views, id, row_key, width);
    }
}

// Imposes a height from outside and then lays the row out at the given width.
void RecordingTree::tree_view_set_row_size(NodeId id, uint64_t row_key, double width, double height)
{
    note("tree_view_set_row_size");
    TreeView* view = view_of(m_tree_views, id);
    if (!view)
        return;
    // The lookup is used unchecked, so impose_height may answer true only for a row that has a
    // cell.
    if (view->cells.impose_height(row_key, width, height))
        mark_subtree_for_measure(view->cells.find(row_key)->cell);
    lay_out_row(m_tree_views, id, row_key, width);
}

double RecordingTree::tree_view_row_height(NodeId id, uint64_t row_key)
{
    note("tree_view_row_height");
    const TreeView* view = view_of(m_tree_views, id);
    return view ? view->cells.height(row_key) : 0.0;
}

// Hides the ids of the cell through hide_ids, where list_unbind_cell calls unbind.
void RecordingTree::tree_view_unbind_cell(NodeId id, uint64_t row_key)
{
    note("tree_view_unbind_cell");
    if (TreeView* view = view_of(m_tree_views, id))
        view->cells.hide_ids(row_key, node_access());
}

// The command is recorded even when no list is installed; only the reload counter needs the view.
void RecordingTree::list_rows_changed(NodeId id)
{
    note("list_rows_changed");
    if (auto view = m_list_views.find(id); view != m_list_views.end())
        ++view->second.widget.reloads;
    record_command("rows_changed " + std::to_string(id.word()));
}

// Counts and records the same as list_rows_changed, and the rows themselves are not kept. Only the
// logged call name tells the two apart.
void RecordingTree::list_set_rows(NodeId id, qel::ErasedBox)
{
    note("list_set_rows");
    if (auto view = m_list_views.find(id); view != m_list_views.end())
        ++view->second.widget.reloads;
    record_command("rows_changed " + std::to_string(id.word()));
}

void RecordingTree::list_scroll_to_end(NodeId id)
{
    note("list_scroll_to_end");
    record_command("scroll_to_end " + std::to_string(id.word()));
}

void RecordingTree::list_scroll_to_row(NodeId id, uint64_t row)
{
    note("list_scroll_to_row");
    if (auto view = m_list_views.find(id); view != m_list_views.end())
        view->second.widget.scrolled_to = row;
    record_command("scroll_to_row " + std::to_string(id.word()) + " " + std::to_string(row));
}

void RecordingTree::list_set_selection(NodeId id, std::vector<uint64_t> rows)
{
    note("list_set_selection");
    // The line has to be built before the rows are moved into the widget. For id word 12 and rows
    // 3 and 5 it reads "select 12 3 5"; an empty selection gives "select 12".
    std::string text = "select " + std::to_string(id.word());
    for (uint64_t row : rows)
        text += " " + std::to_string(row);
    record_command(std::move(text));
    if (auto view = m_list_views.find(id); view != m_list_views.end())
        view->second.widget.selection = std::move(rows);
}

void RecordingTree::list_command_flag(NodeId id, uint8_t flag)
{
    note("list_command_flag");
    // The byte is promoted to int, so it is written as a number and not as a character.
    record_command("flag " + std::to_string(id.word()) + " " + std::to_string(flag));
}

void RecordingTree::tree_view_rows_changed(NodeId id)
{
    note("tree_view_rows_changed");
    if (auto view = m_tree_views.find(id); view != m_tree_views.end())
        ++view->second.widget.refreshes;
    record_command("tree_refresh " + std::to_string(id.word()));
}

// The widget keeps a set, so expanding a row twice or closing a closed one changes nothing there,
// yet each call still adds a command, such as "tree_expand 12 7 1".
void RecordingTree::tree_view_set_expanded(NodeId id, uint64_t row_key, bool expanded)
{
    note("tree_view_set_expanded");
    if (auto view = m_tree_views.find(id); view != m_tree_views.end()) {
        if (expanded)
            view->second.widget.expanded.insert(row_key);
        else
            view->second.widget.expanded.erase(row_key);
    }
    record_command(
        "tree_expand " + std::to_string(id.word()) + " " + std::to_string(row_key) + " " + (expanded ? "1" : "0"));
}

void RecordingTree::tree_view_set_selection(NodeId id, std::vector<uint64_t> keys)
{
    note("tree_view_set_selection");
    std::string text = "tree_select " + std::to_string(id.word());
    for (uint64_t key : keys)
        text += " " + std::to_string(key);
    record_command(std::move(text));
    if (auto view = m_tree_views.find(id); view != m_tree_views.end())
        view->second.widget.selection = std::move(keys);
}

void RecordingTree::tree_view_scroll_to_key(NodeId id, uint64_t row_key)
{
    note("tree_view_scroll_to_key");
    if (auto view = m_tree_views.find(id); view != m_tree_views.end())
        view->second.widget.revealed = row_key;
    record_command("tree_reveal " + std::to_string(id.word()) + " " + std::to_string(row_key));
}

} // namespace qel_core::testing
