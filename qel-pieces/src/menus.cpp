#include "qel_pieces/menus.hpp"

#include "qel_core/menu.hpp"
#include "qel_reactive/owner.hpp"

#include <memory>

namespace qel_pieces {

namespace menu = qel_core::menu;
namespace tree = qel_core::tree;

namespace {

// The action a standard item runs when it has none of its own; none for roles without one, 0 while the application
// has not registered the action.
std::optional<uint64_t> standard_action(MenuRole role)
{
    switch (role) {
    case MenuRole::Cut:
    case MenuRole::Copy:
    case MenuRole::Paste:
    case MenuRole::SelectAll:
        return menu::edit_command_action_id(uint8_t(role));
    case MenuRole::Undo:
        return menu::undo_redo_action_id(0);
    case MenuRole::Redo:
        return menu::undo_redo_action_id(1);
    case MenuRole::About:
        return menu::registered_actions().about;
    case MenuRole::Preferences:
        return menu::registered_actions().preferences;
    case MenuRole::NewWindow:
        return menu::registered_actions().fourth;
    case MenuRole::CheckForUpdates:
        return menu::registered_actions().update_check;
    default:
        return std::nullopt;
    }
}

std::optional<MenuShortcut> default_shortcut(MenuRole role)
{
    auto with_primary = [](const char* key, bool shift = false) {
        return MenuShortcut { key, true, shift, false, false };
    };
    switch (role) {
    case MenuRole::Cut:
        return with_primary("x");
    case MenuRole::Copy:
        return with_primary("c");
    case MenuRole::Paste:
        return with_primary("v");
    case MenuRole::SelectAll:
        return with_primary("a");
    case MenuRole::Undo:
        return with_primary("z");
    case MenuRole::Redo:
        return with_primary("z", true);
    case MenuRole::Preferences:
        return with_primary(",");
    case MenuRole::NewWindow:
        return with_primary("n");
    default:
        return std::nullopt;
    }
}

uint64_t register_action(qel::SharedFn<void()> action, ActionRegistration registration)
{
    return registration == ActionRegistration::OwnerBound ? menu::register_owned_action_handler(std::move(action))
                                                          : menu::register_action_handler(std::move(action));
}

MenuEntry convert(MenuItem item, ActionRegistration registration)
{
    if (item.separator)
        return { tree::MenuSeparator {} };
    if (item.children) {
        tree::Submenu submenu { qel_core::text_get(item.label), {}, item.setting };
        submenu.entries = menu_entries_from_items(std::move(*item.children), registration);
        return { std::move(submenu) };
    }
    tree::MenuItem entry;
    bool own_action = item.action.has_value();
    if (own_action)
        entry.action_id = register_action(std::move(*item.action), registration);
    bool enabled = item.enabled.get();
    std::optional<MenuShortcut> shortcut = std::move(item.accelerator);
    if (!own_action && item.role != MenuRole::None) {
        std::optional<uint64_t> standard = standard_action(item.role);
        entry.action_id = standard.value_or(0);
        if ((item.role == MenuRole::NewWindow || item.role == MenuRole::CheckForUpdates) && entry.action_id == 0)
            enabled = false;
        if (standard && !shortcut)
            shortcut = default_shortcut(item.role);
    }
    entry.label = qel_core::text_get(item.label);
    if (entry.label.empty() && item.role != MenuRole::None)
        entry.label = menu::localize(menu::standard_item_key(menu::StandardItem(uint8_t(item.role))));
    entry.id = std::move(item.id);
    entry.shortcut = std::move(shortcut);
    entry.icon = std::move(item.icon);
    entry.enabled = enabled ? 1 : 0;
    entry.checked = item.checked ? (item.checked->get() ? 1 : 0) : 2;
    entry.standard_kind = uint8_t(item.role);
    return { std::move(entry) };
}

} // namespace

MenuItem menu_item(TextValue label)
{
    MenuItem item;
    item.label = std::move(label);
    return item;
}

MenuItem menu_item(LocalizedText label)
{
    return menu_item(localized(std::move(label)));
}

MenuItem menu_role_item(MenuRole role)
{
    MenuItem item = menu_item(qel_core::text_fixed(""));
    item.role = role;
    return item;
}

MenuItem menu_separator()
{
    MenuItem item = menu_item(qel_core::text_fixed(""));
    item.separator = true;
    return item;
}

MenuItem menu_submenu(TextValue title, std::vector<MenuItem> items)
{
    return menu_item(std::move(title)).submenu(std::move(items));
}

std::vector<MenuEntry> menu_entries_from_items(std::vector<MenuItem> items, ActionRegistration registration)
{
    std::vector<MenuEntry> entries;
    entries.reserve(items.size());
    for (MenuItem& item : items)
        entries.push_back(convert(std::move(item), registration));
    return entries;
}

qel_core::tree::MenuFn menu_items_provider(MenuItemsSource items, FlagSource enabled)
{
    struct Provider {
        MenuItemsSource items;
        FlagSource enabled;
        qel_reactive::NodeKey build_owner;
        std::optional<qel_reactive::NodeKey> previous;
    };
    auto provider = std::make_shared<Provider>(
        Provider { std::move(items), std::move(enabled), qel_reactive::current_owner(), std::nullopt });
    return [provider]() -> std::vector<MenuEntry> {
        if (!qel_reactive::owner_is_alive(provider->build_owner) || !provider->enabled.get())
            return {};
        if (std::optional<qel_reactive::NodeKey> previous = std::exchange(provider->previous, std::nullopt))
            qel_reactive::dispose_owner(*previous);
        // A child of the menu's own owner, not of whatever is current when the toolkit asks: the last opening's
        // state goes with the menu.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(provider->build_owner);
        provider->previous = owner;
        return qel_reactive::with_owner(owner, [&] {
            std::vector<MenuItem> produced = std::visit(
                [](const auto& source) -> std::vector<MenuItem> {
                    if constexpr (std::is_same_v<std::decay_t<decltype(source)>, std::vector<MenuItem>>)
                        return source;
                    else
                        return source();
                },
                provider->items);
            return menu_entries_from_items(std::move(produced));
        });
    };
}

} // namespace qel_pieces
