/*
 * Shows a tray icon by exporting a StatusNotifierItem and its menu on the session bus and
 * registering with the desktop's watcher. Both exported objects share one TrayState, which holds
 * the properties, the menu and the event callback behind locks. Calls from the tray host read that
 * state or become events for the callback; the emit functions change the state first and then
 * signal the host to read it again. A TrayRegistration owns the bus side and undoes it when
 * destroyed.
 */
#include "qel_platform_linux/tray.hpp"

#include "properties_interface.hpp"
#include "qel_platform_linux/launcher_entry.hpp"
#include "qel_platform_linux/property_values.hpp"
#include "qel_platform_linux/tray_menu.hpp"
#include "tray_naming.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/log.hpp"
#include "qel_base/try.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace qel_platform_linux {

using namespace dbus;

namespace {

constexpr std::string_view introspectable_interface = "org.freedesktop.DBus.Introspectable";

// The text after the switch covers a value outside the enumerators, so a host still gets a known
// word.
std::string_view status_text(TrayStatus status)
{
    switch (status) {
    case TrayStatus::Active:
        return "Active";
    case TrayStatus::Passive:
        return "Passive";
    case TrayStatus::NeedsAttention:
        return "NeedsAttention";
    }
    return "Active";
}

std::string_view category_text(TrayCategory category)
{
    switch (category) {
    case TrayCategory::ApplicationStatus:
        return "ApplicationStatus";
    case TrayCategory::Communications:
        return "Communications";
    case TrayCategory::SystemServices:
        return "SystemServices";
    case TrayCategory::Hardware:
        return "Hardware";
    }
    return "ApplicationStatus";
}

// Packs each pixmap as width, height and bytes. Malformed ones are left out, so the byte count in
// the message always fits the stated size. An empty list gives an empty array of the right type.
BusValue pixmap_array(const std::vector<TrayPixmap>& pixmaps)
{
    std::vector<BusValue> items;
    for (const auto& pixmap : pixmaps) {
        if (!pixmap.well_formed())
            continue;
        std::string bytes;
        bytes.reserve(pixmap.pixels.size() * 4);
        for (uint32_t pixel : pixmap.pixels) {
            // Shifting writes the highest byte first whatever the machine's byte order: 0x80112233
            // becomes 80 11 22 33, which is the network-order ARGB that hosts expect.
            bytes += char(pixel >> 24);
            bytes += char(pixel >> 16);
            bytes += char(pixel >> 8);
            bytes += char(pixel);
        }
        items.push_back(BusValue::structure(
            { BusValue::int32(pixmap.width), BusValue::int32(pixmap.height), byte_array_value(bytes) }));
    }
    return array_value("(iiay)", std::move(items));
}

// Builds the list behind Get and GetAll. Names and types must agree with the table in
// item_interface_xml, since hosts may rely on either. Overlay and attention icons are sent empty,
// not left out, so that asking for them is no error.
PropertyList item_properties(const TrayProperties& state)
{
    PropertyList properties;
    properties.emplace_back("Category", BusValue::string(std::string(category_text(state.category))));
    properties.emplace_back("Id", BusValue::string(state.id));
    properties.emplace_back("Title", BusValue::string(state.title));
    properties.emplace_back("Status", BusValue::string(std::string(status_text(state.status))));
    properties.emplace_back("WindowId", BusValue::int32(0));
    properties.emplace_back("IconName", BusValue::string(state.icon_name));
    properties.emplace_back("IconThemePath", BusValue::string(state.icon_theme_path));
    properties.emplace_back("IconPixmap", pixmap_array(state.icon_pixmaps));
    properties.emplace_back("OverlayIconName", BusValue::string(""));
    properties.emplace_back("OverlayIconPixmap", pixmap_array({}));
    properties.emplace_back("AttentionIconName", BusValue::string(""));
    properties.emplace_back("AttentionIconPixmap", pixmap_array({}));
    properties.emplace_back("AttentionMovieName", BusValue::string(""));
    // The structure is icon name, icon pixmaps, title and text. An empty tooltip falls back to the
    // item's title.
    properties.emplace_back("ToolTip",
        BusValue::structure({ BusValue::string(""), pixmap_array({}),
            BusValue::string(state.tooltip.empty() ? state.title : state.tooltip), BusValue::string("") }));
    properties.emplace_back("ItemIsMenu", BusValue::boolean(state.item_is_menu));
    properties.emplace_back("Menu", BusValue::object_path(std::string(tray_menu_path)));
    return properties;
}

// Describes the item for Introspect as an XML fragment. It is kept by hand beside item_properties
// and handle(), so a property or signal added there has to be added here too.
std::string item_interface_xml()
{
    static const std::pair<std::string_view, std::string_view> property_types[] = {
        { "Category", "s" },
        { "Id", "s" },
        { "Title", "s" },
        { "Status", "s" },
        { "WindowId", "i" },
        { "IconName", "s" },
        { "IconThemePath", "s" },
        { "IconPixmap", "a(iiay)" },
        { "OverlayIconName", "s" },
        { "OverlayIconPixmap", "a(iiay)" },
        { "AttentionIconName", "s" },
        { "AttentionIconPixmap", "a(iiay)" },
        { "AttentionMovieName", "s" },
        { "ToolTip", "(sa(iiay)ss)" },
        { "ItemIsMenu", "b" },
        { "Menu", "o" },
    };
    std::string xml = " <interface name=\"org.kde.StatusNotifierItem\">\n";
    for (const auto& [name, type] : property_types)
        xml += fmt::format("  <property name=\"{}\" type=\"{}\" access=\"read\"/>\n", name, type);
    for (std::string_view method : { "ContextMenu", "Activate", "SecondaryActivate" })
        xml += fmt::format("  <method name=\"{}\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
                           "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>\n",
            method);
    xml += "  <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
           "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>\n";
    for (std::string_view signal : { "NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip" })
        xml += fmt::format("  <signal name=\"{}\"/>\n", signal);
    xml += "  <signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>\n"
           " </interface>\n";
    return xml;
}

// Serves the item's object path: introspection, property reads and the input methods called by the
// tray host. It keeps no data of its own beyond the shared state.
class StatusNotifierObject final : public ObjectHandler {
public:
    explicit StatusNotifierObject(std::shared_ptr<TrayState> state)
        : m_state(std::move(state))
    { }

