/*
 * Keeps a window's toolbar items as GTK widgets inside its header bar. install_header_bar_slots
 * finds the header bar, packs a start box and an end box into it on first use, and applies the
 * insert and remove operations; a toolbar left without items is taken down again. Later updates go
 * by item id to the stored spec and then to the live widget. Widgets, specs and boxes sit in one
 * record per window, in a thread-local registry. The signal closures share the record's updating
 * flag, so that changes made by the program are not sent back as user events.
 */
#include "qel_toolkit_gtk/toolbar.hpp"

#include "qel_base/erased.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/entry_edits.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <adwaita.h>

#include <algorithm>
#include <utility>
#include <variant>

namespace qel_toolkit_gtk {

namespace kind = qel_spec::toolbar_kind;
namespace change = qel_spec::toolbar_update;
namespace op = qel_core::toolbar::op;
using qel_core::toolbar::ToolbarEvent;
using qel_core::toolbar::ToolbarEventBox;

namespace {

// Takes the boxes out of the header bar, when they are still in it, and drops the record's references.
void release_record(std::shared_ptr<ToolbarRecord> record)
{
    // Null is an ordinary input: toolbar_record_create returns it when the window had no record
    // before.
    if (!record)
        return;
    GtkWidget* header = record->header_bar.get();
    for (GtkWidget* box : { record->start_box.get(), record->end_box.get() }) {
        // The ancestor is compared, not the parent, because the header bar keeps packed children
        // in containers of its own. The check skips a box that has already left this header bar,
        // which adw_header_bar_remove would complain about.
        if (header && box && gtk_widget_get_ancestor(box, ADW_TYPE_HEADER_BAR) == header)
            adw_header_bar_remove(ADW_HEADER_BAR(header), box);
    }
    // Cleared by hand, since a caller further up the stack may still hold the record and would
    // otherwise keep the widgets alive.
    record->widgets.clear();
    record->items.clear();
}

WidgetRegistry<std::shared_ptr<ToolbarRecord>>& toolbars()
{
    static thread_local WidgetRegistry<std::shared_ptr<ToolbarRecord>> registry(release_record);
    return registry;
}

// Events go to the shared toolbar_event_node, not to a node of the item; native_id is what tells
// the receiver which item's handler is meant. With no event handler installed,
// toolkit_dispatch_event drops the event.
void send_toolbar_event(uint64_t native_id, ToolbarEvent event)
{
    auto data = std::make_shared<qel::ErasedBox>(qel::ErasedBox::of(ToolbarEventBox { std::move(event) }));
    toolkit_dispatch_event(toolbar_event_node, qel_core::tree::event::ToolbarItem { std::move(data), native_id });
}

// The label stands in only for an absent tooltip. One that is present but empty stays empty.
std::string tooltip_of(const qel_spec::ToolbarItemSpec& spec)
{
    return spec.tooltip.value_or(spec.label);
}

// Without a default display this answers false, and item_content goes on to look for an image
// asset.
bool theme_has_icon(const std::string& name)
{
    GdkDisplay* display = gdk_display_get_default();
    return display && gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), name.c_str());
}

// What an item shows: a theme icon for a built-in symbol, else its own drawing; an icon name the theme has, else the
// image asset of that name; nothing (the label) when neither can be shown.
struct ItemContent {
    // At most one of the two is set. Both unset tells the caller to show the label.
    std::optional<std::string> icon_name;
    GtkWidget* image { nullptr };
};

// Built-in symbols are tried first and settle the matter: a name that matches a symbol is never
// looked up in the theme under that name, nor as an image asset.
ItemContent item_content(const std::optional<std::string>& icon)
{
    if (!icon)
        return {};
    if (auto symbol = toolbar_symbol_number(*icon)) {
        if (auto name = lookup_named_icon(*symbol))
            return { *name, nullptr };
        // The result may carry a null image, which the callers treat like no icon at all.
        return { std::nullopt, symbol_image(*symbol) };
    }
    if (theme_has_icon(*icon))
        return { *icon, nullptr };
    return { std::nullopt, image_for_name(*icon, std::nullopt) };
}

