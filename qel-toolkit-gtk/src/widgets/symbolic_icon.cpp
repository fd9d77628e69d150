/*
 * Draws symbolic theme icons from textures that are rendered once and then shared.
 * theme_icon_image chooses between a plain icon-name image and one that shows the paintable
 * defined here. When GTK snapshots that paintable, it builds a key from the name, size, scale,
 * direction and colours and looks it up in a per-thread list, rendering through a Cairo renderer
 * on a miss. A theme change empties the list. The paintable knows its image only through a weak
 * reference, so theme_icon_image_adopt has to be called when another image takes the paintable
 * over.
 */
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/static_type.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <new>
#include <string>

namespace qel_toolkit_gtk {

namespace {

// A theme icon in one set of colours, at one size and scale, as GTK would draw it.
struct SymbolicPictureKey {
    std::string name;
    int width { 0 };
    int height { 0 };
    int scale { 1 };
    GtkTextDirection direction { GTK_TEXT_DIR_NONE };
    // Only the first colour_count elements count, in comparison as well as in drawing.
    std::array<GdkRGBA, 4> colours {};
    size_t colour_count { 0 };

    bool operator==(const SymbolicPictureKey& other) const
    {
        if (name != other.name || width != other.width || height != other.height || scale != other.scale
            || direction != other.direction || colour_count != other.colour_count)
            return false;
        for (size_t i = 0; i < colour_count; ++i)
            if (!gdk_rgba_equal(&colours[i], &other.colours[i]))
                return false;
        return true;
    }
};

// The pictures drawn lately, newest first: rows come and go with their buttons, and a button shows a few states.
struct SymbolicPictures {
    std::list<std::pair<SymbolicPictureKey, GObjectPtr<GdkTexture>>> entries;
    GObjectPtr<GskRenderer> renderer;
    // Remembers one failed attempt, so that the renderer is not created and realized again for
    // each icon.
    bool renderer_failed { false };

    SymbolicPictures() = default;
    SymbolicPictures(const SymbolicPictures&) = delete;
    SymbolicPictures& operator=(const SymbolicPictures&) = delete;
    // GSK insists that a renderer is unrealized before it goes.
    ~SymbolicPictures()
    {
        // The destructor's body runs before the members are destroyed, so the renderer is still
        // referenced here.
        if (renderer)
            gsk_renderer_unrealize(renderer.get());
    }
};

// The list is searched from front to back, so this bounds the time of a lookup as well as the
// memory held.
constexpr size_t symbolic_picture_limit = 48;

SymbolicPictures& symbolic_pictures()
{
    static thread_local SymbolicPictures pictures;
    return pictures;
}

// Creates the renderer on first use and returns a borrowed pointer, or null if it could not be
// realized. Callers must not unref it.
GskRenderer* symbolic_picture_renderer()
{
    SymbolicPictures& pictures = symbolic_pictures();
    if (!pictures.renderer && !pictures.renderer_failed) {
        GObjectPtr<GskRenderer> renderer = take_object(gsk_cairo_renderer_new());
        // It is realized without a surface, since it only renders to textures and never to a
        // window.
        if (renderer && gsk_renderer_realize(renderer.get(), nullptr, nullptr))
            pictures.renderer = std::move(renderer);
        else
            pictures.renderer_failed = true;
    }
    return pictures.renderer.get();
}

// GTK's own drawing of the icon in these colours, rendered once into a picture.
GObjectPtr<GdkTexture> render_symbolic_picture(const SymbolicPictureKey& key)
{
    GdkDisplay* display = gdk_display_get_default();
    GskRenderer* renderer = symbolic_picture_renderer();
    if (!display || !renderer || key.width <= 0 || key.height <= 0)
        return {};
    // The icon is looked up for the longer side, so a 16 by 24 area asks the theme for size 24.
    GObjectPtr<GtkIconPaintable> icon = take_object(gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(display),
        key.name.c_str(), nullptr, std::max(key.width, key.height), key.scale, key.direction, GtkIconLookupFlags(0)));
    if (!icon)
        return {};
    GtkSnapshot* snapshot = gtk_snapshot_new();
    // The icon is drawn in logical units, and this scale turns them into device pixels. At 16 by
    // 16 and scale 2 the texture below is 32 by 32.
    gtk_snapshot_scale(snapshot, float(key.scale), float(key.scale));
    gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon.get()), GDK_SNAPSHOT(snapshot),
        double(key.width), double(key.height), key.colours.data(), key.colour_count);
    // This also frees the snapshot. The node is null when nothing was drawn.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return {};
    graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(key.width * key.scale), float(key.height * key.scale));
    GObjectPtr<GdkTexture> texture = take_object(gsk_renderer_render_texture(renderer, node, &viewport));
    gsk_render_node_unref(node);
    return texture;
}

