/*
 * Checks a range of core modules that keep state between calls: menu actions, locale direction,
 * toolbar rebuilds and scopes, node creation, dark appearance and shields. The bodies run in
 * run_fresh, which starts with empty records, so literal ids such as 1 can be expected. Values
 * watched by an effect need a reactive turn between the change and the check, while direct reads
 * can be compared at once.
 */
#include "core_state.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/list.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/windows.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;

namespace { } // namespace

TEST(Menu, ActionIdsSkipZeroAndRekey)
{
    run_fresh([] {
        int calls = 0;
        EXPECT_EQ(menu::register_action_handler([&] { ++calls; }), 1u);
        // Moves the counter to the largest 64-bit value. That id is still handed out, then the
        // increment wraps to 0, which is skipped, so the counter ends at 1.
        core_state_app().next_action_id = ~uint64_t(0);
        EXPECT_EQ(menu::register_action_handler([] {}), ~uint64_t(0));
        EXPECT_EQ(core_state_app().next_action_id, 1u);

        menu::action_rekey(42, 43); // no handler under 42: unchanged
        EXPECT_FALSE(menu::action_lookup(43));
        // Rekeying moves the handler instead of copying it: id 1 stops resolving, and id 5 calls
        // the closure that was registered first.
        menu::action_rekey(1, 5);
        EXPECT_FALSE(menu::action_lookup(1));
        (*menu::action_lookup(5))();
        EXPECT_EQ(calls, 1);
        // Ids are removed in bulk, and 77, which was never registered, is passed over. The other
        // two were the last handlers, so the table ends up empty.
        menu::action_remove_all({ 5, ~uint64_t(0), 77 });
        EXPECT_TRUE(core_state_app().action_table.borrow()->empty());
    });
}

TEST(Ambient, LocaleDirectionIsReadOncePerThread)
{
    run_fresh([] {
        setenv("QEL_LOCALE", "ar", 1);
        EXPECT_EQ(ambient::locale_rtl_cached(), 1);
        setenv("QEL_LOCALE", "en", 1);
        EXPECT_EQ(ambient::locale_rtl_cached(), 1); // read once per thread
        // The environment belongs to the process and not to the fresh run, so the variable is
        // removed by hand to keep it from reaching later tests.
        unsetenv("QEL_LOCALE");
    });
}

TEST(Toolbar, RebuildIsDeferredInsideATurn)
{
    run_fresh([] {
        int rebuilds = 0;
        EXPECT_TRUE(toolbar::defer_to_turn_end([&] { ++rebuilds; }));
        EXPECT_EQ(rebuilds, 0);
        // The first request returned true and ran nothing yet. This one returns false, and after
        // the turn the count is 1 and not 2, so both requests lead to a single rebuild.
        qel_reactive::batch([&] { EXPECT_FALSE(toolbar::defer_to_turn_end([&] { ++rebuilds; })); });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(rebuilds, 1);

        toolbar::pop_toolbar_scope(); // empty: nothing
        toolbar::push_toolbar_scope({ 1, 1 }, 0, { 1, 2 }, std::nullopt);
        // Scopes form a stack: popping this one brings back the scope node { 1, 1 } and host { 1,
        // 2 } of the push before it.
        toolbar::push_toolbar_scope({ 1, 3 }, 1, { 1, 4 }, std::nullopt);
        toolbar::pop_toolbar_scope();
        EXPECT_EQ(toolbar::toolbar_scope_node(), (std::pair { true, NodeId { 1, 1 } }));
        EXPECT_EQ(toolbar::toolbar_host_node(), (NodeId { 1, 2 }));
    });
}

TEST(CoreState, ThreadsDoNotShareRecords)
{
    run_fresh([] {
        menu::register_action_handler([] {});
        ambient::set_node_number({ 1, 1 }, 2.0);
        // Writing the same node again replaces its number, so the snapshot holds one entry.
        ambient::set_node_number({ 1, 1 }, 3.0);
        EXPECT_EQ(ambient::node_numbers_snapshot().size(), 1u);
        // The nested run has records of its own: ids start at 1 again although the outer run has
        // already used 1, and the outer node number is not visible.
        run_fresh([] {
            EXPECT_EQ(menu::register_action_handler([] {}), 1u);
            EXPECT_TRUE(ambient::node_numbers_snapshot().empty());
        });
    });
}

