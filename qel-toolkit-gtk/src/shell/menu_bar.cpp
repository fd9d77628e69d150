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

GtkWidget* toolbar_view_above(GtkWidget* widget)
{
    for (GtkWidget* current = widget; current; current = gtk_widget_get_parent(current)) {
        if (adw_compat::is_toolbar_view(current))
            return current;
    }
    return nullptr;
}

} // namespace

void install_menu_bar(ShellRecord& shell, std::vector<qel_core::tree::MenuEntry> given)
{
    std::vector<qel_core::tree::MenuEntry> entries
        = qel_core::menu::assemble_menu_bar(linux_platform, std::move(given));
    if (!shell.main_content)
        return;
    GtkRoot* root = gtk_widget_get_root(shell.main_content);
    if (!root || !GTK_IS_WINDOW(root))
        return;
    GtkApplication* application = gtk_window_get_application(GTK_WINDOW(root));
    if (!application)
        return;

    auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    GObjectPtr<GMenu> model = menu_model_build(entries, group.get());
    gtk_widget_insert_action_group(GTK_WIDGET(root), "qelmenu", G_ACTION_GROUP(group.get()));
    for (const OpenWindow& open : shell.windows)
        gtk_widget_insert_action_group(GTK_WIDGET(open.window.get()), "qelmenu", G_ACTION_GROUP(group.get()));
    insert_dialog_menu_actions(group.get());
    shell.menu_actions = group;

    install_menu_accels(application, entries);
    if (std::optional<uint64_t> preferences = find_preferences_action(entries))
        install_preferences_action(G_APPLICATION(application), *preferences);

    GtkWidget* view = toolbar_view_above(shell.main_content);
    if (!view)
        return;
    if (shell.menu_bar)
        adw_compat::toolbar_view_remove_top_bar(
            view, gtk_widget_get_ancestor(shell.menu_bar.get(), GTK_TYPE_SCROLLED_WINDOW));
    shell.menu_bar = GObjectPtr<GtkWidget>::adopt(gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(model.get())));
    // The bar sits in a scroller that cuts off what does not fit, so its items never hold the window wider than the
    // window's own minimum; the menus stay reachable from the keyboard.
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), shell.menu_bar.get());
    adw_compat::toolbar_view_add_top_bar(view, scroller);
}

} // namespace qel_toolkit_gtk
