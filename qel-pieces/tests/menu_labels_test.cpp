/*
 * Checks how menu items become the entries a consumer receives: their label text, the equality of
 * two entries, and a reactive slot that converts items again when their sources change but passes
 * on only results that differ. The reactive tests share one shape: signals feed an items function,
 * install_reactive_menu hands over a first menu, and write_and_flush changes a signal so that the
 * next assertion sees the outcome. Handed menus are appended to a vector, so its size counts the
 * hand-overs and its index picks the state after a given write. Action ids read from those entries
 * are then run or looked up in qel_core::menu.
 */
#include "leaf_fixture.hpp"

#include "qel_core/menu.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
namespace tree = qel_core::tree;

namespace {

// Sets only the label and the check state; the other fields keep their defaults.
MenuEntry item_entry(std::string label, tree::CheckState checked)
{
    tree::MenuItem item;
    item.label = std::move(label);
    item.checked = checked;
    return { item };
}

// std::get throws if the entry holds a separator or a submenu, so a wrong kind of entry fails the
// test. The returned reference points into the entry and must not outlive it.
const tree::MenuItem& item_of(const MenuEntry& entry)
{
    return std::get<tree::MenuItem>(entry.value);
}

} // namespace

TEST(MenuLabels, ACheckableGroupLinesUp)
{
    // An unchecked item gets two en spaces where a checked one gets a check mark and one en space,
    // so both texts start at the third character. An item that is not checkable gets no prefix.
    EXPECT_EQ(menu_item_label(item_entry("Small", tree::CheckState::Unchecked)), "\u2002\u2002Small");
    EXPECT_EQ(menu_item_label(item_entry("Medium", tree::CheckState::Checked)), "\u2713\u2002Medium");
    EXPECT_EQ(menu_item_label(item_entry("Plain", tree::CheckState::NotCheckable)), "Plain");
    // The other kinds of entry go through the same function: a submenu answers with its title, a
    // separator with an empty string.
    EXPECT_EQ(menu_item_label({ tree::Submenu { "More", {}, tree::MenuKind::NotStandard } }), "More");
    EXPECT_EQ(menu_item_label({ tree::MenuSeparator {} }), "");
}

TEST(MenuLabels, ItemSpecBuildersSetTheirField)
{
    MenuItem item = menu_item(qel_core::text_fixed("Find"))
                        .identifier("find")
                        .symbol_icon(qel_spec::Symbol::Search)
                        .shortcut("f", KeyModifier::Primary);
    EXPECT_EQ(item.id, std::optional<std::string>("find"));
    EXPECT_EQ(std::get<qel_spec::Symbol>(item.icon), qel_spec::Symbol::Search);
    // The lines below dereference the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(item.accelerator);
    EXPECT_EQ(item.accelerator->key, "f");
    EXPECT_TRUE(item.accelerator->primary);
    EXPECT_FALSE(item.accelerator->shift);
}

TEST(MenuLabels, EqualityComparesEverythingButExtraTexts)
{
    // Builds a fresh item on each call, so a change made for one case cannot carry over into the
    // next. The shortcut must be set, because two of the changes write through i.shortcut->.
    auto base = [] {
        tree::MenuItem item;
        item.label = "Copy";
        item.action_id = 4;
        item.shortcut = MenuShortcut::of("c", KeyModifier::Primary);
        item.icon = qel_spec::Symbol::Copy;
        return item;
    };
    // Each change touches one field and must be enough to break equality. The icon case swaps a
    // Symbol for a string, so the kind of icon counts as well as its value.
    std::vector<std::pair<std::string, std::function<void(tree::MenuItem&)>>> changes = {
        { "label", [](tree::MenuItem& i) { i.label = "Cut"; } },
        { "action", [](tree::MenuItem& i) { i.action_id = 5; } },
        { "enabled", [](tree::MenuItem& i) { i.enabled = 0; } },
        { "checked", [](tree::MenuItem& i) { i.checked = tree::CheckState::Checked; } },
        { "role", [](tree::MenuItem& i) { i.standard_kind = tree::StandardItem::Copy; } },
        { "id", [](tree::MenuItem& i) { i.id = "copy"; } },
        { "shortcut key", [](tree::MenuItem& i) { i.shortcut->key = "x"; } },
        { "shortcut flag", [](tree::MenuItem& i) { i.shortcut->shift = true; } },
        { "no shortcut", [](tree::MenuItem& i) { i.shortcut.reset(); } },
        { "icon", [](tree::MenuItem& i) { i.icon = std::string("copy"); } },
    };
    for (auto& [name, change] : changes) {
        tree::MenuItem other = base();
        change(other);
        EXPECT_FALSE(menu_entry_equal({ base() }, { other })) << name;
    }
    // The counterpart of the loop: extra differs between the two items, and they still compare
    // equal.
    tree::MenuItem extra = base();
    extra.extra = { "ignored" };
    EXPECT_TRUE(menu_entry_equal({ base() }, { extra }));
    EXPECT_TRUE(menu_entries_equal({ { tree::Submenu { "M", { { base() } }, tree::MenuKind::Reserved } } },
        { { tree::Submenu { "M", { { base() } }, tree::MenuKind::Reserved } } }));
    // Title and entries are the same on both sides; only the submenu's kind differs.
    EXPECT_FALSE(menu_entries_equal({ { tree::Submenu { "M", { { base() } }, tree::MenuKind::Reserved } } },
        { { tree::Submenu { "M", { { base() } }, tree::MenuKind::Window } } }));
    // Lists also differ when the entries at one place are of different kinds, or when one list is
    // longer, here one entry against none.
    EXPECT_FALSE(menu_entries_equal({ { tree::MenuSeparator {} } }, { { base() } }));
    EXPECT_FALSE(menu_entries_equal({ { tree::MenuSeparator {} } }, {}));
}

