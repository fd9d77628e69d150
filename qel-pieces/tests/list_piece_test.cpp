/*
 * Drives list pieces against a recording tree and checks what comes out: node props, command
 * lines, cells, owners and handler calls. Each test starts in `run_fresh`, installs the tree and
 * builds its lists from a `ListRig`, whose row signal plays the application's data. Changes enter
 * by setting signals, injecting events, or calling the payload, adapter and checked functions as a
 * host would. Signal changes need a reactive turn before effects run, selection commands also need
 * the main queue drained, and recorded hosts show new rows only after `show` or `reload`.
 */
#include "list_fixture.hpp"

#include "qel_core/list.hpp"
#include "qel_pieces/kinds/list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qel_pieces;
using namespace qel_pieces::list_testing;
using qel_core::testing::drain_main_queue;
using qel_core::testing::inject_event;
using qel_core::testing::RecordedListHosts;
using qel_core::testing::run_fresh;
namespace event = qel_core::tree::event;
namespace refusal = qel_core::list::refusal;

namespace {

using ItemList = List<Item, std::string>;

// A list over a signal of rows, counting the calls of its source and logging what its row probes show.
struct ListRig {
    // The closures made by `record` hold copies of this handle. Copies refer to the same signal,
    // which is why a later `set` reaches lists already built.
    qel_reactive::Signal<std::vector<Item>> rows;
    // Shared through a pointer because the source closure keeps its own copy: the closure and the
    // rig must count in the same integer.
    std::shared_ptr<int> source_calls = std::make_shared<int>(0);
    std::shared_ptr<ProbeLog> log = std::make_shared<ProbeLog>();

    explicit ListRig(std::vector<Item> initial)
        : rows(qel_reactive::create_signal(std::move(initial)))
    { }

    // May be called again for a second list from the same rig. Such lists share the row signal,
    // the call counter and the probe log, so a test that counts calls or runs has to read the
    // numbers before building another list.
    PieceRecord<ItemList> record() const
    {
        return list_new(list_source(
                            [rows = rows, calls = source_calls] {
                                ++*calls;
                                // A tracking read: run inside the list's effect it subscribes that
                                // effect to the signal, and this is what makes `set` cause a
                                // reload.
                                return rows.get();
                            },
                            [](const Item& item) { return item.id; }),
            item_probe_builder<std::string>(log));
    }
    // Also runs the turn, so the list's effects have finished on return. It neither drains the
    // main queue nor reloads any hosts; tests that look at those do it themselves.
    void set(std::vector<Item> next) const
    {
        rows.set(std::move(next));
        qel_reactive::run_reactive_turn();
    }
};

// Counts over every list in the tree since the commands were last cleared. The word must be
// followed by a space, so a word that only begins a longer command name is not counted.
size_t count_of(const ListsTree& tree, std::string_view word)
{
    return tree.commands(word).size();
}

} // namespace

