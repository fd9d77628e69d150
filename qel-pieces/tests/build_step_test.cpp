/*
 * Tests how a piece record is built into a recording tree: which nodes appear, which node each
 * modifier reaches, what gets linked and in what order. Content modifiers run on the kind node and
 * outer modifiers on the outermost node, with decorators in between. The helpers write each step,
 * and each drop of an unused part, to a shared log, so comparing the whole log checks order and
 * also that nothing runs or is released twice. The failure cases check what is left in the tree
 * and what is released when a step throws.
 */
#include "test_kinds.hpp"

#include "qel_pieces/piece_record.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
using qel_core::testing::RecordingTree;
using Lines = std::vector<std::string>;

TEST(BuildStep, WithoutDecoratorsTheKindNodeIsTheResultAndNothingIsLinked)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        // The calls nest, so the innermost one, c1, is added first. With no decorator the kind
        // node is also the outermost, which is why all three modifiers name the same node.
        auto record = with_outer(with_content(with_content(leaf(), log, "c1"), log, "c2"), log, "o1");
        NodeId node = std::move(record).build(root);
        EXPECT_EQ(tree.node(node)->kind, "test.leaf");
        EXPECT_EQ(tree.node(root)->children, std::vector<NodeId> { node });
        EXPECT_TRUE(tree.node(node)->link.is_none());
        std::string n = word(node);
        EXPECT_EQ(*log, (Lines { "c1 on " + n, "c2 on " + n, "o1 on " + n }));
        // Looks at the recorded calls as well as the final link, so a link call that left no trace
        // on the node would still be caught.
        for (const std::string& call : tree.calls())
            EXPECT_NE(call, "link_nodes");
    });
}

TEST(BuildStep, OneDecoratorHoldsTheKindNodeAndTakesTheOuterModifiers)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        // The outer modifier is added before the padding and still lands on the padding's node:
        // its target is whatever node is outermost at build time, not the one that was outermost
        // when it was added.
        NodeId outer = with_outer(with_content(leaf(), log, "c1"), log, "o1").padding(8.0).build(root);
        NodeId kind = tree.node(outer)->children.at(0);
        EXPECT_EQ(tree.node(root)->children, std::vector<NodeId> { outer });
        EXPECT_EQ(tree.node(outer)->kind, "qel.layout");
        EXPECT_EQ(tree.node(kind)->kind, "test.leaf");
        EXPECT_EQ(tree.node(kind)->link, outer);
        EXPECT_EQ(*log, (Lines { "c1 on " + word(kind), "o1 on " + word(outer) }));
    });
}

// Content modifiers and decorators are mixed on purpose. c2 is added after d1 yet still reaches
// the kind node, so a modifier's place among the decorators does not change its target.
TEST(BuildStep, FirstDecoratorAddedIsInnermostAndTheKindNodeIsLinkedToTheOutermost)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        auto record = leaf();
        record = with_content(std::move(record), log, "c1");
        record = with_decorator(std::move(record), log, "d1");
        record = with_content(std::move(record), log, "c2");
        record = with_decorator(std::move(record), log, "d2");
        record = with_outer(std::move(record), log, "o1");
        NodeId outer = std::move(record).build(root);

        // Walks down from the result: d2's node is the outermost, d1's is its child and the kind
        // node comes last.
        NodeId d1 = tree.node(outer)->children.at(0);
        NodeId kind = tree.node(d1)->children.at(0);
        EXPECT_EQ(tree.node(root)->children, std::vector<NodeId> { outer });
        EXPECT_EQ(tree.node(kind)->kind, "test.leaf");
        EXPECT_EQ(tree.node(kind)->link, outer);
        // Decorator nodes between the two ends stay unlinked; only the kind node points to the
        // outermost one.
        EXPECT_TRUE(tree.node(d1)->link.is_none());
        // Wraps first to last; nodes from the outside in; modifiers on the kind node before the wrappers finish; the
        // outer modifier on the outermost node last.
        EXPECT_EQ(*log,
            (Lines { "wrap d1", "wrap d2", "d2 node " + word(outer), "d1 node " + word(d1), "c1 on " + word(kind),
                "c2 on " + word(kind), "d1 done", "d2 done", "o1 on " + word(outer) }));
    });
}

