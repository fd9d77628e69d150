// The GTK tree's list and tree views: the row cells cached per view by row key, their layout at the width the view
// gives a row, and the commands to the view's widget. A cell node wraps the view's row host itself, so a host that the
// view moves to another row hands its cell over (the content is shown the new row through its rebinding callable)
// instead of leaving a second cell in the same host: the cache stays as large as the number of hosts.
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/list.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <atomic>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// The height every row of the view has, when the spec fixes one.
template<typename Spec> std::optional<double> spec_row_height(const Spec* spec)
{
    // A missing spec, a missing payload and a payload without a hint all come out as nullopt,
    // which lay_out_view_row passes on to row_fixed_height as "no height from the spec".
    return spec && spec->payload ? spec->payload->hint : std::nullopt;
}

// The pointer is good until the view's entry is erased from the map. Code that lays rows out, and
// so may run content code, has to look the state up again afterwards, as lay_out_view_row does.
template<typename State> State* view_state(std::unordered_map<NodeId, State>& views, NodeId node)
{
    auto view = views.find(node);
    return view == views.end() ? nullptr : &view->second;
}

// A display position from a row index: the same without sections.
std::optional<uint64_t> display_position(const ListSpec& spec, uint64_t row)
{
    if (!spec.sections)
        return row;
    // list_rows_changed only calls mark_dirty on the sections, so the refresh against the payload
    // has to come before position_of_row is asked.
    if (spec.payload)
        spec.sections->refresh(*spec.payload);
    return spec.sections->position_of_row(row);
}

// Builds the callables through which the list's widget reaches its rows. They share ownership of
// the adapter and the host table, so both live as long as the source does, while the view is held
// only by its node id and looked up at each call. Callables given a cell find its row through the
// host table, because a host's row changes over time.
std::shared_ptr<const ListRowSource> list_row_source(
    std::shared_ptr<qel_core::list::ListAdapter> adapter, NodeId node, std::shared_ptr<HostKeys> hosts)
{
    auto source = std::make_shared<ListRowSource>();
    // The widget counts rows in 32 bits: an adapter with 5,000,000,000 rows is reported as
    // 4,294,967,295, not as a small wrapped number.
    source->row_count = [adapter] { return qel::saturating_cast<uint32_t>(adapter->count()); };
    source->bind = [adapter](uint32_t row, const WidgetRef& cell) { adapter->bind(row, cell.native_handle()); };
    // A host with no key in this table, for example one last filled before the spec was replaced,
    // is passed over.
    source->unbind = [node, hosts](const WidgetRef& cell) {
        if (std::optional<uint64_t> key = hosts->find(cell))
            try_tree_access([&](NativeTree& tree) { tree.list_unbind_cell(node, *key); });
    };
    source->keep = [node, hosts](const WidgetRef& cell) {
        if (std::optional<uint64_t> key = hosts->find(cell))
            try_tree_access([&](NativeTree& tree) {
                // list_keep_cell is called on GtkTree itself, hence the cast. A tree of another
                // type leaves the cell as it is.
                if (auto* gtk = dynamic_cast<GtkTree*>(&tree))
                    gtk->list_keep_cell(node, *key);
            });
    };
    // Uses the key the host holds at this moment, which need not be the one it was first bound
    // with: a carried or swapped cell changes the host's key.
    source->teardown = [adapter, hosts](const WidgetRef& cell) {
        if (std::optional<uint64_t> key = hosts->find(cell))
            adapter->row_released(*key);
    };
    source->width_hook = [adapter, hosts](const WidgetRef& cell, double width) {
        if (std::optional<uint64_t> key = hosts->find(cell))
            adapter->row_size_report(*key, width);
    };
    // A host that shows no row of this table has height 0.
    source->height = [adapter, hosts](const WidgetRef& cell) {
        std::optional<uint64_t> key = hosts->find(cell);
        return key ? adapter->row_size_lookup(*key) : 0.0;
    };
    // Whether the adapter has this callable is tested once, when the source is built, but the
    // field is dereferenced at each call. It must therefore stay set for as long as the source is
    // in use. The same holds for the first_visible and reorder callables below.
    if (adapter->is_header)
        source->is_header = [adapter](uint32_t row) { return (*adapter->is_header)(row); };
    source->row_key = [adapter](uint32_t row) { return adapter->item_id(row); };
    source->held_key = [hosts](const WidgetRef& cell) { return hosts->find(cell); };
    if (adapter->first_visible)
        source->top_row = [adapter](uint32_t row) { (*adapter->first_visible)(row); };
    // Both callables are needed: with only one of them set, the source gets neither and the widget
    // is offered no reordering.
    if (adapter->reorder_target && adapter->reorder) {
        source->reorder_target = [adapter](uint32_t from, uint32_t to) { return (*adapter->reorder_target)(from, to); };
        source->move_row = [adapter](uint32_t from, uint32_t to) { (*adapter->reorder)(from, to); };
    }
    return source;
}