    // Sorts by interface first. D-Bus lets a caller leave the interface out; such a call can reach
    // Introspect and the item's methods, but not the property calls. Methods of any other
    // interface get an unknown-method error.
    MethodAnswer handle(const IncomingCall& call) override
    {
        const auto& interface = call.interface;
        if ((!interface || *interface == introspectable_interface) && call.member == "Introspect") {
            std::vector<BusValue> reply;
            reply.push_back(BusValue::string(introspection_xml(item_interface_xml() + properties_interface_xml(), {})));
            return reply;
        }
        if (interface == properties_interface)
            return answer_properties_call(
                call, status_notifier_item_interface, [&] { return item_properties(m_state->properties()); });
        if (interface && *interface != status_notifier_item_interface)
            return std::unexpected(unknown_method_error(call));

        const auto& body = call.body;
        // Demands exactly two int32 values; an unsigned integer of the same size is rejected too.
        auto point_event = [&]() -> std::optional<std::pair<int32_t, int32_t>> {
            if (body.size() != 2 || !body[0].get_if<int32_t>() || !body[1].get_if<int32_t>())
                return std::nullopt;
            return std::pair(*body[0].get_if<int32_t>(), *body[1].get_if<int32_t>());
        };
        // The empty reply is made after the callback returns, so a slow callback delays the answer
        // to the host.
        auto deliver = [&](TrayEvent event) {
            m_state->deliver(event);
            return MethodAnswer(std::vector<BusValue> {});
        };
        if (call.member == "Activate" || call.member == "SecondaryActivate" || call.member == "ContextMenu") {
            auto point = point_event();
            if (!point)
                return std::unexpected(method_error(error_invalid_args, "expected (ii)"));
            if (call.member == "Activate")
                return deliver(TrayActivate { point->first, point->second });
            if (call.member == "SecondaryActivate")
                return deliver(TraySecondaryActivate { point->first, point->second });
            return deliver(TrayContextMenu { point->first, point->second });
        }
        if (call.member == "Scroll") {
            if (body.size() != 2 || !body[0].get_if<int32_t>() || !body[1].text())
                return std::unexpected(method_error(error_invalid_args, "expected (is)"));
            // The orientation is compared without regard to case, and any word other than
            // "horizontal" counts as vertical.
            return deliver(TrayScroll {
                *body[0].get_if<int32_t>(), qel::ascii_equal_ignoring_case(*body[1].text(), "horizontal") });
        }
        // Accepted with an empty reply and otherwise ignored, so a host that offers a token before
        // a click sees no error.
        if (call.member == "ProvideXdgActivationToken")
            return std::vector<BusValue> {};
        return std::unexpected(unknown_method_error(call));
    }

