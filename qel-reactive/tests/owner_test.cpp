/*
 * Checks the tree of owners that decides how long signals, effects and contexts live. Nodes and
 * child owners attach to the current owner or to one named by key, and disposing an owner takes
 * its whole subtree with it, running cleanups on the way. Keys carry a version, so one kept after
 * disposal is recognised as stale instead of reaching whatever reuses its slot. Context lookups
 * use the same tree, walking from an owner up through its parents. Fresh threads make slot numbers
 * and counts predictable, and inspect reads the runtime's own tables where the public calls show
 * too little.
 */
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace qel_reactive {
namespace {

using testing::inspect;
using testing::on_fresh_thread;
using testing::panic_text;

TEST(Runtime, FreshRuntimeHasOnlyTheRootOwnerAndClockOne)
{
    on_fresh_thread([] {
        NodeKey root = root_owner();
        EXPECT_EQ(current_owner(), root);
        EXPECT_TRUE(owner_is_alive(root));
        EXPECT_FALSE(owner_is_alive(null_key));
        inspect([&](Runtime& rt) {
            EXPECT_EQ(rt.owners.size(), 1u);
            EXPECT_EQ(rt.nodes.size(), 0u);
            EXPECT_EQ(rt.clock, 1u);
            EXPECT_EQ(rt.next_sequence, 0u);
            EXPECT_EQ(rt.owners[root].parent, null_key);
            return 0;
        });
        Signal<int> first = create_signal(1);
        // Owners and nodes are kept in separate tables, so the root owner takes no node slot and
        // the first signal gets index 1 and version 1.
        EXPECT_EQ(first.key(), (NodeKey { 1, 1 }));
    });
}

TEST(Runtime, DisposedNodeSlotIsReusedWithVersionTwoHigher)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        Signal<int> old = with_owner(scope, [] { return create_signal(1); });
        dispose_owner(scope);
        Signal<int> reused = create_signal(2);
        EXPECT_EQ(reused.key().index, old.key().index);
        // The old signal was the first node here, with version 1, so the reused slot has version
        // 3. The index is the same and only the version keeps the old handle from reading the new
        // signal's 2.
        EXPECT_EQ(reused.key().version, old.key().version + 2);
        EXPECT_FALSE(old.try_get().has_value());
        EXPECT_EQ(reused.get(), 2);
    });
}

TEST(Runtime, NodeUnderStaleOwnerHasDepthZeroAndBelongsToNoOwner)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        dispose_owner(scope);
        // Creating under a dead owner still works, but no owner lists the signal. That is why
        // disposing the root below leaves it readable.
        Signal<int> orphan = with_owner(scope, [] { return create_signal(7); });
        NodeKey child = insert_child_owner(scope);
        inspect([&](Runtime& rt) {
            EXPECT_EQ(rt.nodes[orphan.key()].depth, 0u);
            // A stale parent counts as depth 0, which puts the child at 1, and the child keeps the
            // stale key as its parent.
            EXPECT_EQ(rt.owners[child].depth, 1u);
            EXPECT_EQ(rt.owners[child].parent, scope);
            return 0;
        });
        orphan.set(8);
        EXPECT_EQ(orphan.get(), 8);
        dispose_owner(root_owner());
        EXPECT_EQ(orphan.try_get(), 8);
    });
}

