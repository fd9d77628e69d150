#include "list_fixture.hpp"

#include "qel_core/list.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_pieces/decorators/container_wrappers.hpp"
#include "qel_pieces/kinds/tree_piece.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::list_testing;
using qel_core::testing::drain_main_queue;
using qel_core::testing::inject_event;
using qel_core::testing::RecordedListHosts;
using qel_core::testing::RecordedTreeHosts;
using qel_core::testing::run_fresh;
namespace event = qel_core::tree::event;
namespace driver = qel_core::tree_driver;

namespace {

// One row of test data. The hierarchy is carried by ids: parent holds another row's id, and an
// empty parent makes the row a root.
struct Folder {
    std::string id;
    std::optional<std::string> parent;
    friend bool operator==(const Folder&, const Folder&) = default;
};

// A over B (over D) and C; E stands alone.
std::vector<Folder> outline()
{
    // Tests depend on this order. E comes last, so pop_back removes exactly that row, and D sits
    // between B and C, so A's child positions (B at 0, C at 1) cannot be mistaken for positions in
    // the vector.
    return { { "A", {} }, { "B", "A" }, { "D", "B" }, { "C", "A" }, { "E", {} } };
}

// Shared input for the tests: a signal of rows, a count of source reads and a log of row content
// runs. The two counters sit behind shared pointers because the closures made by record() copy
// them, and the test must see the same values those closures update.
struct TreeRig {
    qel_reactive::Signal<std::vector<Folder>> rows;
    std::shared_ptr<int> source_calls = std::make_shared<int>(0);
    std::shared_ptr<ProbeLog> log = std::make_shared<ProbeLog>();

    explicit TreeRig(std::vector<Folder> initial = outline())
        : rows(qel_reactive::create_signal(std::move(initial)))
    { }

    // Can be called more than once on one rig; some tests build two nodes this way, both fed by
    // the same signal. The closures capture copies rather than this, so a built node does not
    // point back into the rig.
    PieceRecord<TreePiece<Folder>> record() const
    {
        return tree_new(tree_source(
                            [rows = rows, calls = source_calls] {
                                // Counted inside the source closure, so the total covers reads
                                // made for any node built from this rig, whichever step asked for
                                // the rows.
                                ++*calls;
                                return rows.get();
                            },
                            [](const Folder& f) { return f.id; }, [](const Folder& f) { return f.parent; }),
            [log = log](const CellRecord<Folder>& state) -> PieceBox {
                return box_record(
                    piece_record(RowProbe<Folder, std::string> { state, log, [](const Folder& f) { return f.id; } }));
            });
    }
    // Replaces the whole row vector and then runs a turn, so a caller can check the reloaded tree
    // as soon as this returns. Two calls in a row therefore give two separate reloads, which the
    // test where E leaves and returns needs.
    void set(std::vector<Folder> next) const
    {
        rows.set(std::move(next));
        qel_reactive::run_reactive_turn();
    }
};

// Picks the native tree's commands out of the shared command log, keeping the order in which they
// were sent. The log accumulates from the start of the test, so tests that care about one step
// clear services.list_commands first.
std::vector<std::string> tree_commands(const ListsTree& tree)
{
    std::vector<std::string> found;
    for (const std::string& command : tree.services.list_commands) {
        if (command.starts_with("tree_"))
            found.push_back(command);
    }
    return found;
}

// Spells the command text expected for one row: the node's word, the row's numeric key and then 1
// for expand or 0 for collapse. The key comes from key_of on the string id, the same mapping the
// injected events use.
std::string expand(NodeId node, std::string_view id, bool flag = true)
{
    return "tree_expand " + word_of(node) + " " + std::to_string(key_of(id)) + (flag ? " 1" : " 0");
}

// Lowers both tree features to Partial so that later builds choose the list form. The choice is
// made when a node is built, so this has to run before build().
void use_list_form(ListsTree& tree)
{
    tree.set_support(qel_core::tree::Feature::Tree, qel_core::tree::FeatureSupport::Partial);
    tree.set_support(qel_core::tree::Feature::TreeSections, qel_core::tree::FeatureSupport::Partial);
}

} // namespace

