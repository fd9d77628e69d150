#include "qel_toolkit_gtk/lists.hpp"

#include "../shell/window_frames.hpp"
#include "qel_base/borrow_cell.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/input_handlers.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace qel_toolkit_gtk {

namespace event = qel_core::tree::event;

namespace {

constexpr double automatic_row_height = 44;
constexpr uint32_t no_position = GTK_INVALID_LIST_POSITION;
constexpr uint64_t nothing_selected = ~uint64_t(0);
// What the rows show next runs before the frame clock's next layout (GDK_PRIORITY_REDRAW, 120), not when the loop is
// idle: while frames follow one another (an animation, a blinking cursor, drawing slower than the frame rate) an idle
// task waits until they stop.
constexpr int before_next_frame = G_PRIORITY_HIGH_IDLE + 10;

// ---- Shared pieces ----

constexpr const char* list_css = "listview.qel-list > row { padding-top: 0; padding-bottom: 0; }.qel-list-pinned { "
                                 "background-color: @view_bg_color; box-shadow: 0 1px alpha(currentColor, 0.12); }";
// Every side's colour is the line's, though only the bottom has a width: a border whose sides differ in colour is drawn
// by cairo through a gradient mesh over the whole row, about ten times the cost of a plain fill.
constexpr const char* separators_css = "listview.qel-separators > row { border-style: solid; border-width: 0 0 1px 0; "
                                       "border-color: alpha(currentColor, 0.18); }";

thread_local bool t_list_css = false;
thread_local bool t_separators_css = false;

// Added once per thread, and only once a display exists to add it to.
void install_css_once(bool& installed, const char* css)
{
    if (installed)
        return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    installed = true;
    GObjectPtr<GtkCssProvider> provider = adopt_object(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A reference of the source's own to a row cell.
WidgetRef cell_handle(GtkWidget* cell)
{
    return widget_ref(cell);
}

int whole(double value)
{
    return qel::saturating_cast<int>(std::round(value));
}

template<typename Source> void install_cell_callbacks(GtkWidget* cell, const Source& source)
{
    if (!is_qel_cell(cell))
        return;
    CellWidthHook width_hook;
    if (source.width_hook)
        width_hook = std::make_shared<std::function<void(GtkWidget*, double)>>(
            [hook = source.width_hook](GtkWidget* c, double width) { hook(cell_handle(c), width); });
    CellHeightCallback height;
    if (source.height)
        height = std::make_shared<std::function<double(GtkWidget*)>>(
            [callback = source.height](GtkWidget* c) { return callback(cell_handle(c)); });
    qel_cell_install_callbacks(cell, std::move(width_hook), std::move(height));
}

// Selectable, activatable and, where the item class knows it, focusable.
void list_item_set_enabled(GtkListItem* item, bool enabled)
{
    gtk_list_item_set_selectable(item, enabled);
    gtk_list_item_set_activatable(item, enabled);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(item), "focusable"))
        g_object_set(item, "focusable", gboolean(enabled), nullptr);
}

GtkWidget* new_row_cell()
{
    GtkWidget* cell = qel_cell_new();
    gtk_widget_set_overflow(cell, GTK_OVERFLOW_HIDDEN);
    return cell;
}

void scroll_list_to(GtkListView* view, uint32_t position)
{
    gtk_widget_activate_action(GTK_WIDGET(view), "list.scroll-to-item", "u", position);
}

// ---- Lists ----

using SourceCell = qel::BorrowCell<std::shared_ptr<const ListRowSource>>;
// An item's cell, its child; and in a list with sections, the cell it keeps out of view for the other kind of row.
struct ItemHosts {
    GObjectPtr<GtkWidget> cell;
    GObjectPtr<GtkWidget> other;
};
// A list's index of its live items and the cells each has, kept from setup to teardown: GTK offers no walk over a
// list view's items, and a reload must bind every live one again.
using ItemCells = qel::BorrowCell<std::unordered_map<GtkListItem*, ItemHosts>>;

// An item's place in its list's index, kept on the item: should the item ever go without a teardown, its entry goes
// with it rather than staying under an address that a later item may take.
struct IndexedItem {
    GtkListItem* item;
    std::weak_ptr<ItemCells> cells;
};

GQuark indexed_item_quark()
{
    static const GQuark quark = g_quark_from_static_string("qel-list-indexed-item");
    return quark;
}

void forget_indexed_item(gpointer data) noexcept
{
    std::unique_ptr<IndexedItem> indexed(static_cast<IndexedItem*>(data));
    std::shared_ptr<ItemCells> cells = indexed->cells.lock();
    if (!cells)
        return;
    ItemHosts hosts;
    if (auto map = cells->try_borrow_mut()) {
        if (auto it = (*map)->find(indexed->item); it != (*map)->end()) {
            hosts = std::move(it->second);
            (*map)->erase(it);
        }
    }
    // The cells are let go with no borrow held.
}

std::shared_ptr<const ListRowSource> source_of(const SourceCell& cell)
{
    return *cell.borrow();
}

WidgetRegistry<uint64_t>& cell_positions()
{
    static thread_local WidgetRegistry<uint64_t> registry;
    return registry;
}

// The item a cell is bound to, on the cell from bind to unbind.
WidgetRegistry<std::shared_ptr<WeakObject>>& bound_items()
{
    static thread_local WidgetRegistry<std::shared_ptr<WeakObject>> registry;
    return registry;
}

enum class RowsKept { All, InView };

// The bound cells of one list and their items; or only those whose row the view shows (GTK hides the rows of the
// items it keeps out of view, nearly all of them): the others are not looked up.
std::vector<std::pair<GtkWidget*, std::shared_ptr<WeakObject>>> bound_cells(
    const ItemCells& cells, RowsKept kept = RowsKept::All)
{
    std::vector<std::pair<GtkWidget*, std::shared_ptr<WeakObject>>> bound;
    for (const auto& [item, hosts] : *cells.borrow()) {
        if (kept == RowsKept::InView) {
            GtkWidget* row = hosts.cell ? gtk_widget_get_parent(hosts.cell.get()) : nullptr;
            if (!row || !gtk_widget_get_child_visible(row))
                continue;
        }
        if (auto shown = bound_items().get(hosts.cell.get()))
            bound.emplace_back(hosts.cell.get(), std::move(*shown));
    }
    return bound;
}

struct PinnedRects {
    GdkRectangle box {};
    GdkRectangle cell {};
};

struct PinnedOverlay {
    GtkWidget* overlay { nullptr };
    GtkListView* view { nullptr };
    GtkWidget* box { nullptr };
    GtkWidget* cell { nullptr };
    std::shared_ptr<SourceCell> source;
    std::shared_ptr<ItemCells> cells;
    std::optional<PinnedRects> cached;
    std::optional<std::pair<uint32_t, uint32_t>> top_and_pinned;
    std::optional<uint32_t> bound_row; // the row the pinned cell shows
    bool rebind_pending { false };
    uint32_t rebind_row { 0 };
};

struct ListRecord {
    uint64_t node { 0 };
    GObjectPtr<GtkStringList> model;
    GtkListView* view { nullptr }; // inside the outer widget, which the registry entry lives with
    GtkAdjustment* vadjustment { nullptr };
    std::shared_ptr<SourceCell> source { std::make_shared<SourceCell>() };
    std::shared_ptr<ItemCells> cells { std::make_shared<ItemCells>() };
    GObjectPtr<GtkSingleSelection> selection; // selectable lists only
    std::shared_ptr<uint32_t> remembered { std::make_shared<uint32_t>(no_position) };
    UpdatingFlag busy { std::make_shared<bool>(false) };
    std::shared_ptr<PinnedOverlay> pinned;
    double row_height { automatic_row_height };
    bool automatic_height { true };
    std::optional<uint32_t> pending_scroll; // waiting for rows to scroll to
    bool scroll_to_end_pending { false };
    // The number of the latest row request: a correction still waiting for an older one gives up.
    std::shared_ptr<uint64_t> scroll_generation { std::make_shared<uint64_t>(0) };
    // The frame clock whose layouts bind the rows that come into view, while the view is realised.
    GObjectPtr<GdkFrameClock> frame_clock;
    gulong layout_handler { 0 };
    gulong before_paint_handler { 0 };
    // A reload asked for and not run yet: the first of its posted task and the next layout runs it.
    bool reload_pending { false };
    // What a cell made for an item after its setup needs.
    bool reorderable { false };
    std::shared_ptr<WeakObject> outer;

