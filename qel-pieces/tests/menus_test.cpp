/*
 * Checks what menu_entries_from_items makes of items and how long the result stays registered. A
 * standard role fills in label, action and shortcut, an item's own values take precedence, and
 * separators and submenus use up no action id. The last test goes through menu_items_provider,
 * whose function builds a menu per call and replaces the state of the call before. The tests run
 * inside run_fresh, and those that need registered actions or signals set them up before
 * converting.
 */
#include "qel_core/menu.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
namespace tree = qel_core::tree;
namespace menu = qel_core::menu;

namespace {

// Throws if the entry is a separator or a submenu. The reference is valid only while the entry
// lives.
const tree::MenuItem& item_of(const MenuEntry& entry)
{
    return std::get<tree::MenuItem>(entry.value);
}

// Flattens a shortcut into one string so that a table row can hold it: primary and shift on "z"
// give "primary+shift+z", and an empty optional gives "none".
std::string shortcut_text(const std::optional<MenuShortcut>& shortcut)
{
    if (!shortcut)
        return "none";
    return std::string(shortcut->primary ? "primary+" : "") + (shortcut->shift ? "shift+" : "") + shortcut->key;
}

} // namespace

// Each standard role without an action of its own: the label, action and default shortcut it takes.
TEST(Menus, StandardRolesFillInLabelActionAndShortcut)
{
    qel_core::testing::run_fresh([] {
        struct Case {
            MenuRole role;
            std::string label;
            std::string shortcut;
            uint64_t action;
            bool enabled;
        };
        // Must run before the conversion, which takes the ids from here: 41 turns up as the action
        // of Preferences and 42 as that of About. The two zeros leave CheckForUpdates and
        // NewWindow without an action.
        menu::set_registered_actions({ /*preferences*/ 41, /*about*/ 42, /*update check*/ 0, /*new window*/ 0 });
        // An action of 0 does not by itself mean disabled: Delete, Quit, Minimize, Close and
        // FullScreen have 0 and stay enabled. Only the two roles that wait for an id from the
        // application are disabled without one.
        const Case cases[] = {
            { MenuRole::Cut, "Cut", "primary+x", menu::edit_command_action_id(menu::EditCommand::Cut), true },
            { MenuRole::Copy, "Copy", "primary+c", menu::edit_command_action_id(menu::EditCommand::Copy), true },
            { MenuRole::Paste, "Paste", "primary+v", menu::edit_command_action_id(menu::EditCommand::Paste), true },
            { MenuRole::SelectAll, "Select All", "primary+a",
                menu::edit_command_action_id(menu::EditCommand::SelectAll), true },
            { MenuRole::Undo, "Undo", "primary+z", menu::undo_redo_action_id(menu::UndoRedo::Undo), true },
            { MenuRole::Redo, "Redo", "primary+shift+z", menu::undo_redo_action_id(menu::UndoRedo::Redo), true },
            { MenuRole::Delete, "Delete", "none", 0, true },
            { MenuRole::About, "About", "none", 42, true },
            { MenuRole::Quit, "Quit", "none", 0, true },
            { MenuRole::Preferences, "Preferences", "primary+,", 41, true },
            { MenuRole::Minimize, "Minimize", "none", 0, true },
            { MenuRole::Close, "Close", "none", 0, true },
            { MenuRole::FullScreen, "Enter Full Screen", "none", 0, true },
            // Not registered by the application: shown, but disabled.
            { MenuRole::NewWindow, "New Window", "primary+n", 0, false },
            { MenuRole::CheckForUpdates, "Check for Updates…", "none", 0, false },
        };
        for (const Case& c : cases) {
            // Each role is converted on its own, so its entry is always the first. The role number
            // added to the checks below tells which row failed.
            std::vector<MenuEntry> entries = menu_entries_from_items({ menu_role_item(c.role) });
            const tree::MenuItem& item = item_of(entries.at(0));
            EXPECT_EQ(item.label, c.label) << int(c.role);
            EXPECT_EQ(shortcut_text(item.shortcut), c.shortcut) << int(c.role);
            EXPECT_EQ(item.action_id, c.action) << int(c.role);
            EXPECT_EQ(item.enabled, c.enabled ? 1 : 0) << int(c.role);
            EXPECT_EQ(item.standard_kind, c.role);
            EXPECT_EQ(item.checked, tree::CheckState::NotCheckable);
        }
    });
}

