/*
 * Runs dialogs as windows of their own, from a record to a window on screen to a reported closing.
 * open_dialog_window lists the record, build_dialog_content gives it a window, and
 * present_dialog_window shows that window once, with later shows only raising it. Title, size and
 * visibility are kept in the record, so they can be set before the window exists. The closing flag
 * is shared by every way out: whichever path sets it first takes the dialog off the per-thread
 * list, and the others then do nothing.
 */
#include "dialog_windows.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/shell.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel_toolkit_gtk {

namespace event = qel_core::tree::event;

namespace {

// The list holds strong references, so an open dialog lives even if its opener drops the pointer.
// Being per thread, it shows a thread only the dialogs opened there.
qel::BorrowCell<std::vector<std::shared_ptr<DialogWindow>>>& dialog_windows()
{
    static thread_local qel::BorrowCell<std::vector<std::shared_ptr<DialogWindow>>> list;
    return list;
}

// Borrows the list for writing, so it must not be called from inside a loop over the borrowed
// list. A dialog that is no longer listed is no error.
void forget_dialog(const std::shared_ptr<DialogWindow>& dialog)
{
    std::erase(*dialog_windows().borrow_mut(), dialog);
}

// Rounds halves away from zero, so 300.5 gives 301, and values beyond int stop at its limits.
int whole_pixels(double value)
{
    return qel::saturating_cast<int>(std::round(value));
}

// The dialog's header bar: the widget itself, else the first one met depth first.
GtkWidget* find_header_bar(GtkWidget* widget)
{
    if (ADW_IS_HEADER_BAR(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = find_header_bar(child))
            return found;
    }
    return nullptr;
}

// The closing of a dialog the user or the backend closed: reported once, the parent taking the activity back.
void dialog_closed(const std::shared_ptr<DialogWindow>& dialog)
{
    if (dialog->closing)
        return;
    // Set before the events go out: a handler that answers by closing the dialog again then
    // returns at the check above.
    dialog->closing = true;
    forget_dialog(dialog);
    toolkit_dispatch_event(dialog->node, event::WindowActive { 0 });
    // The parent is held weakly and may be gone, in which case only the dialog's own events are
    // sent.
    if (GObjectPtr<GObject> parent = dialog->parent ? dialog->parent->get() : GObjectPtr<GObject> {}) {
        std::shared_ptr<WindowRecord> record = find_window_record(GTK_WINDOW(parent.get()));
        if (record)
            toolkit_dispatch_event(record->node, event::WindowActive { 1 });
    }
    toolkit_dispatch_event(dialog->node, event::CloseRequest {});
}

} // namespace

std::shared_ptr<DialogWindow> open_dialog_window(GtkWidget* content, GtkWindow* parent, uint64_t node,
    const qel_core::tree::WindowOptions& options, qel_core::tree::WindowStyle style, GSimpleActionGroup* menu_actions)
{
    auto dialog = std::make_shared<DialogWindow>();
    dialog->title = options.title;
    dialog->width = options.width;
    dialog->height = options.height;
    dialog->node = node;
    dialog->content = content;
    dialog->parent = std::make_shared<WeakObject>(parent);
    dialog->hidden = options.hidden;
    dialog_windows().borrow_mut()->push_back(dialog);
    // Other styles stay without a window until build_dialog_content is called for them.
    if (style == qel_core::tree::WindowStyle::DialogBuiltAtOnce)
        build_dialog_content(dialog, menu_actions);
    return dialog;
}

std::shared_ptr<DialogWindow> find_dialog_window(GtkWidget* content)
{
    for (auto& dialog : *dialog_windows().borrow())
        if (dialog->content == content)
            return dialog;
    return nullptr;
}

// Builds at most one window per dialog and none once closing has begun, so a late or repeated call
// is harmless to the state.
void build_dialog_content(const std::shared_ptr<DialogWindow>& dialog, GSimpleActionGroup* menu_actions)
{
    if (dialog->window || dialog->closing)
        return;
    GObjectPtr<GObject> parent = dialog->parent->get();
    GtkWidget* cell = qel_cell_new(true);
    gtk_widget_set_parent(dialog->content, cell);
    uint64_t node = dialog->node;
    // Captures the node id and not the dialog, so the cell's callback doesn't keep the record
    // alive.
    qel_cell_set_allocate_callback(cell, std::make_shared<std::function<void(int, int)>>([node](int width, int height) {
        toolkit_dispatch_event(node, event::Pair27 { double(width), double(height) });
    }));
    dialog->window = GObjectPtr<GtkWindow>::ref(
        adw_compat::dialog_new(parent ? GTK_WINDOW(parent.get()) : nullptr, dialog->title, cell));
    // A separate window, unlike the dialog it stands for, does not see the parent's actions: the menu's go in too.
    if (menu_actions)
        gtk_widget_insert_action_group(GTK_WIDGET(dialog->window.get()), "qelmenu", G_ACTION_GROUP(menu_actions));
    // The record owns the window and the window owns its handlers; a strong pointer in them would
    // close a cycle and neither would be freed.
    std::weak_ptr<DialogWindow> weak = dialog;
    connect_signal<gboolean(GtkWindow*)>(dialog->window.get(), "close-request", gboolean(FALSE), [weak](GtkWindow*) {
        if (std::shared_ptr<DialogWindow> closed = weak.lock())
            dialog_closed(closed);
        return gboolean(FALSE);
    });
    if (!dialog->hidden) {
        // Showing waits for the loop, so a size or title set right after opening is already in the
        // record when the window is sized. If the dialog has gone by then, the weak pointer yields
        // nothing.
        post_idle_once([weak] {
            if (std::shared_ptr<DialogWindow> shown = weak.lock())
                present_dialog_window(shown);
        });
    }
}