TEST(EntryPoints, CreateNodesUnderTheirParent)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId parent = tree.add("qel.container");
        auto layout = std::make_shared<layout::StackLayout>(4, layout::CrossAlignment::Start, layout::Axis::Vertical);
        int props = 5;
        NodeId built = tree::with_tree_op(parent, "qel.button", qel::ErasedRef::of(props), layout, {}, 1);
        NodeId named = tree::with_tree_op_named(parent, "qel.list", qel::ErasedRef::of(props), {});
        NodeId wrapper = tree::with_tree_op_layout(parent, layout, {}, 0);
        // Children stand in the order of the calls, whichever entry point made them.
        EXPECT_EQ(tree.node(parent)->children, (std::vector<NodeId> { built, named, wrapper }));
        EXPECT_EQ(tree.node(built)->props_type, qel::type_id<int>());
        EXPECT_TRUE(tree.node(built)->realised);
        EXPECT_TRUE(tree.node(built)->layout_boundary);
        // Comparing pointers shows that the node shares the caller's layout object and holds no
        // copy.
        EXPECT_EQ(tree.node(built)->layout.get(), layout.get());
        EXPECT_FALSE(tree.node(named)->layout_boundary);
        EXPECT_EQ(tree.node(wrapper)->kind, "qel.layout");
        // A wrapper carries only a layout: it is not realised and gets EmptyProps in place of
        // props from the caller.
        EXPECT_FALSE(tree.node(wrapper)->realised);
        EXPECT_EQ(tree.node(wrapper)->props_type, qel::type_id<tree::EmptyProps>());

        NodeId content_seen {};
        // The callback runs during the mount and receives the content node, which is the second of
        // the sheet's two children.
        NodeId sheet = tree::mount_container_piece(
            { qel::SharedFn<void(NodeId)>([&](NodeId content) { content_seen = content; }), true }, parent);
        ASSERT_EQ(tree.node(sheet)->children.size(), 2u);
        EXPECT_EQ(tree.node(sheet)->children[1], content_seen);
        EXPECT_EQ(tree.node(sheet)->props_type, qel::type_id<tree::ContainerProps>());
        EXPECT_TRUE(dynamic_cast<const layout::SheetLayout*>(tree.node(sheet)->layout.get())->wide);
    });
}

TEST(EntryPoints, DarkAppearanceIsReadOnceAndRefreshed)
{
    run_fresh([] {
        auto owned = std::make_unique<RecordingTree>();
        // Dark is set before the installation because the appearance signal takes its first value
        // from the tree at that point.
        owned->set_dark(true);
        RecordingTree& tree = *owned;
        tree::install_tree(std::move(owned));
        tree.clear_calls();
        EXPECT_TRUE(tree::is_dark_appearance());
        EXPECT_TRUE(tree::is_dark_appearance());
        // The signal was created when the tree was installed; reads do not ask the tree again.
        EXPECT_EQ(std::count(tree.calls().begin(), tree.calls().end(), "is_dark"), 0);
        tree.set_dark(false);
        // set_dark changes only the tree; the signal keeps its old value until this refresh asks
        // the tree again.
        tree::refresh_dark_appearance();
        EXPECT_FALSE(tree::is_dark_appearance());
    });
    // A second fresh run has no tree. Unlike a palette read, which falls back to built-in colours,
    // this read panics.
    run_fresh([] {
        try {
            tree::is_dark_appearance();
            ADD_FAILURE();
        } catch (const qel::Panic& panic) {
            EXPECT_EQ(panic.text(), "qel: no tree installed on this thread");
        }
    });
}

TEST(EntryPoints, ShieldsAreTracked)
{
    run_fresh([] {
        int runs = 0;
        // Starts as true so that the first check can pass only if the effect has already run at
        // its creation.
        bool last = true;
        qel_reactive::create_effect([&] {
            last = tree::shield_active();
            ++runs;
        });
        EXPECT_FALSE(last);
        tree::shield_push(std::make_shared<int>(1));
        qel_reactive::run_reactive_turn();
        EXPECT_TRUE(last);
        tree::shield_clear();
        qel_reactive::run_reactive_turn();
        EXPECT_FALSE(last);
        // The three runs are the creation, the push and the clear.
        EXPECT_EQ(runs, 3);
    });
}
