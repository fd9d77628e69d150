/*
 * Implements a GTK widget that places its children at explicit frames or, as a wrapper, gives each
 * child its whole area. Frames are stored on the children by qel_cell_set_frame and read back when
 * GTK measures or allocates the cell. When a non-wrapper cell is allocated at a new width, its
 * width hook runs first and can set frames, which the same pass then uses. Outside the hook,
 * setting a frame queues a resize. Callbacks are copied out of their borrow cells before being
 * called, so no borrow is held while they run.
 */
#include "qel_toolkit_gtk/qel_cell.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/static_type.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

namespace qel_toolkit_gtk {

namespace {

// Lives in the private memory GObject allocates with the instance, so cell_init constructs it in
// place and cell_finalize destroys it by hand.
struct CellPrivate {
    qel::BorrowCell<CellWidthHook> width_hook;
    qel::BorrowCell<CellHeightCallback> height_callback;
    qel::BorrowCell<CellAllocateCallback> allocate_callback;
    // Last width given to the hook; 0 makes the next allocation with a positive width run it.
    int last_width { 0 };
    bool in_width_hook { false };
    bool wrapper { false };
};

// Filled in by qel_cell_get_type and adjusted in cell_class_init; private_of is valid only after
// both.
gint s_private_offset = 0;
GtkWidgetClass* s_parent_class = nullptr;

CellPrivate* private_of(GtkWidget* cell)
{
    return static_cast<CellPrivate*>(G_STRUCT_MEMBER_P(cell, s_private_offset));
}

// A child's frame hangs on the child, with the cell that set it: it goes with the child, and a child moved to another
// cell is not placed by a frame its former cell gave it.
struct ChildFrame {
    // Only compared, never dereferenced, so it does no harm if the cell goes before the child.
    GtkWidget* cell;
    CellFrame frame;
};

GQuark child_frame_quark()
{
    static const GQuark quark = g_quark_from_static_string("qel-cell-child-frame");
    return quark;
}

void destroy_child_frame(gpointer data) noexcept
{
    delete static_cast<ChildFrame*>(data);
}

std::optional<CellFrame> frame_in(GtkWidget* cell, GtkWidget* child)
{
    auto* held = static_cast<ChildFrame*>(g_object_get_qdata(G_OBJECT(child), child_frame_quark()));
    if (!held || held->cell != cell)
        return std::nullopt;
    return held->frame;
}

int to_int(double value)
{
    return qel::saturating_cast<int>(value);
}

void cell_dispose(GObject* object)
{
    qel_process::ffi_guard([&] {
        GtkWidget* widget = GTK_WIDGET(object);
        // Takes the first child afresh each time, since unparenting changes the list. Dispose can
        // run more than once; a later run finds no children.
        while (GtkWidget* child = gtk_widget_get_first_child(widget)) {
            // Held across the unparent, which may drop the last other reference.
            GObjectPtr<GtkWidget> held = GObjectPtr<GtkWidget>::ref(child);
            if (frame_in(widget, child))
                g_object_set_qdata(G_OBJECT(child), child_frame_quark(), nullptr);
            gtk_widget_unparent(child);
        }
    });
    G_OBJECT_CLASS(s_parent_class)->dispose(object);
}

void cell_finalize(GObject* object)
{
    // Must precede the parent's finalize, as the memory belongs to the instance being torn down.
    private_of(GTK_WIDGET(object))->~CellPrivate();
    G_OBJECT_CLASS(s_parent_class)->finalize(object);
}

void cell_no_property(GObject*, guint, const GValue*, GParamSpec*)
{
    g_error("QelCell declares no properties");
}

void cell_no_get_property(GObject*, guint, GValue*, GParamSpec*)
{
    g_error("QelCell declares no properties");
}

// The cell asks for no width, and a wrapper for no height either. Otherwise the height comes from
// the callback or, when that is missing or gives nothing above zero, from the lowest bottom edge
// among the children's frames: y 10 with height 20.5 gives 31.
void cell_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural, int* minimum_baseline,
    int* natural_baseline)
{
    *minimum = *natural = 0;
    *minimum_baseline = *natural_baseline = -1;
    qel_process::ffi_guard([&] {
        CellPrivate* cell = private_of(widget);
        if (orientation == GTK_ORIENTATION_HORIZONTAL || cell->wrapper)
            return;
        CellHeightCallback callback = *cell->height_callback.borrow();
        if (callback) {
            double height = (*callback)(widget);
            if (height > 0) {
                *minimum = *natural = to_int(std::ceil(height));
                return;
            }
        }
        int height = 0;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            if (std::optional<CellFrame> frame = frame_in(widget, child))
                height = std::max(height, to_int(std::ceil(frame->y + frame->height)));
        *minimum = *natural = height;
    });
}

// GTK expects a child to be measured before it is allocated and to get at least its minimum, so a
// frame 30 wide around a child needing 50 yields 50. The allocation takes ownership of the
// transform.
void allocate_child(GtkWidget* child, float x, float y, int width, int height)
{
    int min_width = 0, min_height = 0, nat = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, &nat, nullptr, nullptr);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &min_height, &nat, nullptr, nullptr);
    graphene_point_t origin = GRAPHENE_POINT_INIT(x, y);
    GskTransform* transform = gsk_transform_translate(nullptr, &origin);
    gtk_widget_allocate(child, std::max(min_width, width), std::max(min_height, height), -1, transform);
}

