/*
 * Builds GTK menu models and action groups from lists of menu entries, shows them as popovers on a
 * press or below an anchor, and binds the shortcuts of an application menu. An item with an action
 * id becomes an action named after that id, and activating it dispatches the id as an event. The
 * model names its actions under the prefix "qelmenu", so the group filled with it has to be
 * inserted under that prefix where the menu can find it. Where two lists differ only in enabled
 * and checked states, the existing group is updated and the model stays. Context menus, providers
 * and bound shortcuts are kept per thread, so calls that belong together must come from one
 * thread.
 */
#include "qel_toolkit_gtk/menus.hpp"

#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_spec/resource_roots.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/registries.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// Stands in for the node in menu events: the action id alone names the item.
constexpr uint64_t no_node = ~uint64_t(0);

// What an item falls back on: the label when it has none of its own, the action when its id is 0.
// A null action means there is nothing to fall back on.
struct StandardRole {
    std::string_view label;
    const char* action;
};

// Indexed by the numeric value of StandardItem, so the order here must follow the enumeration;
// inserting a row in the middle shifts the label and action of each role after it. The "app."
// prefix is looked up on the application, while the clipboard, selection, text and window actions
// come from GTK's own widgets.
constexpr std::array<StandardRole, 15> standard_roles = { {
    { "Cut", "clipboard.cut" },
    { "Copy", "clipboard.copy" },
    { "Paste", "clipboard.paste" },
    { "Select All", "selection.select-all" },
    { "Undo", "text.undo" },
    { "Redo", "text.redo" },
    { "Delete", nullptr },
    { "About", nullptr },
    { "Quit", "app.quit" },
    { "Preferences", nullptr },
    { "Minimize", "window.minimize" },
    { "Close", "window.close" },
    { "Full Screen", nullptr },
    { "New Window", nullptr },
    { "Check for Updates\u2026", nullptr },
} };

std::string item_label(const MenuItem& item)
{
    // The item's own label wins. A role outside the table yields an empty label rather than a
    // failure.
    if (item.label.empty())
        return std::string(standard_role_label(item.standard_kind));
    return item.label;
}

GObjectPtr<GIcon> item_icon(const MenuItem& item)
{
    if (auto* symbol = std::get_if<qel_spec::Symbol>(&item.icon)) {
        // A symbol without a themed name gives no icon; the item is still added, with its label
        // alone.
        if (auto name = lookup_named_icon(*symbol))
            return GObjectPtr<GIcon>::adopt(g_themed_icon_new(name->c_str()));
        return {};
    }
    if (auto* name = std::get_if<std::string>(&item.icon)) {
        // An SVG asset is preferred to an image of the same name; when neither resolves, the item
        // goes without an icon.
        auto path = qel_spec::resolve_svg_asset(*name);
        if (!path)
            path = qel_spec::resolve_image_asset(*name);
        if (!path)
            return {};
        GObjectPtr<GFile> file = adopt_object(g_file_new_for_path(path->c_str()));
        return adopt_object(g_file_icon_new(file.get()));
    }
    return {};
}

// The name of an item's action in its menu's action group.
std::string action_name(uint64_t id)
{
    // Id 7 gives "a7", which the model refers to as "qelmenu.a7". collect_accels spells out the
    // same pattern, so the two must change together.
    return fmt::format("a{}", id);
}

