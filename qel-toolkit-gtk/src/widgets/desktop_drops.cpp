// Drops on the desktop itself under X11. A drag that offers the root window's drop type (a tab of a tab bar does, to
// learn that it was let go outside every window) is accepted there by GDK, which then leaves it to the program to
// handle "internally" and does nothing more: the drag never ends, its icon stays on screen and the pointer answers no
// other widget. Such a drop is ended here as a drop on no target, which is what libadwaita's tab bar waits for to
// move the tab into a window of its own. Kept apart: the X11 header's macros clash with other code.
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"

#include <gtk/gtk.h>

#include <gdk/x11/gdkx.h>

#include <X11/extensions/shape.h>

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

// Whether the point, in the window's own coordinates, lies within its shape of the kind (ShapeBounding, ShapeInput).
bool within_shape(Display* x, Window window, int kind, int px, int py)
{
    int count = 0, ordering = 0;
    XRectangle* boxes = XShapeGetRectangles(x, window, kind, &count, &ordering);
    bool within = false;
    for (int i = 0; i < count && !within; ++i)
        within = px >= boxes[i].x && px < boxes[i].x + boxes[i].width && py >= boxes[i].y
            && py < boxes[i].y + boxes[i].height;
    if (boxes)
        XFree(boxes);
    return within;
}

// Whether GDK took the root window as the drop's target: no window of the screen but the drag's own icon takes input
// under the pointer. As GDK counts them: mapped windows whose bounding and input shapes hold the point, input-only ones
// included (over a window manager's full-screen guard window the drop ends on no target before it gets here), and
// not those that let the pointer through, as a compositor's output window does. The Composite overlay window is never
// among the root's children. Off this screen no window can take the drop.
bool pointer_over_root_window(GdkDrag* drag)
{
    GdkDisplay* display = gdk_drag_get_display(drag);
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    Window root = gdk_x11_display_get_xrootwindow(display);
    GdkSurface* icon_surface = gdk_drag_get_drag_surface(drag);
    Window icon = icon_surface && GDK_IS_X11_SURFACE(icon_surface) ? gdk_x11_surface_get_xid(icon_surface) : 0;
    bool shapes = gdk_display_supports_input_shapes(display);

    Window root_back = 0, child = 0, parent = 0;
    int root_x = 0, root_y = 0, x_in = 0, y_in = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x, root, &root_back, &child, &root_x, &root_y, &x_in, &y_in, &mask))
        return true;
    Window* children = nullptr;
    unsigned int count = 0;
    // Windows may go while they are asked about.
    gdk_x11_display_error_trap_push(display);
    bool over_window = !XQueryTree(x, root, &root_back, &parent, &children, &count);
    for (unsigned int i = count; i-- > 0 && !over_window;) {
        XWindowAttributes attributes;
        if (children[i] == icon || !XGetWindowAttributes(x, children[i], &attributes)
            || attributes.map_state == IsUnmapped)
            continue;
        int border = attributes.border_width;
        int px = root_x - attributes.x - border, py = root_y - attributes.y - border;
        over_window = px >= -border && px < attributes.width + border && py >= -border
            && py < attributes.height + border
            && (!shapes
                || (within_shape(x, children[i], ShapeBounding, px, py)
                    && within_shape(x, children[i], ShapeInput, px, py)));
    }
    if (children)
        XFree(children);
    gdk_x11_display_error_trap_pop_ignored(display);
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