// Each of the three setters replaces the button's whole content, so exactly one is called. With an
// icon name or an image the button has no label text, and apply_widget_change relies on that to
// tell icon-only buttons from labelled ones.
void set_button_content(GtkButton* button, const std::optional<std::string>& icon, const std::string& label)
{
    ItemContent content = item_content(icon);
    if (content.icon_name)
        gtk_button_set_icon_name(button, content.icon_name->c_str());
    else if (content.image)
        gtk_button_set_child(button, content.image);
    else
        gtk_button_set_label(button, label.c_str());
}

// GtkMenuButton is not a GtkButton in GTK 4, so it needs its own setters. The order of choice must
// match set_button_content.
void set_menu_button_content(GtkMenuButton* button, const std::optional<std::string>& icon, const std::string& label)
{
    ItemContent content = item_content(icon);
    if (content.icon_name)
        gtk_menu_button_set_icon_name(button, content.icon_name->c_str());
    else if (content.image)
        gtk_menu_button_set_child(button, content.image);
    else
        gtk_menu_button_set_label(button, label.c_str());
}

// The finish shared by buttons, toggles and menu buttons. Search fields and segments set their
// sensitivity themselves.
void finish_control(GtkWidget* widget, const qel_spec::ToolbarItemSpec& spec)
{
    gtk_widget_add_css_class(widget, "flat");
    gtk_widget_set_tooltip_text(widget, tooltip_of(spec).c_str());
    gtk_widget_set_sensitive(widget, spec.enabled);
}

GtkWidget* build_menu_button(const qel_spec::ToolbarItemSpec& spec, const kind::Menu& menu)
{
    GtkWidget* button = gtk_menu_button_new();
    auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    // The button takes its own reference to the group, so the local one can go at the end of the
    // function. Menu items reach the group's actions through the "qelmenu" prefix.
    gtk_widget_insert_action_group(button, "qelmenu", G_ACTION_GROUP(group.get()));
    static const std::vector<MenuEntry> no_entries;
    // The entries are type-erased; get gives null when they hold no MenuEntry list, and the button
    // then gets a menu built from the empty list.
    const auto* entries = menu.entries.get<std::vector<MenuEntry>>();
    GObjectPtr<GMenu> model = menu_model_build(entries ? *entries : no_entries, group.get());
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(model.get()));
    set_menu_button_content(GTK_MENU_BUTTON(button), spec.symbol, spec.label);
    finish_control(button, spec);
    return button;
}

GtkWidget* build_search_field(
    const qel_spec::ToolbarItemSpec& spec, const kind::Search& search, uint64_t handler, std::shared_ptr<bool> updating)
{
    GtkWidget* entry = gtk_search_entry_new();
    // Set before any signal is connected, so the initial text is not reported as an edit.
    gtk_editable_set_text(GTK_EDITABLE(entry), search.text.c_str());
    // An empty placeholder keeps GTK's own.
    if (!search.placeholder.empty())
        g_object_set(entry, "placeholder-text", search.placeholder.c_str(), nullptr);
    gtk_editable_set_max_width_chars(GTK_EDITABLE(entry), 24);
    gtk_widget_set_sensitive(entry, spec.enabled);
    // A zero handler means nobody listens: the field still works, but no signals are connected.
    if (handler) {
        auto report = [handler](std::string text) {
            send_toolbar_event(handler, qel_core::toolbar::event::Text { std::move(text) });
        };
        // The predicate shares ownership of the flag, so it stays valid even if the record goes
        // before the entry does.
        auto edits = EntryEdits::connect(
            GTK_EDITABLE(entry), [updating] { return *updating; }, std::move(report));
        // Submitting is always the user's doing, so it is reported whatever the flag says.
        connect_signal<void(GtkSearchEntry*)>(entry, "activate", [edits, handler](GtkSearchEntry*) {
            // Text still held back goes out before Activated, so the receiver knows the submitted
            // text when it acts on the submission.
            edits->report_held();
            send_toolbar_event(handler, qel_core::toolbar::event::Activated {});
        });
    }
    return entry;
}

