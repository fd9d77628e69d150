#include "qel_toolkit_gtk/nav_views.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/entry_edits.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/panes.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/registries.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <adwaita.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// Halves away from zero, saturated to 32 bits, NaN as 0.
int whole(double value)
{
    return qel::saturating_cast<int>(std::round(value));
}

GtkWidget* pane_cell()
{
    GtkWidget* cell = qel_cell_new(true);
    gtk_widget_set_overflow(cell, GTK_OVERFLOW_HIDDEN);
    return cell;
}

int minimum_width_of(GtkWidget* widget)
{
    int minimum = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
    return minimum;
}

void dispatch_sizes(const std::vector<uint64_t>& nodes, double width, double height)
{
    for (uint64_t node : nodes)
        toolkit_dispatch_event(node, event::Resize { width, height });
}

// ---- Tab view ----

std::optional<std::string> page_key(AdwTabPage* page)
{
    return tab_page_key(adw_tab_page_get_child(page));
}

// A page the user dragged out of its tab view, until another view takes it: where it came from. The page's content
// belongs to its own window's nodes, so a view that takes it hands it straight back and tells its node, which moves
// the tab through the framework. For a page let go outside every window libadwaita asks for a new window: the page's
// own view stands in for that window's, takes the page back in its place, and the framework decides.
struct PageInTransit {
    GObjectPtr<GtkWidget> view;
    GObjectPtr<GtkWidget> bar;
    int position { 0 };
    UpdatingFlag updating;
    bool to_new_window { false };
};

WidgetRegistry<std::shared_ptr<PageInTransit>>& pages_in_transit()
{
    static thread_local WidgetRegistry<std::shared_ptr<PageInTransit>> registry;
    return registry;
}

// The bar's gestures, started by the press that began the drag, never saw its release, which went to the drag: each
// would take the next press on a tab to end that old press, and the tab would not answer it.
void reset_gestures(GtkWidget* widget)
{
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObjectPtr<GObject> controller = adopt_object(static_cast<GObject*>(g_list_model_get_item(controllers, i)));
        if (GTK_IS_GESTURE(controller.get()))
            gtk_event_controller_reset(GTK_EVENT_CONTROLLER(controller.get()));
    }
    g_object_unref(controllers);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        reset_gestures(child);
}

// The view's selected page, by its place, to the node that follows the selection.
void report_selected_page(AdwTabView* view, const SelectionTarget& target)
{
    uint64_t to = *target->borrow();
    AdwTabPage* page = adw_tab_view_get_selected_page(view);
    if (to == 0 || !page)
        return;
    toolkit_dispatch_event(to, event::SelectIndex { uint64_t(adw_tab_view_get_page_position(view, page)) });
}

// Views that took a page in transit, until it goes on, each with the page it showed before. Meanwhile its pages stand
// out of the framework's order, so a selection reported by place would name another tab; the framework still has the
// page shown before selected, and it is shown again once the page has gone on.
WidgetRegistry<std::shared_ptr<WeakObject>>& settling_views()
{
    static thread_local WidgetRegistry<std::shared_ptr<WeakObject>> registry;
    return registry;
}

// Selects the page again if the view still holds it; answers whether it does.
bool select_again(AdwTabView* view, WeakObject& shown)
{
    GObjectPtr<GObject> page = shown.get();
    if (!page)
        return false;
    for (int i = 0; i < adw_tab_view_get_n_pages(view); ++i) {
        if (G_OBJECT(adw_tab_view_get_nth_page(view, i)) == page.get()) {
            adw_tab_view_set_selected_page(view, ADW_TAB_PAGE(page.get()));
            return true;
        }
    }
    return false;
}

void hand_page_back(AdwTabView* view, const UpdatingFlag& updating, const SelectionTarget& target, uint64_t node,
    AdwTabPage* page, int position)
{
    GtkWidget* wrapper = adw_tab_page_get_child(page);
    std::optional<std::shared_ptr<PageInTransit>> transit = pages_in_transit().get(wrapper);
    pages_in_transit().remove(wrapper);
    std::optional<std::string> key = page_key(page);
    if (!transit || !key)
        return;
    AdwTabPage* before = adw_tab_view_get_selected_page(view);
    settling_views().insert(view, std::make_shared<WeakObject>(before == page ? nullptr : before));
    // After the drop has finished with the page.
    post_idle_once([view = GObjectPtr<GtkWidget>::ref(GTK_WIDGET(view)), page = GObjectPtr<AdwTabPage>::ref(page),
                       from = *transit, updating, target, node, key = *key, position] {
        AdwTabView* here_view = ADW_TAB_VIEW(view.get());
        std::shared_ptr<WeakObject> shown
            = settling_views().remove(view.get()).value_or(std::make_shared<WeakObject>());
        bool held = false;
        for (int i = 0; i < adw_tab_view_get_n_pages(here_view) && !held; ++i)
            held = adw_tab_view_get_nth_page(here_view, i) == page.get();
        if (!held)
            return;
        reset_gestures(from->bar.get());
        if (from->to_new_window && from->view.get() == view.get()) {
            bool again = false;
            {
                UpdatingScope here(updating);
                int back = std::min(from->position, adw_tab_view_get_n_pages(here_view) - 1);
                adw_tab_view_reorder_page(here_view, page.get(), back);
                again = select_again(here_view, *shown);
            }
            // In its place again, the page the view shows names its tab.
            if (!again)
                report_selected_page(here_view, target);
            toolkit_dispatch_event(node, event::Named { key, "qel:tab-detach", 0 });
            return;
        }
        {
            AdwTabView* source = ADW_TAB_VIEW(from->view.get());
            WeakObject source_shown(adw_tab_view_get_selected_page(source));
            UpdatingScope here(updating);
            UpdatingScope there(from->updating);
            int back = std::min(from->position, adw_tab_view_get_n_pages(source));
            adw_tab_view_transfer_page(here_view, page.get(), source, back);
            // Both views show what they showed, as their tabs stay selected until the framework moves the tab.
            select_again(here_view, *shown);
            select_again(source, source_shown);
        }
        toolkit_dispatch_event(node, event::Named { key, "qel:tab-transfer", double(position) });
    });
}

// The view a page let go outside every window is to go to: its own, marked so that the page, attached there again,
// goes back to its place and asks its node for a window of its own.
AdwTabView* take_page_for_new_window(AdwTabView* view)
{
    for (const auto& [wrapper, transit] : pages_in_transit().entries()) {
        if (transit->view.get() == GTK_WIDGET(view))
            transit->to_new_window = true;
    }
    return view;
}

// ---- The inline search field ----

// A navigation's search field standing in the node (not in the window's toolbar): an entry, the scopes as a
// drop-down beside it when there are any, and the suggestions in a list that drops down while the entry has focus.
struct InlineSearch {
    GtkWidget* entry { nullptr };
    GtkWidget* scopes { nullptr };
    GtkWidget* popover { nullptr };
    GtkWidget* list { nullptr };
    UpdatingFlag updating { std::make_shared<bool>(false) };
};

