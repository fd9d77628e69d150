/*
 * Exercises the menu code: shortcut modifiers, action ids and their handlers, the assembled menu
 * bar, model rebuilds and the launcher menu. Entries are built with small helpers and compared as
 * one line of text, so a whole menu tree fits in one expectation. Apart from the shortcut table,
 * the bodies run inside run_fresh, and literal ids such as 1 hold only because of that fresh
 * state. Tests that check what reaches the native side install a recording tree first, then count
 * the menu bars and launcher menus it received.
 */
#include "core_state.hpp"
#include "qel_core/menu.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::menu;

namespace {

// Registered ids are never 0, so the default action of 0 marks an entry with no handler of its
// own.
MenuEntry item(std::string label, uint64_t action = 0, StandardItem standard = StandardItem::NotStandard)
{
    MenuItem entry;
    entry.label = std::move(label);
    entry.action_id = action;
    entry.standard_kind = standard;
    return { std::move(entry) };
}

// The kind identifies a menu apart from its title, so a test can title an Edit menu "Whatever" and
// still have it treated as Edit.
MenuEntry submenu(std::string title, std::vector<MenuEntry> entries, MenuKind kind = MenuKind::NotStandard)
{
    return { Submenu { std::move(title), std::move(entries), kind } };
}

// Recurses into submenus and writes each as its title with the children in brackets, so File
// holding Open and Close becomes "File[Open, Close]". Any entry that is neither a submenu nor an
// item becomes "-". An item with an empty label shows the localized name of its standard kind, so
// those expectations depend on the language in force.
std::string describe(const std::vector<MenuEntry>& entries)
{
    std::string out;
    for (const MenuEntry& entry : entries) {
        if (!out.empty())
            out += ", ";
        if (auto* sub = std::get_if<Submenu>(&entry.value))
            out += sub->title + "[" + describe(sub->entries) + "]";
        else if (auto* it = std::get_if<MenuItem>(&entry.value))
            out += it->label.empty() ? localize(standard_item_key(it->standard_kind)) : it->label;
        else
            out += "-";
    }
    return out;
}

} // namespace

TEST(Menus, ShortcutsTakeTheKeysModifiers)
{
    using tree::KeyModifier;
    struct Case {
        // Primary wins over control: ControlKey carries both bits yet expects control to be false,
        // while Control alone expects it to be true.
        tree::KeyModifiers modifiers;
        bool primary, shift, alt, control;
    };
    // The Control key sets Control and Primary: its shortcut is a primary one, as a menu shows it.
    const Case cases[] = {
        { {}, false, false, false, false },
        { KeyModifier::ControlKey, true, false, false, false },
        { KeyModifier::ControlKey | KeyModifier::Shift, true, true, false, false },
        { KeyModifier::Primary, true, false, false, false },
        { KeyModifier::Control, false, false, false, true },
        { KeyModifier::Alt | KeyModifier::Shift, false, true, true, false },
    };
    for (const Case& c : cases) {
        tree::MenuShortcut shortcut = tree::MenuShortcut::of("t", c.modifiers);
        EXPECT_EQ(shortcut.key, "t");
        // Comparing the four flags as one array gives a single failure per row, and the printed
        // modifier byte tells which row it was.
        EXPECT_EQ((std::array { shortcut.primary, shortcut.shift, shortcut.alt, shortcut.control }),
            (std::array { c.primary, c.shift, c.alt, c.control }))
            << int(c.modifiers.byte());
    }
}

TEST(Menus, ActionIdsNeverZero)
{
    run_fresh([] {
        EXPECT_EQ(register_action_handler([] {}), 1u);
        EXPECT_EQ(register_action_handler([] {}), 2u);
        // Puts the counter at the largest 64-bit value. The next registration returns that value
        // and the increment wraps to 0, which must be skipped, so the one after it gets 1.
        core_state_app().next_action_id = ~uint64_t(0);
        EXPECT_EQ(register_action_handler([] {}), ~uint64_t(0));
        EXPECT_EQ(register_action_handler([] {}), 1u);
    });
}

