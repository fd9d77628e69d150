// org.freedesktop.DBus.Properties for the read-only objects of the tray: Get, GetAll and a refused Set.
#pragma once

#include "qel_platform_linux/dbus/exported_object.hpp"
#include "qel_platform_linux/property_values.hpp"

#include <functional>

namespace qel_platform_linux {

inline constexpr std::string_view properties_interface = "org.freedesktop.DBus.Properties";

// Answers a Properties call on an object whose only interface with properties is `interface_name`.
[[nodiscard]] dbus::MethodAnswer answer_properties_call(
    const dbus::IncomingCall& call, std::string_view interface_name, const std::function<PropertyList()>& properties);

} // namespace qel_platform_linux