// Adds the action to the group and the matching row to the section. The group and the section keep
// what they need, so the local references can go at the end.
void append_action_item(GMenu* section, const MenuItem& item, GSimpleActionGroup* group)
{
    uint64_t id = item.action_id;
    std::string name = action_name(id);
    // Whether the action has a state is settled at creation, which is why same_layout asks for a
    // rebuild when an item starts or stops being checkable.
    bool checkable = item.checked != CheckState::NotCheckable;
    GObjectPtr<GSimpleAction> action = adopt_object(checkable ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                        g_variant_new_boolean(item.checked == CheckState::Checked))
                                                              : g_simple_action_new(name.c_str(), nullptr));
    g_simple_action_set_enabled(action.get(), item.enabled != 0);
    // The check mark shows the description's state; GTK must never flip it on its own.
    if (checkable)
        connect_signal<void(GSimpleAction*, GVariant*)>(action.get(), "change-state", [](GSimpleAction*, GVariant*) {});
    // Only the id is captured, so the action keeps working after the entry list it was built from
    // is gone.
    connect_signal<void(GSimpleAction*, GVariant*)>(action.get(), "activate",
        [id](GSimpleAction*, GVariant*) { toolkit_dispatch_event(no_node, event::MenuAction { id }); });
    // Adding an action drops an earlier one of the same name: two items sharing an id also share
    // the enabled and checked state of the one added last.
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action.get()));

    std::string detailed = "qelmenu." + name;
    GObjectPtr<GMenuItem> menu_item = adopt_object(g_menu_item_new(item_label(item).c_str(), detailed.c_str()));
    if (item.shortcut) {
        std::string accel = shortcut_accel_text(*item.shortcut);
        // The new variant is floating and the menu item takes it over, so there is nothing to
        // release here, unlike the serialized icon below.
        g_menu_item_set_attribute_value(menu_item.get(), "accel", g_variant_new_string(accel.c_str()));
    }
    if (GObjectPtr<GIcon> icon = item_icon(item)) {
        // Serializing can give null, and the item then has no icon. Otherwise the result is a full
        // reference, released once the menu item holds its own.
        if (GVariant* serialized = g_icon_serialize(icon.get())) {
            g_menu_item_set_attribute_value(menu_item.get(), "icon", serialized);
            g_variant_unref(serialized);
        }
    }
    // The section copies the item's attributes, so they must all be set before this call.
    g_menu_append_item(section, menu_item.get());
}

// Unparents a closed popover; when it is still the one its anchor keeps, the anchor lets go of it too.
void release_closed_popover(GtkWidget* popover)
{
    // Runs on idle, after "closed": the anchor may have been destroyed in between and have
    // unparented the popover already.
    GtkWidget* anchor = gtk_widget_get_parent(popover);
    if (!anchor)
        return;
    // show_menu_below may have stored a newer popover on the same anchor by now; comparing the two
    // keeps this one's release from taking the newer one away.
    if (popover_get(anchor).get() == popover)
        popover_take(anchor);
    else
        gtk_widget_unparent(popover);
}

} // namespace

std::string_view standard_role_label(StandardItem role)
{
    size_t index = size_t(role);
    return index < standard_roles.size() ? standard_roles[index].label : std::string_view();
}

// Null both for a role outside the table and for one without a fallback action; menu_model_build
// leaves an item out on either when its id is 0.
const char* standard_role_action(StandardItem role)
{
    size_t index = size_t(role);
    return index < standard_roles.size() ? standard_roles[index].action : nullptr;
}

// Separators become section borders. Leading, trailing and doubled ones leave no empty section: A,
// separator, separator, B gives the two sections [A] and [B]. Submenus put their actions in the
// same group, so action ids must be unique across the whole tree, not just within one level.
GObjectPtr<GMenu> menu_model_build(const std::vector<MenuEntry>& entries, GSimpleActionGroup* group)
{
    auto result = GObjectPtr<GMenu>::adopt(g_menu_new());
    auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
    auto close_section = [&] {
        // An empty section is kept open for the items that follow.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0)
            return;
        g_menu_append_section(result.get(), nullptr, G_MENU_MODEL(section.get()));
        // The result refers to the appended section itself, not to a copy, so later items need a
        // new one or they would land above the separator.
        section = GObjectPtr<GMenu>::adopt(g_menu_new());
    };
    for (const MenuEntry& entry : entries) {
        if (std::holds_alternative<MenuSeparator>(entry.value)) {
            close_section();
        } else if (auto* submenu = std::get_if<Submenu>(&entry.value)) {
            GObjectPtr<GMenu> inner = menu_model_build(submenu->entries, group);
            g_menu_append_submenu(section.get(), submenu->title.c_str(), G_MENU_MODEL(inner.get()));
        } else {
            const auto& item = std::get<MenuItem>(entry.value);
            // An action id takes precedence over the standard role, and 0 means there is none.
            // With id 0, "Copy" falls back to "clipboard.copy", while "About" has no fallback and
            // is left out.
            if (item.action_id != 0) {
                append_action_item(section.get(), item, group);
            } else if (const char* action = standard_role_action(item.standard_kind)) {
                g_menu_append(section.get(), item_label(item).c_str(), action);
            }
        }
    }
    // No separator follows the last section, so it is appended here.
    close_section();
    return result;
}

