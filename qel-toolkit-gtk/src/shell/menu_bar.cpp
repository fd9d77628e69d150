// The application menu bar of the main window.
#include "dialog_windows.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/static_type.hpp"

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

// The menu bar's holder: it asks for no width of its own, so the bar's items never hold the window wider than the
// window's own minimum, and shows the bar only where it fits whole: in a window too narrow for it (a narrow window, a
// long language at a large text size) the bar is not shown at all, rather than cut off ("He…" for Help). A scroller
// would hold it as well, but it stops the Tab order on itself when nothing inside takes the keyboard, and nothing shows
// it there; this holder is no stop (F10 opens the menus).
GtkWidgetClass* s_holder_parent_class = nullptr;

int bar_minimum_width(GtkWidget* bar)
{
    int minimum = 0;
    gtk_widget_measure(bar, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
    return minimum;
}

GtkSizeRequestMode holder_request_mode(GtkWidget*)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void holder_measure(GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum, int* natural,
    int* minimum_baseline, int* natural_baseline)
{
    *minimum = *natural = 0;
    *minimum_baseline = *natural_baseline = -1;
    GtkWidget* bar = gtk_widget_get_first_child(widget);
    if (!bar)
        return;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        gtk_widget_measure(bar, orientation, -1, minimum, natural, nullptr, nullptr);
        *minimum = 0;
        return;
    }
    // At a width the bar does not fit, the holder takes no height.
    if (for_size >= 0 && for_size < bar_minimum_width(bar))
        return;
    gtk_widget_measure(bar, orientation, -1, minimum, natural, minimum_baseline, natural_baseline);
}

void holder_size_allocate(GtkWidget* widget, int width, int height, int baseline)
{
    GtkWidget* bar = gtk_widget_get_first_child(widget);
    if (!bar)
        return;
    bool fits = width >= bar_minimum_width(bar);
    gtk_widget_set_child_visible(bar, fits);
    if (fits)
        gtk_widget_allocate(bar, width, height, baseline, nullptr);
}

void holder_dispose(GObject* object)
{
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(s_holder_parent_class)->dispose(object);
}

void holder_class_init(gpointer klass, gpointer)
{
    s_holder_parent_class = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->dispose = holder_dispose;
    GTK_WIDGET_CLASS(klass)->get_request_mode = holder_request_mode;
    GTK_WIDGET_CLASS(klass)->measure = holder_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = holder_size_allocate;
}

GtkWidget* menu_bar_holder_new(GtkWidget* bar)
{
    static GType type = register_static_type(GTK_TYPE_WIDGET, "QelMenuBarHolder", holder_class_init, nullptr);
    GtkWidget* holder = GTK_WIDGET(g_object_new(type, nullptr));
    gtk_widget_set_parent(bar, holder);
    return holder;
}

// Shows the model as a bar at the top of the window's toolbar view, in place of the bar shown there before.
void place_menu_bar(GtkWindow* window, GMenuModel* model)
{
    GtkWidget* view = window_toolbar_view(window);
    if (!view)
        return;
    if (auto* shown = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), menu_bar_key)))
        adw_compat::toolbar_view_remove_top_bar(view, shown);
    GtkWidget* holder = menu_bar_holder_new(gtk_popover_menu_bar_new_from_model(model));
    adw_compat::toolbar_view_add_top_bar(view, holder);
    // The view owns the holder; the key only finds it again.
    g_object_set_data(G_OBJECT(view), menu_bar_key, holder);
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
