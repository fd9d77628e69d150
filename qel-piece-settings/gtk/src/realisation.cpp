/*
 * Builds the libadwaita widgets for a single settings row, a slot and a whole panel, and updates,
 * measures and unmounts them through the renderer entries at the end. Panel rows and slot contents
 * are built separately: a slot's widget is filed under its key, and place_slot_widgets later moves
 * it from the panel's root into the row waiting for it, at the next update or measure. Slot hosts
 * report the width layout gives them, which is recorded and sent on as an event from an idle turn.
 * The shared state is per thread, so these calls belong on the one interface thread.
 */
#include "qel_piece_settings_gtk/realisation.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_piece_settings/open.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/row_piece.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qel_piece_settings::gtk_impl {

namespace event = qel_core::tree::event;
using qel_toolkit_gtk::adopt_object;
using qel_toolkit_gtk::GObjectPtr;
using qel_toolkit_gtk::WidgetRegistry;

namespace {

// ---- The slot host ----

using WidthListener = std::shared_ptr<std::function<void(int)>>;

// Lives in the private memory that GObject sets aside for each host. GObject knows nothing of C++
// constructors, so host_init builds this in place and host_finalize destroys it.
struct SlotHostPrivate {
    // Held by shared pointer so that a listener replaced during its own call stays alive until
    // that call returns.
    qel::BorrowCell<WidthListener> width_listener;
    // When false the host asks for no height either, and its size is decided wholly by what
    // contains it, as for the inline panel.
    bool report_child_height { false };
};

// GObject requires the parent instance to come first. The C++ members are not here but at
// s_private_offset from the instance.
struct QelSettingsSlotHost {
    GtkWidget parent_instance;
};
struct QelSettingsSlotHostClass {
    GtkWidgetClass parent_class;
};

GType slot_host_type();
// Set while the type is registered and then adjusted in host_class_init. It means nothing until a
// host's class has been initialised.
gint s_private_offset = 0;

// Plain pointer arithmetic with no type check, so the argument has to be a slot host.
SlotHostPrivate* host_private(gpointer host)
{
    return static_cast<SlotHostPrivate*>(G_STRUCT_MEMBER_P(host, s_private_offset));
}

// The natural width is 0 whatever the child would like, so slot content cannot widen its row or
// page; it takes the width it is given. A baseline of -1 tells GTK that there is none.
void host_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum, int* natural,
    int* minimum_baseline, int* natural_baseline)
{
    *minimum = 0;
    *natural = 0;
    *minimum_baseline = -1;
    *natural_baseline = -1;
    GtkWidget* child = gtk_widget_get_first_child(widget);
    if (orientation == GTK_ORIENTATION_VERTICAL && host_private(widget)->report_child_height && child)
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, for_size, minimum, natural, nullptr, nullptr);
}

// Gives the first child the host's size, but no less than the child's minimum, as GTK does not
// accept less. With a host 100 wide and a child needing 140, the child gets 140 and reaches past
// the host. Measuring here also matters because host_measure may not have measured the child at
// all.
void host_allocate(GtkWidget* widget, int width, int height, int baseline)
{
    if (GtkWidget* child = gtk_widget_get_first_child(widget)) {
        int min_width = 0, min_height = 0, ignored = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, &ignored, nullptr, nullptr);
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &min_height, &ignored, nullptr, nullptr);
        gtk_widget_allocate(child, std::max(width, min_width), std::max(height, min_height), baseline, nullptr);
    }
    // The listener may install a new one on this host, so it is called with the cell released.
    WidthListener listener = *host_private(widget)->width_listener.borrow();
    // Reports the host's own width, not the larger one a child may have been given.
    if (listener)
        (*listener)(width);
}

// A plain GtkWidget does not let go of its children by itself, so they are unparented before the
// parent class disposes. Dispose may run more than once, and a second run finds no child.
void host_dispose(GObject* object)
{
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
        gtk_widget_unparent(child);
    // The parent is looked up from the instance's own class. That gives GtkWidget as long as no
    // type derives from this one; for a derived type it would lead back to this function.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->dispose(object);
}

