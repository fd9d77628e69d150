/*
 * Moves blocking session bus work off the calling thread: starting the tray item, probing for a
 * tray host and sending launcher badge updates. Each job runs on its own detached, named thread
 * and reports through a callback on that thread, so callers must be ready for calls from outside
 * their own. The launcher link keeps one bus connection for reuse. While none is open it holds
 * just the newest update, which the connecting worker sends once the bus answers.
 */
#include "qel_platform_linux/desktop_services.hpp"

#include "qel_base/log.hpp"

#include <pthread.h>
#include <thread>

namespace qel_platform_linux {

using namespace dbus;

namespace {

constexpr std::string_view log_target = "qel_platform_linux";

// A detached worker; a failure inside it is logged, never left to end the process.
void spawn_worker(const char* name, std::move_only_function<void()> job)
{
    try {
        // The job is moved into the thread, so it owns everything it captured; mutable is needed
        // because calling a move-only function may change it.
        std::thread thread([job = std::move(job)]() mutable {
            try {
                job();
            } catch (const std::exception& failure) {
                QEL_LOG_ERROR(log_target, "desktop: a worker failed: {}", failure.what());
            }
        });
        // Has to happen before detach, after which the thread object no longer gives a handle.
        // Linux allows 15 characters for the name; the longest one used here has 14.
        pthread_setname_np(thread.native_handle(), name);
        thread.detach();
    } catch (const std::system_error& failure) {
        QEL_LOG_ERROR(log_target, "desktop: no worker thread: {}", failure.what());
    }
}

} // namespace

// Connects, then starts the item, and passes done either the registration or an error that names
// the stage reached. The registration is moved into done, whose owner must keep it: dropping it
// takes the tray item down again.
void start_status_notifier_in_background(TrayProperties properties, std::vector<TrayMenuItem> menu,
    TrayEventCallback callback, std::move_only_function<void(TrayStartResult)> done)
{
    spawn_worker("qel-tray-start",
        [properties = std::move(properties), menu = std::move(menu), callback = std::move(callback),
            done = std::move(done)]() mutable {
            auto connection = session_bus_connect();
            if (!connection) {
                done(std::unexpected(TrayStartError { TrayStartError::Stage::Connect, connection.error() }));
                return;
            }
            auto started = start_status_notifier(
                std::move(*connection), std::move(properties), std::move(menu), std::move(callback));
            if (!started) {
                done(std::unexpected(TrayStartError { TrayStartError::Stage::Start, started.error() }));
                return;
            }
            done(std::move(*started));
        });
}

// Opens a connection just for this question and drops it on return. No bus and no watcher both
// give false. It blocks, so the background variant exists for threads that must not wait.
bool status_notifier_available()
{
    auto connection = session_bus_connect();
    return connection && (*connection)->bus_name_has_owner(status_notifier_watcher_name);
}

void status_notifier_available_in_background(std::move_only_function<void(bool)> done)
{
    spawn_worker("qel-tray-probe", [done = std::move(done)]() mutable { done(status_notifier_available()); });
}

LauncherEntryLink::LauncherEntryLink(Report report, std::function<BusResult<std::shared_ptr<BusConnection>>()> connect)
    : m_report(std::move(report))
    , m_connect(std::move(connect))
{ }

// Uses the real session bus; the other overload takes the connect function, so a different source
// of connections can be supplied.
std::shared_ptr<LauncherEntryLink> LauncherEntryLink::create(Report report)
{
    return create(std::move(report), session_bus_connect);
}

// Objects must be made here, because update() calls shared_from_this(), which needs a shared_ptr
// owner.
std::shared_ptr<LauncherEntryLink> LauncherEntryLink::create(
    Report report, std::function<BusResult<std::shared_ptr<BusConnection>>()> connect)
{
    return std::shared_ptr<LauncherEntryLink>(new LauncherEntryLink(std::move(report), std::move(connect)));
}

std::shared_ptr<BusConnection> LauncherEntryLink::connection() const
{
    std::lock_guard lock(m_lock);
    return m_connection;
}

// With an open connection the update goes out on the calling thread and is reported at once.
// Otherwise it is stored, replacing an older stored one, and a worker is started unless one is
// already connecting. Three quick calls before the bus answers therefore send just the third.
void LauncherEntryLink::update(std::string application_id, LauncherProps props)
{
    std::shared_ptr<BusConnection> connection;
    {
        std::lock_guard lock(m_lock);
        if (m_connection && !m_connection->connection_closed()) {
            connection = m_connection;
        } else {
            // A closed connection is dropped here, so the worker replaces it with a new one.
            m_connection.reset();
            m_pending.emplace(std::move(application_id), props);
            if (m_connecting)
                return;
            m_connecting = true;
        }
    }
    // Sending and reporting happen outside the lock, so the report callback may call back into
    // this object. The id is still intact here, since it is moved from just in the other branch.
    if (connection) {
        auto result = launcher_entry_update(*connection, application_id, props);
        if (m_report)
            m_report(application_id, props, result);
        return;
    }
    // The captured shared_ptr keeps the link alive until the worker is done, even if its owner
    // lets go meanwhile.
    spawn_worker("qel-launcher", [self = shared_from_this()] { self->connect_and_send(); });
}

// Connects without holding the lock, so update() can keep replacing the stored value meanwhile.
// Clearing the flag, taking the value and publishing the connection form one locked step. If
// connecting fails, the stored update is dropped without a report and a later update starts a new
// attempt.
void LauncherEntryLink::connect_and_send()
{
    auto connection = m_connect();
    std::optional<std::pair<std::string, LauncherProps>> pending;
    {
        std::lock_guard lock(m_lock);
        m_connecting = false;
        pending = std::exchange(m_pending, std::nullopt);
        if (!connection)
            return;
        m_connection = *connection;
    }
    if (!pending)
        return;
    auto result = launcher_entry_update(**connection, pending->first, pending->second);
    if (m_report)
        m_report(pending->first, pending->second, result);
}

} // namespace qel_platform_linux