// Covers the whole path from record to node: what the props say, what the payload answers, and the
// two cases where the props are overruled or refused.
TEST(ListPiece, BuildLoadsTwiceAnnouncesOnceAndDescribesTheNode)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c" }));
        // Kept in a variable because the sectioned list further down gets the same spec; the
        // sections are then what turns its reordering off.
        ReorderSpec reorder = reorder_spec([](uint64_t, uint64_t) {});
        reorder.label = TextValue { std::string("Move") };
        auto record = rig.record().on_row_activate([](const std::string&) {});
        record.props.reorder = reorder;
        // Shows up in two places below: as tag 0 and height 32 in the node's props, and as the
        // payload's hint of 32.0.
        record.props.row_height = RowHeight { 0, 32 };
        record.props.native_flag_a = 1;
        record.props.native_flag_b = 7;
        // Building consumes the record, so a second list needs a new one from the rig.
        NodeId list = std::move(record).build(root);

        EXPECT_EQ(*tree.node_kind(list), "qel.list");
        EXPECT_EQ(*rig.source_calls, 2); // the untracked load and the effect's first run
        EXPECT_EQ(count_of(tree, "rows_changed"), 1u);
        const auto& props = tree.list_props.at(list);
        EXPECT_EQ(props.row_height_tag, 0u);
        EXPECT_EQ(props.row_height, 32);
        EXPECT_EQ(props.reorder_label, "Move");
        EXPECT_TRUE(props.activatable);
        EXPECT_TRUE(props.selectable);
        EXPECT_TRUE(props.reorderable);
        EXPECT_FALSE(props.deletable);
        EXPECT_FALSE(props.sectioned);
        EXPECT_EQ(props.native_flag_a, 1);
        EXPECT_EQ(props.native_flag_b, 7);
        EXPECT_TRUE(props.separators);
        auto spec = tree.list_spec(list);
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->payload->hint, 32.0);
        EXPECT_EQ(spec->payload->row_count(), 3u);
        EXPECT_EQ(spec->payload->row_id(1), key_of("b"));
        // Index 3 is one past the last of three rows; the payload answers 0 for it instead of
        // failing.
        EXPECT_EQ(spec->payload->row_id(3), 0u);

        // With sections a list is not reorderable, whatever its props say.
        auto sectioned = rig.record().sections(
            [](uint64_t) { return uint64_t(1); }, [](const SectionHeaderContext&) { return PieceBox(); });
        sectioned.props.reorder = reorder;
        NodeId second = std::move(sectioned).build(root);
        EXPECT_FALSE(tree.list_props.at(second).reorderable);
        EXPECT_TRUE(tree.list_props.at(second).sectioned);

        // Props whose source is gone were built already.
        ItemList spent;
        spent.row_builder = [](const CellRecord<Item>&) { return PieceBox(); };
        // Taken just before the failing build, so that the difference afterwards is what that
        // build alone left in the tree.
        size_t nodes = tree.live_nodes();
        EXPECT_THROW(
            {
                try {
                    kind_build(std::move(spent), root);
                } catch (const qel::Panic& panic) {
                    EXPECT_STREQ(panic.what(), "List built once");
                    // Thrown on so that the outer `EXPECT_THROW` still sees it. The inner catch is
                    // there for the message, which the outer macro does not check; swallowing the
                    // panic here would fail the test.
                    throw;
                }
            },
            qel::Panic);
        EXPECT_EQ(tree.live_nodes(), nodes + 1); // the node was made before the check
    });
}

// Each `set` is one turn and costs one source call and one announcement. The build accounts for
// two calls and one announcement, so after the first `set` the totals are 3 and 2.
TEST(ListPiece, ReloadsFollowTheSourceOncePerFlush)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b" }));
        NodeId list = rig.record().build(root);
        rig.set(items({ "a", "b", "c" }));
        EXPECT_EQ(*rig.source_calls, 3);
        EXPECT_EQ(count_of(tree, "rows_changed"), 2u);
        EXPECT_EQ(tree.list_spec(list)->payload->row_count(), 3u);
        rig.set(items({ "a", "b", "c" })); // equal rows are announced too
        EXPECT_EQ(count_of(tree, "rows_changed"), 3u);
        rig.set({});
        EXPECT_EQ(tree.list_spec(list)->payload->row_count(), 0u);
    });
}