TEST(BuildStep, DecoratorsWithoutNodesLinkNothing)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        int taps = 0;
        // The tap handler adds behaviour without a node of its own, so the build returns the kind
        // node itself, and there is no second node to link or to name as event parent. No tap is
        // sent here; the counter only gives the handler something to do.
        NodeId node = leaf().on_tap([&] { ++taps; }).build(root);
        EXPECT_EQ(tree.node(node)->kind, "test.leaf");
        EXPECT_EQ(tree.node(root)->children, std::vector<NodeId> { node });
        EXPECT_TRUE(tree.node(node)->link.is_none());
        EXPECT_TRUE(tree.node(node)->event_parent.is_none());
    });
}

TEST(BuildStep, AnEmptyHandleLinksNothingButOuterModifiersStillRun)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        // The last flag makes d1 create its node without building the piece it was given. The
        // returned node is then still d1's, but there is no kind node to modify or link.
        auto record = with_outer(with_decorator(with_content(leaf(), log, "c1"), log, "d1", false, true), log, "o1");
        NodeId outer = std::move(record).build(root);
        EXPECT_EQ(tree.node(outer)->kind, "qel.layout");
        EXPECT_TRUE(tree.node(outer)->children.empty());
        // The unbuilt piece is released, and c1 with it, after d1 finishes and before the outer
        // modifier runs.
        EXPECT_EQ(*log, (Lines { "wrap d1", "d1 node " + word(outer), "d1 done", "drop c1", "o1 on " + word(outer) }));
        for (const std::string& call : tree.calls())
            EXPECT_NE(call, "link_nodes");
    });
}

TEST(BuildStep, ABoxedRecordBuildsTheSameTreeAsTheRecord)
{
    auto shape = [](bool boxed) {
        std::vector<std::string> kinds;
        with_recording_tree([&](RecordingTree& tree, NodeId root) {
            // A fresh record is made on each call, since building consumes it.
            auto record = leaf().padding(4.0).fill(FillAxes::Both);
            NodeId outer = boxed ? build_piece(box_record(std::move(record)), root) : std::move(record).build(root);
            // Follows the first child from the outermost node down to the leaf, noting each node's
            // kind and whether it has a link.
            for (NodeId at = outer;;) {
                kinds.push_back(std::string(tree.node(at)->kind) + (tree.node(at)->link.is_some() ? " linked" : ""));
                if (tree.node(at)->children.empty())
                    break;
                at = tree.node(at)->children.front();
            }
        });
        return kinds;
    };
    EXPECT_EQ(shape(true), shape(false));
    // The check above only proves that both ways agree; this one fixes the expected shape, so two
    // equally wrong builds cannot pass. Padding and fill add one layout node each, and only the
    // leaf is linked.
    EXPECT_EQ(shape(true), (Lines { "qel.layout", "qel.layout", "test.leaf linked" }));
}

TEST(BuildStep, AFailingWrapBuildsNothingAndReleasesTheRestOnce)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        auto record = leaf();
        record.props.releases = std::make_shared<Releases>(log, "props");
        record = with_content(std::move(record), log, "c1");
        record = with_decorator(std::move(record), log, "d1");
        // The flag makes this decorator's wrap fail. All wraps run before any node is made, so the
        // root must stay without children.
        record = with_decorator(std::move(record), log, "d2", true);
        record = with_decorator(std::move(record), log, "d3");
        EXPECT_EQ(panic_text([&] { std::move(record).build(root); }), "wrap failed");
        EXPECT_TRUE(tree.node(root)->children.empty());
        // The current piece (holding the props and the content modifier) went with the failing call; d3 was never
        // called.
        EXPECT_EQ(*log, (Lines { "wrap d1", "wrap d2", "release props", "drop c1", "drop d3" }));
    });
}

TEST(BuildStep, AFailingBuildKeepsItsNodesAndLinksNothing)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        auto record = leaf();
        // The kind fails after its node has been made, so d1's node and the kind node both remain
        // in the tree.
        record.props.fail = true;
        record = with_outer(with_decorator(with_content(std::move(record), log, "c1"), log, "d1"), log, "o1");
        EXPECT_EQ(panic_text([&] { std::move(record).build(root); }), "kind build failed");
        NodeId d1 = tree.node(root)->children.at(0);
        NodeId kind = tree.node(d1)->children.at(0);
        EXPECT_EQ(tree.node(kind)->kind, "test.leaf");
        EXPECT_TRUE(tree.node(kind)->link.is_none());
        // Linking and modifiers come after the kind's build, so c1 and o1 are dropped without
        // having run. The missing "d1 done" shows that the failure passes straight through the
        // decorator.
        EXPECT_EQ(*log, (Lines { "wrap d1", "d1 node " + word(d1), "drop c1", "drop o1" }));
    });
}

