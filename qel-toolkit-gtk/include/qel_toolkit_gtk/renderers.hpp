// The renderer registry: node kinds the backend does not build itself are realised, updated, measured and unmounted
// by the entry registered under the kind's name. Entries come from the one link-time table of renderers.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/tree/node_kinds.hpp"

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

// A renderer's kind bound to its realisation: `build(const K::Props&, node_word)` makes the widget and `update` is
// called with each of the kind's values (one overload per value type). Props of another type are a programming error
// of the piece that made the node and stop with "qel renderer: props are not " and the type's name; values of another
// type are dropped.
template<qel_core::tree::NodeKind K, typename Build, typename Update>
RendererEntry typed_renderer_entry(
    Build build, Update update, decltype(RendererEntry::measure) measure, decltype(RendererEntry::unmount) unmount)
{
    using Props = typename K::Props;
    RendererEntry entry;
    entry.name = std::string(K::name);
    entry.build = [build = std::move(build)](qel::ErasedRef props, uint64_t node_word) -> GtkWidget* {
        if (const Props* typed = qel_core::tree::kind_props<K>(props))
            return build(*typed, node_word);
        qel::panic("qel renderer: props are not " + std::string(qel::TypeName<Props>::value));
    };
    entry.update = [update = std::move(update)](GtkWidget* widget, qel::ErasedBox& value) {
        qel_core::tree::visit_update<typename K::Updates>(value, [&](const auto& typed) { update(widget, typed); });
    };
    entry.measure = std::move(measure);
    entry.unmount = std::move(unmount);
    return entry;
}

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