// The probe log grows each time a row's effect runs, so comparing its length before and after a
// step tells a reused cell from one that was built or run again.
TEST(ListPiece, HostsBuildOnlyTheRowsShownAndRecycleCells)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c", "d", "e", "f", "g", "h" }));
        NodeId list = rig.record().build(root);
        // Three hosts over eight rows: `show(0)` covers a to c and `show(4)` covers e to g, so the
        // two windows share no row.
        RecordedListHosts hosts(tree, list, 3);
        hosts.show(0);
        EXPECT_EQ(rig.log->runs, (std::vector<std::string> { "title a", "title b", "title c" }));
        EXPECT_EQ(tree.list_cell_count(list), 3u);
        EXPECT_TRUE(tree.find_by_id("row:title a"));

        // Scrolled away: the hosts show other rows; the old cells stay cached with their ids hidden.
        hosts.show(4);
        EXPECT_EQ(hosts.shown_keys(), (std::vector<uint64_t> { key_of("e"), key_of("f"), key_of("g") }));
        EXPECT_FALSE(tree.find_by_id("row:title a"));
        EXPECT_TRUE(tree.find_by_id("row:title e"));
        // The cell can still be looked up by its key; only its `bound` mark is gone. That is the
        // difference between a cached cell and a dropped one.
        EXPECT_FALSE(tree.list_cell(list, key_of("a"))->bound);
        // The baseline for the two checks that follow: returning to a, b and c must add nothing to
        // it, and the rename must add exactly one run.
        size_t built = rig.log->runs.size();

        // Back again: row a's cell is reused, not rebuilt, and its id is found again.
        hosts.show(0);
        EXPECT_EQ(rig.log->runs.size(), built);
        EXPECT_TRUE(tree.find_by_id("row:title a"));

        // A reload rebinds every shown host; only the row that changed runs its piece again.
        auto next = items({ "a", "b", "c", "d", "e", "f", "g", "h" });
        // Only the title changes. The id, and with it the row key, stays the same, so b keeps its
        // cell and the new row reaches the existing piece through its state.
        next[1].title = "renamed";
        rig.set(next);
        hosts.reload();
        EXPECT_EQ(rig.log->runs.size(), built + 1);
        EXPECT_EQ(rig.log->runs.back(), "renamed");
        EXPECT_TRUE(tree.find_by_id("row:renamed"));

        // A cell reused for another row at the same key follows the row's new position.
        rig.set(items({ "c", "a", "b" }));
        hosts.reload();
        EXPECT_EQ(hosts.shown_keys(), (std::vector<uint64_t> { key_of("c"), key_of("a"), key_of("b") }));
        // The last rows seen gave b the title "renamed"; these give it "title b" again, so finding
        // the id shows that the cell took the new row as well as the new position.
        EXPECT_TRUE(tree.find_by_id("row:title b"));
    });
}

// An edit made through the list changes its own rows first and then calls the handler. The next
// rows from the source are compared with that result: the same key order is taken as the echo of
// the edit and sends nothing, while another order is announced.
TEST(ListPiece, LocalEditsAreNotAnnouncedASecondTime)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c" }));
        std::vector<std::string> log;
        auto record = rig.record();
        // The handlers only log and leave the row signal alone, so the test decides when, and with
        // which rows, the application answers an edit.
        record.props.reorder = reorder_spec([&](uint64_t from, uint64_t to) {
            log.push_back("moved " + std::to_string(from) + " " + std::to_string(to));
        });
        record.props.deletion
            = ListDeletion { TextValue {}, [&](uint64_t index) { log.push_back("deleted " + std::to_string(index)); },
                  std::nullopt, FlagSource::fixed(true) };
        // Makes a plain reload scroll to the end as well, which lets the test tell a plain reload
        // from one that answers a pending edit.
        record.props.follow_end = 1;
        NodeId list = std::move(record).build(root);
        auto adapter = tree.list_spec(list)->adapter;
        // Drops what the build sent, so the comparisons below see only the commands caused by
        // edits and reloads.
        tree.services.list_commands.clear();

        ASSERT_TRUE(adapter->reorder);
        (*adapter->reorder)(0, 2);
        EXPECT_EQ(log, std::vector<std::string> { "moved 0 2" });
        // Moving row 0 to 2 turns a, b, c into b, c, a. The list already answers with the new
        // order although the signal still holds the old one.
        EXPECT_EQ(tree.list_spec(list)->payload->row_id(2), key_of("a"));
        rig.set(items({ "b", "c", "a" })); // the application catches up with the same keys: nothing is sent
        EXPECT_TRUE(tree.services.list_commands.empty());

        (*adapter->reorder)(0, 1);
        rig.set(items({ "a", "b", "c" })); // another order: announced, but not scrolled to the end
        // The second move made c, b, a out of b, c, a, so a, b, c does not match and is announced.
        // Comparing the whole command list also proves that no scroll was sent with it.
        EXPECT_EQ(tree.services.list_commands, std::vector<std::string> { "rows_changed " + word_of(list) });
        rig.set(items({ "a", "b", "c" })); // nothing pending: announced and scrolled
        EXPECT_EQ(count_of(tree, "rows_changed"), 2u);
        EXPECT_EQ(count_of(tree, "scroll_to_end"), 1u);

        // Deleting the last row, as the automation runner does it.
        tree.services.list_commands.clear();
        // An empty answer means that no refusal was given and the row was deleted; a refused call
        // answers with its text instead.
        EXPECT_EQ(qel_core::list::list_delete_row_checked(list, 2), std::nullopt);
        EXPECT_EQ(log.back(), "deleted 2");
        EXPECT_EQ(tree.list_spec(list)->payload->row_count(), 2u);
        rig.set(items({ "a", "b" }));
        EXPECT_EQ(count_of(tree, "rows_changed"), 1u); // the runner's own announcement only
        // Out of range edits change nothing.
        (*adapter->reorder)(0, 5);
        // The three entries are the moves "0 2" and "0 1" and the deletion of row 2. Only two rows
        // are left, so a move to 5 never reaches the handler.
        EXPECT_EQ(log.size(), 3u);
    });
}