constexpr const char* inline_search_key = "qel-inline-search";

InlineSearch* inline_search_of(GtkWidget* host)
{
    return static_cast<InlineSearch*>(g_object_get_data(G_OBJECT(host), inline_search_key));
}

// The entry's own text field holds the focus, not the entry.
bool inline_search_focused(const InlineSearch& search)
{
    GtkRoot* root = gtk_widget_get_root(search.entry);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    return focus && (focus == search.entry || gtk_widget_is_ancestor(focus, search.entry));
}

void inline_search_show_suggestions(InlineSearch& search, const std::vector<std::string>& suggestions)
{
    while (GtkWidget* row = gtk_widget_get_first_child(search.list))
        gtk_list_box_remove(GTK_LIST_BOX(search.list), row);
    for (const std::string& text : suggestions) {
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_list_box_append(GTK_LIST_BOX(search.list), label);
    }
    if (suggestions.empty() || !inline_search_focused(search))
        gtk_popover_popdown(GTK_POPOVER(search.popover));
    else if (gtk_widget_get_mapped(search.entry))
        gtk_popover_popup(GTK_POPOVER(search.popover));
}

// The user's typing goes to the node as changed text and Enter as a submit; what the framework sets is not echoed.
GtkWidget* inline_search_build(GtkWidget* host, const NavSearchSnapshot& snapshot, uint64_t node)
{
    auto* search = new InlineSearch;
    g_object_set_data_full(
        G_OBJECT(host), inline_search_key, search, [](gpointer data) { delete static_cast<InlineSearch*>(data); });
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(bar, "linked");
    gtk_widget_set_margin_start(bar, 6);
    gtk_widget_set_margin_end(bar, 6);
    gtk_widget_set_margin_top(bar, 6);
    gtk_widget_set_margin_bottom(bar, 6);

    search->entry = gtk_search_entry_new();
    gtk_widget_set_hexpand(search->entry, TRUE);
    gtk_editable_set_text(GTK_EDITABLE(search->entry), snapshot.query.c_str());
    if (!snapshot.placeholder.empty())
        g_object_set(search->entry, "placeholder-text", snapshot.placeholder.c_str(), nullptr);
    gtk_box_append(GTK_BOX(bar), search->entry);
    UpdatingFlag updating = search->updating;
    auto edits = EntryEdits::connect(
        GTK_EDITABLE(search->entry), [updating] { return *updating; },
        [node](std::string text) { toolkit_dispatch_event(node, event::TextChanged { std::move(text) }); });
    connect_signal<void(GtkSearchEntry*)>(search->entry, "activate", [edits, node](GtkSearchEntry*) {
        edits->report_held();
        toolkit_dispatch_event(node, event::Submit {});
    });

    if (!snapshot.scopes.empty()) {
        std::vector<const char*> names;
        for (const std::string& scope : snapshot.scopes)
            names.push_back(scope.c_str());
        names.push_back(nullptr);
        search->scopes = gtk_drop_down_new_from_strings(names.data());
        gtk_drop_down_set_selected(GTK_DROP_DOWN(search->scopes), qel::saturating_cast<guint>(snapshot.selected_scope));
        gtk_box_append(GTK_BOX(bar), search->scopes);
    }

    search->list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(search->list), GTK_SELECTION_NONE);
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(search->list), TRUE);
    connect_signal<void(GtkListBox*, GtkListBoxRow*)>(
        search->list, "row-activated", [entry = search->entry](GtkListBox*, GtkListBoxRow* row) {
            GtkWidget* label = gtk_list_box_row_get_child(row);
            if (!GTK_IS_LABEL(label))
                return;
            // Taking a suggestion is typing it.
            gtk_editable_set_text(GTK_EDITABLE(entry), gtk_label_get_text(GTK_LABEL(label)));
            gtk_editable_set_position(GTK_EDITABLE(entry), -1);
            gtk_widget_grab_focus(entry);
        });
    search->popover = gtk_popover_new();
    gtk_popover_set_autohide(GTK_POPOVER(search->popover), FALSE);
    gtk_popover_set_has_arrow(GTK_POPOVER(search->popover), FALSE);
    gtk_popover_set_position(GTK_POPOVER(search->popover), GTK_POS_BOTTOM);
    gtk_popover_set_child(GTK_POPOVER(search->popover), search->list);
    gtk_widget_set_parent(search->popover, search->entry);
    connect_signal<void(GtkWidget*)>(search->entry, "destroy", [popover = search->popover](GtkWidget*) {
        if (gtk_widget_get_parent(popover))
            gtk_widget_unparent(popover);
    });
    // The suggestions go away with the focus.
    GtkEventController* focus = gtk_event_controller_focus_new();
    connect_signal<void(GtkEventControllerFocus*)>(focus, "leave",
        [popover = search->popover](GtkEventControllerFocus*) { gtk_popover_popdown(GTK_POPOVER(popover)); });
    gtk_widget_add_controller(search->entry, focus);
    inline_search_show_suggestions(*search, snapshot.suggestions);
    return bar;
}

void inline_search_apply(GtkWidget* host, const SearchUpdate& update)
{
    InlineSearch* search = inline_search_of(host);
    if (!search)
        return;
    if (auto* text = std::get_if<SearchUpdate::Text>(&update.change)) {
        if (text->text == gtk_editable_get_text(GTK_EDITABLE(search->entry)))
            return;
        UpdatingScope updating(search->updating);
        gtk_editable_set_text(GTK_EDITABLE(search->entry), text->text.c_str());
        gtk_editable_set_position(GTK_EDITABLE(search->entry), -1);
    } else if (auto* scope = std::get_if<SearchUpdate::Scope>(&update.change)) {
        if (search->scopes)
            gtk_drop_down_set_selected(GTK_DROP_DOWN(search->scopes), qel::saturating_cast<guint>(scope->index));
    } else if (auto* suggestions = std::get_if<SearchUpdate::Suggestions>(&update.change)) {
        inline_search_show_suggestions(*search, suggestions->list);
    }
}

// ---- Three-pane navigation ----

void install_nav_pane_report(GtkWidget* host, GtkWidget* pane, uint8_t slot)
{
    auto last = std::make_shared<std::pair<int, int>>(0, 0);
    qel_cell_set_allocate_callback(
        pane, std::make_shared<std::function<void(int, int)>>([host, slot, last](int width, int height) {
            if (*last == std::pair(width, height))
                return;
            *last = { width, height };
            if (width > 0 && height > 0)
                dispatch_sizes(container_slot_nodes(host, slot), width, height);
        }));
}