// The tree's counterpart of list_row_source, with rows named by key and reached through their
// parent instead of by position. It sets neither keep nor teardown, so a tree's cells are not kept
// aside in the way a list's are.
std::shared_ptr<const TreeRowSource> tree_row_source(
    std::shared_ptr<qel_core::tree_driver::TreeDriver> driver, NodeId node, std::shared_ptr<HostKeys> hosts)
{
    auto source = std::make_shared<TreeRowSource>();
    source->child_count = [driver](std::optional<uint64_t> parent) { return driver->child_count(parent); };
    source->child_key
        = [driver](std::optional<uint64_t> parent, uint64_t index) { return driver->child_id(parent, index); };
    // A section header is a label over its rows, not a row to pick.
    source->disabled = [driver](uint64_t key) {
        // A key for which the driver has no flags counts as disabled, so a row it does not know
        // cannot be picked.
        std::optional<uint64_t> flags = driver->row_flags(key);
        return !flags || (*flags & qel_core::tree_driver::item_section_header) != 0;
    };
    source->bind = [driver](uint64_t key, const WidgetRef& cell) { driver->bind(key, cell.native_handle()); };
    source->unbind = [node, hosts](const WidgetRef& cell) {
        if (std::optional<uint64_t> key = hosts->find(cell))
            try_tree_access([&](NativeTree& tree) { tree.tree_view_unbind_cell(node, *key); });
    };
    source->width_hook = [driver, hosts](const WidgetRef& cell, double width) {
        if (std::optional<uint64_t> key = hosts->find(cell))
            driver->record_size(*key, width);
    };
    source->height = [driver, hosts](const WidgetRef& cell) {
        std::optional<uint64_t> key = hosts->find(cell);
        return key ? driver->recorded_size(*key) : 0.0;
    };
    if (driver->has_context_menu())
        source->context_menu = [driver](uint64_t key) { return driver->context_menu(key); };
    return source;
}

} // namespace

HostKeys::HostKeys(std::shared_ptr<RowHostKeyStore> store)
    : m_store(std::move(store))
{
    // Each table takes its own number from a counter shared by the whole process. The keys sit in
    // the backend's store, which several tables may use, and the number tells them apart: after a
    // spec is replaced, a host still marked with table 1 and row 7 means nothing to table 2.
    static std::atomic<uint64_t> s_next_table { 1 };
    m_table = s_next_table.fetch_add(1);
}

// Answers only for keys written by this table. A host with no key and a host keyed by another
// table both give nullopt.
std::optional<uint64_t> HostKeys::find(const WidgetRef& host) const
{
    std::optional<RowHostKey> key = m_store->get(host);
    return key && key->table == m_table ? std::optional<uint64_t>(key->row) : std::nullopt;
}

// Overwrites whatever key the host had, including one from another table.
void HostKeys::set(const WidgetRef& host, uint64_t row)
{
    m_store->put(host, RowHostKey { m_table, row });
}

void HostKeys::erase(const WidgetRef& host)
{
    // Checked first so that a table clears only its own mark: a host that another table has keyed
    // since then keeps that newer key.
    if (find(host))
        m_store->put(host, std::nullopt);
}

// ---- Shared cell handling ----

NodeId GtkTree::new_cell_node(const WidgetRef& host, NodeLayoutRef layout)
{
    // The node's widget is the view's own row host, not one made for the cell. That is why
    // drop_cell and drop_view_states take it off the node before the node goes.
    TreeNode node;
    node.kind = "qel.list_cell";
    node.layout = std::move(layout);
    node.widget = host;
    return m_arena.insert(std::move(node));
}

