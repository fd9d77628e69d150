// The document-tabs model of a window: the tab ids in display order and the selected id, with the edits that keep
// both consistent inside one batch, so that the strip, the views and the session see an order and a selection that
// belong together. Ids are compared as texts, byte for byte. Interface thread only.
#pragma once

#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::browser {

struct TabsModel {
    qel_reactive::Signal<std::vector<std::string>> order;
    qel_reactive::Signal<std::optional<std::string>> selected;
};

// A tab's id: the number its window's counter gave it, never reused. The model above, the strip and the operations
// that act on the model carry it as its decimal text; everything else carries the number, and the text is read or
// written only through the helpers below and `text()`.
struct TabId {
    uint64_t number { 0 };
    std::string text() const;
    friend auto operator<=>(const TabId&, const TabId&) = default;
};

// Decimal digits after one optional "+", fitting in 64 bits; none for anything else ("-5", "5a", "", "+").
std::optional<TabId> parse_tab_id(std::string_view id);

// The order's texts read as tabs' ids, position for position: none where a text names no tab.
std::vector<std::optional<TabId>> tab_ids_of(std::span<const std::string> order);

// The selected id read as a tab's id: none while nothing is selected or the text names no tab.
std::optional<TabId> selected_tab_id(const TabsModel& model);
std::optional<TabId> selected_tab_id_untracked(const TabsModel& model);
// As the untracked read, and none once the model is gone: for tasks that may outlive their window.
std::optional<TabId> try_selected_tab_id_untracked(const TabsModel& model);

// Both signals under the current owner: no tabs, nothing selected.
TabsModel tabs_model_new();

// Untracked.
std::optional<size_t> tab_index_of(const TabsModel& model, std::string_view id);
// Moves the id to min(position, count - 1); writes only when the position changes. False when the id is absent.
bool move_tab_id(const TabsModel& model, std::string_view id, size_t position);
// Removes the id; a removed selected id passes the selection to the tab now at its place, else the last tab, else
// none. False when the id is absent.
bool remove_tab_id(const TabsModel& model, std::string_view id);
// `remove_tab_id`, then the chosen id selected when it is still in the order.
void tabs_model_remove_and_select(const TabsModel& model, std::string_view id, std::optional<std::string> chosen);
// Brings the order in line with the strip after a drag; ids the model lacks are skipped.
void apply_tab_order(const TabsModel& model, std::span<const std::string> ids);

} // namespace qelapp::browser

template<> struct std::hash<qelapp::browser::TabId> {
    size_t operator()(qelapp::browser::TabId id) const noexcept { return std::hash<uint64_t> {}(id.number); }
};