// Builds the same rig under two levels of support and compares the node kinds, then checks how the
// record's properties reach the native node. Properties are set on the record before build(),
// which consumes it.
TEST(TreePiece, NativeFormFollowsSupportAndDescribesTheNode)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        auto record = rig.record();
        record.props.indent = 20;
        record.props.row_height = RowHeight { 0, 32 };
        record.props.sections = 1;
        record.props.movable = 1;
        NodeId node = std::move(record).build(root);
        EXPECT_EQ(*tree.node_kind(node), "qel.tree");
        // Pins the number of source reads for a single build, so an extra read of the
        // application's rows during construction fails here.
        EXPECT_EQ(*rig.source_calls, 2);
        EXPECT_EQ(tree_commands(tree), std::vector<std::string> { "tree_refresh " + word_of(node) });
        const auto& props = tree.tree_props.at(node);
        EXPECT_EQ(props.row_height_tag, 0u);
        EXPECT_EQ(props.indent_tag, 1u);
        EXPECT_EQ(props.indent, 20);
        EXPECT_EQ(props.sections, 1);
        EXPECT_EQ(props.movable, 1);
        auto payload = tree.tree_spec(node)->payload;
        EXPECT_EQ(payload->hint, 32.0);
        // No parent means the top level, which holds A and E, hence 2. Below A the children are B
        // and C, so index 1 gives C even though D comes earlier in the source vector.
        EXPECT_EQ(payload->child_count(std::nullopt), 2u);
        EXPECT_EQ(payload->child_id(key_of("A"), 1), key_of("C"));

        // A toolkit that only emulates trees gets the list form.
        use_list_form(tree);
        NodeId listed = rig.record().build(root);
        EXPECT_EQ(*tree.node_kind(listed), "qel.list");

        // A default-constructed piece has no content to build from, the state in which kind_build
        // must panic. The inner try checks the message and rethrows, because EXPECT_THROW on its
        // own checks just the exception's type.
        TreePiece<Folder> spent;
        EXPECT_THROW(
            {
                try {
                    kind_build(std::move(spent), root);
                } catch (const qel::Panic& panic) {
                    EXPECT_STREQ(panic.what(), "TreePiece built once");
                    throw;
                }
            },
            qel::Panic);
    });
}

// With sections on, a root that has children becomes a section header. A qualifies; B has a child
// but is not a root, and E is a root without children, so neither is a header. A key with no row
// yields nullopt, which is distinct from a row with no flags.
TEST(TreePiece, RowFlagsSectionHeadersAndSelection)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        std::vector<std::vector<std::string>> selections;
        auto record
            = rig.record().on_selection_change([&](const std::vector<std::string>& ids) { selections.push_back(ids); });
        record.props.sections = 1;
        NodeId node = std::move(record).build(root);
        auto payload = tree.tree_spec(node)->payload;
        EXPECT_EQ(payload->row_flags(key_of("A")), driver::item_expandable | driver::item_section_header);
        EXPECT_EQ(payload->row_flags(key_of("B")), driver::item_expandable);
        EXPECT_EQ(payload->row_flags(key_of("E")), 0u);
        EXPECT_EQ(payload->row_flags(key_of("nothing")), std::nullopt);

        // Of the four keys, A is dropped as a section header and "gone" because it has no row. The
        // callback gets the rest once, as string ids in the order selected: B, D.
        inject_event(node, event::TreeSelectionSet { { key_of("A"), key_of("B"), key_of("gone"), key_of("D") } });
        EXPECT_EQ(selections, (std::vector<std::vector<std::string>> { { "B", "D" } }));
    });
}

// Binds the expansion to an application-owned set. The set is the source of truth: ids without
// rows stay in it and take effect when the row arrives, and a collapse in the toolkit is written
// back to it.
TEST(TreePiece, ExpansionIsRestoredParentsFirst)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        // Children are listed ahead of parents on purpose, and Z is absent from the outline. D has
        // no children, yet it still gets an expand command, which is why three rows count as
        // expanded below.
        auto expanded = qel_reactive::create_signal(qel_reactive::KeySet { "D", "B", "A", "Z" });
        auto record = rig.record();
        record.props.expanded_ids = qel_reactive::DerivedValue<qel_reactive::KeySet>::from_signal(expanded);
        NodeId node = std::move(record).build(root);
        // Whatever order the set yields, each parent comes before its children; Z has no row.
        EXPECT_EQ(tree_commands(tree),
            (std::vector<std::string> {
                "tree_refresh " + word_of(node), expand(node, "A"), expand(node, "B"), expand(node, "D") }));
        EXPECT_EQ(tree.tree_widget(node)->expanded.size(), 3u);

        // A reload that brings Z expands it.
        tree.services.list_commands.clear();
        auto rows = outline();
        rows.push_back({ "Z", {} });
        rig.set(rows);
        auto after = tree_commands(tree);
        // Checks for presence rather than the full list, since a reload may send other tree
        // commands around this one.
        EXPECT_NE(std::find(after.begin(), after.end(), expand(node, "Z")), after.end());

        // The native tree reports a collapse: the bound set follows, the effect sends the command.
        inject_event(node, event::TreeRowFlag { key_of("B"), 0 });
        // The collapse command comes from an effect that watches the set, so it is not sent until
        // the turn runs.
        qel_reactive::run_reactive_turn();
        EXPECT_FALSE(expanded.get_untracked().contains("B"));
        EXPECT_EQ(tree_commands(tree).back(), expand(node, "B", false));
    });
}

