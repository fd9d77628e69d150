// Menu models from menu descriptions: sections, standard roles, actions and their events, shortcuts.
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/menus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::tree::CheckState;
using qel_core::tree::MenuItem;
using qel_core::tree::MenuKind;
using qel_core::tree::MenuSeparator;
using qel_core::tree::MenuShortcut;
using qel_core::tree::StandardItem;
using qel_core::tree::Submenu;

// Action 0 stands for "no action id"; what the item does then depends on its role.
MenuEntry item(std::string label, uint64_t action, StandardItem role = StandardItem::NotStandard)
{
    MenuItem value;
    value.label = std::move(label);
    value.action_id = action;
    value.standard_kind = role;
    return { value };
}

MenuEntry separator()
{
    return { MenuSeparator {} };
}

std::string attribute(GMenuModel* model, int index, const char* name)
{
    char* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value))
        return "<none>";
    std::string out(value);
    g_free(value);
    return out;
}

// The (label, action) of every item, one list per section.
std::vector<std::vector<std::pair<std::string, std::string>>> sections_of(GMenuModel* menu)
{
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        GMenuModel* section = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION);
        // Added before the section is looked at: an item placed outside any section shows up as an
        // empty list and fails the comparison instead of vanishing.
        auto& items = out.emplace_back();
        for (int j = 0; section && j < g_menu_model_get_n_items(section); ++j)
            items.emplace_back(attribute(section, j, "label"), attribute(section, j, "action"));
        // The link comes with a reference of its own, and is null where the item has no section.
        if (section)
            g_object_unref(section);
    }
    return out;
}

// Collects menu actions for as long as it lives. The toolkit's handler captures `this`, so the
// destructor has to clear it, and the object must stay where it was made.
struct Events {
    Events()
    {
        toolkit_set_event_handler([this](uint64_t node, qel_core::tree::EventPayload payload) {
            if (auto* action = std::get_if<qel_core::tree::event::MenuAction>(&payload))
                actions.emplace_back(node, action->action_id);
        });
    }
    ~Events() { toolkit_clear_event_handler(); }
    std::vector<std::pair<uint64_t, uint64_t>> actions;
};

TEST(Menus, SeparatorsSplitSectionsAndNeverLeaveEmptyOnes)
{
    auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    // Separators at the start, doubled and at the end: six entries must come out as two sections
    // of one item each.
    std::vector<MenuEntry> entries = { separator(), item("A", 1), separator(), separator(), item("B", 2), separator() };
    GObjectPtr<GMenu> menu = menu_model_build(entries, group.get());
    using Sections = std::vector<std::vector<std::pair<std::string, std::string>>>;
    // An item's action is the group prefix "qelmenu." followed by "a" and its id, so id 1 becomes
    // "qelmenu.a1".
    EXPECT_EQ(
        sections_of(G_MENU_MODEL(menu.get())), (Sections { { { "A", "qelmenu.a1" } }, { { "B", "qelmenu.a2" } } }));
    EXPECT_TRUE(sections_of(G_MENU_MODEL(menu_model_build({}, group.get()).get())).empty());
}

TEST(Menus, StandardRolesFillEmptyLabelsAndBindGtkActionsOnlyWithoutAnActionId)
{
    auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    // Seven entries, of which four survive. An id wins over the role: Copy with id 5 reports "a5"
    // instead of binding "clipboard.copy". Without an id, Copy and Quit fall back to GTK actions,
    // while About, "Plain" and CheckForUpdates have nothing to run and are left out.
    std::vector<MenuEntry> entries = { item("", 0, StandardItem::Copy), item("", 5, StandardItem::Copy),
        item("", 0, StandardItem::About), item("Leave", 0, StandardItem::Quit), item("Plain", 0),
        item("", 0, StandardItem::CheckForUpdates), item("", 6, StandardItem::CheckForUpdates) };
    GObjectPtr<GMenu> menu = menu_model_build(entries, group.get());
    using Sections = std::vector<std::vector<std::pair<std::string, std::string>>>;
    EXPECT_EQ(sections_of(G_MENU_MODEL(menu.get())),
        (Sections { { { "Copy", "clipboard.copy" }, { "Copy", "qelmenu.a5" }, { "Leave", "app.quit" },
            { "Check for Updates\u2026", "qelmenu.a6" } } }));
    // The group gets actions for real ids; an id of 0 must not turn into an action "a0".
    EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(group.get()), "a5"));
    EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(group.get()), "a0"));
}

TEST(Menus, ItemActionsReportTheirIdToNoNodeAndKeepTheDescribedState)
{
    // Must exist before the first activation, or the event would have no handler to reach.
    Events events;
    auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    MenuEntry checked = item("Wrap", 3);
    std::get<MenuItem>(checked.value).checked = CheckState::Checked;
    MenuEntry disabled = item("Gone", 4);
    std::get<MenuItem>(disabled.value).enabled = 0;
    MenuEntry quit = item("Quit", 9);
    std::get<MenuItem>(quit.value).shortcut = MenuShortcut { "Q", true, false, false, false };
    Submenu more { "More", { item("Inner", 7) }, MenuKind::NotStandard };
    GObjectPtr<GMenu> menu = menu_model_build({ checked, disabled, quit, { more } }, group.get());
    GActionGroup* actions = G_ACTION_GROUP(group.get());

    // Activating reports the id but does not flip the check mark: the state read next is still
    // true, as the description said.
    g_action_group_activate_action(actions, "a3", nullptr);
    GVariant* state = g_action_group_get_action_state(actions, "a3");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(g_variant_get_boolean(state));
    g_variant_unref(state);
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "a4"));
    // An item without a check state has an action with no state at all, so there is nothing to
    // unref.
    EXPECT_EQ(g_action_group_get_action_state(actions, "a9"), nullptr);
    g_action_group_activate_action(actions, "a7", nullptr); // a submenu's items share the group
    // All bits set is the node id used for events that belong to no node. Both events are there
    // although no main loop has run, so they are delivered during the activation. Their order is
    // that of the two calls.
    EXPECT_EQ(
        events.actions, (std::vector<std::pair<uint64_t, uint64_t>> { { ~uint64_t(0), 3 }, { ~uint64_t(0), 7 } }));

    // With no separator among the entries, all four stand in section 0 at their own index: the
    // shortcut is on item 2 and the submenu on item 3. The section and submenu links are both
    // references to give back.
    GMenuModel* section = g_menu_model_get_item_link(G_MENU_MODEL(menu.get()), 0, G_MENU_LINK_SECTION);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(attribute(section, 2, "accel"), "<Primary>Q");
    EXPECT_EQ(attribute(section, 0, "accel"), "<none>");
    GMenuModel* submenu = g_menu_model_get_item_link(section, 3, G_MENU_LINK_SUBMENU);
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(attribute(section, 3, "label"), "More");
    using Sections = std::vector<std::vector<std::pair<std::string, std::string>>>;
    // The submenu's items are wrapped in a section as at the top level, so the same helper reads
    // them.
    EXPECT_EQ(sections_of(submenu), (Sections { { { "Inner", "qelmenu.a7" } } }));
    g_object_unref(submenu);
    g_object_unref(section);
}

} // namespace