// Builds a row of toggle buttons in one group, so that activating one releases the others. The
// position in the row is the index that Selected reports and that a Select change names.
GtkWidget* build_segmented(const qel_spec::ToolbarItemSpec& spec, const kind::Segmented& segmented, uint64_t handler,
    std::shared_ptr<bool> updating)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(box, "linked");
    GtkToggleButton* first = nullptr;
    for (size_t position = 0; position < segmented.segments.size(); ++position) {
        const qel_spec::ToolbarSegment& segment = segmented.segments[position];
        GtkWidget* button = gtk_toggle_button_new();
        set_button_content(GTK_BUTTON(button), segment.symbol, segment.label);
        gtk_widget_set_tooltip_text(button, segment.label.c_str());
        gtk_widget_set_sensitive(button, spec.enabled);
        gtk_widget_add_css_class(button, "flat");
        // Each later button joins the first one's group; the first needs no call of its own.
        if (first)
            gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(button), first);
        else
            first = GTK_TOGGLE_BUTTON(button);
        // Runs before this button's signal is connected, so the initial choice is silent. A
        // selected index past the end leaves no segment active: with three segments and selected
        // 5, positions 0, 1 and 2 all compare unequal.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), position == segmented.selected);
        if (handler) {
            // Only the button that becomes active reports; the one it replaces stays silent.
            connect_signal<void(GtkToggleButton*)>(
                button, "toggled", [handler, updating, position](GtkToggleButton* toggled) {
                    if (*updating || !gtk_toggle_button_get_active(toggled))
                        return;
                    send_toolbar_event(handler, qel_core::toolbar::event::Selected { position });
                });
        }
        gtk_box_append(GTK_BOX(box), button);
    }
    return box;
}

// Returns end() for an unknown id. The iterator holds only until the items vector next changes.
std::vector<ToolbarItem>::iterator find_item(std::vector<ToolbarItem>& items, std::string_view id)
{
    return std::find_if(items.begin(), items.end(), [&](const ToolbarItem& item) { return item.spec.id == id; });
}

// Takes the id's widget out of its box and out of the backend's tables; its spec goes too.
void drop_item(ToolbarRecord& record, const std::string& id)
{
    // The id must not refer to a string inside record.items: this erase would destroy or overwrite
    // it before the lookup below uses it.
    if (auto it = find_item(record.items, id); it != record.items.end())
        record.items.erase(it);
    // Extracting the node, not erasing it, keeps the record's reference until the function
    // returns, so the widget outlives its removal from the box.
    auto node = record.widgets.extract(id);
    if (node.empty())
        return;
    GtkWidget* widget = node.mapped().get();
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent && GTK_IS_BOX(parent))
        gtk_box_remove(GTK_BOX(parent), widget);
    // Tells every enrolled registry to forget the widget. It has to happen while the widget still
    // exists, because its address is the key and could be reused once it is freed.
    notify_widget_released(widget);
}

void insert_item(ToolbarRecord& record, const ToolbarItem& item, size_t position)
{
    // An id shown twice would leave a widget no later change can reach: the earlier one goes first.
    if (record.widgets.contains(item.spec.id))
        drop_item(record, item.spec.id);

    auto widget = GObjectPtr<GtkWidget>::adopt(build_toolbar_item_widget(item, record.updating));
    bool start = toolbar_item_at_start(item);
    GtkWidget* box = start ? record.start_box.get() : record.end_box.get();

    // The anchor is the widget of the nearest earlier item on the same side.
    GtkWidget* anchor = nullptr;
    // A position past the end means append. After a duplicate was dropped above, the position
    // counts in the shortened list.
    size_t k = std::min(position, record.items.size());
    // Walks back from the insertion point, because both sides share one item list but have
    // separate boxes. With items A (start), B (end), C (start) and a start item going in at 2, B
    // is skipped and A becomes the anchor, which puts the widget between A and C.
    for (size_t i = k; i-- > 0;) {
        if (toolbar_item_at_start(record.items[i]) != start)
            continue;
        if (auto it = record.widgets.find(record.items[i].spec.id); it != record.widgets.end())
            anchor = it->second.get();
        break;
    }
    // GTK requires the anchor to be a child of the same box. A null anchor puts the widget first
    // in the box.
    if (anchor && gtk_widget_get_parent(anchor) != box)
        anchor = nullptr;
    gtk_box_insert_child_after(GTK_BOX(box), widget.get(), anchor);

    // The spec list must take the item at the same clamped place as the box did, since later
    // insertions find their anchors through this list.
    if (position >= record.items.size())
        record.items.push_back(item);
    else
        record.items.insert(record.items.begin() + std::ptrdiff_t(position), item);
    record.widgets[item.spec.id] = std::move(widget);
}

