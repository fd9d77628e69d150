/*
 * Checks the values that surround the nodes of a window: size classes, safe area, palette, writing
 * direction and reduced motion. Tables cover the pure functions. The other tests use fresh runs in
 * which a tree service, an environment variable or a setter changes the source, and the value is
 * then read directly or through an effect. Order matters: environment variables are set before the
 * run that reads them, a changed service needs its refresh or setter call, and effects need a
 * reactive turn.
 */
#include "core_state.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::testing;
using namespace qel_core::ambient;

namespace { } // namespace

TEST(AmbientValues, SizeClassThresholds)
{
    struct Case {
        double width;
        double height;
        SizeClasses classes;
    };
    // A threshold belongs to the class above it: width 599.9 gives 0 and 600 gives 1, width 1599.5
    // gives 3 and 1600 gives 4, height 899.9 gives 1 and 900 gives 2. NaN, for which every ordered
    // comparison is false, has to land in the lowest class.
    const Case cases[] = {
        { 0, 0, { 0, 0 } },
        { 599.9, 479.9, { 0, 0 } },
        { 600, 480, { 1, 1 } },
        { 1599.5, 899.9, { 3, 1 } },
        { 1600, 900, { 4, 2 } },
        { std::nan(""), std::nan(""), { 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(size_classes_for_size(c.width, c.height), c.classes) << c.width << " x " << c.height;
}

TEST(AmbientValues, PerWindowClassesAndTheOverride)
{
    run_fresh([] {
        EXPECT_FALSE(current_window_size_classes().known()); // no tree: nothing created
        EXPECT_TRUE(core_state_app().ambient_table.borrow()->empty());
        RecordingTree& tree = install_recording_tree();
        NodeId main = tree.add("qel.window");
        tree.add_root(main, 800, 600);
        // This id was never added to the tree; classes are stored by window id, so it can still be
        // given some.
        NodeId second { 3, 77 };
        int effective_runs = 0;
        int raw_runs = 0;
        // Two readers of the same window: this one sees the classes after any override, the next
        // one reads the raw signal beneath.
        qel_reactive::create_effect([&] {
            window_size_classes_of(main);
            ++effective_runs;
        });
        qel_reactive::create_effect([&] {
            raw_size_classes_signal(main).get();
            ++raw_runs;
        });
        qel_reactive::run_reactive_turn();
        set_window_size_classes(main, 2, 1);
        qel_reactive::run_reactive_turn();
        // Clearing the log here limits the run_layout count below to the second, unchanged write.
        tree.clear_calls();
        set_window_size_classes(main, 2, 1); // unchanged: raw readers hear it, effective ones do not
        qel_reactive::run_reactive_turn();
        // Raw runs are the creation and both writes, which makes three. Effective runs are the
        // creation and the first write, which makes two.
        EXPECT_EQ(raw_runs, 3);
        EXPECT_EQ(effective_runs, 2);
        EXPECT_EQ(std::count(tree.calls().begin(), tree.calls().end(), "run_layout"), 0);

        set_window_size_classes(second, 0, 0);
        // The second window is current only during the callback; the next line reads main's { 2, 1
        // } again.
        with_current_window(second, [] { EXPECT_EQ(current_window_size_classes(), (SizeClasses { 0, 0 })); });
        EXPECT_EQ(current_window_size_classes(), (SizeClasses { 2, 1 }));

        override_size_classes(4, 2);
        // The write is stored although the override hides it, so clearing the override brings out
        // { 1, 1 } without another write.
        set_window_size_classes(main, 1, 1);
        EXPECT_EQ(window_size_classes_untracked(main), (SizeClasses { 4, 2 }));
        clear_size_class_override();
        EXPECT_EQ(window_size_classes_untracked(main), (SizeClasses { 1, 1 }));
        forget_window_ambient(second);
        // The entry left is main's; the second window's went with forget_window_ambient.
        EXPECT_EQ(core_state_app().ambient_table.borrow()->size(), 1u);
    });
}

TEST(AmbientValues, SafeAreaFromPendingOrEnvironment)
{
    qel::testing::EnvGuard env;
    env.set("QEL_SAFE_AREA_TOP", "24");
    run_fresh([] {
        EXPECT_EQ(window_safe_area({ 1, 1 }).insets, (std::array<double, 4> { 24, 0, 0, 0 }));
        // A pending value wins over the environment for the next window that asks: { 1, 2 } gets
        // 38, and { 1, 3 } is back at 24.
        set_pending_safe_area({ 38, 0, 0, 0 });
        EXPECT_EQ(window_safe_area({ 1, 2 }).insets, (std::array<double, 4> { 38, 0, 0, 0 }));
        EXPECT_EQ(window_safe_area({ 1, 3 }).insets, (std::array<double, 4> { 24, 0, 0, 0 })); // used once
    });
    // Text that is not a number counts as no inset, so all four sides are 0 and nothing fails.
    env.set("QEL_SAFE_AREA_TOP", "tall");
    run_fresh([] { EXPECT_EQ(window_safe_area({ 1, 1 }).insets, (std::array<double, 4> {})); });
}

TEST(AmbientValues, PaletteFollowsTheDarkAppearance)
{
    run_fresh([] {
        // Without any tree: the light colours.
        tree::Rgba label = palette_color(PaletteRole::Label);
        EXPECT_EQ(label, (tree::Rgba { 0x1D / 255.0, 0x1D / 255.0, 0x1F / 255.0, 1 }));
    });
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        tree.services.palette = std::vector<tree::Rgba>(5, tree::Rgba { 1, 1, 1, 1 });
        std::vector<tree::Rgba> seen;
        qel_reactive::create_effect([&] { seen.push_back(palette_color(PaletteRole::Label)); });
        qel_reactive::run_reactive_turn();
        EXPECT_FALSE(tree::is_dark_appearance());
        tree.set_dark(true);
        // The recording tree does not work out dark colours itself, so the test supplies them
        // before the scheme changes.
        tree.services.palette = std::vector<tree::Rgba>(5, tree::Rgba { 0xF5 / 255.0, 0xF5 / 255.0, 0xF7 / 255.0, 1 });
        // This one call passes the scheme to the tree's service and refreshes both the appearance
        // and the palette. The effect runs a second time without an explicit refresh.
        set_color_scheme(ColorScheme::Dark);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.services.color_schemes, (std::vector<ColorScheme> { ColorScheme::Dark }));
        EXPECT_TRUE(tree::is_dark_appearance());
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen.back().r, 0xF5 / 255.0);
    });
}

