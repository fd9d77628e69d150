/*
 * Checks document tabs from the row table up to a built tab view: how rows follow a tab order held
 * in a signal, which strip commands reach which callback, and how pages, labels, menus and the bar
 * keep up with changes. A rig supplies the order and callbacks that write to a log, so most
 * expectations are lists of log lines. The view tests install a recording tree and posters before
 * building, inject events at the navigation node, and then read signals or the values sent to that
 * node. Where a change has to pass through effects, they flush the reactive runtime before
 * looking.
 */
#include "qel_core/tree/container_records.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/nav/document_tabs.hpp"
#include "qel_pieces/nav/menu_value.hpp"
#include "qel_pieces/nav/tab_view.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>

using namespace qel_pieces;
using namespace qel_pieces::nav;
using qel_core::testing::run_fresh;
namespace event = qel_core::tree::event;

namespace {

// A tab order in a signal, with the moves and removals the tab view's owner would make.
struct TabsRig {
    qel_reactive::Signal<std::vector<std::string>> order;
    // Written by the callbacks that `commands` hands out, in the order they are called.
    std::vector<std::string> log;

    // The two flags choose which optional callbacks are filled in: `with_new` the one for new
    // tabs, `with_close` those for close, transfer and detach together. The others stay unset. The
    // callbacks that log hold this rig's address, so the rig must stay in place for as long as the
    // commands are used.
    DocumentTabCommands commands(bool with_new, bool with_close)
    {
        DocumentTabCommands c;
        auto order_signal = order;
        // Holds its own copy of the signal handle, not the rig, and reads untracked, so a lookup
        // made inside an effect doesn't subscribe it to the order. With tabs 1, 2, 3, the id "3"
        // gives 2 and "9" gives nothing.
        c.index_of = [order_signal](std::string_view id) -> std::optional<uint64_t> {
            std::vector<std::string> ids = order_signal.get_untracked();
            auto it = std::find(ids.begin(), ids.end(), id);
            return it == ids.end() ? std::nullopt : std::optional<uint64_t>(it - ids.begin());
        };
        // Logs the request and leaves the order alone, so a later event still meets the same tab
        // places.
        c.move = [this](std::string_view id, uint64_t index) {
            log.push_back("move " + std::string(id) + " " + std::to_string(index));
        };
        c.remove = [this](std::string_view id) { log.push_back("remove " + std::string(id)); };
        if (with_new)
            c.on_new_tab = [this] { log.push_back("new"); };
        if (with_close) {
            c.on_close_tab = [this](std::string_view id) { log.push_back("close " + std::string(id)); };
            c.on_transfer = [this](std::string_view id, uint64_t at) {
                log.push_back("transfer " + std::string(id) + " " + std::to_string(at));
            };
            c.on_detach = [this](std::string_view id) { log.push_back("detach " + std::string(id)); };
        }
        return c;
    }
};

// A root on the recording tree, with posters whose posts the test drains.
NodeId tabs_root(qel_core::testing::RecordingTree& tree)
{
    qel_core::testing::install_queue_posters();
    NodeId root = tree.add("qel.root");
    qel_core::tree::tree_add_root(root);
    return root;
}

// Takes the name first for readable calls, while the event itself holds the argument first. The
// number defaults to 0 for commands that carry none.
event::Named command(std::string_view name, std::string argument, double number = 0)
{
    return event::Named { std::move(argument), name, number };
}

} // namespace

TEST(DocumentTabs, RowsFollowTheTabOrder)
{
    run_fresh([] {
        auto order = qel_reactive::create_signal(std::vector<std::string> { "1", "2", "3" });
        qel::SharedFn<TextValue(std::string_view)> title
            = [](std::string_view id) { return qel_core::text_fixed("Tab " + std::string(id)); };
        // The group is a function, called again whenever the rows are flattened, so the spec can
        // be built once and still yield the tabs of the moment.
        NavGroup group = [order, title] { return tab_rows(order, title); };
        auto spec = nav_spec({ group }, std::nullopt);
        std::vector<std::vector<std::string>> keys;
        std::vector<std::string> labels;
        // The rows are read tracked, as the split view's pages effect reads them.
        qel_reactive::create_effect([&, spec] {
            // Each run overwrites the labels but appends to the keys, so the keys also count how
            // often the effect ran.
            NavRowTable table = nav_flatten_rows(*spec);
            labels = table.labels;
            auto value = nav_menu_value(table, std::nullopt, std::nullopt);
            keys.push_back(std::get<qel_core::tree::NavMenuValue::Rows>(value.change).keys);
        });
        EXPECT_EQ(labels, (std::vector<std::string> { "Tab 1", "Tab 2", "Tab 3" }));
        // The update alone doesn't show the new rows; the turn that follows runs the effect again.
        // Exactly two key lists are expected, one from creating the effect and one from this
        // change.
        order.update([](std::vector<std::string>& ids) { ids.push_back("4"); });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(keys, (std::vector<std::vector<std::string>> { { "1", "2", "3" }, { "1", "2", "3", "4" } }));
        EXPECT_TRUE(spec->static_pages.empty());
        EXPECT_TRUE(spec->dynamic_pages.borrow()->empty()); // every tab's page comes from the fallback
    });
}