    ListRecord() = default;
    ListRecord(const ListRecord&) = delete;
    ListRecord& operator=(const ListRecord&) = delete;
    ~ListRecord()
    {
        if (layout_handler)
            g_signal_handler_disconnect(frame_clock.get(), layout_handler);
        if (before_paint_handler)
            g_signal_handler_disconnect(frame_clock.get(), before_paint_handler);
    }
};

WidgetRegistry<std::shared_ptr<ListRecord>>& lists()
{
    // The framework's row source goes with the view: nothing calls it after its widget was released.
    static thread_local WidgetRegistry<std::shared_ptr<ListRecord>> registry([](std::shared_ptr<ListRecord> removed) {
        std::shared_ptr<const ListRowSource> dropped = std::exchange(*removed->source->borrow_mut(), nullptr);
    });
    return registry;
}

std::shared_ptr<ListRecord> list_record(GtkWidget* outer)
{
    return lists().get(outer).value_or(nullptr);
}

struct RowDragState {
    std::shared_ptr<WeakObject> list;
    uint64_t position { 0 };
};
thread_local std::optional<RowDragState> t_row_drag;

// Cells whose item waits for its row until it comes into view. GTK 4.8 keeps up to 200 items around the rows in view,
// whatever the view's height, and binding a row builds and lays out its content: a list that is laid out binds only
// the rows it shows, and the others as the view reaches them.
WidgetRegistry<bool>& waiting_cells()
{
    static thread_local WidgetRegistry<bool> registry;
    return registry;
}

// Rows may wait for the view while it is shown: each of its layouts then binds the rows that came into view. A view
// not shown binds every row at once, as nothing else would.
bool rows_wait_for_view(const ListRecord& record)
{
    return record.layout_handler != 0 && gtk_widget_get_mapped(GTK_WIDGET(record.view));
}

// The top of the item's row widget in the view when the row lies in it; an item not laid out yet lies in none.
std::optional<double> row_top_in_view(const ListRecord& record, GtkWidget* cell)
{
    GtkWidget* row = gtk_widget_get_parent(cell);
    if (!row || gtk_widget_get_height(row) <= 0 || !gtk_widget_get_child_visible(row))
        return std::nullopt;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(row, GTK_WIDGET(record.view), &bounds))
        return std::nullopt;
    double height = gtk_widget_get_height(GTK_WIDGET(record.view));
    if (bounds.origin.y >= height || bounds.origin.y + bounds.size.height <= 0)
        return std::nullopt;
    return bounds.origin.y;
}

bool item_in_view(const ListRecord& record, GtkWidget* cell)
{
    return row_top_in_view(record, cell).has_value();
}

// The kind of row (a header or not) each cell of a list with sections was last bound as.
WidgetRegistry<bool>& cell_kinds()
{
    static thread_local WidgetRegistry<bool> registry;
    return registry;
}

GObjectPtr<GtkWidget> new_item_cell(const std::shared_ptr<WeakObject>& outer, bool reorderable);

// Of the cells kept out of view by other items, the one that holds the content of the row `key` in the kind of row
// asked for: handed to `item` in exchange for the one it keeps itself (or none), so that no content is lost.
void take_kept_cell_of_row(std::unordered_map<GtkListItem*, ItemHosts>& items, GtkListItem* item,
    const ListRowSource& source, uint64_t key, bool header)
{
    ItemHosts& own = items.at(item);
    if (own.other && source.held_key(cell_handle(own.other.get())) == key)
        return;
    for (auto& [other_item, hosts] : items) {
        if (other_item == item || !hosts.other || cell_kinds().get(hosts.other.get()) != header
            || source.held_key(cell_handle(hosts.other.get())) != key)
            continue;
        std::swap(own.other, hosts.other);
        return;
    }
}

// The item's cell for the position's kind of row. A position that turns from a header into a row or back (a filter
// moved a section's start) swaps the item's cell for one kept out of view for the other kind: the one holding the
// content of the position's row, when another item keeps it (a heading that moved among the rows goes with its
// content), else the item's own, which still holds the content it last showed. The row is shown by rebinding that
// content rather than building it, and the content that leaves waits out of view, unbound, for a later change of kind.
GtkWidget* cell_of_kind(
    ListRecord& record, GtkListItem* item, GtkWidget* cell, const ListRowSource& source, uint32_t position)
{
    if (!source.is_header || !source.keep || !is_qel_cell(cell))
        return cell;
    bool header = source.is_header(position);
    std::optional<bool> kind = cell_kinds().get(cell);
    if (!kind || *kind == header) {
        cell_kinds().insert(cell, header);
        return cell;
    }
    GObjectPtr<GtkWidget> other;
    {
        auto map = record.cells->borrow_mut();
        auto it = map->find(item);
        if (it == map->end() || it->second.cell.get() != cell)
            return cell;
        if (source.row_key && source.held_key)
            take_kept_cell_of_row(*map, item, source, source.row_key(position), header);
        if (!it->second.other)
            it->second.other = new_item_cell(record.outer, record.reorderable);
        std::swap(it->second.cell, it->second.other);
        other = it->second.cell;
    }
    cell_positions().remove(cell);
    std::optional<std::shared_ptr<WeakObject>> bound = bound_items().remove(cell);
    if (waiting_cells().remove(cell))
        gtk_widget_set_size_request(cell, -1, -1);
    source.keep(cell_handle(cell));
    gtk_list_item_set_child(item, other.get());
    // Its size was last asked for in another row, or never.
    gtk_widget_queue_resize(other.get());
    if (bound)
        bound_items().insert(other.get(), std::move(*bound));
    cell_kinds().insert(other.get(), header);
    return other.get();
}

// The item shows its row: the content bound into the cell, which is measured again.
void bind_item_row(
    ListRecord& record, GtkListItem* item, GtkWidget* cell, const ListRowSource& source, uint32_t position)
{
    cell = cell_of_kind(record, item, cell, source, position);
    cell_positions().insert(cell, position);
    bool was_waiting = waiting_cells().remove(cell).has_value();
    if (was_waiting)
        gtk_widget_set_size_request(cell, -1, -1);
    if (source.is_header)
        list_item_set_enabled(item, !source.is_header(position));
    // A cell that keeps its height needs no new measure: content that changed inside it, and a change of its children's
    // places, ask GTK for one themselves. A reload rebinds every row in view, most of them often unchanged.
    std::optional<double> height_before;
    if (!was_waiting && source.height && is_qel_cell(cell) && gtk_widget_get_height(cell) > 0)
        height_before = source.height(cell_handle(cell));
    source.bind(position, cell_handle(cell));
    if (is_qel_cell(cell)) {
        install_cell_callbacks(cell, source);
        if (!height_before || *height_before <= 0 || source.height(cell_handle(cell)) != *height_before)
            gtk_widget_queue_resize(cell);
    }
}

// The item waits for its row: the cell shows none meanwhile (its ids hidden) and keeps the height it had, or the
// list's usual one, so that the rows in view stay where they will be once bound. Its content is kept, not let go with
// the row it showed: the host shows a row again once it comes into view, and a filter that replaces the rows would
// otherwise build that row afresh in the very frame the user waits for.
void defer_item_row(GtkListItem* item, GtkWidget* cell, const ListRowSource& source, uint32_t position, double height)
{
    cell_positions().remove(cell);
    if (source.is_header)
        list_item_set_enabled(item, !source.is_header(position));
    if (waiting_cells().contains(cell))
        return;
    int shown = gtk_widget_get_height(cell);
    gtk_widget_set_size_request(cell, -1, shown > 0 ? shown : whole(height));
    waiting_cells().insert(cell, true);
    if (source.keep)
        source.keep(cell_handle(cell));
    else if (source.unbind)
        source.unbind(cell_handle(cell));
}

// Factory handlers.

void list_item_setup(GtkListItem* item, const std::shared_ptr<ItemCells>& cells,
    const std::shared_ptr<WeakObject>& outer, bool reorderable);

void list_item_bind(GtkListItem* item, const std::shared_ptr<ListRecord>& record)
{
    GtkWidget* cell = gtk_list_item_get_child(item);
    if (!cell)
        return;
    std::shared_ptr<const ListRowSource> source = source_of(*record->source);
    if (!source)
        return;
    guint position = gtk_list_item_get_position(item);
    bound_items().insert(cell, std::make_shared<WeakObject>(item));
    // GTK binds an item before laying it out, often far from the view: the layout that follows tells.
    if (rows_wait_for_view(*record))
        defer_item_row(item, cell, *source, position, record->row_height);
    else
        bind_item_row(*record, item, cell, *source, position);
}

void list_item_unbind(GtkListItem* item, const std::shared_ptr<SourceCell>& source_cell)
{
    GtkWidget* cell = gtk_list_item_get_child(item);
    if (!cell)
        return;
    bound_items().remove(cell);
    std::shared_ptr<const ListRowSource> source = source_of(*source_cell);
    if (source && source->unbind)
        source->unbind(cell_handle(cell));
}

void list_item_teardown(
    GtkListItem* item, const std::shared_ptr<SourceCell>& source_cell, const std::shared_ptr<ItemCells>& cells)
{
    ItemHosts hosts;
    {
        auto map = cells->borrow_mut();
        if (auto it = map->find(item); it != map->end()) {
            hosts = std::move(it->second);
            map->erase(it);
        }
    }
    if (!hosts.cell)
        return;
    gtk_list_item_set_child(item, nullptr);
    std::shared_ptr<const ListRowSource> source = source_of(*source_cell);
    for (const GObjectPtr<GtkWidget>& cell : { hosts.cell, hosts.other }) {
        if (!cell)
            continue;
        bound_items().remove(cell.get());
        waiting_cells().remove(cell.get());
        // A row drag started later must not find the position this cell showed.
        cell_positions().remove(cell.get());
        cell_kinds().remove(cell.get());
        if (source && source->teardown)
            source->teardown(cell_handle(cell.get()));
    }
}

// The live items with their cells, by ascending position; references, as binding may tear items down. Each position is
// read once, and each item referenced once, not at every step of the sort.
std::vector<std::pair<GObjectPtr<GtkListItem>, GtkWidget*>> live_items(const ItemCells& cells)
{
    struct Live {
        guint position;
        GtkListItem* item;
        GtkWidget* cell;
    };
    std::vector<Live> ordered;
    {
        auto map = cells.borrow();
        ordered.reserve(map->size());
        for (auto& [item, hosts] : *map)
            ordered.push_back({ gtk_list_item_get_position(item), item, hosts.cell.get() });
    }
    std::stable_sort(
        ordered.begin(), ordered.end(), [](const Live& a, const Live& b) { return a.position < b.position; });
    std::vector<std::pair<GObjectPtr<GtkListItem>, GtkWidget*>> items;
    items.reserve(ordered.size());
    for (const Live& live : ordered)
        items.emplace_back(GObjectPtr<GtkListItem>::ref(live.item), live.cell);
    return items;
}