// Guards are checked at two levels: the payload's functions, which answer with a row or a flag,
// and the checked functions, which turn a denial into a refusal text.
TEST(ListPiece, ReorderAndDeleteGuardsAnswerTheirRefusals)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c", "d" }));
        auto enabled = qel_reactive::create_signal(true);
        auto record = rig.record();
        // The first number of a verdict picks the outcome: 0 lets the move go to its target, 1
        // denies it, and 2 sends it to the row given as the second number.
        record.props.reorder = reorder_spec([](uint64_t, uint64_t) {})
                                   .reorder_guard([](uint64_t, uint64_t to) {
                                       if (to == 3)
                                           return ReorderVerdict { 1, 0 };
                                       if (to == 2)
                                           return ReorderVerdict { 2, 0 }; // redirected to the top
                                       return ReorderVerdict { 0, 0 };
                                   })
                                   .reorderable_fn([enabled] { return enabled.get(); });
        // Row 0 may not be deleted even while the flag is on. Flag and guard must both agree, and
        // the flag is the same signal that the reorder spec reads.
        record.props.deletion = ListDeletion { TextValue {}, [](uint64_t) {}, [](uint64_t index) { return index != 0; },
            FlagSource::computed([enabled] { return enabled.get(); }) };
        NodeId list = std::move(record).build(root);
        NodeId plain = rig.record().build(root);
        auto payload = tree.list_spec(list)->payload;
        // The payload folds verdict and target into one number, the row to land on or -1 for a
        // denied move: target 1 stays 1, target 2 is redirected to 0, target 3 gives -1.
        EXPECT_EQ((*payload->reorder_guard)(0, 1), 1);
        EXPECT_EQ((*payload->reorder_guard)(0, 2), 0);
        EXPECT_EQ((*payload->reorder_guard)(0, 3), -1);
        EXPECT_TRUE((*payload->delete_guard)(1));
        EXPECT_FALSE((*payload->delete_guard)(0));

        using qel_core::list::list_delete_row_checked;
        using qel_core::list::list_reorder_row_checked;
        // The texts tell two cases apart: `plain` has no deletion at all, while `list` has one
        // whose guard denies this row. The reorder refusals below split the same way.
        EXPECT_EQ(list_delete_row_checked(plain, 0), std::string(refusal::not_deletable));
        EXPECT_EQ(list_delete_row_checked(list, 0), std::string(refusal::delete_denied));
        EXPECT_EQ(std::get<std::string>(list_reorder_row_checked(plain, 0, 1)), refusal::not_reorderable);
        EXPECT_EQ(std::get<std::string>(list_reorder_row_checked(list, 0, 3)), refusal::reorder_denied);
        // The answer is the row landed on, not the one asked for: the move from 1 to 2 is
        // redirected to 0.
        EXPECT_EQ(std::get<uint64_t>(list_reorder_row_checked(list, 1, 2)), 0u);

        // Switched off, the guards refuse even what they would allow.
        enabled.set(false);
        EXPECT_EQ((*payload->reorder_guard)(0, 1), -1);
        EXPECT_EQ(list_delete_row_checked(list, 1), std::string(refusal::delete_denied));
    });
}