// Without a bound set the tree keeps its own expansion state, keyed by row. When a row leaves the
// source its state goes too, so a later row with the same id starts collapsed.
TEST(TreePiece, InternalExpansionForgetsRowsThatLeave)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        std::vector<std::string> changes;
        NodeId node = rig.record()
                          .on_expand([&](const std::string& id, bool open) {
                              changes.push_back(id + (open ? " open" : " closed"));
                          })
                          .build(root);
        tree.services.list_commands.clear();
        inject_event(node, event::TreeRowFlag { key_of("E"), 1 });
        inject_event(node, event::TreeRowFlag { key_of("E"), 1 }); // already expanded: nothing at all
        // A key without a row is ignored as well: there is no id to hand to the callback, and no
        // command goes out.
        inject_event(node, event::TreeRowFlag { key_of("nothing"), 1 });
        EXPECT_EQ(changes, std::vector<std::string> { "E open" });
        EXPECT_EQ(tree_commands(tree), std::vector<std::string> { expand(node, "E") });

        // E has no children, so dropping it leaves the rest of the outline intact. Each set() runs
        // its own turn, so the tree really sees one load without E before it returns.
        auto without = outline();
        without.pop_back();
        rig.set(without);
        rig.set(outline());
        // E came back collapsed: the refreshes sent no expansion.
        std::vector<std::string> sent = tree_commands(tree);
        // The log was not cleared after the first expansion, so the expected 1 is that earlier
        // command; a second would mean the old state survived the reload.
        EXPECT_EQ(
            std::count_if(sent.begin(), sent.end(), [](const std::string& c) { return c.starts_with("tree_expand"); }),
            1);
        EXPECT_FALSE(*tree.tree_spec(node)->payload->row_flags(key_of("E")) & driver::item_expanded);
    });
}

// Calls tree_move_checked directly. Its arguments after the node are the row, a flag and key for
// the new parent, and a flag and index for the position; a cleared flag means top level or end. It
// returns a refusal reason, or nullopt when the move is accepted and handed to on_move.
TEST(TreePiece, MovesAreCheckedAndRefused)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        std::vector<std::string> moves;
        auto record = rig.record();
        record.props.movable = 1;
        record.props.on_move = [&](const Folder& row, const Folder* parent, std::optional<uint64_t> position) {
            moves.push_back(row.id + " under " + (parent ? parent->id : "top") + " at "
                + (position ? std::to_string(*position) : "end"));
        };
        // Returning true refuses the move. E is the one row it refuses, so the other denials in
        // the table come from the tree's own checks.
        record.props.move_guard
            = [](const Folder& row, const Folder*, std::optional<uint64_t>) { return row.id == "E"; };
        NodeId node = std::move(record).build(root);
        NodeId fixed = rig.record().build(root);
        using qel_core::list::tree_move_checked;
        namespace refusal = qel_core::list::refusal;
        struct Case {
            std::string name;
            std::optional<std::string> got;
            std::optional<std::string_view> want;
        };
        // The moves run while this array is initialized, in the order written, and not in the loop
        // below. That order fixes the order of entries in moves. on_move records without changing
        // the rows, so each case is judged against the same outline.
        const Case cases[] = {
            { "fixed tree", tree_move_checked(fixed, key_of("B"), false, 0, false, 0), refusal::not_movable },
            { "under itself", tree_move_checked(node, key_of("A"), true, key_of("A"), false, 0), refusal::move_denied },
            { "under its descendant", tree_move_checked(node, key_of("A"), true, key_of("B"), false, 0),
                refusal::move_denied },
            { "under a row that cannot expand", tree_move_checked(node, key_of("B"), true, key_of("C"), false, 0),
                refusal::move_denied },
            { "a row with no row", tree_move_checked(node, key_of("Q"), false, 0, false, 0), refusal::move_denied },
            { "refused by the guard", tree_move_checked(node, key_of("E"), false, 0, false, 0), refusal::move_denied },
            { "to the top", tree_move_checked(node, key_of("D"), false, 0, true, 1), std::nullopt },
            { "under another parent", tree_move_checked(node, key_of("C"), true, key_of("B"), false, 0), std::nullopt },
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.got, c.want) << c.name;
        // Two entries, one for each accepted case, show that no refused move reached the callback.
        // Index 1 with its flag set arrives as "at 1"; a cleared flag arrives as an empty optional
        // and is recorded as "end".
        EXPECT_EQ(moves, (std::vector<std::string> { "D under top at 1", "C under B at end" }));
    });
}

