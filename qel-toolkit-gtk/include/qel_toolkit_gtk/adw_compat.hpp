// The compatibility layer: widgets newer than libadwaita 1.2 / GTK 4.8 mapped onto what Debian 12 ships. Every use of
// such a widget goes through here, so moving to the real widget later is one edit.
//   toolbar view (libadwaita 1.4)  -> a vertical GtkBox: top bars, then the content (expanding)
//   AdwDialog (libadwaita 1.5)     -> a modal AdwWindow over its parent, holding a toolbar view
//   AdwAlertDialog (libadwaita 1.5) -> AdwMessageDialog
//   navigation view "popped" (libadwaita 1.4) -> an AdwLeaflet whose visible child moves back to an earlier page
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace qel_toolkit_gtk::adw_compat {

GtkWidget* toolbar_view_new();
void toolbar_view_add_top_bar(GtkWidget* view, GtkWidget* bar);
void toolbar_view_set_content(GtkWidget* view, GtkWidget* content);
GtkWidget* toolbar_view_content(GtkWidget* view);
bool is_toolbar_view(GtkWidget* widget);
void toolbar_view_remove_top_bar(GtkWidget* view, GtkWidget* bar);

// A modal window over `parent` whose content is a toolbar view with a header bar above `content`.
GtkWindow* dialog_new(GtkWindow* parent, std::string_view title, GtkWidget* content);
void dialog_set_title(GtkWindow* dialog, std::string_view title);
void dialog_present(GtkWindow* dialog);
void dialog_close(GtkWindow* dialog);

// An alert over `parent`; responses are added with `adw_message_dialog_add_response` and arrive through "response".
GtkWindow* alert_dialog_new(GtkWindow* parent, std::string_view heading, std::string_view body);

// Calls `popped` each time the leaflet standing in for a navigation view goes back to an earlier page, however the
// user got there (back swipe, back button). Going forward, or to the same page, is no pop.
void navigation_view_connect_popped(GtkWidget* view, std::function<void()> popped);

} // namespace qel_toolkit_gtk::adw_compat