// The members are destroyed before chaining up, because the parent's finalize ends with the
// instance memory being freed.
void host_finalize(GObject* object)
{
    host_private(object)->~SlotHostPrivate();
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// The type installs no properties, so GObject has no cause to call this or the setter below.
void host_property(GObject*, guint, GValue*, GParamSpec*)
{
    qel::panic("not implemented");
}
void host_set_property(GObject*, guint, const GValue*, GParamSpec*)
{
    qel::panic("not implemented");
}

// Has to adjust the offset first: registration yields a provisional value, and this call turns it
// into the distance that host_private adds to an instance.
void host_class_init(gpointer klass, gpointer)
{
    g_type_class_adjust_private_offset(klass, &s_private_offset);
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->dispose = host_dispose;
    object_class->finalize = host_finalize;
    object_class->get_property = host_property;
    object_class->set_property = host_set_property;
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->measure = host_measure;
    widget_class->size_allocate = host_allocate;
}

// Constructs the members in memory that is only zero-filled. This runs for each instance before
// g_object_new returns, so slot_host_new can write to them straight away.
void host_init(GTypeInstance* instance, gpointer)
{
    new (host_private(instance)) SlotHostPrivate();
}

// Registers the type on first use; the function-local static makes that happen once.
GType slot_host_type()
{
    static GType type = [] {
        // GObject type names are shared by the whole process, so a second copy of this code would
        // meet the first one's type, with a layout and offset it knows nothing about.
        if (g_type_from_name("QelSettingsSlotHost"))
            qel::panic("QelSettingsSlotHost is registered already");
        GType registered = g_type_register_static_simple(GTK_TYPE_WIDGET, "QelSettingsSlotHost",
            sizeof(QelSettingsSlotHostClass), host_class_init, sizeof(QelSettingsSlotHost), host_init, GTypeFlags(0));
        // Private data has to be added before the class is first initialised, and so before the
        // first host is created.
        s_private_offset = g_type_add_instance_private(registered, sizeof(SlotHostPrivate));
        return registered;
    }();
    return type;
}

// The flag is set straight after creation, before the host has a parent that could measure it.
GtkWidget* slot_host_new(bool report_child_height)
{
    GtkWidget* host = GTK_WIDGET(g_object_new(slot_host_type(), nullptr));
    host_private(host)->report_child_height = report_child_height;
    return host;
}

// ---- The per-thread rendering state ----

struct PendingSlot {
    // Matches the key a slot's widget is filed under in slot_contents, not the key of the row that
    // waits for it.
    uint64_t key { 0 };
    // Chooses how the content is placed: true adds it to an action row as a suffix, false makes it
    // the child of a slot host, whose width is then reported.
    bool row_suffix { false };
    // A reference of its own, because the entry may wait for its content longer than the place
    // stays in a window.
    GObjectPtr<GtkWidget> target;
};

// What updates and measuring need after the build. The registry entry of the root widget owns it,
// and signal handlers hold it weakly, so it goes with the root.
struct PanelState {
    GtkWidget* root { nullptr }; // the node's QelFixed, which carries this state
    // Set for the inline presentation only, where window stays empty; code below tells the two
    // presentations apart by which of them is set. The pointer is borrowed from the widget tree
    // under root.
    AdwViewStack* stack { nullptr };
    GObjectPtr<GtkWindow> window; // the preferences window in dialog presentation
    // Keyed by name, so of two pages sharing a name the later one stays and panel_build leaves the
    // earlier one out.
    std::map<std::string, GObjectPtr<GtkWidget>> pages;
    std::map<uint64_t, GObjectPtr<AdwPreferencesGroup>> groups;
    std::map<uint64_t, GObjectPtr<AdwActionRow>> rows;
    std::map<uint64_t, GObjectPtr<GtkWidget>> slot_rows;
    std::map<uint64_t, GObjectPtr<GtkLabel>> captions;
    // The node that this panel's events are sent to, and the value panel_for_node searches by.
    uint64_t node { 0 };
    // Places still waiting for their slot content, in build order, with the suffixes ahead of the
    // hosts. A pushed sub-page adds its own at the end.
    qel::BorrowCell<std::vector<PendingSlot>> pending;
    // True while panel_update changes the page itself, so that watch_pages does not report the
    // change as the user's choice.
    bool switching { false };
};

struct RowEntry {
    GObjectPtr<AdwActionRow> row;
    // The box at the end of the row whose requested width keeps room for the accessory.
    GObjectPtr<GtkWidget> accessory;
    // Needed on unmount to find the row's box in accessory_boxes again.
    uint64_t key { 0 };
};

// What belongs to one widget (a row's, a slot's or a panel's root) is carried by that widget, so it goes when the
// widget does even without an unmount, and a later widget at the same address starts with nothing.
struct RenderState {
    WidgetRegistry<RowEntry> rows;
    // Lets set_accessory_width find a row's box by slot key, without knowing the row's root
    // widget.
    qel::BorrowCell<std::unordered_map<uint64_t, GObjectPtr<GtkWidget>>> accessory_boxes;
    bool style_sheet_installed { false };
    // The widget of each mounted slot by key. The reference held here keeps a slot alive while it
    // moves from one parent to another.
    qel::BorrowCell<std::unordered_map<uint64_t, GObjectPtr<GtkWidget>>> slot_contents;
    // The way back from a slot's widget to its key, since an unmount is given the widget alone.
    WidgetRegistry<uint64_t> slot_keys;
    // The last width reported for each key. Unmounting a slot leaves its entry in place.
    qel::BorrowCell<std::unordered_map<uint64_t, double>> slot_widths;
    WidgetRegistry<std::shared_ptr<PanelState>> panels;
};

// Each thread that asks gets a state of its own, so a call from any other thread would find no
// rows, slots or panels.
RenderState& render_state()
{
    static thread_local RenderState state;
    return state;
}

// Gives null for a widget that is not a mounted panel's root, which callers take as nothing to do.
std::shared_ptr<PanelState> panel_for(GtkWidget* widget)
{
    return render_state().panels.get(widget).value_or(nullptr);
}

// Walks through the mounted panels, since they are registered by widget and not by node. Gives
// null when none belongs to the node.
std::shared_ptr<PanelState> panel_for_node(uint64_t node)
{
    for (auto& [widget, state] : render_state().panels.entries())
        if (state->node == node)
            return state;
    return nullptr;
}

void dispatch_named(uint64_t node, std::string_view name, std::string value)
{
    qel_toolkit_gtk::toolkit_dispatch_event(node, event::Named { std::move(value), name, 0 });
}

// Makes the host report its width under the slot's key. Captures two numbers and no widget, so the
// listener does not keep the host alive.
void install_width_report(GtkWidget* host, uint64_t key, uint64_t node)
{
    WidthListener listener = std::make_shared<std::function<void(int)>>([key, node](int width) {
        // An unchanged width stops here. Without that, a fill that leads to another layout at the
        // same width would cause the next fill, and so on.
        if (!record_slot_width(key, double(width)))
            return;
        // Never from inside the layout pass: the fill reaches the node tree from an idle turn.
        qel_toolkit_gtk::post_idle_once([key, node] { dispatch_named(node, event_fill, std::to_string(key)); }, 200);
    });
    // The old listener is moved out and destroyed after the borrow has ended, so nothing is torn
    // down while the cell is locked.
    WidthListener previous;
    {
        auto cell = host_private(host)->width_listener.borrow_mut();
        previous = std::exchange(*cell, std::move(listener));
    }
}

// ---- The single settings row ----

constexpr const char* settings_style_sheet
    = "list.qel-settings-list { background: none; }\n"
      "list.qel-settings-list > row { border-radius: 6px; }\n"
      "list.qel-settings-list > row.activatable:hover { background-color: alpha(currentColor, 0.07); }\n"
      "list.qel-settings-list > row.activatable:active { background-color: alpha(currentColor, 0.16); }\n"
      "list.qel-settings-list > row.qel-settings-caption-only .title { font-size: smaller; opacity: 0.55; }";

// Marked installed only once a display took it: a row realised before there is a display leaves it for the next.
void install_style_sheet_once()
{
    if (render_state().style_sheet_installed)
        return;
    // There may be no display yet; the flag is then left unset and the next row tries again.
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    render_state().style_sheet_installed = true;
    auto provider = adopt_object(gtk_css_provider_new());
    // A length of -1 means that the text ends at its NUL.
    gtk_css_provider_load_from_data(provider.get(), settings_style_sheet, -1);
    gtk_style_context_add_provider_for_display(
        display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Builds a list box holding one action row, inside a fixed that serves as the node's root. The
// list box is needed because an action row is a list row: hovering, pressing and activating work
// through the list around it.
GtkWidget* settings_row_realize(const RowProps& props, uint64_t node)
{
    install_style_sheet_once();
    GtkWidget* action = adw_action_row_new();
    // Turned off before the title is set, so that a title with & or < is shown as written and is
    // not parsed as markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(action), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(action), props.title.c_str());
    // A row that is only a caption may wrap to a second line; other titles stay on one.
    adw_action_row_set_title_lines(ADW_ACTION_ROW(action), props.caption_only ? 2 : 1);
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(action), 2);
    if (!props.subtitle.empty())
        adw_action_row_set_subtitle(ADW_ACTION_ROW(action), props.subtitle.c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(action), props.activatable);
    gtk_widget_set_sensitive(action, props.sensitive);
    gtk_widget_add_css_class(action, "qel-settings-row");
    if (props.caption_only)
        gtk_widget_add_css_class(action, "qel-settings-caption-only");
    if (props.icon) {
        GtkWidget* image = gtk_image_new_from_icon_name(props.icon->c_str());
        gtk_widget_add_css_class(image, "dim-label");
        adw_action_row_add_suffix(ADW_ACTION_ROW(action), image);
    }
    // Stays empty here. Its width request, set later by set_accessory_width, keeps room free at
    // the end of the row; it is added after the icon so that the icon stands before that room.
    GtkWidget* accessory = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    adw_action_row_add_suffix(ADW_ACTION_ROW(action), accessory);
    {
        // The box a row built earlier for the key is let go with no borrow held.
        auto previous = GObjectPtr<GtkWidget>::ref(accessory);
        // Declared after previous, so it is destroyed first: the borrow is over by the time the
        // replaced box is released.
        auto boxes = render_state().accessory_boxes.borrow_mut();
        std::swap((*boxes)[props.slot_key], previous);
    }
    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(list, "qel-settings-list");
    gtk_list_box_append(GTK_LIST_BOX(list), action);
    // The handler sits on the list because that is where GTK reports the activation of a plain
    // list row. It copies the node, as the props do not outlive the build.
    if (props.activatable)
        qel_toolkit_gtk::connect_signal<void(GtkListBox*, GtkListBoxRow*)>(list, "row-activated",
            [node](GtkListBox*, GtkListBoxRow*) { dispatch_named(node, event_activate, std::string()); });
    GtkWidget* fixed = qel_toolkit_gtk::qel_fixed_new();
    qel_toolkit_gtk::qel_fixed_put(fixed, list, 0, 0);
    // The list takes the whole size of the root, so sizing the node sizes the row.
    qel_toolkit_gtk::qel_fixed_set_child_fills(fixed, list);
    // Updates, measuring and unmounting are given the root and reach the row through this entry.
    render_state().rows.insert(fixed,
        RowEntry { GObjectPtr<AdwActionRow>::ref(ADW_ACTION_ROW(action)), GObjectPtr<GtkWidget>::ref(accessory),
            props.slot_key });
    return fixed;
}

// Applies one change to a mounted row; a root without an entry is ignored.
void row_apply_update(GtkWidget* root, const RowUpdate& update)
{
    std::optional<RowEntry> entry = render_state().rows.get(root);
    if (!entry)
        return;
    AdwActionRow* row = entry->row.get();
    std::visit(
        [&](const auto& change) {
            using C = std::decay_t<decltype(change)>;
            // Title and subtitle are matched by type, and the last branch takes what has a
            // sensitive field. A further kind of change without that field would not compile.
            if constexpr (std::is_same_v<C, row_update::Title>)
                adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), change.text.c_str());
            else if constexpr (std::is_same_v<C, row_update::Subtitle>)
                adw_action_row_set_subtitle(row, change.text.c_str());
            else
                gtk_widget_set_sensitive(GTK_WIDGET(row), change.sensitive);
        },
        update.change);
}

