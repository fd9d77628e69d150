/*
 * Keeps per-thread records of two-pane containers and of the children placed in them, and decides
 * when a split hides its sidebar for want of width. A child's node and slot can be registered
 * beforehand; pane_pair_attach_child reads them, parents the child into the matching pane and
 * notes it in the pair, and detaching undoes both. For the sidebar, a hook installed on a cell
 * runs sidebar_collapse_check during allocation, which only flips a flag; an idle callback then
 * lets sidebar_collapse_apply bring the widgets in line.
 */
#include "qel_toolkit_gtk/panes.hpp"

#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <algorithm>

namespace qel_toolkit_gtk {

namespace {

// Every pair registered on this thread, so that a released child leaves the children list of the pair holding it.
std::vector<std::weak_ptr<PanePair>>& known_pairs()
{
    static thread_local std::vector<std::weak_ptr<PanePair>> pairs;
    return pairs;
}

class PaneChildForgetter final : public RegistryHandle {
public:
    // Locks the live pairs first and edits afterwards, so known_pairs() is not being walked while
    // children lists change.
    void forget(WidgetKey widget) override
    {
        std::erase_if(known_pairs(), [](const std::weak_ptr<PanePair>& pair) { return pair.expired(); });
        std::vector<std::shared_ptr<PanePair>> pairs;
        for (const auto& weak : known_pairs())
            if (auto pair = weak.lock())
                pairs.push_back(std::move(pair));
        for (const auto& pair : pairs)
            std::erase_if(*pair->children.borrow_mut(), [&](const PaneChild& entry) { return entry.child == widget; });
    }
};

WidgetRegistry<std::shared_ptr<PanePair>>& pane_pairs()
{
    static thread_local WidgetRegistry<std::shared_ptr<PanePair>> registry;
    static thread_local bool enrolled = false;
    if (!enrolled) {
        // Set before enrolling, so a nested call cannot enrol a second forgetter.
        enrolled = true;
        enrol_registry(std::make_shared<PaneChildForgetter>());
    }
    return registry;
}

WidgetRegistry<std::pair<uint64_t, uint8_t>>& pane_slots()
{
    static thread_local WidgetRegistry<std::pair<uint64_t, uint8_t>> registry;
    return registry;
}

int minimum_width(GtkWidget* widget)
{
    int minimum = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
    return minimum;
}

} // namespace

std::shared_ptr<PanePair> register_pane_pair(GtkWidget* widget, std::shared_ptr<PanePair> record)
{
    std::optional<std::shared_ptr<PanePair>> previous = pane_pairs().remove(widget);
    // Must come before the move below, which leaves record empty.
    known_pairs().push_back(record);
    pane_pairs().insert(widget, std::move(record));
    return previous.value_or(nullptr);
}

std::shared_ptr<PanePair> pane_pair_get(GtkWidget* widget)
{
    return pane_pairs().get(widget).value_or(nullptr);
}

void pane_slot_register(GtkWidget* child, uint64_t node, uint8_t slot)
{
    pane_slots().insert(child, { node, slot });
}

std::optional<std::pair<uint64_t, uint8_t>> pane_slot_get(GtkWidget* child)
{
    return pane_slots().get(child);
}

bool pane_pair_attach_child(GtkWidget* parent, GtkWidget* child, uint64_t native_index)
{
    std::shared_ptr<PanePair> pair = pane_pair_get(parent);
    if (!pair)
        return false;
    // Without a registered slot, only native_index 1 means the second pane; 0, 2 or anything
    // larger goes to the first.
    PaneChild entry { child, toolkit_state().widget_node_ids.get(child).value_or(0),
        native_index == 1 ? uint8_t(1) : uint8_t(0) };
    if (auto slot = pane_slot_get(child)) {
        entry.node = slot->first;
        // A registered slot is capped to the two panes: 5 becomes 1.
        entry.slot = std::min<uint8_t>(slot->second, 1);
    }
    gtk_widget_set_parent(child, pair->panes[entry.slot]);
    pair->children.borrow_mut()->push_back(entry);
    return true;
}

bool pane_pair_detach_child(GtkWidget* parent, GtkWidget* child)
{
    std::shared_ptr<PanePair> pair = pane_pair_get(parent);
    if (!pair)
        return false;
    {
        // The borrow ends with this block, before the child is unparented below.
        auto children = pair->children.borrow_mut();
        auto found = std::find_if(
            children->begin(), children->end(), [&](const PaneChild& entry) { return entry.child == child; });
        if (found != children->end())
            children->erase(found);
    }
    // A child sitting elsewhere than in this pair's panes keeps its parent, and the result is
    // still true.
    GtkWidget* holder = gtk_widget_get_parent(child);
    if (holder && std::find(pair->panes.begin(), pair->panes.end(), holder) != pair->panes.end())
        cell_remove_child(holder, child);
    return true;
}

// Returns whether sidebar_collapsed changed. With an inner minimum of 300, a sidebar minimum of
// 180 and a remembered divider at 200, the sidebar collapses below 481 and returns from 525; in
// between it stays as it is.
bool sidebar_collapse_check(SplitRecord& record, int width)
{
    // A stacked split shows one pane at a time whatever its width.
    if (width <= 0 || record.sidebar_hidden || record.stacked)
        return false;
    int64_t inner = minimum_width(record.inner);
    if (record.sidebar_collapsed) {
        // Room for the sidebar where the user left the divider, and a margin, before it comes back: no flapping.
        if (width >= int64_t(record.remembered_outer) + inner + 25) {
            record.sidebar_collapsed = false;
            return true;
        }
        return false;
    }
    int64_t sidebar = minimum_width(record.panes[0]);
    if (width < inner + sidebar + 1) {
        record.sidebar_collapsed = true;
        return true;
    }
    return false;
}

void sidebar_collapse_apply(SplitRecord& record)
{
    if (!record.panes[0] || !record.outer || record.stacked)
        return;
    bool shown = !record.sidebar_collapsed && !record.sidebar_hidden;
    // Nothing to do when visibility already matches, so the divider is moved only when the sidebar
    // reappears.
    if (bool(gtk_widget_get_visible(record.panes[0])) == shown)
        return;
    gtk_widget_set_visible(record.panes[0], shown);
    if (shown)
        gtk_paned_set_position(GTK_PANED(record.outer), record.remembered_outer);
}

// Only a wrapper cell calls its allocate callback. The lambda owns the record, while the idle
// callback holds it weakly and does nothing once it is gone.
void install_split_hook(GtkWidget* cell, std::shared_ptr<SplitRecord> record)
{
    qel_cell_set_allocate_callback(cell, std::make_shared<std::function<void(int, int)>>([record](int width, int) {
        if (!sidebar_collapse_check(*record, width))
            return;
        // Showing or hiding a pane inside an allocation would queue another one mid-pass.
        std::weak_ptr<SplitRecord> weak = record;
        post_idle_once([weak] {
            if (auto alive = weak.lock())
                sidebar_collapse_apply(*alive);
        });
    }));
}

} // namespace qel_toolkit_gtk
