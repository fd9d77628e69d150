// The application menu bar of the main window.
#include "dialog_windows.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"

namespace qel_toolkit_gtk {

namespace {

// The Linux desktop's arrangement of the standard menus.
constexpr uint8_t linux_platform = 1;

void install_preferences_action(GApplication* application, uint64_t id)
{
    GObjectPtr<GSimpleAction> action = adopt_object(g_simple_action_new("preferences", nullptr));
    connect_signal<void(GSimpleAction*, GVariant*)>(action.get(), "activate", [id](GSimpleAction*, GVariant*) {
        toolkit_dispatch_event(~uint64_t(0), qel_core::tree::event::MenuAction { id });
    });
    // Adding under a name already taken replaces the earlier action.
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

// The toolbar view that holds an application window's bars: the window's content, or the view under its overlay
// title bar.
GtkWidget* window_toolbar_view(GtkWindow* window)
{
    if (!ADW_IS_APPLICATION_WINDOW(window))
        return nullptr;
    GtkWidget* content = adw_application_window_get_content(ADW_APPLICATION_WINDOW(window));
    if (content && GTK_IS_OVERLAY(content))
        content = gtk_overlay_get_child(GTK_OVERLAY(content));
    return content && adw_compat::is_toolbar_view(content) ? content : nullptr;
}

constexpr const char* menu_bar_key = "qel-menu-bar";

// Shows the model as a bar at the top of the window's toolbar view, in place of the bar shown there before.
void place_menu_bar(GtkWindow* window, GMenuModel* model)
{
    GtkWidget* view = window_toolbar_view(window);
    if (!view)
        return;
    if (auto* shown = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), menu_bar_key)))
        adw_compat::toolbar_view_remove_top_bar(view, shown);
    // The bar sits in a scroller that cuts off what does not fit, so its items never hold the window wider than the
    // window's own minimum; the menus stay reachable from the keyboard.
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), gtk_popover_menu_bar_new_from_model(model));
    adw_compat::toolbar_view_add_top_bar(view, scroller);
    // The view owns the scroller; the key only finds it again.
    g_object_set_data(G_OBJECT(view), menu_bar_key, scroller);
}

} // namespace

void install_menu_bar(ShellRecord& shell, std::vector<qel_core::tree::MenuEntry> given)
{
    std::vector<qel_core::tree::MenuEntry> entries
        = qel_core::menu::assemble_menu_bar(linux_platform, std::move(given));
    if (!shell.application)
        return;
    GtkApplication* application = GTK_APPLICATION(shell.application);
    // A menu whose items only turn on or off (Stop while a page loads, Back once there is a page to go back to) keeps
    // its bar: built again, every window's bar and popovers would be made anew each time.
    if (menu_states_update(shell.menu_entries, entries, shell.menu_actions.get())) {
        shell.menu_entries = std::move(entries);
        return;
    }

    auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    GObjectPtr<GMenu> model = menu_model_build(entries, group.get());
    shell.menu_actions = group;
    shell.menu_model = GObjectPtr<GMenuModel>::ref(G_MENU_MODEL(model.get()));
    // Every application window (the main one and the others opened beside it) has the actions and shows the bar;
    // dialogs have the actions only.
    for (GList* item = gtk_application_get_windows(application); item; item = item->next)
        add_window_menu_bar(shell, GTK_WINDOW(item->data));
    insert_dialog_menu_actions(group.get());

    install_menu_accels(application, entries);
    if (std::optional<uint64_t> preferences = find_preferences_action(entries))
        install_preferences_action(G_APPLICATION(application), *preferences);
    shell.menu_entries = std::move(entries);
}

void add_window_menu_bar(ShellRecord& shell, GtkWindow* window)
{
    if (!shell.menu_actions || !ADW_IS_APPLICATION_WINDOW(window))
        return;
    gtk_widget_insert_action_group(GTK_WIDGET(window), "qelmenu", G_ACTION_GROUP(shell.menu_actions.get()));
    place_menu_bar(window, shell.menu_model.get());
}

} // namespace qel_toolkit_gtk