// Takes its own reference to the box and ends the borrow before touching the widget, so that
// anything the size change sets off may use the map again.
void set_accessory_width(uint64_t key, double width)
{
    GObjectPtr<GtkWidget> box;
    {
        auto boxes = render_state().accessory_boxes.borrow();
        if (auto it = boxes->find(key); it != boxes->end())
            box = it->second;
    }
    if (!box)
        return;
    // GTK sizes are whole pixels, so 84.6 becomes 85, and values beyond the range of int are held
    // at its limits.
    int rounded = qel::saturating_cast<int>(std::round(width));
    int current = 0;
    gtk_widget_get_size_request(box.get(), &current, nullptr);
    // Setting a size request asks for a new layout, so an unchanged width is left alone.
    if (rounded != current)
        gtk_widget_set_size_request(box.get(), rounded, -1);
}

// Sizes the row without its accessory, which is counted elsewhere. With an accessory of 80 and a
// proposal of 300, the height is taken at 300 + 80 = 380; a natural width of 420 is returned as
// 340. The height is never below 48.
std::pair<double, double> row_measure(GtkWidget* root, std::optional<double> width)
{
    std::optional<RowEntry> entry = render_state().rows.get(root);
    // A root without an entry takes the proposed width and the same 48 minimum height.
    if (!entry)
        return { width.value_or(0), 48 };
    GtkWidget* row = GTK_WIDGET(entry->row.get());
    int request = 0;
    gtk_widget_get_size_request(entry->accessory.get(), &request, nullptr);
    // GTK gives -1 when no width was ever requested, which counts as no accessory.
    double accessory = std::max(request, 0);
    int minimum = 0, natural = 0, ignored = 0, natural_height = 0;
    gtk_widget_measure(row, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    // GTK expects no width below the minimum when asked for a height, so a narrow proposal is
    // raised to it. Without a proposal, -1 asks for the height at no particular width.
    int for_width = width ? std::max(minimum, qel::saturating_cast<int>(std::round(*width + accessory))) : -1;
    gtk_widget_measure(row, GTK_ORIENTATION_VERTICAL, for_width, &ignored, &natural_height, nullptr, nullptr);
    return { std::max(double(natural) - accessory, 0.0), std::max(double(natural_height), 48.0) };
}

// Forgets the row and, if it is still the current one, its accessory box.
void row_unmount(GtkWidget* root)
{
    std::optional<RowEntry> entry = render_state().rows.remove(root);
    if (!entry)
        return;
    GObjectPtr<GtkWidget> stored;
    {
        auto boxes = render_state().accessory_boxes.borrow_mut();
        // A newer row may have been built for the same key before this one was unmounted. The box
        // filed there is then the newer row's and has to stay.
        if (auto it = boxes->find(entry->key); it != boxes->end() && it->second == entry->accessory) {
            stored = std::move(it->second);
            boxes->erase(it);
        }
    }
}

// Moves slot contents that have arrived under the panel's root into the places waiting for them.
// Rows and slots mount in their own time, so this runs before each update and measure, and after a
// sub-page is pushed; what cannot be placed yet stays in the list in its old order.
void place_slot_widgets(PanelState& panel)
{
    auto pending = panel.pending.borrow_mut();
    std::vector<PendingSlot> kept;
    for (PendingSlot& slot : *pending) {
        // Held across the move from the panel's fixed into its row.
        GObjectPtr<GtkWidget> content;
        {
            auto contents = render_state().slot_contents.borrow();
            auto it = contents->find(slot.key);
            if (it != contents->end())
                content = it->second;
        }
        // Content counts as arrived when it sits directly in the panel's root. A slot that is not
        // built yet, or that has another parent, is tried again on the next call.
        if (!content || gtk_widget_get_parent(content.get()) != panel.root) {
            kept.push_back(std::move(slot));
            continue;
        }
        // The widget has to leave the root first, because GTK does not let it have two parents.
        // From here until the new parent takes it, content is what keeps it.
        qel_toolkit_gtk::qel_fixed_remove(panel.root, content.get());
        if (slot.row_suffix) {
            gtk_widget_set_valign(content.get(), GTK_ALIGN_CENTER);
            adw_action_row_add_suffix(ADW_ACTION_ROW(slot.target.get()), content.get());
        } else {
            gtk_widget_set_parent(content.get(), slot.target.get());
            // The report is set up once there is something to fill, and the host's next layout
            // then sends its first width.
            install_width_report(slot.target.get(), slot.key, panel.node);
        }
    }
    *pending = std::move(kept);
}

// Asks the window or the stack, whichever this panel has. The result is empty when neither has a
// visible page to name.
std::optional<std::string> visible_page_name(const PanelState& panel)
{
    const char* name = nullptr;
    if (panel.window)
        name = adw_preferences_window_get_visible_page_name(ADW_PREFERENCES_WINDOW(panel.window.get()));
    else if (panel.stack)
        name = adw_view_stack_get_visible_child_name(panel.stack);
    return name ? std::optional<std::string>(name) : std::nullopt;
}

// Searches depth first and gives the first match. The preferences page builds its scrolled window
// internally and offers no call to get it, so the tree has to be walked.
GtkWidget* find_scrolled_window(GtkWidget* widget)
{
    if (GTK_IS_SCROLLED_WINDOW(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = find_scrolled_window(child))
            return found;
    return nullptr;
}

// A symbol is translated to an icon name, a string is taken as the name itself, and anything else
// gives no icon.
std::optional<std::string> icon_name_of(const SectionIcon& icon)
{
    if (auto* symbol = std::get_if<qel_spec::Symbol>(&icon))
        return qel_toolkit_gtk::symbol_icon_name(*symbol);
    if (auto* name = std::get_if<std::string>(&icon))
        return *name;
    return std::nullopt;
}

// Files a widget under its key with a reference of its own; a later widget with the same key takes
// the place of the first.
template<typename T> void keep(std::map<uint64_t, GObjectPtr<T>>& map, uint64_t key, T* widget)
{
    map[key] = GObjectPtr<T>::ref(widget);
}

// Builds one panel row and files it under its key for later updates. Content from a slot cannot be
// attached yet, so the places for it are collected in suffixes and hosts, which the caller turns
// into the pending list.
GtkWidget* realise_row(
    PanelState& panel, const PanelRow& row, std::vector<PendingSlot>& suffixes, std::vector<PendingSlot>& hosts)
{
    // A caption is a plain label and not a row. It gets a map of its own because its text is
    // changed through label calls.
    if (row.kind == PanelRowKind::Caption) {
        GtkWidget* caption = gtk_label_new(row.title.c_str());
        gtk_label_set_wrap(GTK_LABEL(caption), TRUE);
        gtk_label_set_xalign(GTK_LABEL(caption), 0.0);
        gtk_widget_add_css_class(caption, "dim-label");
        gtk_widget_add_css_class(caption, "caption");
        keep(panel.captions, row.key, GTK_LABEL(caption));
        gtk_widget_set_visible(caption, row.visible);
        return caption;
    }
    if (row.kind == PanelRowKind::Slot) {
        GtkWidget* slot_row = adw_preferences_row_new();
        // The row does not react to clicks itself, which leaves them to the content placed inside.
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(slot_row), FALSE);
        gtk_widget_set_sensitive(slot_row, row.sensitive);
        GtkWidget* host = slot_host_new(true);
        gtk_widget_set_hexpand(host, TRUE);
        gtk_widget_set_margin_start(host, 12);
        gtk_widget_set_margin_end(host, 12);
        gtk_widget_set_margin_top(host, 6);
        gtk_widget_set_margin_bottom(host, 6);
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(slot_row), host);
        // Two keys are in play: row.slot says which content belongs here, and row.key, used on the
        // next line, says which row an update means.
        hosts.push_back({ row.slot, false, GObjectPtr<GtkWidget>::ref(host) });
        keep(panel.slot_rows, row.key, slot_row);
        gtk_widget_set_visible(slot_row, row.visible);
        return slot_row;
    }
    GtkWidget* action = adw_action_row_new();
    // Set before the title, for the same reason as in settings_row_realize.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(action), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(action), row.title.c_str());
    adw_action_row_set_title_lines(ADW_ACTION_ROW(action), 1);
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(action), 2);
    if (!row.subtitle.empty())
        adw_action_row_set_subtitle(ADW_ACTION_ROW(action), row.subtitle.c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(action), row.activatable);
    gtk_widget_set_sensitive(action, row.sensitive);
    if (row.error)
        gtk_widget_add_css_class(action, "error");
    if (row.icon) {
        GtkWidget* image = gtk_image_new_from_icon_name(row.icon->c_str());
        gtk_widget_add_css_class(image, "dim-label");
        adw_action_row_add_suffix(ADW_ACTION_ROW(action), image);
    }
    if (row.activatable) {
        // Copied out, because the handler outlives the props that row refers to. A click on the
        // row with key 7 sends event_row with the text "7".
        uint64_t node = panel.node;
        uint64_t key = row.key;
        qel_toolkit_gtk::connect_signal<void(AdwActionRow*)>(
            action, "activated", [node, key](AdwActionRow*) { dispatch_named(node, event_row, std::to_string(key)); });
    }
    // The content will join the row as its last suffix, after the icon, once it has been built.
    if (row.kind == PanelRowKind::ActionWithSlot)
        suffixes.push_back({ row.slot, true, GObjectPtr<GtkWidget>::ref(action) });
    keep(panel.rows, row.key, ADW_ACTION_ROW(action));
    gtk_widget_set_visible(action, row.visible);
    return action;
}