void cell_size_allocate(GtkWidget* widget, int width, int height, int)
{
    qel_process::ffi_guard([&] {
        CellPrivate* cell = private_of(widget);
        if (cell->wrapper) {
            CellAllocateCallback callback = *cell->allocate_callback.borrow();
            if (callback)
                (*callback)(width, height);
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
                 child = gtk_widget_get_next_sibling(child))
                allocate_child(child, 0, 0, width, height);
            return;
        }
        CellWidthHook hook = *cell->width_hook.borrow();
        // Runs only for a new positive width, so a change of height alone does not lay the content
        // out again.
        if (width > 0 && width != cell->last_width && hook) {
            cell->last_width = width;
            cell->in_width_hook = true;
            // Clears the flag however the hook is left, by an exception too; a flag left set would
            // stop qel_cell_set_frame from queuing resizes.
            struct Clear {
                CellPrivate* cell;
                ~Clear() { cell->in_width_hook = false; }
            } clear { cell };
            (*hook)(widget, double(width));
        }
        // Read after the hook, so children it added or removed are taken into account.
        GtkWidget* child = gtk_widget_get_first_child(widget);
        while (child) {
            GtkWidget* next = gtk_widget_get_next_sibling(child);
            if (std::optional<CellFrame> frame = frame_in(widget, child)) {
                const CellFrame& f = *frame;
                allocate_child(
                    child, float(f.x), float(f.y), to_int(std::round(f.width)), to_int(std::round(f.height)));
            } else {
                // A child without a frame from this cell is still allocated: at the origin, in its
                // minimum size.
                allocate_child(child, 0, 0, 0, 0);
            }
            child = next;
        }
    });
}

void cell_class_init(gpointer klass, gpointer)
{
    s_parent_class = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
    // Turns the provisional offset from g_type_add_instance_private into the final one that
    // private_of uses.
    if (s_private_offset != 0)
        g_type_class_adjust_private_offset(klass, &s_private_offset);
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->dispose = cell_dispose;
    object_class->finalize = cell_finalize;
    object_class->set_property = cell_no_property;
    object_class->get_property = cell_no_get_property;
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->measure = cell_measure;
    widget_class->size_allocate = cell_size_allocate;
}

void cell_init(GTypeInstance* instance, gpointer)
{
    new (private_of(GTK_WIDGET(instance))) CellPrivate();
}

} // namespace

GType qel_cell_get_type()
{
    static GType type = [] {
        GType registered = register_static_type(GTK_TYPE_WIDGET, "QelCell", cell_class_init, cell_init);
        // The private space has to be added before the class is initialized, hence right after
        // registration and inside the one-time initializer.
        s_private_offset = g_type_add_instance_private(registered, sizeof(CellPrivate));
        return registered;
    }();
    return type;
}

bool is_qel_cell(GtkWidget* widget)
{
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, qel_cell_get_type());
}

GtkWidget* qel_cell_new(bool wrapper)
{
    GtkWidget* cell = GTK_WIDGET(g_object_new(qel_cell_get_type(), nullptr));
    if (wrapper) {
        private_of(cell)->wrapper = true;
        // Children may be allocated larger than the wrapper, up to their minimum size, so what
        // sticks out is clipped.
        gtk_widget_set_overflow(cell, GTK_OVERFLOW_HIDDEN);
    }
    return cell;
}

void qel_cell_install_callbacks(GtkWidget* cell, CellWidthHook width_hook, CellHeightCallback height_callback)
{
    CellPrivate* p = private_of(cell);
    // The old callbacks live until this function returns, so whatever their destruction sets off
    // runs outside the borrow.
    CellWidthHook old_hook = std::exchange(*p->width_hook.borrow_mut(), width_hook);
    CellHeightCallback old_height = std::exchange(*p->height_callback.borrow_mut(), std::move(height_callback));
    // A cell already allocated lays its new content out at once; one without a width waits for its allocation.
    int width = gtk_widget_get_width(cell);
    if (width < 1) {
        p->last_width = 0;
        return;
    }
    // Recorded before the hook runs, so a following allocation at the same width does not run it
    // again.
    p->last_width = width;
    if (!width_hook)
        return;
    p->in_width_hook = true;
    struct Clear {
        CellPrivate* cell;
        ~Clear() { cell->in_width_hook = false; }
    } clear { p };
    (*width_hook)(cell, double(width));
}

void qel_cell_set_allocate_callback(GtkWidget* cell, CellAllocateCallback callback)
{
    // The former callback is destroyed after the borrow has ended, at the end of the function.
    CellAllocateCallback old = std::exchange(*private_of(cell)->allocate_callback.borrow_mut(), std::move(callback));
}

// A child carries one frame at a time: setting one from another cell overwrites the former cell's.
void qel_cell_set_frame(GtkWidget* cell, GtkWidget* child, const CellFrame& frame)
{
    CellPrivate* p = private_of(cell);
    auto* held = static_cast<ChildFrame*>(g_object_get_qdata(G_OBJECT(child), child_frame_quark()));
    if (held)
        *held = { cell, frame };
    else
        g_object_set_qdata_full(
            G_OBJECT(child), child_frame_quark(), new ChildFrame { cell, frame }, destroy_child_frame);
    // Within the hook no resize is queued; during an allocation the children are placed as soon as
    // the hook returns.
    if (!p->in_width_hook)
        gtk_widget_queue_resize(cell);
}

// Leaves alone a frame set by another cell and a child parented elsewhere. The frame goes first,
// because unparenting may drop the last reference to the child.
void cell_remove_child(GtkWidget* cell, GtkWidget* child)
{
    if (frame_in(cell, child))
        g_object_set_qdata(G_OBJECT(child), child_frame_quark(), nullptr);
    if (gtk_widget_get_parent(child) == cell)
        gtk_widget_unparent(child);
}

bool qel_cell_in_width_hook(GtkWidget* cell)
{
    return private_of(cell)->in_width_hook;
}

} // namespace qel_toolkit_gtk
