// Toolbar items as pieces declare them, and their mounting into the window's bar: each item becomes the toolbar
// core's item (texts resolved untracked, its action or toolbar handler registered), the group is registered as one
// toolbar that lives as long as the owner current at the mount, and effects keep reactive states, enabled flags,
// labels and tooltips current in the bar. A computed group is produced again, under a fresh owner, whenever what it
// read changes. Also the action items of a group record and the prebuilt item that shows or hides a split
// navigation's sidebar. Never reaches the toolkit except through the toolbar core.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/toolbar_records.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/binding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qel_pieces {

// A value bound in both directions: a signal holding the shared binding of the signal that has the value.
template<typename T> using Binding = qel_reactive::Signal<qel_reactive::BindingRef<T>>;

struct ChoiceOption {
    TextValue title;
    std::optional<Icon> icon;
};

namespace toolbar_item_kind {
struct Button { };
struct Choice {
    std::vector<ChoiceOption> options;
    Binding<uint64_t> selection;
};
struct BoundToggle {
    Binding<bool> state;
};
// The state is owned elsewhere; the item only reads it.
struct Toggle {
    qel::SharedFn<bool()> is_on;
};
struct Menu {
    std::vector<MenuItem> entries;
};
// Shown as dimmed text.
struct Label { };
struct Separator { };
} // namespace toolbar_item_kind

using ToolbarItemKind
    = std::variant<toolbar_item_kind::Button, toolbar_item_kind::Choice, toolbar_item_kind::BoundToggle,
        toolbar_item_kind::Toggle, toolbar_item_kind::Menu, toolbar_item_kind::Label, toolbar_item_kind::Separator>;

struct ToolbarItem {
    // Unique within its window's bar; addresses every later update of the item.
    std::string id;
    // Absent: the empty text.
    std::optional<TextValue> label;
    // Absent: the bar shows the label as the tooltip.
    std::optional<TextValue> tooltip;
    // Shown in place of the label, which then serves as the tooltip when there is none.
    std::optional<Icon> icon;
    ToolbarItemKind kind;
    FlagSource enabled = FlagSource::fixed(true);
    std::optional<qel::SharedFn<void()>> handler;
    // Carried into the core item's presentation; the toolkit does not read them.
    uint8_t flag_a { 0 };
    uint8_t flag_b { 0 };
    qel_core::toolbar::ToolbarPlacement placement { qel_core::toolbar::ToolbarPlacement::Trailing };

    // Builder methods: each sets one field and hands the item back.
    template<typename F> ToolbarItem on_activate(F action) &&
    {
        handler = qel::SharedFn<void()>(std::move(action));
        return std::move(*this);
    }
    ToolbarItem with_label(TextValue text) &&
    {
        label = std::move(text);
        return std::move(*this);
    }
    ToolbarItem with_tooltip(TextValue text) &&
    {
        tooltip = std::move(text);
        return std::move(*this);
    }
    ToolbarItem with_icon(Icon value) &&
    {
        icon = std::move(value);
        return std::move(*this);
    }
    ToolbarItem with_enabled(bool value) &&
    {
        enabled = FlagSource::fixed(value);
        return std::move(*this);
    }
    template<typename F> ToolbarItem enabled_fn(F predicate) &&
    {
        enabled = FlagSource::computed(qel::SharedFn<bool()>(std::move(predicate)));
        return std::move(*this);
    }
    ToolbarItem with_placement(qel_core::toolbar::ToolbarPlacement value) &&
    {
        placement = value;
        return std::move(*this);
    }
    ToolbarItem with_flags(uint8_t a, uint8_t b) &&
    {
        flag_a = a;
        flag_b = b;
        return std::move(*this);
    }
};

// An item with every other field at its default: no label, tooltip or icon, enabled, no handler, flags and
// placement 0.
ToolbarItem toolbar_item(std::string_view id, ToolbarItemKind kind);
// A button labelled with the fixed text.
ToolbarItem toolbar_item_new(std::string_view id, std::string_view label);

// "qel::sidebar_toggle", labelled in the current locale, symbol 20; shows or hides the sidebar of that node.
ToolbarItem sidebar_toggle_item(qel_core::tree::NodeId split_view);

// What a mount receives: a fixed list in bar order, or a callable producing it.
using ToolbarItems = std::variant<std::vector<ToolbarItem>, qel::SharedFn<std::vector<ToolbarItem>()>>;

// The node whose window bar the items go to; none: the innermost toolbar scope's window, else the current window.
using ToolbarHost = std::optional<qel_core::tree::NodeId>;

// The core items of a list, one per item in order, with their handlers registered (menu entries bound to the current
// owner). The effects that keep reactive states current are returned unstarted: `start_item_effects` creates them
// under the current owner once the items are stored in the bar, so their first updates reach them.
struct ConvertedItems {
    std::vector<qel_core::toolbar::ToolbarItem> items;
    std::vector<std::move_only_function<void()>> effects;
};
ConvertedItems toolbar_build_items(std::vector<ToolbarItem> items, ToolbarHost host, uint8_t scope_flag);
void start_item_effects(ConvertedItems& converted);

// Must be called inside a reactive owner: the toolbar is removed when that owner is disposed (at once, when it is
// already gone by the end of the mount). Answers the toolbar's id.
uint64_t toolbar_mount_items(ToolbarHost host, ToolbarItems items);

// One action of a group record; a new item's action does nothing.
struct ActionItem {
    TextValue label;
    qel::SharedFn<void()> action = [] {};
    qel_spec::Symbol symbol { qel_spec::Symbol::Add };

    template<typename F> ActionItem on_activate(F action) &&
    {
        this->action = qel::SharedFn<void()>(std::move(action));
        return std::move(*this);
    }
};

ActionItem action_item(TextValue label, qel_spec::Symbol symbol);

} // namespace qel_pieces
