// The GTK application shell: the libadwaita application and its main loop, the shell record the GTK tree's backend
// works on (application, main content, opened windows, renderers), window building, and the GTK implementation of
// the backend functions. Everything runs on the interface thread that runs the application.
#pragma once

#include "qel_toolkit_gtk/backend.hpp"
#include "qel_toolkit_gtk/node_records.hpp"
#include "qel_toolkit_gtk/renderers.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

inline constexpr std::string_view shell_log_target = "qel_toolkit_gtk::shell";
inline constexpr std::string_view toolkit_log_target = "qel_toolkit_gtk";
inline constexpr std::string_view default_app_id = "dev.brimholt.qel.app";

struct ShellRecord {
    ShellRecord() = default;
    ShellRecord(const ShellRecord&) = delete;
    ShellRecord& operator=(const ShellRecord&) = delete;
    ~ShellRecord();

    AdwApplication* application { nullptr };
    GtkWidget* main_content { nullptr };
    // {window, content} of the opened top-level windows, in opening order; each holds a reference to both.
    std::vector<std::pair<GtkWindow*, GtkWidget*>> windows;
    RendererRegistry renderers;
    int holds { 0 };
};

// What the framework's activate callback receives: the shell record, the main window and its usable content height.
using ActivateCallback
    = std::function<void(std::shared_ptr<ShellRecord> shell, GtkWindow* main_window, double usable_height)>;

// The application id: QEL_APP_ID when set and valid UTF-8, else the default.
std::string application_id();
// The arguments handed to GLib: "qel", then "--" and the items when there are any.
std::vector<std::string> gtk_command_line(const std::vector<std::string>& items);

// Registers the application's fonts, creates and runs the application until it quits. `main_window` is the main
// window's description; `activate` builds the node tree for it once.
int run_gtk_application(RendererRegistry renderers, WindowOptions main_window, ActivateCallback activate,
    std::vector<std::string> open_items = {});
// The "startup" handler: animations, colour scheme, the base style sheet and the text direction.
void style_setup(AdwApplication* application);
// URIs from the "open" signal wait here for the framework's open-request queue.
std::vector<std::string> take_opened_uris();

struct WindowParts {
    GtkWindow* window { nullptr };
    GtkWidget* content { nullptr }; // the GtkFixed the window's root node draws into
    GtkWidget* header_bar { nullptr };
};
WindowParts build_main_window(AdwApplication* application, const WindowOptions& options, bool has_node, uint64_t node);
// Reports the window's state to its node when it changed, or always when forced.
void sync_window_state(GtkWindow* window, bool force);
uint8_t window_state(GtkWindow* window, bool minimise_requested);

// Wraps a widget in a counted reference, sinking a floating one.
WidgetRef widget_ref(GtkWidget* widget);
std::unique_ptr<Backend> make_gtk_backend(std::shared_ptr<ShellRecord> shell);

// A PNG of the widget as drawn now, at the capture scale (QEL_CAPTURE_SCALE) or 1.
ImageResult capture_widget_png(GtkWidget* widget);

} // namespace qel_toolkit_gtk