TEST(DocumentTabs, StripCommandsMoveCloseAndOpenTabs)
{
    run_fresh([] {
        TabsRig rig { qel_reactive::create_signal(std::vector<std::string> { "1", "2", "3" }), {} };
        // The two command sets differ in their optional callbacks and write to the same log. The
        // first has only lookup, move and remove, which shows what a command does when nobody
        // handles it.
        DocumentTabCommands plain = rig.commands(false, false);
        DocumentTabCommands handled = rig.commands(true, true);
        struct Case {
            qel_core::tree::NodeEventValue event;
            // Picks the command set: true for the one with the optional callbacks, false for the
            // plain one.
            bool handled;
            std::vector<std::string> log;
        };
        double inf = std::numeric_limits<double>::infinity();
        // Numbers become places by dropping the fraction: 1.9 gives 1, and -0.0 counts as 0. 1e30
        // is clamped to the largest 64-bit value, while -1, infinity and NaN are refused. Move,
        // close and detach need an id that is in the order, so "9" does nothing. Transfer is the
        // reverse: it takes "7", which is not here, and ignores "2", which is. Close falls back to
        // remove when no close callback is set; new, transfer and detach have no fallback.
        std::vector<Case> cases {
            { command(tab_command_move, "2", 1.9), false, { "move 2 1" } },
            { command(tab_command_move, "2", -0.0), false, { "move 2 0" } },
            { command(tab_command_move, "2", 1e30), false, { "move 2 18446744073709551615" } },
            { command(tab_command_move, "2", -1), false, {} },
            { command(tab_command_move, "2", inf), false, {} },
            { command(tab_command_move, "2", std::nan("")), false, {} },
            { command(tab_command_move, "9", 1), false, {} },
            { command(tab_command_close, "3"), false, { "remove 3" } },
            { command(tab_command_close, "3"), true, { "close 3" } },
            { command(tab_command_close, "9"), true, {} },
            { command(tab_command_new, ""), false, {} },
            { command(tab_command_new, ""), true, { "new" } },
            { command(tab_command_transfer, "7", 1.5), true, { "transfer 7 1" } },
            { command(tab_command_transfer, "7", 1.5), false, {} },
            { command(tab_command_transfer, "2", 0), true, {} },
            { command(tab_command_transfer, "7", -1), true, {} },
            { command(tab_command_detach, "2"), true, { "detach 2" } },
            { command(tab_command_detach, "2"), false, {} },
            { command(tab_command_detach, "9"), true, {} },
            { command("qel:tab-other", "1"), true, {} },
            { event::SelectIndex { 1 }, true, {} },
        };
        // The log is emptied before each case and compared whole, so an unexpected extra call
        // fails as surely as a missing one. The cases have no names, hence the index in the
        // message.
        for (size_t i = 0; i < cases.size(); ++i) {
            rig.log.clear();
            tab_command(cases[i].event, cases[i].handled ? handled : plain);
            EXPECT_EQ(rig.log, cases[i].log) << "case " << i;
        }
    });
}

