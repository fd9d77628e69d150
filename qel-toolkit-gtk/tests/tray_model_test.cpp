// The tray's decisions without a bus or a display: menu layout and ids, the item's properties, which changes are
// announced, and which action a tray event asks for.
#include "../src/shell/tray_model.hpp"

#include "qel_core/menu.hpp"
#include "qel_platform_linux/tray_menu.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::tree::MenuItem;
using qel_core::tree::MenuSeparator;
using qel_core::tree::MenuShortcut;
using qel_core::tree::Submenu;
using qel_platform_linux::TrayMenuItem;

// By default the item is enabled and has no check mark. An action of 0 means that it has none.
MenuEntry tray_test_item(std::string label, uint64_t action,
    qel_core::tree::CheckState checked = qel_core::tree::CheckState::NotCheckable, uint8_t enabled = 1)
{
    MenuItem item;
    item.label = std::move(label);
    item.action_id = action;
    item.checked = checked;
    item.enabled = enabled;
    return MenuEntry { item };
}

// Sets a role but no action id, so only the role can decide whether the entry is kept in the tray
// menu.
MenuEntry tray_test_role(std::string label, qel_core::menu::StandardItem role)
{
    MenuItem item;
    item.label = std::move(label);
    item.standard_kind = role;
    return MenuEntry { item };
}

// The starting point for the property and change tests. They rely on its menu order, since
// std::get<MenuItem> on entries 0 and 2 would throw if the separator stood there.
StatusItem tray_test_status_item()
{
    StatusItem item;
    item.id = "mail";
    item.title = "Mail";
    item.tooltip = "3 unread";
    item.menu = { tray_test_item("Open", 11), MenuEntry { MenuSeparator {} }, tray_test_item("Check", 12) };
    item.icon = qel_spec::Symbol::New;
    item.activation_action = 11;
    return item;
}

TEST(TrayMenuLayout, IdsRunDepthFirstAndItemsWithoutAnActionKeepTheirNumber)
{
    // Numbers are given before entries are dropped, and a submenu is numbered before its children:
    // Open 1, Plain 2, More 3, On 4, Off 5, the separator 6, the two quit entries 7 and 8, About
    // 9, Last 10. Plain and About leave gaps at 2 and 9.
    std::vector<MenuEntry> entries = {
        tray_test_item("Open", 11),
        tray_test_item("Plain", 0), // neither action nor quit role: left out, id 2 used up
        MenuEntry { Submenu { "More",
            { tray_test_item("On", 21, qel_core::tree::CheckState::Checked),
                tray_test_item("Off", 22, qel_core::tree::CheckState::Unchecked, 0) },
            qel_core::tree::MenuKind::NotStandard } },
        MenuEntry { MenuSeparator {} },
        tray_test_role("", qel_core::menu::StandardItem::Quit),
        tray_test_role("Leave", qel_core::menu::StandardItem::Quit),
        tray_test_role("About", qel_core::menu::StandardItem::About),
        tray_test_item("Last", 31),
    };
    TrayMenuLayout layout = tray_menu_layout(entries);

    // Toggle 1 is a checked entry and 2 an unchecked one; entries that cannot be checked leave the
    // field at its default.
    TrayMenuItem more { .label = "More",
        .children = { TrayMenuItem { .label = "On", .id = 4, .toggle = 1 },
            TrayMenuItem { .label = "Off", .id = 5, .enabled = false, .toggle = 2 } },
        .id = 3 };
    // A quit entry without a label is shown as "Quit", while "Leave" keeps its own text.
    std::vector<TrayMenuItem> expected = {
        TrayMenuItem { .label = "Open", .id = 1 },
        more,
        qel_platform_linux::separator_menu_item(6),
        TrayMenuItem { .label = "Quit", .id = 7 },
        TrayMenuItem { .label = "Leave", .id = 8 },
        TrayMenuItem { .label = "Last", .id = 10 },
    };
    EXPECT_EQ(layout.items, expected);
    // The submenu 3 and the separator 6 have no action. Off is disabled but still keeps its own
    // under id 5.
    std::vector<TrayMenuAction> actions = {
        { 1, TrayActionKind::Action, 11 },
        { 4, TrayActionKind::Action, 21 },
        { 5, TrayActionKind::Action, 22 },
        { 7, TrayActionKind::Quit, 0 },
        { 8, TrayActionKind::Quit, 0 },
        { 10, TrayActionKind::Action, 31 },
    };
    EXPECT_EQ(layout.actions, actions);
    EXPECT_TRUE(tray_menu_layout({}).items.empty());
}

TEST(TrayProperties, AnUntitledItemShowsItsTooltipAndAnItemWithoutActivationIsAMenu)
{
    StatusItem item = tray_test_status_item();
    auto properties = tray_properties(item, "mail-unread", {});
    EXPECT_EQ(properties.id, "mail");
    EXPECT_EQ(properties.title, "Mail");
    EXPECT_EQ(properties.tooltip, "3 unread");
    EXPECT_EQ(properties.icon_name, "mail-unread");
    // The activation action is 11, so a click on the item has something to run and it is not just
    // a menu.
    EXPECT_FALSE(properties.item_is_menu);
    EXPECT_EQ(properties.status, qel_platform_linux::TrayStatus::Active);
    EXPECT_EQ(properties.category, qel_platform_linux::TrayCategory::ApplicationStatus);

    // Removes the title and the activation action together. The tooltip then stands in for the
    // title, and the item is declared a pure menu, in line with find_tray_action giving nothing
    // when an item with action 0 is activated.
    item.title.clear();
    item.activation_action = 0;
    properties = tray_properties(item, "", {});
    EXPECT_EQ(properties.title, "3 unread");
    EXPECT_TRUE(properties.item_is_menu);
}