// Rows: the model brought to the count, then every live item bound again in ascending position, without an unbind;
// while the view is shown, the items out of view wait for it instead.
void list_reload_rows(ListRecord& record, uint32_t count)
{
    GListModel* model = G_LIST_MODEL(record.model.get());
    uint32_t current = g_list_model_get_n_items(model);
    if (count < current) {
        gtk_string_list_splice(record.model.get(), count, current - count, nullptr);
    } else if (count > current) {
        std::vector<const char*> added(count - current, "");
        added.push_back(nullptr);
        gtk_string_list_splice(record.model.get(), current, 0, added.data());
    }
    // Taken once the model has its count: the rows it dropped are torn down, their cells let go of with them.
    std::vector<std::pair<GObjectPtr<GtkListItem>, GtkWidget*>> items = live_items(*record.cells);
    std::shared_ptr<const ListRowSource> source = source_of(*record.source);
    if (!source)
        return;
    bool wait = rows_wait_for_view(record);
    // What each row widget adds around its cell (its CSS box, margins included), read while every row still holds the
    // cell it was laid out with: a position that changes kind below takes a cell not laid out in that row yet.
    std::unordered_map<GtkListItem*, double> around_cells;
    if (wait) {
        for (const auto& [held, cell] : items) {
            GtkWidget* row = cell ? gtk_widget_get_parent(cell) : nullptr;
            if (!row || gtk_widget_get_height(cell) <= 0)
                continue;
            GtkAllocation outer;
            gtk_widget_get_allocation(row, &outer);
            around_cells.emplace(held.get(), std::max(0, outer.height - gtk_widget_get_height(cell)));
        }
    }
    // Positions that turn from headers into rows let their header cells go first, so that a heading that moved further
    // up finds its content kept when its new position is bound.
    if (source->is_header && source->keep) {
        for (const auto& [held, unused] : items) {
            GtkListItem* item = held.get();
            guint position = gtk_list_item_get_position(item);
            GtkWidget* cell = gtk_list_item_get_child(item);
            if (position < count && cell && cell_kinds().get(cell) == true && !source->is_header(position))
                cell_of_kind(record, item, cell, *source, position);
        }
    }
    // Rows that change height move the rows below them: from the first row in view on, the rows follow one another down
    // from its top with their new heights, and those that will lie in view once laid out are bound now, before the
    // frame, rather than by its layout.
    double view_height = gtk_widget_get_height(GTK_WIDGET(record.view));
    std::optional<double> flow;
    std::optional<guint> flow_position;
    for (const auto& [held, unused] : items) {
        GtkListItem* item = held.get();
        guint position = gtk_list_item_get_position(item);
        GtkWidget* cell = gtk_list_item_get_child(item);
        if (position >= count || !cell)
            continue;
        if (!wait) {
            bind_item_row(record, item, cell, *source, position);
            continue;
        }
        if (flow && (!flow_position || position != *flow_position + 1))
            flow.reset();
        if (!flow)
            flow = row_top_in_view(record, cell);
        if (!flow || *flow >= view_height) {
            defer_item_row(item, cell, *source, position, record.row_height);
            continue;
        }
        GtkWidget* row = gtk_widget_get_parent(cell);
        GtkAllocation outer {};
        if (row)
            gtk_widget_get_allocation(row, &outer);
        auto around = around_cells.find(item);
        bind_item_row(record, item, cell, *source, position);
        GtkWidget* shown = gtk_list_item_get_child(item);
        double height = shown && source->height && is_qel_cell(shown) ? source->height(cell_handle(shown)) : 0.0;
        if (height > 0)
            *flow += height + (around != around_cells.end() ? around->second : 0.0);
        else
            *flow += outer.height > 0 ? outer.height : record.row_height;
        flow_position = position;
    }
}

// After a layout of the view's window: the waiting items that came into view are bound, and GTK lays them out again
// before the frame is drawn.
void bind_rows_in_view(ListRecord& record)
{
    if (!gtk_widget_get_mapped(GTK_WIDGET(record.view)))
        return;
    std::shared_ptr<const ListRowSource> source = source_of(*record.source);
    if (!source)
        return;
    for (const auto& [held, cell] : live_items(*record.cells)) {
        GtkListItem* item = held.get();
        guint position = gtk_list_item_get_position(item);
        if (gtk_list_item_get_child(item) != cell || position == no_position || !waiting_cells().contains(cell)
            || !item_in_view(record, cell))
            continue;
        bind_item_row(record, item, cell, *source, position);
    }
}

void list_reload(const std::shared_ptr<ListRecord>& record);
void pinned_refresh(const std::shared_ptr<PinnedOverlay>& pinned);

// The view binds rows as they come into view from the layouts of the window it is realised in.
void watch_layouts(const std::shared_ptr<ListRecord>& record)
{
    std::weak_ptr<ListRecord> weak = record;
    connect_signal<void(GtkWidget*)>(record->view, "realize", [weak](GtkWidget* view) {
        std::shared_ptr<ListRecord> live = weak.lock();
        GdkFrameClock* clock = gtk_widget_get_frame_clock(view);
        if (!live || !clock || live->layout_handler)
            return;
        live->frame_clock = GObjectPtr<GdkFrameClock>::ref(clock);
        // Rows changed once the frame began (keys are delivered as it flushes its events, and a read answered at once
        // with them) are bound before its layout: bound after it, they would lay the whole window out a second time.
        live->before_paint_handler
            = connect_signal<void(GdkFrameClock*)>(clock, "before-paint", [weak](GdkFrameClock*) {
                  auto shown = weak.lock();
                  if (!shown || !shown->reload_pending)
                      return;
                  list_reload(shown);
                  if (shown->pinned)
                      pinned_refresh(shown->pinned);
              });
        live->layout_handler = connect_signal<void(GdkFrameClock*)>(
            clock, "layout",
            [weak](GdkFrameClock*) {
                auto shown = weak.lock();
                if (!shown)
                    return;
                // Rows changed in this frame's update phase (a tick callback) show in it.
                if (shown->reload_pending) {
                    list_reload(shown);
                    if (shown->pinned)
                        pinned_refresh(shown->pinned);
                }
                bind_rows_in_view(*shown);
            },
            G_CONNECT_AFTER);
    });
    connect_signal<void(GtkWidget*)>(record->view, "unrealize", [weak](GtkWidget*) {
        std::shared_ptr<ListRecord> live = weak.lock();
        if (!live || !live->layout_handler)
            return;
        g_signal_handler_disconnect(live->frame_clock.get(), std::exchange(live->layout_handler, 0));
        if (live->before_paint_handler)
            g_signal_handler_disconnect(live->frame_clock.get(), std::exchange(live->before_paint_handler, 0));
        live->frame_clock = {};
    });
}

// With the busy flag set: the remembered row when the list still has it, else nothing.
void list_restore_selection(ListRecord& record)
{
    if (!record.selection)
        return;
    UpdatingScope busy(record.busy);
    uint32_t count = g_list_model_get_n_items(G_LIST_MODEL(record.model.get()));
    uint32_t remembered = *record.remembered;
    gtk_single_selection_set_selected(record.selection.get(), remembered < count ? remembered : no_position);
}

void correct_below_pinned_header(ListRecord& record, uint32_t row);

// A scroll waits for rows, and for content taller than the page: until the rows are laid out, the list cannot move.
void list_apply_pending_scroll(ListRecord& record, bool content_changed = false)
{
    uint32_t count = g_list_model_get_n_items(G_LIST_MODEL(record.model.get()));
    if (count == 0)
        return;
    GtkAdjustment* adjustment = record.vadjustment;
    if (!content_changed && gtk_adjustment_get_upper(adjustment) <= gtk_adjustment_get_page_size(adjustment))
        return;
    if (record.scroll_to_end_pending) {
        record.scroll_to_end_pending = false;
        scroll_list_to(record.view, count - 1);
    } else if (record.pending_scroll && *record.pending_scroll < count) {
        uint32_t row = *std::exchange(record.pending_scroll, std::nullopt);
        scroll_list_to(record.view, row);
        if (record.pinned)
            correct_below_pinned_header(record, row);
    }
}

void pinned_refresh(const std::shared_ptr<PinnedOverlay>& pinned)
{
    // The header shown may have changed with the rows: bound again at the next layout.
    pinned->bound_row.reset();
    pinned->top_and_pinned.reset();
    pinned->cached.reset();
    gtk_widget_queue_allocate(pinned->overlay);
}

void list_reload(const std::shared_ptr<ListRecord>& record)
{
    record->reload_pending = false;
    std::shared_ptr<const ListRowSource> source = source_of(*record->source);
    uint32_t count = source && source->row_count ? source->row_count() : 0;
    {
        UpdatingScope busy(record->busy);
        list_reload_rows(*record, count);
    }
    list_restore_selection(*record);
    list_apply_pending_scroll(*record);
}

void schedule_list_reload(const std::shared_ptr<ListRecord>& record)
{
    std::weak_ptr<ListRecord> weak = record;
    record->reload_pending = true;
    // A frame under way runs its layout for the reload even when nothing else in it changed size. The new rows are
    // what the user waits for: their frame is drawn now, not at the clock's next slot.
    if (record->layout_handler) {
        gdk_frame_clock_request_phase(record->frame_clock.get(), GDK_FRAME_CLOCK_PHASE_LAYOUT);
        hurry_frame(record->frame_clock.get());
    }
    post_idle_once(
        [weak] {
            if (auto live = weak.lock(); live && live->reload_pending)
                list_reload(live);
        },
        before_next_frame);
    if (record->pinned) {
        std::weak_ptr<PinnedOverlay> pinned = record->pinned;
        post_idle_once(
            [pinned] {
                if (auto live = pinned.lock())
                    pinned_refresh(live);
            },
            before_next_frame);
    }
}

