#include "qel_base/borrow_cell.hpp"
#include "qel_base/log.hpp"
#include "qel_toolkit_gtk/windows.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

namespace qel_toolkit_gtk {

namespace {

constexpr std::string_view unity_log_target = "qel_toolkit_gtk::shell::unity";

thread_local LauncherProps t_last;

struct LauncherConnection {
    GDBusConnection* connection { nullptr };
    ~LauncherConnection()
    {
        if (connection)
            g_object_unref(connection);
    }
};

qel::BorrowCell<LauncherConnection>& launcher_connection()
{
    static thread_local qel::BorrowCell<LauncherConnection> cell;
    return cell;
}

std::string describe(const LauncherProps& props)
{
    auto or_none = [](const auto& value) { return value ? fmt::format("{}", *value) : std::string("none"); };
    return fmt::format(
        "count {} progress {} urgent {}", or_none(props.count), or_none(props.progress), or_none(props.urgent));
}

// The launcher-entry "Update" signal: the application's desktop file URI and the values, each with its visibility.
void launcher_entry_hook(const std::string& desktop_id, const LauncherProps& props)
{
    auto cell = launcher_connection().borrow_mut();
    if (!cell->connection || g_dbus_connection_is_closed(cell->connection)) {
        if (cell->connection)
            g_object_unref(std::exchange(cell->connection, nullptr));
        cell->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!cell->connection)
            return;
    }
    std::string uri = "application://" + desktop_id + ".desktop";
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&values, "{sv}", "count", g_variant_new_int64(props.count.value_or(0)));
    g_variant_builder_add(&values, "{sv}", "count-visible", g_variant_new_boolean(props.count.has_value()));
    g_variant_builder_add(&values, "{sv}", "progress", g_variant_new_double(props.progress.value_or(0)));
    g_variant_builder_add(&values, "{sv}", "progress-visible", g_variant_new_boolean(props.progress.has_value()));
    g_variant_builder_add(&values, "{sv}", "urgent", g_variant_new_boolean(props.urgent.value_or(false)));
    std::string path = fmt::format("/com/canonical/unity/launcherentry/{}", g_str_hash(uri.c_str()));
    GError* error = nullptr;
    g_dbus_connection_emit_signal(cell->connection, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry",
        "Update", g_variant_new("(sa{sv})", uri.c_str(), &values), &error);
    if (error) {
        QEL_LOG_DEBUG(unity_log_target, "gtk: launcher entry {} not sent: {}", desktop_id, error->message);
        g_error_free(error);
        return;
    }
    QEL_LOG_DEBUG(unity_log_target, "gtk: launcher entry {} {}", desktop_id, describe(props));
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