// Returns the stored picture for the key or renders it now. A failed rendering is not stored, so
// the next snapshot tries again.
GObjectPtr<GdkTexture> symbolic_picture(const SymbolicPictureKey& key)
{
    auto& entries = symbolic_pictures().entries;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
    if (found != entries.end()) {
        // Moving the hit to the front keeps the list in order of last use, so the entry dropped at
        // the limit is the one unused for longest. splice relinks the node without copying the key
        // or the texture.
        entries.splice(entries.begin(), entries, found);
        return entries.front().second;
    }
    GObjectPtr<GdkTexture> texture = render_symbolic_picture(key);
    if (!texture)
        return {};
    entries.emplace_front(key, texture);
    // One entry is added per call, so dropping one is enough: the 49th picture pushes out the
    // last. An image still showing that texture keeps its own reference.
    if (entries.size() > symbolic_picture_limit)
        entries.pop_back();
    return texture;
}

struct SymbolicIconPrivate {
    std::string name;
    int size { 0 };
    // The image that shows the icon, for its scale and direction; not a reference.
    GWeakRef widget {};
};

// Set when the type is registered and adjusted in class_init; symbolic_icon_private gives the
// right address only after both.
gint s_symbolic_icon_private_offset = 0;
GObjectClass* s_symbolic_icon_parent_class = nullptr;

SymbolicIconPrivate* symbolic_icon_private(gpointer object)
{
    return static_cast<SymbolicIconPrivate*>(G_STRUCT_MEMBER_P(object, s_symbolic_icon_private_offset));
}

void symbolic_icon_snapshot_symbolic(GtkSymbolicPaintable* paintable, GdkSnapshot* snapshot, double width,
    double height, const GdkRGBA* colours, gsize colour_count)
{
    qel_process::ffi_guard([&] {
        SymbolicIconPrivate* p = symbolic_icon_private(paintable);
        if (!GTK_IS_SNAPSHOT(snapshot) || width <= 0 || height <= 0)
            return;
        SymbolicPictureKey key;
        key.name = p->name;
        // Fractional sizes are rounded up so that the texture covers the whole area: a width of
        // 15.2 gives 16.
        key.width = int(std::ceil(width));
        key.height = int(std::ceil(height));
        // The strong reference lasts for this block only. If no image is set or it is gone, the
        // key keeps scale 1 and no direction.
        if (GObjectPtr<GtkWidget> widget = take_object(static_cast<GtkWidget*>(g_weak_ref_get(&p->widget)))) {
            key.scale = std::max(1, gtk_widget_get_scale_factor(widget.get()));
            key.direction = gtk_widget_get_direction(widget.get());
        }
        // Colours beyond the array's four are dropped, and fewer than four are passed on as they
        // are.
        key.colour_count = std::min<size_t>(colour_count, key.colours.size());
        std::copy_n(colours, key.colour_count, key.colours.begin());
        GObjectPtr<GdkTexture> texture = symbolic_picture(key);
        if (!texture)
            return;
        // The bounds use the rounded logical size from the key, not the raw one, so the texture
        // maps to device pixels without being resampled: 32 pixels over 16 units at scale 2.
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(key.width), float(key.height));
        gtk_snapshot_append_texture(GTK_SNAPSHOT(snapshot), texture.get(), &bounds);
    });
}