// Takes a cell apart in a fixed order: forget the host's row, note the content's outermost
// widgets, detach the host, dispose the owner, purge the nodes, then unmount the noted widgets at
// once. A null table is passed for a cell that was never recorded, as register_view_cell does when
// the view is gone.
void GtkTree::drop_cell(ViewRowCell cell, HostKeys* hosts)
{
    std::vector<WidgetRef> content;
    if (TreeNode* n = m_arena.get(cell.cell)) {
        // The host belongs to the view's row: it stays, only the content inside it goes.
        if (n->widget && hosts)
            hosts->erase(n->widget);
        // The content's outermost widgets sit in the host, below any nodes that have no widget of their own.
        std::vector<NodeId> below = n->widget ? n->children : std::vector<NodeId> {};
        // Each path down stops at its first widget, since deeper ones sit inside it. For a cell
        // over a widget-less wrapper with a label and a button, the wrapper is opened and the
        // label and button are noted, but not what is inside the button.
        while (!below.empty()) {
            const TreeNode* c = m_arena.get(below.back());
            below.pop_back();
            if (c && c->widget)
                content.push_back(c->widget);
            else if (c)
                below.insert(below.end(), c->children.begin(), c->children.end());
        }
        // Has to come after the walk above, which depends on the widget, and before the purge,
        // which would otherwise find the view's host on the cell node and treat it as content.
        n->widget.reset();
    }
    qel_reactive::dispose_owner(cell.owner);
    purge_subtree(cell.cell);
    // The host is often given new content before the tree's next layout, which may never come: left in the host until
    // then, the old content would show in the new row.
    std::vector<RetiredWidget> leaving;
    std::erase_if(m_retired, [&](RetiredWidget& retired) {
        bool in_host = std::any_of(content.begin(), content.end(),
            [&](const WidgetRef& widget) { return widget.identity() == retired.widget.identity(); });
        if (in_host)
            leaving.push_back(std::move(retired));
        return in_host;
    });
    // Unmounting needs the widget, so releasing, which takes it over, comes second. Retired
    // widgets that did not match this cell's content stay in m_retired.
    for (RetiredWidget& retired : leaving) {
        m_backend->unmount_renderer(retired.kind, retired.widget);
        m_backend->release_widget(std::move(retired.widget));
    }
}

// Forgets the node's list and tree state and disposes the owners of their cells. Unlike drop_cell
// it does not purge the cell nodes: their ids are returned, and removing them is left to the
// caller. The states are erased before the owners are disposed, so whatever the disposal runs
// finds the view already gone.
std::vector<NodeId> GtkTree::drop_view_states(NodeId node)
{
    std::vector<ViewRowCell> cells;
    if (auto list = m_list_views.find(node); list != m_list_views.end()) {
        cells = list->second.cells.take_all();
        m_list_views.erase(list);
    }
    if (auto tree = m_tree_views.find(node); tree != m_tree_views.end()) {
        for (ViewRowCell& cell : tree->second.cells.take_all())
            cells.push_back(std::move(cell));
        m_tree_views.erase(tree);
    }
    std::vector<NodeId> nodes;
    for (ViewRowCell& cell : cells) {
        // The host belongs to the view, so it is taken off the node before the caller gets the id.
        if (TreeNode* n = m_arena.get(cell.cell))
            n->widget.reset();
        qel_reactive::dispose_owner(cell.owner);
        nodes.push_back(cell.cell);
    }
    return nodes;
}

// Clears the cached sizes of the whole subtree, not just of the cell. A nested node that kept its
// cache could otherwise answer with a size measured under the old width or height.
void GtkTree::mark_subtree_for_measure(NodeId cell)
{
    for_each_live_in_subtree(
        cell, [this](NodeId id) { return m_arena.get(id); },
        [](TreeNode& n) {
            n.needs_measure = true;
            n.measure_cache.clear();
            n.baseline_cache.reset();
        });
}

void GtkTree::lay_out_changed_cells()
{
    // Laying a row out may run content code that changes other rows, or this one again.
    while (!m_changed_cells.empty()) {
        // The id leaves the queue before its row is laid out, so a change made during that layout
        // can queue the same cell again. The loop ends when a pass leaves nothing behind.
        NodeId changed = m_changed_cells.front();
        m_changed_cells.erase(m_changed_cells.begin());
        // Searches every view for the cell and returns copies of the view id and row key, because
        // the layout that follows may change these maps. A queued cell that no view holds any
        // longer is simply dropped from the queue.
        auto bound_row = [&](auto& views) -> std::optional<std::pair<NodeId, uint64_t>> {
            for (auto& [view, state] : views)
                for (auto& [key, cell] : state.cells)
                    // A row not laid out yet, or out of the view, is laid out when the view next shows it.
                    if (cell.cell == changed && cell.bound && cell.laid_out_width)
                        return std::pair(view, key);
            return std::nullopt;
        };
        if (auto row = bound_row(m_list_views))
            list_measure_row(row->first, row->second);
        else if (auto tree_row = bound_row(m_tree_views))
            tree_view_measure_row(tree_row->first, tree_row->second);
    }
}

double GtkTree::row_width_for(NodeId view, const ViewRowCell& cell)
{
    const TreeNode* n = m_arena.get(view);
    // Hands row_layout_width the cell, the view's own width if it has a frame, and a last resort:
    // the width of the first root's frame, or that root's stored width before it has a frame, or 0
    // with no root at all.
    return row_layout_width(cell, n && n->frame ? std::optional<double>(n->frame->width) : std::nullopt, [this] {
        if (m_roots.empty())
            return 0.0;
        const TreeNode* root = m_arena.get(m_roots.front().root);
        return root && root->frame ? root->frame->width : m_roots.front().width;
    });
}

