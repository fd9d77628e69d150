// Menus as pieces describe them: the builder record of one menu item, its conversion into the tree's menu entries
// (registering each item's action, filling in a standard role's label, action and default shortcut), and the provider
// a menu button or a context menu registers, which produces its entries anew at every opening under an owner of its
// own. Actions are registered bound to an owner, so the ids of an earlier opening are released with it instead of
// piling up in the action table.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/node_key.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_pieces {

using qel_core::tree::KeyModifier;
using qel_core::tree::KeyModifiers;
using qel_core::tree::MenuEntry;
using qel_core::tree::MenuShortcut;

// The standard item a menu item stands for.
using MenuRole = qel_core::tree::StandardItem;

struct MenuItem {
    // Absent: the item is not checkable.
    std::optional<FlagSource> checked;
    // Carried into the entry as its identifier.
    std::optional<std::string> id;
    TextValue label;
    std::optional<MenuShortcut> accelerator;
    // Present: the item is a submenu of these.
    std::optional<std::vector<MenuItem>> children;
    // None, a built-in symbol, or an image asset name.
    std::variant<std::monostate, qel_spec::Symbol, std::string> icon;
    FlagSource enabled = FlagSource::fixed(true);
    std::optional<qel::SharedFn<void()>> action;
    bool separator { false };
    // Carried into a submenu entry.
    qel_core::tree::MenuKind setting { qel_core::tree::MenuKind::NotStandard };
    MenuRole role { MenuRole::NotStandard };

    // Builder methods: each replaces one slot and hands the item back.
    template<typename F> MenuItem on_activate(F action) &&
    {
        this->action = qel::SharedFn<void()>(std::move(action));
        return std::move(*this);
    }
    MenuItem submenu(std::vector<MenuItem> items) &&
    {
        children = std::move(items);
        return std::move(*this);
    }
    // Makes the item checkable.
    template<typename F> MenuItem item_checked_fn(F predicate) &&
    {
        checked = FlagSource::computed(qel::SharedFn<bool()>(std::move(predicate)));
        return std::move(*this);
    }
    template<typename F> MenuItem item_enabled_fn(F predicate) &&
    {
        enabled = FlagSource::computed(qel::SharedFn<bool()>(std::move(predicate)));
        return std::move(*this);
    }
    MenuItem identifier(std::string_view text) &&
    {
        id = std::string(text);
        return std::move(*this);
    }
    MenuItem symbol_icon(qel_spec::Symbol symbol) &&
    {
        icon = symbol;
        return std::move(*this);
    }
    // The item's own shortcut; a standard item with one gets no default.
    MenuItem shortcut(std::string_view key, KeyModifiers modifiers) &&
    {
        accelerator = MenuShortcut::of(key, modifiers);
        return std::move(*this);
    }
};

MenuItem menu_item(TextValue label);
MenuItem menu_item(LocalizedText label);
// A standard item: an empty label shows the role's own, and without an action of its own the item runs the role's.
MenuItem menu_role_item(MenuRole role);
MenuItem menu_separator();
MenuItem menu_submenu(TextValue title, std::vector<MenuItem> items);

// How a converted item's action gets its id: `register_owned_action_handler` (released with the current owner) or
// the plain `register_action_handler`.
enum class ActionRegistration : uint8_t {
    OwnerBound = 0,
    Plain = 1,
};

// Converts the items in order (each text and flag read in the current tracking scope), registering their actions.
std::vector<MenuEntry> menu_entries_from_items(
    std::vector<MenuItem> items, ActionRegistration registration = ActionRegistration::OwnerBound);

// Gives the action of each item that has one its id, called once per such item in tree order (depth first), with the
// item's shortcut.
using ActionRegistrar = std::function<uint64_t(
    qel::SharedFn<void()> action, const std::optional<qel_core::tree::MenuShortcut>& shortcut)>;
std::vector<MenuEntry> menu_entries_from_items(std::vector<MenuItem> items, const ActionRegistrar& registrar);

// The label a menu shows for an item: a checked item gets "✓" and an en space before it, an unchecked item of a
// checkable group two en spaces, so that a group's labels line up; a submenu shows its title.
std::string menu_item_label(const MenuEntry& entry);

// Same kinds and, pairwise, the same texts, action ids, flags, shortcuts and icons (an item's extra texts are not
// compared).
bool menu_entries_equal(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);
bool menu_entry_equal(const MenuEntry& a, const MenuEntry& b);

// A menu's items: fixed (copied at each opening), or produced by a callable at each opening.
using MenuItemsSource = std::variant<std::vector<MenuItem>, qel::SharedFn<std::vector<MenuItem>()>>;

// The provider a menu registers with the tree. At each opening while `enabled` holds: the owner of the previous
// opening is disposed (its signals, effects and action ids go with it), a new child of the owner current now is
// made, and the items are produced and converted with it current. A disabled menu answers no entries and keeps the
// previous opening's owner. Once the owner current now is disposed the menu answers no entries.
qel_core::tree::MenuFn menu_items_provider(MenuItemsSource items, FlagSource enabled);

// Where a reactive menu keeps the owner of its current version.
struct ReactiveMenuSlot {
    std::optional<qel_reactive::NodeKey> owner;
};

// Keeps a converted menu current: the previous menu of the slot is disposed, and under a new child of the root owner
// an effect converts the items whenever they or the locale change and hands the consumer every version that differs
// from the last one handed. Each item keeps its action id from one version to the next (the id runs the action of
// the item now at its place), so an unchanged menu converts to an equal one; ids no longer used are released, and
// all of them with the slot's next menu. The items' enabled and checked states are followed on their own: a change of
// one hands the menu with the new state without converting the items again.
void install_reactive_menu(
    ReactiveMenuSlot& slot, MenuItemsSource items, qel::SharedFn<void(std::vector<MenuEntry>)> consumer);

} // namespace qel_pieces
