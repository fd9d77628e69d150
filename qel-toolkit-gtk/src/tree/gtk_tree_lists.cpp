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

#include <cmath>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

constexpr double row_height_notice = 0.25;

std::optional<uint64_t> host_key(const HostKeys& hosts, const void* host)
{
    auto it = hosts.find(host);
    return it == hosts.end() ? std::nullopt : std::optional<uint64_t>(it->second);
}

std::optional<double> list_fixed_height(const ListSpec* spec, bool header)
{
    if (header || !spec || !spec->payload)
        return std::nullopt;
    return spec->payload->hint;
}

std::optional<double> tree_fixed_height(const TreeSpec* spec)
{
    return spec && spec->payload ? spec->payload->hint : std::nullopt;
}

// A display position from a row index: the same without sections.
std::optional<uint64_t> display_position(const ListSpec& spec, uint64_t row)
{
    if (!spec.sections)
        return row;
    if (spec.payload)
        spec.sections->refresh(*spec.payload);
    return spec.sections->position_of_row(row);
}

std::shared_ptr<const ListRowSource> list_row_source(
    std::shared_ptr<qel_core::list::ListAdapter> adapter, NodeId node, std::shared_ptr<HostKeys> hosts)
{
    auto source = std::make_shared<ListRowSource>();
    source->row_count = [adapter] { return qel::saturating_cast<uint32_t>(adapter->count()); };
    source->bind = [adapter](uint32_t row, const WidgetRef& cell) { adapter->bind(row, cell); };
    source->unbind = [node, hosts](const WidgetRef& cell) {
        if (std::optional<uint64_t> key = host_key(*hosts, cell.get()))
            try_tree_access([&](NativeTree& tree) { tree.list_unbind_cell(node, *key); });
    };
    source->teardown = [adapter, hosts](const WidgetRef& cell) {
        if (std::optional<uint64_t> key = host_key(*hosts, cell.get()))
            adapter->row_released(*key);
    };
    source->width_hook = [adapter, hosts](const WidgetRef& cell, double width) {
        if (std::optional<uint64_t> key = host_key(*hosts, cell.get()))
            adapter->row_size_report(*key, width);
    };
    source->height = [adapter, hosts](const WidgetRef& cell) {
        std::optional<uint64_t> key = host_key(*hosts, cell.get());
        return key ? adapter->row_size_lookup(*key) : 0.0;
    };
    if (adapter->is_header)
        source->is_header = [adapter](uint32_t row) { return (*adapter->is_header)(row); };
    if (adapter->first_visible)
        source->top_row = [adapter](uint32_t row) { (*adapter->first_visible)(row); };
    if (adapter->reorder_target && adapter->reorder) {
        source->reorder_target = [adapter](uint32_t from, uint32_t to) { return (*adapter->reorder_target)(from, to); };
        source->move_row = [adapter](uint32_t from, uint32_t to) { (*adapter->reorder)(from, to); };
    }
    return source;
}

std::shared_ptr<const TreeRowSource> tree_row_source(
    std::shared_ptr<qel_core::tree_driver::TreeDriver> driver, NodeId node, std::shared_ptr<HostKeys> hosts)
{
    auto source = std::make_shared<TreeRowSource>();
    source->child_count = [driver](std::optional<uint64_t> parent) { return driver->child_count(parent); };
    source->child_key
        = [driver](std::optional<uint64_t> parent, uint64_t index) { return driver->child_id(parent, index); };
    // A section header is a label over its rows, not a row to pick.
    source->disabled = [driver](uint64_t key) {
        std::optional<uint64_t> flags = driver->item_answer(key);
        return !flags || (*flags & qel_core::tree_driver::item_section_header) != 0;
    };
    source->bind = [driver](uint64_t key, const WidgetRef& cell) { driver->bind(key, cell); };
    source->unbind = [node, hosts](const WidgetRef& cell) {
        if (std::optional<uint64_t> key = host_key(*hosts, cell.get()))
            try_tree_access([&](NativeTree& tree) { tree.tree_view_unbind_cell(node, *key); });
    };
    source->width_hook = [driver, hosts](const WidgetRef& cell, double width) {
        if (std::optional<uint64_t> key = host_key(*hosts, cell.get()))
            driver->record_size(*key, width);
    };
    source->height = [driver, hosts](const WidgetRef& cell) {
        std::optional<uint64_t> key = host_key(*hosts, cell.get());
        return key ? driver->recorded_size(*key) : 0.0;
    };
    if (driver->optional_hook)
        source->context_menu = [driver](uint64_t key) { return (*driver->optional_hook)(key); };
    return source;
}

} // namespace

