/*
 * Keeps a record for each tab view, view stack, navigation view and three-pane split, found by its
 * outer widget, and carries out the framework's changes on them. A container is registered first;
 * children are then attached, usually inside a wrapper cell that reports its size to the child's
 * node, and labels, order, selection and visibility follow through the same record. Many of the
 * functions copy a payload out under a short borrow and call GTK after it has ended, because GTK
 * signals may lead back into the record. The payloads are shared pointers, so changes made through
 * a copy reach the record. Changes that can emit selection or navigation signals run with the
 * record's updating flag up.
 */
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <adwaita.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// A container's record hangs on its outer widget; the cell catches a change that calls back into the same record.
using ContainerCell = std::shared_ptr<qel::BorrowCell<ContainerRecord>>;

void forget_container_child(GtkWidget* widget);

// A released child leaves the container holding it (a released container leaves with its record, children and all).
class ContainerForgetter final : public RegistryHandle {
public:
    void forget(WidgetKey widget) override
    {
        forget_container_child(static_cast<GtkWidget*>(const_cast<void*>(widget)));
    }
};

WidgetRegistry<ContainerCell>& containers()
{
    // Enrolled before the records, so a released widget is looked up as a child while its own record still tells
    // that it is a container (which is then not detached from its holder).
    static thread_local bool enrolled = (enrol_registry(std::make_shared<ContainerForgetter>()), true);
    static thread_local WidgetRegistry<ContainerCell> registry;
    (void)enrolled;
    return registry;
}

// Null for a widget that is no container. The returned pointer shares ownership, so the cell
// outlives a change to the registry made while the caller still uses it.
ContainerCell container_of(GtkWidget* widget)
{
    return containers().get(widget).value_or(nullptr);
}

// Titles set ahead of attaching: page_title reads them when a child is pushed onto a navigation
// view. A later change here does not reach a header bar already built; set_top_page_title does
// that.
WidgetRegistry<std::string>& widget_titles()
{
    static thread_local WidgetRegistry<std::string> registry;
    return registry;
}

// Filed under the wrapper cell, not the child, because the wrapper is what a tab page returns as
// its child.
WidgetRegistry<std::string>& tab_page_keys()
{
    static thread_local WidgetRegistry<std::string> registry;
    return registry;
}

// The pane each child of a split belongs to: 0 the sidebar, 1 the middle, 2 the detail. A child
// without an entry reads as 255.
WidgetRegistry<uint8_t>& pane_slots()
{
    static thread_local WidgetRegistry<uint8_t> registry;
    return registry;
}

// Navigation children and the wrapper cell holding each inside its page (a strong reference to the cell).
WidgetRegistry<GObjectPtr<GtkWidget>>& navigation_wrappers()
{
    static thread_local WidgetRegistry<GObjectPtr<GtkWidget>> registry;
    return registry;
}

// Sets the flag for the duration of a change and clears it after, whatever happens.
class Updating {
public:
    // Scopes on one flag must not be nested: the inner one would clear the flag when it ends,
    // while the outer change is still under way.
    explicit Updating(const UpdatingFlag& flag)
        : m_flag(flag)
    {
        *m_flag = true;
    }
    ~Updating() { *m_flag = false; }
    Updating(const Updating&) = delete;
    Updating& operator=(const Updating&) = delete;

private:
    UpdatingFlag m_flag;
};

// The child must have no parent yet. It is parented by hand, so it has to be taken out again with
// cell_remove_child, and its GTK parent is how other functions here find the wrapper.
GtkWidget* wrapper_cell(GtkWidget* child)
{
    GtkWidget* wrapper = qel_cell_new(true);
    gtk_widget_set_overflow(wrapper, GTK_OVERFLOW_HIDDEN);
    gtk_widget_set_parent(child, wrapper);
    return wrapper;
}

std::string page_title(GtkWidget* child)
{
    auto title = widget_titles().get(child);
    return title && !title->empty() ? *title : std::string("Qel");
}

// The result points into storage, which the caller must keep until GTK has taken the name. An
// absent or unknown icon gives the blank one, and null comes back just when that is missing too.
const char* icon_for(const std::optional<std::string>& icon, std::string& storage)
{
    std::optional<std::string> name = icon ? vector_icon_name(*icon) : std::nullopt;
    if (!name)
        name = blank_symbolic_icon();
    if (!name)
        return nullptr;
    storage = *name;
    return storage.c_str();
}

