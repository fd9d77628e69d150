// The compatibility layer: widgets newer than libadwaita 1.2 / GTK 4.8 mapped onto what Debian 12 ships. Every use of
// such a widget goes through here, so moving to the real widget later is one edit.
//   toolbar view (libadwaita 1.4)  -> a vertical GtkBox: top bars, then the content (expanding)
//   AdwDialog (libadwaita 1.5)     -> a modal AdwWindow over its parent, holding a toolbar view
//   AdwAlertDialog (libadwaita 1.5) -> AdwMessageDialog
//   AdwNavigationView (libadwaita 1.4) -> an AdwLeaflet that never unfolds: push appends a page and shows it, pop
//                                     goes back one page; "popped" is the visible child moving back to an earlier
//                                     page; a page's can-pop is kept on the page and applied as the leaflet's
//                                     can-navigate-back while that page shows, and as its back button's visibility;
//                                     the back button a navigation page's header bar shows is made here
//   GtkFileDialog (GTK 4.10)        -> GtkFileChooserNative
//   GtkColorDialogButton (GTK 4.10) -> GtkColorButton: the dialog's title and alpha choice go to the button, the
//                                     colour is its chooser's "rgba" (notify::rgba reports a change)
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_toolkit_gtk::adw_compat {

GtkWidget* toolbar_view_new();
void toolbar_view_add_top_bar(GtkWidget* view, GtkWidget* bar);
void toolbar_view_set_content(GtkWidget* view, GtkWidget* content);
GtkWidget* toolbar_view_content(GtkWidget* view);
bool is_toolbar_view(GtkWidget* widget);
void toolbar_view_remove_top_bar(GtkWidget* view, GtkWidget* bar);

// Puts `window` over `parent` (none: over no window). GTK 4.8 keeps a window's parent after the parent is destroyed
// and reads it again when the window itself goes, by then maybe from freed memory: the window lets go of its parent as
// the parent is destroyed. Every window set over another goes through here.
void set_transient_parent(GtkWindow* window, GtkWindow* parent);

// A modal window over `parent` whose content is a toolbar view with a header bar above `content`.
GtkWindow* dialog_new(GtkWindow* parent, std::string_view title, GtkWidget* content);
void dialog_set_title(GtkWindow* dialog, std::string_view title);
// The header bar above a dialog's content; null for any other window.
GtkWidget* dialog_header_bar(GtkWindow* dialog);
void dialog_present(GtkWindow* dialog);
void dialog_close(GtkWindow* dialog);

// An alert over `parent`; responses are added with `adw_message_dialog_add_response` and arrive through "response".
GtkWindow* alert_dialog_new(GtkWindow* parent, std::string_view heading, std::string_view body);

// Calls `popped` each time the leaflet standing in for a navigation view goes back to an earlier page, however the
// user got there (back swipe, back button). Going forward, or to the same page, is no pop.
void navigation_view_connect_popped(GtkWidget* view, std::function<void()> popped);
GtkWidget* navigation_view_new();
void navigation_view_push(GtkWidget* view, GtkWidget* page);
// Goes back one page; false when the first page shows.
bool navigation_view_pop(GtkWidget* view);
// Takes a page out of the view, unless it is the page on show.
void navigation_view_remove(GtkWidget* view, GtkWidget* page);
void navigation_page_set_can_pop(GtkWidget* view, GtkWidget* page, bool can_pop);
// The back button for the header bar of a page pushed on a view: it takes the view back one page while its page shows
// and may be popped, and is hidden while the page may not be popped.
GtkWidget* navigation_page_back_button_new(GtkWidget* page);
bool navigation_page_can_pop(GtkWidget* page);
GtkWidget* navigation_view_visible_page(GtkWidget* view);
// Shows the last page (true) or the first (false) without taking any page out; going back this way counts as a pop.
void navigation_view_show_edge(GtkWidget* view, bool last);

// File dialogs: a modal native file chooser over the parent (none: without a transient parent). Each filter's
// extension becomes the pattern "*." + extension (a pattern already starting with "*" is kept). `done` runs once with
// the chosen local paths in the dialog's order, or none when cancelled or closed. The chooser keeps itself alive until
// it answers; the answer is the only way it reports.
enum class FileDialogKind : uint8_t { Open, OpenMultiple, SelectFolder, Save };
struct FileDialogFilter {
    std::string name;
    std::vector<std::string> patterns;
};
struct FileDialogRequest {
    FileDialogKind kind { FileDialogKind::Open };
    std::string title;
    std::string initial_name;
    std::vector<FileDialogFilter> filters;
};
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;
GObject* file_dialog_start(GtkWindow* parent, FileDialogRequest request, FileDialogDone done);

// A button that shows a colour and lets the user choose another in a dialog titled `title` (when not empty).
GtkWidget* color_dialog_button_new(std::string_view title, bool with_alpha);
bool is_color_dialog_button(GtkWidget* widget);
void color_dialog_button_set_rgba(GtkWidget* button, const GdkRGBA& rgba);
GdkRGBA color_dialog_button_get_rgba(GtkWidget* button);

} // namespace qel_toolkit_gtk::adw_compat