TEST(Menus, AnItemsOwnLabelShortcutAndActionWin)
{
    qel_core::testing::run_fresh([] {
        // This item has no action of its own, so only its label and shortcut replace what the role
        // would give.
        MenuItem paste = menu_role_item(MenuRole::Paste);
        paste.label = qel_core::text_fixed("Paste Here");
        paste.accelerator = MenuShortcut::of("p", KeyModifier::Primary);
        MenuItem copy = menu_role_item(MenuRole::Copy).on_activate([] {});
        MenuItem window = menu_role_item(MenuRole::NewWindow).on_activate([] {});
        std::vector<MenuEntry> entries = menu_entries_from_items({ paste, copy, window });
        EXPECT_EQ(item_of(entries[0]).label, "Paste Here");
        EXPECT_EQ(shortcut_text(item_of(entries[0]).shortcut), "primary+p");
        // With an action of its own: its own id, its own enabled state, no default shortcut, the role's label.
        EXPECT_NE(item_of(entries[1]).action_id, menu::edit_command_action_id(menu::EditCommand::Copy));
        EXPECT_EQ(shortcut_text(item_of(entries[1]).shortcut), "none");
        EXPECT_EQ(item_of(entries[1]).label, "Copy");
        // The table above shows NewWindow disabled when its registered id is 0. Its own action is
        // enough to enable it.
        EXPECT_EQ(item_of(entries[2]).enabled, 1);
    });
}

TEST(Menus, SeparatorsAndSubmenusRegisterNoAction)
{
    qel_core::testing::run_fresh([] {
        int ran = 0;
        // Both the separator and the submenu's parent are given an action, which the conversion
        // has to leave unregistered.
        MenuItem separator = menu_separator().on_activate([&] { ++ran; });
        MenuItem parent
            = menu_item(qel_core::text_fixed("More"))
                  .on_activate([&] { ++ran; })
                  .submenu({ menu_item(qel_core::text_fixed("Inner")).item_checked_fn([] { return true; }) });
        // The parent's setting comes out as the submenu's standard_kind.
        parent.setting = tree::MenuKind::Reserved;
        // Asking for an id uses it up. If this call returns 7, the one after the conversion must
        // return 8; one registration in between would make it 9. Inner has no action, so it takes
        // no id either.
        uint64_t before = menu::next_shared_id();
        std::vector<MenuEntry> entries = menu_entries_from_items({ separator, parent });
        EXPECT_TRUE(std::holds_alternative<tree::MenuSeparator>(entries[0].value));
        const auto& submenu = std::get<tree::Submenu>(entries[1].value);
        EXPECT_EQ(submenu.title, "More");
        EXPECT_EQ(submenu.standard_kind, tree::MenuKind::Reserved);
        EXPECT_EQ(item_of(submenu.entries.at(0)).checked, tree::CheckState::Checked);
        // No id was handed out for the separator's or the submenu's action.
        EXPECT_EQ(menu::next_shared_id(), before + 1);
    });
}

TEST(Menus, EachOpeningReleasesThePreviousOnesStateAndActions)
{
    qel_core::testing::run_fresh([] {
        auto enabled = qel_reactive::create_signal(true);
        // Holds the key of a signal created in each call of the items function. Whether that node
        // is still live shows whether the state of that opening was released.
        std::vector<qel_reactive::NodeKey> made;
        int items_calls = 0;
        // Stands in for the button's lifetime. The provider is created under this owner, so
        // disposing the owner later ends the provider too, while enabled is created outside it and
        // lives on.
        qel_reactive::NodeKey button_owner = qel_reactive::create_child_owner();
        tree::MenuFn provider = qel_reactive::with_owner(button_owner, [&] {
            return menu_items_provider(qel::SharedFn<std::vector<MenuItem>()>([&] {
                ++items_calls;
                made.push_back(qel_reactive::create_signal(0).key());
                return std::vector<MenuItem> { menu_item(qel_core::text_fixed("Open")).on_activate([] {}) };
            }),
                FlagSource::computed([enabled] { return enabled.get(); }));
        });
        // Each call of the provider counts as one opening. The id is copied out before the
        // temporary entries are destroyed at the end of the statement.
        uint64_t first = item_of(provider().at(0)).action_id;
        uint64_t second = item_of(provider().at(0)).action_id;
        // The second opening has released the first one's signal and action id, while its own id
        // stays registered.
        EXPECT_FALSE(qel_reactive::node_is_live(made[0]));
        EXPECT_FALSE(menu::action_lookup(first));
        EXPECT_TRUE(menu::action_lookup(second));

        // Disabled: no entries, the items are not asked for, and the last opening's state stays.
        enabled.set(false);
        EXPECT_TRUE(provider().empty());
        // Still 2, from the two openings above: the flag is checked before the items function is
        // called.
        EXPECT_EQ(items_calls, 2);
        EXPECT_TRUE(qel_reactive::node_is_live(made[1]));
        EXPECT_TRUE(menu::action_lookup(second));

        // The button goes: its last opening goes with it, and the menu answers nothing any more.
        enabled.set(true);
        // The flag is true again by now, so the empty answer below comes from the disposed owner
        // and not from the disabled state.
        qel_reactive::dispose_owner(button_owner);
        EXPECT_FALSE(qel_reactive::node_is_live(made[1]));
        EXPECT_FALSE(menu::action_lookup(second));
        EXPECT_TRUE(provider().empty());
    });
}
