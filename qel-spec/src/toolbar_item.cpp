/*
 * Edits the caller's list of toolbar items in place: change one, insert one or take one out. Items
 * are found by a linear search on their id, and the first match wins if an id occurs twice. An
 * update reports whether it fitted the item, and a refused one leaves the list as it was.
 */
#include "qel_spec/toolbar_item.hpp"

#include <algorithm>

namespace qel_spec {

namespace {

auto find_item(std::vector<ToolbarItemSpec>& items, std::string_view id)
{
    return std::find_if(items.begin(), items.end(), [&](const ToolbarItemSpec& item) { return item.id == id; });
}

} // namespace

bool apply_item_update(const ToolbarItemUpdate& update, std::vector<ToolbarItemSpec>& items)
{
    auto it = find_item(items, update.id);
    if (it == items.end())
        return false;
    ToolbarItemSpec& item = *it;
    // Shared by the four changes that need a search item; null means the item is of another kind,
    // and those changes are refused.
    auto* search = std::get_if<toolbar_kind::Search>(&item.kind);
    return std::visit(
        [&](const auto& change) -> bool {
            using C = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<C, toolbar_update::Focus>) {
                // Nothing is stored for focus; the result just tells the caller whether the item
                // is a search one.
                return search != nullptr;
            } else if constexpr (std::is_same_v<C, toolbar_update::SetText>) {
                if (!search)
                    return false;
                search->text = change.text;
                return true;
            } else if constexpr (std::is_same_v<C, toolbar_update::SetOn>) {
                auto* toggle = std::get_if<toolbar_kind::Toggle>(&item.kind);
                if (!toggle)
                    return false;
                toggle->on = change.on;
                return true;
            } else if constexpr (std::is_same_v<C, toolbar_update::Select>) {
                auto* segmented = std::get_if<toolbar_kind::Segmented>(&item.kind);
                // With three segments, 2 is the highest index taken; with none, every index is
                // refused.
                if (!segmented || change.index >= segmented->segments.size())
                    return false;
                segmented->selected = change.index;
                return true;
            } else if constexpr (std::is_same_v<C, toolbar_update::SetEnabled>) {
                item.enabled = change.enabled;
                return true;
            } else if constexpr (std::is_same_v<C, toolbar_update::SetList>) {
                if (!search)
                    return false;
                search->list = change.list;
                return true;
            } else if constexpr (std::is_same_v<C, toolbar_update::SetLabel>) {
                item.label = change.label;
                item.tooltip = change.tooltip;
                return true;
            } else {
                // This branch takes whatever alternative isn't named above, so a new one without a
                // placeholder member fails to compile here.
                if (!search)
                    return false;
                search->placeholder = change.placeholder;
                return true;
            }
        },
        update.change);
}

void insert_item_at(std::vector<ToolbarItemSpec>& items, size_t index, ToolbarItemSpec spec)
{
    // Comparing first keeps begin() + index in range: index 9 in a list of 3 appends.
    auto position = index >= items.size() ? items.end() : items.begin() + static_cast<std::ptrdiff_t>(index);
    items.insert(position, std::move(spec));
}

std::optional<ToolbarItemSpec> remove_item_by_id(std::vector<ToolbarItemSpec>& items, std::string_view id)
{
    auto it = find_item(items, id);
    if (it == items.end())
        return std::nullopt;
    // The item is moved out before erase, which destroys or overwrites its slot.
    ToolbarItemSpec removed = std::move(*it);
    items.erase(it);
    return removed;
}

} // namespace qel_spec
