// The floor the browser's start-up is measured against: one libadwaita window with a header bar and one WebKit web
// view that loads the address it is given, nothing more. Prints "title" on standard output the moment the page's
// title first arrives, and shows it as the window's title.
#include <adwaita.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

const char* s_address = nullptr;

void title_changed(WebKitWebView* view, GParamSpec*, gpointer window)
{
    const char* title = webkit_web_view_get_title(view);
    if (!title || !*title)
        return;
    gtk_window_set_title(GTK_WINDOW(window), title);
    static bool s_told = false;
    if (!s_told) {
        s_told = true;
        std::fputs("title\n", stdout);
        std::fflush(stdout);
    }
}

void activate(GtkApplication* application, gpointer)
{
    GtkWidget* window = adw_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), adw_header_bar_new());
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_append(GTK_BOX(column), view);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), column);
    g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s_address);
    gtk_window_present(GTK_WINDOW(window));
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
