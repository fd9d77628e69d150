/*
 * Checks how children follow signals: dynamic_children swaps one optional piece when its value
 * changes, keyed_children reconciles rows by key, and mount_children_group gives each member a
 * fixed slot. Each test installs a lists tree inside run_fresh, mounts its pieces, sets signals,
 * runs a reactive turn and then reads nodes and logs. The turn has to come between the set and the
 * checks, for that is when the children are brought up to date. Leaves that log from an effect
 * show whether removed content has stopped listening.
 */
#include "list_fixture.hpp"

#include "qel_pieces/keyed_children.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/containers.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::list_testing;
using qel_core::testing::run_fresh;

namespace {

// A "test.shown" leaf whose effect logs the text of a signal it reads, so tests see when old content stops.
struct ShownLeaf {
    std::string name;
    qel_reactive::Signal<int> ticks;
    // Shared because the leaf is copied into its effect, and the test reads the log after such
    // copies may be gone.
    std::shared_ptr<std::vector<std::string>> log;
};

struct ShownLeafKind : qel_core::tree::KindShape<qel_core::tree::EmptyProps> {
    static constexpr std::string_view name = "test.shown";
};

// The effect belongs to the owner current during the build, so disposing that owner stops the
// logging. It first runs at build time: a leaf named "1" with ticks at 0 logs "1 0" at once. It
// holds its own copy of the leaf, as the parameter ends with this call.
NodeId kind_build(ShownLeaf leaf, NodeId parent)
{
    NodeId node = qel_core::tree::build_kind_named<ShownLeafKind>(parent, {}, {});
    qel_core::tree::tree_set_node_id(node, leaf.name);
    qel_reactive::create_effect([leaf] { leaf.log->push_back(leaf.name + " " + std::to_string(leaf.ticks.get())); });
    return node;
}

// A child without an id shows as "?" rather than being left out, so positions in the result match
// positions in the tree.
std::vector<std::string> child_ids(ListsTree& tree, NodeId node)
{
    std::vector<std::string> ids;
    for (NodeId child : tree.node(node)->children)
        ids.push_back(tree.node(child)->id.value_or("?"));
    return ids;
}

} // namespace

TEST(DynamicChildren, RebuildsOnlyWhenTheValueChanges)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        auto value = qel_reactive::create_signal(std::optional<std::string>());
        auto ticks = qel_reactive::create_signal(0);
        auto unrelated = qel_reactive::create_signal(0);
        auto log = std::make_shared<std::vector<std::string>>();
        int builds = 0;
        NodeId node = dynamic_children([value] { return value.get(); },
            [&, ticks, log, unrelated](const std::string& text) {
                ++builds;
                unrelated.get(); // read by the builder: never a reason to rebuild
                return box_record(piece_record(ShownLeaf { text, ticks, log }));
            }).build(root);
        // An empty optional builds no content, but the node itself exists already and stays the
        // parent through all later changes.
        EXPECT_TRUE(tree.node(node)->children.empty());

        value.set("one");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(child_ids(tree, node), std::vector<std::string> { "one" });
        value.set("one"); // equal: nothing rebuilt
        // Both changes go into one turn, and the count of 1 after it rules out both as a cause: an
        // equal value and a signal read only by the builder.
        unrelated.set(1);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(builds, 1);

        value.set("two");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(child_ids(tree, node), std::vector<std::string> { "two" });
        value.set(std::nullopt);
        qel_reactive::run_reactive_turn();
        EXPECT_TRUE(tree.node(node)->children.empty());
        log->clear();
        ticks.set(5); // the removed contents' effects are gone with their owners
        qel_reactive::run_reactive_turn();
        EXPECT_TRUE(log->empty());
        // One build each for "one" and "two"; going back to no value builds nothing.
        EXPECT_EQ(builds, 2);
    });
}

TEST(DynamicChildren, GoesWithTheOwnerThatBuiltIt)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        auto value = qel_reactive::create_signal(std::optional<int>(1));
        auto ticks = qel_reactive::create_signal(0);
        auto log = std::make_shared<std::vector<std::string>>();
        int builds = 0;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::with_owner(owner, [&] {
            dynamic_children([value] { return value.get(); },
                [&, ticks, log](const int& n) {
                    ++builds;
                    return box_record(piece_record(ShownLeaf { std::to_string(n), ticks, log }));
                })
                .build(root);
        });
        // Disposal comes before both signals change, so neither the source nor the leaf's effect
        // may react; the single log line is from the build, with value 1 and ticks 0.
        qel_reactive::dispose_owner(owner);
        value.set(2);
        ticks.set(1);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(builds, 1);
        EXPECT_EQ(*log, std::vector<std::string> { "1 0" });
    });
}