void symbolic_icon_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height)
{
    // Drawn outside a widget's style: the foreground GTK gives symbolic icons by default.
    const std::array<GdkRGBA, 4> colours { GdkRGBA { 0.745f, 0.745f, 0.745f, 1 }, GdkRGBA { 0.8f, 0, 0, 1 },
        GdkRGBA { 0.957f, 0.475f, 0.243f, 1 }, GdkRGBA { 0.298f, 0.604f, 0.024f, 1 } };
    symbolic_icon_snapshot_symbolic(
        GTK_SYMBOLIC_PAINTABLE(paintable), snapshot, width, height, colours.data(), colours.size());
}

GdkPaintableFlags symbolic_icon_flags(GdkPaintable*)
{
    // The intrinsic size never changes after creation, but the contents do on a theme change, so
    // only the size is declared static.
    return GdkPaintableFlags(GDK_PAINTABLE_STATIC_SIZE);
}

int symbolic_icon_intrinsic_size(GdkPaintable* paintable)
{
    // Serves as both width and height, so the icon is reported as square.
    return symbolic_icon_private(paintable)->size;
}

void symbolic_icon_paintable_init(gpointer iface, gpointer)
{
    auto* paintable = static_cast<GdkPaintableInterface*>(iface);
    paintable->snapshot = symbolic_icon_snapshot;
    paintable->get_flags = symbolic_icon_flags;
    paintable->get_intrinsic_width = symbolic_icon_intrinsic_size;
    paintable->get_intrinsic_height = symbolic_icon_intrinsic_size;
}

void symbolic_icon_symbolic_init(gpointer iface, gpointer)
{
    static_cast<GtkSymbolicPaintableInterface*>(iface)->snapshot_symbolic = symbolic_icon_snapshot_symbolic;
}

void symbolic_icon_finalize(GObject* object)
{
    SymbolicIconPrivate* p = symbolic_icon_private(object);
    // The weak reference has no destructor of its own and must be cleared while the private data
    // still exists. The parent's finalize comes last.
    g_weak_ref_clear(&p->widget);
    p->~SymbolicIconPrivate();
    s_symbolic_icon_parent_class->finalize(object);
}

void symbolic_icon_class_init(gpointer klass, gpointer)
{
    s_symbolic_icon_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    // Turns the value from g_type_add_instance_private into the final offset from the instance. It
    // has to happen before the first instance is made, since symbolic_icon_init already uses it.
    if (s_symbolic_icon_private_offset != 0)
        g_type_class_adjust_private_offset(klass, &s_symbolic_icon_private_offset);
    G_OBJECT_CLASS(klass)->finalize = symbolic_icon_finalize;
}

void symbolic_icon_init(GTypeInstance* instance, gpointer)
{
    // GObject hands out raw memory for private data, so the C++ members are constructed in place;
    // symbolic_icon_finalize runs the matching destructor.
    SymbolicIconPrivate* p = new (symbolic_icon_private(instance)) SymbolicIconPrivate();
    g_weak_ref_init(&p->widget, nullptr);
}

// The theme's icons changed: every picture is drawn again, and the images showing one are told.
void symbolic_icon_theme_changed(GtkIconTheme*, gpointer paintable)
{
    // The key says nothing about the theme, so pictures from the old one would still match. The
    // list is shared, and this drops the pictures of the other icons too.
    symbolic_pictures().entries.clear();
    gdk_paintable_invalidate_contents(GDK_PAINTABLE(paintable));
}