// Reports page changes made by the user as select events carrying the page's name.
void watch_pages(const std::shared_ptr<PanelState>& panel, gpointer source, const char* signal)
{
    // Held weakly because the handler belongs to a widget that the panel itself holds; a strong
    // pointer would make a circle and neither would be freed.
    std::weak_ptr<PanelState> weak = panel;
    qel_toolkit_gtk::connect_signal<void(GObject*, GParamSpec*)>(source, signal, [weak](GObject*, GParamSpec*) {
        std::shared_ptr<PanelState> state = weak.lock();
        // Skips changes that panel_update is making, since the program already knows of those.
        if (!state || state->switching)
            return;
        if (auto name = visible_page_name(*state))
            dispatch_named(state->node, event_select, *name);
    });
}

// Prefers the window with the focus and falls back to the first one listed; gives null when there
// are none. The result is borrowed, so callers use it at once.
GtkWindow* active_window()
{
    GtkWindow* first = nullptr;
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        // The toplevel list holds the window beyond this look-up.
        auto* window = GTK_WINDOW(qel_toolkit_gtk::list_model_item(list, i).get());
        if (gtk_window_is_active(window))
            return window;
        if (!first)
            first = window;
    }
    return first;
}

// Builds the pages first, then wraps them either in a preferences window or in a view stack under
// the root. In both cases the root is returned and registered; for a dialog it shows nothing
// itself but is still where slot contents arrive before they are moved.
GtkWidget* panel_build(const ShellProps& props, uint64_t node)
{
    auto panel = std::make_shared<PanelState>();
    panel->node = node;
    std::vector<PendingSlot> suffixes;
    std::vector<PendingSlot> hosts;
    // Keeps the order of the props, which the map of pages does not. The pointers into props are
    // good for this call alone.
    std::vector<std::pair<const PanelPage*, GtkWidget*>> built;
    for (const PanelPage& page : props.pages) {
        GtkWidget* widget = adw_preferences_page_new();
        adw_preferences_page_set_title(ADW_PREFERENCES_PAGE(widget), page.title.c_str());
        adw_preferences_page_set_name(ADW_PREFERENCES_PAGE(widget), page.name.c_str());
        if (auto icon = icon_name_of(page.icon))
            adw_preferences_page_set_icon_name(ADW_PREFERENCES_PAGE(widget), icon->c_str());
        for (const PanelGroup& group : page.groups) {
            GtkWidget* box = adw_preferences_group_new();
            if (!group.title.empty())
                adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(box), group.title.c_str());
            if (!group.description.empty())
                adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(box), group.description.c_str());
            for (const PanelRow& row : group.rows)
                adw_preferences_group_add(ADW_PREFERENCES_GROUP(box), realise_row(*panel, row, suffixes, hosts));
            adw_preferences_page_add(ADW_PREFERENCES_PAGE(widget), ADW_PREFERENCES_GROUP(box));
            keep(panel->groups, group.key, ADW_PREFERENCES_GROUP(box));
        }
        // The trailing slot gets a group of its own at the end of the page. That group is not
        // filed under a key, so updates to group titles do not reach it.
        if (page.trailing_slot) {
            GtkWidget* box = adw_preferences_group_new();
            GtkWidget* host = slot_host_new(true);
            gtk_widget_set_hexpand(host, TRUE);
            adw_preferences_group_add(ADW_PREFERENCES_GROUP(box), host);
            hosts.push_back({ *page.trailing_slot, false, GObjectPtr<GtkWidget>::ref(host) });
            adw_preferences_page_add(ADW_PREFERENCES_PAGE(widget), ADW_PREFERENCES_GROUP(box));
        }
        if (GtkWidget* scrolled = find_scrolled_window(widget))
            gtk_widget_set_vexpand(scrolled, TRUE);
        panel->pages[page.name] = adopt_object(widget);
        // If a later page has the same name, the map drops this widget and the pointer here goes
        // stale. The loops below therefore compare it with the map's entry before they use it.
        built.emplace_back(&page, widget);
    }
    *panel->pending.borrow_mut() = std::move(suffixes);
    for (PendingSlot& slot : hosts)
        panel->pending.borrow_mut()->push_back(std::move(slot));

    // Slot contents are expected as direct children of this widget, and place_slot_widgets takes
    // them from here.
    GtkWidget* root = qel_toolkit_gtk::qel_fixed_new();
    panel->root = root;
    if (props.dialog) {
        // A preferences window of its own (the 1.2 stand-in for the preferences dialog), over the active window.
        GtkWidget* window = adw_preferences_window_new();
        // Held until unmount: the user may close (and so destroy) the window before the panel goes.
        panel->window = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(window));
        if (GtkWindow* parent = active_window()) {
            // The parent may close before the preferences (closing it ends the program).
            qel_toolkit_gtk::adw_compat::set_transient_parent(GTK_WINDOW(window), parent);
            gtk_window_set_modal(GTK_WINDOW(window), TRUE);
        }
        gtk_window_set_title(GTK_WINDOW(window), props.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), 560, 640);
        for (auto& [page, widget] : built)
            if (panel->pages.at(page->name).get() == widget)
                adw_preferences_window_add(ADW_PREFERENCES_WINDOW(window), ADW_PREFERENCES_PAGE(widget));
        // Searching across pages is offered from two pages on; the inline form below uses the same
        // limit for its switcher.
        adw_preferences_window_set_search_enabled(ADW_PREFERENCES_WINDOW(window), panel->pages.size() >= 2);
        // The first page is chosen before watch_pages connects, so the choice is not reported back
        // as a selection.
        if (panel->pages.contains(props.visible_page))
            adw_preferences_window_set_visible_page_name(ADW_PREFERENCES_WINDOW(window), props.visible_page.c_str());
        watch_pages(panel, window, "notify::visible-page");
        // A window id of zero means that nobody asked to hear of the close, and no handler is
        // connected.
        uint64_t close_node = props.window.word();
        if (close_node)
            qel_toolkit_gtk::connect_signal<gboolean(GtkWindow*)>(
                window, "close-request", gboolean(FALSE), [close_node](GtkWindow*) {
                    qel_toolkit_gtk::toolkit_dispatch_event(close_node, event::CloseRequest {});
                    // FALSE lets GTK go on and close the window; the event is a notice and does
                    // not hold the close up.
                    return gboolean(FALSE);
                });
        gtk_window_present(GTK_WINDOW(window));
    } else {
        GtkWidget* stack = adw_view_stack_new();
        panel->stack = ADW_VIEW_STACK(stack);
        for (auto& [page, widget] : built) {
            // Skips a page whose name was taken over by a later one; its widget may be gone
            // already.
            if (panel->pages.at(page->name).get() != widget)
                continue;
            AdwViewStackPage* stack_page
                = adw_view_stack_add_titled(ADW_VIEW_STACK(stack), widget, page->name.c_str(), page->title.c_str());
            if (auto icon = icon_name_of(page->icon))
                adw_view_stack_page_set_icon_name(stack_page, icon->c_str());
        }
        // As in the dialog, this precedes watch_pages, so the opening page sends no event.
        if (panel->pages.contains(props.visible_page))
            adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(stack), props.visible_page.c_str());
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        if (panel->pages.size() >= 2) {
            GtkWidget* switcher = adw_view_switcher_new();
            adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_WIDE);
            adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_STACK(stack));
            gtk_widget_set_margin_top(switcher, 6);
            gtk_widget_set_margin_bottom(switcher, 6);
            gtk_box_append(GTK_BOX(box), switcher);
        }
        gtk_widget_set_vexpand(stack, TRUE);
        gtk_box_append(GTK_BOX(box), stack);
        // This host asks for no size, so the page contents cannot push the root wider or taller.
        // The wanted size is worked out in panel_measure, and the host hands whatever it is given
        // to the box.
        GtkWidget* host = slot_host_new(false);
        gtk_widget_set_parent(box, host);
        qel_toolkit_gtk::qel_fixed_put(root, host, 0, 0);
        qel_toolkit_gtk::qel_fixed_set_child_fills(root, host);
        watch_pages(panel, stack, "notify::visible-child-name");
    }
    // Registered last, with everything in place; from here on updates and measuring can find the
    // panel.
    render_state().panels.insert(root, panel);
    return root;
}

