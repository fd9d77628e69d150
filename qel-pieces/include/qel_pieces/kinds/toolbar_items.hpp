// The builder records of one toolbar item and of one action in a group, each with an action slot: when the toolbar
// is built the action is registered under a fresh action id (an item without one gets 0), and the toolbar's report
// of that id runs it. Also the prebuilt item that shows or hides a split navigation's sidebar.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_pieces/texts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qel_pieces {

struct ToolbarItem {
    std::string id;
    std::string label;
    std::optional<uint8_t> symbol;
    std::optional<qel::SharedFn<void()>> action;

    template<typename F> ToolbarItem on_activate(F action) &&
    {
        this->action = qel::SharedFn<void()>(std::move(action));
        return std::move(*this);
    }
};

ToolbarItem toolbar_item_new(std::string_view id, std::string_view label);

// "qel::sidebar_toggle", labelled in the current locale, symbol 20; shows or hides the sidebar of that node.
ToolbarItem sidebar_toggle_item(qel_core::tree::NodeId split_view);

// One action of a group record; a new item's action does nothing.
struct ActionItem {
    TextValue label;
    qel::SharedFn<void()> action = [] {};
    uint8_t symbol { 0 };

    template<typename F> ActionItem on_activate(F action) &&
    {
        this->action = qel::SharedFn<void()>(std::move(action));
        return std::move(*this);
    }
};

ActionItem action_item(TextValue label, uint8_t symbol);

} // namespace qel_pieces