// ---- Shared cell handling ----

NodeId GtkTree::new_cell_node(const NativeHandle& host, NodeLayoutRef layout)
{
    TreeNode node;
    node.kind = "qel.list_cell";
    node.layout = std::move(layout);
    node.widget = host;
    return m_arena.insert(std::move(node));
}

void GtkTree::drop_cell(ViewRowCell cell, HostKeys& hosts)
{
    if (TreeNode* n = m_arena.get(cell.node)) {
        // The host belongs to the view's row: it stays, only the content inside it goes.
        if (n->widget)
            hosts.erase(n->widget.get());
        n->widget.reset();
    }
    qel_reactive::dispose_owner(cell.owner);
    purge_subtree(cell.node);
}

std::vector<NodeId> GtkTree::drop_view_states(NodeId node)
{
    std::vector<ViewRowCell> cells;
    if (auto list = m_list_views.find(node); list != m_list_views.end()) {
        for (auto& [key, cell] : list->second.cells)
            cells.push_back(std::move(cell));
        m_list_views.erase(list);
    }
    if (auto tree = m_tree_views.find(node); tree != m_tree_views.end()) {
        for (auto& [key, cell] : tree->second.cells)
            cells.push_back(std::move(cell));
        m_tree_views.erase(tree);
    }
    std::vector<NodeId> nodes;
    for (ViewRowCell& cell : cells) {
        if (TreeNode* n = m_arena.get(cell.node))
            n->widget.reset();
        qel_reactive::dispose_owner(cell.owner);
        nodes.push_back(cell.node);
    }
    return nodes;
}