double GtkTree::lay_out_cell(ViewRowCell& cell, double width, std::optional<double> fixed)
{
    // Laid out now, with whatever changed inside it.
    std::erase(m_changed_cells, cell.cell);
    // The sizes cached inside the cell belong to the width they were measured for, so a new width
    // clears them before anything is measured.
    if (row_width_changed(cell, width))
        mark_subtree_for_measure(cell.cell);
    if (!m_arena.contains(cell.cell))
        qel::panic("qel: a list cell left the arena while its row was laid out");
    // A fixed height skips measuring. With width 300 and a fixed height of 44 the cell is placed
    // at 300 by 44 whatever its content needs; without one, the content is measured at width 300
    // with the height left open.
    double height = fixed ? *fixed : measure_node(cell.cell, { width, std::nullopt }).height;
    // The host takes its size from the view; the cell's content is placed inside it.
    arrange_node(cell.cell, { 0, 0, width, height }, true, 0, 0);
    // Looked up again by id, since measuring and arranging may run content code that removes the
    // node.
    if (TreeNode* n = m_arena.get(cell.cell))
        n->needs_measure = false;
    return height;
}

// The commands to a view's widget go out through here. If the node is gone or has no widget yet,
// the value is dropped without a message, so callers need no check of their own.
void GtkTree::send_view_update(NodeId node, qel::ErasedBox value)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return;
    WidgetRef widget = n->widget;
    std::string_view kind = n->kind;
    m_backend->apply_widget_update(widget, kind, value, nullptr);
}

// Records the spec for the node and clears what an earlier one left behind. Null tells the caller
// not to store a row source, because the node, its widget or the spec is missing. With only the
// widget or the spec missing, the state is still recorded and later lookups find it.
template<typename State>
State* GtkTree::install_view(
    std::unordered_map<NodeId, State>& views, NodeId node, std::shared_ptr<typename State::spec_type> spec)
{
    if (!m_arena.contains(node))
        return nullptr;
    State& state = views[node];
    // The cells of a replaced spec show rows of a model that is gone.
    for (ViewRowCell& cell : state.cells.take_all())
        drop_cell(std::move(cell), state.hosts.get());
    state.kept.clear();
    // The old cells are dropped above with the old table, which can still clear its keys. The new
    // table has a new number, so any host key left from before no longer matches.
    state.hosts = std::make_shared<HostKeys>(m_backend->row_host_keys());
    state.spec = std::move(spec);
    const TreeNode* n = m_arena.get(node);
    return n && n->widget && state.spec ? &state : nullptr;
}

// Finds a cell for the row without building one, in this order: the row's own cell if it already
// sits in this host; for lists, a swap with the host that has it; else the cell this host showed
// for another row. If host H showed row 5 and must now show row 9, which has no cell, the cell of
// row 5 is filed under row 9. Nullopt means the caller has to create a cell.
template<typename State>
std::optional<CellReused> GtkTree::reuse_view_cell(State& state, uint64_t row_key, const WidgetRef& host, bool header)
{
    auto node_of = [this](NodeId id) { return m_arena.get(id); };
    // A cell shown again is an ordinary one: off screen, its row's departure takes it.
    auto shown = [&](ViewRowCell& cell) {
        state.kept.erase(cell.cell);
        return state.cells.reuse(cell, node_of);
    };
    if (ViewRowCell* kept = state.cells.find(row_key)) {
        const TreeNode* cell = m_arena.get(kept->cell);
        // Matching the row key is not enough: the cell must also sit in this very host, and
        // headers and ordinary rows never share a cell.
        if (kept->header == header && cell && cell->widget && cell->widget.identity() == host.identity())
            return shown(*kept);
        if constexpr (std::is_same_v<State, ListViewState>) {
            // A successful swap files another cell under row_key, so kept no longer points at the
            // right one and the row is looked up again.
            if (kept->header == header && cell && cell->widget && swap_list_cells(state, row_key, host))
                return shown(*state.cells.find(row_key));
        }
        // The row's content sits in another host, or was built for the other kind of row: built anew here.
        ViewRowCell dropped = *state.cells.take(row_key);
        // The id is removed from kept along with the cell, so that the set does not hold ids of
        // nodes that are gone.
        state.kept.erase(dropped.cell);
        drop_cell(std::move(dropped), state.hosts.get());
    }
    // If the cell just dropped sat in this same host, drop_cell has already erased the host's key
    // and nothing is found here.
    std::optional<uint64_t> other = state.hosts->find(host);
    if (!other)
        return std::nullopt;
    std::optional<ViewRowCell> carried = state.cells.take(*other);
    // Without a rebinding callable the content cannot be pointed at another row, and a cell of the
    // other kind has the wrong layout. Either one sends the cell to the drop below.
    if (carried && carried->header == header && carried->rebind) {
        // The host shows another row now: its cell goes with it, laid out and measured afresh.
        put_carried_cell(state, row_key, host, std::move(*carried));
        return shown(*state.cells.find(row_key));
    }
    if (carried) {
        state.kept.erase(carried->cell);
        drop_cell(std::move(*carried), state.hosts.get());
    }
    // Also needed when no cell was found under the old key: the host would otherwise go on naming
    // a row it does not show.
    state.hosts->erase(host);
    return std::nullopt;
}