// Null when the widget is not yet in a window, or when its root is some other kind of GtkRoot.
GtkWindow* window_holding(GtkWidget* widget)
{
    if (!widget)
        return nullptr;
    GtkRoot* root = gtk_widget_get_root(widget);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Applies one change to the live widget. A change that does not fit the widget's type, such as
// SetText on a button, is ignored. The changes that could set off a reporting signal run inside an
// UpdatingScope.
void apply_widget_change(GtkWidget* widget, const ToolbarItemUpdate& update, const std::shared_ptr<bool>& updating)
{
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, change::Focus>) {
                gtk_widget_grab_focus(widget);
            } else if constexpr (std::is_same_v<T, change::SetText>) {
                // Text that already matches is left alone, since setting it again would move the
                // cursor. This matters when the application answers a typed "abc" by setting
                // "abc".
                if (!GTK_IS_SEARCH_ENTRY(widget) || value.text == gtk_editable_get_text(GTK_EDITABLE(widget)))
                    return;
                UpdatingScope scope(updating);
                gtk_editable_set_text(GTK_EDITABLE(widget), value.text.c_str());
            } else if constexpr (std::is_same_v<T, change::SetOn>) {
                if (!GTK_IS_TOGGLE_BUTTON(widget)
                    || bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget))) == value.on)
                    return;
                // GTK emits "toggled" from within set_active, so the flag has to be up around the
                // call for the closure to stay silent.
                UpdatingScope scope(updating);
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), value.on);
            } else if constexpr (std::is_same_v<T, change::Select>) {
                if (!GTK_IS_BOX(widget))
                    return;
                UpdatingScope scope(updating);
                size_t position = 0;
                // Walks the row in building order, so position matches the index used there. An
                // index past the end switches every segment off.
                for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
                     child = gtk_widget_get_next_sibling(child), ++position) {
                    if (GTK_IS_TOGGLE_BUTTON(child))
                        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(child), position == value.index);
                }
            } else if constexpr (std::is_same_v<T, change::SetEnabled>) {
                gtk_widget_set_sensitive(widget, value.enabled);
            } else if constexpr (std::is_same_v<T, change::SetList>) {
                // Only the spec keeps the list.
            } else if constexpr (std::is_same_v<T, change::SetLabel>) {
                // Icon-only controls stay icon-only; a label item and a labelled menu button show the new text.
                if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
                    gtk_button_set_label(GTK_BUTTON(widget), value.label.c_str());
                else if (GTK_IS_MENU_BUTTON(widget) && gtk_menu_button_get_label(GTK_MENU_BUTTON(widget)))
                    gtk_menu_button_set_label(GTK_MENU_BUTTON(widget), value.label.c_str());
                else if (GTK_IS_LABEL(widget))
                    gtk_label_set_text(GTK_LABEL(widget), value.label.c_str());
                // The same fallback as in tooltip_of: without a tooltip of its own, the item shows
                // the new label.
                gtk_widget_set_tooltip_text(widget, value.tooltip.value_or(value.label).c_str());
                accessible_set_label(widget, value.label);
            } else if constexpr (std::is_same_v<T, change::SetPlaceholder>) {
                if (GTK_IS_SEARCH_ENTRY(widget))
                    g_object_set(widget, "placeholder-text", value.placeholder.c_str(), nullptr);
            }
        },
        update.change);
}

} // namespace