namespace {

bool same_shortcut(const std::optional<MenuShortcut>& a, const std::optional<MenuShortcut>& b)
{
    // Two missing shortcuts are the same; one missing and one present are not.
    if (!a || !b)
        return !a && !b;
    return a->key == b->key && a->primary == b->primary && a->shift == b->shift && a->alt == b->alt
        && a->control == b->control;
}

// Everything `menu_model_build` puts in the model itself: an item's action, whether it can be checked at all.
bool same_layout(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b)
{
    // Enabled and checked are left out on purpose, as apply_states can set them on the existing
    // actions. Anything else append_action_item writes into the model has to be compared here, or
    // a change to it would never show.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Equal alternatives are what allow the std::get calls below without a throw; two
        // separators need no further comparison.
        if (a[i].value.index() != b[i].value.index())
            return false;
        if (auto* x = std::get_if<MenuItem>(&a[i].value)) {
            const auto& y = std::get<MenuItem>(b[i].value);
            // Going from checked to unchecked keeps the layout; going from not checkable to
            // checked does not.
            bool checkable = x->checked != CheckState::NotCheckable;
            if (x->label != y.label || x->action_id != y.action_id || x->standard_kind != y.standard_kind
                || x->icon != y.icon || !same_shortcut(x->shortcut, y.shortcut)
                || checkable != (y.checked != CheckState::NotCheckable))
                return false;
        } else if (auto* x = std::get_if<Submenu>(&a[i].value)) {
            const auto& y = std::get<Submenu>(b[i].value);
            if (x->title != y.title || !same_layout(x->entries, y.entries))
                return false;
        }
    }
    return true;
}

// Walks the tree as menu_model_build does, submenus included, and finds each action by the name
// its id gives.
void apply_states(const std::vector<MenuEntry>& entries, GSimpleActionGroup* group)
{
    for (const MenuEntry& entry : entries) {
        if (auto* submenu = std::get_if<Submenu>(&entry.value)) {
            apply_states(submenu->entries, group);
            continue;
        }
        const auto* item = std::get_if<MenuItem>(&entry.value);
        // An item with id 0 runs a standard action that lives outside this group.
        if (!item || item->action_id == 0)
            continue;
        std::string name = action_name(item->action_id);
        GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group), name.c_str());
        if (!action || !G_IS_SIMPLE_ACTION(action))
            continue;
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), item->enabled != 0);
        // Setting the state directly does not pass through "change-state", so the empty handler
        // there does not stop it.
        if (item->checked != CheckState::NotCheckable)
            g_simple_action_set_state(
                G_SIMPLE_ACTION(action), g_variant_new_boolean(item->checked == CheckState::Checked));
    }
}

} // namespace

// Brings a menu up to date without rebuilding it. `built` must be the entries the group was made
// from. False means nothing was changed and the caller has to build the menu anew; true means the
// group now shows the states in `wanted`.
bool menu_states_update(
    const std::vector<MenuEntry>& built, const std::vector<MenuEntry>& wanted, GSimpleActionGroup* group)
{
    if (!group || !same_layout(built, wanted))
        return false;
    apply_states(wanted, group);
    return true;
}

// Parents the popover and sees that it leaves with its anchor: GTK does not unparent a child that
// was attached from outside when the anchor is disposed.
void parent_popover(GtkWidget* popover, GtkWidget* anchor)
{
    gtk_widget_set_parent(popover, anchor);
    connect_signal<void(GtkWidget*)>(
        anchor, "destroy", [menu = std::make_shared<WeakObject>(popover)](GtkWidget* gone) {
            // The handler can outlive the popover, so it holds it weakly. The parent check leaves
            // alone a popover that has been detached or moved to another widget since.
            GObjectPtr<GObject> alive = menu->get();
            if (alive && gtk_widget_get_parent(GTK_WIDGET(alive.get())) == gone)
                gtk_widget_unparent(GTK_WIDGET(alive.get()));
        });
}

// Builds a menu for one opening: once closed, it is released on idle. The caller positions it and
// pops it up.
GObjectPtr<GtkWidget> popover_menu_for_entries(GtkWidget* anchor, const std::vector<MenuEntry>& entries)
{
    GObjectPtr<GSimpleActionGroup> group = adopt_object(g_simple_action_group_new());
    GObjectPtr<GMenu> model = menu_model_build(entries, group.get());
    // Replaces the group an earlier menu left on this anchor. It stays there after the popover
    // closes, so an activation that arrives after the close still finds its action.
    gtk_widget_insert_action_group(anchor, "qelmenu", G_ACTION_GROUP(group.get()));
    auto popover = GObjectPtr<GtkWidget>::adopt(gtk_popover_menu_new_from_model(G_MENU_MODEL(model.get())));
    parent_popover(popover.get(), anchor);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover.get()), FALSE);
    connect_signal<void(GtkPopover*)>(popover.get(), "closed", [](GtkPopover* closed) {
        // Unparenting inside "closed" would pull the popover out from under GTK's own handling of the signal.
        auto held = GObjectPtr<GtkWidget>::ref(GTK_WIDGET(closed));
        // The captured reference keeps the popover alive until the idle call has run.
        post_idle_once([held] { release_closed_popover(held.get()); });
    });
    // An anchor disposed while its menu is open (a list view removed under its row menu) does not let go of children
    // it did not add itself: the menu leaves with it. Disconnected when the popover goes.
    g_signal_connect_object(anchor, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer menu) {
        // parent_popover listens to the same signal; whichever handler runs second finds the
        // popover without this parent and does nothing.
        if (gtk_widget_get_parent(GTK_WIDGET(menu)) == gone)
            gtk_widget_unparent(GTK_WIDGET(menu));
    }),
        popover.get(), GConnectFlags(0));
    return popover;
}