TEST(Menus, ActivationRunsTheHandlerOrWarns)
{
    run_fresh([] {
        LogCapture logs;
        int calls = 0;
        qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
        // The owner is current only while the callback runs, which ties the handler's life to it.
        // The returned id is a plain number and outlives the handler.
        uint64_t id = qel_reactive::with_owner(owner, [&] { return register_owned_action_handler([&] { ++calls; }); });
        activate_menu_action(id);
        EXPECT_EQ(calls, 1);
        // Disposing the owner drops the handler, so both later activations must leave calls at 1
        // and log a warning each time.
        qel_reactive::dispose_owner(owner);
        activate_menu_action(id);
        activate_menu_action(id);
        EXPECT_EQ(calls, 1);
        auto records = logs.records();
        // Two records for two activations: a repeated warning for the same id is not merged. This
        // is an ASSERT because records is indexed below.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].target, "qel_core::menu");
        EXPECT_TRUE(records[0].message.starts_with("menu action " + std::to_string(id) + " has no handler — "));
    });
}

TEST(Menus, StandardMenusAroundTheApplicationsOwn)
{
    run_fresh([] {
        struct Case {
            // Decides what the Help menu holds in these rows: with 1 it contains About, with 0 it
            // is still there but empty.
            uint8_t index;
            std::vector<MenuEntry> app;
            std::string bar;
        };
        const std::string edit = "Edit[Undo, Redo, -, Cut, Copy, Paste, Delete, Select All]";
        const std::string view = "View[Enter Full Screen]";
        // The bar runs Edit, View, the application's menus, Help, then reserved menus. An
        // application menu replaces the standard Edit when its kind says so or when its title
        // matches without regard to case, outer spaces and the ampersand. "  &eDIT " therefore
        // takes the Edit place but keeps its own spelling.
        std::vector<Case> cases = {
            { 1, {}, edit + ", " + view + ", Help[About]" },
            { 1, { submenu("A", {}), submenu("B", {}) }, edit + ", " + view + ", A[], B[], Help[About]" },
            { 0, { submenu("A", {}), submenu("B", {}) }, edit + ", " + view + ", A[], B[], Help[]" },
            { 1, { submenu("  &eDIT ", { item("Mine") }) }, "  &eDIT [Mine], " + view + ", Help[About]" },
            { 1, { submenu("Whatever", { item("Mine") }, MenuKind::Edit) },
                "Whatever[Mine], " + view + ", Help[About]" },
            { 1, { submenu("Extra", {}, MenuKind::Reserved) }, edit + ", " + view + ", Help[About], Extra[]" },
        };
        // The loop takes a non-const reference because each row's entries are moved out; the row's
        // app must not be read afterwards.
        for (Case& c : cases)
            EXPECT_EQ(describe(assemble_menu_bar(c.index, std::move(c.app))), c.bar);
    });
}

TEST(Menus, RebuildKeepsTheNativeMenuWhenOnlyHandlersChanged)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        std::vector<std::string> ran;
        // Each call registers two new handlers, so the ids differ between generations while labels
        // and structure stay equal. The generation is captured by copy because the handlers
        // outlive the call.
        auto declare = [&](std::string generation) {
            uint64_t open = register_action_handler([&ran, generation] { ran.push_back("open " + generation); });
            uint64_t close = register_action_handler([&ran, generation] { ran.push_back("close " + generation); });
            return std::vector<MenuEntry> { submenu("File", { item("Open", open), item("Close", close) }) };
        };
        rebuild_menu_model(declare("1"));
        ASSERT_EQ(tree.services.menu_bars.size(), 1u);
        auto installed = menu_model_snapshot();
        uint64_t old_open = std::get<MenuItem>(std::get<Submenu>(installed[0].value).entries[0].value).action_id;

        auto fresh = declare("2");
        // Read before the move below hands the entries over to the model.
        uint64_t new_open = std::get<MenuItem>(std::get<Submenu>(fresh[0].value).entries[0].value).action_id;
        rebuild_menu_model(std::move(fresh));
        EXPECT_EQ(tree.services.menu_bars.size(), 1u); // the native menu is kept
        // The kept native menu still sends the ids of generation 1, so the new handlers have to be
        // reachable under the old ids. Without that, a click would run "open 1" or nothing.
        activate_menu_action(old_open);
        EXPECT_EQ(ran, (std::vector<std::string> { "open 2" }));
        // The handler now lives under the old id, and the id it was registered with must not
        // linger.
        EXPECT_FALSE(action_lookup(new_open));

        // A changed structure installs the new menu and prunes the ids that vanished, never the shared ones.
        uint64_t undo = undo_redo_action_id(UndoRedo::Undo);
        rebuild_menu_model({ submenu("File", { item("Only") }) });
        EXPECT_EQ(tree.services.menu_bars.size(), 2u);
        EXPECT_FALSE(action_lookup(old_open));
        EXPECT_TRUE(action_lookup(undo));
    });
}

