/*
 * Builds the GTK backend the program runs on and gives the chrome two hooks that need real
 * widgets: one takes a control's frame away, the other puts key shortcuts on windows. The hooks
 * and the settings and web view installs are set up first, and the backend is made last from the
 * renderer table. The shortcut hook tries the windows that exist when it is called and, if it
 * attaches to none, tries once more from the main loop.
 */
#include "native/backend.hpp"
#include "native/prerendered_icons.hpp"
#include "native/renderers.hpp"

#include "chrome/context.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_piece_settings_gtk/realisation.hpp"
#include "qel_piece_webview_gtk/renderer.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/app_backend.hpp"
#include "qel_toolkit_gtk/controls.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/widgets.hpp"
#include "qel_toolkit_gtk/window_keys.hpp"

#include <gtk/gtk.h>

namespace qelapp::native {

namespace {

constexpr const char* shortcuts_key = "wayvane-shortcuts";

// The chrome's shortcuts in the key handling of every application window without them, so that they work wherever
// the focus is (the address entry, the page).
bool attach_shortcuts(const chrome::ShortcutHandler& handler)
{
    bool attached = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        // A marked window is skipped, so a repeated call does not add a second handler to it; it
        // keeps the first handler even if a different one is passed later.
        if (!GTK_IS_APPLICATION_WINDOW(window) || g_object_get_data(G_OBJECT(window), shortcuts_key))
            continue;
        g_object_set_data(G_OBJECT(window), shortcuts_key, GINT_TO_POINTER(1));
        // The lambda copies the handler because the window outlives this call, and the idle path
        // below deletes its own copy.
        qel_toolkit_gtk::add_window_key_handler(
            window, [handler](const qel_core::tree::event::Key& key) { return handler(key.name, key.modifiers); });
        attached = true;
    }
    // Frees only the list's links; the windows belong to GTK.
    g_list_free(toplevels);
    return attached;
}

} // namespace

std::span<const qel_toolkit_gtk::RendererFactory> wayvane_renderers()
{
    namespace controls = qel_toolkit_gtk::controls;
    // Static, because the returned span only points at the array.
    static constexpr qel_toolkit_gtk::RendererFactory s_factories[] = {
        &qel_piece_webview::gtk_impl::webview_renderer_entry,
        &qel_piece_settings::gtk_impl::row_renderer_entry,
        &qel_piece_settings::gtk_impl::slot_renderer_entry,
        &qel_piece_settings::gtk_impl::panel_renderer_entry,
        &controls::colorpicker_renderer_entry,
        &controls::searchfield_renderer_entry,
        &controls::stepper_renderer_entry,
        &controls::combobox_renderer_entry,
        &controls::datepicker_renderer_entry,
        &controls::timepicker_renderer_entry,
    };
    return s_factories;
}

bool remove_native_frame(qel_core::tree::NodeId node)
{
    // A tree that is not GTK's, an unknown node and a node without a widget all end as null here.
    GtkWidget* widget = qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        const auto* found = gtk ? gtk->node(node) : nullptr;
        return found && found->widget ? found->widget.gtk() : nullptr;
    });
    if (!widget)
        return false;
    // Setting a property the class lacks would make GObject log a warning; such a widget is left
    // alone and still counts as success.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "has-frame"))
        g_object_set(widget, "has-frame", FALSE, nullptr);
    return true;
}

std::shared_ptr<qel_core::app::AppBackend> make_wayvane_backend()
{
    if (auto icons = prerendered_icon_dir())
        use_prerendered_icons(*icons);
    // The preferences and About windows, on the thread that runs the toolkit.
    qel_piece_settings::gtk_impl::install_settings_realisation();
    qel_piece_webview::gtk_impl::install_profile_clearing();
    chrome::install_frame_remover([](qel_core::tree::NodeId node) { return remove_native_frame(node); });
    chrome::install_shortcut_installer([](chrome::ShortcutHandler handler) {
        if (attach_shortcuts(handler))
            return;
        // The window may be shown only after its root was built.
        auto* held = new chrome::ShortcutHandler(std::move(handler));
        // Default priority (0) runs ahead of GTK's redraws (120) and ordinary idle work (200).
        // Returning G_SOURCE_REMOVE makes this a single retry, after which GLib calls the last
        // function to free the handler.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                qel_process::ffi_guard([&] { attach_shortcuts(*static_cast<chrome::ShortcutHandler*>(data)); });
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<chrome::ShortcutHandler*>(data); });
    });
    return qel_toolkit_gtk::make_app_backend(qel_toolkit_gtk::collect_renderers(wayvane_renderers()));
}

} // namespace qelapp::native