TEST(ReactiveMenu, HandsOnlyRealChangesAndKeepsActionIds)
{
    with_leaf_tree([](LeafTree&, NodeId) {
        auto title = qel_reactive::create_signal(std::string("Open"));
        auto extra = qel_reactive::create_signal(true);
        std::vector<std::string> ran;
        std::vector<std::vector<MenuEntry>> handed;
        ReactiveMenuSlot slot;
        // The signals are read inside the function, which is what ties the menu to them. Each
        // action keeps its own copy of the title it was built with, so ran tells which build an
        // action came from.
        auto items = qel::SharedFn<std::vector<MenuItem>()>([&, title, extra] {
            std::vector<MenuItem> out;
            std::string now = title.get();
            out.push_back(menu_item(qel_core::text_fixed(now)).on_activate([&, now] { ran.push_back(now); }));
            if (extra.get())
                out.push_back(menu_item(qel_core::text_fixed("Close")).on_activate([&] { ran.push_back("close"); }));
            return out;
        });
        install_reactive_menu(
            slot, items, [&](std::vector<MenuEntry> entries) { handed.push_back(std::move(entries)); });
        // The first menu is handed during the install itself, with no reactive turn in between.
        // The ASSERT protects the indexing below.
        ASSERT_EQ(handed.size(), 1u);
        uint64_t open_id = item_of(handed[0][0]).action_id;
        uint64_t close_id = item_of(handed[0][1]).action_id;
        EXPECT_NE(open_id, close_id);

        // Re-converted with the same labels: same ids, equal entries, the consumer is not called.
        write_and_flush(title, std::string("Open"));
        EXPECT_EQ(handed.size(), 1u);
        // A locale change re-converts too; the labels stay, so nothing is handed either.
        qel_localization::current_locale().set(qel_localization::current_locale().get_untracked());
        // The locale is set directly here, without write_and_flush, so the test has to run the
        // turn itself before the count means anything.
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(handed.size(), 1u);

        write_and_flush(title, std::string("Open…"));
        ASSERT_EQ(handed.size(), 2u);
        // The item has no shortcut, so its id follows its place: the label changed, but it is
        // still the first entry.
        EXPECT_EQ(item_of(handed[1][0]).action_id, open_id);
        qel_core::menu::activate_menu_action(open_id);
        // The old id runs the newest action: ran receives "Open…", the title of the latest build,
        // and not the "Open" that was current when the id was first handed out.
        EXPECT_EQ(ran, std::vector<std::string> { "Open…" });

        // A place that is gone gives its id back.
        write_and_flush(extra, false);
        EXPECT_FALSE(qel_core::menu::action_lookup(close_id));
        EXPECT_TRUE(qel_core::menu::action_lookup(open_id));
        // The slot's next menu releases every id of the previous one.
        install_reactive_menu(slot, std::vector<MenuItem> {}, [&](std::vector<MenuEntry>) {});
        EXPECT_FALSE(qel_core::menu::action_lookup(open_id));
    });
}

// An item with a shortcut keeps its id whatever comes before it: the id stays bound to the shortcut, and an item that
// moved onto its old place gets an id that never had one.
TEST(ReactiveMenu, AShortcutKeepsItsIdWhileTheItemsBeforeItComeAndGo)
{
    with_leaf_tree([](LeafTree&, NodeId) {
        // One item is built per title, all in front of History, so the length of this list decides
        // the place History ends up at.
        auto closed = qel_reactive::create_signal(std::vector<std::string> { "First" });
        std::vector<std::string> ran;
        std::vector<std::vector<MenuEntry>> handed;
        ReactiveMenuSlot slot;
        auto items = qel::SharedFn<std::vector<MenuItem>()>([&, closed] {
            std::vector<MenuItem> out;
            for (const std::string& title : closed.get())
                out.push_back(menu_item(qel_core::text_fixed(title)).on_activate([&, title] { ran.push_back(title); }));
            MenuItem history
                = menu_item(qel_core::text_fixed("History")).on_activate([&] { ran.push_back("history"); });
            history.accelerator = tree::MenuShortcut::of("y", tree::KeyModifier::Primary);
            out.push_back(std::move(history));
            return out;
        });
        install_reactive_menu(
            slot, items, [&](std::vector<MenuEntry> entries) { handed.push_back(std::move(entries)); });
        ASSERT_EQ(handed.size(), 1u);
        uint64_t history_id = item_of(handed[0][1]).action_id;

        // With two titles the order is Second, First, History: History moves from place 1 to 2,
        // and First moves from 0 to 1, the place History had.
        write_and_flush(closed, std::vector<std::string> { "Second", "First" });
        ASSERT_EQ(handed.size(), 2u);
        EXPECT_EQ(item_of(handed[1][2]).action_id, history_id);
        EXPECT_NE(item_of(handed[1][1]).action_id, history_id);
        EXPECT_NE(item_of(handed[1][0]).action_id, item_of(handed[1][1]).action_id);
        qel_core::menu::activate_menu_action(history_id);
        qel_core::menu::activate_menu_action(item_of(handed[1][1]).action_id);
        // Unequal ids alone would not show that each id leads to the right action, so both are run
        // and the order of the results is checked.
        EXPECT_EQ(ran, (std::vector<std::string> { "history", "First" }));

        // With no titles left, History moves to place 0 and still has the id it got at place 1.
        write_and_flush(closed, std::vector<std::string> {});
        ASSERT_EQ(handed.size(), 3u);
        EXPECT_EQ(item_of(handed[2][0]).action_id, history_id);
        EXPECT_FALSE(qel_core::menu::action_lookup(item_of(handed[1][1]).action_id)) << "a place that is gone";
    });
}

