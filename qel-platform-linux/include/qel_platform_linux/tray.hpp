// The status-notifier tray item: one item of the desktop's tray, exported on a bus connection of its own at
// "/StatusNotifierItem" (org.kde.StatusNotifierItem) with its menu at "/MenuBar" (com.canonical.dbusmenu). The shell
// owns the registration; clicks, scrolls and menu choices arrive on the connection's reader thread and go to the
// shell's callback, which must only hand them on to the interface thread. Never calls the toolkit.
#pragma once

#include "qel_platform_linux/dbus/connection.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qel_platform_linux {

// One icon image: 0xAARRGGBB pixels (alpha not premultiplied), row by row from the top.
struct TrayPixmap {
    std::vector<uint32_t> pixels;
    int32_t width { 0 };
    int32_t height { 0 };

    bool well_formed() const;
    friend bool operator==(const TrayPixmap&, const TrayPixmap&) = default;
};

enum class TrayStatus : uint8_t {
    Active = 0,
    Passive = 1,
    NeedsAttention = 2,
};

enum class TrayCategory : uint8_t {
    ApplicationStatus = 0,
    Communications = 1,
    SystemServices = 2,
    Hardware = 3,
};

// One entry of the tray menu; the root (id 0) is implicit.
struct TrayMenuItem {
    std::string label;
    std::vector<TrayMenuItem> children {}; // non-empty for a submenu
    int32_t id { 0 }; // unique within the menu, never 0
    bool enabled { true };
    bool visible { true };
    bool separator { false };
    uint8_t toggle { 0 }; // 0 no check mark, 1 checked, anything else unchecked

    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// What the desktop reported; the alternative's index is the event's kind byte.
struct TrayActivate {
    int32_t x { 0 };
    int32_t y { 0 };
    friend bool operator==(const TrayActivate&, const TrayActivate&) = default;
};
struct TraySecondaryActivate {
    int32_t x { 0 };
    int32_t y { 0 };
    friend bool operator==(const TraySecondaryActivate&, const TraySecondaryActivate&) = default;
};
struct TrayContextMenu {
    int32_t x { 0 };
    int32_t y { 0 };
    friend bool operator==(const TrayContextMenu&, const TrayContextMenu&) = default;
};
struct TrayScroll {
    int32_t delta { 0 };
    bool horizontal { false };
    friend bool operator==(const TrayScroll&, const TrayScroll&) = default;
};
struct TrayMenuClicked {
    int32_t id { 0 };
    friend bool operator==(const TrayMenuClicked&, const TrayMenuClicked&) = default;
};
using TrayEvent = std::variant<TrayActivate, TraySecondaryActivate, TrayContextMenu, TrayScroll, TrayMenuClicked>;

inline uint8_t tray_event_kind(const TrayEvent& event)
{
    return uint8_t(event.index());
}
// "Activate { x: 3, y: 4 }", "MenuClicked { id: 2 }", … for the shell's log.
std::string tray_event_text(const TrayEvent& event);

// Called on the connection's reader thread; must return at once (post the event, nothing more).
using TrayEventCallback = std::move_only_function<void(const TrayEvent&)>;

// The nine fields the shell supplies when it starts an item.
struct TrayProperties {
    std::string id;
    std::string title;
    std::string tooltip;
    std::string icon_name;
    std::string icon_theme_path;
    std::vector<TrayPixmap> icon_pixmaps;
    bool item_is_menu { false };
    TrayStatus status { TrayStatus::Active };
    TrayCategory category { TrayCategory::ApplicationStatus };

    friend bool operator==(const TrayProperties&, const TrayProperties&) = default;
};

// The state of one item, shared by its registration and its two exported objects. One lock guards the fields, held
// only to copy or replace them; the callback has a lock of its own so that an event can be delivered while another
// thread reads the state.
class TrayState {
public:
    TrayState(TrayProperties properties, std::vector<TrayMenuItem> menu, TrayEventCallback callback);

    TrayProperties properties() const;
    void set_title(std::string title);
    void set_icon(std::string icon_name, std::vector<TrayPixmap> pixmaps);
    void set_tooltip(std::string tooltip);
    // Replaces the menu and answers the new revision (which wraps at 2^32).
    uint32_t replace_menu(std::vector<TrayMenuItem> menu);
    uint32_t revision() const;