// Files a cell under a new row and drops what was known only of the former one: its height, its
// fixed height and the withheld ids. A cell that put replaces is ignored here, so the row's own
// cell must be taken out of the table first, as both callers do.
template<typename State>
void GtkTree::put_carried_cell(State& state, uint64_t row_key, const WidgetRef& host, ViewRowCell cell)
{
    cell.height.reset();
    cell.fixed_height.reset();
    cell.ids_withheld = false;
    state.hosts->set(host, row_key);
    state.cells.put(row_key, std::move(cell));
}

// For example, host A holds the cell of row 3 and host B that of row 7, and the view now shows row
// 7 in A. Afterwards A's cell is filed under row 7 and B's cell waits under row 3, each host's key
// changed to match.
bool GtkTree::swap_list_cells(ListViewState& state, uint64_t row_key, const WidgetRef& host)
{
    // A row that moved to another position is shown by another host. Its cell cannot follow it (the cell is its host's
    // own content), but the two hosts' cells can change rows: this host's cell shows the row, and the cell that showed
    // it waits, hidden and unbound, under this host's former row for whatever its own host shows next.
    std::optional<uint64_t> former = state.hosts->find(host);
    const ViewRowCell* own = former && *former != row_key ? state.cells.find(*former) : nullptr;
    const ViewRowCell* elsewhere = state.cells.find(row_key);
    // Every test comes before the first cell is taken out, so returning false leaves the table and
    // the host keys as they were and the caller can go on to drop the cell. Both cells need a
    // rebinding callable because both will show another row.
    if (!own || !elsewhere || own->header != elsewhere->header || !own->rebind || !elsewhere->rebind)
        return false;
    const TreeNode* away = m_arena.get(elsewhere->cell);
    if (!away || !away->widget)
        return false;
    WidgetRef away_host = away->widget;
    // From here on the pointers own and elsewhere must not be used, as their entries leave the
    // table.
    ViewRowCell mine = *state.cells.take(*former);
    ViewRowCell theirs = *state.cells.take(row_key);
    theirs.height.reset();
    // Marked unbound so that measuring and list_bound_row_keys pass over the waiting cell until a
    // host shows it again.
    theirs.bound = false;
    stash_subtree_ids(theirs.cell, [this](NodeId id) { return m_arena.get(id); });
    state.hosts->set(away_host, *former);
    state.cells.put(*former, std::move(theirs));
    put_carried_cell(state, row_key, host, std::move(mine));
    return true;
}

// Files the content built for a cell that an obtain call created; until then the view's table does
// not know the node.
template<typename State>
void GtkTree::register_view_cell(std::unordered_map<NodeId, State>& views, NodeId node, uint64_t row_key, NodeId cell,
    CellContent content, bool header)
{
    State* state = view_state(views, node);
    if (!state) {
        // The view went away between obtaining the cell and registering it. The owner is disposed
        // directly, and a temporary record holding only the node id lets drop_cell remove the
        // rest.
        qel_reactive::dispose_owner(content.owner);
        ViewRowCell unrecorded;
        unrecorded.cell = cell;
        drop_cell(std::move(unrecorded), nullptr);
        return;
    }
    if (std::optional<ViewRowCell> replaced
        = state->cells.put(row_key, registered_view_cell(cell, std::move(content), header)))
        drop_cell(std::move(*replaced), state->hosts.get());
    // Set only after a replaced cell is dropped: drop_cell erases the key of that cell's host, and
    // if both cells share the host, a key set earlier would be lost.
    if (const TreeNode* n = m_arena.get(cell); n && n->widget)
        state->hosts->set(n->widget, row_key);
}

