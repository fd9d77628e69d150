/*
 * Shows an SVG file as a GdkPaintable that librsvg draws afresh at each snapshot, so it is not
 * tied to one resolution. svg_paintable_new opens the library on first use, parses the file,
 * settles the natural size and only then fills in the private data; a paintable without a handle
 * draws nothing. The tint is applied while drawing, through a colour matrix, so it can change
 * without the file being loaded again.
 */
#include "qel_base/borrow_cell.hpp"
#include "qel_base/log.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/static_type.hpp"

#include <librsvg/rsvg.h>

#include <cmath>
#include <dlfcn.h>
#include <new>

namespace qel_toolkit_gtk {

namespace {

constexpr std::string_view load_target = "qel_toolkit_gtk::vector";
constexpr std::string_view render_target = "qel_toolkit_gtk::vector::imp";

// librsvg is opened when the first SVG document is loaded, not linked: a program that draws none (the theme's icons
// come as pictures) would otherwise pay for mapping and relocating it at every start (about 2 MiB resident).
struct Rsvg {
    // The types come from the library's header through decltype, so a call through these pointers
    // is checked like a direct one.
    decltype(&rsvg_handle_new_from_file) new_from_file;
    decltype(&rsvg_handle_render_document) render_document;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsic_size_in_pixels;
    decltype(&rsvg_handle_get_intrinsic_dimensions) intrinsic_dimensions;
};

// F is deduced from the member that is passed in, so the cast always matches the declared
// signature.
template<typename F> bool find_symbol(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

const Rsvg* rsvg()
{
    // Tried once per process, and a failure is remembered too. The library is never closed,
    // because the function pointers must stay valid.
    static const Rsvg* s_rsvg = []() -> const Rsvg* {
        void* library = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
        static Rsvg functions {};
        // All four functions must be found, so callers need only test the returned pointer and not
        // each member.
        if (library && find_symbol(library, "rsvg_handle_new_from_file", functions.new_from_file)
            && find_symbol(library, "rsvg_handle_render_document", functions.render_document)
            && find_symbol(library, "rsvg_handle_get_intrinsic_size_in_pixels", functions.intrinsic_size_in_pixels)
            && find_symbol(library, "rsvg_handle_get_intrinsic_dimensions", functions.intrinsic_dimensions))
            return &functions;
        QEL_LOG_WARN(load_target, "librsvg could not be loaded: {}", library ? "a function is missing" : dlerror());
        return nullptr;
    }();
    return s_rsvg;
}

struct SvgPrivate {
    qel::BorrowCell<std::string> path;
    qel::BorrowCell<GObjectPtr<RsvgHandle>> handle;
    // The natural size after scaling to the target size, not the size written in the file.
    double width { 0 };
    double height { 0 };
    std::optional<Rgba> tint;
};

gint s_private_offset = 0;
GObjectClass* s_parent_class = nullptr;

SvgPrivate* private_of(gpointer object)
{
    return static_cast<SvgPrivate*>(G_STRUCT_MEMBER_P(object, s_private_offset));
}

int intrinsic(double value)
{
    // Rounded up so that no edge is cut off: 23.2 reports 24.
    return qel::saturating_cast<int>(std::ceil(value));
}

void svg_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height)
{
    qel_process::ffi_guard([&] {
        SvgPrivate* p = private_of(paintable);
        // A pointer of its own keeps the document alive while it is drawn, and the borrow of the
        // cell ends with this statement.
        GObjectPtr<RsvgHandle> held = *p->handle.borrow();
        RsvgHandle* handle = held.get();
        if (!GTK_IS_SNAPSHOT(snapshot) || !handle || width <= 0 || height <= 0)
            return;
        GtkSnapshot* gtk_snapshot = GTK_SNAPSHOT(snapshot);
        if (p->tint) {
            // Every drawn pixel becomes the tint's colour, its own alpha scaled by the tint's.
            graphene_matrix_t matrix;
            // GSK multiplies each colour by the matrix and then adds the offset. With all else
            // zero, red, green and blue come from the offset alone, and alpha is multiplied by the
            // last element: a pixel of alpha 0.5 under a tint of alpha 0.5 ends at 0.25.
            float values[16] = {};
            values[15] = float(p->tint->a);
            graphene_matrix_init_from_float(&matrix, values);
            graphene_vec4_t offset;
            graphene_vec4_init(&offset, float(p->tint->r), float(p->tint->g), float(p->tint->b), 0);
            gtk_snapshot_push_color_matrix(gtk_snapshot, &matrix, &offset);
        }
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
        cairo_t* cr = gtk_snapshot_append_cairo(gtk_snapshot, &bounds);
        // The document is laid out in its natural size and stretched to the area asked for. At a
        // natural width of 24, a request for 48 scales by 2; the two axes scale separately.
        cairo_scale(cr, width / p->width, height / p->height);
        RsvgRectangle viewport { 0, 0, p->width, p->height };
        GError* error = nullptr;
        // rsvg() cannot be null here, since a handle is only set after the library was loaded. A
        // failure is logged and the function goes on, because the context and the pushed matrix
        // still have to be released.
        if (!rsvg()->render_document(handle, cr, &viewport, &error)) {
            QEL_LOG_WARN(render_target, "SVG render failed: {}", error ? error->message : "");
            g_clear_error(&error);
        }
        cairo_destroy(cr);
        // Pairs with the push above and must stay under the same condition, or the snapshot's
        // stack is left unbalanced.
        if (p->tint)
            gtk_snapshot_pop(gtk_snapshot);
    });
}

GdkPaintableFlags svg_flags(GdkPaintable*)
{
    return GDK_PAINTABLE_STATIC_SIZE;
}

int svg_width(GdkPaintable* paintable)
{
    return intrinsic(private_of(paintable)->width);
}

int svg_height(GdkPaintable* paintable)
{
    return intrinsic(private_of(paintable)->height);
}

double svg_ratio(GdkPaintable* paintable)
{
    SvgPrivate* p = private_of(paintable);
    // The fallback covers a paintable whose size has not been filled in yet, where the division
    // would have no meaning.
    return p->height > 0 ? p->width / p->height : 1.0;
}

void svg_interface_init(gpointer iface, gpointer)
{
    auto* paintable = static_cast<GdkPaintableInterface*>(iface);
    paintable->snapshot = svg_snapshot;
    paintable->get_flags = svg_flags;
    paintable->get_intrinsic_width = svg_width;
    paintable->get_intrinsic_height = svg_height;
    paintable->get_intrinsic_aspect_ratio = svg_ratio;
}

void svg_finalize(GObject* object)
{
    SvgPrivate* p = private_of(object);
    // GObject frees the private memory without running C++ destructors, so the path and the handle
    // are released here, before the parent's finalize.
    p->~SvgPrivate();
    s_parent_class->finalize(object);
}

void svg_no_set_property(GObject*, guint, const GValue*, GParamSpec*)
{
    // g_error ends the process, so setting a property here counts as a programming error.
    g_error("QelSvgPaintable declares no properties");
}

void svg_no_get_property(GObject*, guint, GValue*, GParamSpec*)
{
    g_error("QelSvgPaintable declares no properties");
}

void svg_class_init(gpointer klass, gpointer)
{
    s_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    if (s_private_offset != 0)
        g_type_class_adjust_private_offset(klass, &s_private_offset);
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->finalize = svg_finalize;
    object_class->set_property = svg_no_set_property;
    object_class->get_property = svg_no_get_property;
}

void svg_init(GTypeInstance* instance, gpointer)
{
    // Constructs the C++ members in the raw private memory; svg_finalize is the counterpart.
    new (private_of(instance)) SvgPrivate();
}

} // namespace

GType qel_svg_paintable_get_type()
{
    static GType type = [] {
        GType registered = register_static_type(G_TYPE_OBJECT, "QelSvgPaintable", svg_class_init, svg_init);
        // svg_class_init adjusts this offset when the class is first created, which is after this
        // assignment because the type has not been handed out yet.
        s_private_offset = g_type_add_instance_private(registered, sizeof(SvgPrivate));
        const GInterfaceInfo paintable_info { svg_interface_init, nullptr, nullptr };
        g_type_add_interface_static(registered, GDK_TYPE_PAINTABLE, &paintable_info);
        return registered;
    }();
    return type;
}

// Returns a new reference that the caller owns, or null if the library, the file or a usable size
// is missing.
GdkPaintable* svg_paintable_new(
    const std::filesystem::path& path, std::optional<Rgba> tint, std::optional<double> target_size)
{
    std::string text = path.string();
    // The path goes to librsvg as a C string, which would end at an embedded null and name a
    // different file.
    if (text.find('\0') != std::string::npos)
        return nullptr;
    const Rsvg* svg = rsvg();
    if (!svg)
        return nullptr;
    GError* error = nullptr;
    GObjectPtr<RsvgHandle> held = take_object(svg->new_from_file(text.c_str(), &error));
    RsvgHandle* handle = held.get();
    if (!handle) {
        QEL_LOG_WARN(load_target, "SVG load failed for {}: {}", text, error ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    double width = 0, height = 0;
    // False means that the document's width and height do not resolve to pixels; the size of the
    // viewBox is used then.
    if (!svg->intrinsic_size_in_pixels(handle, &width, &height)) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox {};
        svg->intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &has_viewbox, &viewbox);
        width = has_viewbox ? viewbox.width : 0;
        height = has_viewbox ? viewbox.height : 0;
    }
    // Written as a negation so that NaN is refused along with zero and negative sizes. It also
    // guards the division just below and the one in svg_snapshot.
    if (!(width > 0) || !(height > 0))
        return nullptr;
    double scale = 1;
    // The longer side becomes the target and the ratio is kept: 32 by 16 with a target of 64 gives
    // a scale of 2 and a size of 64 by 32.
    if (target_size)
        scale = *target_size / std::max(width, height);
    auto* paintable = static_cast<GdkPaintable*>(g_object_new(qel_svg_paintable_get_type(), nullptr));
    SvgPrivate* p = private_of(paintable);
    p->width = width * scale;
    p->height = height * scale;
    *p->handle.borrow_mut() = std::move(held);
    *p->path.borrow_mut() = text;
    p->tint = tint;
    return paintable;
}

bool svg_paintable_has_path(GdkPaintable* paintable, const std::filesystem::path& path)
{
    // Accepts null and foreign paintables, so callers can ask about whatever an image shows. The
    // comparison is on the text of the path, so two spellings of the same file differ.
    if (!paintable || !G_TYPE_CHECK_INSTANCE_TYPE(paintable, qel_svg_paintable_get_type()))
        return false;
    return *private_of(paintable)->path.borrow() == path.string();
}

// The paintable must be one from svg_paintable_new, as the type is not checked here. The tint is
// only stored and takes effect at the next snapshot; no change signal is sent.
void svg_paintable_set_tint(GdkPaintable* paintable, std::optional<Rgba> tint)
{
    private_of(paintable)->tint = tint;
}

std::optional<Rgba> svg_paintable_tint(GdkPaintable* paintable)
{
    return private_of(paintable)->tint;
}

} // namespace qel_toolkit_gtk