GtkWidget* build_three_pane(const NavNodeProps& props, uint64_t node)
{
    auto record = std::make_shared<SplitRecord>();
    GtkWidget* sidebar = pane_cell();
    gtk_widget_add_css_class(sidebar, "sidebar-pane");
    gtk_widget_set_size_request(sidebar, 160, -1);
    GtkWidget* content = pane_cell();
    gtk_widget_set_size_request(content, props.has_middle ? whole(std::min(220.0, props.middle_width)) : 220, -1);
    gtk_widget_set_visible(content, props.has_middle && props.middle_shown);
    GtkWidget* detail = pane_cell();
    gtk_widget_set_size_request(detail, 200, -1);

    GtkWidget* inner = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_paned_set_start_child(GTK_PANED(inner), content);
    gtk_paned_set_end_child(GTK_PANED(inner), detail);
    gtk_paned_set_resize_start_child(GTK_PANED(inner), FALSE);
    gtk_paned_set_resize_end_child(GTK_PANED(inner), TRUE);
    gtk_paned_set_shrink_start_child(GTK_PANED(inner), FALSE);
    gtk_paned_set_shrink_end_child(GTK_PANED(inner), FALSE);
    int inner_position = props.has_middle ? whole(props.middle_width) : 300;
    gtk_paned_set_position(GTK_PANED(inner), inner_position);

    GtkWidget* outer = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_paned_set_start_child(GTK_PANED(outer), sidebar);
    gtk_paned_set_end_child(GTK_PANED(outer), inner);
    gtk_paned_set_resize_start_child(GTK_PANED(outer), FALSE);
    gtk_paned_set_resize_end_child(GTK_PANED(outer), TRUE);
    gtk_paned_set_shrink_start_child(GTK_PANED(outer), FALSE);
    gtk_paned_set_shrink_end_child(GTK_PANED(outer), FALSE);
    gtk_paned_set_position(GTK_PANED(outer), 240);

    GtkWidget* host = pane_cell();
    if (props.search && props.search->mode == NavSearchMode::Inline) {
        // The field heads the whole view; the panes share what is left below it.
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_append(GTK_BOX(column), inline_search_build(host, *props.search, node));
        gtk_widget_set_vexpand(outer, TRUE);
        gtk_box_append(GTK_BOX(column), outer);
        gtk_widget_set_parent(column, host);
    } else {
        gtk_widget_set_parent(outer, host);
    }
    record->outer = outer;
    record->inner = inner;
    record->panes = { sidebar, content, detail };
    record->remembered_outer = 240;
    record->remembered_inner = inner_position;
    record->middle_shown = props.has_middle && props.middle_shown;
    register_container(host, record, std::make_shared<bool>(false), 1);
    install_split_hook(host, record);
    for (uint8_t slot = 0; slot < 3; ++slot)
        install_nav_pane_report(host, record->panes[slot], slot);

    std::weak_ptr<SplitRecord> weak = record;
    connect_signal<void(GtkPaned*, GParamSpec*)>(outer, "notify::position", [weak](GtkPaned*, GParamSpec*) {
        if (auto alive = weak.lock())
            limit_outer_divider(*alive);
    });
    double minimum_middle = props.has_middle ? std::min(220.0, props.middle_width) : 220.0;
    connect_signal<void(GtkPaned*, GParamSpec*)>(
        inner, "notify::position", [weak, minimum_middle](GtkPaned*, GParamSpec*) {
            if (auto alive = weak.lock())
                limit_inner_divider(*alive, minimum_middle);
        });
    return host;
}

// Moves a divider on idle: the correction happens inside "notify::position" of the same paned.
void set_position_later(GtkWidget* paned, int position)
{
    auto weak = std::make_shared<WeakObject>(paned);
    post_idle_once([weak, position] {
        if (GObjectPtr<GObject> alive = weak->get())
            gtk_paned_set_position(GTK_PANED(alive.get()), position);
    });
}

// ---- View stack ----

GtkWidget* build_view_switcher(uint64_t node)
{
    (void)node;
    GtkWidget* stack = adw_view_stack_new();
    gtk_widget_set_vexpand(stack, TRUE);
    GtkWidget* switcher = adw_view_switcher_new();
    adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_WIDE);
    adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_STACK(stack));
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(switcher, 6);
    gtk_widget_set_margin_bottom(switcher, 6);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), switcher);
    gtk_box_append(GTK_BOX(box), stack);
    auto record = std::make_shared<StackRecord>();
    record->stack = stack;
    record->switcher = switcher;
    auto updating = std::make_shared<bool>(false);
    register_container(box, record, updating);
    SelectionTarget target = record->selection_target;
    connect_signal<void(AdwViewStack*, GParamSpec*)>(
        stack, "notify::visible-child-name", [updating, target](AdwViewStack* view, GParamSpec*) {
            if (*updating)
                return;
            uint64_t to = *target->borrow();
            const char* name = adw_view_stack_get_visible_child_name(view);
            std::optional<uint64_t> position = name ? stack_page_position(name) : std::nullopt;
            if (to != 0 && position)
                toolkit_dispatch_event(to, event::SelectIndex { *position });
        });
    return box;
}

// ---- Inspector and split ----

struct InspectorLayout {
    std::shared_ptr<PanePair> pair; // panes: {content, inspector}
    double width { 280 };
    bool at_end { true };
    bool shown { false };
    bool placed { false };
};

struct SplitLayout {
    std::shared_ptr<PanePair> pair; // panes: {start, end}
    uint64_t node { 0 };
    double fraction { 0.5 };
    double minimum { 80 };
    bool placed { false };
    bool placing { false };
};

WidgetRegistry<std::shared_ptr<qel::BorrowCell<InspectorLayout>>>& inspectors()
{
    static thread_local WidgetRegistry<std::shared_ptr<qel::BorrowCell<InspectorLayout>>> registry;
    return registry;
}

WidgetRegistry<std::shared_ptr<qel::BorrowCell<SplitLayout>>>& splits()
{
    static thread_local WidgetRegistry<std::shared_ptr<qel::BorrowCell<SplitLayout>>> registry;
    return registry;
}

std::vector<uint64_t> pair_slot_nodes(PanePair& pair, uint8_t slot)
{
    std::vector<uint64_t> nodes;
    for (const PaneChild& entry : *pair.children.borrow())
        if (entry.slot == slot)
            nodes.push_back(entry.node);
    return nodes;
}

void install_pane_report(const std::shared_ptr<PanePair>& pair, uint8_t slot)
{
    auto last = std::make_shared<std::pair<int, int>>(0, 0);
    std::weak_ptr<PanePair> weak = pair;
    qel_cell_set_allocate_callback(
        pair->panes[slot], std::make_shared<std::function<void(int, int)>>([weak, slot, last](int width, int height) {
            if (width <= 0 || height <= 0 || *last == std::pair(width, height))
                return;
            *last = { width, height };
            if (auto alive = weak.lock())
                dispatch_sizes(pair_slot_nodes(*alive, slot), width, height);
        }));
}

