// The floor the browser's window benches are measured against: one libadwaita window with a header bar holding an
// address entry, a tab bar shown also for one tab (as the browser's is), and one WebKit web view in its tab that loads
// the address it is given, nothing more. Ctrl+T puts a second (third, ...) view in a new tab, shown at once, and takes
// the keyboard to the entry; Ctrl+L takes the keyboard to the entry; Enter in the entry loads its text in the view
// shown. The views share WebKit's default context and network session.
// Two switches build the new tab the browser's way, to tell what of the browser's window a page process answers:
// WAYVANE_FLOOR_RULES names a content rule store (the browser's): its compiled lists are loaded into the first view
// before its page, as the browser loads its level's rules before its first load.
// WAYVANE_FLOOR_VIEW_AT_ENTER opens the tab with a placeholder and builds its view only at Enter, focused, loading at
// the layout that gives it its size (as the browser's tab does); WAYVANE_FLOOR_NO_VIEW_FOCUS leaves the keyboard in
// the entry after Enter. WAYVANE_FLOOR_FRAME_BUSY_MS keeps the window drawing while a view loads and its main thread
// busy for that many milliseconds in each of those frames, to see what a page process does when the interface answers
// it late.
#include "rule_lists.hpp"

#include <adwaita.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* s_address = nullptr;

struct Window {
    GtkWidget* window { nullptr };
    GtkWidget* entry { nullptr };
    AdwTabView* tabs { nullptr };
};

Window s_window;

// Each frame while the view loads: the main thread spins, then asks for the next frame.
void busy_while_loading(WebKitWebView* view, GParamSpec*, gpointer)
{
    const char* busy = std::getenv("WAYVANE_FLOOR_FRAME_BUSY_MS");
    if (!busy || !*busy || !webkit_web_view_is_loading(view) || g_object_get_data(G_OBJECT(view), "floor-busy"))
        return;
    g_object_set_data(G_OBJECT(view), "floor-busy", GINT_TO_POINTER(1));
    gtk_widget_add_tick_callback(
        s_window.window,
        +[](GtkWidget* window, GdkFrameClock*, gpointer view) -> gboolean {
            gint64 until = g_get_monotonic_time() + 1000 * std::atoi(std::getenv("WAYVANE_FLOOR_FRAME_BUSY_MS"));
            while (g_get_monotonic_time() < until) { }
            gtk_widget_queue_draw(window);
            if (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)))
                return G_SOURCE_CONTINUE;
            g_object_set_data(G_OBJECT(view), "floor-busy", nullptr);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

GtkWidget* add_view()
{
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(busy_while_loading), nullptr);
    gtk_widget_set_vexpand(view, TRUE);
    AdwTabPage* page = adw_tab_view_append(s_window.tabs, view);
    g_object_bind_property(view, "title", page, "title", G_BINDING_SYNC_CREATE);
    adw_tab_view_set_selected_page(s_window.tabs, page);
    return view;
}

bool switched_on(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

gboolean new_tab(GtkWidget*, GVariant*, gpointer)
{
    if (switched_on("WAYVANE_FLOOR_VIEW_AT_ENTER")) {
        GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_vexpand(holder, TRUE);
        gtk_box_append(GTK_BOX(holder), gtk_label_new("New Tab"));
        adw_tab_view_set_selected_page(s_window.tabs, adw_tab_view_append(s_window.tabs, holder));
    } else {
        add_view();
    }
    gtk_editable_set_text(GTK_EDITABLE(s_window.entry), "");
    gtk_widget_grab_focus(s_window.entry);
    return TRUE;
}

gboolean focus_entry(GtkWidget*, GVariant*, gpointer)
{
    gtk_widget_grab_focus(s_window.entry);
    gtk_editable_select_region(GTK_EDITABLE(s_window.entry), 0, -1);
    return TRUE;
}

// The placeholder's view, built now and loaded at the layout that gives it its size.
void build_view_at_enter(AdwTabPage* page, GtkWidget* holder, const char* address)
{
    gtk_box_remove(GTK_BOX(holder), gtk_widget_get_first_child(holder));
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(busy_while_loading), nullptr);
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_append(GTK_BOX(holder), view);
    g_object_bind_property(view, "title", page, "title", G_BINDING_SYNC_CREATE);
    gtk_widget_grab_focus(view);
    g_object_set_data_full(G_OBJECT(view), "address", g_strdup(address), g_free);
    g_signal_connect_object(gtk_widget_get_frame_clock(s_window.window), "layout",
        G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
            GtkWidget* view = GTK_WIDGET(data);
            auto* address = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "address"));
            if (!address || gtk_widget_get_width(view) <= 0)
                return;
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
            g_object_set_data(G_OBJECT(view), "address", nullptr);
            g_signal_handlers_disconnect_by_data(clock, view);
        }),
        view, G_CONNECT_AFTER);
}