TEST(Owner, DisposalGoesDepthFirstThenNodeCleanupsThenOwnerCleanups)
{
    on_fresh_thread([] {
        std::vector<std::string> log;
        NodeKey parent = create_child_owner();
        Signal<int> outside = create_signal(0);
        auto populate = [&](NodeKey owner, const std::string& name) {
            with_owner(owner, [&] {
                // The effect is created before the signal, and the expected log lists their
                // cleanups in that same order.
                NodeKey effect = create_effect([outside] { outside.get(); });
                Signal<int> value = create_signal(1);
                add_node_cleanup(effect, [&log, name] { log.push_back(name + " effect cleanup"); });
                add_node_cleanup(value.key(), [&log, name] { log.push_back(name + " signal cleanup"); });
                // Cleanups run outside the runtime's borrow, so they may use it.
                add_owner_cleanup(owner, [&log, name] {
                    create_signal(0);
                    log.push_back(name + " owner cleanup");
                });
            });
        };
        NodeKey a = with_owner(parent, [] { return create_child_owner(); });
        NodeKey b = with_owner(parent, [] { return create_child_owner(); });
        NodeKey a_child = with_owner(a, [] { return create_child_owner(); });
        // The parent is filled first and the grandchild last, nearly the reverse of the expected
        // log, so the result can only come from the shape of the tree.
        populate(parent, "parent");
        populate(a, "a");
        populate(b, "b");
        populate(a_child, "a.child");
        // One subscription for each of the four effects. All must be gone after the disposal, or
        // outside would keep notifying dead nodes.
        EXPECT_EQ(inspect([&](Runtime& rt) { return rt.nodes[outside.key()].subscribers.size(); }), 4u);

        dispose_owner(parent);

        std::vector<std::string> expected {
            "a.child effect cleanup",
            "a.child signal cleanup",
            "a.child owner cleanup",
            "a effect cleanup",
            "a signal cleanup",
            "a owner cleanup",
            "b effect cleanup",
            "b signal cleanup",
            "b owner cleanup",
            "parent effect cleanup",
            "parent signal cleanup",
            "parent owner cleanup",
        };
        EXPECT_EQ(log, expected);
        for (NodeKey owner : { parent, a, b, a_child })
            EXPECT_FALSE(owner_is_alive(owner));
        EXPECT_TRUE(inspect([&](Runtime& rt) { return rt.nodes[outside.key()].subscribers.empty(); }));
        NodeKey root = root_owner();
        EXPECT_TRUE(inspect([&](Runtime& rt) { return rt.owners[root].children.empty(); }));

        log.clear();
        // The key is stale by now, so a second disposal does nothing and no cleanup runs twice.
        dispose_owner(parent);
        EXPECT_TRUE(log.empty());
    });
}

TEST(Owner, DisposingTheMiddleChildMovesTheLastIntoItsPlace)
{
    on_fresh_thread([] {
        NodeKey parent = create_child_owner();
        NodeKey first = create_owner_under(parent);
        NodeKey middle = create_owner_under(parent);
        NodeKey last = create_owner_under(parent);
        dispose_owner(middle);
        auto children = inspect([&](Runtime& rt) { return rt.owners[parent].children; });
        EXPECT_EQ(children, (std::vector<NodeKey> { first, last }));
        // The new owner takes over the freed slot. Only the index matches, as the version has
        // moved on.
        EXPECT_EQ(create_child_owner_of(parent).index, middle.index);
        // Depth counts steps from the root: parent is at 1 and its children are at 2.
        EXPECT_EQ(inspect([&](Runtime& rt) { return rt.owners[first].depth; }), 2u);
    });
}

// Children leave their parent's list in constant time by the position each remembers; every removal must still
// take out exactly that child and move the last one into its place, whatever order they go in.
TEST(Owner, ChildrenLeaveInAnyOrderByTheirRememberedPosition)
{
    on_fresh_thread([] {
        NodeKey parent = create_child_owner();
        std::vector<NodeKey> expected;
        for (int i = 0; i < 9; ++i)
            expected.push_back(create_owner_under(parent));
        // The picks cover a first, a middle, a last and an only child. Of children 0 to 8, pick 3
        // removes 3 and moves 8 there, pick 0 removes 0 and moves 7 to the front, and pick 6 then
        // removes the last one, where nothing has to move.
        for (size_t pick : { 3u, 0u, 6u, 5u, 1u, 2u, 0u, 1u, 0u }) {
            NodeKey leaving = expected[pick];
            // Mirrors the expected removal: the last child fills the gap. For the last child
            // itself this is a harmless self-assignment before the pop.
            expected[pick] = expected.back();
            expected.pop_back();
            dispose_owner(leaving);
            EXPECT_FALSE(owner_is_alive(leaving));
            auto children = inspect([&](Runtime& rt) { return rt.owners[parent].children; });
            ASSERT_EQ(children, expected);
            for (NodeKey child : expected)
                EXPECT_TRUE(owner_is_alive(child));
        }
        // A parent going with all its children leaves its own parent's list, and only that.
        NodeKey sibling = create_child_owner();
        NodeKey inner = create_owner_under(parent);
        create_owner_under(inner);
        dispose_owner(parent);
        EXPECT_FALSE(owner_is_alive(inner));
        NodeKey root = root_owner();
        EXPECT_EQ(inspect([&](Runtime& rt) { return rt.owners[root].children; }), std::vector<NodeKey> { sibling });
    });
}