TEST(BuildStep, AFailingModifierStopsTheRestAndLeavesTheHandleEmpty)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        // The flag makes c2 fail, in the middle of three modifiers, so that one has already run
        // and one is still waiting.
        auto record = with_content(with_content(with_content(leaf(), log, "c1"), log, "c2", true), log, "c3");
        record = with_decorator(std::move(record), log, "d1");
        EXPECT_EQ(panic_text([&] { std::move(record).build(root); }), "modifier failed");
        NodeId d1 = tree.node(root)->children.at(0);
        NodeId kind = tree.node(d1)->children.at(0);
        // The link is made after the content modifiers, so a failing modifier leaves the kind node
        // without one.
        EXPECT_TRUE(tree.node(kind)->link.is_none());
        // c2 writes its line before it fails, while c3 is released without running.
        EXPECT_EQ(*log,
            (Lines { "wrap d1", "d1 node " + word(d1), "c1 on " + word(kind), "c2 on " + word(kind), "drop c3" }));
    });
}

// A whole record serves as the kind of another record. For the outer record, the nested record's
// outermost node plays the part of the kind node, so "outer c" changes that node and not the leaf.
TEST(BuildStep, ARecordOfRecordsModifiesTheNestedOutermostNode)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        auto nested = with_decorator(with_content(leaf(), log, "inner c"), log, "inner d");
        auto outer = with_decorator(with_content(piece_record(std::move(nested)), log, "outer c"), log, "outer d");
        NodeId result = std::move(outer).build(root);
        NodeId nested_outer = tree.node(result)->children.at(0);
        NodeId kind = tree.node(nested_outer)->children.at(0);
        EXPECT_EQ(tree.node(kind)->kind, "test.leaf");
        // Each record links its own kind node to its own outermost node.
        EXPECT_EQ(tree.node(kind)->link, nested_outer);
        EXPECT_EQ(tree.node(nested_outer)->link, result);
        // The nested build runs to its end, up to "inner d done", before the outer content
        // modifier starts, because that modifier needs the finished nested node.
        EXPECT_EQ(*log,
            (Lines { "wrap outer d", "outer d node " + word(result), "wrap inner d",
                "inner d node " + word(nested_outer), "inner c on " + word(kind), "inner d done",
                "outer c on " + word(nested_outer), "outer d done" }));
    });
}

TEST(BuildStep, ABoxedPieceIsFreedAlsoWhenItsBuildFails)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        auto failing = leaf();
        failing.props.fail = true;
        failing.props.releases = std::make_shared<Releases>(log, "props");
        // The failing leaf is boxed and then used as the kind of a second record, so the failure
        // has to pass through both builds.
        auto record = with_content(piece_record(box_record(std::move(failing))), log, "c1");
        EXPECT_EQ(panic_text([&] { std::move(record).build(root); }), "kind build failed");
        // The boxed piece's props are released exactly once, before the outer record drops its
        // unused modifier.
        EXPECT_EQ(*log, (Lines { "release props", "drop c1" }));
        // The leaf's node was made before the failure and stays under the root.
        EXPECT_EQ(tree.node(root)->children.size(), 1u);
    });
}

TEST(BuildStep, ARecordDroppedUnbuiltReleasesEverythingOnceAndBuildsNothing)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        Log log = new_log();
        {
            // The block ends the record's life without a build. Each step before that moves the
            // record on, so the moved-from shells must not log a release of their own.
            auto record = leaf();
            record.props.releases = std::make_shared<Releases>(log, "props");
            record = with_outer(with_decorator(with_content(std::move(record), log, "c1"), log, "d1"), log, "o1");
            record = std::move(record).padding(8.0).element_id_fn([] { return std::string("x"); });
        }
        // One line for each part, with the props first and the outer modifier last. The padding
        // and the id function write nothing to the log.
        EXPECT_EQ(*log, (Lines { "release props", "drop d1", "drop c1", "drop o1" }));
        EXPECT_TRUE(tree.node(root)->children.empty());
    });
}