void list_selection_notify(const std::shared_ptr<ListRecord>& record)
{
    if (*record->busy)
        return;
    guint position = gtk_single_selection_get_selected(record->selection.get());
    std::shared_ptr<const ListRowSource> source = source_of(*record->source);
    if (position != no_position && source && source->is_header && source->is_header(position)) {
        // A header takes no selection: the remembered row comes back, and nothing is reported.
        std::weak_ptr<ListRecord> weak = record;
        post_idle_once([weak] {
            if (auto live = weak.lock())
                list_restore_selection(*live);
        });
        return;
    }
    *record->remembered = position;
    toolkit_dispatch_event(record->node, event::SelectIndex { position == no_position ? nothing_selected : position });
}

// The first visible row of a list without pinned rows, from the scroll position and the row height.
void track_first_visible_row(GtkAdjustment* adjustment, const std::shared_ptr<SourceCell>& source_cell, double height)
{
    std::shared_ptr<const ListRowSource> source = source_of(*source_cell);
    if (!source || !source->top_row || !source->row_count)
        return;
    uint32_t count = source->row_count();
    if (count == 0)
        return;
    double row = std::floor(gtk_adjustment_get_value(adjustment) / height);
    source->top_row(std::min(qel::saturating_cast<uint32_t>(std::max(row, 0.0)), count - 1));
}

// Row drags.

GdkContentProvider* list_row_drag_prepare(
    GtkDragSource* drag, double x, double y, GtkWidget* cell, const std::shared_ptr<WeakObject>& outer_holder)
{
    std::optional<uint64_t> position = cell_positions().get(cell);
    if (!position)
        return nullptr;
    GObjectPtr<GObject> outer = outer_holder->get();
    if (!outer)
        return nullptr;
    std::shared_ptr<ListRecord> record = list_record(GTK_WIDGET(outer.get()));
    std::shared_ptr<const ListRowSource> source = record ? source_of(*record->source) : nullptr;
    if (source && source->is_header && source->is_header(uint32_t(*position)))
        return nullptr;
    t_row_drag = RowDragState { outer_holder, *position };
    drag_icon_from_widget(drag, cell, x, y);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_UINT64);
    g_value_set_uint64(&value, *position);
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    return provider;
}

void add_row_drag_source(GtkWidget* cell, const std::shared_ptr<WeakObject>& outer)
{
    GtkDragSource* drag = gtk_drag_source_new();
    gtk_drag_source_set_actions(drag, GDK_ACTION_MOVE);
    connect_signal<GdkContentProvider*(GtkDragSource*, double, double)>(drag, "prepare",
        static_cast<GdkContentProvider*>(nullptr), [cell, outer](GtkDragSource* source, double x, double y) {
            return list_row_drag_prepare(source, x, y, cell, outer);
        });
    connect_signal<void(GtkDragSource*, GdkDrag*, gboolean)>(
        drag, "drag-end", [](GtkDragSource*, GdkDrag*, gboolean) { t_row_drag.reset(); });
    gtk_widget_add_controller(cell, GTK_EVENT_CONTROLLER(drag));
}

// A cell for a list item; a reorderable list's rows are dragged by it.
GObjectPtr<GtkWidget> new_item_cell(const std::shared_ptr<WeakObject>& outer, bool reorderable)
{
    auto cell = GObjectPtr<GtkWidget>::adopt(new_row_cell());
    if (reorderable && outer)
        add_row_drag_source(cell.get(), outer);
    return cell;
}

void list_item_setup(GtkListItem* item, const std::shared_ptr<ItemCells>& cells,
    const std::shared_ptr<WeakObject>& outer, bool reorderable)
{
    GObjectPtr<GtkWidget> cell = new_item_cell(outer, reorderable);
    // Before the entry: a record left by an earlier setup goes now, and must not take the new entry with it.
    g_object_set_qdata_full(
        G_OBJECT(item), indexed_item_quark(), new IndexedItem { item, cells }, &forget_indexed_item);
    ItemHosts replaced;
    {
        auto map = cells->borrow_mut();
        replaced = std::exchange((*map)[item], ItemHosts { cell, {} });
    }
    gtk_list_item_set_child(item, cell.get());
}

// The drop position of a dragged row at y (list view coordinates), or none when the drop is refused.
std::optional<uint32_t> row_drop_target(GtkWidget* outer, const ListRecord& record, double y)
{
    if (!t_row_drag)
        return std::nullopt;
    if (t_row_drag->list->get().get() != G_OBJECT(outer))
        return std::nullopt;
    std::shared_ptr<const ListRowSource> source = source_of(*record.source);
    uint32_t count = source && source->row_count ? source->row_count() : 0;
    if (count == 0)
        return std::nullopt;
    std::optional<uint32_t> target;
    if (record.automatic_height) {
        for (auto& [cell, weak] : bound_cells(*record.cells)) {
            GObjectPtr<GObject> item = weak->get();
            if (!item)
                continue;
            guint position = gtk_list_item_get_position(GTK_LIST_ITEM(item.get()));
            graphene_rect_t bounds;
            if (position == no_position || !gtk_widget_compute_bounds(cell, GTK_WIDGET(record.view), &bounds))
                continue;
            if (y >= bounds.origin.y && y < bounds.origin.y + bounds.size.height) {
                target = std::min(position, count - 1);
                break;
            }
        }
    }
    if (!target) {
        double row = std::trunc((y + gtk_adjustment_get_value(record.vadjustment)) / record.row_height);
        target = std::min(qel::saturating_cast<uint32_t>(std::max(row, 0.0)), count - 1);
    }
    uint32_t dragged = qel::saturating_cast<uint32_t>(t_row_drag->position);
    if (!source->reorder_target)
        return target;
    int64_t answer = source->reorder_target(dragged, *target);
    if (answer < 0)
        return std::nullopt;
    return qel::saturating_cast<uint32_t>(answer);
}

void add_row_drop_target(GtkWidget* outer, const std::shared_ptr<ListRecord>& record)
{
    GtkDropTarget* drop = gtk_drop_target_new(G_TYPE_UINT64, GDK_ACTION_MOVE);
    auto outer_weak = std::make_shared<WeakObject>(outer);
    std::weak_ptr<ListRecord> weak = record;
    auto resolve = [outer_weak, weak]() -> std::pair<GtkWidget*, std::shared_ptr<ListRecord>> {
        // The drop target lives on the widget, which therefore outlives this call.
        GObjectPtr<GObject> widget = outer_weak->get();
        if (!widget)
            return { nullptr, nullptr };
        return { GTK_WIDGET(widget.get()), weak.lock() };
    };
    connect_signal<GdkDragAction(GtkDropTarget*, double, double)>(
        drop, "motion", GdkDragAction(0), [resolve](GtkDropTarget*, double, double y) {
            auto [widget, live] = resolve();
            return live && row_drop_target(widget, *live, y) ? GDK_ACTION_MOVE : GdkDragAction(0);
        });
    connect_signal<gboolean(GtkDropTarget*, const GValue*, double, double)>(
        drop, "drop", gboolean(FALSE), [resolve](GtkDropTarget*, const GValue*, double, double y) {
            auto [widget, live] = resolve();
            if (!live || !t_row_drag)
                return gboolean(FALSE);
            std::optional<uint32_t> target = row_drop_target(widget, *live, y);
            if (!target)
                return gboolean(FALSE);
            uint32_t dragged = qel::saturating_cast<uint32_t>(t_row_drag->position);
            if (*target != dragged) {
                if (std::shared_ptr<const ListRowSource> source = source_of(*live->source); source && source->move_row)
                    source->move_row(dragged, *target);
                schedule_list_reload(live);
            }
            return gboolean(TRUE);
        });
    gtk_widget_add_controller(GTK_WIDGET(record->view), GTK_EVENT_CONTROLLER(drop));
}

// Pinned rows.

struct ShownRow {
    uint32_t position;
    graphene_rect_t bounds; // in the list view
};

GdkRectangle rect_of(double x, double y, double width, double height)
{
    return { whole(x), whole(y), whole(width), whole(height) };
}

std::optional<uint32_t> find_header(const ListRowSource& source, uint32_t from, std::optional<uint32_t> down_to)
{
    // Nearest first: from `from` down to `down_to` (exclusive), or to row 0.
    for (int64_t row = from; row >= 0; --row) {
        if (down_to && uint32_t(row) <= *down_to)
            break;
        if (source.is_header(uint32_t(row)))
            return uint32_t(row);
    }
    return std::nullopt;
}

void request_pinned_rebind(const std::shared_ptr<PinnedOverlay>& pinned, uint32_t row);