// Both panes at least the minimum along the orientation.
void split_set_min_size(SplitLayout& split)
{
    int size = whole(split.minimum);
    bool vertical = gtk_orientable_get_orientation(GTK_ORIENTABLE(split.pair->paned)) == GTK_ORIENTATION_VERTICAL;
    for (GtkWidget* pane : split.pair->panes)
        gtk_widget_set_size_request(pane, vertical ? -1 : size, vertical ? size : -1);
}

int split_extent(GtkWidget* paned)
{
    bool vertical = gtk_orientable_get_orientation(GTK_ORIENTABLE(paned)) == GTK_ORIENTATION_VERTICAL;
    return std::max((vertical ? gtk_widget_get_height(paned) : gtk_widget_get_width(paned)) - 1, 0);
}

void split_place_divider_now(qel::BorrowCell<SplitLayout>& cell, int extent)
{
    GtkWidget* paned = nullptr;
    int position = 0;
    {
        auto split = cell.borrow_mut();
        if (extent <= 0)
            return;
        split->placing = true;
        paned = split->pair->paned;
        position = whole(double(extent) * split->fraction);
    }
    gtk_paned_set_position(GTK_PANED(paned), position);
    auto split = cell.borrow_mut();
    split->placed = true;
    split->placing = false;
}

void report_divider_fraction(qel::BorrowCell<SplitLayout>& cell)
{
    if (cell.is_borrowed())
        return;
    uint64_t node = 0;
    double fraction = 0;
    {
        auto split = cell.borrow_mut();
        if (!split->placed || split->placing)
            return;
        int extent = split_extent(split->pair->paned);
        if (extent == 0)
            return;
        fraction = std::clamp(double(gtk_paned_get_position(GTK_PANED(split->pair->paned))) / extent, 0.0, 1.0);
        if (std::fabs(fraction - split->fraction) <= 0.0001)
            return;
        split->fraction = fraction;
        node = split->node;
    }
    toolkit_dispatch_event(node, event::RangeValue { fraction });
}

// Inspector sizes: the inspector pane at its width, the content pane at the rest.
void inspector_report_sizes(GtkWidget* host)
{
    auto entry = inspectors().get(host);
    if (!entry)
        return;
    int width = gtk_widget_get_width(host);
    int height = gtk_widget_get_height(host);
    if (width < 1 || height < 1)
        return;
    std::vector<std::pair<uint64_t, double>> sizes;
    {
        auto inspector = (*entry)->borrow();
        GtkWidget* pane = inspector->pair->panes[1];
        int current = gtk_widget_get_width(pane);
        double side = inspector->shown && current > 0 ? double(current) : inspector->width;
        double main = std::max(double(width) - (inspector->shown ? side + 1 : 0), 0.0);
        for (const PaneChild& child : *inspector->pair->children.borrow())
            sizes.emplace_back(child.node, child.slot == 1 ? side : main);
    }
    for (auto [node, w] : sizes)
        toolkit_dispatch_event(node, event::Resize { w, double(height) });
}

// ---- Covers ----

WidgetRegistry<bool>& half_height_covers()
{
    static thread_local WidgetRegistry<bool> registry;
    return registry;
}

// A shown cover is modal in its window: what lies beneath the topmost one takes no keyboard focus, so keys typed go
// into the cover and never to a page or field it hides. The focus the window had before its first cover comes back
// when its last goes, unless a widget beneath asked for the focus meanwhile: that one takes it then.
struct CoverFocus {
    bool covered { false };
    WeakObject before;
    WeakObject wanted;
    // The widgets beneath whose focus was turned off here, to be turned on again.
    std::vector<std::unique_ptr<WeakObject>> held_back;
};

// The layers covers are shown in, one per window (the fixed container at its root), each with its covers' focus.
WidgetRegistry<std::shared_ptr<CoverFocus>>& cover_layers()
{
    static thread_local WidgetRegistry<std::shared_ptr<CoverFocus>> registry;
    return registry;
}

// The main window's layer, which takes a cover that lies in no window yet.
WeakObject& main_cover_layer()
{
    static thread_local WeakObject layer;
    return layer;
}

// The layer each cover was last shown in: hidden, a cover lies in no window, and is shown in that one again.
WidgetRegistry<std::shared_ptr<WeakObject>>& cover_homes()
{
    static thread_local WidgetRegistry<std::shared_ptr<WeakObject>> registry;
    return registry;
}

// The layer of the window the widget lies in.
GtkWidget* layer_above(GtkWidget* widget)
{
    for (GtkWidget* at = widget; at; at = gtk_widget_get_parent(at)) {
        if (cover_layers().contains(at))
            return at;
    }
    return nullptr;
}

// Where the cover is shown: in the layer of the window it lies in, else the one it was shown in last, else the main
// window's. The layer lives in its window; a weak reference only says whether it still does.
GtkWidget* layer_of_cover(GtkWidget* cover)
{
    if (GtkWidget* parent = gtk_widget_get_parent(cover)) {
        if (GtkWidget* layer = layer_above(parent)) {
            cover_homes().insert(cover, std::make_shared<WeakObject>(layer));
            return layer;
        }
    }
    GObjectPtr<GObject> layer;
    if (auto home = cover_homes().get(cover))
        layer = (*home)->get();
    if (!layer)
        layer = main_cover_layer().get();
    return layer ? GTK_WIDGET(layer.get()) : nullptr;
}

std::pair<double, double> cover_frame(GtkWidget* cover, double height)
{
    if (half_height_covers().contains(cover)) {
        double h = std::floor(height * 0.5);
        return { height - h, h };
    }
    return { 0, height };
}

// How a shown cover lies: in the window's background, or see-through with an optional colour.
struct CoverLook {
    bool background { false };
    std::optional<Rgba> colour;
};

GtkWidget* topmost_cover(GtkWidget* layer)
{
    auto open = toolkit_state().floating_stack.borrow();
    for (auto entry = open->rbegin(); entry != open->rend(); ++entry) {
        if (gtk_widget_get_parent(entry->first) == layer)
            return entry->first;
    }
    return nullptr;
}

bool focus_inside(GtkWidget* focus, GtkWidget* cover)
{
    return focus && (focus == cover || gtk_widget_is_ancestor(focus, cover));
}

// Moves the keyboard into the cover, to its first widget that takes it, unless it is there already. Until the cover has
// such a widget the window keeps no focus at all.
bool focus_into(GtkWidget* cover)
{
    GtkRoot* root = gtk_widget_get_root(cover);
    if (!root)
        return false;
    if (focus_inside(gtk_root_get_focus(root), cover))
        return true;
    gtk_root_set_focus(root, nullptr);
    return gtk_widget_child_focus(cover, GTK_DIR_TAB_FORWARD);
}