TEST(TrayChanges, OnlyWhatTheBusShowsIsAnnounced)
{
    struct Case {
        const char* name;
        std::function<void(StatusItem&)> change;
        TrayChanges expected;
    };
    // Each case makes its change to a fresh copy of the item and names the flags that must follow,
    // with an empty set where the bus would see no difference.
    const Case cases[] = {
        { "nothing", [](StatusItem&) {}, {} },
        { "tooltip", [](StatusItem& item) { item.tooltip = "4 unread"; }, { .tooltip = true } },
        { "title", [](StatusItem& item) { item.title = "Post"; }, { .title = true } },
        { "tooltip of an untitled item",
            [](StatusItem& item) {
                // The shown title was "Mail" and, with the title gone, now comes from the tooltip,
                // which is "Mail" as well. Only the tooltip, formerly "3 unread", has changed.
                item.title.clear();
                item.tooltip = "Mail";
            },
            { .tooltip = true } }, // the shown title stays "Mail"
        { "icon", [](StatusItem& item) { item.icon = std::string("mail.svg"); }, { .icon = true } },
        { "symbolic flag", [](StatusItem& item) { item.symbolic = 1; }, { .icon = true } },
        { "menu action", [](StatusItem& item) { std::get<MenuItem>(item.menu[0].value).action_id = 13; },
            { .menu = true } },
        { "menu label", [](StatusItem& item) { std::get<MenuItem>(item.menu[2].value).label = "Fetch"; },
            { .menu = true } },
        { "activation action", [](StatusItem& item) { item.activation_action = 12; }, {} },
        { "raw image",
            [](StatusItem& item) {
                item.image = qel_core::tree::StatusItemImage { { 1, 2, 3, 4 }, 1, 1, 1 };
            },
            {} },
        { "menu shortcut",
            [](StatusItem& item) { std::get<MenuItem>(item.menu[0].value).shortcut = MenuShortcut { "o" }; }, {} },
    };
    StatusItem shown = tray_test_status_item();
    // Computed once and reused, because the item already on show stays the same in every case.
    TrayMenuLayout shown_layout = tray_menu_layout(shown.menu);
    for (const Case& c : cases) {
        StatusItem wanted = shown;
        c.change(wanted);
        // Both layouts are passed in beside the items. Changing an action id from 11 to 13 leaves
        // the visible entries equal but alters the action list, and that counts as a menu change;
        // a shortcut is part of neither.
        EXPECT_EQ(tray_changes(shown, shown_layout, wanted, tray_menu_layout(wanted.menu)), c.expected) << c.name;
    }

    // An untitled item whose tooltip changes shows a new title too.
    StatusItem untitled = shown;
    untitled.title.clear();
    StatusItem retipped = untitled;
    retipped.tooltip = "5 unread";
    // With no title set, the shown title goes from "3 unread" to "5 unread" along with the
    // tooltip, so both flags are raised. The menu is untouched, so the same layout serves for both
    // sides.
    EXPECT_EQ(
        tray_changes(untitled, shown_layout, retipped, shown_layout), (TrayChanges { .title = true, .tooltip = true }));
}

TEST(TrayActions, ActivationsAndMenuClicksFindTheirActions)
{
    // The entries are numbered 1 to 3. Plain has neither action nor role, so its number 3 leads
    // nowhere.
    std::vector<MenuEntry> entries = { tray_test_item("Open", 11),
        tray_test_role("", qel_core::menu::StandardItem::Quit), tray_test_item("Plain", 0) };
    TrayMenuLayout layout = tray_menu_layout(entries);
    using namespace qel_platform_linux;
    // Activation takes the item's own action, 7, and does not look at the layout. The last field
    // is true for an activation and false for a menu click.
    EXPECT_EQ(
        find_tray_action(7, layout, TrayActivate { 1, 2 }), (FoundTrayAction { TrayActionKind::Action, 7, true }));
    EXPECT_EQ(find_tray_action(0, layout, TrayActivate {}), std::nullopt); // a menu-only item
    // A click is looked up by menu id: 1 belongs to Open and gives its action 11, not the
    // activation action 7.
    EXPECT_EQ(
        find_tray_action(7, layout, TrayMenuClicked { 1 }), (FoundTrayAction { TrayActionKind::Action, 11, false }));
    // Quit is told by its kind, and its action number is just 0.
    EXPECT_EQ(find_tray_action(7, layout, TrayMenuClicked { 2 }), (FoundTrayAction { TrayActionKind::Quit, 0, false }));
    EXPECT_EQ(find_tray_action(7, layout, TrayMenuClicked { 3 }), std::nullopt); // left out of the menu
    // Menu ids start at 1, so 0 matches no entry.
    EXPECT_EQ(find_tray_action(7, layout, TrayMenuClicked { 0 }), std::nullopt);
    // Secondary clicks, context menu requests and scrolling ask for nothing, even though the item
    // has an activation action.
    EXPECT_EQ(find_tray_action(7, layout, TraySecondaryActivate {}), std::nullopt);
    EXPECT_EQ(find_tray_action(7, layout, TrayContextMenu {}), std::nullopt);
    EXPECT_EQ(find_tray_action(7, layout, TrayScroll { 120, false }), std::nullopt);
}

} // namespace
