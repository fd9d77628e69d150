/*
 * Drives list and tree payloads through the public calls and compares the commands, cells and log
 * lines that result. payload_over turns a shared Rows object into a payload whose closures log
 * each edit. Once a payload is set on a node, the tree holds an adapter or driver for it, and the
 * bind tests call that directly, as a toolkit would. With sections, a display position counts
 * headers as well as rows, so many checks rest on translating between the two. Builders, rebinds
 * and owners are recorded in Contents.
 */
#include "core_state.hpp"
#include "qel_core/list.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::list;

namespace {

// keys sets the number of rows and, when sections are on, the section key of each row. It is
// shared because the payload's closures keep using it after payload_over returns, and the test
// reads log through the same object.
struct Rows {
    std::vector<uint64_t> keys;
    std::vector<std::string> log;
};

// The edit callbacks are present in either case, but without guards the checked calls refuse: the
// list then counts as neither deletable nor reorderable and offers no swipe. Ids are row + 100, so
// an id cannot be mistaken for an index in these small lists.
ListPayload payload_over(std::shared_ptr<Rows> rows, bool sections, bool guards)
{
    ListPayload payload;
    payload.row_count = [rows] { return uint64_t(rows->keys.size()); };
    payload.row_id = [](uint64_t row) { return row + 100; };
    payload.reorder = [rows](uint64_t from, uint64_t to) {
        rows->log.push_back("reorder " + std::to_string(from) + " " + std::to_string(to));
    };
    payload.remove = [rows](uint64_t row) {
        rows->log.push_back("delete " + std::to_string(row));
        rows->keys.erase(rows->keys.begin() + int64_t(row));
    };
    payload.swipe = [rows](uint64_t row, uint8_t edge, uint64_t action) {
        rows->log.push_back("swipe " + std::to_string(row) + " " + std::to_string(edge) + " " + std::to_string(action));
    };
    if (guards) {
        // A negative answer refuses the move, and any other is the row to move to. Here only
        // target 2 is refused.
        payload.reorder_guard = [](uint64_t, uint64_t to) { return to == 2 ? int64_t(-1) : int64_t(to); };
        payload.delete_guard = [](uint64_t row) { return row != 0; };
        // Offers the same two actions on both edges: index 0 is Archive and index 1 is Delete.
        payload.swipe_actions = [](uint64_t, uint8_t) {
            return std::vector<SwipeAction> { { "Archive", nullptr }, { "Delete", nullptr } };
        };
    }
    if (sections)
        payload.section_key = [rows](uint64_t row) { return rows->keys[row]; };
    return payload;
}

} // namespace

TEST(Lists, SectionsSplitAtKeyChanges)
{
    auto rows = std::make_shared<Rows>();
    // A section is a run of equal neighbouring keys, so A A B A gives three sections and the last
    // A does not join the first two.
    rows->keys = { 'A', 'A', 'B', 'A' };
    ListPayload payload = payload_over(rows, true, false);
    SectionMap map;
    map.refresh(payload);
    constexpr auto header = DisplayEntryKind::Header;
    constexpr auto row = DisplayEntryKind::Row;
    // A header carries the index of its section's first row, hence 0, 2 and 3.
    EXPECT_EQ(map.entries(),
        (std::vector<DisplayEntry> {
            { header, 0 }, { row, 0 }, { row, 1 }, { header, 2 }, { row, 2 }, { header, 3 }, { row, 3 } }));
    auto sections = map.sections();
    ASSERT_EQ(sections.size(), 3u);
    // The number in section_identity counts earlier sections with the same key, which keeps the
    // two A sections apart.
    EXPECT_EQ(sections[0].identity, section_identity('A', 0));
    EXPECT_EQ(sections[2].identity, section_identity('A', 1));
    EXPECT_NE(sections[0].identity, sections[2].identity);
    // Row 2 has two rows and two headers before it: position 4.
    EXPECT_EQ(map.position_of_row(2), 4u);
}