// Gives the widget the focus when it still lies, shown, in the layer's window.
bool focus_back(GtkWidget* layer, const GObjectPtr<GObject>& object)
{
    GtkWidget* widget = object ? GTK_WIDGET(object.get()) : nullptr;
    if (!widget || gtk_widget_get_root(widget) != gtk_widget_get_root(layer) || !gtk_widget_get_mapped(widget))
        return false;
    gtk_widget_grab_focus(widget);
    return true;
}

void update_cover_focus(GtkWidget* layer)
{
    std::optional<std::shared_ptr<CoverFocus>> found = cover_layers().get(layer);
    if (!found)
        return;
    CoverFocus& state = **found;
    for (auto& held : state.held_back) {
        if (GObjectPtr<GObject> widget = held->get())
            gtk_widget_set_can_focus(GTK_WIDGET(widget.get()), TRUE);
    }
    state.held_back.clear();
    GtkWidget* top = topmost_cover(layer);
    if (!top) {
        if (!std::exchange(state.covered, false))
            return;
        GObjectPtr<GObject> wanted = state.wanted.get();
        GObjectPtr<GObject> before = state.before.get();
        state.wanted.set(nullptr);
        state.before.set(nullptr);
        if (!focus_back(layer, wanted))
            focus_back(layer, before);
        return;
    }
    if (!std::exchange(state.covered, true)) {
        GtkRoot* root = gtk_widget_get_root(layer);
        state.before.set(root ? gtk_root_get_focus(root) : nullptr);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(layer); child; child = gtk_widget_get_next_sibling(child)) {
        if (child == top || !gtk_widget_get_can_focus(child))
            continue;
        gtk_widget_set_can_focus(child, FALSE);
        state.held_back.push_back(std::make_unique<WeakObject>(child));
    }
    // A widget that asked for the focus in a cover beneath gets it once that cover is on top.
    if (GObjectPtr<GObject> wanted = state.wanted.get(); wanted && focus_inside(GTK_WIDGET(wanted.get()), top)) {
        state.wanted.set(nullptr);
        if (focus_back(layer, wanted))
            return;
    }
    if (focus_into(top))
        return;
    // The cover's content is often built as it is shown: the keyboard goes in once it is there.
    auto weak_cover = std::make_shared<WeakObject>(top);
    auto weak_layer = std::make_shared<WeakObject>(layer);
    post_idle_once([weak_cover, weak_layer] {
        GObjectPtr<GObject> cover = weak_cover->get();
        GObjectPtr<GObject> layer = weak_layer->get();
        if (cover && layer && topmost_cover(GTK_WIDGET(layer.get())) == GTK_WIDGET(cover.get()))
            focus_into(GTK_WIDGET(cover.get()));
    });
}

void cover_show(GtkWidget* cover, const CoverLook& show)
{
    if (show.background)
        gtk_widget_add_css_class(cover, "background");
    else
        gtk_widget_remove_css_class(cover, "background");
    apply_surface_style(cover, show.colour, false, 0);
    GtkWidget* layer = layer_of_cover(cover);
    if (!layer)
        return;
    // Held while it moves: leaving its parent may drop the last other reference.
    GObjectPtr<GtkWidget> held = GObjectPtr<GtkWidget>::ref(cover);
    if (GtkWidget* parent = gtk_widget_get_parent(cover)) {
        if (is_qel_fixed(parent))
            qel_fixed_remove(parent, cover);
        else
            gtk_widget_unparent(cover);
    }
    double width = gtk_widget_get_width(layer);
    double height = gtk_widget_get_height(layer);
    auto [y, h] = cover_frame(cover, height);
    qel_fixed_put(layer, cover, 0, y);
    qel_fixed_set_child_size(layer, cover, whole(width), whole(h));
    gtk_widget_set_visible(cover, TRUE);
    uint64_t node = toolkit_state().widget_node_ids.get(cover).value_or(0);
    {
        // Shown again, the cover moves to the top.
        auto open = toolkit_state().floating_stack.borrow_mut();
        std::erase_if(*open, [&](const auto& entry) { return entry.first == cover; });
        open->emplace_back(cover, node);
    }
    update_cover_focus(layer);
    toolkit_dispatch_event(node, event::Resize { width, h });
}

void cover_hide(GtkWidget* cover)
{
    gtk_widget_set_visible(cover, FALSE);
    GtkWidget* parent = gtk_widget_get_parent(cover);
    GtkWidget* layer = parent && cover_layers().contains(parent) ? parent : nullptr;
    if (layer)
        qel_fixed_remove(layer, cover);
    std::erase_if(
        *toolkit_state().floating_stack.borrow_mut(), [&](const auto& entry) { return entry.first == cover; });
    if (layer)
        update_cover_focus(layer);
    toolkit_dispatch_event(toolkit_state().widget_node_ids.get(cover).value_or(0), event::Empty50 {});
}

} // namespace

std::optional<uint64_t> stack_page_position(std::string_view name)
{
    if (name.size() < 2 || name[0] != 'p')
        return std::nullopt;
    std::string_view digits = name.substr(1);
    if (digits[0] == '+')
        digits.remove_prefix(1);
    uint64_t n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || error != std::errc {} || end != digits.data() + digits.size() || n == 0)
        return std::nullopt;
    return n - 1;
}

