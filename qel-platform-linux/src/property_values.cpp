/*
 * Builds the array and dictionary values used in D-Bus replies and signals. A property list
 * becomes an array of string-to-variant entries in list order, optionally limited to certain
 * names.
 */
#include "qel_platform_linux/property_values.hpp"

#include <algorithm>

namespace qel_platform_linux {

using dbus::BusValue;

// The element signature is passed separately because an empty array has no item to take its type
// from.
BusValue array_value(std::string element_signature, std::vector<BusValue> items)
{
    return BusValue::array(std::move(element_signature), std::move(items));
}

// An empty name list means no filter, so all properties are kept. Requested names that don't exist
// are skipped silently: asking for "a" and "x" from "a" and "b" yields just "a".
BusValue filtered_property_dict(const PropertyList& properties, const std::vector<std::string>& names)
{
    std::vector<BusValue> entries;
    for (const auto& [name, value] : properties) {
        if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end())
            continue;
        entries.push_back(BusValue::dict_entry(BusValue::string(name), BusValue::variant(value)));
    }
    return BusValue::array("{sv}", std::move(entries));
}

BusValue property_dict(const PropertyList& properties)
{
    return filtered_property_dict(properties, {});
}

} // namespace qel_platform_linux
