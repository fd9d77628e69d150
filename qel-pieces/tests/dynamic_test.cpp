#include "kinds_tree.hpp"

#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/containers.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

// Content that logs its builds and keeps an effect on `watched`, which logs each run under the content's name.
PieceBox logged_content(Log log, std::string name, qel_reactive::Signal<int> watched)
{
    log->push_back("build " + name);
    qel_reactive::create_effect([log, name, watched] {
        watched.get();
        log->push_back("effect " + name);
    });
    return box_record(leaf(name));
}

std::string shown_name(KindsTree& tree, NodeId node)
{
    const auto& children = tree.node(node)->children;
    if (children.empty())
        return "nothing";
    std::string out;
    for (NodeId child : children)
        out += (out.empty() ? "" : "+") + std::string(tree.node(child)->kind);
    return out;
}

} // namespace

TEST(DynamicPiece, SwapsOnlyWhenTheConditionFlipsAndDisposesTheOldContent)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Log log = new_log();
        auto flag = qel_reactive::create_signal(true);
        auto noise = qel_reactive::create_signal(0);
        auto content_only = qel_reactive::create_signal(0);
        NodeId node = conditional(
            [=] {
                noise.get();
                return flag.get();
            },
            [=] {
                return logged_content(log, "content", content_only);
            }).otherwise([=] {
                  return logged_content(log, "fallback", content_only);
              }).build(root);

        const auto* recorded = tree.node(node);
        EXPECT_EQ(recorded->kind, "qel.layout");
        EXPECT_FALSE(recorded->realised);
        EXPECT_TRUE(recorded->params.transparent);
        EXPECT_FALSE(recorded->layout_boundary);
        auto* pass = layout_as<layout::PassThroughLayout>(recorded);
        ASSERT_TRUE(pass);
        EXPECT_EQ(pass->kind, layout::PassThrough::Plain);
        EXPECT_EQ(*log, (std::vector<std::string> { "build content", "effect content" }));
        NodeId first_content = recorded->children.at(0);

        // The condition re-read with the same value, and a signal only the content reads: no swap.
        log->clear();
        set_and_flush(noise, 1);
        set_and_flush(content_only, 1);
        EXPECT_EQ(*log, std::vector<std::string> { "effect content" });
        EXPECT_EQ(tree.node(node)->children.at(0), first_content);

        // A flip disposes the old content (its effect stops) and removes its nodes before the other is built.
        log->clear();
        set_and_flush(flag, false);
        set_and_flush(content_only, 2);
        EXPECT_EQ(*log, (std::vector<std::string> { "build fallback", "effect fallback", "effect fallback" }));
        EXPECT_FALSE(tree.node(first_content));
        EXPECT_EQ(tree.node(node)->children.size(), 1u);

        log->clear();
        set_and_flush(flag, true);
        EXPECT_EQ(*log, (std::vector<std::string> { "build content", "effect content" }));
        EXPECT_EQ(tree.node(node)->children.size(), 1u);
    });
}

TEST(DynamicPiece, WithoutFallbackShowsNothingAndTakesNoRoomInAColumn)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto flag = qel_reactive::create_signal(false);
        NodeId column_node
            = column(child_sequence(leaf("a"),
                         conditional([=] { return flag.get(); }, [] { return box_record(leaf("shown")); }), leaf("b")),
                8.0)
                  .build(root);
        // Transparent: the column arranges what it holds as its own children, so empty it takes no room.
        NodeId dynamic = tree.node(column_node)->children.at(1);
        EXPECT_TRUE(tree.node(dynamic)->params.transparent);
        EXPECT_EQ(shown_name(tree, dynamic), "nothing");
        set_and_flush(flag, true);
        EXPECT_EQ(shown_name(tree, dynamic), "test.leaf");
        set_and_flush(flag, false);
        EXPECT_EQ(shown_name(tree, dynamic), "nothing");
    });
}

TEST(DynamicPiece, ARemovedNodeNeverRebuildsAndItsContentGoesWithTheBuildOwner)
{
    with_kinds_tree([](KindsTree&, NodeId root) {
        Log log = new_log();
        auto flag = qel_reactive::create_signal(true);
        auto watched = qel_reactive::create_signal(0);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId node = qel_reactive::with_owner(owner, [&] {
            return conditional([=] { return flag.get(); }, [=] { return logged_content(log, "content", watched); })
                .otherwise([=] { return logged_content(log, "fallback", watched); })
                .build(root);
        });
        tree::tree_remove_node(node);
        log->clear();
        set_and_flush(flag, false);
        set_and_flush(watched, 1);
        // Nothing rebuilt; the content's effect still runs until its build owner goes.
        EXPECT_EQ(*log, std::vector<std::string> { "effect content" });
        qel_reactive::dispose_owner(owner);
        set_and_flush(watched, 2);
        EXPECT_EQ(*log, std::vector<std::string> { "effect content" });
    });
}

TEST(DynamicPiece, AnOuterSwapDisposesAnInnerDynamicPieceFirst)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Log log = new_log();
        auto outer = qel_reactive::create_signal(true);
        auto inner = qel_reactive::create_signal(true);
        auto watched = qel_reactive::create_signal(0);
        NodeId node = conditional([=] { return outer.get(); },
            [=] {
                return box_record(
                    conditional([=] { return inner.get(); }, [=] { return logged_content(log, "inner", watched); }));
            }).build(root);
        log->clear();
        set_and_flush(outer, false);
        // The inner piece's effect went with the outer content: a flip of its condition builds nothing.
        set_and_flush(inner, false);
        set_and_flush(inner, true);
        set_and_flush(watched, 1);
        EXPECT_TRUE(log->empty());
        EXPECT_EQ(shown_name(tree, node), "nothing");
    });
}

TEST(DynamicPiece, AFailingContentLeavesTheCellEmptyAndSwapsAtTheNextChange)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto flag = qel_reactive::create_signal(true);
        bool fail = false;
        NodeId node = conditional([=] { return flag.get(); },
            [&] {
                auto record = leaf("content");
                record.props.fail = fail;
                return box_record(std::move(record));
            }).otherwise([] {
                  return box_record(leaf("fallback"));
              }).build(root);
        set_and_flush(flag, false);
        fail = true;
        flag.set(true);
        EXPECT_EQ(panic_text([] { qel_reactive::run_reactive_turn(); }), "kind build failed");
        qel_reactive::reset_runtime();
        // The failed build's node stays, the previous content is gone, and the value true is already recorded: the
        // next flip builds beside the failed node (no content owner was recorded to clear), the one after clears all.
        EXPECT_EQ(tree.node(node)->children.size(), 1u);
        fail = false;
        set_and_flush(flag, false);
        EXPECT_EQ(tree.node(node)->children.size(), 2u);
        set_and_flush(flag, true);
        EXPECT_EQ(tree.node(node)->children.size(), 1u);
    });
}
