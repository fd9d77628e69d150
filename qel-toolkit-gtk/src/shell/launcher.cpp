// The launcher entry's values: kept per interface thread and sent over the desktop-integration client's launcher link,
// which connects on a worker when it has no live connection, so the interface thread never waits on the bus.
#include "qel_base/log.hpp"
#include "qel_platform_linux/desktop_services.hpp"
#include "qel_toolkit_gtk/windows.hpp"

#include <fmt/format.h>

namespace qel_toolkit_gtk {

namespace {

constexpr std::string_view unity_log_target = "qel_toolkit_gtk::shell::unity";

thread_local LauncherProps t_last;

std::string describe(const qel_platform_linux::LauncherProps& props)
{
    auto or_none = [](const auto& value) { return value ? fmt::format("{}", *value) : std::string("none"); };
    return fmt::format(
        "count {} progress {} urgent {}", or_none(props.count), or_none(props.progress), or_none(props.urgent));
}

// Runs on whichever thread sent: the interface thread, or the link's worker after it connected.
void report(const std::string& desktop_id, const qel_platform_linux::LauncherProps& props,
    const qel_platform_linux::dbus::BusResult<void>& result)
{
    if (!result)
        QEL_LOG_DEBUG(unity_log_target, "gtk: launcher entry {} not sent: {}", desktop_id, result.error().text());
    else
        QEL_LOG_DEBUG(unity_log_target, "gtk: launcher entry {} {}", desktop_id, describe(props));
}

// One link per interface thread; it keeps its connection and makes a new one when that one closed.
qel_platform_linux::LauncherEntryLink& launcher_link()
{
    static thread_local std::shared_ptr<qel_platform_linux::LauncherEntryLink> link
        = qel_platform_linux::LauncherEntryLink::create(qel_platform_linux::LauncherEntryLink::Report(report));
    return *link;
}

void launcher_entry_hook(const std::string& desktop_id, const LauncherProps& props)
{
    launcher_link().update(desktop_id, qel_platform_linux::LauncherProps { props.count, props.progress, props.urgent });
}

} // namespace

void set_launcher_props(LauncherProps props)
{
    t_last = props;
    launcher_entry_hook(launcher_desktop_id(), props);
}

LauncherProps last_launcher_props()
{
    return t_last;
}

} // namespace qel_toolkit_gtk