// An item's enabled and checked states reach the menu as they change, in a submenu too, without the items being built
// again: a page's load turns Stop on and off, and a menu bar built anew for that would cost every load.
TEST(ReactiveMenu, FollowsItemStatesWithoutBuildingTheItemsAgain)
{
    with_leaf_tree([](LeafTree&, NodeId) {
        auto loading = qel_reactive::create_signal(false);
        // Read by Stop's enabled function without affecting its answer, so a write to it causes a
        // new reading with the same result.
        auto progress = qel_reactive::create_signal(0.0);
        auto label = qel_reactive::create_signal(std::string("Stop"));
        int builds = 0;
        std::vector<std::vector<MenuEntry>> handed;
        ReactiveMenuSlot slot;
        auto items = qel::SharedFn<std::vector<MenuItem>()>([&, loading, progress, label] {
            // Of the three signals, only label is read directly while the items are built. loading
            // and progress are read inside the state functions, so a write to them need not run
            // this function again.
            ++builds;
            std::vector<MenuItem> view;
            view.push_back(menu_item(qel_core::text_fixed(label.get())).item_enabled_fn([loading, progress] {
                progress.get();
                return loading.get();
            }));
            view.push_back(menu_separator());
            view.push_back(
                menu_item(qel_core::text_fixed("Reload")).item_checked_fn([loading] { return !loading.get(); }));
            std::vector<MenuItem> bar;
            bar.push_back(menu_item(qel_core::text_fixed("View")).submenu(std::move(view)));
            return bar;
        });
        install_reactive_menu(
            slot, items, [&](std::vector<MenuEntry> entries) { handed.push_back(std::move(entries)); });
        // Picks an entry of the View submenu, the bar's only entry, from a given hand-over. The
        // return type is a plain auto, so the caller gets a copy.
        auto view_item = [&](size_t menu, size_t at) {
            return item_of(std::get<tree::Submenu>(handed.at(menu)[0].value).entries.at(at));
        };
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(builds, 1);
        // loading starts as false, so Stop is disabled, while Reload, which shows the opposite of
        // loading, is checked. Reload is at place 2 because the separator takes place 1.
        EXPECT_EQ(view_item(0, 0).enabled, 0);
        EXPECT_EQ(view_item(0, 2).checked, tree::CheckState::Checked);
        uint64_t stop_id = view_item(0, 0).action_id;

        write_and_flush(loading, true);
        // One write changes both Stop and Reload, yet a single menu is handed with both new states
        // in it.
        ASSERT_EQ(handed.size(), 2u);
        EXPECT_EQ(view_item(1, 0).enabled, 1);
        EXPECT_EQ(view_item(1, 0).action_id, stop_id);
        EXPECT_EQ(view_item(1, 2).checked, tree::CheckState::Unchecked);
        // A state its source reads again unchanged hands nothing.
        write_and_flush(progress, 0.5);
        EXPECT_EQ(handed.size(), 2u);
        write_and_flush(loading, false);
        ASSERT_EQ(handed.size(), 3u);
        EXPECT_EQ(view_item(2, 0).enabled, 0);
        EXPECT_EQ(builds, 1) << "the items were built again for a change of their states";

        // Built again for a label, the items' states are followed from their new sources.
        write_and_flush(label, std::string("Stop Loading"));
        // The label change builds the items a second time and hands exactly one menu.
        ASSERT_EQ(handed.size(), 4u);
        EXPECT_EQ(view_item(3, 0).label, "Stop Loading");
        EXPECT_EQ(builds, 2);
        write_and_flush(loading, true);
        ASSERT_EQ(handed.size(), 5u);
        // This state comes from the functions of the second build, and following them leaves the
        // build count at 2.
        EXPECT_EQ(view_item(4, 0).enabled, 1);
        EXPECT_EQ(view_item(4, 0).label, "Stop Loading");
        EXPECT_EQ(builds, 2);
    });
}