// Events carry row indexes and handlers receive ids. A single selection calls both selection
// handlers, while a cleared or set selection calls only the change handler.
TEST(ListPiece, SelectionAndActivationEventsReportKeyValues)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c" }));
        std::vector<std::string> log;
        // Ends every id with a semicolon, so an empty selection reads "[]" and c alone reads
        // "[c;]".
        auto join = [](const std::vector<std::string>& ids) {
            std::string text = "[";
            for (const std::string& id : ids)
                text += id + ";";
            return text + "]";
        };
        NodeId list = rig.record()
                          .on_row_select([&](const std::string& id) { log.push_back("select " + id); })
                          .on_selection_change(
                              [&](const std::vector<std::string>& ids) { log.push_back("change " + join(ids)); })
                          .on_row_activate([&](const std::string& id) { log.push_back("activate " + id); })
                          .build(root);
        inject_event(list, event::SelectIndex { 2 });
        inject_event(list, event::SelectIndex { 9 }); // no row: a cleared selection
        // Index 5 has no row and is left out, so the handler gets b alone rather than a failed or
        // cleared selection.
        inject_event(list, event::SelectionSet { { 5, 1 } });
        inject_event(list, event::ActivateIndex { 0 });
        // One past the last row: nothing is activated, and the expected log therefore ends with
        // "activate a".
        inject_event(list, event::ActivateIndex { 3 });
        EXPECT_EQ(
            log, (std::vector<std::string> { "select c", "change [c;]", "change []", "change [b;]", "activate a" }));
    });
}

// The binding works both ways. Values from outside are looked up by key and sent as select
// commands, and what the list reports is written back as a key. Only values from outside also
// scroll.
TEST(ListPiece, BoundSelectionIsPostedToTheMainLoop)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c", "d" }));
        auto bound = qel_reactive::create_signal(std::optional<uint64_t>(key_of("b")));
        auto record = rig.record();
        // The binding holds row keys rather than ids or indexes. The last closure must derive the
        // key just as `key_of` does, otherwise a bound value would match no row.
        record.props.selection_binding = SelectionBinding<std::string> { [bound] { return bound.get(); },
            [bound](std::optional<uint64_t> value) { bound.set(value); },
            [](const std::string& id) { return row_key(id); } };
        NodeId list = std::move(record).build(root);
        std::string id = word_of(list);
        EXPECT_EQ(count_of(tree, "select"), 0u); // posted, not sent during the build
        drain_main_queue();
        EXPECT_EQ(tree.commands("select"), std::vector<std::string> { "select " + id + " 1" });
        EXPECT_EQ(count_of(tree, "scroll_to_row"), 0u); // the first value is not revealed

        // A value set from outside is selected and scrolled to.
        bound.set(key_of("d"));
        // The order matters: the turn runs the effect that posts the selection, and the drain then
        // carries it out. Without the turn there would be nothing to drain.
        qel_reactive::run_reactive_turn();
        drain_main_queue();
        EXPECT_EQ(tree.commands("select").back(), "select " + id + " 3");
        EXPECT_EQ(tree.commands("scroll_to_row"), std::vector<std::string> { "scroll_to_row " + id + " 3" });

        // What the list reports itself is written back and selected without a scroll.
        inject_event(list, event::SelectIndex { 2 });
        qel_reactive::run_reactive_turn();
        drain_main_queue();
        EXPECT_EQ(bound.get_untracked(), key_of("c"));
        EXPECT_EQ(tree.commands("select").back(), "select " + id + " 2");
        // Still the one scroll caused by setting d. The user's own choice of c is selected again
        // but must not move the list under them.
        EXPECT_EQ(count_of(tree, "scroll_to_row"), 1u);
        inject_event(list, event::SelectIndex { 7 });
        // Row 7 does not exist, so the binding is emptied. It is read without a turn in between
        // because the event writes the signal directly.
        EXPECT_EQ(bound.get_untracked(), std::nullopt);

        // A key no row has clears the native selection; once a reload brings that row, it is selected.
        bound.set(key_of("z"));
        qel_reactive::run_reactive_turn();
        drain_main_queue();
        // A select command with no index after the node's word stands for an empty selection.
        EXPECT_EQ(tree.commands("select").back(), "select " + id);
        // `set` has run the turn already, so only the drain is left. The key that found no row
        // before now matches index 1, and since it came from outside it is scrolled to as well.
        rig.set(items({ "a", "z" }));
        drain_main_queue();
        EXPECT_EQ(tree.commands("select").back(), "select " + id + " 1");
        EXPECT_EQ(tree.commands("scroll_to_row").back(), "scroll_to_row " + id + " 1");
    });
}

