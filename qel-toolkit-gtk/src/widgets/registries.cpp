/*
 * Keeps per-thread side tables that tie data to GTK widgets: a button's menu, an anchor's popover,
 * and an image's source state and info record. The store calls take the old entry out before they
 * insert the new one, so the old value is dropped or handed back once the table is no longer being
 * changed. An image's state refers to its picture only weakly. A last table, keyed by number,
 * keeps one signal handler per key and disconnects the earlier handler when the key is used again.
 */
#include "qel_toolkit_gtk/registries.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"

#include <unordered_map>

namespace qel_toolkit_gtk {

namespace {

WidgetRegistry<ButtonMenu>& button_menus()
{
    static thread_local WidgetRegistry<ButtonMenu> registry;
    return registry;
}

void unparent_popover(GtkWidget* popover)
{
    if (popover && gtk_widget_get_parent(popover))
        gtk_widget_unparent(popover);
}

WidgetRegistry<GObjectPtr<GtkWidget>>& popovers()
{
    // A popover left parented to an anchor that goes would keep the anchor's subtree alive.
    static thread_local WidgetRegistry<GObjectPtr<GtkWidget>> registry(
        [](GObjectPtr<GtkWidget> removed) { unparent_popover(removed.get()); });
    return registry;
}

WidgetRegistry<ImageState>& image_states()
{
    static thread_local WidgetRegistry<ImageState> registry;
    return registry;
}

WidgetRegistry<ImageInfoRecord>& image_infos()
{
    static thread_local WidgetRegistry<ImageInfoRecord> registry;
    return registry;
}

} // namespace

void button_menu_register(GtkWidget* button, ButtonMenu menu)
{
    std::optional<ButtonMenu> previous = button_menus().remove(button);
    button_menus().insert(button, std::move(menu));
    // The previous provider is dropped here, outside the borrow: its captures may reach the registry again.
}

std::optional<ButtonMenu> button_menu_get(GtkWidget* button)
{
    return button_menus().get(button);
}

void button_menu_forget(GtkWidget* button)
{
    // The local holds the removed menu until the function ends, so its captures are destroyed
    // after the registry call has returned.
    std::optional<ButtonMenu> removed = button_menus().remove(button);
}

GObjectPtr<GtkWidget> popover_store(GtkWidget* anchor, GtkWidget* popover)
{
    // The popover stored before goes back to the caller, or an empty pointer if there was none.
    // Unlike popover_take, this function makes no unparent call of its own.
    std::optional<GObjectPtr<GtkWidget>> previous = popovers().remove(anchor);
    popovers().insert(anchor, GObjectPtr<GtkWidget>::ref(popover));
    return previous ? std::move(*previous) : GObjectPtr<GtkWidget> {};
}

void popover_take(GtkWidget* anchor)
{
    // The entry is already gone when the popover is unparented, so code that runs during the
    // unparenting finds no popover for this anchor.
    if (std::optional<GObjectPtr<GtkWidget>> removed = popovers().remove(anchor))
        unparent_popover(removed->get());
}

GObjectPtr<GtkWidget> popover_get(GtkWidget* anchor)
{
    return popovers().get(anchor).value_or(GObjectPtr<GtkWidget> {});
}

ImageState::ImageState()
{
    g_weak_ref_init(&m_picture, nullptr);
}

ImageState::ImageState(std::string asset, ImageGeometry geometry, GtkWidget* picture, bool theme_tint)
    : m_asset(std::move(asset))
    , m_geometry(std::move(geometry))
    , m_theme_tint(theme_tint)
{
    g_weak_ref_init(&m_picture, picture);
}

// GObject keeps track of a GWeakRef by its address, so the member cannot be copied as bytes. The
// new object sets up its own at its own address.
ImageState::ImageState(const ImageState& other)
    : m_asset(other.m_asset)
    , m_geometry(other.m_geometry)
    , m_theme_tint(other.m_theme_tint)
{
    // A copy follows the picture on its own: it outlives neither the picture nor the original's reference.
    GObjectPtr<GtkWidget> picture = other.picture();
    g_weak_ref_init(&m_picture, picture.get());
}

ImageState& ImageState::operator=(const ImageState& other)
{
    if (this == &other)
        return *this;
    m_asset = other.m_asset;
    m_geometry = other.m_geometry;
    m_theme_tint = other.m_theme_tint;
    GObjectPtr<GtkWidget> picture = other.picture();
    // This weak reference was initialised by a constructor, so it is set, not initialised again.
    g_weak_ref_set(&m_picture, picture.get());
    return *this;
}

ImageState::~ImageState()
{
    // Without this GObject would later write to the freed member when the picture goes.
    g_weak_ref_clear(&m_picture);
}

GObjectPtr<GtkWidget> ImageState::picture() const
{
    // g_weak_ref_get returns a new strong reference, which the returned pointer takes over; it is
    // empty once the picture is gone.
    return take_object(static_cast<GtkWidget*>(g_weak_ref_get(&m_picture)));
}

std::optional<ImageState> image_register(GtkWidget* picture, std::string asset, ImageGeometry geometry, bool theme_tint)
{
    std::optional<ImageState> previous = image_states().remove(picture);
    image_states().insert(picture, ImageState(std::move(asset), std::move(geometry), picture, theme_tint));
    return previous;
}

std::optional<ImageState> image_state_get(GtkWidget* picture)
{
    return image_states().get(picture);
}

void image_forget(GtkWidget* picture)
{
    std::optional<ImageState> removed = image_states().remove(picture);
}

std::vector<std::pair<GObjectPtr<GtkWidget>, ImageState>> images_to_rerender()
{
    std::vector<std::pair<GObjectPtr<GtkWidget>, ImageState>> out;
    for (auto& [key, state] : image_states().entries()) {
        // Only images that follow the theme and carry no tint in their geometry change with the
        // theme's colours.
        if (!state.theme_tint() || state.geometry().tint)
            continue;
        // Pictures already gone are skipped. The strong reference put in the result keeps the
        // others alive while the caller works through it.
        if (GObjectPtr<GtkWidget> picture = state.picture())
            out.emplace_back(std::move(picture), std::move(state));
    }
    return out;
}

std::optional<ImageInfoRecord> image_info_store(GtkWidget* widget, ImageInfoRecord info)
{
    std::optional<ImageInfoRecord> previous = image_infos().remove(widget);
    image_infos().insert(widget, std::move(info));
    return previous;
}

std::optional<ImageInfoRecord> image_info_get(GtkWidget* widget)
{
    return image_infos().get(widget);
}

namespace {

struct KeyedConnection {
    std::unique_ptr<WeakObject> widget;
    gulong handler { 0 };
};

qel::BorrowCell<std::unordered_map<uint64_t, KeyedConnection>>& keyed_connections()
{
    static thread_local qel::BorrowCell<std::unordered_map<uint64_t, KeyedConnection>> registry;
    return registry;
}

} // namespace

void keep_keyed_connection(uint64_t key, GtkWidget* widget, gulong handler)
{
    // Declared outside the block so that the old entry is disconnected and destroyed after the
    // map's borrow has ended. Disconnecting can destroy the handler's captures, and those may call
    // back into this table.
    KeyedConnection earlier;
    {
        auto map = keyed_connections().borrow_mut();
        // A new key creates an empty entry here, which is why earlier.widget can be null below. If
        // key 7 held handler 12 and now gets 30, 12 moves to earlier and 30 stays in the map.
        KeyedConnection& entry = (*map)[key];
        earlier = std::move(entry);
        entry = { std::make_unique<WeakObject>(widget), handler };
    }
    if (!earlier.widget)
        return;
    if (GObjectPtr<GObject> alive = earlier.widget->get()) {
        // The handler may have been disconnected elsewhere in the meantime, and GLib warns about
        // an id it does not know.
        if (earlier.handler && g_signal_handler_is_connected(alive.get(), earlier.handler))
            g_signal_handler_disconnect(alive.get(), earlier.handler);
    }
}

} // namespace qel_toolkit_gtk