// Applies one change to a mounted panel. Names and keys that match nothing are ignored, so an
// update may arrive for a row that was never built.
void panel_update(GtkWidget* root, const PanelUpdate& update)
{
    std::shared_ptr<PanelState> panel = panel_for(root);
    if (!panel)
        return;
    // Slots mounted since the build are moved into their rows first, so each update doubles as a
    // chance to place them.
    place_slot_widgets(*panel);
    std::visit(
        [&](const auto& change) {
            using C = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<C, panel_update::ShowPage>) {
                // Showing the page that is already visible would do nothing useful, and an unknown
                // name has no page to show.
                if (!panel->pages.contains(change.name) || visible_page_name(*panel) == change.name)
                    return;
                // GTK sends the change notice from inside the call that switches the page, so the
                // flag has to be up around exactly that call.
                panel->switching = true;
                if (panel->window)
                    adw_preferences_window_set_visible_page_name(
                        ADW_PREFERENCES_WINDOW(panel->window.get()), change.name.c_str());
                else
                    adw_view_stack_set_visible_child_name(panel->stack, change.name.c_str());
                panel->switching = false;
            } else if constexpr (std::is_same_v<C, panel_update::PageTitle>) {
                auto it = panel->pages.find(change.name);
                if (it == panel->pages.end())
                    return;
                adw_preferences_page_set_title(ADW_PREFERENCES_PAGE(it->second.get()), change.title.c_str());
                // The stack keeps a title of its own, which the switcher shows, so in the inline
                // form it is changed along with the page's.
                if (panel->stack)
                    if (AdwViewStackPage* page = adw_view_stack_get_page(panel->stack, it->second.get()))
                        adw_view_stack_page_set_title(page, change.title.c_str());
            } else if constexpr (std::is_same_v<C, panel_update::GroupTitle>) {
                if (auto it = panel->groups.find(change.key); it != panel->groups.end())
                    adw_preferences_group_set_title(it->second.get(), change.title.c_str());
            } else if constexpr (std::is_same_v<C, panel_update::GroupDescription>) {
                // An empty text is passed as null, which takes the description away.
                if (auto it = panel->groups.find(change.key); it != panel->groups.end())
                    adw_preferences_group_set_description(
                        it->second.get(), change.text.empty() ? nullptr : change.text.c_str());
            } else if constexpr (std::is_same_v<C, panel_update::RowTitle>) {
                if (auto it = panel->rows.find(change.key); it != panel->rows.end())
                    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(it->second.get()), change.title.c_str());
            } else if constexpr (std::is_same_v<C, panel_update::RowSubtitle>) {
                if (auto it = panel->rows.find(change.key); it != panel->rows.end())
                    adw_action_row_set_subtitle(it->second.get(), change.text.c_str());
            } else if constexpr (std::is_same_v<C, panel_update::Sensitive>) {
                // The key may belong to an action row or to a slot row, so both maps are asked.
                // Captions have no such state and are left out.
                if (auto it = panel->rows.find(change.key); it != panel->rows.end())
                    gtk_widget_set_sensitive(GTK_WIDGET(it->second.get()), change.sensitive);
                if (auto it = panel->slot_rows.find(change.key); it != panel->slot_rows.end())
                    gtk_widget_set_sensitive(it->second.get(), change.sensitive);
            } else if constexpr (std::is_same_v<C, panel_update::CaptionText>) {
                if (auto it = panel->captions.find(change.key); it != panel->captions.end())
                    gtk_label_set_text(it->second.get(), change.text.c_str());
            } else if constexpr (std::is_same_v<C, panel_update::Visible>) {
                // Visibility applies to all three kinds of row, so each map is asked in turn.
                if (auto it = panel->rows.find(change.key); it != panel->rows.end())
                    gtk_widget_set_visible(GTK_WIDGET(it->second.get()), change.visible);
                if (auto it = panel->slot_rows.find(change.key); it != panel->slot_rows.end())
                    gtk_widget_set_visible(it->second.get(), change.visible);
                if (auto it = panel->captions.find(change.key); it != panel->captions.end())
                    gtk_widget_set_visible(GTK_WIDGET(it->second.get()), change.visible);
            } else {
                // Makes the last branch stand for one known change: adding another kind to the
                // variant stops the build here until it is handled.
                static_assert(std::is_same_v<C, panel_update::WindowTitle>);
                if (panel->window)
                    gtk_window_set_title(panel->window.get(), change.title.c_str());
            }
        },
        update.change);
}

