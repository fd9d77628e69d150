// The GTK application shell: the libadwaita application and its main loop, the shell record the GTK tree's backend
// works on (application, main content, opened windows, renderers), window building, and the GTK implementation of
// the backend functions. Everything runs on the interface thread that runs the application.
#pragma once

#include "qel_core/present/dialogs.hpp"
#include "qel_toolkit_gtk/backend.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/windows.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

inline constexpr std::string_view shell_log_target = "qel_toolkit_gtk::shell";
inline constexpr std::string_view toolkit_log_target = "qel_toolkit_gtk";
inline constexpr std::string_view default_app_id = "dev.brimholt.qel.app";

struct WindowRecord;

// An opened top-level window and the content the framework fills.
struct OpenWindow {
    GObjectPtr<GtkWindow> window;
    GObjectPtr<GtkWidget> content;
};

struct ShellRecord {
    ShellRecord() = default;
    ShellRecord(const ShellRecord&) = delete;
    ShellRecord& operator=(const ShellRecord&) = delete;
    ~ShellRecord() = default;

    AdwApplication* application { nullptr };
    GtkWidget* main_content { nullptr };
    // The opened top-level windows, in opening order.
    std::vector<OpenWindow> windows;
    RendererRegistry renderers;
    // The application menu's actions, inserted as "qelmenu" into every window; none until a menu bar is installed.
    GObjectPtr<GSimpleActionGroup> menu_actions;
    // The application menu, shown as a bar in every application window; none until installed.
    GObjectPtr<GMenuModel> menu_model;
    // What the menu was built from.
    std::vector<qel_core::tree::MenuEntry> menu_entries;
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

// Whether a GL_RENDERER string names a rasterizer that runs on the CPU.
bool names_software_rasterizer(std::string_view renderer);
// The renderer string the display's GL driver gives without a GL context (GLX_MESA_query_renderer), or nothing when it
// cannot tell.
std::optional<std::string> queried_renderer_name(GdkDisplay* display);
// The display's GL_RENDERER string, or nothing when GL cannot be had.
std::optional<std::string> gl_renderer_name(GdkDisplay* display);
// Has the display's windows draw with cairo when its GL runs on the CPU, unless GSK_RENDERER or an earlier choice
// names a renderer; answers whether it chose cairo.
bool choose_renderer(GdkDisplay* display);

// Conversions for the font catalog and file opening, each in the given order.
struct FontFaceEntry {
    std::string name;
    bool italic { false };
    uint8_t weight { 0 }; // weight step
    friend bool operator==(const FontFaceEntry&, const FontFaceEntry&) = default;
};
std::vector<std::string> font_family_names(std::span<PangoFontFamily* const> families);
std::vector<FontFaceEntry> font_face_entries(std::span<PangoFontFace* const> faces);
// One face from its Pango name, weight and style; an empty name becomes the style name.
FontFaceEntry font_face_entry(std::string_view name, int pango_weight, PangoStyle style);
std::vector<std::string> file_uris(std::span<GFile* const> files);

struct WindowParts {
    GtkWindow* window { nullptr };
    GtkWidget* content { nullptr }; // the QelFixed the window's root node draws into
    GtkWidget* header_bar { nullptr };
};
WindowParts build_main_window(AdwApplication* application, const WindowOptions& options, bool has_node, uint64_t node);
// Shows an application window with nothing focused. GTK gives a window it shows the keyboard on its first control that
// takes it (a toolbar's Home button, where Space goes home; a narrow window's address entry, which begins an edit); the
// program asks for the focus it wants.
void present_unfocused(GtkWindow* window);
// The record of a window the backend built, none for any other window.
std::shared_ptr<WindowRecord> find_window_record(GtkWindow* window);
// Reports the window's state to its node when it changed, or always when forced.
void sync_window_state(GtkWindow* window, bool force);
uint8_t window_state(GtkWindow* window, bool minimise_requested);

// Window shell operations, on any window the backend built.
// Applies a window state (0 normal, 1 minimised, 2 maximised, 3 full screen); the settled state is reported a second
// later.
void present_window_state(GtkWindow* window, uint8_t state);
void set_widget_cursor(GtkWidget* widget, const qel_core::tree::Cursor& cursor);
// Focus asked for an unmapped widget is given once it is mapped.
void set_widget_focus(GtkWidget* widget, bool focused);
void set_window_drag_region(GtkWidget* widget, bool enabled);
// (x, y) in the widget's coordinates.
void begin_window_move(GtkWidget* widget, GtkGesture* gesture, int button, double x, double y);
// The desktop's title-bar double-click action ("gtk-titlebar-double-click", toggle-maximize when unset).
void title_bar_double_click(GtkWindow* window, GtkGesture* gesture);
void show_window_menu(GtkWindow* window, GtkGesture* gesture);
void refresh_decoration_layout(GtkWindow* window);
// Sizes (below an overlay title bar), resizing, the title-bar buttons and visibility of a built window.
void apply_window_update(GtkWindow* window, const WindowUpdate& update);
// The overlay title bar's height, none for a window without one.
std::optional<double> overlay_title_bar_height(GtkWindow* window);

// The application menu: arranged for this desktop, its actions in every window (and in windows opened later), its
// accelerators and the application's "preferences" action on the application, and the bar itself below the header
// bar of every application window (the main one and those opened beside it; dialogs show none). Nothing without a
// running application.
void install_menu_bar(ShellRecord& shell, std::vector<qel_core::tree::MenuEntry> entries);
// Gives an application window opened after the menu was installed its actions and its bar; nothing before.
void add_window_menu_bar(ShellRecord& shell, GtkWindow* window);

// A page of the navigation view popped by the user reports `Dismissed` (1) to the navigation's node, unless the
// suppress flag is set because the backend itself is popping.
void connect_navigation_popped(GtkWidget* view, uint64_t node, std::shared_ptr<bool> suppress);

// Alerts over a window: the answer (the chosen button's index, or dismissed) reaches the framework once as a
// dialog-result event.
void present_alert_dialog(GtkWindow* parent, uint64_t dialog_id, const qel_core::present::DialogSpec& spec);
// Answers a pending dialog as dismissed and closes it; nothing for an id already answered.
void dismiss_alert_dialog(uint64_t dialog_id);
bool alert_dialog_pending(uint64_t dialog_id);

// Wraps a widget in a counted reference, sinking a floating one.
WidgetRef widget_ref(GtkWidget* widget);
std::unique_ptr<Backend> make_gtk_backend(std::shared_ptr<ShellRecord> shell);

// A PNG of the widget as drawn now, of its own bounds; with a capture scale (QEL_CAPTURE_SCALE) scaled by it and laid
// on the appearance's window colour. Fails with "zero-size window", "empty render node", "no native" or
// "no renderer".
[[nodiscard]] ImageResult capture_widget_png(GtkWidget* widget);
// A node's widget as the framework captures it: a dialog window's content host captures the dialog's visible sheet
// (the dialog itself when it has none), or "dialog not presented" before the dialog exists.
[[nodiscard]] ImageResult capture_node_widget(GtkWidget* widget);

} // namespace qel_toolkit_gtk