TEST(Lists, CheckedEditsAnswerTheirRefusals)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId plain = tree.add("qel.list");
        NodeId guarded = tree.add("qel.list");
        NodeId sectioned = tree.add("qel.list");
        NodeId bare = tree.add("qel.container");
        NodeId tree_node = tree.add("qel.tree");
        NodeId fixed_tree = tree.add("qel.tree");
        auto rows = std::make_shared<Rows>();
        rows->keys = { 1, 1, 2, 2 };
        auto sectioned_rows = std::make_shared<Rows>();
        sectioned_rows->keys = { 'A', 'A', 'B', 'A' };
        // plain and guarded share one Rows, so a single log shows an edit that reached either of
        // them.
        list_set_node_payload(plain, payload_over(rows, false, false));
        list_set_node_payload(guarded, payload_over(rows, false, true));
        ListPayload with_sections = payload_over(sectioned_rows, true, false);
        // Always approves target 3. Moving row 1 there is still refused, because row 3 lies in the
        // second A section even though the key is the same.
        with_sections.reorder_guard = [](uint64_t, uint64_t) { return int64_t(3); };
        list_set_node_payload(sectioned, std::move(with_sections));

        tree_driver::TreePayload movable;
        movable.move_refusal = [](uint64_t item, bool, uint64_t parent, bool, uint64_t) { return item == parent; };
        movable.move_item = [&](uint64_t, bool, uint64_t, bool, uint64_t) {
            rows->log.push_back("moved");
            return true;
        };
        tree_set_view_payload(tree_node, movable);
        tree_set_view_payload(fixed_tree, tree_driver::TreePayload {});

        auto text = [](const ReorderResult& result) {
            return std::holds_alternative<std::string>(result) ? std::get<std::string>(result)
                                                               : "row " + std::to_string(std::get<uint64_t>(result));
        };
        struct Case {
            std::string got;
            std::string_view want;
        };
        // The calls run while the table is being built, before any accepted edit changes the rows.
        // value_or("ok") makes an edit that is wrongly accepted show up as a mismatch. Index 9 is
        // out of bounds because the list has only rows 0 to 3.
        const Case cases[] = {
            { list_delete_row_checked(bare, 0).value_or("ok"), refusal::no_list },
            { list_delete_row_checked(plain, 0).value_or("ok"), refusal::not_deletable },
            { list_delete_row_checked(guarded, 9).value_or("ok"), refusal::out_of_bounds },
            { list_delete_row_checked(guarded, 0).value_or("ok"), refusal::delete_denied },
            { text(list_reorder_row_checked(bare, 0, 1)), refusal::no_list },
            { text(list_reorder_row_checked(plain, 0, 1)), refusal::not_reorderable },
            { text(list_reorder_row_checked(guarded, 0, 9)), refusal::out_of_bounds },
            { text(list_reorder_row_checked(guarded, 0, 2)), refusal::reorder_denied },
            { text(list_reorder_row_checked(sectioned, 1, 3)), refusal::leaves_section },
            { list_swipe_checked(bare, 0, 0, 0, std::nullopt).error(), refusal::no_list },
            { list_swipe_checked(plain, 0, 0, 0, std::nullopt).error(), refusal::no_swipe },
            { list_swipe_checked(guarded, 9, 0, 0, std::nullopt).error(), refusal::out_of_bounds },
            { list_swipe_checked(guarded, 0, 0, 5, std::nullopt).error(), refusal::no_such_action },
            { list_swipe_checked(guarded, 0, 0, 1, "Archive").error(),
                "the offer holds Delete, expected Archive — not pressed" },
            { tree_move_checked(bare, 1, false, 0, false, 0).value_or("ok"), refusal::no_tree },
            { tree_move_checked(fixed_tree, 1, false, 0, false, 0).value_or("ok"), refusal::not_movable },
            { tree_move_checked(tree_node, 1, true, 1, false, 0).value_or("ok"), refusal::move_denied },
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.got, c.want);
        EXPECT_TRUE(rows->log.empty()); // no refusal touched the rows

        // Row 1 passes the delete guard and leaves three rows, so the later indexes 0 and 1 are
        // still in bounds.
        EXPECT_EQ(list_delete_row_checked(guarded, 1), std::nullopt);
        EXPECT_EQ(text(list_reorder_row_checked(guarded, 0, 1)), "row 1");
        EXPECT_EQ(text(list_reorder_row_checked(guarded, 1, 1)), "row 1"); // onto itself: no reorder, rows changed
        EXPECT_EQ(list_swipe_checked(guarded, 0, 1, 0, "Archive"), "Archive");
        EXPECT_EQ(tree_move_checked(tree_node, 1, true, 2, false, 0), std::nullopt);
        EXPECT_EQ(rows->log, (std::vector<std::string> { "delete 1", "reorder 0 1", "swipe 0 1 0", "moved" }));
        auto changed = std::count_if(tree.services.list_commands.begin(), tree.services.list_commands.end(),
            [](const std::string& c) { return c.starts_with("rows_changed"); });
        // The delete and both reorders report changed rows; the swipe does not.
        EXPECT_EQ(changed, 3);

        // An override takes the checked reorder over.
        list_reorder_override_set(
            plain, [](uint64_t, uint64_t) { return ReorderResult(std::string("reorder denied: x")); });
        EXPECT_EQ(text(list_reorder_row_checked(plain, 0, 1)), "reorder denied: x");
    });
}