// Rounds to the nearest pixel, so 299.5 becomes 300, and holds values too large for int at its
// limit.
int whole(double value)
{
    return qel::saturating_cast<int>(std::round(value));
}

// Works out the size an inline panel would like: the proposed width, or else that of the widest
// page, and the height of the tallest page. Taking every page into account keeps the size the same
// when the user switches between them.
std::pair<double, double> panel_measure(GtkWidget* root, std::optional<double> width)
{
    std::shared_ptr<PanelState> panel = panel_for(root);
    if (!panel)
        return { width.value_or(0), 0 };
    // Comes before measuring, because a slot host without its content counts as zero height.
    place_slot_widgets(*panel);
    // A dialog's content lives in its own window, so the node itself takes no height.
    if (panel->window)
        return { width.value_or(0), 0 };
    int widest = 0;
    for (auto& [name, page] : panel->pages) {
        int minimum = 0, natural = 0;
        gtk_widget_measure(page.get(), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
        widest = std::max(widest, natural);
    }
    int for_width = width ? whole(*width) : -1;
    int tallest = 0;
    for (auto& [name, page] : panel->pages) {
        // Measures what is inside the scrolled window, since the scrolled window itself would
        // settle for far less than its content needs. With pages of 300 and 420 the tallest is
        // 420, and the switcher's 48 makes 468.
        GtkWidget* scrolled = find_scrolled_window(page.get());
        GtkWidget* child = scrolled ? gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scrolled)) : nullptr;
        if (!child)
            continue;
        int minimum = 0, natural = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, for_width, &minimum, &natural, nullptr, nullptr);
        tallest = std::max(tallest, natural);
    }
    // The switcher's row sits above the pages.
    if (panel->pages.size() >= 2)
        tallest += 48;
    return { width.value_or(double(widest)), double(tallest) };
}

