/*
 * Publishes an application's badge count, progress and urgency as a Unity LauncherEntry signal. An
 * update derives the application URI and object path from the id, packs the values into a property
 * dictionary and emits both in one signal. Nothing is remembered between calls, so each signal
 * carries the full state. The file also holds the Flatpak and Snap check that decides how the tray
 * item names itself.
 */
#include "qel_platform_linux/launcher_entry.hpp"

#include "qel_platform_linux/property_values.hpp"

#include "qel_base/hash.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>

namespace qel_platform_linux {

using namespace dbus;

// Accepts the id with or without its suffix: "org.example.App" and "org.example.App.desktop" give
// the same URI and path. The path ends in a hash because object paths allow only letters, digits
// and underscores between slashes, while ids contain dots.
LauncherEntryAddress launcher_entry_address(std::string_view application_id)
{
    std::string_view desktop_id = application_id;
    if (desktop_id.size() > 7 && desktop_id.ends_with(".desktop"))
        desktop_id.remove_suffix(8);
    return {
        std::string(desktop_id),
        fmt::format("application://{}.desktop", desktop_id),
        fmt::format("/com/canonical/unity/launcherentry/{}", qel::fnv1a64(desktop_id)),
    };
}

// Absent values are still sent, as zero or false with their visible flag off, so a launcher can
// clear what an earlier signal showed.
BusValue launcher_entry_properties(const LauncherProps& props)
{
    double progress = props.progress.value_or(0);
    // Progress of 1.7 is sent as 1.0 and -0.5 as 0.0; NaN skips the clamp and is passed on
    // unchanged.
    if (!std::isnan(progress))
        progress = std::clamp(progress, 0.0, 1.0);
    PropertyList properties;
    properties.emplace_back("count", BusValue::int64(props.count.value_or(0)));
    properties.emplace_back("count-visible", BusValue::boolean(props.count.has_value()));
    properties.emplace_back("progress", BusValue::double_value(progress));
    properties.emplace_back("progress-visible", BusValue::boolean(props.progress.has_value()));
    properties.emplace_back("urgent", BusValue::boolean(props.urgent.value_or(false)));
    return property_dict(properties);
}

BusResult<void> launcher_entry_update(
    BusConnection& connection, std::string_view application_id, const LauncherProps& props)
{
    auto address = launcher_entry_address(application_id);
    std::vector<BusValue> body;
    body.push_back(BusValue::string(address.application_uri));
    body.push_back(launcher_entry_properties(props));
    return connection.emit_signal(address.object_path, "com.canonical.Unity.LauncherEntry", "Update", std::move(body));
}

// True when the Flatpak marker file exists or SNAP is set, even to an empty value.
// start_status_notifier then uses the unique bus name instead of requesting one.
bool sandbox_kind()
{
    struct stat status { };
    if (::stat("/.flatpak-info", &status) == 0)
        return true;
    return std::getenv("SNAP") != nullptr;
}

} // namespace qel_platform_linux