// Lays out a bound row and stores its height; an unbound or unknown row gives nullopt and is not
// touched. The result carries the height before and after, so that a caller can tell whether the
// widget needs to hear of it.
template<typename State>
std::optional<GtkTree::RowLaidOut> GtkTree::lay_out_view_row(
    std::unordered_map<NodeId, State>& views, NodeId node, uint64_t row_key, double width)
{
    State* state = view_state(views, node);
    ViewRowCell* cell = state ? state->cells.find_bound(row_key) : nullptr;
    if (!cell)
        return std::nullopt;
    std::optional<double> previous = cell->height;
    double height = lay_out_cell(*cell, width, row_fixed_height(*cell, spec_row_height(state->spec.get())));
    // Laying out may have run content code that changed the table.
    state = view_state(views, node);
    // Looks for the row whether bound or not, so a row that was unbound during its own layout
    // still gets the height just worked out.
    cell = state ? state->cells.find(row_key) : nullptr;
    if (!cell)
        return std::nullopt;
    cell->height = height;
    return RowLaidOut { previous, height, cell->cell };
}

// ---- Lists ----

void GtkTree::list_install(NodeId node, std::shared_ptr<ListSpec> spec)
{
    // The state is recorded even where the function stops here, but without a widget and an
    // adapter there is no row source to store.
    ListViewState* state = install_view(m_list_views, node, std::move(spec));
    if (!state || !state->spec->adapter)
        return;
    WidgetRef widget = m_arena.get(node)->widget;
    m_backend->store_list_source(widget, list_row_source(state->spec->adapter, node, state->hosts));
}

CellObtained GtkTree::list_obtain_cell(NodeId node, uint64_t row_key, NativeHandle item_handle, uint8_t header)
{
    WidgetRef item_widget(std::move(item_handle));
    bool is_header = header != 0;
    if (ListViewState* state = view_state(m_list_views, node)) {
        // A reused cell is already in the view's table. A created one, below, is not, and has to
        // come back through list_register_cell with its content.
        if (std::optional<CellReused> reused = reuse_view_cell(*state, row_key, item_widget, is_header))
            return std::move(*reused);
    }
    const TreeNode* list = m_arena.get(node);
    bool shown = list && list->widget;
    // In a list that has its widget, an ordinary row gets vertical 8, horizontal 12 and minimum
    // 44, and a header gets 0, 12 and 0. Without the widget all three are 0.
    double vertical = shown && !is_header ? 8.0 : 0.0;
    double horizontal = shown ? 12.0 : 0.0;
    double minimum = shown && !is_header ? 44.0 : 0.0;
    return CellCreated { new_cell_node(item_widget,
        std::make_shared<qel_core::layout::RowContentLayout>(vertical, horizontal, vertical, horizontal, minimum)) };
}

void GtkTree::list_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content, uint8_t header)
{
    register_view_cell(m_list_views, node, row_key, cell, std::move(content), header != 0);
}

void GtkTree::lay_out_list_row(NodeId node, uint64_t row_key, double width)
{
    std::optional<RowLaidOut> laid = lay_out_view_row(m_list_views, node, row_key, width);
    // The widget hears of a height only when row_height_worth_telling finds the change from the
    // previous one worth it; laying out the same row again need not lead to another update.
    if (!laid || !row_height_worth_telling(laid->previous, laid->height))
        return;
    if (const TreeNode* cell = m_arena.get(laid->cell); cell && cell->widget)
        send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::RowHeight { cell->widget, laid->height } }));
}

void GtkTree::list_measure_row(NodeId node, uint64_t row_key)
{
    ListViewState* state = view_state(m_list_views, node);
    if (const ViewRowCell* cell = state ? state->cells.find_bound(row_key) : nullptr)
        lay_out_list_row(node, row_key, row_width_for(node, *cell));
}

void GtkTree::list_set_row_width(NodeId node, uint64_t row_key, double width)
{
    if (ListViewState* state = view_state(m_list_views, node)) {
        // Assigned before the layout, and for an unbound row too, for which the layout then does
        // nothing.
        state->cells.assign_width(row_key, width);
        lay_out_list_row(node, row_key, width);
    }
}

double GtkTree::list_row_height(NodeId node, uint64_t row_key)
{
    ListViewState* state = view_state(m_list_views, node);
    return state ? state->cells.height(row_key) : 0.0;
}

std::vector<uint64_t> GtkTree::list_bound_row_keys(NodeId node)
{
    ListViewState* state = view_state(m_list_views, node);
    return state ? state->cells.bound_keys() : std::vector<uint64_t> {};
}

void GtkTree::list_unbind_cell(NodeId node, uint64_t row_key)
{
    // The cell stays in the table under its row, so the same host can pick it up again or carry it
    // to another row.
    if (ListViewState* state = view_state(m_list_views, node))
        state->cells.unbind(row_key, [this](NodeId id) { return m_arena.get(id); });
}

void GtkTree::list_keep_cell(NodeId node, uint64_t row_key)
{
    ListViewState* state = view_state(m_list_views, node);
    if (ViewRowCell* cell = state ? state->cells.find(row_key) : nullptr) {
        state->cells.unbind(row_key, [this](NodeId id) { return m_arena.get(id); });
        // Noted by cell node and not by row key, because a swap or a carry can file the same cell
        // under another row. The note lets list_row_departed spare a cell that is no longer bound.
        state->kept.insert(cell->cell);
    }
}