TEST(AmbientValues, RightToLeftLanguages)
{
    struct Case {
        std::string_view tag;
        bool rtl;
    };
    // Only the part before the first "-" or "_" is compared, whole and without regard to case. So
    // "AR-eg" and "fa_IR" match, "arz" does not match through its first two letters, and "-ar" has
    // an empty language part.
    for (Case c : { Case { "ar", true }, Case { "AR-eg", true }, Case { "fa_IR", true }, Case { "he", true },
             Case { "ku", true }, Case { "ckb", false }, Case { "arz", false }, Case { "en-US", false },
             Case { "", false }, Case { "-ar", false } })
        EXPECT_EQ(is_rtl_language(c.tag), c.rtl) << c.tag;
    qel::testing::EnvGuard env;
    // With the variable unset, the direction starts as left to right whatever the machine's own
    // setting is.
    env.unset("QEL_LOCALE");
    run_fresh([] {
        EXPECT_FALSE(locale_is_rtl());
        EXPECT_FALSE(locale_is_rtl());
        // An explicit direction replaces the answer even though it has already been read twice.
        set_layout_rtl(true);
        EXPECT_TRUE(locale_is_rtl());
    });
}

TEST(AmbientValues, ReducedMotionFollowsTheToolkit)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        tree.services.animations = false;
        // The toolkit's setting is picked up by this call, so it follows each change of the
        // animations flag.
        refresh_reduce_motion();
        EXPECT_TRUE(reduce_motion_enabled());
        tree.services.animations = true;
        refresh_reduce_motion();
        // Forced by QEL_TEST_FAST or QEL_REDUCE_MOTION in this process, or following the toolkit.
        const char* fast = std::getenv("QEL_TEST_FAST");
        const char* reduce = std::getenv("QEL_REDUCE_MOTION");
        // Either variable forces reduced motion, and only with the exact value "1". The expected
        // result is therefore worked out from the environment the tests were started in.
        bool forced = (fast && std::string_view(fast) == "1") || (reduce && std::string_view(reduce) == "1");
        EXPECT_EQ(reduce_motion_enabled(), forced);
    });
}