// Compares the whole name with each symbol's name in turn. No match means that the icon is to be
// looked up in the theme or among the image assets.
std::optional<qel_spec::Symbol> toolbar_symbol_number(std::string_view icon)
{
    for (uint8_t symbol = 0; symbol < qel_spec::symbol_count; ++symbol) {
        if (qel_spec::symbol_name(symbol) == icon)
            return static_cast<qel_spec::Symbol>(symbol);
    }
    return std::nullopt;
}

bool toolbar_record_exists(GtkWindow* window)
{
    return toolbars().contains(window);
}

// Null when the window has no toolbar. The caller shares ownership, so the record stays usable
// even if it leaves the registry meanwhile.
std::shared_ptr<ToolbarRecord> toolbar_record(GtkWindow* window)
{
    return toolbars().get(window).value_or(nullptr);
}

// Registers a new, empty record that holds its own references to the header bar and boxes. Packing
// the boxes is the caller's part, and so is releasing the returned previous record, whose boxes
// may still be in a header bar.
std::shared_ptr<ToolbarRecord> toolbar_record_create(
    GtkWindow* window, GtkWidget* header_bar, GtkWidget* start_box, GtkWidget* end_box)
{
    auto record = std::make_shared<ToolbarRecord>();
    record->header_bar = GObjectPtr<GtkWidget>::ref(header_bar);
    record->start_box = GObjectPtr<GtkWidget>::ref(start_box);
    record->end_box = GObjectPtr<GtkWidget>::ref(end_box);
    record->updating = std::make_shared<bool>(false);
    // Read before the insert below, which puts the new record in its place.
    std::shared_ptr<ToolbarRecord> previous = toolbar_record(window);
    toolbars().insert(window, std::move(record));
    return previous;
}

// True means that the changes left no items and the record can be taken down. False covers both a
// toolbar with items and a window without a record.
bool toolbar_apply_changes(GtkWindow* window, std::span<const ToolbarOp> changes)
{
    // The record is held by handle, not under the registry's borrow: building widgets calls into GTK.
    std::shared_ptr<ToolbarRecord> record = toolbar_record(window);
    if (!record)
        return false;
    // Order matters, as each position counts in the list the earlier operations left: inserting a
    // at 0 and then b at 0 gives b, a.
    for (const ToolbarOp& each : changes) {
        if (auto* remove = std::get_if<op::Remove>(&each))
            drop_item(*record, remove->id);
        else if (auto* insert = std::get_if<op::Insert>(&each))
            insert_item(*record, insert->item, insert->position);
    }
    return record->items.empty();
}

// The record leaves the registry before its boxes leave the header bar, so code running during the
// release finds no toolbar for this window. The next install starts with new boxes.
void toolbar_record_take(GtkWindow* window)
{
    if (auto record = toolbars().remove(window))
        release_record(std::move(*record));
}

