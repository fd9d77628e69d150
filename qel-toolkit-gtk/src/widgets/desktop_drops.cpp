// Drops on the desktop itself under X11. A drag that offers the root window's drop type (a tab of a tab bar does, to
// learn that it was let go outside every window) is accepted there by GDK, which then leaves it to the program to
// handle "internally" and does nothing more: the drag never ends, its icon stays on screen and the pointer answers no
// other widget. Such a drop is ended here as a drop on no target, which is what libadwaita's tab bar waits for to
// move the tab into a window of its own. Kept apart: the X11 header's macros clash with other code.
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"

#include <gtk/gtk.h>

#include <gdk/x11/gdkx.h>

#include <mutex>

namespace qel_toolkit_gtk {

namespace {

bool offers_root_window_drop(GdkDrag* drag)
{
    GdkContentFormats* formats = gdk_drag_get_formats(drag);
    return formats
        && (gdk_content_formats_contain_mime_type(formats, "application/x-rootwindow-drop")
            || gdk_content_formats_contain_mime_type(formats, "application/x-rootwin-drop"));
}

// Whether the pointer is over the root window: no mapped window other than the drag's own icon is under it, so GDK
// took the root window as the drop's target.
bool pointer_over_root_window(GdkDrag* drag)
{
    GdkDisplay* display = gdk_drag_get_display(drag);
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    Window root = gdk_x11_display_get_xrootwindow(display);
    GdkSurface* icon_surface = gdk_drag_get_drag_surface(drag);
    Window icon = icon_surface && GDK_IS_X11_SURFACE(icon_surface) ? gdk_x11_surface_get_xid(icon_surface) : 0;

    Window root_back = 0, child = 0, parent = 0;
    int root_x = 0, root_y = 0, x_in = 0, y_in = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x, root, &root_back, &child, &root_x, &root_y, &x_in, &y_in, &mask) || root_back != root)
        return false;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, root, &root_back, &parent, &children, &count))
        return false;
    bool over_window = false;
    for (unsigned int i = count; i-- > 0 && !over_window;) {
        if (children[i] == icon)
            continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state == IsUnmapped)
            continue;
        int width = attributes.width + 2 * attributes.border_width;
        int height = attributes.height + 2 * attributes.border_width;
        over_window = root_x >= attributes.x && root_x < attributes.x + width && root_y >= attributes.y
            && root_y < attributes.y + height;
    }
    if (children)
        XFree(children);
    return !over_window;
}

void drop_performed(GdkDrag* drag)
{
    bool on_desktop = false;
    qel_process::ffi_guard([&] { on_desktop = offers_root_window_drop(drag) && pointer_over_root_window(drag); });
    if (!on_desktop) {
        g_signal_chain_from_overridden_handler(drag);
        return;
    }
    g_signal_emit_by_name(drag, "cancel", GDK_DRAG_CANCEL_NO_TARGET);
}

} // namespace

void end_desktop_drops_as_drops_on_no_target()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return;
        // Kept: the override needs the class.
        g_type_class_ref(GDK_TYPE_X11_DRAG);
        g_signal_override_class_handler("drop-performed", GDK_TYPE_X11_DRAG, G_CALLBACK(drop_performed));
    });
}

} // namespace qel_toolkit_gtk