void attach_to_tab_view(ContainerRecord& record, TabRecord& tabs, GtkWidget* child, uint64_t index, uint64_t node)
{
    // Index 0 is the accessory beside the tabs, not a page. It gets no entry in the record's
    // children, so child counts and reordering leave it out, and detaching tests for it
    // separately. Index n is page n - 1 of the lists: a child at 3 takes keys[2] and titles[2].
    if (index == 0) {
        gtk_box_append(GTK_BOX(tabs.accessory), child);
        return;
    }
    GtkWidget* wrapper = wrapper_cell(child);
    {
        // The first page appended becomes the selected one, so the flag is up while that happens.
        Updating updating(record.updating);
        AdwTabPage* page = adw_tab_view_append(ADW_TAB_VIEW(tabs.tab_view), wrapper);
        size_t at = size_t(index - 1);
        {
            // This is where a page gets its key for good. If the key list is still too short the
            // page stays without one, and apply_tab_labels passes it over.
            auto keys = tabs.keys.borrow();
            if (at < keys->size())
                tab_page_keys().insert(wrapper, (*keys)[at]);
        }
        // Copied out so that the borrow has ended before the page's title is set, which notifies
        // listeners.
        std::optional<std::string> title;
        {
            auto titles = tabs.titles.borrow();
            if (at < titles->size())
                title = (*titles)[at];
        }
        if (title)
            adw_tab_page_set_title(page, title->c_str());
    }
    install_size_report(wrapper, node);
    record.children.push_back({ GObjectPtr<GtkWidget>::ref(child), node, {} });
}

void attach_to_stack(ContainerRecord& record, StackRecord& stack, GtkWidget* child, uint64_t index, uint64_t node)
{
    GtkWidget* wrapper = wrapper_cell(child);
    // The name carries the index for later use: apply_stack_labels parses it to find a page's
    // labels, and SelectPage builds it to find the page. Index 0 is again no page of the lists.
    std::string name = fmt::format("p{}", index);
    AdwViewStack* view = ADW_VIEW_STACK(stack.stack);
    adw_view_stack_add_named(view, wrapper, name.c_str());
    AdwViewStackPage* page = adw_view_stack_get_page(view, wrapper);
    // The child at index 0 stays in the stack but is hidden, both as a page and as a widget, and
    // takes no title or icon.
    if (index == 0) {
        adw_view_stack_page_set_visible(page, FALSE);
        gtk_widget_set_visible(wrapper, FALSE);
    } else {
        size_t at = size_t(index - 1);
        std::optional<std::string> title;
        std::optional<std::string> icon;
        {
            auto labels = stack.labels->borrow();
            if (at < labels->titles.size())
                title = labels->titles[at];
            if (at < labels->icons.size())
                icon = labels->icons[at];
        }
        if (title)
            adw_view_stack_page_set_title(page, title->c_str());
        std::string storage;
        adw_view_stack_page_set_icon_name(page, icon_for(icon, storage));
        // A stack that shows nothing yet turns to this page; later pages leave the visible one
        // alone.
        if (!adw_view_stack_get_visible_child(view)) {
            Updating updating(record.updating);
            adw_view_stack_set_visible_child(view, wrapper);
        }
    }
    install_size_report_on_change(wrapper, node);
    record.children.push_back({ GObjectPtr<GtkWidget>::ref(child), node, {} });
}

void attach_to_navigation(ContainerRecord& record, NavigationRecord& navigation, GtkWidget* child, uint64_t node)
{
    std::string title = page_title(child);
    GtkWidget* page = nullptr;
    // An empty record marks the root page. Its page and child are the same widget, and detaching
    // compares the two to tell it from pages built with a header and wrapper.
    if (record.children.empty()) {
        // The first page shows the child itself, without a header bar.
        page = child;
    } else {
        GtkWidget* wrapper = wrapper_cell(child);
        install_size_report(wrapper, node);
        // Remembered by child because the wrapper sits inside the page's box, and detaching needs
        // it to take the child out.
        navigation_wrappers().insert(child, GObjectPtr<GtkWidget>::ref(wrapper));
        GtkWidget* header = adw_header_bar_new();
        adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
        adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
        adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), adw_window_title_new(title.c_str(), nullptr));
        // The page is made before the back button, which is given the page it belongs to.
        page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        adw_header_bar_pack_start(ADW_HEADER_BAR(header), adw_compat::navigation_page_back_button_new(page));
        gtk_box_append(GTK_BOX(page), header);
        gtk_widget_set_vexpand(wrapper, TRUE);
        gtk_box_append(GTK_BOX(page), wrapper);
    }
    {
        Updating updating(record.updating);
        // Page names must be unique in a leaflet, titles need not: the title lives in the page's header bar.
        adw_compat::navigation_view_push(navigation.view, page);
    }
    record.children.push_back({ GObjectPtr<GtkWidget>::ref(child), node, GObjectPtr<GtkWidget>::ref(page) });
}