void entry_activated(GtkEntry* entry, gpointer)
{
    AdwTabPage* page = adw_tab_view_get_selected_page(s_window.tabs);
    GtkWidget* view = page ? adw_tab_page_get_child(page) : nullptr;
    const char* text = gtk_editable_get_text(GTK_EDITABLE(entry));
    if (!view || !text || !*text)
        return;
    if (GTK_IS_BOX(view)) {
        build_view_at_enter(page, view, text);
        return;
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), text);
    if (!switched_on("WAYVANE_FLOOR_NO_VIEW_FOCUS"))
        gtk_widget_grab_focus(view);
}

void add_shortcut(GtkEventController* controller, const char* accelerator, GtkShortcutFunc callback)
{
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(
            gtk_shortcut_trigger_parse_string(accelerator), gtk_callback_action_new(callback, nullptr, nullptr)));
}

void activate(GtkApplication* application, gpointer)
{
    s_window.window = adw_application_window_new(application);
    // The browser's own default size: a smaller window would draw fewer pixels per frame, keep fewer (in its buffers
    // and in the page's process) and flatter the floor.
    gtk_window_set_default_size(GTK_WINDOW(s_window.window), 1280, 840);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* header = adw_header_bar_new();
    s_window.entry = gtk_entry_new();
    gtk_widget_set_size_request(s_window.entry, 480, -1);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), s_window.entry);
    g_signal_connect(s_window.entry, "activate", G_CALLBACK(entry_activated), nullptr);
    gtk_box_append(GTK_BOX(column), header);
    s_window.tabs = adw_tab_view_new();
    gtk_widget_set_vexpand(GTK_WIDGET(s_window.tabs), TRUE);
    AdwTabBar* bar = adw_tab_bar_new();
    adw_tab_bar_set_view(bar, s_window.tabs);
    adw_tab_bar_set_autohide(bar, FALSE);
    gtk_box_append(GTK_BOX(column), GTK_WIDGET(bar));
    gtk_box_append(GTK_BOX(column), GTK_WIDGET(s_window.tabs));
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(s_window.window), column);

    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    add_shortcut(shortcuts, "<Control>t", new_tab);
    add_shortcut(shortcuts, "<Control>l", focus_entry);
    gtk_widget_add_controller(s_window.window, shortcuts);

    GtkWidget* view = add_view();
    gtk_editable_set_text(GTK_EDITABLE(s_window.entry), s_address);
    if (const char* rules = std::getenv("WAYVANE_FLOOR_RULES"); rules && *rules)
        wayvane_bench::load_rule_lists(
            WEBKIT_WEB_VIEW(view), rules, [view] { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s_address); });
    else
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s_address);
    gtk_window_present(GTK_WINDOW(s_window.window));
    gtk_widget_grab_focus(view);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: wayvane_startup_floor <address>\n", stderr);
        return 2;
    }
    s_address = argv[1];
    AdwApplication* application = adw_application_new("dev.wayvane.StartupFloor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    char* arguments[] = { argv[0], nullptr };
    int status = g_application_run(G_APPLICATION(application), 1, arguments);
    g_object_unref(application);
    return status;
}
