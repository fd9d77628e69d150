/*
 * Finds assets by name under "/qel/assets/" in GLib's registered resources; a failed lookup clears
 * its error and gives nullopt, so callers see only absence.
 */
#include "qel_toolkit_gtk/assets.hpp"

#include <gio/gio.h>

#include <string>

namespace qel_toolkit_gtk {

std::optional<AssetBytes> asset_lookup(std::string_view name)
{
    std::string path = "/qel/assets/" + std::string(name);
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        g_clear_error(&error);
        return std::nullopt;
    }
    return AssetBytes(bytes);
}

} // namespace qel_toolkit_gtk
