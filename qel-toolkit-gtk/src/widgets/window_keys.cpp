/*
 * Keeps a list of key handlers on each window that asks for one and offers a key to them in the
 * order they were added, until one takes it. The list hangs on the window as object data, so it is
 * freed with the window. Keys arrive by two ways: a controller on the window, installed together
 * with the first handler, and a direct offer made for a tree node, which first looks up the window
 * holding that node's widget. Both end in the same walk over the list.
 */
#include "qel_toolkit_gtk/window_keys.hpp"

#include "qel_core/tree/access.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <gtk/gtk.h>

#include <vector>

namespace qel_toolkit_gtk {

namespace {

constexpr const char* handlers_key = "qel-window-key-handlers";

using Handlers = std::vector<WindowKeyHandler>;

Handlers* handlers_of(GtkWidget* window)
{
    return static_cast<Handlers*>(g_object_get_data(G_OBJECT(window), handlers_key));
}

} // namespace

void add_window_key_handler(GtkWidget* window, WindowKeyHandler handler)
{
    // A later handler only joins the list; a second controller would offer the same press to the
    // whole list again.
    if (Handlers* handlers = handlers_of(window)) {
        handlers->push_back(std::move(handler));
        return;
    }
    g_object_set_data_full(G_OBJECT(window), handlers_key, new Handlers { std::move(handler) },
        [](gpointer data) { delete static_cast<Handlers*>(data); });
    GtkEventController* keys = gtk_event_controller_key_new();
    // Capture runs from the window down towards the focused widget, so the handlers see a key
    // before an entry with the focus can use it.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    // The window owns the controller, so a reference captured here would form a cycle that keeps
    // the window alive.
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        gboolean(FALSE), [window](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state) {
            auto key = key_event_from_gdk(keyval, GdkModifierType(state & key_state_mask));
            if (!key)
                return gboolean(FALSE);
            return gboolean(window_takes_key(window, { key->key, key->text, key->modifiers }));
        });
    gtk_widget_add_controller(window, keys);
}

bool window_takes_key(GtkWidget* window, const qel_core::tree::event::Key& key)
{
    // A copy: a handler may add another, or close the window and free the list.
    Handlers* handlers = handlers_of(window);
    if (!handlers)
        return false;
    Handlers offered = *handlers;
    for (const WindowKeyHandler& handler : offered) {
        if (handler(key))
            return true;
    }
    return false;
}

bool offer_key_to_window(uint64_t target, const qel_core::tree::event::Key& key)
{
    // A null result stands for another kind of tree, a node without a widget, or a widget that is
    // in no window; the key then counts as not taken. Otherwise the strong reference keeps the
    // window alive while its handlers run, even if one of them closes it.
    GObjectPtr<GtkWidget> window = qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) {
        auto* gtk = dynamic_cast<GtkTree*>(&tree);
        if (!gtk)
            return GObjectPtr<GtkWidget>();
        const TreeNode* owner = gtk->node(gtk->native_ancestor(qel_core::tree::NodeId::from_word(target)));
        GtkWidget* widget = owner && owner->widget ? owner->widget.gtk() : nullptr;
        GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
        return GObjectPtr<GtkWidget>::ref(root ? GTK_WIDGET(root) : nullptr);
    });
    // The handlers run outside the tree access: a shortcut may well build or remove nodes.
    return window && window_takes_key(window.get(), key);
}

} // namespace qel_toolkit_gtk