void GtkTree::list_remove_cell(NodeId node, uint64_t row_key)
{
    ListViewState* state = view_state(m_list_views, node);
    if (std::optional<ViewRowCell> old = state ? state->cells.take(row_key) : std::nullopt) {
        state->kept.erase(old->cell);
        drop_cell(std::move(*old), state->hosts.get());
    }
}

void GtkTree::list_row_departed(NodeId node, uint64_t row_key)
{
    ListViewState* state = view_state(m_list_views, node);
    const ViewRowCell* cell = state ? state->cells.find(row_key) : nullptr;
    // A departed row's cell is worth keeping only if a host still leads to it. If the host's key
    // already names another row, reuse_view_cell would never find the cell through that host, so
    // it is removed instead.
    const TreeNode* n = cell ? m_arena.get(cell->cell) : nullptr;
    // The host shows another row at the view's next reload, or is torn down: either takes the cell from here. So does
    // a host kept out of the view, once the view shows its kind of row in it again.
    if (n && n->widget && cell->rebind && (cell->bound || state->kept.contains(cell->cell)) && !cell->header
        && state->hosts->find(n->widget) == row_key) {
        // The cell stays filed under the departed row's key. If row 4 is deleted and its host next
        // shows row 9, the host's key still says 4, and reuse_view_cell takes the cell from there
        // and files it under 9.
        state->cells.unbind(row_key, [this](NodeId id) { return m_arena.get(id); });
        return;
    }
    list_remove_cell(node, row_key);
}

void GtkTree::list_withhold_cell_ids(NodeId node, uint64_t row_key)
{
    if (ListViewState* state = view_state(m_list_views, node))
        state->cells.withhold_ids(row_key, [this](NodeId id) { return m_arena.get(id); });
}

void GtkTree::list_rows_changed(NodeId node)
{
    // The display positions of a list with sections are worked out again from the changed rows.
    if (auto view = m_list_views.find(node);
        view != m_list_views.end() && view->second.spec && view->second.spec->sections)
        view->second.spec->sections->mark_dirty();
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::RowsChanged {} }));
}

void GtkTree::list_set_rows(NodeId node, qel::ErasedBox rows)
{
    if (auto view = m_list_views.find(node);
        view != m_list_views.end() && view->second.spec && view->second.spec->sections) {
        // With sections, display positions differ from row indexes, so the given rows are not
        // forwarded; the widget is only told that rows changed.
        list_rows_changed(node);
        return;
    }
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::Rows { std::move(rows) } }));
}

void GtkTree::list_scroll_to_end(NodeId node)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end() || !view->second.spec || !view->second.spec->adapter)
        return;
    // Holding the adapter here keeps it alive through count(), even if the list's spec is replaced
    // meanwhile. An empty list has no end to scroll to, and nothing is sent.
    std::shared_ptr<qel_core::list::ListAdapter> adapter = view->second.spec->adapter;
    if (adapter->count() == 0)
        return;
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::ScrollToEnd {} }));
}

void GtkTree::list_scroll_to_row(NodeId node, uint64_t row)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end() || !view->second.spec || !view->second.spec->payload)
        return;
    std::shared_ptr<ListSpec> spec = view->second.spec;
    uint64_t count = spec->payload->row_count();
    if (count == 0)
        return;
    // A row past the end means the last one: with 10 rows, row 25 becomes 9. That index is then
    // turned into a display position, and if the sections have none for it, the index itself is
    // used. The early return for an empty list keeps count - 1 from wrapping round.
    uint64_t position = display_position(*spec, std::min(row, count - 1)).value_or(std::min(row, count - 1));
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::ScrollToRow { position } }));
}

void GtkTree::list_set_selection(NodeId node, std::vector<uint64_t> rows)
{
    auto view = m_list_views.find(node);
    std::vector<uint64_t> positions;
    if (view != m_list_views.end() && view->second.spec && view->second.spec->sections) {
        std::shared_ptr<ListSpec> spec = view->second.spec;
        for (uint64_t row : rows) {
            // A row that the sections give no display position is left out of the selection, so
            // the widget may be sent fewer entries than were passed in.
            if (std::optional<uint64_t> position = display_position(*spec, row))
                positions.push_back(*position);
        }
    } else {
        positions = std::move(rows);
    }
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::Selection { std::move(positions) } }));
}

void GtkTree::list_command_flag(NodeId node, uint8_t flag)
{
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::Flag { flag } }));
}