// Revealing D opens its ancestors A and B before the reveal command, each parent ahead of its
// child so the next level exists when it is needed. D itself is not expanded.
TEST(TreePiece, RevealExpandsTheAncestorsRootFirst)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        auto revealed = qel_reactive::create_signal(std::optional<std::string>());
        auto record = rig.record();
        record.props.reveal = qel_reactive::DerivedValue<std::optional<std::string>>::from_signal(revealed);
        NodeId node = std::move(record).build(root);
        tree.services.list_commands.clear();
        revealed.set("D");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree_commands(tree),
            (std::vector<std::string> { expand(node, "A"), expand(node, "B"),
                "tree_reveal " + word_of(node) + " " + std::to_string(key_of("D")) }));
        EXPECT_TRUE(*tree.tree_spec(node)->payload->row_flags(key_of("B")) & driver::item_expanded);
        // The native form passes an id with no row on to the toolkit as a reveal, with no
        // expansions before it. The list form differs: there such an id sends no scroll.
        revealed.set("nothing");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree_commands(tree).back(), "tree_reveal " + word_of(node) + " " + std::to_string(key_of("nothing")));
    });
}

// Follows cells through scrolling out, coming back, payload replacement and node removal. The log
// of content runs tells a reused cell from a rebuilt one.
TEST(TreePiece, NativeCellsAreRecycledWithOffScreenIdsHidden)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        NodeId node = rig.record().row_accessible_label([](const Folder& f) { return "Folder " + f.id; }).build(root);
        // Two hosts, so two rows are on screen at a time. That is what pushes E out once B appears
        // under A.
        RecordedTreeHosts hosts(tree, node, 2);
        hosts.show(0);
        EXPECT_EQ(hosts.shown_keys(), (std::vector<uint64_t> { key_of("A"), key_of("E") }));
        EXPECT_EQ(rig.log->runs, (std::vector<std::string> { "A", "E" }));
        NodeId a_row = *tree.find_by_id("row:A");
        EXPECT_EQ(tree.node(a_row)->accessibility.label, "Folder A");
        auto found = tree.tree_spec(node)->payload->item_for_key("Folder E");
        EXPECT_TRUE(found.first);
        EXPECT_EQ(found.second, key_of("E"));

        // Expanded by the user: the hosts now show A, B; E's cell keeps its content with its ids hidden.
        inject_event(node, event::TreeRowFlag { key_of("A"), 1 });
        hosts.reload();
        EXPECT_EQ(hosts.shown_keys(), (std::vector<uint64_t> { key_of("A"), key_of("B") }));
        // E's cell still exists but cannot be found by id, so a lookup never lands on content that
        // is not on screen.
        EXPECT_FALSE(tree.find_by_id("row:E"));
        EXPECT_TRUE(tree.tree_cell(node, key_of("E")));
        inject_event(node, event::TreeRowFlag { key_of("A"), 0 });
        hosts.reload();
        EXPECT_TRUE(tree.find_by_id("row:E"));
        // One run per row over the whole sequence: E went away and came back without a fourth
        // entry, so its cell was reused.
        EXPECT_EQ(rig.log->runs, (std::vector<std::string> { "A", "E", "B" }));

        // Replacing the payload, and then removing the tree, take the cells' owners and nodes along.
        uint32_t before = live_owners();
        // Read the owner before the swap, since the cell that holds it is gone afterwards. The new
        // payload is a copy with equal content; replacing it still drops the cells.
        qel_core::tree::NodeKey owner = tree.tree_cell(node, key_of("A"))->owner;
        auto payload = *tree.tree_spec(node)->payload;
        qel_core::list::tree_set_view_payload(node, payload);
        EXPECT_FALSE(qel_reactive::owner_is_alive(owner));
        EXPECT_EQ(tree.tree_cell_count(node), 0u);
        EXPECT_LT(live_owners(), before);
        // Fills the hosts again so that removing the node has live cells to take down; the swap
        // above had left the count at zero.
        hosts.show(0);
        qel_core::tree::tree_remove_node(node);
        EXPECT_FALSE(tree.find_by_id("row:A"));
        EXPECT_LT(live_owners(), before);
    });
}