GtkWidget* tab_view_build(
    uint64_t node, const NavTabStrip& strip, const UpdatingFlag& updating, std::shared_ptr<TabRecord>& out)
{
    auto record = std::make_shared<TabRecord>();
    GtkWidget* view = GTK_WIDGET(adw_tab_view_new());
    gtk_widget_set_vexpand(view, TRUE);
    GtkWidget* bar = GTK_WIDGET(adw_tab_bar_new());
    adw_tab_bar_set_view(ADW_TAB_BAR(bar), ADW_TAB_VIEW(view));
    adw_tab_bar_set_autohide(ADW_TAB_BAR(bar), FALSE);
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* accessory = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_visible(accessory, FALSE);
    gtk_box_append(GTK_BOX(outer), accessory);
    gtk_box_append(GTK_BOX(outer), bar);
    gtk_box_append(GTK_BOX(outer), view);
    record->tab_bar = bar;
    record->tab_view = view;
    record->accessory = accessory;
    record->menu_model = GObjectPtr<GMenu>::adopt(g_menu_new());
    record->menu_actions = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());

    // The strip's first text labels the new-tab button; its flag asks for the button.
    if (strip.offers_new_tab()) {
        GtkWidget* button = gtk_button_new_from_icon_name("list-add-symbolic");
        gtk_widget_set_tooltip_text(button, strip.first.c_str());
        accessible_set_label(button, strip.first);
        connect_signal<void(GtkButton*)>(button, "clicked", [node](GtkButton*) {
            toolkit_dispatch_event(node, event::Named { {}, "qel:tab-new", 0 });
        });
        // The tab bar lets the Tab order reach its tabs and never its action widgets: focusable, the button would be a
        // control no key reaches. The toolbar's new-tab button is the one the keys find.
        gtk_widget_set_focusable(button, FALSE);
        adw_tab_bar_set_end_action_widget(ADW_TAB_BAR(bar), button);
    }

    std::weak_ptr<TabRecord> weak = record;
    connect_signal<void(AdwTabView*, GParamSpec*)>(
        view, "notify::selected-page", [updating, target = record->selection_target](AdwTabView* v, GParamSpec*) {
            if (!*updating && !settling_views().contains(v))
                report_selected_page(v, target);
        });
    // Closing is the framework's decision: the page stays until its node goes, which closes it with the flag set.
    connect_signal<gboolean(AdwTabView*, AdwTabPage*)>(
        view, "close-page", gboolean(FALSE), [updating, weak, node](AdwTabView* v, AdwTabPage* page) {
            if (*updating)
                return gboolean(FALSE);
            adw_tab_view_close_page_finish(v, page, FALSE);
            auto tabs = weak.lock();
            std::optional<std::string> key = tabs && !*updating ? page_key(page) : std::nullopt;
            if (key)
                toolkit_dispatch_event(node, event::Named { std::move(*key), "qel:tab-close", 0 });
            return gboolean(TRUE);
        });
    // A tab's menu is asked for as it opens; its actions stay in place until the next one opens, as an item may be
    // activated after the menu has closed.
    // The group stands on the bar from the start: a menu's popover finds only the groups its ancestors had when it was
    // made.
    gtk_widget_insert_action_group(bar, "qelmenu", G_ACTION_GROUP(record->menu_actions.get()));
    connect_signal<void(AdwTabView*, AdwTabPage*)>(view, "setup-menu", [weak](AdwTabView*, AdwTabPage* page) {
        auto tabs = weak.lock();
        std::optional<std::string> key = page && tabs ? page_key(page) : std::nullopt;
        if (!key || !tabs->menus)
            return;
        std::vector<MenuEntry> entries = tabs->menus->entries(*key);
        GSimpleActionGroup* group = tabs->menu_actions.get();
        if (gchar** names = g_action_group_list_actions(G_ACTION_GROUP(group))) {
            for (gchar** name = names; *name; ++name)
                g_action_map_remove_action(G_ACTION_MAP(group), *name);
            g_strfreev(names);
        }
        GObjectPtr<GMenu> built = menu_model_build(entries, group);
        g_menu_remove_all(tabs->menu_model.get());
        g_menu_append_section(tabs->menu_model.get(), nullptr, G_MENU_MODEL(built.get()));
    });
    // A drag between windows moves the page natively; the framework decides instead (see PageInTransit).
    end_desktop_drops_as_drops_on_no_target();
    connect_signal<AdwTabView*(AdwTabView*)>(view, "create-window", static_cast<AdwTabView*>(nullptr),
        [](AdwTabView* v) { return take_page_for_new_window(v); });
    connect_signal<void(AdwTabView*, AdwTabPage*, int)>(
        view, "page-detached", [updating, bar](AdwTabView* v, AdwTabPage* page, int position) {
            // A view taken out of its window lets its pages go as it is freed, the strip beside it perhaps already
            // gone: only a page dragged out of a shown view is in transit.
            if (*updating || !gtk_widget_get_root(GTK_WIDGET(v)))
                return;
            pages_in_transit().insert(adw_tab_page_get_child(page),
                std::make_shared<PageInTransit>(PageInTransit {
                    GObjectPtr<GtkWidget>::ref(GTK_WIDGET(v)), GObjectPtr<GtkWidget>::ref(bar), position, updating }));
        });
    connect_signal<void(AdwTabView*, AdwTabPage*, int)>(view, "page-attached",
        [updating, target = record->selection_target, node](AdwTabView* v, AdwTabPage* page, int position) {
            if (!*updating)
                hand_page_back(v, updating, target, node, page, position);
        });
    connect_signal<void(AdwTabView*, AdwTabPage*, int)>(
        view, "page-reordered", [updating, weak, node](AdwTabView*, AdwTabPage* page, int position) {
            if (*updating)
                return;
            auto tabs = weak.lock();
            if (auto key = tabs ? page_key(page) : std::nullopt)
                toolkit_dispatch_event(node, event::Named { std::move(*key), "qel:tab-move", double(position) });
        });
    out = record;
    return outer;
}

GtkWidget* build_nav_node(const NavNodeProps& nav, uint64_t node)
{
    if (nav.tabs) {
        auto updating = std::make_shared<bool>(false);
        std::shared_ptr<TabRecord> record;
        GtkWidget* outer = tab_view_build(node, *nav.tabs, updating, record);
        register_container(outer, record, updating);
        return outer;
    }
    if (is_switcher(nav.presentation))
        return build_view_switcher(node);
    if (nav.presentation == NavPresentation::Stacked) {
        GtkWidget* view = adw_compat::navigation_view_new();
        auto record = std::make_shared<NavigationRecord>();
        record->view = view;
        auto updating = std::make_shared<bool>(false);
        register_container(view, record, updating);
        connect_navigation_popped(view, node, updating);
        return view;
    }
    return build_three_pane(nav, node);
}

GtkWidget* build_nav_page(const NavPageProps& props, uint64_t node)
{
    GtkWidget* page = qel_fixed_new();
    toolkit_state().natively_placed.insert(page, node);
    NavPageRole role = props.role;
    set_widget_title(page, props.title);
    // The pane slots are the roles' numbers; a byte past the last is a page of the content pane.
    set_pane_slot(page, std::min<uint8_t>(uint8_t(role), uint8_t(NavPageRole::Page)));
    return page;
}

void nav_node_apply(GtkWidget* widget, const NavPageLabels& labels)
{
    uint64_t node = toolkit_state().widget_node_ids.get(widget).value_or(0);
    refresh_container_metadata(widget, node, labels.titles, labels.icons, labels.keys);
}

void nav_node_apply(GtkWidget* widget, const NavTabMenus& menus)
{
    set_tab_menus(widget, menus);
}

void nav_node_apply(GtkWidget* widget, const NavHoldValue& hold)
{
    run_container_command(widget, { ContainerCommand::BlockBack { hold.held != 0 } });
}

void nav_node_apply(GtkWidget* widget, const SearchUpdate& search)
{
    inline_search_apply(widget, search);
}

void nav_node_apply(GtkWidget* widget, bool shown)
{
    // A plain flag, as flagged content pushes it: the stack's bar.
    set_navigation_bar_visible(widget, shown);
}