    static std::string properties_interface_xml()
    {
        return " <interface name=\"org.freedesktop.DBus.Properties\">\n"
               "  <method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
               "<arg type=\"v\" direction=\"out\"/></method>\n"
               "  <method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" "
               "direction=\"out\"/></method>\n"
               " </interface>\n";
    }

private:
    std::shared_ptr<TrayState> m_state;
};

// The signals sent through here carry no arguments; they tell the host that something changed, and
// it fetches the new value with a property call.
[[nodiscard]] BusResult<void> emit_item_signal(TrayRegistration& registration, std::string_view member)
{
    return registration.connection()->emit_signal(
        status_notifier_item_path, status_notifier_item_interface, member, {});
}

} // namespace

// Shared by the whole process, so that several items get different numbers. The first one is 1.
std::atomic<uint32_t>& status_notifier_counter()
{
    static std::atomic<uint32_t> counter { 1 };
    return counter;
}

// The process id and number keep names apart between programs and between items: process 4242
// names its first item "org.kde.StatusNotifierItem-4242-1".
std::string status_notifier_item_name(uint32_t number)
{
    return fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), number);
}

// Negative sizes are ruled out before the casts, which would turn them into huge values. The
// product is taken in 64 bits because 65536 by 65536 would wrap to 0 in 32. Zero by zero with no
// pixels is well formed.
bool TrayPixmap::well_formed() const
{
    return width >= 0 && height >= 0 && uint64_t(width) * uint64_t(height) == pixels.size();
}

// The final branch takes whatever type remains and reads its id, so a new event type needs its own
// branch above it. A click at 3, 4 gives "Activate { x: 3, y: 4 }".
std::string tray_event_text(const TrayEvent& event)
{
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, TrayActivate>)
                return fmt::format("Activate {{ x: {}, y: {} }}", e.x, e.y);
            else if constexpr (std::is_same_v<E, TraySecondaryActivate>)
                return fmt::format("SecondaryActivate {{ x: {}, y: {} }}", e.x, e.y);
            else if constexpr (std::is_same_v<E, TrayContextMenu>)
                return fmt::format("ContextMenu {{ x: {}, y: {} }}", e.x, e.y);
            else if constexpr (std::is_same_v<E, TrayScroll>)
                return fmt::format("Scroll {{ delta: {}, horizontal: {} }}", e.delta, e.horizontal);
            else
                return fmt::format("MenuClicked {{ id: {} }}", e.id);
        },
        event);
}

TrayState::TrayState(TrayProperties properties, std::vector<TrayMenuItem> menu, TrayEventCallback callback)
    : m_properties(std::move(properties))
    , m_menu(std::move(menu))
    , m_callback(std::move(callback))
{ }

// Returns a copy, so the caller can build a reply without holding the lock while setters run.
TrayProperties TrayState::properties() const
{
    std::lock_guard lock(m_lock);
    return m_properties;
}

void TrayState::set_title(std::string title)
{
    std::lock_guard lock(m_lock);
    m_properties.title = std::move(title);
}

// Name and pixmaps change under one lock, so a reader never sees the new name beside the old
// pictures.
void TrayState::set_icon(std::string icon_name, std::vector<TrayPixmap> pixmaps)
{
    std::lock_guard lock(m_lock);
    m_properties.icon_name = std::move(icon_name);
    m_properties.icon_pixmaps = std::move(pixmaps);
}

void TrayState::set_tooltip(std::string tooltip)
{
    std::lock_guard lock(m_lock);
    m_properties.tooltip = std::move(tooltip);
}

// Menu and revision change together, and the new revision is returned from inside the lock, so two
// concurrent callers get different numbers.
uint32_t TrayState::replace_menu(std::vector<TrayMenuItem> menu)
{
    std::lock_guard lock(m_lock);
    m_menu = std::move(menu);
    return ++m_revision;
}

uint32_t TrayState::revision() const
{
    std::lock_guard lock(m_lock);
    return m_revision;
}

