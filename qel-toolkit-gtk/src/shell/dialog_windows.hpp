// Dialog windows: a secondary window root shown over another window. libadwaita 1.2 has no AdwDialog, so a modal
// window over the parent stands in for it (adw_compat). The dialog is built the first time its root gets content (or
// at once when asked), presented once on idle, and reports its closing to the root's node exactly once, whoever
// closes it. Private to the shell; interface thread only.
#pragma once

#include "qel_core/tree/node_records.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qel_toolkit_gtk {

// The height added for a dialog's header bar when the header bar reports none.
inline constexpr double default_dialog_header_height = 47;
// The narrowest content a dialog shows.
inline constexpr double minimum_dialog_width = 640;

struct DialogWindow {
    std::string title;
    GObjectPtr<GtkWindow> window; // the dialog; absent until built
    double width { 0 }; // the content size the root asks for
    double height { 0 };
    std::optional<std::chrono::steady_clock::time_point> presented_at;
    uint64_t node { 0 };
    GtkWidget* content { nullptr }; // the content host the root draws into; the tree holds its reference
    std::shared_ptr<WeakObject> parent;
    bool presented { false };
    bool closing { false };
    bool hidden { false }; // not to be presented until shown
};

// Registers a dialog window for the root over `parent`, drawing into the content host (a `QelFixed` the caller holds).
// `DialogBuiltAtOnce` builds the dialog at once.
std::shared_ptr<DialogWindow> open_dialog_window(GtkWidget* content, GtkWindow* parent, uint64_t node,
    const qel_core::tree::WindowOptions& options, qel_core::tree::WindowStyle style, GSimpleActionGroup* menu_actions);
// The open dialog window whose content host this is, none for any other widget.
std::shared_ptr<DialogWindow> find_dialog_window(GtkWidget* content);
// Builds the dialog around the content host once, and posts its presentation unless it is hidden.
void build_dialog_content(const std::shared_ptr<DialogWindow>& dialog, GSimpleActionGroup* menu_actions);
// Presents a built dialog once over its parent, unless it is closing, and sizes it.
void present_dialog_window(const std::shared_ptr<DialogWindow>& dialog);
// While presented: the content at least 640 wide, and as high as asked plus the header bar.
void apply_dialog_content_size(DialogWindow& dialog);
// Closes the dialog; its node hears `CloseRequested` once, on idle when the dialog was never on screen.
void close_dialog_window(const std::shared_ptr<DialogWindow>& dialog);
void set_dialog_title(DialogWindow& dialog, std::string title);
void set_dialog_content_size(DialogWindow& dialog, double width, double height);
// Presents a presented dialog again; one never presented is left alone.
void raise_dialog_window(DialogWindow& dialog);
void set_dialog_visible(const std::shared_ptr<DialogWindow>& dialog, bool visible);
// The root's content goes: the dialog goes with it, without reporting anything.
void release_dialog_window(const std::shared_ptr<DialogWindow>& dialog);
// Inserts the application menu's actions into every open dialog.
void insert_dialog_menu_actions(GSimpleActionGroup* menu_actions);

} // namespace qel_toolkit_gtk
