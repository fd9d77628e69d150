#include "qel_toolkit_gtk/qel_fixed.hpp"

#include "qel_base/saturating_cast.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/static_type.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel_toolkit_gtk {

namespace {

GtkWidgetClass* s_fixed_parent_class = nullptr;

// A child's place hangs on the child and is read only while a container of this kind is its parent. Its size goes with
// it into the next such container, as a size it asked for would: a node moved to another parent keeps the frame it
// has, and the layout pass places it again only once that frame changes.
struct FixedChildPlace {
    GskTransform* transform { nullptr };
    int width { -1 };
    int height { -1 };
    bool fills { false };

    ~FixedChildPlace() { gsk_transform_unref(transform); }
};

GQuark fixed_place_quark()
{
    static const GQuark quark = g_quark_from_static_string("qel-fixed-child-place");
    return quark;
}

void destroy_fixed_place(gpointer data) noexcept
{
    delete static_cast<FixedChildPlace*>(data);
}

FixedChildPlace* fixed_place_of(GtkWidget* fixed, GtkWidget* child)
{
    if (gtk_widget_get_parent(child) != fixed)
        return nullptr;
    return static_cast<FixedChildPlace*>(g_object_get_qdata(G_OBJECT(child), fixed_place_quark()));
}

// Null, and a critical warning as GTK's own containers give, for a widget that is not the container's child.
FixedChildPlace* ensure_fixed_place(GtkWidget* fixed, GtkWidget* child)
{
    g_return_val_if_fail(gtk_widget_get_parent(child) == fixed, nullptr);
    if (FixedChildPlace* place = fixed_place_of(fixed, child))
        return place;
    auto* place = new FixedChildPlace;
    g_object_set_qdata_full(G_OBJECT(child), fixed_place_quark(), place, destroy_fixed_place);
    return place;
}

// The child's size given at least `width` × `height` (-1: nothing given): its minimum width, never below the width
// given, and its minimum height at that width, never below the height given. The height is asked for at the width the
// child gets: text that wraps is as tall as the width it is given makes it.
GtkRequisition fixed_child_size(GtkWidget* child, int width, int height)
{
    int minimum = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
    int shown_width = std::max(minimum, width);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, shown_width, &minimum, nullptr, nullptr, nullptr);
    return { shown_width, std::max(minimum, height) };
}

// The minimum and natural sizes a child counts for in the container: its own, never below its frame where it has one
// (a child that fills counts for its own). Its heights only when asked for, as they take more measuring.
struct FixedChildBox {
    GtkRequisition minimum { 0, 0 };
    GtkRequisition natural { 0, 0 };
};

FixedChildBox fixed_child_box(GtkWidget* child, const FixedChildPlace* place, bool heights)
{
    bool framed = place && !place->fills;
    int width = framed ? place->width : -1, height = framed ? place->height : -1;
    FixedChildBox box;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &box.minimum.width, &box.natural.width, nullptr, nullptr);
    box.minimum.width = std::max(box.minimum.width, width);
    box.natural.width = std::max(box.natural.width, width);
    if (!heights)
        return box;
    int ignored = 0;
    gtk_widget_measure(
        child, GTK_ORIENTATION_VERTICAL, box.minimum.width, &box.minimum.height, &box.natural.height, nullptr, nullptr);
    if (box.natural.width != box.minimum.width)
        gtk_widget_measure(
            child, GTK_ORIENTATION_VERTICAL, box.natural.width, &ignored, &box.natural.height, nullptr, nullptr);
    box.minimum.height = std::max(box.minimum.height, height);
    box.natural.height = std::max(box.natural.height, height);
    return box;
}

void fixed_dispose(GObject* object)
{
    qel_process::ffi_guard([&] {
        GtkWidget* widget = GTK_WIDGET(object);
        while (GtkWidget* child = gtk_widget_get_first_child(widget)) {
            // Held across the unparent, which may drop the last other reference.
            GObjectPtr<GtkWidget> held = GObjectPtr<GtkWidget>::ref(child);
            gtk_widget_unparent(child);
        }
    });
    G_OBJECT_CLASS(s_fixed_parent_class)->dispose(object);
}