std::shared_ptr<ListSpec> GtkTree::list_state(NodeId node)
{
    // Null both for a node with no list installed and for one installed without a spec.
    auto view = m_list_views.find(node);
    return view == m_list_views.end() ? nullptr : view->second.spec;
}

// ---- Trees ----

void GtkTree::tree_view_install(NodeId node, std::shared_ptr<TreeSpec> spec)
{
    TreeViewState* state = install_view(m_tree_views, node, std::move(spec));
    if (!state || !state->spec->driver)
        return;
    WidgetRef widget = m_arena.get(node)->widget;
    m_backend->store_tree_source(widget, tree_row_source(state->spec->driver, node, state->hosts));
}

CellObtained GtkTree::tree_view_obtain_cell(NodeId node, uint64_t row_key, NativeHandle item_handle)
{
    WidgetRef item_widget(std::move(item_handle));
    if (TreeViewState* state = view_state(m_tree_views, node)) {
        // Tree cells are requested and registered as non-headers, section headers included, so the
        // header test in reuse_view_cell does not part them. Swapping is for lists only: a tree
        // row whose cell sits in another host has that cell dropped.
        if (std::optional<CellReused> reused = reuse_view_cell(*state, row_key, item_widget, false))
            return std::move(*reused);
    }
    return CellCreated { new_cell_node(
        item_widget, std::make_shared<qel_core::layout::AlignmentLayout>(qel_core::layout::Alignment::Leading)) };
}

void GtkTree::tree_view_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content)
{
    register_view_cell(m_tree_views, node, row_key, cell, std::move(content), false);
}

void GtkTree::lay_out_tree_row(NodeId node, uint64_t row_key, double width)
{
    // The result is ignored: unlike a list, a tree is sent no height update. The new height stays
    // in the cell, where tree_view_row_height reads it.
    lay_out_view_row(m_tree_views, node, row_key, width);
}

void GtkTree::tree_view_measure_row(NodeId node, uint64_t row_key)
{
    TreeViewState* state = view_state(m_tree_views, node);
    // An unbound row gets past this lookup, but lay_out_view_row asks for a bound cell and stops
    // there.
    if (const ViewRowCell* cell = state ? state->cells.find(row_key) : nullptr)
        lay_out_tree_row(node, row_key, row_width_for(node, *cell));
}

void GtkTree::tree_view_set_row_width(NodeId node, uint64_t row_key, double width)
{
    if (TreeViewState* state = view_state(m_tree_views, node)) {
        state->cells.assign_width(row_key, width);
        lay_out_tree_row(node, row_key, width);
    }
}

void GtkTree::tree_view_set_row_size(NodeId node, uint64_t row_key, double width, double height)
{
    TreeViewState* state = view_state(m_tree_views, node);
    if (!state)
        return;
    // A true result has to mean that the row has a cell, since the lookup that follows is used
    // without a check. The layout below runs whether or not the imposed height changed anything.
    if (state->cells.impose_height(row_key, width, height))
        mark_subtree_for_measure(state->cells.find(row_key)->cell);
    lay_out_tree_row(node, row_key, width);
}

double GtkTree::tree_view_row_height(NodeId node, uint64_t row_key)
{
    TreeViewState* state = view_state(m_tree_views, node);
    return state ? state->cells.height(row_key) : 0.0;
}

void GtkTree::tree_view_unbind_cell(NodeId node, uint64_t row_key)
{
    if (TreeViewState* state = view_state(m_tree_views, node))
        state->cells.hide_ids(row_key, [this](NodeId id) { return m_arena.get(id); });
}

void GtkTree::tree_view_rows_changed(NodeId node)
{
    send_view_update(node, qel::ErasedBox::of(TreeUpdate { TreeUpdate::Refresh {} }));
}

void GtkTree::tree_view_set_expanded(NodeId node, uint64_t row_key, bool expanded)
{
    send_view_update(node, qel::ErasedBox::of(TreeUpdate { TreeUpdate::SetExpanded { row_key, expanded } }));
}

void GtkTree::tree_view_set_selection(NodeId node, std::vector<uint64_t> keys)
{
    send_view_update(node, qel::ErasedBox::of(TreeUpdate { TreeUpdate::SetSelection { std::move(keys) } }));
}

void GtkTree::tree_view_scroll_to_key(NodeId node, uint64_t row_key)
{
    send_view_update(node, qel::ErasedBox::of(TreeUpdate { TreeUpdate::ScrollToKey { row_key } }));
}

std::shared_ptr<TreeSpec> GtkTree::tree_view_state(NodeId node)
{
    // As with list_state, the caller shares ownership, so the spec it gets outlives a later
    // install on the same node.
    auto view = m_tree_views.find(node);
    return view == m_tree_views.end() ? nullptr : view->second.spec;
}

} // namespace qel_toolkit_gtk