GType qel_symbolic_icon_get_type()
{
    // The static initialiser runs once, so the name is registered once; a second registration
    // would panic. Private data and interfaces are added before the type is returned, and so
    // before an instance can exist.
    static GType type = [] {
        GType registered = register_static_type(
            G_TYPE_OBJECT, "QelSymbolicIconPaintable", symbolic_icon_class_init, symbolic_icon_init);
        s_symbolic_icon_private_offset = g_type_add_instance_private(registered, sizeof(SymbolicIconPrivate));
        const GInterfaceInfo paintable_info { symbolic_icon_paintable_init, nullptr, nullptr };
        g_type_add_interface_static(registered, GDK_TYPE_PAINTABLE, &paintable_info);
        const GInterfaceInfo symbolic_info { symbolic_icon_symbolic_init, nullptr, nullptr };
        g_type_add_interface_static(registered, GTK_TYPE_SYMBOLIC_PAINTABLE, &symbolic_info);
        return registered;
    }();
    return type;
}

bool theme_icon_is_symbolic(GtkIconTheme* theme, const char* name, int size)
{
    GObjectPtr<GtkIconPaintable> icon = take_object(
        gtk_icon_theme_lookup_icon(theme, name, nullptr, size, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
    return icon && gtk_icon_paintable_is_symbolic(icon.get());
}

} // namespace

GtkWidget* theme_icon_image(const char* name, int size)
{
    GdkDisplay* display = gdk_display_get_default();
    GtkIconTheme* theme = display ? gtk_icon_theme_get_for_display(display) : nullptr;
    // The renderer GTK would use for anything else (a coloured icon, no renderer of our own) shows it as it would.
    if (!theme || !theme_icon_is_symbolic(theme, name, size) || !symbolic_picture_renderer()) {
        GtkWidget* image = gtk_image_new_from_icon_name(name);
        gtk_image_set_pixel_size(GTK_IMAGE(image), size);
        return image;
    }
    auto* paintable = static_cast<GdkPaintable*>(g_object_new(qel_symbolic_icon_get_type(), nullptr));
    SymbolicIconPrivate* p = symbolic_icon_private(paintable);
    p->name = name;
    p->size = size;
    // Tied to the paintable's life: the handler goes when the paintable does, though the theme
    // lives on.
    g_signal_connect_object(theme, "changed", G_CALLBACK(symbolic_icon_theme_changed), paintable, GConnectFlags(0));
    GtkWidget* image = gtk_image_new_from_paintable(paintable);
    // The image holds its own reference by now, so this gives up the one from g_object_new. p
    // stays valid as long as the image keeps the paintable.
    g_object_unref(paintable);
    gtk_image_set_pixel_size(GTK_IMAGE(image), size);
    g_weak_ref_set(&p->widget, image);
    return image;
}

namespace {

// Returns a borrowed pointer, or null for an image that shows anything other than this paintable.
// The storage type is checked first because the paintable getter is meant for images that hold
// one.
GdkPaintable* symbolic_icon_of(GtkWidget* image)
{
    if (!GTK_IS_IMAGE(image) || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_PAINTABLE)
        return nullptr;
    GdkPaintable* paintable = gtk_image_get_paintable(GTK_IMAGE(image));
    return paintable && G_TYPE_CHECK_INSTANCE_TYPE(paintable, qel_symbolic_icon_get_type()) ? paintable : nullptr;
}

} // namespace

// Covers both forms theme_icon_image can return: the icon name kept by GTK and the one kept in the
// paintable. Other widgets and images give nullopt.
std::optional<std::string> theme_icon_image_name(GtkWidget* image)
{
    if (GTK_IS_IMAGE(image) && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_ICON_NAME)
        return std::string(gtk_image_get_icon_name(GTK_IMAGE(image)));
    if (GdkPaintable* paintable = symbolic_icon_of(image))
        return symbolic_icon_private(paintable)->name;
    return std::nullopt;
}

// Points the paintable at the image that now shows it, so that scale and direction are read from
// there. An image by icon name needs none of this and is left alone.
void theme_icon_image_adopt(GtkWidget* image)
{
    if (GdkPaintable* paintable = symbolic_icon_of(image))
        g_weak_ref_set(&symbolic_icon_private(paintable)->widget, image);
}

} // namespace qel_toolkit_gtk