// Uses a lock of its own, so events reach the callback one at a time while the property lock stays
// free. The callback may therefore change the title or icon, but must not deliver another event
// itself.
void TrayState::deliver(const TrayEvent& event)
{
    std::lock_guard lock(m_callback_lock);
    if (m_callback)
        m_callback(event);
}

TrayRegistration::TrayRegistration(std::shared_ptr<BusConnection> connection, std::shared_ptr<TrayState> state)
    : m_connection(std::move(connection))
    , m_state(std::move(state))
{ }

// Takes over the duty to clean up. The source is left without a connection, which turns its
// destructor into a no-op; otherwise the objects would be unexported while the new owner still
// needs them.
TrayRegistration::TrayRegistration(TrayRegistration&& other) noexcept
    : m_subscription(std::exchange(other.m_subscription, std::nullopt))
    , m_service_name(std::move(other.m_service_name))
    , m_match_rule(std::exchange(other.m_match_rule, {}))
    , m_connection(std::move(other.m_connection))
    , m_state(std::move(other.m_state))
    , m_owns_name(std::exchange(other.m_owns_name, false))
{ }

TrayRegistration& TrayRegistration::operator=(TrayRegistration&& other) noexcept
{
    if (this != &other) {
        // The item held so far is taken off the bus before its fields are overwritten; afterwards
        // nothing would remember its handler, match rule or name.
        unexport_tray_objects();
        m_subscription = std::exchange(other.m_subscription, std::nullopt);
        m_service_name = std::move(other.m_service_name);
        m_match_rule = std::exchange(other.m_match_rule, {});
        m_connection = std::move(other.m_connection);
        m_state = std::move(other.m_state);
        m_owns_name = std::exchange(other.m_owns_name, false);
    }
    return *this;
}

TrayRegistration::~TrayRegistration()
{
    unexport_tray_objects();
}

// Undoes the parts that were set up, judged by each field, so it also serves a start that stopped
// halfway. Bus errors are ignored because a destructor has nobody to report them to. Dropping the
// connection at the end makes a second call harmless.
void TrayRegistration::unexport_tray_objects() noexcept
{
    if (!m_connection)
        return;
    m_connection->unexport_object(status_notifier_item_path);
    m_connection->unexport_object(tray_menu_path);
    if (m_subscription)
        m_connection->remove_signal_handler(*m_subscription);
    if (!m_match_rule.empty())
        (void)m_connection->bus_remove_match(m_match_rule);
    if (m_owns_name)
        (void)m_connection->bus_release_name(m_service_name);
    m_connection.reset();
}

std::shared_ptr<ObjectHandler> status_notifier_object(std::shared_ptr<TrayState> state)
{
    return std::make_shared<StatusNotifierObject>(std::move(state));
}

// Runs on NameOwnerChanged, whose body holds the name, the old owner and the new owner. An empty
// new owner means the watcher has left, so there is nobody to register with. When it comes back,
// for example after a panel restart, the item is announced again.
void register_status_notifier(
    const std::shared_ptr<BusConnection>& connection, const BusMessage& signal, const std::string& service_name)
{
    if (signal.body.size() != 3 || signal.body[0].text() != status_notifier_watcher_name)
        return;
    auto new_owner = signal.body[2].text();
    if (!new_owner || new_owner->empty())
        return;
    std::vector<BusValue> body;
    body.push_back(BusValue::string(service_name));
    (void)connection->call_no_reply(status_notifier_watcher_name, status_notifier_watcher_path,
        status_notifier_watcher_name, "RegisterStatusNotifierItem", std::move(body));
}