TEST(KeyedChildren, ReconcilesByKey)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        auto rows = qel_reactive::create_signal(items({ "a", "b", "c" }));
        auto probes = std::make_shared<ProbeLog>();
        NodeId node = keyed_children(list_source([rows] { return rows.get(); }, [](const Item& i) { return i.id; }),
            item_probe_builder<std::string>(probes))
                          .build(root);
        auto ids = [&] { return child_ids(tree, node); };
        EXPECT_EQ(ids(), (std::vector<std::string> { "row:title a", "row:title b", "row:title c" }));
        auto nodes_before = tree.node(node)->children;
        // Taken with all three rows alive: reordering must leave this count as it is, and removing
        // a row must lower it.
        uint32_t owners = live_owners();

        // Reversed: every child kept, none rebuilt, the nodes put in the new order.
        rows.set(items({ "c", "b", "a" }));
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(ids(), (std::vector<std::string> { "row:title c", "row:title b", "row:title a" }));
        EXPECT_EQ(probes->runs.size(), 3u);
        EXPECT_EQ(live_owners(), owners);
        EXPECT_EQ(
            tree.node(node)->children, (std::vector<NodeId> { nodes_before[2], nodes_before[1], nodes_before[0] }));

        // The same rows again: the order stays, nothing is built.
        tree.clear_calls();
        rows.set(items({ "c", "b", "a" }));
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(std::count(tree.calls().begin(), tree.calls().end(), "build_piece"), 0);

        // The middle row leaves: exactly its owner and node go.
        NodeId b_node = tree.node(node)->children[1];
        rows.set(items({ "c", "a" }));
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(ids(), (std::vector<std::string> { "row:title c", "row:title a" }));
        EXPECT_FALSE(tree.node(b_node));
        EXPECT_LT(live_owners(), owners);

        // A changed row shows its new contents through its signals.
        auto renamed = items({ "c", "a" });
        renamed[1].title = "renamed";
        rows.set(renamed);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(ids(), (std::vector<std::string> { "row:title c", "row:renamed" }));
        // Three runs from the first build and one for the renamed row; row c has equal contents
        // and adds none.
        EXPECT_EQ(probes->runs.size(), 4u);

        // Two rows with one key: the first keeps the old child, the second gets a new one.
        auto twice = items({ "a", "a" });
        twice[1].title = "second";
        // Until now the rows are c and the renamed a. Key c goes, the first a takes over the child
        // that showed "renamed" and shows "title a" again, and the second a gets a child of its
        // own.
        rows.set(twice);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(ids(), (std::vector<std::string> { "row:title a", "row:second" }));

        rows.set({});
        qel_reactive::run_reactive_turn();
        EXPECT_TRUE(tree.node(node)->children.empty());
    });
}

TEST(ChildrenGroup, AbsentMembersStillTakeTheirPlace)
{
    run_fresh([] {
        auto [tree, root] = install_lists_tree();
        auto log = std::make_shared<std::vector<std::string>>();
        auto ticks = qel_reactive::create_signal(0);
        NodeId container = tree.add("qel.container", root);
        auto value = qel_reactive::create_signal(std::optional<std::string>("first"));
        std::optional<ShownLeaf> absent;
        std::optional<ShownLeaf> present = ShownLeaf { "third", ticks, log };
        mount_children_group(std::make_tuple(dynamic_children([value] { return value.get(); },
                                                 [ticks, log](const std::string& text) {
                                                     return box_record(piece_record(ShownLeaf { text, ticks, log }));
                                                 }),
                                 absent, present),
            container);
        const auto& children = tree.node(container)->children;
        ASSERT_EQ(children.size(), 3u);
        // The dynamic piece's layout node holds its content; the absent member is an empty node of its own.
        EXPECT_EQ(child_ids(tree, children[0]), std::vector<std::string> { "first" });
        EXPECT_TRUE(tree.node(children[1])->children.empty());
        EXPECT_EQ(tree.node(children[2])->id.value_or("?"), "third");

        value.set(std::nullopt);
        qel_reactive::run_reactive_turn();
        // Content comes and goes inside the dynamic piece's own node, so the container keeps its
        // three children and "third" stays at index 2.
        EXPECT_EQ(tree.node(container)->children.size(), 3u);
        EXPECT_TRUE(tree.node(children[0])->children.empty());
    });
}