void nav_node_apply(GtkWidget* widget, const NavNodeValue& value)
{
    std::visit(
        [&]<typename C>(const C& change) {
            if constexpr (std::is_same_v<C, NavNodeValue::Pop>)
                run_container_command(widget, { ContainerCommand::Pop {} });
            else if constexpr (std::is_same_v<C, NavNodeValue::Show>)
                run_container_command(widget, { ContainerCommand::SelectPage { change.index } });
            else if constexpr (std::is_same_v<C, NavNodeValue::Middle>)
                run_container_command(widget, { ContainerCommand::ShowMiddlePane { change.shown } });
            else if constexpr (std::is_same_v<C, NavNodeValue::Reorder>)
                reorder_container_children(widget, change.former);
            else if constexpr (std::is_same_v<C, NavNodeValue::Pushed>)
                set_top_page_title(widget, change.title);
            else if constexpr (std::is_same_v<C, NavNodeValue::Title>)
                set_navigation_title(widget, change.text);
            else if constexpr (std::is_same_v<C, NavNodeValue::Gated>)
                set_navigation_content_shown(widget, change.open);
            else if constexpr (std::is_same_v<C, NavNodeValue::Presentation>)
                set_navigation_presentation(widget, change.presentation);
            else if constexpr (std::is_same_v<C, NavNodeValue::TabBar>)
                set_navigation_bar_visible(widget, change.shown);
        },
        value.change);
}

GtkWidget* build_inspector(const InspectorProps& p)
{
    GtkWidget* content = pane_cell();
    GtkWidget* side = pane_cell();
    gtk_widget_set_size_request(side, whole(std::min(p.width, 160.0)), -1);
    gtk_widget_set_visible(side, p.shown);
    GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_paned_set_start_child(GTK_PANED(paned), p.at_start ? side : content);
    gtk_paned_set_end_child(GTK_PANED(paned), p.at_start ? content : side);
    gtk_paned_set_resize_start_child(GTK_PANED(paned), p.at_start);
    gtk_paned_set_resize_end_child(GTK_PANED(paned), !p.at_start);
    gtk_paned_set_shrink_start_child(GTK_PANED(paned), FALSE);
    gtk_paned_set_shrink_end_child(GTK_PANED(paned), FALSE);
    GtkWidget* host = pane_cell();
    gtk_widget_set_parent(paned, host);
    auto pair = std::make_shared<PanePair>();
    pair->paned = paned;
    pair->panes = { content, side };
    register_pane_pair(host, pair);
    auto record = std::make_shared<qel::BorrowCell<InspectorLayout>>(
        InspectorLayout { pair, p.width, !p.at_start, p.shown, false });
    inspectors().insert(host, record);
    if (p.at_start)
        gtk_paned_set_position(GTK_PANED(paned), whole(p.width));
    install_pane_report(pair, 0);
    install_pane_report(pair, 1);
    // The divider is placed once, at the first allocation with room.
    std::weak_ptr<qel::BorrowCell<InspectorLayout>> weak = record;
    qel_cell_set_allocate_callback(host, std::make_shared<std::function<void(int, int)>>([weak](int width, int) {
        auto alive = weak.lock();
        if (!alive || alive->is_borrowed())
            return;
        GtkWidget* paned = nullptr;
        int position = 0;
        {
            auto inspector = alive->borrow_mut();
            if (inspector->placed)
                return;
            inspector->placed = true;
            int w = whole(inspector->width);
            if (inspector->at_end) {
                if (width < 1)
                    return;
                position = std::max(width - w - 1, 0);
            } else {
                position = w;
            }
            paned = inspector->pair->paned;
        }
        gtk_paned_set_position(GTK_PANED(paned), position);
    }));
    connect_signal<void(GtkPaned*, GParamSpec*)>(paned, "notify::position", [weak](GtkPaned*, GParamSpec*) {
        auto alive = weak.lock();
        if (!alive || alive->is_borrowed())
            return;
        auto inspector = alive->borrow_mut();
        int current = gtk_widget_get_width(inspector->pair->panes[1]);
        if (inspector->shown && current > 0)
            inspector->width = current;
    });
    return host;
}

void inspector_apply(GtkWidget* widget, const InspectorShown& shown)
{
    auto entry = inspectors().get(widget);
    if (!entry)
        return;
    GtkWidget* side = nullptr;
    GtkWidget* paned = nullptr;
    bool at_end = true;
    {
        auto inspector = (*entry)->borrow_mut();
        inspector->shown = shown.shown;
        side = inspector->pair->panes[1];
        paned = inspector->pair->paned;
        at_end = inspector->at_end;
    }
    gtk_widget_set_visible(side, shown.shown);
    if (shown.shown) {
        int width = gtk_widget_get_width(widget);
        int w = whole((*entry)->borrow()->width);
        if (!at_end)
            gtk_paned_set_position(GTK_PANED(paned), w);
        else if (width > 0)
            gtk_paned_set_position(GTK_PANED(paned), std::max(width - w - 1, 0));
    }
    auto weak = std::make_shared<WeakObject>(widget);
    post_idle_once([weak] {
        if (GObjectPtr<GObject> alive = weak->get())
            inspector_report_sizes(GTK_WIDGET(alive.get()));
    });
}

