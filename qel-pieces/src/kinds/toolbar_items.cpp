#include "qel_pieces/kinds/toolbar_items.hpp"

#include "qel_core/tree/ops.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_pieces {

ToolbarItem toolbar_item_new(std::string_view id, std::string_view label)
{
    return ToolbarItem { std::string(id), std::string(label), std::nullopt, std::nullopt };
}

ToolbarItem sidebar_toggle_item(qel_core::tree::NodeId split_view)
{
    std::string label = qel_reactive::untrack([] {
        return qel_localization_ui::localized_text_resolve(
            qel_localization_ui::localized_text_new("qel_toggle_sidebar"));
    });
    ToolbarItem item = toolbar_item_new("qel::sidebar_toggle", label);
    item.symbol = 20;
    return std::move(item).on_activate([split_view] { qel_core::tree::tree_toggle_sidebar(split_view); });
}

ActionItem action_item(TextValue label, uint8_t symbol)
{
    ActionItem item;
    item.label = std::move(label);
    item.symbol = symbol;
    return item;
}

} // namespace qel_pieces