TEST(DocumentTabs, TheBuiltTabViewTakesTheStripsCommandsAndShowsTheSelectedTab)
{
    run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        NodeId root = tabs_root(tree);
        TabsRig rig { qel_reactive::create_signal(std::vector<std::string> { "1", "2", "3" }), {} };
        // Collects the id at each call for a page, so it shows both the order of building and
        // whether a page is built twice.
        auto pages = std::make_shared<std::vector<std::string>>();
        DocumentTabView view;
        view.tab_order = rig.order;
        view.selected_tab = qel_reactive::create_signal(std::optional<std::string>("2"));
        view.tab_title = [](std::string_view id) { return qel_core::text_fixed("Tab " + std::string(id)); };
        view.tab_page = [pages](std::string_view id) {
            pages->push_back(std::string(id));
            return nav_empty_page();
        };
        // Without a close callback, a close command goes to `remove`, which is replaced next.
        DocumentTabCommands commands = rig.commands(true, false);
        // Unlike the rig's logging version, this one really takes the tab out of the order, so
        // that the view has a change to react to.
        commands.remove = [order = rig.order](std::string_view id) {
            order.update([&](std::vector<std::string>& ids) { std::erase(ids, std::string(id)); });
        };
        view.commands = commands;
        // The view is moved into the build, so a copy of the signal handle is kept to read the
        // selection afterwards.
        auto selected = view.selected_tab;
        NodeId nav = document_tab_view_build(std::move(view), root);
        // Switchable views: every tab's page exists once.
        EXPECT_EQ(*pages, (std::vector<std::string> { "2", "1", "3" }));

        qel_core::testing::inject_event(nav, command(tab_command_new, ""));
        qel_core::testing::inject_event(nav, command(tab_command_move, "3", 0.5));
        // The place 0.5 is cut to 0. The rig's move changes nothing, so the order is still 1, 2, 3
        // and the places selected below count in that order.
        EXPECT_EQ(rig.log, (std::vector<std::string> { "new", "move 3 0" }));

        // Selecting a tab in the strip reports its place, which selects the tab there; a place past the tabs, nothing.
        qel_core::testing::inject_event(nav, event::SelectIndex { 2 });
        EXPECT_EQ(selected.get_untracked(), std::optional<std::string>("3"));
        qel_core::testing::inject_event(nav, event::SelectIndex { 7 });
        EXPECT_EQ(selected.get_untracked(), std::optional<std::string>("3"));
        // Selects "2" again, so that the close below hits the selected tab.
        qel_core::testing::inject_event(nav, event::SelectIndex { 1 });
        EXPECT_EQ(selected.get_untracked(), std::optional<std::string>("2"));

        // Closing the selected tab removes its page and selects the first remaining tab.
        qel_core::testing::inject_event(nav, command(tab_command_close, "2"));
        // The close changes the order signal; the flush lets the view's reaction to it run before
        // the selection is read.
        qel_reactive::flush_now();
        EXPECT_EQ(rig.order.get_untracked(), (std::vector<std::string> { "1", "3" }));
        EXPECT_EQ(selected.get_untracked(), std::optional<std::string>("1"));
        // Still the three pages from the build: the tabs that remain keep theirs, and none is
        // asked for again.
        EXPECT_EQ(pages->size(), 3u);
    });
}

