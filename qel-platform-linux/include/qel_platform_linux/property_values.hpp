// Value builders the tray item, its menu and the launcher entry share: arrays and a{sv} property dictionaries.
#pragma once

#include "qel_platform_linux/dbus/bus_value.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_platform_linux {

using PropertyList = std::vector<std::pair<std::string, dbus::BusValue>>;

dbus::BusValue array_value(std::string element_signature, std::vector<dbus::BusValue> items);
// The dictionary a{sv} of the pairs, in order.
dbus::BusValue property_dict(const PropertyList& properties);
// As property_dict, keeping only the named pairs (an empty list keeps all), still in the pairs' order.
dbus::BusValue filtered_property_dict(const PropertyList& properties, const std::vector<std::string>& names);

} // namespace qel_platform_linux
