/*
 * Converts menu item descriptions into toolkit menu entries and keeps an installed menu current.
 * Actions get their ids from a registrar, which decides how long an id lives. menu_items_provider
 * converts afresh at each request, whereas install_reactive_menu carries ids over from one
 * conversion to the next. It runs two linked effects: one converts the items when they or their
 * labels change, the other only patches enabled and checked states. They share the menu last
 * handed out and a list of flag sources, which has to stay in the order in which the items were
 * converted.
 */
#include "qel_pieces/menus.hpp"

#include "qel_core/menu.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"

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
        return menu::edit_command_action_id(menu::EditCommand::Cut);
    case MenuRole::Copy:
        return menu::edit_command_action_id(menu::EditCommand::Copy);
    case MenuRole::Paste:
        return menu::edit_command_action_id(menu::EditCommand::Paste);
    case MenuRole::SelectAll:
        return menu::edit_command_action_id(menu::EditCommand::SelectAll);
    case MenuRole::Undo:
        return menu::undo_redo_action_id(menu::UndoRedo::Undo);
    case MenuRole::Redo:
        return menu::undo_redo_action_id(menu::UndoRedo::Redo);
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

// Used by convert only for an item that has a standard action and no accelerator of its own. About
// and CheckForUpdates have such an action but get no shortcut here.
std::optional<MenuShortcut> default_shortcut(MenuRole role)
{
    auto with_primary = [](const char* key, bool shift = false) {
        return MenuShortcut::of(key, shift ? KeyModifier::Primary | KeyModifier::Shift : KeyModifier::Primary);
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

// Neither registrar looks at the shortcut. The parameter serves the one in install_reactive_menu,
// which finds ids by it.
ActionRegistrar registrar_of(ActionRegistration registration)
{
    if (registration == ActionRegistration::OwnerBound)
        return [](qel::SharedFn<void()> action, const std::optional<MenuShortcut>&) {
            return menu::register_owned_action_handler(std::move(action));
        };
    return [](qel::SharedFn<void()> action, const std::optional<MenuShortcut>&) {
        return menu::register_action_handler(std::move(action));
    };
}

// An item's enabled and checked states as its source gives them, so that a menu can follow them without converting
// its items again.
struct ItemFlags {
    FlagSource enabled;
    // Empty for an item that cannot be checked, which differs from one that is unchecked.
    std::optional<FlagSource> checked;
    // A standard item whose action the application has not registered stays disabled.
    bool never_enabled { false };
};

// An untracked read keeps the converting effect from running again when only a check mark changes.
tree::CheckState check_state(const std::optional<FlagSource>& checked, bool tracked)
{
    if (!checked)
        return tree::CheckState::NotCheckable;
    return (tracked ? checked->get() : checked->get_untracked()) ? tree::CheckState::Checked
                                                                 : tree::CheckState::Unchecked;
}

// Declared ahead because convert calls it for the children of a submenu, and it calls convert for
// each item.
std::vector<MenuEntry> convert_all(
    std::vector<MenuItem> items, const ActionRegistrar& registrar, std::vector<ItemFlags>* flags);

// With `flags`, the item's states are read untracked and its sources appended to them, in the order of the items.
MenuEntry convert(MenuItem item, const ActionRegistrar& registrar, std::vector<ItemFlags>* flags)
{
    // A separator adds nothing to `flags`, and a submenu adds only what its children add.
    // apply_flags passes over the same entries, which keeps the two in step.
    if (item.separator)
        return { tree::MenuSeparator {} };
    if (item.children) {
        // Titles and labels are read tracked even with `flags`, so a changed label leads to a new
        // conversion.
        tree::Submenu submenu { qel_core::text_get(item.label), {}, item.setting };
        submenu.entries = convert_all(std::move(*item.children), registrar, flags);
        return { std::move(submenu) };
    }
    tree::MenuItem entry;
    bool own_action = item.action.has_value();
    if (own_action)
        entry.action_id = registrar(std::move(*item.action), item.accelerator);
    bool enabled = flags ? item.enabled.get_untracked() : item.enabled.get();
    bool never_enabled = false;
    std::optional<MenuShortcut> shortcut = std::move(item.accelerator);
    // An item with an action of its own takes neither the standard action nor the standard
    // shortcut, though its role still supplies a missing label.
    if (!own_action && item.role != MenuRole::NotStandard) {
        std::optional<uint64_t> standard = standard_action(item.role);
        entry.action_id = standard.value_or(0);
        // Only these two roles are disabled for lack of an action; the others keep the state their
        // source gives, even with id 0. The second flag makes the disabling last, as apply_flags
        // would otherwise enable the item from its source.
        if ((item.role == MenuRole::NewWindow || item.role == MenuRole::CheckForUpdates) && entry.action_id == 0)
            enabled = false, never_enabled = true;
        // Asks whether the role has a standard action, not whether its id is nonzero, so a
        // NewWindow item disabled for lack of an action still shows its shortcut.
        if (standard && !shortcut)
            shortcut = default_shortcut(item.role);
    }
    entry.label = qel_core::text_get(item.label);
    // Items from menu_role_item arrive with an empty label and get their localized name here.
    if (entry.label.empty() && item.role != MenuRole::NotStandard)
        entry.label = menu::localize(menu::standard_item_key(item.role));
    entry.id = std::move(item.id);
    entry.shortcut = std::move(shortcut);
    entry.icon = std::move(item.icon);
    entry.enabled = enabled ? 1 : 0;
    // Without `flags` the states are read tracked, as nothing else will follow them.
    entry.checked = check_state(item.checked, flags == nullptr);
    entry.standard_kind = item.role;
    // The sources are moved out last, after both states have been read from them.
    if (flags)
        flags->push_back({ std::move(item.enabled), std::move(item.checked), never_enabled });
    return { std::move(entry) };
}

std::vector<MenuEntry> convert_all(
    std::vector<MenuItem> items, const ActionRegistrar& registrar, std::vector<ItemFlags>* flags)
{
    std::vector<MenuEntry> entries;
    entries.reserve(items.size());
    for (MenuItem& item : items)
        entries.push_back(convert(std::move(item), registrar, flags));
    return entries;
}

// Gives the items of `entries`, in the order they were converted, the states their `flags` read now (tracked).
void apply_flags(std::vector<MenuEntry>& entries, const std::vector<ItemFlags>& flags, size_t& next)
{
    // Walks depth first like convert_all, with `next` carried through the recursion. For an item,
    // a submenu of two items and a last item, the flags used are 0, then 1 and 2 inside the
    // submenu, then 3.
    for (MenuEntry& entry : entries) {
        if (auto* submenu = std::get_if<tree::Submenu>(&entry.value)) {
            apply_flags(submenu->entries, flags, next);
            continue;
        }
        auto* item = std::get_if<tree::MenuItem>(&entry.value);
        // Separators have no flags and do not advance `next`. An item beyond the end of the flags
        // keeps the state it has.
        if (!item || next >= flags.size())
            continue;
        const ItemFlags& state = flags[next++];
        // The flag is tested first, so the source of an item that stays disabled is not even read,
        // and the effect does not depend on it.
        item->enabled = !state.never_enabled && state.enabled.get() ? 1 : 0;
        item->checked = check_state(state.checked, true);
    }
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
    // convert looks at this before anything else, so the empty label is not used.
    item.separator = true;
    return item;
}

MenuItem menu_submenu(TextValue title, std::vector<MenuItem> items)
{
    return menu_item(std::move(title)).submenu(std::move(items));
}

std::vector<MenuEntry> menu_entries_from_items(std::vector<MenuItem> items, ActionRegistration registration)
{
    return menu_entries_from_items(std::move(items), registrar_of(registration));
}

std::vector<MenuEntry> menu_entries_from_items(std::vector<MenuItem> items, const ActionRegistrar& registrar)
{
    // With no flag list the states are read tracked, so a caller running inside an effect follows
    // them along with the labels.
    return convert_all(std::move(items), registrar, nullptr);
}

// A submenu gives its title and a separator an empty string. An item that cannot be checked gets
// no padding.
std::string menu_item_label(const MenuEntry& entry)
{
    if (auto* submenu = std::get_if<tree::Submenu>(&entry.value))
        return submenu->title;
    auto* item = std::get_if<tree::MenuItem>(&entry.value);
    if (!item)
        return {};
    // U+2713 and U+2002: a check mark and en spaces of the same width line the group up.
    if (item->checked == tree::CheckState::Checked)
        return "\u2713\u2002" + item->label;
    if (item->checked == tree::CheckState::Unchecked)
        return "\u2002\u2002" + item->label;
    return item->label;
}

bool menu_entry_equal(const MenuEntry& a, const MenuEntry& b)
{
    if (a.value.index() != b.value.index())
        return false;
    if (auto* x = std::get_if<tree::MenuItem>(&a.value)) {
        const auto& y = std::get<tree::MenuItem>(b.value);
        auto same_shortcut = [](const std::optional<MenuShortcut>& p, const std::optional<MenuShortcut>& q) {
            if (!p || !q)
                return !p && !q;
            return p->key == q->key && p->primary == q->primary && p->shift == q->shift && p->alt == q->alt
                && p->control == q->control;
        };
        // Action ids take part, so two conversions of the same items are equal only if the ids
        // were carried over. With new ids each time, every menu holding such actions would look
        // changed.
        return x->action_id == y.action_id && x->enabled == y.enabled && x->checked == y.checked
            && x->standard_kind == y.standard_kind && x->label == y.label && x->id == y.id
            && same_shortcut(x->shortcut, y.shortcut) && x->icon == y.icon;
    }
    if (auto* x = std::get_if<tree::Submenu>(&a.value)) {
        const auto& y = std::get<tree::Submenu>(b.value);
        return x->title == y.title && x->standard_kind == y.standard_kind && menu_entries_equal(x->entries, y.entries);
    }
    // Entries of the remaining kinds, such as separators, are equal once their kinds match.
    return true;
}

// Compares place by place, so the same entries in another order count as a change.
bool menu_entries_equal(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!menu_entry_equal(a[i], b[i]))
            return false;
    return true;
}

qel_core::tree::MenuFn menu_items_provider(MenuItemsSource items, FlagSource enabled)
{
    // Shared by the copies of the returned function, so that any of them can dispose what the
    // opening before left behind.
    struct Provider {
        MenuItemsSource items;
        FlagSource enabled;
        // The owner current when the provider was made. Once it is gone the menu is empty.
        qel_reactive::NodeKey build_owner;
        std::optional<qel_reactive::NodeKey> previous;
    };
    auto provider = std::make_shared<Provider>(
        Provider { std::move(items), std::move(enabled), qel_reactive::current_owner(), std::nullopt });
    return [provider]() -> std::vector<MenuEntry> {
        // The owner is tested first, so that the enabled source is not read after its scope is
        // gone. Both early returns leave the state of the last opening in place, to be disposed by
        // the next enabled opening or with the menu.
        if (!qel_reactive::owner_is_alive(provider->build_owner) || !provider->enabled.get())
            return {};
        if (std::optional<qel_reactive::NodeKey> previous = std::exchange(provider->previous, std::nullopt))
            qel_reactive::dispose_owner(*previous);
        // A child of the menu's own owner, not of whatever is current when the toolkit asks: the last opening's
        // state goes with the menu.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(provider->build_owner);
        provider->previous = owner;
        // What the source creates while producing the items belongs to this opening, not to the
        // menu as a whole.
        return qel_reactive::with_owner(owner, [&] {
            std::vector<MenuItem> produced = std::visit(
                [](const auto& source) -> std::vector<MenuItem> {
                    // A fixed list is copied, so that it is still whole at the next opening.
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

namespace {

// Action ids kept from one version of a menu to the next, each running the action of the item that has it now: one id
// per shortcut, and one per place of an item without a shortcut (counted in tree order). A shortcut stays with its id:
// the toolkit binds it to the id, and a window keeps the binding it was shown even once the id stands for another
// item (one more recently closed tab would move every later item of its menu on by one place).
struct StableAction {
    uint64_t id { 0 };
    // The registered handler calls through this cell, so replacing its content changes what the id
    // does without registering it again.
    std::shared_ptr<qel::SharedFn<void()>> action;
};
struct StableActions {
    // The index is the item's place among those with an action of their own and no shortcut,
    // counted from 0.
    std::vector<StableAction> placed;
    // A shortcut can occur more than once here, if several items of one menu use it.
    std::vector<std::pair<MenuShortcut, StableAction>> keyed;

    std::vector<uint64_t> ids() const
    {
        std::vector<uint64_t> all;
        for (const StableAction& kept : placed)
            all.push_back(kept.id);
        for (const auto& [shortcut, kept] : keyed)
            all.push_back(kept.id);
        return all;
    }
};

bool same_keys(const MenuShortcut& a, const MenuShortcut& b)
{
    return a.key == b.key && a.primary == b.primary && a.shift == b.shift && a.alt == b.alt && a.control == b.control;
}

StableAction new_stable_action(qel::SharedFn<void()> action)
{
    auto cell = std::make_shared<qel::SharedFn<void()>>(std::move(action));
    // Registered without an owner, so the id lasts until it is passed to action_remove_all, either
    // when a conversion no longer uses it or when the menu is torn down.
    return { menu::register_action_handler([cell] { (*cell)(); }), cell };
}

std::vector<MenuItem> produce(const MenuItemsSource& items)
{
    if (auto* fixed = std::get_if<std::vector<MenuItem>>(&items))
        return *fixed;
    return std::get<1>(items)();
}

} // namespace

void install_reactive_menu(
    ReactiveMenuSlot& slot, MenuItemsSource items, qel::SharedFn<void(std::vector<MenuEntry>)> consumer)
{
    // The slot is emptied before the disposal, whose cleanup also removes the action ids of the
    // menu installed before.
    if (std::optional<qel_reactive::NodeKey> previous = std::exchange(slot.owner, std::nullopt))
        qel_reactive::dispose_owner(*previous);
    // A child of the root, so the menu outlives the scope that installs it and ends when the slot
    // is installed again.
    qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
    slot.owner = owner;
    auto stable = std::make_shared<StableActions>();
    qel_reactive::add_owner_cleanup(owner, [stable] {
        // The cleanup can also run when the core state is no longer available, and then there is
        // nothing to remove the ids from.
        if (qel_core::core_state_available())
            menu::action_remove_all(stable->ids());
    });
    // The menu last handed and the state sources of its items. The items are converted again when they or their labels
    // change; their enabled and checked states, which change far more often (a page's load turns Stop on and off),
    // are followed on their own and only patched into the menu handed last.
    struct Shown {
        // Empty until the first conversion; the state effect does nothing before that.
        std::optional<std::vector<MenuEntry>> last;
        std::vector<ItemFlags> flags;
    };
    auto shown = std::make_shared<Shown>();
    qel_reactive::with_owner(owner, [&] {
        // Counts conversions. Its value is not used; a change makes the state effect run again and
        // subscribe to the new items' sources.
        qel_reactive::Signal<uint64_t> converted = qel_reactive::create_signal<uint64_t>(0);
        qel_reactive::create_effect(
            [items = std::move(items), consumer, stable, shown, converted]() mutable {
                // Labels of standard items follow the locale.
                qel_localization::current_locale().get();
                size_t used = 0;
                // One mark for each stored shortcut, so that two items with the same shortcut in
                // one menu get an id each instead of the second taking over the first one's
                // action.
                std::vector<bool> keyed_used(stable->keyed.size(), false);
                ActionRegistrar registrar
                    = [&](qel::SharedFn<void()> action, const std::optional<MenuShortcut>& shortcut) -> uint64_t {
                    if (shortcut) {
                        for (size_t i = 0; i < stable->keyed.size(); ++i) {
                            if (!keyed_used[i] && same_keys(stable->keyed[i].first, *shortcut)) {
                                keyed_used[i] = true;
                                *stable->keyed[i].second.action = std::move(action);
                                return stable->keyed[i].second.id;
                            }
                        }
                        stable->keyed.emplace_back(*shortcut, new_stable_action(std::move(action)));
                        // Grows along with the stored list, so that an index means the same
                        // shortcut in both.
                        keyed_used.push_back(true);
                        return stable->keyed.back().second.id;
                    }
                    // The third item without a shortcut gets place 2, and takes over the id there
                    // if the menu before had at least three such items.
                    size_t at = used++;
                    if (at < stable->placed.size()) {
                        *stable->placed[at].action = std::move(action);
                        return stable->placed[at].id;
                    }
                    stable->placed.push_back(new_stable_action(std::move(action)));
                    return stable->placed.back().id;
                };
                std::vector<ItemFlags> flags;
                std::vector<MenuEntry> entries = convert_all(produce(items), registrar, &flags);
                // Replaced before the signal is raised, because the state effect reads these flags
                // when it runs.
                shown->flags = std::move(flags);
                // The states' own effect follows the sources of these items from now on.
                qel_reactive::untrack([&] { converted.update([](uint64_t& count) { ++count; }); });
                std::vector<uint64_t> unused;
                // Places beyond those used have no item any more: with five kept and three used,
                // the ids at 3 and 4 are removed.
                for (size_t i = used; i < stable->placed.size(); ++i)
                    unused.push_back(stable->placed[i].id);
                stable->placed.resize(std::min(used, stable->placed.size()));
                // From back to front, so that an erase does not move entries still to be looked
                // at.
                for (size_t i = keyed_used.size(); i-- > 0;) {
                    if (!keyed_used[i]) {
                        unused.push_back(stable->keyed[i].second.id);
                        stable->keyed.erase(stable->keyed.begin() + std::ptrdiff_t(i));
                    }
                }
                if (!unused.empty())
                    menu::action_remove_all(unused);
                // The actions behind the kept ids have been replaced by now, so an equal menu need
                // not be handed over again even if its items run other functions.
                if (shown->last && menu_entries_equal(*shown->last, entries))
                    return;
                // Untracked, so that what the consumer reads does not become a source of this
                // menu.
                qel_reactive::untrack([&] { consumer(entries); });
                shown->last = std::move(entries);
            },
            0);
        qel_reactive::create_effect(
            [consumer = std::move(consumer), shown, converted] {
                converted.get();
                if (!shown->last)
                    return;
                // A copy is patched, so that it can be compared with the menu the consumer has.
                std::vector<MenuEntry> entries = *shown->last;
                size_t next = 0;
                // These reads also renew the effect's subscriptions, so they are needed even when
                // the result turns out equal.
                apply_flags(entries, shown->flags, next);
                if (menu_entries_equal(*shown->last, entries))
                    return;
                qel_reactive::untrack([&] { consumer(entries); });
                // Kept as the last menu, so that the converting effect later compares with what
                // the consumer was really given.
                shown->last = std::move(entries);
            },
            0);
    });
}

} // namespace qel_pieces