void present_dialog_window(const std::shared_ptr<DialogWindow>& dialog)
{
    if (dialog->closing || dialog->presented || !dialog->window)
        return;
    // Must come before apply_dialog_content_size, which ignores a dialog that is not marked as
    // presented.
    dialog->presented = true;
    if (GObjectPtr<GObject> parent = dialog->parent->get())
        adw_compat::set_transient_parent(dialog->window.get(), GTK_WINDOW(parent.get()));
    // Sized before it maps, so it opens at its size.
    dialog->presented_at = std::chrono::steady_clock::now();
    apply_dialog_content_size(*dialog);
    adw_compat::dialog_present(dialog->window.get());
}

// The requested height is for the content alone, so the header's is added: 200 with a header of 46
// makes a window 246 high. Before presentation this does nothing, and present_dialog_window calls
// it again.
void apply_dialog_content_size(DialogWindow& dialog)
{
    if (!dialog.presented || dialog.closing || !dialog.window)
        return;
    double header = 0;
    if (GtkWidget* bar = find_header_bar(GTK_WIDGET(dialog.window.get()))) {
        int minimum = 0, natural = 0;
        gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
        header = natural > 0 ? double(natural) : default_dialog_header_height;
    }
    // fmax: a width that is no number still gets the narrowest width.
    gtk_window_set_default_size(dialog.window.get(), whole_pixels(std::fmax(dialog.width, minimum_dialog_width)),
        whole_pixels(header + dialog.height));
}

void close_dialog_window(const std::shared_ptr<DialogWindow>& dialog)
{
    if (dialog->closing)
        return;
    if (dialog->window && dialog->presented) {
        // Its close request reports the closing; a window that never got on screen ignores the request.
        adw_compat::dialog_close(dialog->window.get());
        // The close request ran dialog_closed, which has sent the events. If it did not run, the
        // steps below finish the closing.
        if (dialog->closing)
            return;
    }
    dialog->closing = true;
    forget_dialog(dialog);
    // A window that was never presented would live on hidden: it goes now.
    if (dialog->window)
        gtk_window_destroy(dialog->window.get());
    // Only the id goes into the callback, since the record may be freed by then. Posting it means
    // the caller is not re-entered from within its own close call.
    uint64_t node = dialog->node;
    post_idle_once([node] { toolkit_dispatch_event(node, event::CloseRequest {}); });
}

void set_dialog_title(DialogWindow& dialog, std::string title)
{
    // Kept in the record too, because a window built later takes its title from there.
    dialog.title = std::move(title);
    if (dialog.window)
        adw_compat::dialog_set_title(dialog.window.get(), dialog.title);
}

void set_dialog_content_size(DialogWindow& dialog, double width, double height)
{
    dialog.width = width;
    dialog.height = height;
    apply_dialog_content_size(dialog);
}

void raise_dialog_window(DialogWindow& dialog)
{
    if (dialog.presented && !dialog.closing && dialog.window)
        adw_compat::dialog_present(dialog.window.get());
}

void set_dialog_visible(const std::shared_ptr<DialogWindow>& dialog, bool visible)
{
    if (dialog->closing)
        return;
    // Recorded even without a window: build_dialog_content reads it to decide whether to present.
    dialog->hidden = !visible;
    if (!dialog->window)
        return;
    if (!visible)
        gtk_widget_set_visible(GTK_WIDGET(dialog->window.get()), FALSE);
    else if (!dialog->presented)
        present_dialog_window(dialog);
    else
        adw_compat::dialog_present(dialog->window.get());
}

// Lets the dialog go without sending events, unlike close_dialog_window. The flag is set first, so
// a close request or a waiting presentation finds the dialog closing and does nothing.
void release_dialog_window(const std::shared_ptr<DialogWindow>& dialog)
{
    dialog->closing = true;
    forget_dialog(dialog);
    if (dialog->window) {
        notify_widget_released(dialog->window.get());
        gtk_window_destroy(dialog->window.get());
    }
}

void insert_dialog_menu_actions(GSimpleActionGroup* menu_actions)
{
    // Works on a copy, so the list is not borrowed while GTK is called and may change meanwhile. A
    // null group removes "qelmenu" from each window.
    std::vector<std::shared_ptr<DialogWindow>> open = *dialog_windows().borrow();
    for (auto& dialog : open) {
        if (dialog->window)
            gtk_widget_insert_action_group(
                GTK_WIDGET(dialog->window.get()), "qelmenu", menu_actions ? G_ACTION_GROUP(menu_actions) : nullptr);
    }
}

} // namespace qel_toolkit_gtk
