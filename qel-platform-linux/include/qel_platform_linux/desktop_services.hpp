// What the GTK shell calls to show tray items and to feed the launcher entry. Opening a bus connection can block for
// up to 10 seconds (authentication) and starting an item waits for bus replies, so both run on a worker thread of
// their own and hand their result to a completion that runs on that worker: the shell's completion posts it to the
// interface thread (a GLib idle source) and does nothing else there. Never calls the toolkit.
#pragma once

#include "qel_platform_linux/launcher_entry.hpp"
#include "qel_platform_linux/tray.hpp"
#include "qel_platform_linux/tray_menu.hpp"

#include "qel_base/shared_fn.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qel_platform_linux {

// Where starting an item in the background failed: the shell logs the two differently.
struct TrayStartError {
    enum class Stage : uint8_t {
        Connect, // no session bus ("gtk: no session bus for status item …")
        Start, // start_status_notifier failed ("gtk: status item … not shown: …")
    };
    Stage stage;
    dbus::BusError error;
};
using TrayStartResult = std::expected<TrayRegistration, TrayStartError>;

// Connects with session_bus_connect and starts the item on a new worker thread ("qel-tray-start"); `done` gets the
// registration or the failure on that worker.
void start_status_notifier_in_background(TrayProperties properties, std::vector<TrayMenuItem> menu,
    TrayEventCallback callback, std::move_only_function<void(TrayStartResult)> done);

// Whether a status-notifier watcher is on the session bus: false when none owns its name or no connection could be
// made. Blocks; status_notifier_available_in_background runs it on a worker ("qel-tray-probe").
bool status_notifier_available();
void status_notifier_available_in_background(std::move_only_function<void(bool)> done);

// The launcher entry's connection, kept across updates. Thread-safe. An update is sent at once on a live connection;
// otherwise the values are kept and one worker ("qel-launcher") connects and sends the latest values it finds. A
// failed connection drops them silently; the next update tries again.
class LauncherEntryLink : public std::enable_shared_from_this<LauncherEntryLink> {
public:
    // Called after each send attempt, on the thread that sent.
    using Report = qel::SharedFn<void(
        const std::string& application_id, const LauncherProps& props, const dbus::BusResult<void>& result)>;

    static std::shared_ptr<LauncherEntryLink> create(Report report);
    // For tests and callers that bring their own connection.
    static std::shared_ptr<LauncherEntryLink> create(
        Report report, std::function<dbus::BusResult<std::shared_ptr<dbus::BusConnection>>()> connect);

    void update(std::string application_id, LauncherProps props);

    // The connection in use, if any (none before the first connection and after it closed).
    std::shared_ptr<dbus::BusConnection> connection() const;

private:
    LauncherEntryLink(Report report, std::function<dbus::BusResult<std::shared_ptr<dbus::BusConnection>>()> connect);
    void connect_and_send();

    Report m_report;
    std::function<dbus::BusResult<std::shared_ptr<dbus::BusConnection>>()> m_connect;
    mutable std::mutex m_lock;
    std::shared_ptr<dbus::BusConnection> m_connection;
    std::optional<std::pair<std::string, LauncherProps>> m_pending;
    bool m_connecting { false };
};

} // namespace qel_platform_linux
