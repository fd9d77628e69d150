// The launcher entry's values: kept per interface thread and sent over the desktop-integration client's launcher link,
// which connects on a worker when it has no live connection, so the interface thread never waits on the bus.
#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_platform_linux/desktop_services.hpp"
#include "qel_toolkit_gtk/windows.hpp"

#include <fmt/format.h>

namespace qel_toolkit_gtk {

namespace {

constexpr std::string_view unity_log_target = "qel_toolkit_gtk::shell::unity";

thread_local LauncherProps t_last;

// Runs on whichever thread sent: the interface thread, or the link's worker after it connected.
void report(const std::string& desktop_id, const qel_platform_linux::LauncherProps& props,
    const qel_platform_linux::dbus::BusResult<void>& result)
{
    if (!result)
        QEL_LOG_DEBUG(unity_log_target, "gtk: launcher entry {} not sent: {}", desktop_id, result.error().text());
    else
        QEL_LOG_DEBUG(unity_log_target, "gtk: launcher entry {} {}", desktop_id,
            launcher_props_debug({ props.count, props.progress, props.urgent }));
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

std::string launcher_props_debug(const LauncherProps& props)
{
    auto some = [](const auto& value, auto text) { return value ? "Some(" + text(*value) + ")" : std::string("None"); };
    return "LauncherProps { count: " + some(props.count, [](int64_t n) { return qel::format_integer(n); })
        + ", progress: " + some(props.progress, [](double p) { return qel::format_shortest_debug(p); })
        + ", urgent: " + some(props.urgent, [](bool u) { return std::string(u ? "true" : "false"); }) + " }";
}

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