// The labels name each page by the place its node holds among the tab view's children, however the tab order runs,
// so the toolkit gives a page attached last the key and title listed last; the bar follows the strip's predicate.
TEST(DocumentTabs, TabLabelsFollowThePagesNodesAndTheBarFollowsThePredicate)
{
    run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        NodeId root = tabs_root(tree);
        TabsRig rig { qel_reactive::create_signal(std::vector<std::string> { "1", "2", "3" }), {} };
        // Names just tab "3"; the title function below falls back to "Tab " and the id for the
        // rest.
        auto titles = qel_reactive::create_signal(std::map<std::string, std::string> { { "3", "Three" } });
        auto strip_shown = qel_reactive::create_signal(true);
        // Maps a page node's word to its tab id, filled in as each page is built, so that the
        // node's children can be turned back into ids.
        auto page_keys = std::make_shared<std::map<uint64_t, std::string>>();
        DocumentTabView view;
        view.tab_order = rig.order;
        view.selected_tab = qel_reactive::create_signal(std::optional<std::string>("2"));
        // The title is a function that reads the signal when it runs, so a new title reaches the
        // labels without a new tab. The id is copied into a string because the function runs after
        // this call, when the view it was given may no longer be valid.
        view.tab_title = [titles](std::string_view id) {
            return qel_core::text_from_fn([titles, id = std::string(id)] {
                auto all = titles.get();
                return all.contains(id) ? all[id] : "Tab " + id;
            });
        };
        // Wraps the empty page to learn which node it gets. The id is copied here for the same
        // reason as in the title.
        view.tab_page = [page_keys](std::string_view id) {
            return nav_piece([page_keys, id = std::string(id)](NodeId page) {
                (*page_keys)[page.word()] = id;
                return build_piece(nav_empty_page(), page);
            });
        };
        view.commands = rig.commands(true, true);
        // Reads the signal at each call, which lets the step at the end hide the bar by setting
        // it.
        view.strip_shown = [strip_shown] { return strip_shown.get(); };
        view.tab_menu = [](std::string_view id) {
            return std::vector<MenuItem> { menu_item(qel_core::text_fixed("Close " + std::string(id))) };
        };
        NodeId nav = document_tab_view_build(std::move(view), root);

        // The node keeps the values it was sent in order, so the last one is in force. If none was
        // sent, this gives empty labels, which match no step.
        auto last_labels = [&] {
            std::optional<qel_core::tree::NavPageLabels> last;
            for (const auto* labels :
                tree.node(nav)->kind_values<qel_core::tree::kinds::Nav, qel_core::tree::NavPageLabels>())
                last = *labels;
            return last.value_or(qel_core::tree::NavPageLabels {});
        };
        // Other changes travel in the same value type, so those that aren't about the tab bar are
        // passed over. Without any bar change the answer is empty, which equals neither true nor
        // false.
        auto bar_shown = [&] {
            std::optional<bool> last;
            for (const auto* nav_value :
                tree.node(nav)->kind_values<qel_core::tree::kinds::Nav, qel_core::tree::NavNodeValue>())
                if (const auto* bar = std::get_if<qel_core::tree::NavNodeValue::TabBar>(&nav_value->change))
                    last = bar->shown;
            return last;
        };
        // The keys of the pages in the order of the node's children after the first (the sidebar's page).
        auto child_keys = [&] {
            // A child that no page claimed shows as "?", so it fails the comparison instead of
            // being skipped.
            std::vector<std::string> keys;
            const auto& children = tree.node(nav)->children;
            for (size_t i = 1; i < children.size(); ++i)
                keys.push_back(page_keys->contains(children[i].word()) ? (*page_keys)[children[i].word()] : "?");
            return keys;
        };
        // One change and the labels expected after it; the two lists run in parallel, the title at
        // a place belonging to the key at that place.
        struct Step {
            std::function<void()> change;
            std::vector<std::string> keys;
            std::vector<std::string> titles;
        };
        // The steps build on each other, each starting from the tabs and titles the one before
        // left. The first changes nothing and so checks the labels sent by the build, with the
        // selected tab's page in front.
        std::vector<Step> steps {
            { [] {}, { "2", "1", "3" }, { "Tab 2", "Tab 1", "Three" } },
            // A tab opened between two others: its page is the node's last child.
            { [&] {
                 // Tab "4" is second in the order but fourth in the labels, because its page is
                 // attached after the three that exist.
                 rig.order.set({ "1", "4", "2", "3" });
             },
                { "2", "1", "3", "4" }, { "Tab 2", "Tab 1", "Three", "Tab 4" } },
            { [&] {
                 // The whole map is replaced, so "3" loses its title and falls back to "Tab 3"
                 // while "1" and "4" gain one. The keys stay as they were.
                 titles.set({ { "4", "Four" }, { "1", "One" } });
             },
                { "2", "1", "3", "4" }, { "Tab 2", "One", "Tab 3", "Four" } },
            { [&] {
                 // Drops "1" and puts "4" in front. The page of "1" goes and the others close up,
                 // but "4" stays last, since a new order doesn't move nodes.
                 rig.order.set({ "4", "2", "3" });
             },
                { "2", "3", "4" }, { "Tab 2", "Tab 3", "Four" } },
        };
        for (size_t i = 0; i < steps.size(); ++i) {
            steps[i].change();
            qel_reactive::flush_now();
            // Read after the flush; before it, the last labels would still be those of the
            // previous step.
            qel_core::tree::NavPageLabels labels = last_labels();
            EXPECT_EQ(child_keys(), steps[i].keys) << "step " << i;
            EXPECT_EQ(labels.keys, steps[i].keys) << "step " << i;
            EXPECT_EQ(labels.titles, steps[i].titles) << "step " << i;
        }

        // A tab's menu is made for the tab whose menu opens.
        std::optional<qel_core::tree::NavTabMenus> menus;
        for (const auto* sent : tree.node(nav)->kind_values<qel_core::tree::kinds::Nav, qel_core::tree::NavTabMenus>())
            menus = *sent;
        ASSERT_TRUE(menus);
        // Tab "4" was opened after the build and "2" was there from the start, so the menus have
        // to work for both.
        for (std::string key : { "4", "2" }) {
            auto entries = menus->entries(key);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(std::get<qel_core::tree::MenuItem>(entries[0].value).label, "Close " + key);
        }

        EXPECT_EQ(bar_shown(), true);
        strip_shown.set(false);
        qel_reactive::flush_now();
        EXPECT_EQ(bar_shown(), false);
    });
}