// The extent of the children's boxes where they lie.
void fixed_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
    int* minimum_baseline, int* natural_baseline)
{
    *minimum = *natural = 0;
    *minimum_baseline = *natural_baseline = -1;
    qel_process::ffi_guard([&] {
        bool horizontal = orientation == GTK_ORIENTATION_HORIZONTAL;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (!gtk_widget_should_layout(child))
                continue;
            FixedChildPlace* place = fixed_place_of(widget, child);
            GskTransform* transform = place ? place->transform : nullptr;
            float min_end = 0, nat_end = 0;
            if (gsk_transform_get_category(transform) >= GSK_TRANSFORM_CATEGORY_2D_TRANSLATE) {
                // Moved only: the extent along one axis needs the child's size along that axis alone.
                float dx = 0, dy = 0;
                if (transform)
                    gsk_transform_to_translate(transform, &dx, &dy);
                FixedChildBox box = fixed_child_box(child, place, !horizontal);
                min_end = horizontal ? dx + float(box.minimum.width) : dy + float(box.minimum.height);
                nat_end = horizontal ? dx + float(box.natural.width) : dy + float(box.natural.height);
            } else {
                FixedChildBox box = fixed_child_box(child, place, true);
                graphene_rect_t min_rect, nat_rect;
                graphene_rect_t min_box = GRAPHENE_RECT_INIT(0, 0, float(box.minimum.width), float(box.minimum.height));
                graphene_rect_t nat_box = GRAPHENE_RECT_INIT(0, 0, float(box.natural.width), float(box.natural.height));
                gsk_transform_transform_bounds(transform, &min_box, &min_rect);
                gsk_transform_transform_bounds(transform, &nat_box, &nat_rect);
                min_end
                    = horizontal ? min_rect.origin.x + min_rect.size.width : min_rect.origin.y + min_rect.size.height;
                nat_end
                    = horizontal ? nat_rect.origin.x + nat_rect.size.width : nat_rect.origin.y + nat_rect.size.height;
            }
            *minimum = std::max(*minimum, qel::saturating_cast<int>(std::ceil(min_end)));
            *natural = std::max(*natural, qel::saturating_cast<int>(std::ceil(nat_end)));
        }
        // Wrapped text is taller at its least width than at its natural one, so a child's natural height can fall
        // below its minimum; GTK wants the natural size never below the minimum.
        *natural = std::max(*natural, *minimum);
    });
}

void fixed_size_allocate(GtkWidget* widget, int width, int height, int)
{
    qel_process::ffi_guard([&] {
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (!gtk_widget_should_layout(child))
                continue;
            FixedChildPlace* place = fixed_place_of(widget, child);
            bool fills = place && place->fills, framed = place && !place->fills;
            GtkRequisition size = fills
                ? fixed_child_size(child, width, height)
                : fixed_child_size(child, framed ? place->width : -1, framed ? place->height : -1);
            GskTransform* transform = place ? gsk_transform_ref(place->transform) : nullptr;
            gtk_widget_allocate(child, size.width, size.height, -1, transform);
        }
    });
}

GQuark fixed_background_quark()
{
    static const GQuark quark = g_quark_from_static_string("qel-fixed-background");
    return quark;
}

void destroy_fixed_background(gpointer data) noexcept
{
    delete static_cast<GdkRGBA*>(data);
}

// The background colour, where one is set, fills the container as a CSS background would, under its children.
void fixed_snapshot(GtkWidget* widget, GtkSnapshot* snapshot)
{
    if (auto* colour = static_cast<const GdkRGBA*>(g_object_get_qdata(G_OBJECT(widget), fixed_background_quark()))) {
        graphene_rect_t bounds
            = GRAPHENE_RECT_INIT(0, 0, float(gtk_widget_get_width(widget)), float(gtk_widget_get_height(widget)));
        gtk_snapshot_append_color(snapshot, colour, &bounds);
    }
    s_fixed_parent_class->snapshot(widget, snapshot);
}

// The container's measurement does not depend on the size offered: asked once, it serves every size.
GtkSizeRequestMode fixed_request_mode(GtkWidget*)
{
    return GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

// A child that wants to expand makes the container want to, so that the pane or page it lies in can give it room.
void fixed_compute_expand(GtkWidget* widget, gboolean* hexpand, gboolean* vexpand)
{
    *hexpand = *vexpand = FALSE;
    qel_process::ffi_guard([&] {
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            *hexpand = *hexpand || gtk_widget_compute_expand(child, GTK_ORIENTATION_HORIZONTAL);
            *vexpand = *vexpand || gtk_widget_compute_expand(child, GTK_ORIENTATION_VERTICAL);
        }
    });
}