// Returns false, with nothing applied, when the widget is in no window or the window shows no
// Adwaita header bar. True means the operations were handed on.
bool install_header_bar_slots(GtkWidget* widget, const qel_core::tree::HeaderItems& items)
{
    GtkWindow* window = window_holding(widget);
    if (!window)
        return false;
    // A window's header bar, or a dialog's; a window whose header bar is not shown (overlay or no title bar) has
    // nowhere to put items.
    GtkWidget* header = nullptr;
    // A window with a shell record is judged by that record alone: when its header bar is out of
    // view, the dialog lookup is not tried.
    if (std::shared_ptr<WindowShellRecord> shell = toolkit_state().window_shells.get(window).value_or(nullptr))
        header = shell->header_in_view ? shell->header_bar : nullptr;
    else
        header = adw_compat::dialog_header_bar(window);
    if (!header || !ADW_IS_HEADER_BAR(header))
        return false;
    // Boxes are made once and reused by later calls, as the operations are changes to the existing
    // toolbar and not a full list.
    if (!toolbar_record_exists(window)) {
        GtkWidget* start = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* end = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_valign(start, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(end, GTK_ALIGN_CENTER);
        adw_header_bar_pack_start(ADW_HEADER_BAR(header), start);
        adw_header_bar_pack_end(ADW_HEADER_BAR(header), end);
        release_record(toolbar_record_create(window, header, start, end));
    }
    // With the last item gone, the empty boxes come out of the header bar too.
    if (toolbar_apply_changes(window, items.ops))
        toolbar_record_take(window);
    return true;
}

// Builds the widget for one item by the kind in its spec. A zero handler leaves the control
// without signal connections, and updating must be the record's own flag, or changes made through
// apply_widget_change would be reported as the user's.
GtkWidget* build_toolbar_item_widget(const ToolbarItem& item, std::shared_ptr<bool> updating)
{
    const qel_spec::ToolbarItemSpec& spec = item.spec;
    uint64_t handler = item.handler;
    return std::visit(
        [&](const auto& data) -> GtkWidget* {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, kind::Button>) {
                GtkWidget* button = gtk_button_new();
                set_button_content(GTK_BUTTON(button), spec.symbol, spec.label);
                finish_control(button, spec);
                if (handler) {
                    connect_signal<void(GtkButton*)>(button, "clicked", [handler](GtkButton*) {
                        // A plain button reports as a menu action, not as a toolbar event. It
                        // needs no check of the flag, since no change here clicks a button.
                        toolkit_dispatch_event(toolbar_event_node, qel_core::tree::event::MenuAction { handler });
                    });
                }
                return button;
            } else if constexpr (std::is_same_v<T, kind::Toggle>) {
                GtkWidget* button = gtk_toggle_button_new();
                set_button_content(GTK_BUTTON(button), spec.symbol, spec.label);
                finish_control(button, spec);
                // The initial state is set before "toggled" is connected, so building the item
                // reports nothing.
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), data.on);
                if (handler) {
                    connect_signal<void(GtkToggleButton*)>(
                        button, "toggled", [handler, updating](GtkToggleButton* toggled) {
                            if (*updating)
                                return;
                            send_toolbar_event(handler,
                                qel_core::toolbar::event::Toggled { bool(gtk_toggle_button_get_active(toggled)) });
                        });
                }
                return button;
            } else if constexpr (std::is_same_v<T, kind::Menu>) {
                return build_menu_button(spec, data);
            } else if constexpr (std::is_same_v<T, kind::Search>) {
                return build_search_field(spec, data, handler, updating);
            } else if constexpr (std::is_same_v<T, kind::Segmented>) {
                return build_segmented(spec, data, handler, updating);
            } else if constexpr (std::is_same_v<T, kind::Label>) {
                GtkWidget* label = gtk_label_new(spec.label.c_str());
                gtk_widget_add_css_class(label, "dim-label");
                return label;
            } else {
                return gtk_separator_new(GTK_ORIENTATION_VERTICAL);
            }
        },
        spec.kind);
}

// Returns false only when the window has no toolbar record; an id that is not there still gives
// true. The spec is updated before the widget.
bool apply_toolbar_item_update(GtkWindow* window, const ToolbarItemUpdate& update)
{
    std::shared_ptr<ToolbarRecord> record = toolbar_record(window);
    if (!record)
        return false;
    if (auto it = find_item(record->items, update.id); it != record->items.end()) {
        // The spec-side function works on a list, so the item's spec goes through a list of one,
        // and the copy replaces the stored spec only when the function returns true.
        std::vector<qel_spec::ToolbarItemSpec> one { it->spec };
        if (qel_spec::apply_item_update(update, one))
            it->spec = std::move(one.front());
    }
    auto found = record->widgets.find(update.id);
    if (found == record->widgets.end())
        return true;
    // The widget is held across the change: a handler it fires may change the toolbar.
    GObjectPtr<GtkWidget> widget = found->second;
    apply_widget_change(widget.get(), update, record->updating);
    return true;
}

// An update for a widget that is in no window is dropped silently, as is one for a window without
// a toolbar.
void route_toolbar_item_update(GtkWidget* widget, const ToolbarItemUpdate& update)
{
    if (GtkWindow* window = window_holding(widget))
        apply_toolbar_item_update(window, update);
}

} // namespace qel_toolkit_gtk