// Nothing is returned when there is no provider, no entries or no button menu on the widget. The
// button menu is looked up after the provider has run, so a change the provider makes to it
// counts.
std::optional<std::vector<MenuEntry>> menu_entries_for_widget(GtkWidget* widget, const MenuFn& provider)
{
    if (!provider)
        return std::nullopt;
    std::vector<MenuEntry> entries = provider();
    if (entries.empty() || !button_menu_get(widget))
        return std::nullopt;
    return entries;
}

namespace {

// Cut, copy, paste, select all, undo and redo belong to the text field or page that has the focus, which carries them
// out itself (and through the desktop's clipboard); bound application-wide, their keys would never reach it.
bool focus_edits(StandardItem kind)
{
    // Rests on these roles being the first in StandardItem: in the table's order Redo is at 5 and
    // passes, Delete at 6 does not. A role added among them would lose its application-wide
    // shortcut.
    return uint8_t(kind) <= uint8_t(StandardItem::Redo);
}

// A shortcut of Shift and a symbol's key ("<Primary><Shift>backslash") never matches: that key pressed with Shift
// reports the symbol Shift gives it ("bar"), which is what GTK compares. The same shortcut under that symbol, as this
// keyboard's layout has it, does.
std::optional<std::string> shifted_accel_text(GdkDisplay* display, const MenuShortcut& shortcut)
{
    const std::string& key = shortcut.key;
    // Only a key given as a single character is handled; a key written as a longer name keeps just
    // its plain accelerator.
    if (!display || !shortcut.shift || key.empty() || g_utf8_strlen(key.c_str(), -1) != 1)
        return std::nullopt;
    gunichar symbol = g_utf8_get_char(key.c_str());
    if (g_unichar_isalnum(symbol))
        return std::nullopt;
    guint keyval = gdk_unicode_to_keyval(symbol);
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    if (!gdk_display_map_keyval(display, keyval, &keys, &count))
        return std::nullopt;
    std::optional<std::string> shifted;
    for (int i = 0; i < count && !shifted; ++i) {
        guint with_shift = 0;
        // Level 0 is what the key gives without modifiers. Where the symbol is itself typed with
        // Shift, the plain accelerator already names what GTK will see, so that key is passed
        // over.
        if (keys[i].level != 0
            || !gdk_display_translate_key(
                display, keys[i].keycode, GDK_SHIFT_MASK, keys[i].group, &with_shift, nullptr, nullptr, nullptr))
            continue;
        gunichar shown = gdk_keyval_to_unicode(with_shift);
        // Shift changes nothing on this key, or gives something that is no character: the next key
        // carrying the symbol is tried.
        if (with_shift == keyval || shown == 0)
            continue;
        // g_unichar_to_utf8 writes at most six bytes and no terminator; the zeroed array supplies
        // it.
        char text[8] = {};
        g_unichar_to_utf8(shown, text);
        // The Shift flag stays set in the variant. On a US layout, Shift with "\" is bound a
        // second time as Shift with "|".
        MenuShortcut variant = shortcut;
        variant.key = text;
        shifted = shortcut_accel_text(variant);
    }
    g_free(keys);
    return shifted;
}

// The menu actions the last installed menu bound to shortcuts.
std::vector<std::string>& bound_menu_actions()
{
    static thread_local std::vector<std::string> actions;
    return actions;
}

// Binds the shortcuts of the whole tree and notes each action bound, so that the next
// install_menu_accels can unbind it. Without a display only the plain accelerators are bound.
void collect_accels(GtkApplication* application, const std::vector<MenuEntry>& entries)
{
    GdkDisplay* display = gdk_display_get_default();
    for (const MenuEntry& entry : entries) {
        if (auto* submenu = std::get_if<Submenu>(&entry.value)) {
            collect_accels(application, submenu->entries);
        } else if (auto* item = std::get_if<MenuItem>(&entry.value);
                   item && item->action_id && item->shortcut && !focus_edits(item->standard_kind)) {
            std::string action = fmt::format("qelmenu.a{}", item->action_id);
            std::string accel = shortcut_accel_text(*item->shortcut);
            std::optional<std::string> shifted = shifted_accel_text(display, *item->shortcut);
            // The first is the one the menu shows.
            const char* accels[] = { accel.c_str(), shifted ? shifted->c_str() : nullptr, nullptr };
            // The list ends at its first null, so without a shifted form just the plain
            // accelerator is set.
            gtk_application_set_accels_for_action(application, action.c_str(), accels);
            bound_menu_actions().push_back(std::move(action));
        }
    }
}

// Fixed context menus (anchor -> popover), their on-demand providers, and the widgets that carry the gesture pair.
WidgetRegistry<GObjectPtr<GtkWidget>>& context_popovers()
{
    static thread_local WidgetRegistry<GObjectPtr<GtkWidget>> registry([](GObjectPtr<GtkWidget> removed) {
        // The popover may have lost its parent already, through the anchor's "destroy" handler.
        if (gtk_widget_get_parent(removed.get()))
            gtk_widget_unparent(removed.get());
    });
    return registry;
}

WidgetRegistry<MenuFn>& context_providers()
{
    static thread_local WidgetRegistry<MenuFn> registry;
    return registry;
}

// Being in the registry is what counts; the stored value is not read.
WidgetRegistry<bool>& context_gesture_widgets()
{
    static thread_local WidgetRegistry<bool> registry;
    return registry;
}

// A press opens the widget's current menu: the provider's entries when it has one, else its fixed menu.
bool open_context_menu(GtkWidget* widget, double x, double y)
{
    if (std::optional<MenuFn> provider = context_providers().get(widget); provider && *provider) {
        std::vector<MenuEntry> entries = (*provider)();
        // A provider with nothing to offer does not fall back to the fixed menu: the press stays
        // unclaimed and other gestures may use it.
        if (entries.empty())
            return false;
        // Built afresh for each press, so it shows the entries as they are now. After this
        // reference goes, the parent keeps the popover until it closes.
        GObjectPtr<GtkWidget> popover = popover_menu_for_entries(widget, entries);
        popup_menu_at(popover.get(), x, y);
        return true;
    }
    if (GObjectPtr<GtkWidget> fixed = context_popovers().get(widget).value_or(GObjectPtr<GtkWidget> {})) {
        popup_menu_at(fixed.get(), x, y);
        return true;
    }
    return false;
}

// One secondary-click and one long-press gesture per widget, however often its menu changes.
void attach_context_gestures(GtkWidget* widget)
{
    // The gestures look up the provider and the fixed menu at each press, so changing either needs
    // no new gestures; a second pair would open the menu twice.
    if (context_gesture_widgets().contains(widget))
        return;
    context_gesture_widgets().insert(widget, true);
    // A widget that is no pointer target would not receive the presses the gestures wait for.
    gtk_widget_set_can_target(widget, TRUE);
    add_context_menu_gestures(widget, open_context_menu);
}

} // namespace

