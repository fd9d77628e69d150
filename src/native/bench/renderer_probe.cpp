// Prints the renderer the browser's windows draw with on this display, by the name GSK_RENDERER takes ("cairo", "gl",
// "vulkan"), so that the window benches can have their floor draw the same way. It makes the browser's own choice
// (the toolkit's `choose_renderer`: cairo where GL runs on the CPU, unless GSK_RENDERER names one), then realizes a
// window and names the renderer GTK gave it.
#include "qel_toolkit_gtk/shell.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <string_view>

int main()
{
    if (!gtk_init_check()) {
        std::fputs("no display\n", stderr);
        return 2;
    }
    qel_toolkit_gtk::choose_renderer(gdk_display_get_default());
    GtkWidget* window = gtk_window_new();
    gtk_widget_realize(window);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    std::string_view type = renderer ? G_OBJECT_TYPE_NAME(renderer) : "";
    // GskGLRenderer, GskCairoRenderer, GskVulkanRenderer: the name between "Gsk" and "Renderer", in lower case.
    std::string name;
    if (type.starts_with("Gsk") && type.ends_with("Renderer"))
        for (char c : type.substr(3, type.size() - 3 - 8))
            name += char(g_ascii_tolower(c));
    std::printf("%s\n", name.empty() ? "unknown" : name.c_str());
    gtk_window_destroy(GTK_WINDOW(window));
    return name.empty() ? 1 : 0;
}
