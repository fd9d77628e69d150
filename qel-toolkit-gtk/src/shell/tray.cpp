// The shown status items of the interface thread. An item starts on a worker (bus connection, export, name, watcher)
// and reports back through the main loop; changes asked for meanwhile are kept and announced once it runs. Tray
// events arrive on the connection's reader thread and reach the framework only through the main loop.
#include "qel_toolkit_gtk/tray.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/log.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/windows.hpp"
#include "qel_platform_linux/desktop_services.hpp"
#include "qel_platform_linux/tray_menu.hpp"
#include "qel_spec/resource_roots.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "tray_model.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace qel_toolkit_gtk {

namespace pl = qel_platform_linux;

namespace {

constexpr std::string_view tray_log_target = "qel_toolkit_gtk::shell::tray";

struct ShownItem {
    uint64_t generation { 0 };
    StatusItem item; // as the bus has it (or is being given it)
    TrayMenuLayout layout; // of `item`
    std::optional<StatusItem> wanted; // asked for while the item was starting
    std::optional<pl::TrayRegistration> registration; // none while starting
};

using ShownItems = std::vector<ShownItem>;

qel::BorrowCell<ShownItems>& shown_items()
{
    static thread_local qel::BorrowCell<ShownItems> items;
    return items;
}

// Tells an item from a later one of the same id, so that a late start or event of a removed item is not taken for it.
uint64_t next_generation()
{
    static std::atomic<uint64_t> counter { 0 };
    return ++counter;
}

ShownItem* find_item(ShownItems& items, std::string_view id)
{
    auto found = std::find_if(items.begin(), items.end(), [&](const ShownItem& shown) { return shown.item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

void log_unsent(const pl::dbus::BusResult<void>& result, const std::string& id, std::string_view what)
{
    if (!result)
        QEL_LOG_DEBUG(tray_log_target, "gtk: status item {} {} not announced: {}", id, what, result.error().text());
}

// Announces what differs between the running item's declaration and `wanted`, then keeps `wanted`.
void apply_changes(ShownItem& shown, StatusItem wanted, TrayMenuLayout layout)
{
    TrayChanges changes = tray_changes(shown.item, shown.layout, wanted, layout);
    pl::TrayRegistration& registration = *shown.registration;
    const std::string& id = wanted.id;
    if (changes.menu)
        log_unsent(pl::emit_layout_updated(registration, layout.items), id, "menu");
    if (changes.icon) {
        TrayIcon icon = tray_icon_for_item(wanted);
        log_unsent(pl::emit_new_icon(registration, std::move(icon.name), std::move(icon.pixmaps)), id, "icon");
    }
    if (changes.title)
        log_unsent(pl::emit_new_title(registration, tray_title(wanted)), id, "title");
    if (changes.tooltip)
        log_unsent(pl::emit_new_tooltip(registration, wanted.tooltip), id, "tooltip");
    shown.item = std::move(wanted);
    shown.layout = std::move(layout);
}

// Interface thread, through the main loop: the outcome of a start begun by start_tray.
void tray_item_started(uint64_t generation, pl::TrayStartResult result)
{
    std::optional<pl::TrayRegistration> dropped;
    {
        auto items = shown_items().borrow_mut();
        auto found = std::find_if(
            items->begin(), items->end(), [&](const ShownItem& shown) { return shown.generation == generation; });
        if (found == items->end()) {
            // Removed (or removed and declared again) while starting: this registration is not wanted.
            if (result)
                dropped = std::move(*result);
        } else if (!result) {
            const std::string& id = found->item.id;
            if (result.error().stage == pl::TrayStartError::Stage::Connect)
                QEL_LOG_WARN(
                    tray_log_target, "gtk: no session bus for status item {}: {}", id, result.error().error.text());
            else
                QEL_LOG_WARN(tray_log_target, "gtk: status item {} not shown: {}", id, result.error().error.text());
            // Left out; the next start_tray tries again.
            items->erase(found);
        } else {
            QEL_LOG_DEBUG(tray_log_target, "gtk: status item {} on {}", found->item.id, result->service_name());
            found->registration = std::move(*result);
            if (std::optional<StatusItem> wanted = std::exchange(found->wanted, std::nullopt)) {
                TrayMenuLayout layout = tray_menu_layout(wanted->menu);
                apply_changes(*found, std::move(*wanted), std::move(layout));
            }
        }
    }
    // Taken down outside the borrow: its teardown talks to the bus.
    dropped.reset();
}

void start_item(ShownItem& shown)
{
    TrayIcon icon = tray_icon_for_item(shown.item);
    pl::TrayProperties properties = tray_properties(shown.item, std::move(icon.name), std::move(icon.pixmaps));
    std::string id = shown.item.id;
    uint64_t generation = shown.generation;
    pl::start_status_notifier_in_background(
        std::move(properties), shown.layout.items,
        [id, generation](const pl::TrayEvent& event) {
            // The connection's reader thread: hand the event on and return.
            post_idle([id, generation, event] { tray_action_received(id, generation, event); });
        },
        [generation](pl::TrayStartResult result) mutable {
            post_idle([generation, result = std::move(result)]() mutable {
                tray_item_started(generation, std::move(result));
            });
        });
}

uint8_t channel_of(bool dark)
{
    return dark ? 255 : 26;
}

// The pixbuf as a tight ARGB pixmap: an opaque alpha channel added when it has none, and every pixel in the
// appearance's ink when symbolic.
std::optional<pl::TrayPixmap> pixmap_of(GObjectPtr<GdkPixbuf> loaded, bool symbolic)
{
    if (!loaded)
        return std::nullopt;
    GObjectPtr<GdkPixbuf> owned = gdk_pixbuf_get_has_alpha(loaded.get())
        ? std::move(loaded)
        : adopt_object(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
    GdkPixbuf* pixbuf = owned.get();
    if (!pixbuf)
        return std::nullopt;
    std::optional<pl::TrayPixmap> pixmap;
    if (gdk_pixbuf_get_n_channels(pixbuf) == 4 && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        if (symbolic) {
            uint8_t grey = channel_of(adw_style_manager_get_dark(adw_style_manager_get_default()));
            pixbuf_recolour(pixbuf, grey, grey, grey);
        }
        int width = gdk_pixbuf_get_width(pixbuf);
        int height = gdk_pixbuf_get_height(pixbuf);
        size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
        size_t row_bytes = size_t(width) * 4;
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        std::vector<uint8_t> rgba;
        rgba.reserve(row_bytes * size_t(height));
        for (int y = 0; y < height; ++y)
            rgba.insert(rgba.end(), pixels + size_t(y) * stride, pixels + size_t(y) * stride + row_bytes);
        pixmap = pl::pixmap_from_rgba(width, height, rgba);
    }
    return pixmap;
}

GObjectPtr<GdkPixbuf> load_file_at_size(const std::filesystem::path& path, int size)
{
    GError* error = nullptr;
    GObjectPtr<GdkPixbuf> pixbuf
        = adopt_object(gdk_pixbuf_new_from_file_at_scale(path.c_str(), size, size, TRUE, &error));
    g_clear_error(&error);
    return pixbuf;
}

template<typename Load> std::vector<pl::TrayPixmap> render_sizes(Load&& load, bool symbolic)
{
    std::vector<pl::TrayPixmap> pixmaps;
    for (int size : tray_icon_sizes)
        if (auto pixmap = pixmap_of(load(size), symbolic))
            pixmaps.push_back(std::move(*pixmap));
    return pixmaps;
}

struct TrayProbe {
    std::atomic<bool> available { false };
    std::atomic<bool> probing { false };
};

TrayProbe& tray_probe()
{
    static TrayProbe probe;
    return probe;
}

struct HeldApplication {
    std::unique_ptr<WeakObject> application;
};

qel::BorrowCell<HeldApplication>& held_application()
{
    static thread_local qel::BorrowCell<HeldApplication> held;
    return held;
}

} // namespace

TrayIcon tray_icon_for_item(const StatusItem& item)
{
    TrayIcon icon;
    if (auto* symbol = std::get_if<qel_spec::Symbol>(&item.icon)) {
        icon.name = lookup_named_icon(*symbol).value_or(std::string());
        if (std::optional<std::string> svg = qel_spec::symbol_svg(*symbol)) {
            std::vector<uint8_t> bytes(svg->begin(), svg->end());
            icon.pixmaps = render_sizes([&](int size) { return svg_pixbuf_at_size(bytes, size); }, true);
        }
    } else if (auto* name = std::get_if<std::string>(&item.icon)) {
        std::optional<std::filesystem::path> file = qel_spec::resolve_svg_asset(*name);
        if (!file)
            file = qel_spec::resolve_image_asset(*name);
        if (file)
            icon.pixmaps = render_sizes([&](int size) { return load_file_at_size(*file, size); }, item.symbolic != 0);
    }
    if (icon.name.empty() && icon.pixmaps.empty()) {
        const char* fallback = std::getenv("QEL_ICON_NAME");
        icon.name = fallback ? fallback : "";
    }
    return icon;
}

void start_tray(const std::vector<StatusItem>& wanted_items)
{
    std::vector<pl::TrayRegistration> removed;
    {
        auto items = shown_items().borrow_mut();
        for (auto it = items->begin(); it != items->end();) {
            bool wanted = std::any_of(wanted_items.begin(), wanted_items.end(),
                [&](const StatusItem& wanted) { return wanted.id == it->item.id; });
            if (wanted) {
                ++it;
                continue;
            }
            if (it->registration)
                removed.push_back(std::move(*it->registration));
            it = items->erase(it);
        }
        for (const StatusItem& wanted : wanted_items) {
            TrayMenuLayout layout = tray_menu_layout(wanted.menu);
            if (ShownItem* shown = find_item(*items, wanted.id)) {
                if (shown->registration)
                    apply_changes(*shown, wanted, std::move(layout));
                else
                    shown->wanted = wanted;
                continue;
            }
            items->push_back(ShownItem { next_generation(), wanted, std::move(layout), std::nullopt, std::nullopt });
            start_item(items->back());
        }
    }
    // Taken down outside the borrow: dropping a registration unexports its objects and releases its name.
    removed.clear();
}

void stop_tray()
{
    start_tray({});
}

void tray_action_received(const std::string& item_id, uint64_t generation, const pl::TrayEvent& event)
{
    std::optional<FoundTrayAction> found;
    {
        auto items = shown_items().borrow();
        auto shown = std::find_if(items->begin(), items->end(),
            [&](const ShownItem& item) { return item.generation == generation && item.item.id == item_id; });
        if (shown == items->end())
            return;
        // The latest declaration's activation action counts, even one that arrived while the item was starting.
        uint64_t activation = shown->wanted ? shown->wanted->activation_action : shown->item.activation_action;
        found = find_tray_action(activation, shown->layout, event);
    }
    if (!found)
        return;
    QEL_LOG_DEBUG(tray_log_target, "gtk: status item {} event {}", item_id, pl::tray_event_text(event));
    if (found->kind == TrayActionKind::Quit)
        qel_core::windows::quit_application();
    else if (found->direct)
        qel_core::menu::activate_menu_action(found->value);
    else
        toolkit_dispatch_event(~uint64_t(0), qel_core::tree::event::MenuAction { found->value });
}

bool status_items_available()
{
    bool available = tray_probe().available.load();
    start_tray_probe();
    return available;
}

void start_tray_probe()
{
    TrayProbe& probe = tray_probe();
    if (probe.probing.exchange(true))
        return;
    pl::status_notifier_available_in_background([&probe](bool available) {
        probe.available.store(available);
        probe.probing.store(false);
    });
}

void set_application_hold(bool hold, GApplication* application)
{
    std::unique_ptr<WeakObject> previous = std::move(held_application().borrow_mut()->application);
    GObjectPtr<GObject> alive = previous ? previous->get() : GObjectPtr<GObject> {};
    if (hold) {
        if (alive) {
            // Already held: holding again would need two releases.
            held_application().borrow_mut()->application = std::move(previous);
        } else if (application) {
            g_application_hold(application);
            held_application().borrow_mut()->application = std::make_unique<WeakObject>(application);
        }
    } else if (alive) {
        g_application_release(G_APPLICATION(alive.get()));
    }
}

} // namespace qel_toolkit_gtk