TEST(Lists, CommandsClampAndTranslatePositions)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId list = tree.add("qel.list");
        NodeId empty = tree.add("qel.list");
        auto rows = std::make_shared<Rows>();
        // Row 5 alone has key 2, which splits the list into rows 0-4, 5 and 6-9, with headers at
        // display positions 0, 6 and 8.
        rows->keys.assign(10, 1);
        rows->keys[5] = 2;
        list_set_node_payload(list, payload_over(rows, true, false));
        list_set_node_payload(empty, payload_over(std::make_shared<Rows>(), false, false));
        // Drops whatever the setup recorded, so the comparison below covers only the next four
        // calls.
        tree.services.list_commands.clear();
        list_command_with_value(list, 1000); // row 9 sits at display position 12 (three headers before it)
        list_command_with_value(empty, 3);
        list_command_plain(empty);
        list_select_rows(list, { 0, 5 });
        std::string id = std::to_string(list.word());
        // The two calls on the empty list leave no command. Rows 0 and 5 become positions 1 and 7,
        // after one and two headers.
        EXPECT_EQ(tree.services.list_commands,
            (std::vector<std::string> { "scroll_to_row " + id + " 12", "select " + id + " 1 7" }));

        // Row events: headers drop singles and are removed from lists.
        EXPECT_FALSE(translate_list_event(list, tree::event::SelectIndex { 0 }));
        auto single = translate_list_event(list, tree::event::SelectIndex { 7 });
        EXPECT_EQ(std::get<tree::event::SelectIndex>(*single).index, 5u);
        // Positions 0 and 6 are headers and the last value is far past the end, so all three go;
        // the event itself still arrives, with an empty selection.
        auto set = translate_list_event(list, tree::event::SelectionSet { { 0, 6, ~uint64_t(0) } });
        EXPECT_TRUE(std::get<tree::event::SelectionSet>(*set).indexes.empty());
    });
}

namespace {

// Row contents that log their builds and rebinds, and remember the owner they were built under.
struct Contents {
    std::vector<std::string> log;
    std::vector<qel_reactive::NodeKey> owners;
};

// Acts as a row builder: it logs the call and notes which owner is current, so a test can compare
// it with the owner stored in the cell. The rebind closure shares contents, so it can log long
// after the build.
RowContent logged_content(std::shared_ptr<Contents> contents, std::string what, uint64_t row)
{
    contents->log.push_back(what + " " + std::to_string(row));
    contents->owners.push_back(qel_reactive::current_owner());
    return RowContent { std::make_shared<uint64_t>(row),
        tree::CellRebind([contents](uint64_t shown) { contents->log.push_back("rebind " + std::to_string(shown)); }) };
}

} // namespace

TEST(Lists, BindBuildsOnceThenRebindsAndReleasesWhenTheTreeIsFree)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId list = tree.add("qel.list");
        auto rows = std::make_shared<Rows>();
        rows->keys = { 1, 1, 1 };
        auto contents = std::make_shared<Contents>();
        ListPayload payload = payload_over(rows, false, false);
        payload.build_row = [contents](uint64_t row, NodeId) { return logged_content(contents, "build", row); };
        list_set_node_payload(list, std::move(payload));
        std::shared_ptr<ListAdapter> adapter = tree.list_spec(list)->adapter;
        // One widget serves several rows, as a toolkit does when it recycles cells.
        auto widget = tree::NativeHandle(std::make_shared<int>(0));

        adapter->bind(0, widget);
        const RecordedCell* cell = tree.list_cell(list, 100);
        ASSERT_TRUE(cell);
        EXPECT_EQ(contents->log, std::vector<std::string> { "build 0" });
        EXPECT_EQ(cell->owner, contents->owners.at(0)); // built under the owner the tree keeps
        EXPECT_TRUE(qel_reactive::owner_is_alive(cell->owner));
        EXPECT_EQ(cell->layouts, 1u);
        EXPECT_FALSE(cell->ids_withheld);

        adapter->bind(0, widget); // the widget's content takes the row again instead of a rebuild
        EXPECT_EQ(contents->log, (std::vector<std::string> { "build 0", "rebind 0" }));
        EXPECT_EQ(tree.list_cell(list, 100)->layouts, 2u);

        adapter->bind_withheld(1, widget);
        ASSERT_TRUE(tree.list_cell(list, 101));
        EXPECT_TRUE(tree.list_cell(list, 101)->ids_withheld);

        // While the tree is busy a bind does nothing, and a release waits until the tree is free.
        tree.during_next("list_rows_changed", [&] {
            // This runs inside the list_rows_changed call that list_notify_changed triggers below.
            // The bind of row 2 is dropped for good, while the release is only put off: cell 100
            // is still there now and gone after the call, together with its owner.
            adapter->bind(2, widget);
            adapter->row_released(100);
            EXPECT_TRUE(tree.list_cell(list, 100));
        });
        list_notify_changed(list);
        EXPECT_FALSE(tree.list_cell(list, 102));
        EXPECT_FALSE(tree.list_cell(list, 100));
        EXPECT_FALSE(qel_reactive::owner_is_alive(contents->owners.at(0)));
        adapter->bind(9, widget); // beyond the rows
        EXPECT_EQ(contents->log, (std::vector<std::string> { "build 0", "rebind 0", "build 1" }));
    });
}