void GtkTree::stash_ids(NodeId cell)
{
    std::vector<NodeId> stack { cell };
    while (!stack.empty()) {
        TreeNode* n = m_arena.get(stack.back());
        stack.pop_back();
        if (!n)
            continue;
        if (n->id)
            n->stashed_id = std::exchange(n->id, std::nullopt);
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
}

void GtkTree::restore_ids(NodeId cell)
{
    std::vector<NodeId> stack { cell };
    while (!stack.empty()) {
        TreeNode* n = m_arena.get(stack.back());
        stack.pop_back();
        if (!n)
            continue;
        if (std::optional<std::string> stashed = std::exchange(n->stashed_id, std::nullopt); stashed && !n->id)
            n->id = std::move(stashed);
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
}

void GtkTree::mark_subtree_for_measure(NodeId cell)
{
    std::vector<NodeId> stack { cell };
    while (!stack.empty()) {
        TreeNode* n = m_arena.get(stack.back());
        stack.pop_back();
        if (!n)
            continue;
        n->needs_measure = true;
        n->measure_cache.clear();
        n->baseline_cache.reset();
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
}

double GtkTree::row_width_for(NodeId view, const ViewRowCell& cell)
{
    if (cell.assigned_width)
        return *cell.assigned_width;
    if (const TreeNode* n = m_arena.get(view); n && n->frame)
        return n->frame->width;
    if (m_roots.empty())
        return 0.0;
    const TreeNode* root = m_arena.get(m_roots.front().root);
    return root && root->frame ? root->frame->width : m_roots.front().width;
}

double GtkTree::lay_out_cell(ViewRowCell& cell, double width, std::optional<double> fixed)
{
    if (!cell.laid_out_width || *cell.laid_out_width != width) {
        mark_subtree_for_measure(cell.node);
        cell.laid_out_width = width;
    }
    if (!m_arena.contains(cell.node))
        qel::panic("qel: a list cell left the arena while its row was laid out");
    double height = fixed ? *fixed : measure_node(cell.node, { width, std::nullopt }).height;
    // The host takes its size from the view; the cell's content is placed inside it.
    arrange_node(cell.node, { 0, 0, width, height }, true, 0, 0);
    if (TreeNode* n = m_arena.get(cell.node))
        n->needs_measure = false;
    return height;
}

void GtkTree::send_view_update(NodeId node, qel::ErasedBox value)
{
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget)
        return;
    WidgetRef widget = n->widget;
    std::string_view kind = n->kind;
    m_backend->apply_widget_update(widget, kind, value, nullptr);
}

// ---- Lists ----

void GtkTree::list_install(NodeId node, std::shared_ptr<ListSpec> spec)
{
    if (!m_arena.contains(node))
        return;
    ListViewState& state = m_list_views[node];
    // The cells of a replaced spec show rows of a model that is gone.
    std::vector<ViewRowCell> old;
    for (auto& [key, cell] : state.cells)
        old.push_back(std::move(cell));
    state.cells.clear();
    for (ViewRowCell& cell : old)
        drop_cell(std::move(cell), *state.hosts);
    state.hosts = std::make_shared<HostKeys>();
    state.spec = std::move(spec);
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget || !state.spec || !state.spec->adapter)
        return;
    WidgetRef widget = n->widget;
    m_backend->store_list_source(widget, list_row_source(state.spec->adapter, node, state.hosts));
}

CellObtained GtkTree::list_obtain_cell(NodeId node, uint64_t row_key, NativeHandle item_widget, uint8_t header)
{
    auto view = m_list_views.find(node);
    const TreeNode* list = m_arena.get(node);
    bool shown = list && list->widget;
    bool is_header = header != 0;
    if (view != m_list_views.end()) {
        ListViewState& state = view->second;
        auto it = state.cells.find(row_key);
        if (it != state.cells.end()) {
            const TreeNode* cell = m_arena.get(it->second.node);
            bool same_host = cell && cell->widget && cell->widget.get() == item_widget.get();
            if (it->second.header == is_header && same_host) {
                it->second.bound = true;
                if (!it->second.ids_withheld)
                    restore_ids(it->second.node);
                return CellReused { it->second.content, it->second.node, it->second.rebind };
            }
            // The row's content sits in another host, or was built for the other kind of row: built anew here.
            ViewRowCell old = std::move(it->second);
            state.cells.erase(it);
            drop_cell(std::move(old), *state.hosts);
        }
        if (std::optional<uint64_t> other = host_key(*state.hosts, item_widget.get())) {
            auto carried = state.cells.find(*other);
            if (carried != state.cells.end() && carried->second.header == is_header && carried->second.rebind) {
                ViewRowCell cell = std::move(carried->second);
                state.cells.erase(carried);
                cell.bound = true;
                cell.height.reset();
                cell.ids_withheld = false;
                restore_ids(cell.node);
                (*state.hosts)[item_widget.get()] = row_key;
                auto [placed, inserted] = state.cells.insert_or_assign(row_key, std::move(cell));
                return CellReused { placed->second.content, placed->second.node, placed->second.rebind };
            }
            if (carried != state.cells.end()) {
                ViewRowCell old = std::move(carried->second);
                state.cells.erase(carried);
                drop_cell(std::move(old), *state.hosts);
            }
            state.hosts->erase(item_widget.get());
        }
    }
    double vertical = shown && !is_header ? 8.0 : 0.0;
    double horizontal = shown ? 12.0 : 0.0;
    double minimum = shown && !is_header ? 44.0 : 0.0;
    return CellCreated { new_cell_node(item_widget,
        std::make_shared<qel_core::layout::RowContentLayout>(vertical, horizontal, vertical, horizontal, minimum)) };
}

void GtkTree::list_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content, uint8_t header)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end()) {
        qel_reactive::dispose_owner(content.owner);
        HostKeys none;
        drop_cell(ViewRowCell { cell, {}, nullptr, std::nullopt }, none);
        return;
    }
    ListViewState& state = view->second;
    ViewRowCell fresh { cell, content.owner, std::move(content.content), std::move(content.rebind) };
    fresh.header = header != 0;
    if (auto it = state.cells.find(row_key); it != state.cells.end() && it->second.node != cell) {
        ViewRowCell old = std::move(it->second);
        state.cells.erase(it);
        if (old.owner == fresh.owner)
            old.owner = {};
        drop_cell(std::move(old), *state.hosts);
    }
    if (const TreeNode* n = m_arena.get(cell); n && n->widget)
        (*state.hosts)[n->widget.get()] = row_key;
    state.cells.insert_or_assign(row_key, std::move(fresh));
}

void GtkTree::lay_out_list_row(NodeId node, uint64_t row_key, double width)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end())
        return;
    auto it = view->second.cells.find(row_key);
    if (it == view->second.cells.end() || !it->second.bound)
        return;
    std::optional<double> previous = it->second.height;
    double height = lay_out_cell(it->second, width, list_fixed_height(view->second.spec.get(), it->second.header));
    // Laying out may have run content code that changed the table.
    view = m_list_views.find(node);
    if (view == m_list_views.end())
        return;
    it = view->second.cells.find(row_key);
    if (it == view->second.cells.end())
        return;
    it->second.height = height;
    const TreeNode* cell = m_arena.get(it->second.node);
    if (previous && std::abs(height - *previous) > row_height_notice && cell && cell->widget)
        send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::RowHeight { cell->widget, height } }));
}