void install_menu_accels(GtkApplication* application, const std::vector<MenuEntry>& entries)
{
    // An action id that had a shortcut may stand for another item now: only this menu's shortcuts stay bound, or the
    // key would still run the item that took the id over.
    for (const std::string& action : std::exchange(bound_menu_actions(), {})) {
        // A list holding only the null removes the action's accelerators.
        const char* none[] = { nullptr };
        gtk_application_set_accels_for_action(application, action.c_str(), none);
    }
    // Must come after the unbinding: an id with a shortcut in both menus would otherwise lose the
    // one just set. The exchange above has emptied the list this call fills again.
    collect_accels(application, entries);
}

// Searches depth first in menu order and returns the first match. A Preferences item with id 0 has
// no action to run and is passed over.
std::optional<uint64_t> find_preferences_action(const std::vector<MenuEntry>& entries)
{
    for (const MenuEntry& entry : entries) {
        if (auto* submenu = std::get_if<Submenu>(&entry.value)) {
            if (auto found = find_preferences_action(submenu->entries))
                return found;
        } else if (auto* item = std::get_if<MenuItem>(&entry.value);
                   item && item->standard_kind == StandardItem::Preferences && item->action_id) {
            return item->action_id;
        }
    }
    return std::nullopt;
}

// Sets or replaces the widget's fixed context menu; it opens later, on a press. An empty list
// removes the menu, while the gestures stay and find nothing to open unless there is a provider.
void show_popover_menu(GtkWidget* widget, const std::vector<MenuEntry>& entries)
{
    if (std::optional<GObjectPtr<GtkWidget>> previous = context_popovers().remove(widget))
        gtk_widget_unparent(previous->get());
    if (entries.empty())
        return;
    GObjectPtr<GSimpleActionGroup> group = adopt_object(g_simple_action_group_new());
    GObjectPtr<GMenu> model = menu_model_build(entries, group.get());
    gtk_widget_insert_action_group(widget, "qelmenu", G_ACTION_GROUP(group.get()));
    auto popover = GObjectPtr<GtkWidget>::adopt(gtk_popover_menu_new_from_model(G_MENU_MODEL(model.get())));
    parent_popover(popover.get(), widget);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover.get()), FALSE);
    // Kept and reused for each press, unlike the popovers made by popover_menu_for_entries, which
    // are released once closed.
    context_popovers().insert(widget, std::move(popover));
    attach_context_gestures(widget);
}