void apply_stack_labels(StackRecord& stack, const std::vector<ContainerChild>& children)
{
    AdwViewStack* view = ADW_VIEW_STACK(stack.stack);
    // A copy, so the borrow is over before the setters below can notify anyone.
    StackLabels labels = *stack.labels->borrow();
    for (const ContainerChild& entry : children) {
        GtkWidget* wrapper = gtk_widget_get_parent(entry.child.get());
        if (!wrapper || !is_qel_cell(wrapper))
            continue;
        AdwViewStackPage* page = adw_view_stack_get_page(view, wrapper);
        const char* name = page ? adw_view_stack_page_get_name(page) : nullptr;
        uint64_t index = 0;
        // Takes the number back out of the page name: "p3" gives 3 and so position 2 in the lists.
        // Names that do not parse are skipped, and so is "p0", which has no labels and would wrap
        // around when 1 is subtracted.
        if (!name || name[0] != 'p' || std::from_chars(name + 1, name + strlen(name), index).ec != std::errc {}
            || index == 0)
            continue;
        size_t at = size_t(index - 1);
        // A title missing from the list leaves the old one in place, whereas a missing icon is
        // replaced by the blank one.
        if (at < labels.titles.size())
            adw_view_stack_page_set_title(page, labels.titles[at].c_str());
        std::string storage;
        adw_view_stack_page_set_icon_name(
            page, icon_for(at < labels.icons.size() ? labels.icons[at] : std::nullopt, storage));
    }
}

// A page keeps the key it was given when it was attached and takes the title listed under that key (the last such
// position that has one), wherever it stands: pages are attached in the order their nodes were made, which need not
// be the order of the lists, and a move in the strip changes neither.
void apply_tab_labels(TabRecord& tabs)
{
    std::vector<std::string> titles = *tabs.titles.borrow();
    std::vector<std::string> keys = *tabs.keys.borrow();
    AdwTabView* view = ADW_TAB_VIEW(tabs.tab_view);
    int pages = adw_tab_view_get_n_pages(view);
    for (int i = 0; i < pages; ++i) {
        AdwTabPage* page = adw_tab_view_get_nth_page(view, i);
        std::optional<std::string> key = tab_page_keys().get(adw_tab_page_get_child(page));
        if (!key)
            continue;
        const std::string* title = nullptr;
        // The loop runs to the shorter list and does not stop at a match. With keys a, b and the
        // single title "One", page b finds nothing and keeps the title it shows.
        for (size_t j = 0; j < keys.size() && j < titles.size(); ++j) {
            if (keys[j] == *key)
                title = &titles[j];
        }
        const char* shown = adw_tab_page_get_title(page);
        // Setting just a changed title spares the view a needless notification.
        if (title && (!shown || *title != shown))
            adw_tab_page_set_title(page, title->c_str());
    }
}

} // namespace

bool register_container(GtkWidget* outer, ContainerPayload payload, UpdatingFlag updating, uint8_t pane_sizes)
{
    ContainerRecord record { std::move(payload), {}, std::move(updating), pane_sizes };
    // Pane sizes mean something for three panes alone, so other kinds store 0 whatever the caller
    // passed.
    if (record.kind() != ContainerKind::ThreePane)
        record.pane_sizes = 0;
    // The previous record, if any, lets its children go once the new one is in place.
    std::optional<ContainerCell> previous = containers().remove(outer);
    containers().insert(outer, std::make_shared<qel::BorrowCell<ContainerRecord>>(std::move(record)));
    // Tells the caller whether the widget already had a record, which has now been replaced.
    return previous.has_value();
}

namespace {

void forget_container_child(GtkWidget* widget)
{
    // A container that is itself released stays with its holder here, and the test works because
    // its own record still exists at this point.
    if (containers().contains(widget))
        return;
    for (const auto& [outer, cell] : containers().entries()) {
        // The answer is carried out of the block so that the shared borrow has ended before
        // container_detach_child borrows the same record for writing.
        bool holds = false;
        {
            auto record = cell->borrow();
            holds = std::any_of(record->children.begin(), record->children.end(),
                [&](const ContainerChild& entry) { return entry.child.get() == widget; });
        }
        if (holds) {
            container_detach_child(static_cast<GtkWidget*>(const_cast<void*>(outer)), widget);
            // Stops at the first holder: detaching changes the records being searched, and a
            // widget has one parent at a time.
            return;
        }
    }
}

} // namespace