TEST(Lists, BindBuildsSectionHeadersWithTheHeaderBuilder)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId list = tree.add("qel.list");
        auto rows = std::make_shared<Rows>();
        rows->keys = { 'A', 'A', 'B' };
        auto contents = std::make_shared<Contents>();
        ListPayload payload = payload_over(rows, true, false);
        payload.build_row = [contents](uint64_t row, NodeId) { return logged_content(contents, "row", row); };
        payload.build_header = [contents](uint64_t row, NodeId) { return logged_content(contents, "header", row); };
        list_set_node_payload(list, std::move(payload));
        std::shared_ptr<ListAdapter> adapter = tree.list_spec(list)->adapter;
        auto widget = tree::NativeHandle(std::make_shared<int>(0));
        // The positions are header A, row 0, header B and row 2. The header builder is given the
        // first row of its section, so B logs 2.
        for (uint64_t position : { 0, 1, 3, 4 })
            adapter->bind(position, widget);
        EXPECT_EQ(contents->log, (std::vector<std::string> { "header 0", "row 0", "header 2", "row 2" }));
        const RecordedCell* header = tree.list_cell(list, section_identity('B', 0));
        ASSERT_TRUE(header);
        EXPECT_TRUE(header->header);
        ASSERT_TRUE(tree.list_cell(list, 102));
        EXPECT_FALSE(tree.list_cell(list, 102)->header);
    });
}

TEST(Lists, TreeBindBuildsAnItemOwnerOnceThenRebinds)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.tree");
        auto contents = std::make_shared<Contents>();
        tree_driver::TreePayload payload;
        payload.new_item_owner = [contents](uint64_t item, NodeId) {
            // Here the payload makes the owner itself and builds under it, whereas a list row is
            // built under an owner that the tree supplies. The same key is returned, so the cell
            // must report it.
            qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
            RowContent made = qel_reactive::with_owner(owner, [&] { return logged_content(contents, "item", item); });
            return tree_driver::ItemContent { owner, made.piece, made.rebind };
        };
        tree_set_view_payload(node, std::move(payload));
        std::shared_ptr<tree_driver::TreeDriver> driver = tree.tree_spec(node)->driver;
        EXPECT_EQ(driver->entry_count(), 11u); // no optional hook, not movable
        auto widget = tree::NativeHandle(std::make_shared<int>(0));

        driver->bind(7, widget);
        const RecordedCell* cell = tree.tree_cell(node, 7);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->owner, contents->owners.at(0));
        EXPECT_EQ(cell->layouts, 1u);
        driver->bind(7, widget);
        tree.during_next("tree_view_state", [&] { driver->bind(8, widget); });
        // Called only to reach tree_view_state, during which the bind of item 8 is tried and
        // ignored.
        tree_payload_of(node);
        EXPECT_FALSE(tree.tree_cell(node, 8));
        EXPECT_EQ(contents->log, (std::vector<std::string> { "item 7", "rebind 7" }));
        EXPECT_EQ(tree.tree_cell(node, 7)->layouts, 2u);
    });
}

TEST(Lists, ListStateRegistryHoldsSectionsWeakly)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId list = tree.add("qel.list");
        auto rows = std::make_shared<Rows>();
        rows->keys = { 1, 2 };
        list_set_node_payload(list, payload_over(rows, true, false));
        EXPECT_EQ(list_state_for(list), tree.list_spec(list)->sections);
        // A payload without sections leaves the node without a list state; its events pass unchanged.
        list_set_node_payload(list, payload_over(rows, false, false));
        EXPECT_EQ(list_state_for(list), nullptr);
        EXPECT_EQ(
            std::get<tree::event::SelectIndex>(*translate_list_event(list, tree::event::SelectIndex { 0 })).index, 0u);

        NodeId gone = tree.add("qel.list");
        // The test holds the only owning pointer, so resetting it shows that the registry does not
        // keep a state alive.
        auto state = std::make_shared<SectionMap>();
        register_list_state(gone, state);
        EXPECT_EQ(list_state_for(gone), state);
        state.reset();
        EXPECT_EQ(list_state_for(gone), nullptr);
        auto& states = core_state_app().services.list.list_states;
        EXPECT_EQ(states.borrow()->count(gone), 1u); // stale until the next registration
        auto kept = std::make_shared<SectionMap>();
        // Registering a state for another node also sweeps out entries whose state has expired.
        register_list_state(list, kept);
        EXPECT_EQ(states.borrow()->count(gone), 0u);
        EXPECT_EQ(list_state_for(list), kept);
    });
}
