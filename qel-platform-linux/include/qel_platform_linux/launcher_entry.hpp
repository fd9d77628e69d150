// The launcher entry: a count badge, a progress bar and an urgency mark on the application's launcher icon, sent as
// the broadcast signal "Update" of com.canonical.Unity.LauncherEntry (no object is exported for it); and the sandbox
// detection the tray item uses to decide whether to take a well-known name.
#pragma once

#include "qel_platform_linux/dbus/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_platform_linux {

// An absent field hides that part of the launcher display.
struct LauncherProps {
    std::optional<int64_t> count;
    std::optional<double> progress; // meant to lie between 0 and 1
    std::optional<bool> urgent;

    friend bool operator==(const LauncherProps&, const LauncherProps&) = default;
};

// The launcher's object path and application URI for an application id.
struct LauncherEntryAddress {
    std::string desktop_id;
    std::string application_uri;
    std::string object_path;
};
LauncherEntryAddress launcher_entry_address(std::string_view application_id);
// The five properties of "Update", in order.
dbus::BusValue launcher_entry_properties(const LauncherProps& props);

// Sends one "Update" signal with all five properties; waits for no reply.
[[nodiscard]] dbus::BusResult<void> launcher_entry_update(
    dbus::BusConnection& connection, std::string_view application_id, const LauncherProps& props);

// True inside a Flatpak ("/.flatpak-info" exists) or a Snap ("SNAP" set, even empty); looks again on every call.
bool sandbox_kind();

} // namespace qel_platform_linux