void unregister_container(GtkWidget* outer)
{
    // Drops the record together with its references to the children. The GTK widgets are not taken
    // apart here.
    containers().remove(outer);
}

std::optional<size_t> container_child_count(GtkWidget* outer)
{
    ContainerCell cell = container_of(outer);
    // No value means the widget is no container, which callers can tell from 0, a container
    // without children. A tab view's accessory is not counted.
    if (!cell)
        return std::nullopt;
    return cell->borrow()->children.size();
}

std::shared_ptr<SplitRecord> container_pane_split(GtkWidget* widget)
{
    ContainerCell cell = container_of(widget);
    if (!cell)
        return nullptr;
    auto record = cell->borrow();
    auto* split = std::get_if<std::shared_ptr<SplitRecord>>(&record->payload);
    // Shared ownership lets the caller go on using the split after the borrow has ended. Null
    // covers both a widget without a record and a container of another kind.
    return split ? *split : nullptr;
}

bool container_is_stack_like(GtkWidget* widget)
{
    ContainerCell cell = container_of(widget);
    return cell && cell->borrow()->kind() != ContainerKind::ThreePane;
}

// The answer is false just when the parent has no record. Tabs and stacks place the child by
// native_index; a split goes by the child's pane slot, and navigation pushes in the order of the
// calls.
bool container_attach_child(GtkWidget* parent, GtkWidget* child, uint64_t native_index)
{
    ContainerCell cell = container_of(parent);
    if (!cell)
        return false;
    auto borrowed = cell->borrow_mut();
    ContainerRecord& record = *borrowed;
    // A child without a node id gets 0, and that number goes into its entry and its size reports.
    uint64_t node = toolkit_state().widget_node_ids.get(child).value_or(0);
    std::visit(
        [&]<typename P>(const std::shared_ptr<P>& payload) {
            if constexpr (std::is_same_v<P, TabRecord>) {
                attach_to_tab_view(record, *payload, child, native_index, node);
            } else if constexpr (std::is_same_v<P, SplitRecord>) {
                // The slot must be set before attaching. A child without one reads as 255, which
                // is cut to 2, so it lands in the detail pane.
                uint8_t slot = std::min<uint8_t>(pane_slot_of(child), 2);
                gtk_widget_set_parent(child, payload->panes[slot]);
                record.children.push_back({ GObjectPtr<GtkWidget>::ref(child), node, {} });
            } else if constexpr (std::is_same_v<P, StackRecord>) {
                attach_to_stack(record, *payload, child, native_index, node);
            } else {
                attach_to_navigation(record, *payload, child, node);
            }
        },
        record.payload);
    return true;
}

bool container_detach_child(GtkWidget* parent, GtkWidget* child)
{
    ContainerCell cell = container_of(parent);
    if (!cell)
        return false;
    auto borrowed = cell->borrow_mut();
    ContainerRecord& record = *borrowed;
    // Must come before the search: the accessory has no entry among the children, so the search
    // would miss it and leave it in its box.
    if (auto* tabs = std::get_if<std::shared_ptr<TabRecord>>(&record.payload);
        tabs && gtk_widget_get_parent(child) == (*tabs)->accessory) {
        gtk_box_remove(GTK_BOX((*tabs)->accessory), child);
        return true;
    }
    auto found = std::find_if(record.children.begin(), record.children.end(),
        [&](const ContainerChild& entry) { return entry.child.get() == child; });
    // An unlisted child counts as already detached, so detaching twice does no harm and still
    // answers true.
    if (found == record.children.end())
        return true;
    // Moving the entry out keeps its references to the child and page until the function returns,
    // so neither can vanish during the GTK calls below.
    ContainerChild entry = std::move(*found);
    record.children.erase(found);
    GtkWidget* holder = gtk_widget_get_parent(child);
    // The holder is read before the container is changed, and a child whose parent is not a
    // wrapper cell is left alone by the tab, split and stack branches.
    bool in_cell = holder && is_qel_cell(holder);
    // Closing a page or removing a stack child may drop the container's last reference to the wrapper.
    GObjectPtr<GtkWidget> holder_ref = in_cell ? GObjectPtr<GtkWidget>::ref(holder) : GObjectPtr<GtkWidget> {};
    std::visit(
        [&]<typename P>(const std::shared_ptr<P>& payload) {
            if constexpr (std::is_same_v<P, TabRecord>) {
                if (!in_cell)
                    return;
                // Closing a page can move the selection to another tab, so the flag is up.
                Updating updating(record.updating);
                if (AdwTabPage* page = adw_tab_view_get_page(ADW_TAB_VIEW(payload->tab_view), holder))
                    adw_tab_view_close_page(ADW_TAB_VIEW(payload->tab_view), page);
                tab_page_keys().remove(holder);
                cell_remove_child(holder, child);
            } else if constexpr (std::is_same_v<P, SplitRecord>) {
                if (in_cell)
                    cell_remove_child(holder, child);
            } else if constexpr (std::is_same_v<P, StackRecord>) {
                if (!in_cell)
                    return;
                adw_view_stack_remove(ADW_VIEW_STACK(payload->stack), holder);
                cell_remove_child(holder, child);
            } else {
                // A page on show stays until the pop takes it off; one already popped leaves the view now.
                if (auto wrapper = navigation_wrappers().remove(child))
                    cell_remove_child(wrapper->get(), child);
                if (entry.page && entry.page != entry.child)
                    adw_compat::navigation_view_remove(payload->view, entry.page.get());
            }
        },
        record.payload);
    return true;
}

