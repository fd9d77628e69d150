/*
 * Drives a built navigation menu with injected events and checks what comes out: the selection
 * signal, reported routes, calls for moved or regrouped rows, and the toggle's values. A rig turns
 * plain rows into a spec, a flattened table and the menu's properties, which a test may extend
 * with reorder or toggle handlers before moving them into the build. Events name rows by index, so
 * the expectations depend on the order in which the rows were given. The recording tree and the
 * posters must be installed before a menu is built.
 */
#include "qel_core/nav.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/menu.hpp"
#include "qel_reactive/runtime.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::nav;
using qel_core::testing::inject_event;
using qel_core::testing::run_fresh;
namespace event = qel_core::tree::event;

namespace {

// The label comes from the id, so "c" is labelled "Row c" and a row without id "Row -". A section
// is attached only when one is named, with a title made the same way, such as "Section s".
NavRow menu_row(std::optional<std::string> id, std::optional<std::string> section = std::nullopt)
{
    NavRow row;
    row.id = id;
    row.label = qel_core::text_fixed("Row " + id.value_or("-"));
    if (section)
        row.section = NavSection { section, qel_core::text_fixed("Section " + *section) };
    return row;
}

struct MenuRig {
    std::shared_ptr<NavSpec> spec;
    NavRowTable table;
    NavMenuProps props;

    // Each row becomes an entry without a page, and the table is flattened from the resulting
    // spec. The ids and page names are then taken from that table, so one index means the same row
    // in all three.
    explicit MenuRig(std::vector<NavRow> rows)
    {
        std::vector<std::variant<NavEntry, NavGroup>> entries;
        for (NavRow& row : rows)
            entries.emplace_back(NavEntry { std::move(row), std::nullopt });
        spec = nav_spec(std::move(entries), std::nullopt);
        table = nav_flatten_rows(*spec);
        props.table = table;
        // Starts as an empty node id; the build writes the menu's node into it.
        props.menu_node = std::make_shared<NodeId>();
        props.row_ids = std::make_shared<std::vector<std::optional<std::string>>>(table.ids);
        props.page_names = std::make_shared<std::vector<std::string>>(table.labels);
        // Starts on "a", so choosing another row is a visible change.
        props.selection = qel_reactive::create_signal(std::optional<std::string>("a"));
    }
};

} // namespace

TEST(NavMenu, ChoosingARowSelectsItAndReportsTheRoute)
{
    run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        qel_core::testing::install_queue_posters();
        NodeId root = tree.add("qel.root");
        std::vector<std::string> routes;
        // Installed before the menu is built and used, so the first choice is already reported to
        // it. Each report is kept as the route and title in one string, with "-" for a missing
        // title.
        qel_core::nav::install_route_observer(
            qel_core::RouteObserver([&](std::string_view text, std::optional<std::string_view> title) {
                routes.push_back(std::string(text) + " " + std::string(title.value_or("-")));
            }));
        MenuRig rig({ menu_row("a"), menu_row(std::nullopt), menu_row("c") });
        // The build takes the properties by move, so the shared handles needed later are copied
        // out first.
        auto selection = rig.props.selection;
        auto menu_node = rig.props.menu_node;
        NodeId node = nav_menu_build(std::move(rig.props), root);
        EXPECT_EQ(*menu_node, node);
        EXPECT_EQ(tree.node(node)->kind, "qel.nav_menu");

        inject_event(node, event::SelectIndex { 2 });
        EXPECT_EQ(selection.get_untracked(), std::optional<std::string>("c"));
        // A row without id clears the selection and reports the empty route.
        inject_event(node, event::SelectIndex { 1 });
        EXPECT_EQ(selection.get_untracked(), std::nullopt);
        inject_event(node, event::SelectIndex { 7 });
        EXPECT_EQ(selection.get_untracked(), std::nullopt);
        // The chosen row is reported with its page name (the node tree then publishes its own current route).
        ASSERT_FALSE(routes.empty());
        // "c" is the row's id and "Row c" its page name, found by the same index 2 that the event
        // carried.
        EXPECT_EQ(routes.front(), "c Row c");
    });
}

TEST(NavMenu, MovesRegroupsAndTheToggle)
{
    run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        qel_core::testing::install_queue_posters();
        NodeId root = tree.add("qel.root");

        std::vector<std::string> moves;
        MenuRig moving({ menu_row("a"), menu_row("b"), menu_row("c") });
        // The handler has two parts, a guard asked about ids and the call made for an accepted
        // move. Row indexes are turned into ids first, so moving 0 to 1 logs "a>b"; index 9 has no
        // row and makes no call.
        moving.props.reorder = NavMenuMove { [](const std::string& id) { return id != "c"; },
            [&](const std::string& from, const std::string& to) { moves.push_back(from + ">" + to); } };
        NodeId moving_node = nav_menu_build(std::move(moving.props), root);
        inject_event(moving_node, event::RowMoved { 0, 1 });
        inject_event(moving_node, event::RowMoved { 0, 2 }); // the guard refuses c
        inject_event(moving_node, event::RowMoved { 0, 9 });
        EXPECT_EQ(moves, std::vector<std::string> { "a>b" });

        // Rows A, B with a section at B: A 0, header 1, B 2.
        std::vector<std::string> regroups;
        MenuRig grouping({ menu_row("a"), menu_row("b", "s") });
        bool toggled = false;
        auto flag = qel_reactive::create_signal(false);
        // The callback is given a move, or nothing when the drop leaves the row where it was,
        // which is logged as "unchanged". It doesn't reorder the rows, so the later events still
        // count the same positions.
        grouping.props.reorder = NavMenuRegroup { grouping.spec,
            [](const std::optional<std::string>&) { return RowMobility::Movable; },
            [&](std::optional<NavMoveTo> move) {
                regroups.push_back(move ? move->row.value_or("-") + " to " + move->section.value_or("-") : "unchanged");
            } };
        // The flag is read through a function over the signal and the action sets that signal, so
        // the value sent after the action is the new one.
        grouping.props.on_toggle = NavMenuToggle { FlagSource::computed([flag] { return flag.get(); }), [&, flag] {
                                                      toggled = true;
                                                      flag.set(true);
                                                  } };
        NodeId grouping_node = nav_menu_build(std::move(grouping.props), root);
        // Positions count section headers too. Row a is taken from 0 and dropped at 2, beyond the
        // header at 1, which puts it in section s.
        inject_event(grouping_node, event::NavRegroup { std::nullopt, 0, 2 }); // A into section s
        inject_event(grouping_node, event::NavRegroup { std::nullopt, 0, 0 }); // onto its own place
        inject_event(grouping_node, event::NavRegroup { std::nullopt, 1, 0 }); // a header: refused, no call
        EXPECT_EQ(regroups, (std::vector<std::string> { "a to s", "unchanged" }));

        inject_event(grouping_node, event::NavMenuToggle {});
        EXPECT_TRUE(toggled);
        std::vector<bool> sent;
        // The menu's flag goes out as a toggle's value, which the menu kind does not take, so it is read by type.
        for (const qel::ErasedBox& value : tree.node(grouping_node)->values) {
            if (const auto* toggle = value.downcast<qel_core::tree::ToggleValue>())
                sent.push_back(toggle->value);
        }
        // The build sends the first value; the toggle sends the value after its action.
        EXPECT_EQ(sent, (std::vector<bool> { false, true }));
    });
}