// Removes the state from the registry first, so that a second unmount, or a look-up during the
// closing, finds nothing. With the window handle moved out, a page notice sent while the window is
// destroyed finds neither window nor stack, and so no select event follows.
void panel_unmount(GtkWidget* root)
{
    std::optional<std::shared_ptr<PanelState>> panel = render_state().panels.remove(root);
    if (!panel)
        return;
    // The widgets the state holds go with it; the window must be closed as well, as the toolkit keeps it open.
    if (GObjectPtr<GtkWindow> window = std::move((*panel)->window))
        gtk_window_destroy(window.get());
}

// Creates the widget that a slot's content is laid out in and files it under the slot's key, where
// a panel or a sub-page will look for it.
GtkWidget* slot_build(const SlotProps& props)
{
    GtkWidget* fixed = qel_toolkit_gtk::qel_fixed_new();
    // A hidden slot still gets a widget, so its content stays mounted, but it is not drawn and
    // takes neither clicks nor focus.
    if (props.presentation == uint8_t(SlotMode::Hidden)) {
        gtk_widget_set_visible(fixed, FALSE);
        gtk_widget_set_can_target(fixed, FALSE);
        gtk_widget_set_can_focus(fixed, FALSE);
    }
    // The slot's own reference: the fixed is handed back sunk, and the table keeps it until unmount.
    GObjectPtr<GtkWidget> previous = adopt_object(fixed);
    {
        auto contents = render_state().slot_contents.borrow_mut();
        std::swap((*contents)[props.key], previous);
    }
    // A slot built earlier under the same key loses its entry here. Its later unmount then finds
    // no key and leaves the new widget alone.
    if (previous)
        render_state().slot_keys.remove(previous.get());
    render_state().slot_keys.insert(fixed, props.key);
    return fixed;
}

// Forgets the slot if its widget is still the current one. The reference is moved out and dropped
// after the borrow ends, so destroying the content may use the map again.
void slot_unmount(GtkWidget* fixed)
{
    std::optional<uint64_t> key = render_state().slot_keys.remove(fixed);
    if (!key)
        return;
    GObjectPtr<GtkWidget> stored;
    {
        auto contents = render_state().slot_contents.borrow_mut();
        auto it = contents->find(*key);
        // Compares the widget as well as the key, so that a newer slot filed under the key is not
        // removed.
        if (it != contents->end() && it->second.get() == fixed) {
            stored = std::move(it->second);
            contents->erase(it);
        }
    }
}

// A slot has no size of its own to ask for: it accepts what is proposed, and a missing width or
// height counts as 0.
std::pair<double, double> proposal_or_zero(std::optional<double> width, std::optional<double> height = std::nullopt)
{
    return { width.value_or(0), height.value_or(0) };
}

// Pushed sub-pages need a preferences window; the inline panel has none, so pages open in windows of their own.
class SubpagePusher final : public PanelToolkit {
public:
    // True for a panel mounted as a dialog whose state is still registered; an inline or unknown
    // panel gives false.
    bool can_push_subpage(NodeId panel) override
    {
        std::shared_ptr<PanelState> state = panel_for_node(panel.word());
        return state && state->window;
    }
    // Opens a page over the preferences window with the content filed under key, and calls
    // released once after the back button has been used. It does nothing for a panel without a
    // window, so callers ask can_push_subpage first.
    void push_subpage(NodeId panel, std::string title, uint64_t key, qel::SharedFn<void()> released) override
    {
        std::shared_ptr<PanelState> state = panel_for_node(panel.word());
        if (!state || !state->window)
            return;
        GtkWidget* host = slot_host_new(true);
        gtk_widget_set_hexpand(host, TRUE);
        GtkWidget* clamp = adw_clamp_new();
        adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 600);
        adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 400);
        gtk_widget_set_margin_start(clamp, 12);
        gtk_widget_set_margin_end(clamp, 12);
        gtk_widget_set_margin_top(clamp, 24);
        gtk_widget_set_margin_bottom(clamp, 24);
        adw_clamp_set_child(ADW_CLAMP(clamp), host);
        GtkWidget* scrolled = gtk_scrolled_window_new();
        // Scrolls up and down only; sideways the content has to fit the clamp, which is at most
        // 600 wide.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_widget_set_vexpand(scrolled, TRUE);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), clamp);
        // libadwaita 1.2 has no navigation page: a box with a header bar (and its back button) stands in.
        GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = adw_header_bar_new();
        GtkWidget* back = gtk_button_new_from_icon_name("go-previous-symbolic");
        adw_header_bar_pack_start(ADW_HEADER_BAR(bar), back);
        adw_header_bar_set_title_widget(ADW_HEADER_BAR(bar), adw_window_title_new(title.c_str(), nullptr));
        gtk_box_append(GTK_BOX(page), bar);
        gtk_box_append(GTK_BOX(page), scrolled);
        // Goes through the same list as the rows. If the slot's content is already under the
        // panel's root it is moved at once by the next line; otherwise a later update or measure
        // places it.
        state->pending.borrow_mut()->push_back({ key, false, GObjectPtr<GtkWidget>::ref(host) });
        place_slot_widgets(*state);
        // Left as a plain pointer in the handler: the button sits inside this window, and a
        // reference from there would keep the window alive through its own child.
        GtkWindow* window = state->window.get();
        // Shared by the handler's calls, so that a second click while the page is closing does not
        // call released again.
        auto done = std::make_shared<bool>(false);
        qel_toolkit_gtk::connect_signal<void(GtkButton*)>(back, "clicked", [window, done, released](GtkButton*) {
            adw_preferences_window_close_subpage(ADW_PREFERENCES_WINDOW(window));
            // The call waits for an idle turn, so the content is not taken apart in the middle of
            // the button's own signal.
            if (!std::exchange(*done, true))
                qel_toolkit_gtk::post_idle_once([released] { released(); }, 200);
        });
        adw_preferences_window_present_subpage(ADW_PREFERENCES_WINDOW(window), page);
    }
};

