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

namespace {
void run(auto&& body)
{
    auto failure = on_fresh_thread(body);
    EXPECT_FALSE(failure) << *failure;
}
} // namespace

TEST(Menu, ActionIdsSkipZeroAndRekey)
{
    run([] {
        int calls = 0;
        EXPECT_EQ(menu::register_action_handler([&] { ++calls; }), 1u);
        core_state_app().next_action_id = ~uint64_t(0);
        EXPECT_EQ(menu::register_action_handler([] {}), ~uint64_t(0));
        EXPECT_EQ(core_state_app().next_action_id, 1u);

        menu::action_rekey(42, 43); // no handler under 42: unchanged
        EXPECT_FALSE(menu::action_lookup(43));
        menu::action_rekey(1, 5);
        EXPECT_FALSE(menu::action_lookup(1));
        (*menu::action_lookup(5))();
        EXPECT_EQ(calls, 1);
        menu::action_remove_all({ 5, ~uint64_t(0), 77 });
        EXPECT_TRUE(core_state_app().action_table.borrow()->empty());
    });
}

TEST(Ambient, RightToLeftLanguages)
{
    struct Case {
        const char* tag;
        bool rtl;
    };
    for (Case c : { Case { "ar", true }, Case { "ar-EG", true }, Case { "he_IL", true }, Case { "fa", true },
             Case { "en-US", false }, Case { "de", false }, Case { "az-Arab", true }, Case { "zh-Hans-CN", false },
             Case { "", false } })
        EXPECT_EQ(ambient::is_rtl_language(c.tag), c.rtl) << c.tag;
    run([] {
        setenv("QEL_LOCALE", "ar", 1);
        EXPECT_EQ(ambient::locale_rtl_cached(), 1);
        setenv("QEL_LOCALE", "en", 1);
        EXPECT_EQ(ambient::locale_rtl_cached(), 1); // read once per thread
        unsetenv("QEL_LOCALE");
    });
}

TEST(Toolbar, RebuildIsDeferredInsideATurn)
{
    run([] {
        int rebuilds = 0;
        EXPECT_TRUE(toolbar::defer_to_turn_end([&] { ++rebuilds; }));
        EXPECT_EQ(rebuilds, 0);
        qel_reactive::batch([&] { EXPECT_FALSE(toolbar::defer_to_turn_end([&] { ++rebuilds; })); });
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(rebuilds, 1);

        toolbar::pop_toolbar_scope(); // empty: nothing
        toolbar::push_toolbar_scope({ 1, 2, 0, nullptr });
        toolbar::push_toolbar_scope({ 3, 4, 1, nullptr });
        toolbar::pop_toolbar_scope();
        ASSERT_EQ(toolbar::toolbar_scopes_snapshot().size(), 1u);
        EXPECT_EQ(toolbar::toolbar_scopes_snapshot()[0].first, 1u);
    });
}

TEST(CoreState, ThreadsDoNotShareRecords)
{
    run([] {
        menu::register_action_handler([] {});
        ambient::set_node_number({ 1, 1 }, 2.0);
        ambient::set_node_number({ 1, 1 }, 3.0);
        EXPECT_EQ(ambient::node_numbers_snapshot().size(), 1u);
        run([] {
            EXPECT_EQ(menu::register_action_handler([] {}), 1u);
            EXPECT_TRUE(ambient::node_numbers_snapshot().empty());
        });
        auto previous = list::list_guard_register({ 1, 1 }, std::make_shared<int>(1));
        EXPECT_FALSE(previous);
        EXPECT_TRUE(list::list_guard_register({ 1, 1 }, std::make_shared<int>(2)));
    });
}

