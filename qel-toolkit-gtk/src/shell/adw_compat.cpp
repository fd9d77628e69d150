#include "qel_toolkit_gtk/adw_compat.hpp"

#include "qel_toolkit_gtk/signal.hpp"

#include <memory>

#include <string>

namespace qel_toolkit_gtk::adw_compat {

namespace {

constexpr const char* content_key = "qel-toolbar-view-content";
constexpr const char* view_key = "qel-toolbar-view";

} // namespace

GtkWidget* toolbar_view_new()
{
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_set_data(G_OBJECT(view), view_key, view);
    return view;
}

bool is_toolbar_view(GtkWidget* widget)
{
    return widget && GTK_IS_BOX(widget) && g_object_get_data(G_OBJECT(widget), view_key) == widget;
}

void toolbar_view_remove_top_bar(GtkWidget* view, GtkWidget* bar)
{
    if (bar && bar != toolbar_view_content(view) && gtk_widget_get_parent(bar) == view)
        gtk_box_remove(GTK_BOX(view), bar);
}

void toolbar_view_add_top_bar(GtkWidget* view, GtkWidget* bar)
{
    // Top bars stack above the content, in the order they were added.
    GtkWidget* content = toolbar_view_content(view);
    if (content)
        gtk_box_insert_child_after(GTK_BOX(view), bar, gtk_widget_get_prev_sibling(content));
    else
        gtk_box_append(GTK_BOX(view), bar);
}

void toolbar_view_set_content(GtkWidget* view, GtkWidget* content)
{
    if (GtkWidget* old = toolbar_view_content(view))
        gtk_box_remove(GTK_BOX(view), old);
    g_object_set_data(G_OBJECT(view), content_key, content);
    if (!content)
        return;
    gtk_widget_set_vexpand(content, TRUE);
    gtk_widget_set_hexpand(content, TRUE);
    gtk_box_append(GTK_BOX(view), content);
}

GtkWidget* toolbar_view_content(GtkWidget* view)
{
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), content_key));
}

GtkWindow* dialog_new(GtkWindow* parent, std::string_view title, GtkWidget* content)
{
    GtkWidget* window = adw_window_new();
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    if (parent)
        gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), std::string(title).c_str());
    GtkWidget* view = toolbar_view_new();
    toolbar_view_add_top_bar(view, adw_header_bar_new());
    toolbar_view_set_content(view, content);
    adw_window_set_content(ADW_WINDOW(window), view);
    return GTK_WINDOW(window);
}

void dialog_set_title(GtkWindow* dialog, std::string_view title)
{
    gtk_window_set_title(dialog, std::string(title).c_str());
}

void dialog_present(GtkWindow* dialog)
{
    gtk_window_present(dialog);
}

void dialog_close(GtkWindow* dialog)
{
    gtk_window_close(dialog);
}

GtkWindow* alert_dialog_new(GtkWindow* parent, std::string_view heading, std::string_view body)
{
    GtkWidget* dialog = adw_message_dialog_new(
        parent, std::string(heading).c_str(), body.empty() ? nullptr : std::string(body).c_str());
    return GTK_WINDOW(dialog);
}

namespace {

// The page's place among the leaflet's pages, -1 when it is none of them.
int page_position(AdwLeaflet* leaflet, GtkWidget* child)
{
    GtkSelectionModel* pages = adw_leaflet_get_pages(leaflet);
    int position = -1;
    for (guint i = 0; i < g_list_model_get_n_items(G_LIST_MODEL(pages)) && position < 0; ++i) {
        auto* page = static_cast<AdwLeafletPage*>(g_list_model_get_item(G_LIST_MODEL(pages), i));
        if (adw_leaflet_page_get_child(page) == child)
            position = int(i);
        g_object_unref(page);
    }
    g_object_unref(pages);
    return position;
}

} // namespace

void navigation_view_connect_popped(GtkWidget* view, std::function<void()> popped)
{
    AdwLeaflet* leaflet = ADW_LEAFLET(view);
    auto last = std::make_shared<int>(page_position(leaflet, adw_leaflet_get_visible_child(leaflet)));
    connect_signal<void(AdwLeaflet*, GParamSpec*)>(
        view, "notify::visible-child", [last, popped = std::move(popped)](AdwLeaflet* leaflet, GParamSpec*) {
            int now = page_position(leaflet, adw_leaflet_get_visible_child(leaflet));
            int before = std::exchange(*last, now);
            if (now >= 0 && before >= 0 && now < before)
                popped();
        });
}

} // namespace qel_toolkit_gtk::adw_compat