GtkWidget* build_split(const SplitProps& p, uint64_t node)
{
    GtkWidget* start = pane_cell();
    GtkWidget* end = pane_cell();
    GtkWidget* paned = gtk_paned_new(p.vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
    gtk_paned_set_start_child(GTK_PANED(paned), start);
    gtk_paned_set_end_child(GTK_PANED(paned), end);
    gtk_paned_set_resize_start_child(GTK_PANED(paned), TRUE);
    gtk_paned_set_resize_end_child(GTK_PANED(paned), TRUE);
    gtk_paned_set_shrink_start_child(GTK_PANED(paned), FALSE);
    gtk_paned_set_shrink_end_child(GTK_PANED(paned), FALSE);
    GtkWidget* host = pane_cell();
    gtk_widget_set_parent(paned, host);
    auto pair = std::make_shared<PanePair>();
    pair->paned = paned;
    pair->panes = { start, end };
    register_pane_pair(host, pair);
    double fraction = std::isnan(p.fraction) ? 0.5 : std::clamp(p.fraction, 0.0, 1.0);
    auto record = std::make_shared<qel::BorrowCell<SplitLayout>>(SplitLayout { pair, node, fraction, p.minimum_size });
    split_set_min_size(*record->borrow_mut());
    splits().insert(host, record);
    install_pane_report(pair, 0);
    install_pane_report(pair, 1);
    std::weak_ptr<qel::BorrowCell<SplitLayout>> weak = record;
    qel_cell_set_allocate_callback(host, std::make_shared<std::function<void(int, int)>>([weak](int width, int height) {
        auto alive = weak.lock();
        if (!alive || alive->is_borrowed() || alive->borrow()->placed)
            return;
        bool vertical
            = gtk_orientable_get_orientation(GTK_ORIENTABLE(alive->borrow()->pair->paned)) == GTK_ORIENTATION_VERTICAL;
        split_place_divider_now(*alive, std::max((vertical ? height : width) - 1, 0));
    }));
    connect_signal<void(GtkPaned*, GParamSpec*)>(paned, "notify::position", [weak](GtkPaned*, GParamSpec*) {
        if (auto alive = weak.lock())
            report_divider_fraction(*alive);
    });
    return host;
}

void split_apply(GtkWidget* widget, const SplitChange& change)
{
    auto entry = splits().get(widget);
    if (!entry)
        return;
    auto& cell = **entry;
    if (auto* orientation = std::get_if<SplitChange::Orientation>(&change.change)) {
        GtkWidget* paned = cell.borrow()->pair->paned;
        gtk_orientable_set_orientation(
            GTK_ORIENTABLE(paned), orientation->vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
        split_set_min_size(*cell.borrow_mut());
    } else if (auto* fraction = std::get_if<SplitChange::Fraction>(&change.change)) {
        cell.borrow_mut()->fraction = std::isnan(fraction->fraction) ? 0.0 : std::clamp(fraction->fraction, 0.0, 1.0);
    }
    bool placed = cell.borrow()->placed;
    GtkWidget* paned = cell.borrow()->pair->paned;
    if (placed)
        split_place_divider_now(cell, split_extent(paned));
}

std::optional<double> split_fraction(GtkWidget* widget)
{
    auto entry = splits().get(widget);
    if (!entry)
        return std::nullopt;
    return (*entry)->borrow()->fraction;
}

GtkWidget* build_pane(const PaneProps& props, uint64_t node)
{
    GtkWidget* pane = qel_fixed_new();
    pane_slot_register(pane, node, props.side != PaneSide::First ? 1 : 0);
    return pane;
}

GtkWidget* cover_widget()
{
    GtkWidget* cover = qel_fixed_new();
    gtk_widget_set_visible(cover, FALSE);
    return cover;
}

GtkWidget* build_cover(const CoverProps& props)
{
    GtkWidget* cover = cover_widget();
    // The cover piece's three flags: a sheet, the lower half, large.
    bool half_height = props.bottom_half != 0;
    bool dismissable = props.sheet != 0 || props.large != 0;
    if (half_height)
        half_height_covers().insert(cover, true);
    else if (dismissable)
        toolkit_state().escape_dismissable.insert(cover, true);
    return cover;
}

void cover_apply(GtkWidget* widget, const CoverUpdate& update)
{
    // A frame carries the colour the cover lies in; none, or the all-zero frame, shows it see-through. The core's
    // flag needs nothing native.
    if (auto* present = std::get_if<cover_update::Present>(&update.change)) {
        CoverLook show { false, std::nullopt };
        if (present->frame && *present->frame != CoverFrame {}) {
            const auto& w = present->frame->words;
            show = { true, Rgba { w[0], w[1], w[2], w[3] } };
        }
        cover_show(widget, show);
    } else if (std::holds_alternative<cover_update::Dismiss>(update.change)) {
        cover_hide(widget);
    }
}

void covers_relayout(GtkWidget* layer, double width, double height)
{
    std::vector<std::tuple<uint64_t, double>> reports;
    {
        auto open = toolkit_state().floating_stack.borrow();
        for (const auto& [cover, node] : *open) {
            if (gtk_widget_get_parent(cover) != layer)
                continue;
            auto [y, h] = cover_frame(cover, height);
            qel_fixed_move(layer, cover, 0, y);
            qel_fixed_set_child_size(layer, cover, whole(width), whole(h));
            reports.emplace_back(node, h);
        }
    }
    for (auto [node, h] : reports)
        toolkit_dispatch_event(node, event::Resize { width, h });
}

bool is_shown_cover(GtkWidget* widget)
{
    auto open = toolkit_state().floating_stack.borrow();
    return std::any_of(open->begin(), open->end(), [&](const auto& entry) { return entry.first == widget; });
}

void set_cover_layer(GtkWidget* fixed, bool main_window)
{
    if (!cover_layers().contains(fixed))
        cover_layers().insert(fixed, std::make_shared<CoverFocus>());
    if (main_window)
        main_cover_layer().set(fixed);
}

bool escape_dismisses_cover(GtkWidget* window)
{
    std::optional<std::pair<GtkWidget*, uint64_t>> top;
    {
        auto open = toolkit_state().floating_stack.borrow();
        for (auto entry = open->rbegin(); entry != open->rend() && !top; ++entry) {
            if (GTK_WIDGET(gtk_widget_get_root(entry->first)) == window)
                top = *entry;
        }
    }
    if (!top || !toolkit_state().escape_dismissable.contains(top->first))
        return false;
    toolkit_dispatch_event(top->second, event::Back { 0 });
    return true;
}

bool focus_waits_for_covers(GtkWidget* widget)
{
    GtkWidget* layer = layer_above(widget);
    std::optional<std::shared_ptr<CoverFocus>> state = layer ? cover_layers().get(layer) : std::nullopt;
    if (!state || !(*state)->covered)
        return false;
    GtkWidget* top = topmost_cover(layer);
    if (top && focus_inside(widget, top))
        return false;
    (*state)->wanted.set(widget);
    return true;
}

void limit_outer_divider(SplitRecord& record)
{
    int position = gtk_paned_get_position(GTK_PANED(record.outer));
    if (position > 400) {
        set_position_later(record.outer, 400);
        return;
    }
    if (position >= 160 && !record.sidebar_hidden && !record.sidebar_collapsed
        && gtk_widget_get_width(record.outer) > position + minimum_width_of(record.inner) + 1)
        record.remembered_outer = position;
}

void limit_inner_divider(SplitRecord& record, double minimum_middle)
{
    int position = gtk_paned_get_position(GTK_PANED(record.inner));
    int limit = std::max(record.remembered_inner, 560);
    if (position > limit) {
        set_position_later(record.inner, limit);
        return;
    }
    if (position >= int(minimum_middle) && record.middle_shown
        && gtk_widget_get_width(record.inner) > position + minimum_width_of(record.panes[2]) + 1)
        record.remembered_inner = position;
}

bool toggle_split_sidebar(GtkWidget* widget)
{
    std::shared_ptr<SplitRecord> record = container_pane_split(widget);
    if (!record)
        return false;
    record->sidebar_collapsed = !record->sidebar_collapsed;
    bool expanded = !record->sidebar_collapsed && !record->sidebar_hidden;
    if (bool(gtk_widget_get_visible(record->panes[0])) != expanded)
        gtk_widget_set_visible(record->panes[0], expanded);
    if (expanded)
        gtk_paned_set_position(GTK_PANED(record->outer), record->remembered_outer);
    return true;
}

} // namespace qel_toolkit_gtk