// Here the selection is given as row indexes, not keys, and goes through the main queue just as a
// bound one does.
TEST(ListPiece, SelectedRowsArePostedWhenTheyChange)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c" }));
        auto selected = qel_reactive::create_signal(std::vector<uint64_t> { 1 });
        NodeId list = rig.record().selected_rows([selected] { return selected.get(); }).build(root);
        drain_main_queue();
        std::string id = word_of(list);
        EXPECT_EQ(tree.commands("select"), std::vector<std::string> { "select " + id + " 1" });
        selected.set({ 1 }); // the same rows: nothing posted
        qel_reactive::run_reactive_turn();
        // The drain answers how many jobs it ran; 0 shows that the equal rows were held back
        // before posting, not merely sent without effect.
        EXPECT_EQ(drain_main_queue(), 0u);
        // The command keeps the order given, "2 0"; the indexes are not sorted.
        selected.set({ 2, 0 });
        qel_reactive::run_reactive_turn();
        drain_main_queue();
        EXPECT_EQ(tree.commands("select").back(), "select " + id + " 2 0");
    });
}

TEST(ListPiece, SwipeActionsAndTheirRefusalTexts)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b" }));
        std::vector<std::string> log;
        NodeId list
            = rig.record()
                  .trailing_swipe_actions([&](uint64_t row) {
                      // Copied into each action, because the actions run after this builder has
                      // returned and a reference to the local would dangle by then.
                      std::string id = row == 0 ? "a" : "b";
                      return std::vector<SwipeAction> {
                          { "Archive", 0, std::nullopt, [&log, id] { log.push_back("archive " + id); } },
                          { "Delete", 1, qel_spec::Symbol::Edit, [&log, id] { log.push_back("delete " + id); } },
                      };
                  })
                  .build(root);
        NodeId plain = rig.record().build(root);
        auto payload = tree.list_spec(list)->payload;
        EXPECT_TRUE(tree.list_props.at(list).swipeable);
        EXPECT_TRUE((*payload->swipe_actions)(0, 0).empty()); // nothing on the leading edge
        auto offer = (*payload->swipe_actions)(1, 1);
        ASSERT_EQ(offer.size(), 2u);
        EXPECT_EQ(offer[1].label, "Delete");
        EXPECT_EQ(offer[1].style, 1);
        EXPECT_EQ(offer[1].symbol, qel_spec::Symbol::Edit);

        using qel_core::list::list_swipe_checked;
        // The arguments after the list are the row, the edge, the position in the offer and,
        // optionally, the label expected there. On success the label of the action run comes back.
        EXPECT_EQ(list_swipe_checked(list, 1, 1, 1, "Delete"), "Delete");
        EXPECT_EQ(log, std::vector<std::string> { "delete b" });
        EXPECT_EQ(list_swipe_checked(list, 0, 1, 5, std::nullopt).error(), refusal::no_such_action);
        EXPECT_EQ(list_swipe_checked(list, 0, 0, 0, std::nullopt).error(), refusal::no_such_action);
        // Position 0 holds Archive, so asking for Delete there is refused and names both labels.
        // This keeps a caller from pressing the wrong action when the offer has changed.
        EXPECT_EQ(list_swipe_checked(list, 0, 1, 0, "Delete").error(),
            "the offer holds Archive, expected Delete — not pressed");
        EXPECT_EQ(list_swipe_checked(list, 4, 1, 0, std::nullopt).error(), refusal::out_of_bounds);
        EXPECT_EQ(list_swipe_checked(plain, 0, 1, 0, std::nullopt).error(), refusal::no_swipe);
        // A choice reported for a position beyond the offer runs nothing.
        inject_event(list, event::RowMenuItem { 0, 7, 1 });
        // Still only "delete b", which covers the refused calls above as well as the event: none
        // of them ran an action.
        EXPECT_EQ(log.size(), 1u);
    });
}