void GtkTree::list_measure_row(NodeId node, uint64_t row_key)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end())
        return;
    auto it = view->second.cells.find(row_key);
    if (it == view->second.cells.end() || !it->second.bound)
        return;
    lay_out_list_row(node, row_key, row_width_for(node, it->second));
}

void GtkTree::list_set_row_width(NodeId node, uint64_t row_key, double width)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end())
        return;
    if (auto it = view->second.cells.find(row_key); it != view->second.cells.end())
        it->second.assigned_width = width;
    lay_out_list_row(node, row_key, width);
}

double GtkTree::list_row_height(NodeId node, uint64_t row_key)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end())
        return 0.0;
    auto it = view->second.cells.find(row_key);
    return it != view->second.cells.end() && it->second.bound && it->second.height ? *it->second.height : 0.0;
}

std::vector<uint64_t> GtkTree::list_bound_row_keys(NodeId node)
{
    std::vector<uint64_t> keys;
    if (auto view = m_list_views.find(node); view != m_list_views.end()) {
        for (const auto& [key, cell] : view->second.cells) {
            if (cell.bound)
                keys.push_back(key);
        }
    }
    return keys;
}

void GtkTree::list_unbind_cell(NodeId node, uint64_t row_key)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end())
        return;
    if (auto it = view->second.cells.find(row_key); it != view->second.cells.end()) {
        it->second.bound = false;
        it->second.height.reset();
        stash_ids(it->second.node);
    }
}

void GtkTree::list_remove_cell(NodeId node, uint64_t row_key)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end())
        return;
    auto it = view->second.cells.find(row_key);
    if (it == view->second.cells.end())
        return;
    ViewRowCell old = std::move(it->second);
    view->second.cells.erase(it);
    drop_cell(std::move(old), *view->second.hosts);
}

void GtkTree::list_withhold_cell_ids(NodeId node, uint64_t row_key)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end())
        return;
    if (auto it = view->second.cells.find(row_key); it != view->second.cells.end()) {
        it->second.ids_withheld = true;
        stash_ids(it->second.node);
    }
}

void GtkTree::list_rows_changed(NodeId node)
{
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::RowsChanged {} }));
}

void GtkTree::list_set_rows(NodeId node, qel::ErasedBox rows)
{
    send_view_update(node, qel::ErasedBox::of(ListUpdate { ListUpdate::Rows { std::move(rows) } }));
}

void GtkTree::list_scroll_to_end(NodeId node)
{
    auto view = m_list_views.find(node);
    if (view == m_list_views.end() || !view->second.spec || !view->second.spec->adapter)
        return;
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
    auto view = m_list_views.find(node);
    return view == m_list_views.end() ? nullptr : view->second.spec;
}

// ---- Trees ----

void GtkTree::tree_view_install(NodeId node, std::shared_ptr<TreeSpec> spec)
{
    if (!m_arena.contains(node))
        return;
    TreeViewState& state = m_tree_views[node];
    std::vector<ViewRowCell> old;
    for (auto& [key, cell] : state.cells)
        old.push_back(std::move(cell));
    state.cells.clear();
    for (ViewRowCell& cell : old)
        drop_cell(std::move(cell), *state.hosts);
    state.hosts = std::make_shared<HostKeys>();
    state.spec = std::move(spec);
    const TreeNode* n = m_arena.get(node);
    if (!n || !n->widget || !state.spec || !state.spec->driver)
        return;
    WidgetRef widget = n->widget;
    m_backend->store_tree_source(widget, tree_row_source(state.spec->driver, node, state.hosts));
}

CellObtained GtkTree::tree_view_obtain_cell(NodeId node, uint64_t row_key, NativeHandle item_widget)
{
    auto view = m_tree_views.find(node);
    if (view != m_tree_views.end()) {
        TreeViewState& state = view->second;
        auto it = state.cells.find(row_key);
        if (it != state.cells.end()) {
            const TreeNode* cell = m_arena.get(it->second.node);
            if (cell && cell->widget && cell->widget.get() == item_widget.get()) {
                restore_ids(it->second.node);
                return CellReused { it->second.content, it->second.node, it->second.rebind };
            }
            ViewRowCell old = std::move(it->second);
            state.cells.erase(it);
            drop_cell(std::move(old), *state.hosts);
        }
        if (std::optional<uint64_t> other = host_key(*state.hosts, item_widget.get())) {
            auto carried = state.cells.find(*other);
            if (carried != state.cells.end() && carried->second.rebind) {
                ViewRowCell cell = std::move(carried->second);
                state.cells.erase(carried);
                cell.height.reset();
                cell.fixed_height.reset();
                restore_ids(cell.node);
                (*state.hosts)[item_widget.get()] = row_key;
                auto [placed, inserted] = state.cells.insert_or_assign(row_key, std::move(cell));
                return CellReused { placed->second.content, placed->second.node, placed->second.rebind };
            }
            if (carried != state.cells.end()) {
                ViewRowCell old = std::move(carried->second);
                state.cells.erase(carried);
                drop_cell(std::move(old), *state.hosts);
            }
            state.hosts->erase(item_widget.get());
        }
    }
    return CellCreated { new_cell_node(item_widget, std::make_shared<qel_core::layout::AlignmentLayout>(uint8_t(3))) };
}