TEST(EntryPoints, CreateNodesUnderTheirParent)
{
    run([] {
        RecordingTree& tree = install_recording_tree();
        NodeId parent = tree.add("qel.container");
        auto layout = std::make_shared<layout::StackLayout>(4, 0, 0);
        int props = 5;
        NodeId built = tree::with_tree_op(parent, "qel.button", qel::ErasedRef::of(props), layout, {}, 1);
        NodeId named = tree::with_tree_op_named(parent, "qel.list", qel::ErasedRef::of(props), {});
        NodeId wrapper = tree::with_tree_op_layout(parent, layout, {}, 0);
        EXPECT_EQ(tree.node(parent)->children, (std::vector<NodeId> { built, named, wrapper }));
        EXPECT_EQ(tree.node(built)->props_type, qel::type_id<int>());
        EXPECT_TRUE(tree.node(built)->realised);
        EXPECT_TRUE(tree.node(built)->layout_boundary);
        EXPECT_EQ(tree.node(built)->layout.get(), layout.get());
        EXPECT_FALSE(tree.node(named)->layout_boundary);
        EXPECT_EQ(tree.node(wrapper)->kind, "qel.layout");
        EXPECT_FALSE(tree.node(wrapper)->realised);
        EXPECT_EQ(tree.node(wrapper)->props_type, qel::type_id<tree::EmptyProps>());

        NodeId content_seen {};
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
    run([] {
        auto owned = std::make_unique<RecordingTree>();
        owned->set_dark(true);
        RecordingTree& tree = *owned;
        tree::install_tree(std::move(owned));
        tree.clear_calls();
        EXPECT_TRUE(tree::is_dark_appearance());
        EXPECT_TRUE(tree::is_dark_appearance());
        EXPECT_EQ(std::count(tree.calls().begin(), tree.calls().end(), "is_dark"), 1);
        tree.set_dark(false);
        tree::refresh_dark_appearance();
        EXPECT_FALSE(tree::is_dark_appearance());
    });
    run([] {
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
    run([] {
        int runs = 0;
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
        EXPECT_EQ(runs, 3);
    });
}

TEST(Windows, TableOperations)
{
    run([] {
        RecordingTree& tree = install_recording_tree();
        NodeId main_root = tree.add("qel.window");
        tree.add_root(main_root, 0, 0);
        NodeId prefs = tree.add("qel.window");
        NodeId about = tree.add("qel.window");
        windows::window_table_insert(
            { "main", MainWindowContent { std::make_shared<uint8_t>(0) }, NodeId { 1, 99 }, main_root });
        windows::window_table_insert({ "prefs", WindowFlagContent { 0 }, prefs, prefs });
        windows::window_table_insert({ std::nullopt, std::string("About"), about, about });

        EXPECT_EQ(windows::window_table_roots(), (std::vector<NodeId> { NodeId { 1, 99 }, prefs, about }));
        EXPECT_EQ(windows::window_table_find_key("prefs"), prefs);
        EXPECT_EQ(windows::window_table_root_of_key("main"), main_root);
        EXPECT_EQ(windows::window_table_current_nodes(), (std::vector<NodeId> { about }));
        EXPECT_FALSE(windows::window_table_set_text(about, "About Wayvane"));
        EXPECT_TRUE(windows::window_table_set_text(prefs, "x"));

        // A flagged window whose flag is 1 is skipped by key lookups.
        std::get<WindowFlagContent>(core_state_app().window_table.borrow_mut()->at(1).content).flag = 1;
        EXPECT_EQ(windows::window_table_find_key("prefs"), std::nullopt);

        auto removed = windows::window_table_remove(about);
        ASSERT_TRUE(removed);
        EXPECT_EQ(std::get<std::string>(removed->content), "About Wayvane");
        EXPECT_TRUE(windows::window_table_current_nodes().empty());
        windows::set_remembered_window_root(NodeId { 1, 99 });
        EXPECT_EQ(windows::window_table_current_nodes(), (std::vector<NodeId> { main_root }));
    });
}

TEST(Windows, FullScreenFollowerPresentsFlaggedWindows)
{
    struct PresentingTree final : tree::NativeTreeDefaults {
        std::vector<std::pair<NodeId, bool>> presented;
        void present_window(NodeId node, const tree::PresentationMode& mode) override
        {
            presented.emplace_back(node, mode.full_screen);
        }
    };
    run([] {
        auto owned = std::make_unique<PresentingTree>();
        PresentingTree& tree = *owned;
        tree::install_tree(std::move(owned));
        NodeId window { 1, 3 };
        windows::window_table_insert({ "w", WindowFlagContent { 0 }, window, window });
        auto record = core_state_app().window_table.borrow()->at(0);
        qel_reactive::Signal<bool> full_screen(record.full_screen_signal, qel_reactive::SourceLocation::current());
        full_screen.set(true);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.presented, (std::vector<std::pair<NodeId, bool>> { { window, true } }));
        // Already applied natively: nothing to present.
        *record.full_screen_cell = 0;
        full_screen.set(false);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.presented.size(), 1u);
    });
}

TEST(Ambient, WindowRecordsAndDialogMode)
{
    run([] {
        setenv("QEL_SAFE_AREA_TOP", "24.5", 1);
        AmbientRecord first = ambient::ambient_for_window({ 1, 1 });
        AmbientRecord again = ambient::ambient_for_window({ 1, 1 });
        EXPECT_EQ(first.width_class, again.width_class);
        EXPECT_EQ(qel_reactive::Signal<uint8_t>(first.height_class, {}).get_untracked(), 255);
        EXPECT_EQ(qel_reactive::Signal<double>(first.safe_area_top, {}).get_untracked(), 24.5);
        unsetenv("QEL_SAFE_AREA_TOP");
        EXPECT_EQ(core_state_app().ambient_table.borrow()->size(), 1u);

        setenv("QEL_TEST_DIALOGS", "Scripted", 1);
        EXPECT_EQ(present::dialog_test_mode(), 0);
        unsetenv("QEL_TEST_DIALOGS");
    });
    run([] {
        setenv("QEL_TEST_DIALOGS", "scripted", 1);
        EXPECT_EQ(present::dialog_test_mode(), 1);
        unsetenv("QEL_TEST_DIALOGS");

        present::dialog_insert(2, std::make_shared<int>(2));
        present::dialog_insert(1, std::make_shared<int>(1));
        EXPECT_EQ(present::dialog_take_pending()->first, 1u);
        present::dialog_mark_answered(1);
        EXPECT_TRUE(present::dialog_answered(1));
        EXPECT_FALSE(present::dialog_answered(2));
        EXPECT_EQ(present::dialog_take_pending()->first, 2u);
        present::dialog_remove(2);
        EXPECT_FALSE(present::dialog_take_pending());
    });
}