    // Runs `read` with the menu and its revision under the state's lock.
    template<typename F> auto with_menu(F&& read) const
    {
        std::lock_guard lock(m_lock);
        return read(m_menu, m_revision);
    }

    void deliver(const TrayEvent& event);

private:
    mutable std::mutex m_lock;
    TrayProperties m_properties;
    std::vector<TrayMenuItem> m_menu;
    uint32_t m_revision { 0 };

    std::mutex m_callback_lock;
    TrayEventCallback m_callback;
};

// A running item. Letting it go tears the item down: both objects unexported, the watcher subscription and match
// rule dropped, an owned name released (none of these waits for a reply).
class TrayRegistration {
public:
    TrayRegistration(TrayRegistration&& other) noexcept;
    TrayRegistration& operator=(TrayRegistration&& other) noexcept;
    TrayRegistration(const TrayRegistration&) = delete;
    TrayRegistration& operator=(const TrayRegistration&) = delete;
    ~TrayRegistration();

    const std::string& service_name() const { return m_service_name; }
    bool owns_name() const { return m_owns_name; }
    const std::string& match_rule() const { return m_match_rule; }
    std::optional<uint64_t> subscription() const { return m_subscription; }
    const std::shared_ptr<dbus::BusConnection>& connection() const { return m_connection; }
    const std::shared_ptr<TrayState>& state() const { return m_state; }

private:
    friend dbus::BusResult<TrayRegistration> start_status_notifier(std::shared_ptr<dbus::BusConnection> connection,
        TrayProperties properties, std::vector<TrayMenuItem> menu, TrayEventCallback callback);
    TrayRegistration(std::shared_ptr<dbus::BusConnection> connection, std::shared_ptr<TrayState> state);
    void unexport_tray_objects() noexcept;

    std::optional<uint64_t> m_subscription;
    std::string m_service_name;
    std::string m_match_rule;
    std::shared_ptr<dbus::BusConnection> m_connection;
    std::shared_ptr<TrayState> m_state;
    bool m_owns_name { false };
};

inline constexpr std::string_view status_notifier_item_path = "/StatusNotifierItem";
inline constexpr std::string_view status_notifier_item_interface = "org.kde.StatusNotifierItem";
inline constexpr std::string_view status_notifier_watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view status_notifier_watcher_path = "/StatusNotifierWatcher";
inline constexpr std::string_view tray_menu_path = "/MenuBar";
inline constexpr std::string_view tray_menu_interface = "com.canonical.dbusmenu";

// Exports the item and its menu on `connection`, takes a bus name (a well-known one outside a sandbox), follows the
// watcher's coming and going and registers with it when it is there. Blocks for the bus calls (2 seconds each at
// most): run it on a worker, never on the interface thread. On failure everything done so far is undone.
[[nodiscard]] dbus::BusResult<TrayRegistration> start_status_notifier(std::shared_ptr<dbus::BusConnection> connection,
    TrayProperties properties, std::vector<TrayMenuItem> menu, TrayEventCallback callback);

// Each stores the new value, then announces it ("NewTitle", "NewIcon", "NewToolTip"); they wait for no reply.
[[nodiscard]] dbus::BusResult<void> emit_new_title(TrayRegistration& registration, std::string title);
[[nodiscard]] dbus::BusResult<void> emit_new_icon(
    TrayRegistration& registration, std::string icon_name, std::vector<TrayPixmap> pixmaps);
[[nodiscard]] dbus::BusResult<void> emit_new_tooltip(TrayRegistration& registration, std::string tooltip);

// 8-bit RGBA rows without gaps; none when the sizes are negative or the byte count is not width × height × 4.
std::optional<TrayPixmap> pixmap_from_rgba(int32_t width, int32_t height, std::span<const uint8_t> rgba);

// The object exported at "/StatusNotifierItem".
std::shared_ptr<dbus::ObjectHandler> status_notifier_object(std::shared_ptr<TrayState> state);
// The NameOwnerChanged handler: registers the item again with each new watcher, without waiting for a reply.
void register_status_notifier(const std::shared_ptr<dbus::BusConnection>& connection, const dbus::BusMessage& signal,
    const std::string& service_name);

} // namespace qel_platform_linux