// Reports arrive as named events carrying a floating point number, which has to become a row index
// without letting unusable values through.
TEST(ListPiece, FirstVisibleReportsWriteTheRowIndex)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c", "d", "e", "f" }));
        auto first = qel_reactive::create_signal(uint64_t(0));
        auto record = rig.record();
        record.props.first_visible = first;
        NodeId list = std::move(record).build(root);
        EXPECT_EQ(tree.list_spec(list)->payload->report_first_visible, 1);
        // The cases run in order on one signal, so `expected` is the value after all reports so
        // far. The repeated 3 means that a negative, NaN, infinite or differently named report
        // left the first result alone.
        struct Case {
            event::Named report;
            uint64_t expected;
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // 3.7 is cut down to 3, and 1e30, too large for the index type, stops at its maximum. The
        // event name is accepted in either text field. Negative zero comes last, after the
        // maximum, so that its being taken as 0 rather than ignored is visible.
        const Case cases[] = {
            { { "", qel_core::list::first_visible_event, 3.7 }, 3 },
            { { "", qel_core::list::first_visible_event, -1 }, 3 },
            { { "", qel_core::list::first_visible_event, nan }, 3 },
            { { "", qel_core::list::first_visible_event, inf }, 3 },
            { { "", "other", 5 }, 3 },
            { { std::string(qel_core::list::first_visible_event), "", 4 }, 4 },
            { { "", qel_core::list::first_visible_event, 1e30 }, std::numeric_limits<uint64_t>::max() },
            { { "", qel_core::list::first_visible_event, -0.0 }, 0 },
        };
        for (const Case& c : cases) {
            inject_event(list, c.report);
            EXPECT_EQ(first.get_untracked(), c.expected) << c.report.number;
        }
        RecordedListHosts hosts(tree, list, 2);
        // Here the hosts report for themselves: two of them shown from row 4 bring the signal from
        // 0 to 4 with no event injected.
        hosts.show(4);
        EXPECT_EQ(first.get_untracked(), 4u);
    });
}

TEST(ListPiece, ScrollRequestsAndTheModeFlag)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c" }));
        auto flag = qel_reactive::create_signal(true);
        auto row = qel_reactive::create_signal(std::optional<uint64_t>());
        auto trigger = qel_reactive::create_signal(0);
        auto record
            = rig.record().list_flag_fn([flag] { return flag.get(); }).scroll_position_fn([row] { return row.get(); });
        // The list is handed only the signal's key, so it can follow changes but is given no
        // closure to read a value; any change asks for a scroll.
        record.props.scroll_to_end = trigger.key();
        NodeId list = std::move(record).build(root);
        std::string id = word_of(list);
        // The first value of the flag travels in the node's props, which is why no command is
        // needed for it.
        EXPECT_TRUE(tree.list_props.at(list).mode_flag);
        EXPECT_EQ(count_of(tree, "flag"), 0u); // not sent on the first run
        flag.set(true); // every later run sends it, changed or not
        qel_reactive::run_reactive_turn();
        flag.set(false);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.commands("flag"), (std::vector<std::string> { "flag " + id + " 1", "flag " + id + " 0" }));

        // With three rows, 9 is brought down to 2. The empty value that follows sends nothing, so
        // a single scroll command is expected for both changes.
        row.set(9); // beyond the rows: the last one
        qel_reactive::run_reactive_turn();
        row.set(std::nullopt);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.commands("scroll_to_row"), std::vector<std::string> { "scroll_to_row " + id + " 2" });
        trigger.set(1);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(count_of(tree, "scroll_to_end"), 1u);
    });
}