PinnedRects pinned_layout(const std::shared_ptr<PinnedOverlay>& pinned)
{
    double width = std::max(1, gtk_widget_get_width(pinned->overlay));
    auto hidden = [&] {
        double height = gtk_widget_get_height(pinned->cell);
        PinnedRects rects;
        rects.box = rects.cell = rect_of(0, -(height + 1), width, std::max(height, 1.0));
        return rects;
    };
    std::shared_ptr<const ListRowSource> source = source_of(*pinned->source);
    if (!source || !source->is_header) {
        PinnedRects rects;
        rects.box = rects.cell = rect_of(0, -2, width, 1);
        return rects;
    }
    std::vector<ShownRow> rows;
    {
        for (auto& [cell, weak] : bound_cells(*pinned->cells, RowsKept::InView)) {
            GObjectPtr<GObject> item = weak->get();
            if (!item)
                continue;
            guint position = gtk_list_item_get_position(GTK_LIST_ITEM(item.get()));
            GtkWidget* row = gtk_widget_get_parent(cell);
            graphene_rect_t bounds;
            if (position == no_position || !row || !gtk_widget_get_child_visible(row)
                || !gtk_widget_compute_bounds(row, GTK_WIDGET(pinned->view), &bounds))
                continue;
            rows.push_back({ position, bounds });
        }
    }
    const ShownRow* top = nullptr;
    for (const ShownRow& row : rows) {
        double y = row.bounds.origin.y;
        if (y <= 0.5 && y + row.bounds.size.height > 0.5 && (!top || row.position < top->position))
            top = &row;
    }
    if (!top)
        return hidden();
    if (source->top_row)
        source->top_row(top->position);

    std::optional<uint32_t> header;
    if (auto cached = pinned->top_and_pinned) {
        auto [old_top, old_pinned] = *cached;
        if (top->position >= old_pinned && top->position <= old_top)
            header = old_pinned;
        else if (top->position > old_top)
            header = find_header(*source, top->position, old_top).value_or(old_pinned);
        else
            header = find_header(*source, top->position, std::nullopt);
    } else {
        header = find_header(*source, top->position, std::nullopt);
    }
    if (!header) {
        pinned->top_and_pinned.reset();
        return hidden();
    }
    pinned->top_and_pinned = std::pair(top->position, *header);
    // The header itself at the top is its own pin.
    if (*header == top->position && top->bounds.origin.y >= -0.5)
        return hidden();
    if (pinned->bound_row != header) {
        request_pinned_rebind(pinned, *header);
        return hidden();
    }
    int minimum = 0, natural = 0;
    gtk_widget_measure(
        pinned->cell, GTK_ORIENTATION_VERTICAL, whole(top->bounds.size.width), &minimum, &natural, nullptr, nullptr);
    double height = std::max(minimum, 1);
    double offset = 0;
    const ShownRow* next = nullptr;
    for (const ShownRow& row : rows) {
        if (row.position > top->position && source->is_header(row.position) && (!next || row.position < next->position))
            next = &row;
    }
    if (next)
        offset = std::min(double(next->bounds.origin.y) - height, 0.0);
    graphene_rect_t list_bounds;
    double list_x = 0, list_width = width;
    if (gtk_widget_compute_bounds(GTK_WIDGET(pinned->view), pinned->overlay, &list_bounds)) {
        list_x = list_bounds.origin.x;
        list_width = std::max(double(list_bounds.size.width), 1.0);
    }
    PinnedRects rects;
    rects.box = rect_of(list_x, offset, list_width, height);
    rects.cell = rect_of(list_x + top->bounds.origin.x, offset, std::max(double(top->bounds.size.width), 1.0), height);
    return rects;
}

void request_pinned_rebind(const std::shared_ptr<PinnedOverlay>& pinned, uint32_t row)
{
    pinned->rebind_row = row;
    if (std::exchange(pinned->rebind_pending, true))
        return;
    std::weak_ptr<PinnedOverlay> weak = pinned;
    post_idle_once([weak] {
        std::shared_ptr<PinnedOverlay> live = weak.lock();
        if (!live || !std::exchange(live->rebind_pending, false))
            return;
        std::shared_ptr<const ListRowSource> source = source_of(*live->source);
        if (!source || !source->row_count || live->rebind_row >= source->row_count())
            return;
        source->bind(live->rebind_row, cell_handle(live->cell));
        install_cell_callbacks(live->cell, *source);
        live->bound_row = live->rebind_row;
        gtk_widget_queue_resize(live->cell);
        gtk_widget_queue_allocate(live->overlay);
    });
}

// The wheel over the pinned row scrolls the list below it.
void forward_wheel(GtkWidget* target, GtkAdjustment* adjustment)
{
    GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    connect_signal<gboolean(GtkEventControllerScroll*, double, double)>(
        scroll, "scroll", gboolean(FALSE), [adjustment](GtkEventControllerScroll*, double, double dy) {
            double step = std::pow(gtk_adjustment_get_page_size(adjustment), 2.0 / 3.0);
            gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + dy * step);
            return gboolean(TRUE);
        });
    gtk_widget_add_controller(target, scroll);
}