// Exports the objects, settles the service name, watches for the watcher and registers if it is
// already there. The objects come first, because a host may query them as soon as it hears of the
// item. With no watcher running, the start still succeeds and the signal handler registers later.
BusResult<TrayRegistration> start_status_notifier(std::shared_ptr<BusConnection> connection, TrayProperties properties,
    std::vector<TrayMenuItem> menu, TrayEventCallback callback)
{
    auto state = std::make_shared<TrayState>(std::move(properties), std::move(menu), std::move(callback));
    QEL_TRY(connection->export_object(status_notifier_item_path, status_notifier_object(state)));
    if (auto exported = connection->export_object(tray_menu_path, dbusmenu_object(state)); !exported) {
        // No registration exists yet at this point, so the first export has to be undone by hand.
        connection->unexport_object(status_notifier_item_path);
        return std::unexpected(exported.error());
    }
    // From here on, dropping the registration undoes whatever has been set up.
    TrayRegistration registration(connection, state);
    // The unique name is the default and stays in use in a sandbox, where no name is requested.
    registration.m_service_name = connection->unique_name();
    if (!sandbox_kind()) {
        std::string name = status_notifier_item_name(status_notifier_counter().fetch_add(1));
        auto code = QEL_TRY(connection->bus_request_name(name, 4));
        // Just 1 and 4 count as owning the name. Any other answer ends the start, and since
        // m_owns_name is still false, the cleanup does not release a name that isn't held.
        if (code != 1 && code != 4)
            return std::unexpected(
                BusError::protocol(fmt::format("could not own {} (RequestName answered {})", name, code)));
        registration.m_service_name = name;
        registration.m_owns_name = true;
    }

    std::string rule = fmt::format("type='signal',sender='{}',interface='{}',member='NameOwnerChanged',arg0='{}'",
        bus_daemon_name, bus_daemon_interface, status_notifier_watcher_name);
    // The bus forwards this signal just to connections that ask for it. The rule is stored only
    // after it was accepted, so cleanup removes no rule that was never added.
    QEL_TRY(connection->bus_add_match(rule));
    registration.m_match_rule = rule;

    SignalFilter filter;
    filter.sender = std::string(bus_daemon_name);
    filter.interface = std::string(bus_daemon_interface);
    filter.member = "NameOwnerChanged";
    // The handler captures a copy of the name, not the registration, which moves to the caller and
    // would leave a dangling reference.
    registration.m_subscription = connection->add_signal_handler(std::move(filter),
        [service_name = registration.m_service_name](const std::shared_ptr<BusConnection>& connection,
            const BusMessage& signal) { register_status_notifier(connection, signal, service_name); });

    // Asked after the handler is in place. In the other order, a watcher starting between the
    // question and the subscription would go unnoticed.
    if (connection->bus_name_has_owner(status_notifier_watcher_name)) {
        std::vector<BusValue> body;
        body.push_back(BusValue::string(registration.m_service_name));
        QEL_TRY(connection->call_method(status_notifier_watcher_name, status_notifier_watcher_path,
            status_notifier_watcher_name, "RegisterStatusNotifierItem", std::move(body)));
    }
    return registration;
}

// The state changes before the signal, because a host may read the title as soon as it is told. If
// sending fails, the new title stays in the state and later reads return it. The registration must
// be live, not moved from.
BusResult<void> emit_new_title(TrayRegistration& registration, std::string title)
{
    registration.state()->set_title(std::move(title));
    return emit_item_signal(registration, "NewTitle");
}

BusResult<void> emit_new_icon(TrayRegistration& registration, std::string icon_name, std::vector<TrayPixmap> pixmaps)
{
    registration.state()->set_icon(std::move(icon_name), std::move(pixmaps));
    return emit_item_signal(registration, "NewIcon");
}

BusResult<void> emit_new_tooltip(TrayRegistration& registration, std::string tooltip)
{
    registration.state()->set_tooltip(std::move(tooltip));
    return emit_item_signal(registration, "NewToolTip");
}

// Converts bytes in R, G, B, A order to ARGB words. The span must hold exactly four bytes per
// pixel, so 2 by 1 needs 8; any other size or a negative dimension gives nullopt. Zero by zero
// with an empty span gives an empty pixmap.
std::optional<TrayPixmap> pixmap_from_rgba(int32_t width, int32_t height, std::span<const uint8_t> rgba)
{
    if (width < 0 || height < 0)
        return std::nullopt;
    uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > UINT64_MAX / 4 || pixels * 4 != rgba.size())
        return std::nullopt;
    TrayPixmap pixmap;
    pixmap.width = width;
    pixmap.height = height;
    pixmap.pixels.reserve(size_t(pixels));
    // Bytes 11 22 33 80 become 0x80112233: alpha moves to the top and the colours keep their
    // order.
    for (size_t i = 0; i < rgba.size(); i += 4)
        pixmap.pixels.push_back(
            uint32_t(rgba[i + 3]) << 24 | uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | uint32_t(rgba[i + 2]));
    return pixmap;
}

} // namespace qel_platform_linux