// Each opened menu is built under its own reactive owner, and opening the next one disposes of the
// previous. Without that, owners would pile up with each right-click.
TEST(TreePiece, RowMenusReplaceThePreviousMenusOwner)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        TreeRig rig;
        int opened = 0;
        auto record = rig.record();
        record.props.row_menu = [&](const Folder& f) {
            ++opened;
            return std::vector<MenuItem> { menu_item(qel_core::text_fixed("Open " + f.id)) };
        };
        NodeId node = std::move(record).build(root);
        auto payload = tree.tree_spec(node)->payload;
        ASSERT_TRUE(payload->has_context_menu());
        uint32_t before = live_owners();
        auto entries = payload->context_menu(key_of("B"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(menu_item_label(entries[0]), "Open B");
        payload->context_menu(key_of("C"));
        // The baseline was taken before any menu opened. B's menu added one owner, and C's
        // replaced it, so the total is one more and not two.
        EXPECT_EQ(live_owners(), before + 1); // one menu's owner at a time
        EXPECT_TRUE(payload->context_menu(key_of("gone")).empty());
        // The request for "gone" returned no entries without calling the builder, so the count
        // stays at B and C.
        EXPECT_EQ(opened, 2);
    });
}

// The list form flattens the tree into the rows that are visible, depth first. Collapsing a row
// hides its descendants but keeps their own expansion, so reopening A brings D back under the
// still open B.
TEST(TreeListForm, VisibleRowsFollowTheExpansion)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        use_list_form(tree);
        TreeRig rig;
        NodeId node = rig.record().build(root);
        auto payload = tree.list_spec(node)->payload;
        // The list's rows are keyed by the tree's row keys, as its key values.
        auto shown = [&] {
            std::vector<std::string> rows;
            for (uint64_t i = 0; i < payload->row_count(); ++i) {
                for (std::string_view id : { "A", "B", "C", "D", "E" }) {
                    if (payload->row_id(i) == row_key(key_of(id)))
                        rows.push_back(std::string(id));
                }
            }
            return rows;
        };
        EXPECT_TRUE(tree.tree_spec(node)); // the list node carries the tree's payload too
        EXPECT_EQ(shown(), (std::vector<std::string> { "A", "E" }));
        inject_event(node, event::TreeRowFlag { key_of("A"), 1 });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown(), (std::vector<std::string> { "A", "B", "C", "E" }));
        inject_event(node, event::TreeRowFlag { key_of("B"), 1 });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown(), (std::vector<std::string> { "A", "B", "D", "C", "E" }));
        inject_event(node, event::TreeRowFlag { key_of("A"), 0 });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown(), (std::vector<std::string> { "A", "E" }));
        inject_event(node, event::TreeRowFlag { key_of("A"), 1 }); // B is still expanded
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(shown(), (std::vector<std::string> { "A", "B", "D", "C", "E" }));
    });
}

