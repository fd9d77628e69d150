/*
 * Turns a symbol into the name of an icon that the current icon theme really has. The symbol's
 * numeric value picks a row of candidate names from a fixed table, and the lookup asks the default
 * display's theme for each in turn and returns the first it knows. A symbol without candidates, or
 * with none in the theme, gives no name, so callers need another way to draw it.
 */
#include "qel_toolkit_gtk/named_icons.hpp"

#include <gtk/gtk.h>

#include <array>

namespace qel_toolkit_gtk {

namespace {

// At most three candidates per symbol; unused places stay empty.
using Candidates = std::array<std::string_view, 3>;

// Rows are found by position alone: row 2 serves the symbol whose value is 2. A row added or
// removed in the middle would shift every later symbol to the wrong icon, so the empty rows must
// stay as placeholders. Within a row the order is the preference.
constexpr std::array<Candidates, 64> candidate_table = { {
    { "list-add-symbolic" },
    { "list-remove-symbolic" },
    { "user-trash-symbolic", "edit-delete-symbolic" },
    { "document-edit-symbolic", "edit-symbolic" },
    { "document-new-symbolic", "list-add-symbolic" },
    { "document-open-symbolic", "folder-open-symbolic" },
    { "document-save-symbolic" },
    { "document-print-symbolic", "printer-symbolic" },
    { "view-refresh-symbolic" },
    { "system-search-symbolic", "edit-find-symbolic" },
    { "emblem-shared-symbolic", "send-to-symbolic" },
    { "preferences-system-symbolic", "emblem-system-symbolic" },
    { "dialog-information-symbolic", "help-about-symbolic" },
    { "starred-symbolic", "non-starred-symbolic", "star-symbolic" },
    { "user-bookmarks-symbolic", "bookmark-new-symbolic" },
    { "go-previous-symbolic" },
    { "go-next-symbolic" },
    { "go-up-symbolic", "pan-up-symbolic" },
    { "go-down-symbolic", "pan-down-symbolic" },
    { "go-home-symbolic", "user-home-symbolic" },
    { "sidebar-show-symbolic", "view-dual-symbolic" },
    { "view-filter-symbolic", "funnel-symbolic" },
    { "view-sort-ascending-symbolic" },
    { "view-more-symbolic", "open-menu-symbolic" },
    { "media-playback-start-symbolic" },
    { "media-playback-pause-symbolic" },
    { "media-playback-stop-symbolic" },
    { "camera-photo-symbolic", "camera-symbolic" },
    { "text-x-script-symbolic", "utilities-terminal-symbolic" },
    { "weather-clear-symbolic", "display-brightness-symbolic" },
    { "weather-clear-night-symbolic", "night-light-symbolic" },
    { "preferences-desktop-theme-symbolic", "emblem-system-symbolic" },
    { "zoom-in-symbolic" },
    { "zoom-out-symbolic" },
    { "zoom-original-symbolic", "zoom-original" },
    { "edit-undo-symbolic" },
    { "edit-redo-symbolic" },
    { "edit-copy-symbolic" },
    { "edit-cut-symbolic" },
    { "edit-paste-symbolic" },
    { "mail-send-symbolic", "mail-unread-symbolic" },
    { "folder-symbolic" },
    { "text-x-generic-symbolic", "document-symbolic" },
    { "object-select-symbolic", "emblem-ok-symbolic" },
    { "window-close-symbolic" },
    { "dialog-warning-symbolic" },
    { "draw-rectangle-symbolic", "draw-rectangle" },
    { "draw-ellipse-symbolic", "draw-ellipse" },
    {},
    {},
    { "draw-line-symbolic", "draw-line" },
    { "object-group-symbolic", "object-group" },
    { "object-ungroup-symbolic", "object-ungroup" },
    {},
    { "find-location-symbolic", "find-location" },
    { "view-paged-symbolic", "tab-new" },
    { "user-bookmarks-symbolic", "bookmarks" },
    { "document-open-recent-symbolic", "document-open-recent" },
    {},
    {},
    {},
    {},
    {},
    {},
} };

} // namespace

// The span points into the constant table, so it stays valid for the whole run and the caller
// frees nothing.
std::span<const std::string_view> symbol_icon_candidates(qel_spec::Symbol symbol)
{
    auto index = static_cast<size_t>(symbol);
    // A value beyond the table gives an empty span instead of a read past its end.
    if (index >= candidate_table.size())
        return {};
    const Candidates& names = candidate_table[index];
    size_t count = 0;
    // Stops at the first empty place, so names must fill a row from the left. The row with two
    // trash names gives 2, a full row stops at 3, and an empty row gives 0.
    while (count < names.size() && !names[count].empty())
        ++count;
    return std::span(names.data(), count);
}

std::optional<std::string> lookup_named_icon(qel_spec::Symbol symbol)
{
    auto candidates = symbol_icon_candidates(symbol);
    GdkDisplay* display = gdk_display_get_default();
    // Without a default display there is no theme to ask, so the answer is the same as for a
    // symbol with no candidates.
    if (candidates.empty() || !display)
        return std::nullopt;
    // The theme belongs to GTK and is not released here. It is asked anew at each call and no
    // result is kept, so a later call follows a change of theme.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    for (std::string_view name : candidates) {
        // GTK wants a null-terminated string, which a string view does not promise; the copy also
        // becomes the result.
        std::string text(name);
        if (gtk_icon_theme_has_icon(theme, text.c_str()))
            return text;
    }
    return std::nullopt;
}

} // namespace qel_toolkit_gtk