// A cleanup that runs while its parent disposes its children may make a new child of that parent: it goes too.
TEST(Owner, ChildMadeByACleanupDuringDisposalGoesWithTheParent)
{
    on_fresh_thread([] {
        NodeKey parent = create_child_owner();
        NodeKey child = create_owner_under(parent);
        // Starts null, so a non-null key afterwards proves that the cleanup ran and created the
        // owner.
        NodeKey late = null_key;
        add_owner_cleanup(child, [&] { late = create_owner_under(parent); });
        dispose_owner(parent);
        EXPECT_FALSE(late.is_null());
        EXPECT_FALSE(owner_is_alive(late));
        EXPECT_FALSE(owner_is_alive(parent));
    });
}

TEST(Owner, StaleOwnerDropsCleanupsAndContextsAtOnce)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        dispose_owner(scope);
        auto held = std::make_shared<int>(1);
        bool ran = false;
        add_owner_cleanup(scope, [held, &ran] { ran = true; });
        // The closure held a second reference. A count of 1 shows that it was destroyed during the
        // call, neither stored nor run, and the context value below is dropped in the same way.
        EXPECT_EQ(held.use_count(), 1);
        context_provide(scope, held);
        EXPECT_EQ(held.use_count(), 1);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(context_lookup<std::shared_ptr<int>>(scope).has_value());
    });
}

TEST(Owner, WithOwnerRestoresTheCurrentOwnerWhenTheBodyUnwinds)
{
    on_fresh_thread([] {
        NodeKey scope = create_child_owner();
        // If the owner were not restored during unwinding, whatever is created next would attach
        // to scope and die with it.
        EXPECT_TRUE(panic_text([&] { with_owner(scope, [] { qel::panic("boom"); }); }).has_value());
        EXPECT_EQ(current_owner(), root_owner());
    });
}

struct Theme {
    std::string name;
};

TEST(Context, LookupWalksUpToTheNearestProvider)
{
    on_fresh_thread([] {
        NodeKey child = create_child_owner();
        NodeKey grandchild = create_owner_under(child);
        NodeKey sibling = create_child_owner();
        context_provide(root_owner(), Theme { "root" });

        struct Case {
            NodeKey from;
            std::optional<std::string> expected;
        };
        auto lookup = [](NodeKey from) -> std::optional<std::string> {
            auto theme = context_lookup<Theme>(from);
            return theme ? std::optional(theme->name) : std::nullopt;
        };
        // The child has no Theme yet, so the grandchild's lookup passes through it and reaches the
        // root.
        for (const Case& c : std::vector<Case> { { grandchild, "root" }, { sibling, "root" } })
            EXPECT_EQ(lookup(c.from), c.expected);

        // Hides the root's value from child and grandchild only; sibling and the root itself still
        // see "root".
        context_provide(child, Theme { "child" });
        for (const Case& c : std::vector<Case> {
                 { grandchild, "child" }, { child, "child" }, { sibling, "root" }, { root_owner(), "root" } })
            EXPECT_EQ(lookup(c.from), c.expected);
        EXPECT_FALSE(context_lookup<int>(grandchild).has_value());

        // A second value of the same type on the same owner replaces the first, which goes at once.
        auto first = std::make_shared<int>(1);
        context_provide(child, first);
        context_provide(child, std::make_shared<int>(2));
        EXPECT_EQ(first.use_count(), 1);
        EXPECT_EQ(*context_lookup<std::shared_ptr<int>>(grandchild).value(), 2);
        // The entry is kept by type, so replacing the shared pointer on this owner has not
        // disturbed its Theme.
        EXPECT_EQ(with_owner(grandchild, [] { return use_context<Theme>()->name; }), "child");

        // The grandchild goes too. A lookup from its stale key finds nothing, although the root
        // still provides a Theme.
        dispose_owner(child);
        EXPECT_FALSE(context_lookup<Theme>(grandchild).has_value());
    });
}

TEST(Context, EntryHoldingAnotherTypeEndsTheLookup)
{
    on_fresh_thread([] {
        NodeKey child = create_child_owner();
        context_provide(root_owner(), Theme { "root" });
        // Stores an int under the type id of Theme. The lookup stops at this entry and comes back
        // empty instead of going on to the root, whose own Theme stays reachable.
        context_provide_erased(child, qel::type_id<Theme>(), qel::ErasedBox::of<int>(5));
        EXPECT_FALSE(context_lookup<Theme>(child).has_value());
        EXPECT_EQ(context_lookup<Theme>(root_owner())->name, "root");
    });
}

} // namespace
} // namespace qel_reactive