// Splits the text into lines, trims white space at both ends and drops empty lines: "A", an empty
// line and "  B " give "A" and "B".
std::vector<std::string> acknowledgement_lines(std::string_view text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Start may equal the size, as after a final newline. The search then finds nothing, the empty
    // rest is dropped and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line
            = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The cast is needed because isspace is undefined for negative values, which the bytes of
        // non-ASCII text can be where char is signed.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
            line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.remove_suffix(1);
        if (!line.empty())
            out.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return out;
}

// Fills in an about window from whatever parts the info has and shows it. The texts are resolved
// once here, so a window already open does not follow later changes.
void about_window_present(const AboutInfo& about)
{
    using qel_localization_ui::localized_text_new;
    using qel_localization_ui::localized_text_resolve;
    GtkWidget* window = adw_about_window_new();
    AdwAboutWindow* about_window = ADW_ABOUT_WINDOW(window);
    std::string name = about_display_name(about);
    adw_about_window_set_application_name(about_window, name.c_str());
    std::optional<std::string> version = about.version;
    if (version) {
        std::string text = *version;
        // A build number is added in brackets: version 1.4 with build 207 reads "1.4 (207)".
        // Without a version the build is not shown at all.
        if (about.build && !about.build->empty())
            text += " (" + *about.build + ")";
        adw_about_window_set_version(about_window, text.c_str());
    }
    if (about.tagline)
        adw_about_window_set_comments(about_window, qel_core::text_get_untracked(*about.tagline).c_str());
    if (about.copyright)
        adw_about_window_set_copyright(about_window, qel_core::text_get_untracked(*about.copyright).c_str());
    // The icon name comes from the environment; if it is unset or empty, the window keeps its
    // default.
    if (const char* icon = std::getenv("QEL_ICON_NAME"); icon && *icon)
        adw_about_window_set_application_icon(about_window, icon);
    // The link whose label reads the same as the localized word for the website goes into the
    // window's own website field, and the others are listed as extra links. Both sides are
    // resolved text, so the match works in the current language.
    std::string website = localized_text_resolve(localized_text_new("qel_about_website"));
    for (const AboutLink& link : about.links) {
        std::string title = qel_core::text_get_untracked(link.label);
        if (title == website)
            adw_about_window_set_website(about_window, link.url.c_str());
        else
            adw_about_window_add_link(about_window, title.c_str(), link.url.c_str());
    }
    if (about.privacy_address)
        adw_about_window_add_link(about_window, localized_text_resolve(localized_text_new("qel_about_privacy")).c_str(),
            about.privacy_address->c_str());
    if (about.acknowledgements) {
        std::vector<std::string> lines = acknowledgement_lines(qel_core::text_get_untracked(*about.acknowledgements));
        if (!lines.empty()) {
            // Holds pointers into lines, which therefore has to stay unchanged until the call
            // below returns. GTK finds the end of the array by the null added last.
            std::vector<const char*> names;
            for (const std::string& line : lines)
                names.push_back(line.c_str());
            names.push_back(nullptr);
            adw_about_window_add_acknowledgement_section(about_window,
                localized_text_resolve(localized_text_new("qel_about_acknowledgements")).c_str(), names.data());
        }
    }
    if (about.licences)
        adw_about_window_add_legal_section(about_window,
            localized_text_resolve(localized_text_new("qel_about_licenses")).c_str(), nullptr, GTK_LICENSE_CUSTOM,
            qel_core::text_get_untracked(*about.licences).c_str());
    if (GtkWindow* parent = active_window())
        qel_toolkit_gtk::adw_compat::set_transient_parent(GTK_WINDOW(window), parent);
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace

// The answer tells install_width_report whether to send an event. For one key, 320 gives true, 320
// again gives false, and 340 gives true. Comparing exactly is enough because the widths recorded
// from layout are whole numbers.
bool record_slot_width(uint64_t key, double width)
{
    auto widths = render_state().slot_widths.borrow_mut();
    auto [it, inserted] = widths->try_emplace(key, width);
    if (inserted)
        return true;
    if (it->second == width)
        return false;
    it->second = width;
    return true;
}

// Empty for a key whose host has not been laid out yet, which keeps "not known" apart from a width
// of 0.
std::optional<double> recorded_slot_width(uint64_t key)
{
    auto widths = render_state().slot_widths.borrow();
    auto it = widths->find(key);
    return it == widths->end() ? std::nullopt : std::optional<double>(it->second);
}

// The four functions are, in order, build, update, measure and unmount. The measure takes the
// proposed width and lets the rest of the proposal go, since a row's height follows from its
// width.
qel_toolkit_gtk::RendererEntry row_renderer_entry()
{
    return qel_toolkit_gtk::typed_renderer_entry<RowNodeKind>(
        [](const RowProps& row, uint64_t node) { return settings_row_realize(row, node); },
        [](GtkWidget* widget, const RowUpdate& update) { row_apply_update(widget, update); },
        [](GtkWidget* widget, std::optional<double> width, auto...) { return row_measure(widget, width); },
        [](GtkWidget* widget) { row_unmount(widget); });
}

qel_toolkit_gtk::RendererEntry slot_renderer_entry()
{
    // A slot takes no values.
    return qel_toolkit_gtk::typed_renderer_entry<SlotNodeKind>(
        [](const SlotProps& slot, uint64_t) { return slot_build(slot); }, [](GtkWidget*, const auto&) {},
        [](GtkWidget*, auto... proposal) { return proposal_or_zero(proposal...); },
        [](GtkWidget* widget) { slot_unmount(widget); });
}

// As for the row, the proposed height is passed over: the panel answers with the height its pages
// need.
qel_toolkit_gtk::RendererEntry panel_renderer_entry()
{
    return qel_toolkit_gtk::typed_renderer_entry<PanelNodeKind>(
        [](const ShellProps& shell, uint64_t node) { return panel_build(shell, node); },
        [](GtkWidget* widget, const PanelUpdate& update) { panel_update(widget, update); },
        [](GtkWidget* widget, std::optional<double> width, auto...) { return panel_measure(widget, width); },
        [](GtkWidget* widget) { panel_unmount(widget); });
}

// The functions installed here read the per-thread state of whichever thread calls them, so the
// pieces have to call them on the thread that builds the widgets.
void install_settings_realisation()
{
    install_slot_width_source(SlotWidths([](uint64_t key) { return recorded_slot_width(key); }));
    install_panel_toolkit(std::make_shared<SubpagePusher>());
    install_row_toolkit(RowToolkit {
        qel::SharedFn<void(uint64_t, double)>([](uint64_t key, double width) { set_accessory_width(key, width); }) });
    install_about_panel(
        qel::SharedFn<void(const AboutInfo&)>([](const AboutInfo& info) { about_window_present(info); }));
}

} // namespace qel_piece_settings::gtk_impl
