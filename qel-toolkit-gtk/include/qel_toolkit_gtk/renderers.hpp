// The renderer registry: node kinds the backend does not build itself are realised, updated, measured and unmounted
// by the entry registered under the kind's name. Entries come from the one link-time table of renderers.
#pragma once

#include "qel_base/erased.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qel_toolkit_gtk {

struct RendererEntry {
    std::string name;
    std::function<GtkWidget*(qel::ErasedRef props, uint64_t node_word)> build;
    std::function<void(GtkWidget* widget, qel::ErasedBox& update)> update;
    // The layout's proposal: an optional width and an optional height; a renderer that sizes by its content
    // ignores the height, one that takes the space it is offered (a web view) answers both.
    std::function<std::pair<double, double>(
        GtkWidget* widget, std::optional<double> width, std::optional<double> height)>
        measure;
    std::function<void(GtkWidget* widget)> unmount; // may be empty
};

using RendererFactory = RendererEntry (*)();

struct RendererRegistry {
    std::unordered_map<std::string, RendererEntry> entries;
    const RendererEntry* find(std::string_view name) const
    {
        auto it = entries.find(std::string(name));
        return it == entries.end() ? nullptr : &it->second;
    }
};

// The program's renderer table, in table order; the application links it (empty until renderers exist).
std::span<const RendererFactory> renderer_table();

// Loads the resource bundle named by QEL_GRESOURCE (quietly skipped when missing) and gathers the table's entries;
// a name registered twice keeps the later entry and is reported.
RendererRegistry collect_renderers(std::span<const RendererFactory> table);

} // namespace qel_toolkit_gtk
