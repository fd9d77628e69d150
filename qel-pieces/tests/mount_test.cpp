// Mounting application piece records: child sequences and records as children, with their decorators, content
// modifiers and outer modifiers.
#include "kinds_tree.hpp"

#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/scroll.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace tree = qel_core::tree;

TEST(Mounting, AChildSequenceMountsEachMemberCompletelyInOrder)
{
    // The tree and its root come from the harness as arguments, so the whole check runs inside the
    // callback, while that tree is there to inspect.
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Log log = new_log();
        // The modifiers are nested inside out: decorator, then content modifier, then outer
        // modifier. They share one log with the last member, so its entries show the order across
        // members as well as within this one.
        auto decorated
            = with_outer(with_content(with_decorator(leaf("first"), log, "D"), log, "content"), log, "outer");
        auto shown = qel_reactive::create_signal(true);
        NodeId node = column(child_sequence(std::move(decorated),
                                 conditional([=] { return shown.get(); }, [] { return box_record(leaf("dynamic")); }),
                                 ArrangedContainer<std::tuple<PieceRecord<TestLeaf>>> {
                                     child_sequence(leaf("arranged")), uint64_t(Arrangement::Row), 0, 2, {} },
                                 with_outer(leaf("last"), log, "last outer")))
                          .build(root);

        // The positions used below rest on this count: four members must give four direct
        // children, or `children[3]` would reach past the end.
        const auto& children = tree.node(node)->children;
        ASSERT_EQ(children.size(), 4u);
        EXPECT_EQ(child_kinds(tree, node),
            (std::vector<std::string> { "qel.layout", "qel.layout", "qel.container", "test.leaf" }));
        // The decorated member: its wrapper under the container, its own node under the wrapper, linked to it; the
        // content modifier on its own node before the outer one on the wrapper, all before the next member.
        NodeId wrapper = children[0];
        NodeId own = tree.node(wrapper)->children.at(0);
        EXPECT_EQ(tree.node(own)->link, wrapper);
        // The conditional and the arranged container write nothing to the log, so the last
        // member's entry comes straight after the first one's. That last leaf has no decorator and
        // so no wrapper, and its outer modifier lands on the leaf's own node, `children[3]`.
        EXPECT_EQ(*log,
            (std::vector<std::string> { "wrap D", "D node " + word(wrapper), "content on " + word(own), "D done",
                "outer on " + word(wrapper), "last outer on " + word(children[3]) }));
        // The signal starts true, so the conditional already holds its one piece when the build
        // returns.
        EXPECT_EQ(tree.node(children[1])->children.size(), 1u);
        EXPECT_EQ(tree.node(children[2])->children.size(), 1u);
    });
}

TEST(Mounting, ARecordAsAChildOrThroughItsBoxBuildsTheSameNodes)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Log log = new_log();
        NodeId as_child = tree.add("test.holder", root);
        mount_child(with_outer(with_decorator(leaf("a"), log, "D"), log, "outer"), as_child);
        NodeId boxed = tree.add("test.holder", root);
        // The record is made afresh rather than shared with the first mount, and each goes under a
        // holder of its own, so the two results can be compared side by side.
        NodeId answered = build_boxed(box_record(with_outer(with_decorator(leaf("a"), log, "D"), log, "outer")), boxed);

        // Reduces a holder to text such as "qel.layout/test.leaf linked". The suffix appears only
        // if the inner node's link is the outer node, so a missing link fails the comparison as a
        // wrong kind would.
        auto shape = [&](NodeId holder) {
            NodeId outer = tree.node(holder)->children.at(0);
            NodeId inner = tree.node(outer)->children.at(0);
            return std::string(tree.node(outer)->kind) + "/" + std::string(tree.node(inner)->kind)
                + (tree.node(inner)->link == outer ? " linked" : "");
        };
        // The first shape is held against a literal and the second against the first, so two
        // equally wrong trees can't pass.
        EXPECT_EQ(shape(as_child), "qel.layout/test.leaf linked");
        EXPECT_EQ(shape(boxed), shape(as_child));
        // Building through the box answers the outermost node, here the decorator's wrapper, not
        // the leaf inside it.
        EXPECT_EQ(answered, tree.node(boxed)->children.at(0));
    });
}
