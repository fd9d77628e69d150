// Split-view props for the navigation tests: one group of rows "Row <id>" read from `rows`, selection bound to
// `selection`, and a fallback page that records which row it was built for in `built`.
#pragma once

#include "qel_core/text_value.hpp"
#include "qel_pieces/nav/split.hpp"
#include "qel_reactive/signal.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_pieces::testing {

inline nav::NavSplitProps split_rows_props(qel_reactive::Signal<std::optional<std::string>> selection,
    qel_reactive::Signal<std::vector<std::string>> rows, std::shared_ptr<std::vector<std::string>> built,
    std::optional<nav::NavPresentation> presentation)
{
    nav::NavSplitProps props;
    props.selection = selection;
    props.presentation = presentation;
    props.entries.emplace_back(nav::NavGroup([rows] {
        std::vector<nav::NavEntry> entries;
        for (const std::string& id : rows.get()) {
            nav::NavEntry entry;
            entry.row.id = id;
            entry.row.label = qel_core::text_fixed("Row " + id);
            entries.push_back(std::move(entry));
        }
        return entries;
    }));
    props.fallback = [built](const std::optional<std::string>& id) {
        built->push_back(id.value_or(""));
        return nav::nav_empty_page();
    };
    return props;
}

} // namespace qel_pieces::testing