void refresh_container_metadata(GtkWidget* start, uint64_t selection_target, std::vector<std::string> titles,
    std::vector<std::optional<std::string>> icons, std::vector<std::string> keys)
{
    // Climbs from start to the nearest tab view or view stack, passing over plain widgets, splits
    // and navigation views. The first match takes the lists and ends the walk, which is why they
    // can be moved from inside the loop.
    for (GtkWidget* w = start; w; w = gtk_widget_get_parent(w)) {
        ContainerPayload payload;
        std::vector<ContainerChild> children;
        {
            ContainerCell cell = container_of(w);
            if (!cell)
                continue;
            auto record = cell->borrow();
            ContainerKind kind = record->kind();
            if (kind != ContainerKind::TabView && kind != ContainerKind::ViewStack)
                continue;
            payload = record->payload;
            // The copied entries hold references of their own, so the children stay alive while
            // the labels are applied without a borrow.
            children = record->children;
        }
        // Keys and titles are both replaced before the labels are applied, because the two lists
        // are matched by position. Tabs make no use of the icons, and stacks none of the keys.
        if (auto* tabs = std::get_if<std::shared_ptr<TabRecord>>(&payload)) {
            *(*tabs)->selection_target->borrow_mut() = selection_target;
            *(*tabs)->keys.borrow_mut() = std::move(keys);
            *(*tabs)->titles.borrow_mut() = std::move(titles);
            apply_tab_labels(**tabs);
        } else if (auto* stack = std::get_if<std::shared_ptr<StackRecord>>(&payload)) {
            *(*stack)->selection_target->borrow_mut() = selection_target;
            *(*stack)->labels->borrow_mut() = StackLabels { std::move(titles), std::move(icons) };
            apply_stack_labels(**stack, children);
        }
        return;
    }
}

std::optional<std::string> set_widget_title(GtkWidget* widget, std::string title)
{
    // The old title is handed back so that the caller can see what was replaced.
    auto previous = widget_titles().get(widget);
    widget_titles().insert(widget, std::move(title));
    return previous;
}

void forget_widget_title(GtkWidget* widget)
{
    widget_titles().remove(widget);
}

bool widget_node_known(GtkWidget* widget)
{
    return toolkit_state().widget_node_ids.contains(widget);
}

uint8_t pane_slot_of(GtkWidget* widget)
{
    return pane_slots().get(widget).value_or(255);
}

void set_pane_slot(GtkWidget* widget, uint8_t slot)
{
    // The slot is used for parenting when the child is attached. Changing it later alters what
    // container_slot_nodes answers but does not move the child to another pane.
    pane_slots().insert(widget, slot);
}

// Finds the widget inside a scrolled window. GTK puts a viewport around content that cannot scroll
// by itself, so that layer is passed through as well. An empty scrolled window gives itself, and
// an empty viewport gives the viewport.
GtkWidget* unwrap_scrolled_child(GtkWidget* widget)
{
    if (!GTK_IS_SCROLLED_WINDOW(widget))
        return widget;
    GtkWidget* child = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(widget));
    if (!child)
        return widget;
    if (GTK_IS_VIEWPORT(child)) {
        if (GtkWidget* inner = gtk_viewport_get_child(GTK_VIEWPORT(child)))
            return inner;
    }
    return child;
}