TEST(Menus, RegisteredActionsJoinTheModel)
{
    run_fresh([] {
        install_recording_tree();
        uint64_t prefs = register_action_handler([] {});
        uint64_t about = register_action_handler([] {});
        // The first two slots are the preferences and about actions; 0 leaves a slot without an
        // action.
        set_registered_actions({ prefs, about, 0, 0 });
        rebuild_menu_model({ item("Top") });
        EXPECT_EQ(describe(menu_model_snapshot()), "Top, Preferences"); // no submenu: no separator

        rebuild_menu_model({ submenu("App", { item("Quit") }),
            submenu("Help", { item("", 0, StandardItem::About) }, MenuKind::Help) });
        auto model = menu_model_snapshot();
        EXPECT_EQ(describe(model), "App[Quit, -, Preferences], Help[About]");
        const auto& help = std::get<Submenu>(model[1].value).entries;
        // The About item was declared with action 0 and receives the registered id, so no second
        // About entry is added.
        EXPECT_EQ(std::get<MenuItem>(help[0].value).action_id, about);
        // Index 2, because Quit is at 0 and the inserted separator at 1.
        const auto& added = std::get<MenuItem>(std::get<Submenu>(model[0].value).entries[2].value);
        EXPECT_EQ(added.action_id, prefs);
        ASSERT_TRUE(added.shortcut);
        EXPECT_EQ(added.shortcut->key, ",");
        EXPECT_TRUE(added.shortcut->primary);
    });
}

TEST(Menus, LauncherShortcutsKeepTheirActions)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        add_shortcut_spec({ "new-window", "New Window" });
        add_shortcut_spec({ "private", "Private" });
        build_launcher_menu();
        // Built twice on purpose: the second menu must carry the same action ids as the first, so
        // that an entry from either one still works.
        build_launcher_menu();
        ASSERT_EQ(tree.services.launcher_menus.size(), 2u);
        for (const auto& menu : tree.services.launcher_menus) {
            ASSERT_EQ(menu.size(), 2u);
            EXPECT_EQ(std::get<MenuItem>(menu[0].value).id, "shortcut:new-window");
            EXPECT_EQ(std::get<MenuItem>(menu[1].value).id, "shortcut:private");
        }
        EXPECT_EQ(std::get<MenuItem>(tree.services.launcher_menus[0][0].value).action_id,
            std::get<MenuItem>(tree.services.launcher_menus[1][0].value).action_id);
        EXPECT_NE(command_action_id("new-window"), 0u);
    });
}

TEST(Menus, AppMenuInstalledAtWindowOpenWithTheLauncherMenu)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        // Nothing declared: the bar still reaches the tree once, so the standard menus show.
        install_app_menu();
        ASSERT_EQ(tree.services.menu_bars.size(), 1u);
        EXPECT_TRUE(tree.services.menu_bars[0].empty());
        // No shortcut was added yet, so no launcher menu is sent at all, unlike the empty menu
        // bar.
        EXPECT_TRUE(tree.services.launcher_menus.empty());

        set_menu_declarations({ submenu("File", { item("Open", register_action_handler([] {})) }) });
        add_shortcut_spec({ "new-window", "New Window" });
        install_app_menu();
        ASSERT_EQ(tree.services.menu_bars.size(), 2u);
        // The tree receives only the declared menus; the standard Edit, View and Help are not part
        // of the recorded bar.
        EXPECT_EQ(describe(tree.services.menu_bars[1]), "File[Open]");
        ASSERT_EQ(tree.services.launcher_menus.size(), 1u);
        EXPECT_EQ(std::get<MenuItem>(tree.services.launcher_menus[0][0].value).id, "shortcut:new-window");
        install_app_menu(); // same structure: the native menu is kept
        EXPECT_EQ(tree.services.menu_bars.size(), 2u);
    });
}