void set_context_menu_provider(GtkWidget* widget, MenuFn provider)
{
    // The old provider is held until the function returns, so whatever it captured is destroyed
    // only after the new one is in place.
    std::optional<MenuFn> replaced = context_providers().remove(widget);
    context_providers().insert(widget, std::move(provider));
    attach_context_gestures(widget);
}

// `open` answers whether a menu came up. Only then is the press claimed, which keeps other
// gestures from acting on it; otherwise it goes on to them. Each call adds another pair of
// gestures, so callers must guard against repeats as attach_context_gestures does.
void add_context_menu_gestures(GtkWidget* widget, qel::SharedFn<bool(GtkWidget*, double, double)> open)
{
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_SECONDARY);
    connect_signal<void(GtkGestureClick*, int, double, double)>(
        click, "pressed", [open](GtkGestureClick* gesture, int, double x, double y) {
            if (open(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)), x, y))
                gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        });
    // The widget takes ownership of the controller, so there is no release here.
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
    GtkGesture* press = gtk_gesture_long_press_new();
    connect_signal<void(GtkGestureLongPress*, double, double)>(
        press, "pressed", [open](GtkGestureLongPress* gesture, double x, double y) {
            if (open(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)), x, y))
                gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        });
    // Ahead of the widgets inside: a button there keeps its release to itself, and a long press that never hears of it
    // opens the menu after the button has acted.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(press));
}

void popup_menu_at(GtkWidget* popover, double x, double y)
{
    // Casting a double outside the range of int is undefined, hence the saturating cast. The point
    // is in the coordinates of the popover's parent.
    GdkRectangle at { qel::saturating_cast<int>(x), qel::saturating_cast<int>(y), 1, 1 };
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
    gtk_popover_popup(GTK_POPOVER(popover));
}

// Opens a fresh menu under the anchor; without entries, a menu that is already there is left as it
// is.
void show_menu_below(GtkWidget* anchor, const MenuFn& provider)
{
    std::optional<std::vector<MenuEntry>> entries = menu_entries_for_widget(anchor, provider);
    if (!entries)
        return;
    GObjectPtr<GtkWidget> popover = popover_menu_for_entries(anchor, *entries);
    // The new popover is stored before the old one is unparented, so a pending release of the old
    // one no longer finds it on the anchor and leaves the new one in place. The old one may have
    // been unparented already, hence the check.
    if (GObjectPtr<GtkWidget> previous = popover_store(anchor, popover.get());
        previous && gtk_widget_get_parent(previous.get()))
        gtk_widget_unparent(previous.get());
    gtk_popover_set_position(GTK_POPOVER(popover.get()), GTK_POS_BOTTOM);
    // Pointing at the whole anchor rather than at a point puts the menu along its lower edge: for
    // an anchor 80 by 30 the rectangle is 0, 0, 80, 30, and the menu starts under its bottom.
    GdkRectangle below { 0, 0, gtk_widget_get_width(anchor), gtk_widget_get_height(anchor) };
    gtk_popover_set_pointing_to(GTK_POPOVER(popover.get()), &below);
    gtk_popover_popup(GTK_POPOVER(popover.get()));
}

} // namespace qel_toolkit_gtk