TEST(ListPiece, SectionsKeepTheirKeysAndBuildHeaders)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a1", "a2", "b1" }));
        std::vector<std::string> headers;
        // The section key is the first character of the id, so a1 and a2 share a section and b1
        // gets its own. The read is untracked, so this function does not subscribe its caller to
        // the rows.
        auto record = rig.record().sections(
            [rows = rig.rows](uint64_t index) { return uint64_t(rows.get_untracked()[index].id[0]); },
            [&](const SectionHeaderContext& context) {
                headers.push_back(std::string(1, char(context.section_key.get_untracked())) + "@"
                    + std::to_string(context.first_position.get_untracked()));
                return PieceBox();
            });
        NodeId list = std::move(record).build(root);
        auto adapter = tree.list_spec(list)->adapter;
        // The order is header a, a1, a2, header b, b1.
        EXPECT_EQ(adapter->count(), 5u); // two headers and three rows
        RecordedListHosts hosts(tree, list, 5);
        hosts.show(0);
        // The position after the @ counts rows only: b1 is row 2, although its header stands at
        // entry 3 of the adapter.
        EXPECT_EQ(headers, (std::vector<std::string> { "a@0", "b@2" }));
        EXPECT_EQ(rig.log->runs.size(), 3u);
    });
}

TEST(ListPiece, ARowThatLeavesTheSourceTakesItsOwnerAlong)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c" }));
        NodeId list = rig.record().build(root);
        RecordedListHosts hosts(tree, list, 3);
        hosts.show(0);
        uint32_t shown = live_owners();
        // Read before the rows change, since afterwards there is no cell left to ask for its
        // owner.
        qel_core::tree::NodeKey owner_of_b = tree.list_cell(list, key_of("b"))->owner;

        // b goes: its cell, owner and nodes are dropped at once, not kept for a later row.
        rig.set(items({ "a", "c" }));
        // The hosts have not been reloaded at this point, so the cell must go in the turn that
        // brings the new rows and not wait for a host to let go of it.
        EXPECT_FALSE(qel_reactive::owner_is_alive(owner_of_b));
        EXPECT_FALSE(tree.list_cell(list, key_of("b")));
        EXPECT_LT(live_owners(), shown);
        EXPECT_FALSE(tree.find_by_id("row:title b"));
        // The rows that stay keep their cells.
        EXPECT_TRUE(tree.list_cell(list, key_of("a")));
        EXPECT_TRUE(tree.list_cell(list, key_of("c")));
    });
}

// Follows the owners through three ways of losing a cell: registering another for its row,
// replacing the node's payload, and removing the list.
TEST(ListPiece, ReplacedStatesAndCellsTakeTheirOwnersAlong)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        ListRig rig(items({ "a", "b", "c", "d" }));
        NodeId list = rig.record().build(root);
        // The baseline is taken with the list built but no row shown, so a return to this number
        // means that everything the rows added is gone.
        uint32_t before_rows = live_owners();
        RecordedListHosts hosts(tree, list, 3);
        hosts.show(0);
        ASSERT_GT(live_owners(), before_rows);
        qel_core::tree::NodeKey cell_owner = tree.list_cell(list, key_of("a"))->owner;
        NodeId cell_node = tree.list_cell(list, key_of("a"))->cell;

        // A cell registered again for the same row replaces the old one whole.
        qel_core::tree::NodeKey fresh = qel_reactive::create_child_owner();
        NodeId fresh_cell = tree.add("qel.list_cell");
        qel_core::tree::with_tree([&](qel_core::tree::NativeTree& t) {
            t.list_register_cell(list, key_of("a"), fresh_cell, qel_core::tree::CellContent { fresh, nullptr, {} }, 0);
        });
        EXPECT_FALSE(qel_reactive::owner_is_alive(cell_owner));
        EXPECT_FALSE(tree.node(cell_node));

        // A new payload for the node drops every cell of the old one, with its owner and nodes.
        auto payload = *tree.list_spec(list)->payload;
        qel_core::list::list_set_node_payload(list, payload);
        EXPECT_EQ(tree.list_cell_count(list), 0u);
        EXPECT_EQ(live_owners(), before_rows);

        // Removing the list takes the cells of the rows shown since with it.
        hosts.show(0);
        EXPECT_GT(live_owners(), before_rows);
        qel_core::tree::tree_remove_node(list);
        EXPECT_EQ(live_owners(), before_rows);
        EXPECT_FALSE(tree.find_by_id("row:title a"));
    });
}