// Accepts the scrolled window itself or an overlay whose main child is one; other widgets give
// null, including an overlay that holds it deeper down.
GtkScrolledWindow* scrolled_window_of(GtkWidget* widget)
{
    if (GTK_IS_SCROLLED_WINDOW(widget))
        return GTK_SCROLLED_WINDOW(widget);
    if (GTK_IS_OVERLAY(widget)) {
        GtkWidget* child = gtk_overlay_get_child(GTK_OVERLAY(widget));
        if (child && GTK_IS_SCROLLED_WINDOW(child))
            return GTK_SCROLLED_WINDOW(child);
    }
    return nullptr;
}

void install_size_report(GtkWidget* cell, uint64_t node)
{
    // Reports on each allocation with a real size, even if it equals the last one; a width or
    // height of 0 is not passed on.
    qel_cell_set_allocate_callback(cell, std::make_shared<std::function<void(int, int)>>([node](int w, int h) {
        if (w > 0 && h > 0)
            toolkit_dispatch_event(node, event::Resize { double(w), double(h) });
    }));
}

void install_size_report_on_change(GtkWidget* cell, uint64_t node)
{
    // Shared so that the callback can change it although its own captures are constant. Starting
    // at 0 by 0 lets the first real size through.
    auto last = std::make_shared<std::pair<int, int>>(0, 0);
    qel_cell_set_allocate_callback(cell, std::make_shared<std::function<void(int, int)>>([node, last](int w, int h) {
        // Allocations of 300 by 200, again 300 by 200, then 300 by 240 send two events. The size
        // is stored before the event goes out, so a repeat caused by handling it is recognised.
        if (w <= 0 || h <= 0 || *last == std::pair(w, h))
            return;
        *last = { w, h };
        toolkit_dispatch_event(node, event::Resize { double(w), double(h) });
    }));
}

void run_container_command(GtkWidget* widget, const ContainerCommand& command)
{
    ContainerPayload payload;
    UpdatingFlag updating;
    // The page of the child attached last, which is the target of BlockBack. It stays null for
    // containers whose entries carry no page.
    GtkWidget* last_page = nullptr;
    {
        ContainerCell cell = container_of(widget);
        if (!cell)
            return;
        auto record = cell->borrow();
        payload = record->payload;
        updating = record->updating;
        if (!record->children.empty())
            last_page = record->children.back().page.get();
    }
    std::visit(
        [&]<typename C>(const C& change) {
            if constexpr (std::is_same_v<C, ContainerCommand::SelectPage>) {
                if (auto* tabs = std::get_if<std::shared_ptr<TabRecord>>(&payload)) {
                    AdwTabView* view = ADW_TAB_VIEW((*tabs)->tab_view);
                    // An index past the last page is ignored; GTK would otherwise be asked for a
                    // page that does not exist.
                    if (change.index >= uint64_t(adw_tab_view_get_n_pages(view)))
                        return;
                    Updating scope(updating);
                    adw_tab_view_set_selected_page(view, adw_tab_view_get_nth_page(view, int(change.index)));
                } else if (auto* stack = std::get_if<std::shared_ptr<StackRecord>>(&payload)) {
                    // The command counts pages from 0 while the names count from 1, so selecting
                    // index 0 looks for "p1". An unknown name changes nothing.
                    std::string name = fmt::format("p{}", change.index + 1);
                    GtkWidget* child = adw_view_stack_get_child_by_name(ADW_VIEW_STACK((*stack)->stack), name.c_str());
                    if (!child)
                        return;
                    Updating scope(updating);
                    adw_view_stack_set_visible_child(ADW_VIEW_STACK((*stack)->stack), child);
                }
            } else if constexpr (std::is_same_v<C, ContainerCommand::Pop>) {
                if (auto* navigation = std::get_if<std::shared_ptr<NavigationRecord>>(&payload)) {
                    Updating scope(updating);
                    adw_compat::navigation_view_pop((*navigation)->view);
                }
            } else if constexpr (std::is_same_v<C, ContainerCommand::BlockBack>) {
                auto* navigation = std::get_if<std::shared_ptr<NavigationRecord>>(&payload);
                if (navigation && last_page)
                    adw_compat::navigation_page_set_can_pop((*navigation)->view, last_page, !change.block);
            } else {
                auto* split = std::get_if<std::shared_ptr<SplitRecord>>(&payload);
                if (!split)
                    return;
                SplitRecord& record = **split;
                // The wish is kept even while the split is stacked, when the middle pane is not
                // shown; apply_three_pane_visibility uses it on the return to side by side.
                record.middle_shown = change.shown;
                if (record.stacked)
                    return;
                if (bool(gtk_widget_is_visible(record.panes[1])) != change.shown)
                    gtk_widget_set_visible(record.panes[1], change.shown);
                // The divider goes back to its remembered place after the pane is visible again.
                if (change.shown)
                    gtk_paned_set_position(GTK_PANED(record.inner), record.remembered_inner);
            }
        },
        command.command);
}