GtkWidget* build_pinned_overlay(GtkWidget* scrolled, ListRecord& record)
{
    auto pinned = std::make_shared<PinnedOverlay>();
    pinned->overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(pinned->overlay), scrolled);
    gtk_widget_set_overflow(pinned->overlay, GTK_OVERFLOW_HIDDEN);
    pinned->view = record.view;
    pinned->source = record.source;
    pinned->cells = record.cells;
    pinned->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(pinned->box, "qel-list-pinned");
    gtk_accessible_update_state(GTK_ACCESSIBLE(pinned->box), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    pinned->cell = new_row_cell();
    gtk_accessible_update_state(GTK_ACCESSIBLE(pinned->cell), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    gtk_overlay_add_overlay(GTK_OVERLAY(pinned->overlay), pinned->box);
    forward_wheel(pinned->box, record.vadjustment);
    gtk_overlay_add_overlay(GTK_OVERLAY(pinned->overlay), pinned->cell);
    forward_wheel(pinned->cell, record.vadjustment);

    // The box asks first in each pass: its layout is kept for the cell's question that follows.
    std::weak_ptr<PinnedOverlay> weak = pinned;
    connect_signal<gboolean(GtkOverlay*, GtkWidget*, GdkRectangle*)>(pinned->overlay, "get-child-position",
        gboolean(FALSE), [weak](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation) {
            std::shared_ptr<PinnedOverlay> live = weak.lock();
            if (!live)
                return gboolean(FALSE);
            if (child == live->box) {
                live->cached = pinned_layout(live);
                *allocation = live->cached->box;
            } else {
                PinnedRects rects = live->cached ? *std::exchange(live->cached, std::nullopt) : pinned_layout(live);
                *allocation = rects.cell;
            }
            return gboolean(TRUE);
        });
    auto overlay = std::make_shared<WeakObject>(pinned->overlay);
    for (const char* signal : { "value-changed", "changed" }) {
        connect_signal<void(GtkAdjustment*)>(record.vadjustment, signal, [overlay](GtkAdjustment*) {
            if (GObjectPtr<GObject> widget = overlay->get())
                gtk_widget_queue_allocate(GTK_WIDGET(widget.get()));
        });
    }
    record.pinned = pinned;
    return pinned->overlay;
}

// Where a live row starts in the list's view, or none while the row has no laid-out item.
std::optional<double> list_row_offset(const PinnedOverlay& pinned, uint32_t row)
{
    for (auto& [cell, weak] : bound_cells(*pinned.cells, RowsKept::InView)) {
        GObjectPtr<GObject> item = weak->get();
        if (!item || gtk_list_item_get_position(GTK_LIST_ITEM(item.get())) != row)
            continue;
        GtkWidget* shown = gtk_widget_get_parent(cell);
        graphene_rect_t bounds;
        if (shown && gtk_widget_get_child_visible(shown)
            && gtk_widget_compute_bounds(shown, GTK_WIDGET(pinned.view), &bounds))
            return bounds.origin.y;
    }
    return std::nullopt;
}

// The height of the header that pins over the row: none for a header row or a row before the first header.
double list_pinned_height_above(const PinnedOverlay& pinned, const ListRowSource& source, uint32_t row)
{
    if (source.is_header(row) || !find_header(source, row, std::nullopt))
        return 0;
    int minimum = 0, natural = 0;
    gtk_widget_measure(pinned.cell, GTK_ORIENTATION_VERTICAL,
        std::max(1, gtk_widget_get_width(GTK_WIDGET(pinned.view))), &minimum, &natural, nullptr, nullptr);
    return std::max(minimum, 0);
}

struct PinnedCorrection {
    std::weak_ptr<PinnedOverlay> pinned;
    std::shared_ptr<uint64_t> generations;
    uint64_t generation { 0 };
    uint32_t row { 0 };
    int frames { 0 };
    int settled { 0 };
};

// GTK brings a row down from above to the view's top edge, under the pinned header: once the row is laid out in
// view, the view moves so that the row starts just below the header, as it does for a row brought up from below.
void correct_below_pinned_header(ListRecord& record, uint32_t row)
{
    auto* correction
        = new PinnedCorrection { record.pinned, record.scroll_generation, ++*record.scroll_generation, row };
    gtk_widget_add_tick_callback(
        GTK_WIDGET(record.view),
        [](GtkWidget* view, GdkFrameClock*, gpointer data) -> gboolean {
            return qel_process::ffi_guard(gboolean(G_SOURCE_REMOVE), [&] {
                auto* c = static_cast<PinnedCorrection*>(data);
                std::shared_ptr<PinnedOverlay> pinned = c->pinned.lock();
                if (!pinned || *c->generations != c->generation)
                    return gboolean(G_SOURCE_REMOVE);
                // The first frame may still lay out the scroll GTK was asked for, and GTK may move the row once more
                // as the rows around it are measured: the row must stay in place for two frames.
                bool waiting = ++c->frames < 16;
                std::shared_ptr<const ListRowSource> source = source_of(*pinned->source);
                GtkWidget* scrolled = gtk_widget_get_parent(view);
                if (!source || !source->is_header || !GTK_IS_SCROLLED_WINDOW(scrolled))
                    return gboolean(G_SOURCE_REMOVE);
                GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
                double page = gtk_adjustment_get_page_size(adjustment);
                std::optional<double> y = list_row_offset(*pinned, c->row);
                if (c->frames < 2 || !y || *y < -0.5 || *y > page)
                    return gboolean(waiting ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE);
                double value = gtk_adjustment_get_value(adjustment);
                double highest = std::max(gtk_adjustment_get_upper(adjustment) - page, 0.0);
                double wanted
                    = std::clamp(*y + value - list_pinned_height_above(*pinned, *source, c->row), 0.0, highest);
                if (std::fabs(wanted - value) > 0.5) {
                    c->settled = 0;
                    gtk_adjustment_set_value(adjustment, wanted);
                } else if (++c->settled >= 2) {
                    return gboolean(G_SOURCE_REMOVE);
                }
                return gboolean(waiting ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE);
            });
        },
        correction, [](gpointer data) { delete static_cast<PinnedCorrection*>(data); });
}

// ---- Trees ----

using TreeSourceCell = qel::BorrowCell<std::shared_ptr<const TreeRowSource>>;

struct TreeRecord {
    uint64_t node { 0 };
    GtkListView* view { nullptr };
    std::shared_ptr<TreeSourceCell> source { std::make_shared<TreeSourceCell>() };
    qel::BorrowCell<std::unordered_set<uint64_t>> expanded;
    qel::BorrowCell<std::vector<uint64_t>> selected;
    UpdatingFlag busy { std::make_shared<bool>(false) };
    bool multi { false };
};

WidgetRegistry<std::shared_ptr<TreeRecord>>& trees()
{
    static thread_local WidgetRegistry<std::shared_ptr<TreeRecord>> registry([](std::shared_ptr<TreeRecord> removed) {
        std::shared_ptr<const TreeRowSource> dropped = std::exchange(*removed->source->borrow_mut(), nullptr);
    });
    return registry;
}

std::shared_ptr<TreeRecord> tree_record(GtkWidget* outer)
{
    return trees().get(outer).value_or(nullptr);
}

WidgetRegistry<uint64_t>& tree_cell_keys()
{
    static thread_local WidgetRegistry<uint64_t> registry;
    return registry;
}

// A bound item's "notify::expanded" connection, kept on the list item: (row, handler).
struct RowHandler {
    GObjectPtr<GtkTreeListRow> row;
    gulong handler { 0 };
};
WidgetRegistry<RowHandler>& row_handlers()
{
    static thread_local WidgetRegistry<RowHandler> registry;
    return registry;
}

void row_handler_forget(GtkListItem* item)
{
    std::optional<RowHandler> removed = row_handlers().remove(item);
    if (removed && removed->handler)
        g_signal_handler_disconnect(removed->row.get(), removed->handler);
}

std::optional<uint64_t> tree_row_key(GtkTreeListRow* row)
{
    GObjectPtr<GObject> item = take_object(G_OBJECT(gtk_tree_list_row_get_item(row)));
    if (!item || !GTK_IS_STRING_OBJECT(item.get()))
        return std::nullopt;
    return tree_row_key_from_text(gtk_string_object_get_string(GTK_STRING_OBJECT(item.get())));
}

GListModel* tree_child_ids_model(const TreeRowSource* source, std::optional<uint64_t> parent)
{
    GtkStringList* list = gtk_string_list_new(nullptr);
    if (!source || !source->child_count || !source->child_key)
        return G_LIST_MODEL(list);
    uint64_t count = source->child_count(parent);
    for (uint64_t index = 0; index < count; ++index)
        gtk_string_list_append(list, std::to_string(source->child_key(parent, index)).c_str());
    return G_LIST_MODEL(list);
}

GtkSelectionModel* tree_selection_model(GtkListView* view)
{
    return gtk_list_view_get_model(view);
}

void tree_apply_expanded(TreeRecord& record)
{
    GtkSelectionModel* model = tree_selection_model(record.view);
    if (!model)
        return;
    UpdatingScope busy(record.busy);
    std::unordered_set<uint64_t> expanded = *record.expanded.borrow();
    // The count is read again at every step: expanding inserts the children below.
    for (guint i = 0; i < g_list_model_get_n_items(G_LIST_MODEL(model)); ++i) {
        GObjectPtr<GObject> item = list_model_item(G_LIST_MODEL(model), i);
        if (item && GTK_IS_TREE_LIST_ROW(item.get())) {
            GtkTreeListRow* row = GTK_TREE_LIST_ROW(item.get());
            if (std::optional<uint64_t> key = tree_row_key(row)) {
                bool wanted = expanded.contains(*key);
                if (gtk_tree_list_row_is_expandable(row) && bool(gtk_tree_list_row_get_expanded(row)) != wanted)
                    gtk_tree_list_row_set_expanded(row, wanted);
            }
        }
    }
}

void tree_apply_selected(TreeRecord& record)
{
    GtkSelectionModel* model = tree_selection_model(record.view);
    if (!model)
        return;
    UpdatingScope busy(record.busy);
    std::vector<uint64_t> selected = *record.selected.borrow();
    gtk_selection_model_unselect_all(model);
    guint count = g_list_model_get_n_items(G_LIST_MODEL(model));
    for (guint i = 0; i < count; ++i) {
        GObjectPtr<GObject> item = list_model_item(G_LIST_MODEL(model), i);
        std::optional<uint64_t> key;
        if (item && GTK_IS_TREE_LIST_ROW(item.get()))
            key = tree_row_key(GTK_TREE_LIST_ROW(item.get()));
        if (key && std::find(selected.begin(), selected.end(), *key) != selected.end())
            gtk_selection_model_select_item(model, i, FALSE);
    }
}

std::vector<uint64_t> selected_row_keys(GtkSelectionModel* model)
{
    std::vector<uint64_t> keys;
    GtkBitset* selection = gtk_selection_model_get_selection(model);
    if (!gtk_bitset_is_empty(selection)) {
        guint last = gtk_bitset_get_maximum(selection);
        for (guint i = gtk_bitset_get_minimum(selection); i <= last; ++i) {
            if (!gtk_selection_model_is_selected(model, i))
                continue;
            GObjectPtr<GObject> item = list_model_item(G_LIST_MODEL(model), i);
            if (item && GTK_IS_TREE_LIST_ROW(item.get())) {
                if (std::optional<uint64_t> key = tree_row_key(GTK_TREE_LIST_ROW(item.get())))
                    keys.push_back(*key);
            }
        }
    }
    gtk_bitset_unref(selection);
    return keys;
}

void tree_rebuild(const std::shared_ptr<TreeRecord>& record)
{
    std::shared_ptr<const TreeRowSource> source = *record->source->borrow();
    GListModel* roots = tree_child_ids_model(source.get(), std::nullopt);
    // Each row's children come from the source installed when the row is first expanded.
    auto weak_source = new std::weak_ptr<TreeSourceCell>(record->source);
    GObjectPtr<GtkTreeListModel> tree_model = adopt_object(gtk_tree_list_model_new(
        roots, FALSE, FALSE,
        [](gpointer item, gpointer data) -> GListModel* {
            return qel_process::ffi_guard(static_cast<GListModel*>(nullptr), [&]() -> GListModel* {
                if (!GTK_IS_STRING_OBJECT(item))
                    return nullptr;
                std::optional<uint64_t> key
                    = tree_row_key_from_text(gtk_string_object_get_string(GTK_STRING_OBJECT(item)));
                std::shared_ptr<TreeSourceCell> cell = static_cast<std::weak_ptr<TreeSourceCell>*>(data)->lock();
                std::shared_ptr<const TreeRowSource> live = cell ? *cell->borrow() : nullptr;
                if (!key || !live || !live->child_count || live->child_count(*key) == 0)
                    return nullptr;
                return tree_child_ids_model(live.get(), *key);
            });
        },
        weak_source, [](gpointer data) { delete static_cast<std::weak_ptr<TreeSourceCell>*>(data); }));
    GObjectPtr<GtkSelectionModel> selection;
    if (record->multi) {
        // The selection takes the tree model's reference over.
        selection = adopt_object(GTK_SELECTION_MODEL(gtk_multi_selection_new(G_LIST_MODEL(tree_model.release()))));
    } else {
        // Given its rows only once it stops selecting by itself: a model given at creation has its first row
        // selected at once, and clearing that afterwards does not hold.
        GtkSingleSelection* single = gtk_single_selection_new(nullptr);
        selection = adopt_object(GTK_SELECTION_MODEL(single));
        gtk_single_selection_set_autoselect(single, FALSE);
        gtk_single_selection_set_can_unselect(single, TRUE);
        gtk_single_selection_set_model(single, G_LIST_MODEL(tree_model.get()));
    }
    std::weak_ptr<TreeRecord> weak = record;
    connect_signal<void(GtkSelectionModel*, guint, guint)>(
        selection.get(), "selection-changed", [weak](GtkSelectionModel* model, guint, guint) {
            std::shared_ptr<TreeRecord> live = weak.lock();
            if (!live || *live->busy)
                return;
            toolkit_dispatch_event(live->node, event::TreeSelectionSet { selected_row_keys(model) });
        });
    {
        UpdatingScope busy(record->busy);
        gtk_list_view_set_model(record->view, selection.get());
    }
    tree_apply_expanded(*record);
    tree_apply_selected(*record);
}

void schedule_tree(const std::shared_ptr<TreeRecord>& record, void (*step)(const std::shared_ptr<TreeRecord>&))
{
    std::weak_ptr<TreeRecord> weak = record;
    post_idle_once(
        [weak, step] {
            if (auto live = weak.lock())
                step(live);
        },
        before_next_frame);
}

void tree_expanded_changed(const std::shared_ptr<TreeRecord>& record, GtkTreeListRow* row, uint64_t key)
{
    bool expanded = gtk_tree_list_row_get_expanded(row);
    if (expanded)
        record->expanded.borrow_mut()->insert(key);
    else
        record->expanded.borrow_mut()->erase(key);
    toolkit_dispatch_event(record->node, event::TreeRowFlag { key, uint8_t(expanded ? 1 : 0) });
}

void tree_item_bind(GtkListItem* item, const std::weak_ptr<TreeRecord>& weak)
{
    std::shared_ptr<TreeRecord> record = weak.lock();
    gpointer object = gtk_list_item_get_item(item);
    GtkWidget* expander = gtk_list_item_get_child(item);
    if (!record || !object || !GTK_IS_TREE_LIST_ROW(object) || !expander || !GTK_IS_TREE_EXPANDER(expander))
        return;
    GtkTreeListRow* row = GTK_TREE_LIST_ROW(object);
    gtk_tree_expander_set_list_row(GTK_TREE_EXPANDER(expander), row);
    std::optional<uint64_t> key = tree_row_key(row);
    if (!key)
        return;
    std::shared_ptr<const TreeRowSource> source = *record->source->borrow();
    bool allowed = !(source && source->disabled && source->disabled(*key));
    gtk_list_item_set_selectable(item, allowed);
    gtk_list_item_set_activatable(item, allowed);
    row_handler_forget(item);
    UpdatingFlag busy = record->busy;
    gulong handler = connect_signal<void(GtkTreeListRow*, GParamSpec*)>(
        row, "notify::expanded", [weak, busy](GtkTreeListRow* changed, GParamSpec*) {
            if (*busy)
                return;
            std::shared_ptr<TreeRecord> live = weak.lock();
            std::optional<uint64_t> changed_key = tree_row_key(changed);
            if (live && changed_key)
                tree_expanded_changed(live, changed, *changed_key);
        });
    row_handlers().insert(item, RowHandler { GObjectPtr<GtkTreeListRow>::ref(row), handler });
    GtkWidget* cell = gtk_tree_expander_get_child(GTK_TREE_EXPANDER(expander));
    if (!cell || !source || !source->bind)
        return;
    tree_cell_keys().insert(cell, *key);
    source->bind(*key, cell_handle(cell));
    install_cell_callbacks(cell, *source);
}

void tree_item_unbind(GtkListItem* item, const std::weak_ptr<TreeRecord>& weak)
{
    row_handler_forget(item);
    GtkWidget* expander = gtk_list_item_get_child(item);
    if (!expander || !GTK_IS_TREE_EXPANDER(expander))
        return;
    gtk_tree_expander_set_list_row(GTK_TREE_EXPANDER(expander), nullptr);
    GtkWidget* cell = gtk_tree_expander_get_child(GTK_TREE_EXPANDER(expander));
    std::shared_ptr<TreeRecord> record = weak.lock();
    std::shared_ptr<const TreeRowSource> source = record ? *record->source->borrow() : nullptr;
    if (!cell || !source)
        return;
    tree_cell_keys().remove(cell);
    if (source->unbind)
        source->unbind(cell_handle(cell));
}

// Answers whether a menu opened.
bool tree_pick_row_menu(const std::shared_ptr<TreeRecord>& record, double x, double y)
{
    std::shared_ptr<const TreeRowSource> source = *record->source->borrow();
    if (!source || !source->context_menu)
        return false;
    std::optional<uint64_t> key;
    for (GtkWidget* widget = gtk_widget_pick(GTK_WIDGET(record->view), x, y, GTK_PICK_DEFAULT); widget && !key;
         widget = gtk_widget_get_parent(widget))
        key = tree_cell_keys().get(widget);
    if (!key)
        return false;
    std::vector<qel_core::tree::MenuEntry> entries = source->context_menu(*key);
    if (entries.empty())
        return false;
    GObjectPtr<GtkWidget> popover = popover_menu_for_entries(GTK_WIDGET(record->view), entries);
    popup_menu_at(popover.get(), x, y);
    return true;
}

void attach_tree_context_gestures(const std::shared_ptr<TreeRecord>& record)
{
    std::weak_ptr<TreeRecord> weak = record;
    add_context_menu_gestures(GTK_WIDGET(record->view), [weak](GtkWidget*, double x, double y) {
        auto live = weak.lock();
        return live && tree_pick_row_menu(live, x, y);
    });
}

GtkWidget* scrolled_around(GtkWidget* view)
{
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), view);
    return scrolled;
}