void GtkTree::tree_view_register_cell(NodeId node, uint64_t row_key, NodeId cell, CellContent content)
{
    auto view = m_tree_views.find(node);
    if (view == m_tree_views.end()) {
        qel_reactive::dispose_owner(content.owner);
        HostKeys none;
        drop_cell(ViewRowCell { cell, {}, nullptr, std::nullopt }, none);
        return;
    }
    TreeViewState& state = view->second;
    ViewRowCell fresh { cell, content.owner, std::move(content.content), std::move(content.rebind) };
    if (auto it = state.cells.find(row_key); it != state.cells.end() && it->second.node != cell) {
        ViewRowCell old = std::move(it->second);
        state.cells.erase(it);
        if (old.owner == fresh.owner)
            old.owner = {};
        drop_cell(std::move(old), *state.hosts);
    }
    if (const TreeNode* n = m_arena.get(cell); n && n->widget)
        (*state.hosts)[n->widget.get()] = row_key;
    state.cells.insert_or_assign(row_key, std::move(fresh));
}

void GtkTree::lay_out_tree_row(NodeId node, uint64_t row_key, double width)
{
    auto view = m_tree_views.find(node);
    if (view == m_tree_views.end())
        return;
    auto it = view->second.cells.find(row_key);
    if (it == view->second.cells.end())
        return;
    std::optional<double> fixed
        = it->second.fixed_height ? it->second.fixed_height : tree_fixed_height(view->second.spec.get());
    double height = lay_out_cell(it->second, width, fixed);
    view = m_tree_views.find(node);
    if (view == m_tree_views.end())
        return;
    if (it = view->second.cells.find(row_key); it != view->second.cells.end())
        it->second.height = height;
}

void GtkTree::tree_view_measure_row(NodeId node, uint64_t row_key)
{
    auto view = m_tree_views.find(node);
    if (view == m_tree_views.end())
        return;
    auto it = view->second.cells.find(row_key);
    if (it == view->second.cells.end())
        return;
    lay_out_tree_row(node, row_key, row_width_for(node, it->second));
}

void GtkTree::tree_view_set_row_width(NodeId node, uint64_t row_key, double width)
{
    auto view = m_tree_views.find(node);
    if (view == m_tree_views.end())
        return;
    if (auto it = view->second.cells.find(row_key); it != view->second.cells.end())
        it->second.assigned_width = width;
    lay_out_tree_row(node, row_key, width);
}

void GtkTree::tree_view_set_row_size(NodeId node, uint64_t row_key, double width, double height)
{
    auto view = m_tree_views.find(node);
    if (view == m_tree_views.end())
        return;
    if (auto it = view->second.cells.find(row_key); it != view->second.cells.end()) {
        if (it->second.fixed_height != height) {
            it->second.fixed_height = height;
            mark_subtree_for_measure(it->second.node);
        }
        it->second.assigned_width = width;
    }
    lay_out_tree_row(node, row_key, width);
}

double GtkTree::tree_view_row_height(NodeId node, uint64_t row_key)
{
    auto view = m_tree_views.find(node);
    if (view == m_tree_views.end())
        return 0.0;
    auto it = view->second.cells.find(row_key);
    return it != view->second.cells.end() && it->second.height ? *it->second.height : 0.0;
}

void GtkTree::tree_view_unbind_cell(NodeId node, uint64_t row_key)
{
    auto view = m_tree_views.find(node);
    if (view == m_tree_views.end())
        return;
    if (auto it = view->second.cells.find(row_key); it != view->second.cells.end())
        stash_ids(it->second.node);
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
    auto view = m_tree_views.find(node);
    return view == m_tree_views.end() ? nullptr : view->second.spec;
}

} // namespace qel_toolkit_gtk