void reorder_container_children(GtkWidget* widget, const std::vector<uint64_t>& order)
{
    std::shared_ptr<TabRecord> tabs;
    UpdatingFlag updating;
    std::vector<GtkWidget*> placed;
    {
        ContainerCell cell = container_of(widget);
        if (!cell)
            return;
        auto record = cell->borrow_mut();
        std::vector<ContainerChild>& children = record->children;
        // Each copy holds references of its own; the old entries then let theirs go (a child the order leaves out
        // is dropped).
        std::vector<ContainerChild> reordered;
        // The order lists old positions in their new sequence: children A, B, C with 2, 0, 1
        // become C, A, B. Positions beyond the end are skipped.
        for (uint64_t from : order) {
            if (from < children.size())
                reordered.push_back(children[size_t(from)]);
        }
        children = std::move(reordered);
        if (auto* payload = std::get_if<std::shared_ptr<TabRecord>>(&record->payload)) {
            tabs = *payload;
            updating = record->updating;
            for (const ContainerChild& entry : children)
                placed.push_back(entry.child.get());
        }
    }
    // For other kinds just the record is reordered, and the GTK widgets stay where they are.
    if (!tabs)
        return;
    Updating scope(updating);
    AdwTabView* view = ADW_TAB_VIEW(tabs->tab_view);
    // Goes from the front, so positions before k are already settled when page k is moved. Turning
    // A, B, C into C, A, B moves C to 0, after which A and B already stand at 1 and 2.
    for (size_t k = 0; k < placed.size(); ++k) {
        for (int i = 0; i < adw_tab_view_get_n_pages(view); ++i) {
            AdwTabPage* page = adw_tab_view_get_nth_page(view, i);
            // The page holds the wrapper cell and the record holds the child, so the wrapper's
            // first child is what has to be compared.
            if (gtk_widget_get_first_child(adw_tab_page_get_child(page)) == placed[k])
                adw_tab_view_reorder_page(view, page, int(k));
        }
    }
}

std::optional<std::string> tab_page_key(GtkWidget* wrapper)
{
    // Expects the wrapper cell that the tab page holds; asking with the child inside it finds
    // nothing.
    return tab_page_keys().get(wrapper);
}

// Uses the same cut to 2 as attaching does, so children without a slot are listed under the detail
// pane. The nodes come in record order, and a widget that is no container gives an empty list.
std::vector<uint64_t> container_slot_nodes(GtkWidget* outer, uint8_t slot)
{
    std::vector<uint64_t> nodes;
    ContainerCell cell = container_of(outer);
    if (!cell)
        return nodes;
    for (const ContainerChild& entry : cell->borrow()->children)
        if (std::min<uint8_t>(pane_slot_of(entry.child.get()), 2) == slot)
            nodes.push_back(entry.node);
    return nodes;
}

void set_navigation_bar_visible(GtkWidget* widget, bool visible)
{
    // Tabs have a tab bar and stacks a switcher; for other kinds this stays null and the call does
    // nothing.
    GtkWidget* bar = nullptr;
    {
        ContainerCell cell = container_of(widget);
        if (!cell)
            return;
        auto record = cell->borrow();
        if (auto* tabs = std::get_if<std::shared_ptr<TabRecord>>(&record->payload))
            bar = (*tabs)->tab_bar;
        else if (auto* stack = std::get_if<std::shared_ptr<StackRecord>>(&record->payload))
            bar = (*stack)->switcher;
    }
    if (bar)
        gtk_widget_set_visible(bar, visible);
}

void set_tab_menus(GtkWidget* widget, qel_core::tree::NavTabMenus menus)
{
    std::shared_ptr<TabRecord> tabs;
    {
        ContainerCell cell = container_of(widget);
        if (!cell)
            return;
        auto record = cell->borrow();
        if (auto* payload = std::get_if<std::shared_ptr<TabRecord>>(&record->payload))
            tabs = *payload;
    }
    if (!tabs)
        return;
    // The menus are stored before the model is put on the view, so they are in place by the time a
    // menu can open.
    tabs->menus = std::move(menus);
    adw_tab_view_set_menu_model(ADW_TAB_VIEW(tabs->tab_view), G_MENU_MODEL(tabs->menu_model.get()));
}