// Checks what the list form draws in place of native disclosure controls: a glyph label that shows
// the state and takes taps, and an inset that grows with depth.
TEST(TreeListForm, GlyphsIndentsAndTaps)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        use_list_form(tree);
        TreeRig rig;
        std::vector<std::string> changes;
        NodeId node = rig.record()
                          .on_expand([&](const std::string& id, bool open) {
                              changes.push_back(id + (open ? " open" : " closed"));
                          })
                          .build(root);
        // Five hosts match the five rows of the outline, so D still has a host once A and B are
        // both open.
        RecordedListHosts hosts(tree, node, 5);
        hosts.show(0);
        // Looks the cell up on each call instead of keeping its node, because a reload may give a
        // row a different cell. The row must have a cell at that moment, as the result is
        // dereferenced unchecked.
        auto cell_of = [&](std::string_view id) { return tree.list_cell(node, row_key(key_of(id)))->cell; };
        // Relies on the glyph being the first label in the cell, ahead of the row's own content.
        auto glyph_of
            = [&](std::string_view id) { return tree.label_text(tree.kinds_under(cell_of(id), "qel.label").at(0)); };
        EXPECT_EQ(glyph_of("A"), "\u25B6");
        EXPECT_EQ(glyph_of("E"), "");

        // A tap on A's glyph expands it.
        inject_event(*tree.gesture_under(cell_of("A"), qel_core::tree::GestureKind::Tap), event::Tap {});
        qel_reactive::run_reactive_turn();
        hosts.reload();
        EXPECT_EQ(glyph_of("A"), "\u25BC");
        EXPECT_EQ(changes, std::vector<std::string> { "A open" });
        // A tap on the glyph of a row that cannot expand changes nothing.
        inject_event(*tree.gesture_under(cell_of("E"), qel_core::tree::GestureKind::Tap), event::Tap {});
        // No turn is needed first: on_expand runs while the event is injected, so a wrong call
        // would already be counted.
        EXPECT_EQ(changes.size(), 1u);

        inject_event(node, event::TreeRowFlag { key_of("B"), 1 });
        qel_reactive::run_reactive_turn();
        hosts.reload();
        // D sits at depth 2: inset by twice the default indent of 14.
        NodeId d_cell = cell_of("D");
        // Starts at a value no real inset has, so a cell without an InsetLayout fails the check.
        // The width is the layout's cell value times its factor, here 14 * 2 = 28.
        double inset = -1;
        for (NodeId id : tree.subtree(d_cell)) {
            if (auto* layout = dynamic_cast<const InsetLayout*>(tree.node(id)->layout.get()))
                inset = *layout->cell * layout->factor;
        }
        EXPECT_EQ(inset, 28);
        EXPECT_TRUE(tree.find_by_id("row:D"));
    });
}

// Covers the behavior the list form has to supply itself: refusing section headers as selections
// and turning a reveal into expansions plus a scroll to a row index.
TEST(TreeListForm, SectionHeadersRefuseSelectionAndRevealScrolls)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        use_list_form(tree);
        TreeRig rig;
        std::vector<std::vector<std::string>> selections;
        std::vector<std::string> changes;
        auto revealed = qel_reactive::create_signal(std::optional<std::string>());
        auto record = rig.record()
                          .on_selection_change([&](const std::vector<std::string>& ids) { selections.push_back(ids); })
                          .on_expand([&](const std::string& id, bool open) {
                              changes.push_back(id + (open ? " open" : " closed"));
                          });
        record.props.sections = 1;
        record.props.reveal = qel_reactive::DerivedValue<std::optional<std::string>>::from_signal(revealed);
        NodeId node = std::move(record).build(root);
        // Runs work the build left on the main queue before the scenario starts, so it does not
        // mix with the commands checked below.
        drain_main_queue();
        std::string id = word_of(node);

        // D, three levels deep: A and B open, and the list scrolls to D's row 2.
        revealed.set("D");
        qel_reactive::run_reactive_turn();
        // The callbacks report the nearest ancestor first, the reverse of the native form's
        // commands. With both open the rows are A, B, D, C, E, which puts D at index 2.
        EXPECT_EQ(changes, (std::vector<std::string> { "B open", "A open" }));
        EXPECT_EQ(tree.commands("scroll_to_row").back(), "scroll_to_row " + id + " 2");

        inject_event(node, event::SelectIndex { 2 });
        EXPECT_EQ(selections, (std::vector<std::vector<std::string>> { { "D" } }));
        // A, an expandable root, is a section header: refused, and the previous selection comes back.
        inject_event(node, event::SelectIndex { 0 });
        // Putting the old selection back needs both the turn and the main queue to run before the
        // select command can be checked. The callback count stays at one, so the application never
        // hears of the refused row.
        qel_reactive::run_reactive_turn();
        drain_main_queue();
        EXPECT_EQ(selections.size(), 1u);
        EXPECT_EQ(tree.commands("select").back(), "select " + id + " 2");

        // An id with no row scrolls nowhere.
        size_t scrolls = tree.commands("scroll_to_row").size();
        revealed.set("nothing");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.commands("scroll_to_row").size(), scrolls);
    });
}