void connect_row_activation(GtkWidget* view, uint64_t node)
{
    connect_signal<void(GtkListView*, guint)>(view, "activate",
        [node](GtkListView*, guint position) { toolkit_dispatch_event(node, event::ActivateIndex { position }); });
}

template<typename F> void connect_factory(GtkListItemFactory* factory, const char* signal, F body)
{
    connect_signal<void(GtkListItemFactory*, GObject*)>(
        factory, signal, [body = std::move(body)](GtkListItemFactory*, GObject* object) mutable {
            if (GTK_IS_LIST_ITEM(object))
                body(GTK_LIST_ITEM(object));
        });
}

// The first row that can take the focus: the first that is not a section header.
std::optional<uint32_t> first_row_past_headers(const ListRecord& record)
{
    std::shared_ptr<const ListRowSource> source = source_of(*record.source);
    if (!source || !source->row_count)
        return std::nullopt;
    uint32_t count = std::min(source->row_count(), g_list_model_get_n_items(G_LIST_MODEL(record.model.get())));
    for (uint32_t row = 0; row < count; ++row)
        if (!source->is_header || !source->is_header(row))
            return row;
    return std::nullopt;
}

// The widget GTK shows the row in (the cell's parent), while the row is bound.
GtkWidget* row_item_widget(const ListRecord& record, uint32_t row)
{
    GtkWidget* found = nullptr;
    for (const auto& [item, hosts] : *record.cells->borrow())
        if (gtk_list_item_get_position(item) == row && hosts.cell)
            found = gtk_widget_get_parent(hosts.cell.get());
    return found;
}

// GTK's list takes the focus at the row it last had it on, the first one at the start; a section header there takes
// none, and the list gives up, leaving the scroller around it to stop the Tab order on nothing. The scroller hands such
// a focus on to the first row that takes it, once GTK has finished moving the focus there.
void pass_focus_past_headers(GtkWidget* scrolled, std::weak_ptr<ListRecord> weak)
{
    GtkEventController* focus = gtk_event_controller_focus_new();
    connect_signal<void(GtkEventControllerFocus*)>(focus, "enter", [weak](GtkEventControllerFocus* controller) {
        GtkWidget* scroller = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        if (!scroller)
            return;
        post_idle_once(
            [weak, held = GObjectPtr<GtkWidget>::ref(scroller)] {
                std::shared_ptr<ListRecord> live = weak.lock();
                if (!live || !gtk_widget_has_focus(held.get()))
                    return;
                std::optional<uint32_t> row = first_row_past_headers(*live);
                if (!row)
                    return;
                scroll_list_to(live->view, *row);
                if (GtkWidget* shown = row_item_widget(*live, *row))
                    gtk_widget_child_focus(shown, GTK_DIR_TAB_FORWARD);
            },
            high_priority);
    });
    gtk_widget_add_controller(scrolled, focus);
}

} // namespace

GtkWidget* build_list_view(const ListNodeProps& props, uint64_t node)
{
    auto record = std::make_shared<ListRecord>();
    record->node = node;
    record->model = GObjectPtr<GtkStringList>::adopt(gtk_string_list_new(nullptr));
    record->automatic_height = props.row_height_tag != 0;
    record->reorderable = props.reorderable;
    // A fixed height below 1 (or no number) counts as 1.
    record->row_height = record->automatic_height ? automatic_row_height : std::fmax(props.row_height, 1.0);
    auto outer_holder = std::make_shared<WeakObject>();
    record->outer = outer_holder;

    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    connect_factory(
        factory, "setup", [cells = record->cells, outer_holder, reorderable = props.reorderable](GtkListItem* item) {
            list_item_setup(item, cells, outer_holder, reorderable);
        });
    std::weak_ptr<ListRecord> bound_record = record;
    connect_factory(factory, "bind", [bound_record](GtkListItem* item) {
        if (std::shared_ptr<ListRecord> live = bound_record.lock())
            list_item_bind(item, live);
    });
    connect_factory(
        factory, "unbind", [source = record->source](GtkListItem* item) { list_item_unbind(item, source); });
    connect_factory(factory, "teardown", [source = record->source, cells = record->cells](GtkListItem* item) {
        list_item_teardown(item, source, cells);
    });

    GtkSelectionModel* selection;
    if (props.selectable) {
        GtkSingleSelection* single = gtk_single_selection_new(G_LIST_MODEL(g_object_ref(record->model.get())));
        gtk_single_selection_set_autoselect(single, FALSE);
        gtk_single_selection_set_can_unselect(single, TRUE);
        record->selection = GObjectPtr<GtkSingleSelection>::ref(single);
        std::weak_ptr<ListRecord> weak = record;
        connect_signal<void(GtkSingleSelection*, GParamSpec*)>(
            single, "notify::selected", [weak](GtkSingleSelection*, GParamSpec*) {
                if (auto live = weak.lock())
                    list_selection_notify(live);
            });
        selection = GTK_SELECTION_MODEL(single);
    } else {
        selection = GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(g_object_ref(record->model.get()))));
    }
    GtkWidget* view = gtk_list_view_new(selection, factory);
    record->view = GTK_LIST_VIEW(view);
    watch_layouts(record);
    gtk_list_view_set_single_click_activate(record->view, FALSE);
    install_css_once(t_list_css, list_css);
    gtk_widget_add_css_class(view, "qel-list");
    if (props.separators) {
        install_css_once(t_separators_css, separators_css);
        gtk_widget_add_css_class(view, "qel-separators");
    }
    connect_row_activation(view, node);

    GtkWidget* scrolled = scrolled_around(view);
    pass_focus_past_headers(scrolled, record);
    record->vadjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
    GtkWidget* outer = scrolled;
    if (props.sectioned) {
        outer = build_pinned_overlay(scrolled, *record);
    } else {
        connect_signal<void(GtkAdjustment*)>(record->vadjustment, "value-changed",
            [source = record->source, height = record->row_height](
                GtkAdjustment* adjustment) { track_first_visible_row(adjustment, source, height); });
    }
    // A scroll asked for before the rows were laid out happens once they are.
    std::weak_ptr<ListRecord> weak = record;
    connect_signal<void(GtkAdjustment*)>(record->vadjustment, "changed", [weak](GtkAdjustment*) {
        std::shared_ptr<ListRecord> live = weak.lock();
        if (!live || (!live->pending_scroll && !live->scroll_to_end_pending))
            return;
        std::weak_ptr<ListRecord> again = live;
        post_idle_once(
            [again] {
                if (auto ready = again.lock())
                    list_apply_pending_scroll(*ready, true);
            },
            default_priority);
    });
    if (props.reorderable)
        add_row_drop_target(outer, record);
    outer_holder->set(outer);
    lists().insert(outer, record);
    return outer;
}