void set_top_page_title(GtkWidget* widget, const std::string& title)
{
    GtkWidget* page = nullptr;
    {
        ContainerCell cell = container_of(widget);
        if (!cell)
            return;
        auto record = cell->borrow();
        if (record->children.empty())
            return;
        page = record->children.back().page.get();
    }
    // Pages after the first are boxes with a header bar on top. The root page is the child itself,
    // so the checks here and below usually end the call there.
    GtkWidget* header = page && GTK_IS_BOX(page) ? gtk_widget_get_first_child(page) : nullptr;
    if (!header || !ADW_IS_HEADER_BAR(header))
        return;
    GtkWidget* title_widget = adw_header_bar_get_title_widget(ADW_HEADER_BAR(header));
    if (title_widget && ADW_IS_WINDOW_TITLE(title_widget))
        adw_window_title_set_title(ADW_WINDOW_TITLE(title_widget), title.c_str());
}

namespace {

void set_visible_if_changed(GtkWidget* widget, bool visible)
{
    // Compares the widget's own visible flag, which does not depend on its ancestors. Unchanged
    // widgets are left alone, and null is accepted.
    if (widget && bool(gtk_widget_get_visible(widget)) != visible)
        gtk_widget_set_visible(widget, visible);
}

// Side by side: the sidebar unless hidden or collapsed, the middle pane while shown, the detail. Stacked: the sidebar
// alone, or the detail alone while the content shows (the inner divider goes with the middle and detail panes).
void apply_three_pane_visibility(SplitRecord& record)
{
    // Stacked with the content shown gives no sidebar, no middle, the detail and the inner
    // divider. Side by side the detail is on in each case, so the inner divider is too.
    bool sidebar = record.stacked ? !record.content_shown : !record.sidebar_hidden && !record.sidebar_collapsed;
    bool middle = !record.stacked && record.middle_shown;
    bool detail = !record.stacked || record.content_shown;
    // Has to be read before the panes change, since it tells below whether the sidebar has just
    // come back.
    bool was_sidebar = gtk_widget_get_visible(record.panes[0]);
    set_visible_if_changed(record.panes[0], sidebar);
    set_visible_if_changed(record.panes[1], middle);
    set_visible_if_changed(record.panes[2], detail);
    set_visible_if_changed(record.inner, middle || detail);
    // The outer divider is restored just when the sidebar reappears side by side; doing it on
    // other calls would undo a position the user has dragged it to since.
    if (!record.stacked && sidebar && !was_sidebar)
        gtk_paned_set_position(GTK_PANED(record.outer), record.remembered_outer);
}

std::optional<ContainerPayload> container_payload(GtkWidget* widget, UpdatingFlag* updating = nullptr)
{
    ContainerCell cell = container_of(widget);
    if (!cell)
        return std::nullopt;
    auto record = cell->borrow();
    if (updating)
        *updating = record->updating;
    // The copied payload points to the same split, stack, tab or navigation record, so callers can
    // change that record after the borrow has ended.
    return record->payload;
}

} // namespace

void set_navigation_title(GtkWidget* widget, const std::string& title)
{
    // The title is stored as the derived label, so a label declared by the framework still takes
    // precedence for accessibility, while the header shows the title.
    accessible_set_label(widget, title);
    set_top_page_title(widget, title);
}

void set_navigation_content_shown(GtkWidget* widget, bool shown)
{
    UpdatingFlag updating;
    std::optional<ContainerPayload> payload = container_payload(widget, &updating);
    if (!payload)
        return;
    if (auto* split = std::get_if<std::shared_ptr<SplitRecord>>(&*payload)) {
        (*split)->content_shown = shown;
        // Side by side the choice is just remembered, and it decides which pane shows once the
        // split becomes stacked.
        if ((*split)->stacked)
            apply_three_pane_visibility(**split);
    } else if (auto* navigation = std::get_if<std::shared_ptr<NavigationRecord>>(&*payload)) {
        // Moving a navigation view to either edge changes its visible page, so the flag is up
        // meanwhile.
        Updating scope(updating);
        adw_compat::navigation_view_show_edge((*navigation)->view, shown);
    }
}

void set_navigation_presentation(GtkWidget* widget, NavPresentation presentation)
{
    std::optional<ContainerPayload> payload = container_payload(widget);
    auto* split = payload ? std::get_if<std::shared_ptr<SplitRecord>>(&*payload) : nullptr;
    if (!split)
        return;
    bool stacked = presentation == NavPresentation::Stacked;
    // Asking for the presentation already in force does nothing, which leaves pane visibility and
    // divider positions as they are.
    if ((*split)->stacked == stacked)
        return;
    (*split)->stacked = stacked;
    apply_three_pane_visibility(**split);
}

} // namespace qel_toolkit_gtk
