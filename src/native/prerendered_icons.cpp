/*
 * Keeps a directory of icons in a display's icon theme search path for as long as every monitor of
 * that display has scale factor 1, and takes it out otherwise. The directory's path is stored on
 * the display object itself, and a change in the monitor list or in one monitor's scale leads back
 * to the same check, which reads that stored path. If no display is open yet, the setup waits for
 * the display manager to announce one.
 */
#include "native/prerendered_icons.hpp"

#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <gtk/gtk.h>

#include <string>
#include <system_error>
#include <vector>

namespace qelapp::native {

namespace fs = std::filesystem;

namespace {

// On a display this key holds the directory as an owned string; on a monitor it is only a flag
// that its handler is connected.
constexpr const char* followed_key = "wayvane-prerendered-icons";

// The loop stops at the first monitor with another scale, so scales 1, 2, 1 give false after two;
// an empty list gives true.
bool every_monitor_at_scale_one(GdkDisplay* display)
{
    GListModel* monitors = gdk_display_get_monitors(display);
    bool all = true;
    for (guint i = 0; all && i < g_list_model_get_n_items(monitors); ++i) {
        auto monitor = qel_toolkit_gtk::take_object(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i)));
        all = gdk_monitor_get_scale_factor(monitor.get()) == 1;
    }
    return all;
}

// With A, dir, B in the path and `wanted` false, A, B is set; from A, B with `wanted` true it
// becomes A, B, dir.
void place_in_search_path(GtkIconTheme* theme, const std::string& dir, bool wanted)
{
    char** path = gtk_icon_theme_get_search_path(theme);
    std::vector<const char*> kept;
    bool present = false;
    for (char** entry = path; entry && *entry; ++entry) {
        if (dir == *entry)
            present = true;
        else
            kept.push_back(*entry);
    }
    // The theme is touched only when the presence has to change, so repeated calls with the same
    // answer set nothing.
    if (present != wanted) {
        if (wanted)
            kept.push_back(dir.c_str());
        kept.push_back(nullptr);
        gtk_icon_theme_set_search_path(theme, kept.data());
    }
    // `kept` borrows its strings from `path`, which therefore has to live until the new path is
    // set.
    g_strfreev(path);
}

void apply(GdkDisplay* display)
{
    auto* dir = static_cast<std::string*>(g_object_get_data(G_OBJECT(display), followed_key));
    if (dir)
        place_in_search_path(gtk_icon_theme_get_for_display(display), *dir, every_monitor_at_scale_one(display));
}

// Runs again at each change of the list; the flag keeps a monitor already seen from getting a
// second handler.
void watch_monitors(GdkDisplay* display)
{
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        auto monitor = qel_toolkit_gtk::take_object(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i)));
        if (!g_object_get_data(G_OBJECT(monitor.get()), followed_key)) {
            g_object_set_data(G_OBJECT(monitor.get()), followed_key, GINT_TO_POINTER(1));
            // A display outlives its monitors, so their handlers may hold it.
            qel_toolkit_gtk::connect_signal<void(GdkMonitor*, GParamSpec*)>(
                monitor.get(), "notify::scale-factor", [display](GdkMonitor*, GParamSpec*) { apply(display); });
        }
    }
}

void follow(GdkDisplay* display, const std::string& dir)
{
    // The first directory given for a display stays; later calls for it do nothing.
    if (g_object_get_data(G_OBJECT(display), followed_key))
        return;
    // Stored before the first `apply`, which does nothing without it; the display frees the string
    // through the deleter.
    g_object_set_data_full(G_OBJECT(display), followed_key, new std::string(dir),
        [](gpointer data) { delete static_cast<std::string*>(data); });
    qel_toolkit_gtk::connect_signal<void(GListModel*, guint, guint, guint)>(
        gdk_display_get_monitors(display), "items-changed", [display](GListModel*, guint, guint, guint) {
            watch_monitors(display);
            apply(display);
        });
    watch_monitors(display);
    apply(display);
}

} // namespace

std::optional<fs::path> prerendered_icon_dir()
{
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    fs::path dir = program.parent_path() / "icons";
    if (!fs::is_directory(dir, error))
        return std::nullopt;
    return dir;
}

void use_prerendered_icons(const fs::path& dir)
{
    if (GdkDisplay* display = gdk_display_get_default()) {
        follow(display, dir.string());
        return;
    }
    // The application opens its display when it starts, before the first window's root is built.
    qel_toolkit_gtk::connect_signal<void(GdkDisplayManager*, GdkDisplay*)>(gdk_display_manager_get(), "display-opened",
        [dir = dir.string()](GdkDisplayManager*, GdkDisplay* display) { follow(display, dir); });
}

// Compares text exactly, so `dir` must be spelled as it was when added.
bool prerendered_icons_in_use(const fs::path& dir)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return false;
    char** path = gtk_icon_theme_get_search_path(gtk_icon_theme_get_for_display(display));
    bool found = false;
    for (char** entry = path; entry && *entry && !found; ++entry)
        found = dir.string() == *entry;
    g_strfreev(path);
    return found;
}

} // namespace qelapp::native