GtkWidget* build_tree_view(const TreeNodeProps& props, uint64_t node)
{
    auto record = std::make_shared<TreeRecord>();
    record->node = node;
    record->multi = props.multiple_selection();
    std::weak_ptr<TreeRecord> weak = record;

    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    connect_factory(factory, "setup", [](GtkListItem* item) {
        GtkWidget* expander = gtk_tree_expander_new();
        gtk_tree_expander_set_indent_for_icon(GTK_TREE_EXPANDER(expander), TRUE);
        GtkWidget* cell = new_row_cell();
        gtk_widget_set_hexpand(cell, TRUE);
        gtk_tree_expander_set_child(GTK_TREE_EXPANDER(expander), cell);
        gtk_list_item_set_child(item, expander);
    });
    connect_factory(factory, "bind", [weak](GtkListItem* item) { tree_item_bind(item, weak); });
    connect_factory(factory, "unbind", [weak](GtkListItem* item) { tree_item_unbind(item, weak); });

    GtkWidget* view = gtk_list_view_new(nullptr, factory);
    record->view = GTK_LIST_VIEW(view);
    gtk_list_view_set_single_click_activate(record->view, FALSE);
    connect_row_activation(view, node);
    install_css_once(t_list_css, list_css);
    gtk_widget_add_css_class(view, "qel-list");
    attach_tree_context_gestures(record);
    GtkWidget* scrolled = scrolled_around(view);
    trees().insert(scrolled, record);
    schedule_tree(record, tree_rebuild);
    return scrolled;
}

void list_install_row_source(GtkWidget* outer, std::shared_ptr<const ListRowSource> source)
{
    std::shared_ptr<ListRecord> record = list_record(outer);
    if (!record)
        return;
    std::shared_ptr<const ListRowSource> replaced = std::exchange(*record->source->borrow_mut(), std::move(source));
    schedule_list_reload(record);
}

void tree_install_row_source(GtkWidget* outer, std::shared_ptr<const TreeRowSource> source)
{
    std::shared_ptr<TreeRecord> record = tree_record(outer);
    if (!record)
        return;
    std::shared_ptr<const TreeRowSource> replaced = std::exchange(*record->source->borrow_mut(), std::move(source));
    schedule_tree(record, tree_rebuild);
}

void list_apply_update(GtkWidget* outer, const ListUpdate& update)
{
    std::shared_ptr<ListRecord> record = list_record(outer);
    if (!record)
        return;
    std::weak_ptr<ListRecord> weak = record;
    std::visit(
        [&]<typename U>(const U& change) {
            (void)change;
            if constexpr (std::is_same_v<U, ListUpdate::RowsChanged> || std::is_same_v<U, ListUpdate::Rows>) {
                schedule_list_reload(record);
            } else if constexpr (std::is_same_v<U, ListUpdate::RowHeight>) {
                // The host is held until the idle runs, so its address cannot name another widget by then.
                post_idle_once(
                    [weak, held = change.row_host] {
                        GtkWidget* host = held.gtk();
                        std::shared_ptr<ListRecord> live = weak.lock();
                        if (!live || !host)
                            return;
                        std::shared_ptr<WeakObject> shown = bound_items().get(host).value_or(nullptr);
                        if (GObjectPtr<GObject> item = shown ? shown->get() : GObjectPtr<GObject> {}) {
                            if (GtkWidget* child = gtk_list_item_get_child(GTK_LIST_ITEM(item.get())))
                                gtk_widget_queue_resize(child);
                        }
                        if (live->pinned && live->pinned->cell == host && live->pinned->bound_row) {
                            gtk_widget_queue_resize(host);
                            gtk_widget_queue_allocate(live->pinned->overlay);
                        }
                    },
                    before_next_frame);
            } else if constexpr (std::is_same_v<U,
                                     ListUpdate::ScrollToEnd> || std::is_same_v<U, ListUpdate::ScrollToRow>) {
                if constexpr (std::is_same_v<U, ListUpdate::ScrollToEnd>) {
                    record->scroll_to_end_pending = true;
                    record->pending_scroll.reset();
                } else {
                    record->scroll_to_end_pending = false;
                    record->pending_scroll = qel::saturating_cast<uint32_t>(change.position);
                }
                // At once when the rows are there, else after the next reload brings them.
                post_idle_once(
                    [weak] {
                        if (auto live = weak.lock())
                            list_apply_pending_scroll(*live);
                    },
                    default_priority);
            } else if constexpr (std::is_same_v<U, ListUpdate::Selection>) {
                uint64_t first = change.positions.empty() ? nothing_selected : change.positions.front();
                *record->remembered = first < no_position ? uint32_t(first) : no_position;
                post_idle_once(
                    [weak] {
                        if (auto live = weak.lock())
                            list_restore_selection(*live);
                    },
                    before_next_frame);
            } else {
                // The flag means nothing to a GTK list.
            }
        },
        update.change);
}

void tree_apply_update(GtkWidget* outer, const TreeUpdate& update)
{
    std::shared_ptr<TreeRecord> record = tree_record(outer);
    if (!record)
        return;
    std::visit(
        [&]<typename U>(const U& change) {
            (void)change;
            if constexpr (std::is_same_v<U, TreeUpdate::Refresh>) {
                schedule_tree(record, tree_rebuild);
            } else if constexpr (std::is_same_v<U, TreeUpdate::SetExpanded>) {
                if (change.expanded)
                    record->expanded.borrow_mut()->insert(change.key);
                else
                    record->expanded.borrow_mut()->erase(change.key);
                schedule_tree(record, [](const std::shared_ptr<TreeRecord>& live) { tree_apply_expanded(*live); });
            } else if constexpr (std::is_same_v<U, TreeUpdate::SetSelection>) {
                *record->selected.borrow_mut() = change.keys;
                schedule_tree(record, [](const std::shared_ptr<TreeRecord>& live) { tree_apply_selected(*live); });
            } else {
                uint64_t key = change.key;
                std::weak_ptr<TreeRecord> weak = record;
                post_idle_once([weak, key] {
                    std::shared_ptr<TreeRecord> live = weak.lock();
                    GtkSelectionModel* model = live ? tree_selection_model(live->view) : nullptr;
                    if (!model)
                        return;
                    guint count = g_list_model_get_n_items(G_LIST_MODEL(model));
                    for (guint i = 0; i < count; ++i) {
                        GObjectPtr<GObject> item = list_model_item(G_LIST_MODEL(model), i);
                        bool found = item && GTK_IS_TREE_LIST_ROW(item.get())
                            && tree_row_key(GTK_TREE_LIST_ROW(item.get())) == key;
                        if (found) {
                            scroll_list_to(live->view, i);
                            return;
                        }
                    }
                });
            }
        },
        update.change);
}

GtkListView* list_view_inside(GtkWidget* outer)
{
    if (auto record = list_record(outer))
        return record->view;
    if (auto record = tree_record(outer))
        return record->view;
    return nullptr;
}

std::optional<uint32_t> list_remembered_row(GtkWidget* outer)
{
    std::shared_ptr<ListRecord> record = list_record(outer);
    if (!record || *record->remembered == no_position)
        return std::nullopt;
    return *record->remembered;
}

GtkWidget* list_pinned_cell(GtkWidget* outer)
{
    std::shared_ptr<ListRecord> record = list_record(outer);
    return record && record->pinned ? record->pinned->cell : nullptr;
}

std::optional<uint64_t> list_cell_position(GtkWidget* cell)
{
    return cell_positions().get(cell);
}

std::vector<uint64_t> tree_expanded_keys(GtkWidget* outer)
{
    std::shared_ptr<TreeRecord> record = tree_record(outer);
    if (!record)
        return {};
    std::vector<uint64_t> keys(record->expanded.borrow()->begin(), record->expanded.borrow()->end());
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<uint64_t> tree_selected_keys(GtkWidget* outer)
{
    std::shared_ptr<TreeRecord> record = tree_record(outer);
    return record ? *record->selected.borrow() : std::vector<uint64_t> {};
}

std::optional<RowDrag> current_row_drag()
{
    if (!t_row_drag)
        return std::nullopt;
    // The answer is the list's identity: a list gone answers null.
    GObjectPtr<GObject> list = t_row_drag->list->get();
    return RowDrag { list ? GTK_WIDGET(list.get()) : nullptr, t_row_drag->position };
}

} // namespace qel_toolkit_gtk