// Children are clipped to the container, as in GTK's own fixed container.
void fixed_init(GTypeInstance* instance, gpointer)
{
    gtk_widget_set_overflow(GTK_WIDGET(instance), GTK_OVERFLOW_HIDDEN);
}

void fixed_class_init(gpointer klass, gpointer)
{
    s_fixed_parent_class = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->dispose = fixed_dispose;
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->measure = fixed_measure;
    widget_class->size_allocate = fixed_size_allocate;
    widget_class->get_request_mode = fixed_request_mode;
    widget_class->compute_expand = fixed_compute_expand;
    widget_class->snapshot = fixed_snapshot;
}

} // namespace

GType qel_fixed_get_type()
{
    static GType type = register_static_type(GTK_TYPE_WIDGET, "QelFixed", fixed_class_init, fixed_init);
    return type;
}

bool is_qel_fixed(GtkWidget* widget)
{
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, qel_fixed_get_type());
}

GtkWidget* qel_fixed_new()
{
    return GTK_WIDGET(g_object_new(qel_fixed_get_type(), nullptr));
}

void qel_fixed_put(GtkWidget* fixed, GtkWidget* child, double x, double y)
{
    g_return_if_fail(gtk_widget_get_parent(child) == nullptr);
    gtk_widget_set_parent(child, fixed);
    qel_fixed_move(fixed, child, x, y);
}

void qel_fixed_remove(GtkWidget* fixed, GtkWidget* child)
{
    if (gtk_widget_get_parent(child) == fixed)
        gtk_widget_unparent(child);
}

void qel_fixed_move(GtkWidget* fixed, GtkWidget* child, double x, double y)
{
    graphene_point_t origin = GRAPHENE_POINT_INIT(float(x), float(y));
    GskTransform* transform = gsk_transform_translate(nullptr, &origin);
    qel_fixed_set_child_transform(fixed, child, transform);
    gsk_transform_unref(transform);
}

void qel_fixed_set_child_transform(GtkWidget* fixed, GtkWidget* child, GskTransform* transform)
{
    FixedChildPlace* place = ensure_fixed_place(fixed, child);
    if (!place || gsk_transform_equal(place->transform, transform))
        return;
    gsk_transform_unref(std::exchange(place->transform, gsk_transform_ref(transform)));
    gtk_widget_queue_resize(fixed);
}

GskTransform* qel_fixed_child_transform(GtkWidget* fixed, GtkWidget* child)
{
    FixedChildPlace* place = fixed_place_of(fixed, child);
    return place ? place->transform : nullptr;
}

void qel_fixed_set_child_size(GtkWidget* fixed, GtkWidget* child, int width, int height)
{
    FixedChildPlace* place = ensure_fixed_place(fixed, child);
    if (!place || (!place->fills && place->width == width && place->height == height))
        return;
    place->fills = false;
    place->width = width;
    place->height = height;
    gtk_widget_queue_resize(fixed);
}

void qel_fixed_set_background(GtkWidget* fixed, const GdkRGBA* colour)
{
    g_return_if_fail(is_qel_fixed(fixed));
    auto* shown = static_cast<const GdkRGBA*>(g_object_get_qdata(G_OBJECT(fixed), fixed_background_quark()));
    if ((!shown && !colour) || (shown && colour && gdk_rgba_equal(shown, colour)))
        return;
    g_object_set_qdata_full(G_OBJECT(fixed), fixed_background_quark(), colour ? new GdkRGBA(*colour) : nullptr,
        colour ? destroy_fixed_background : nullptr);
    gtk_widget_queue_draw(fixed);
}

void qel_fixed_set_child_fills(GtkWidget* fixed, GtkWidget* child)
{
    FixedChildPlace* place = ensure_fixed_place(fixed, child);
    if (!place || place->fills)
        return;
    place->fills = true;
    gtk_widget_queue_resize(fixed);
}

} // namespace qel_toolkit_gtk
