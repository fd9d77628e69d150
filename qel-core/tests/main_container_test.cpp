/*
 * Checks how the palette record behind main_container_palette is created and kept up to date. The
 * tests run inside run_fresh with a RecordingTree whose services supply the colours, then compare
 * the signal's value, its node key and the calls the tree recorded. The record appears when a tree
 * is installed or at the first palette use, and later installs and push_palette feed that same
 * signal. An effect that reads a palette colour sees a pushed change after the next reactive turn,
 * so that turn has to come before the check.
 */
#include "qel_core/ambient.hpp"
#include "qel_core/tree/main_container.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qel_core;
using namespace qel_core::tree;
using namespace qel_core::testing;
using ambient::Palette;
using ambient::PaletteRole;

namespace {

// Five equal opaque colours, one for each palette entry; using a different level for each tree or
// push shows where a colour came from.
std::vector<Rgba> grey(double level)
{
    return std::vector<Rgba>(5, Rgba { level, level, level, 1 });
}

// The reference is taken before ownership moves into install_tree, so it is valid only while the
// installed tree lives. The colours are set first because the installation already reads them.
RecordingTree& install_with_palette(std::vector<Rgba> colours)
{
    auto owned = std::make_unique<RecordingTree>();
    owned->services.palette = std::move(colours);
    RecordingTree& tree = *owned;
    install_tree(std::move(owned));
    return tree;
}

// Matches whole operation names in the recorded log; a test that wants only later calls has to
// clear the log first.
long count_calls(const RecordingTree& tree, std::string_view op)
{
    return std::count(tree.calls().begin(), tree.calls().end(), op);
}

} // namespace

TEST(MainContainer, InstallingTheTreeCreatesItFromTheTreeColours)
{
    run_fresh([] {
        EXPECT_FALSE(main_container_state_exists());
        RecordingTree& tree = install_with_palette(grey(0.25));
        EXPECT_TRUE(main_container_state_exists());
        // One system_color call is made for each palette entry, so filling the record takes five.
        EXPECT_EQ(count_calls(tree, "system_color"), 5);
        EXPECT_EQ(ambient::palette_color(PaletteRole::Accent), (Rgba { 0.25, 0.25, 0.25, 1 }));

        // Later reads and a second install keep the one record.
        qel_reactive::NodeKey key = main_container_palette().key();
        tree.clear_calls();
        ambient::palette_color(PaletteRole::Label);
        EXPECT_EQ(count_calls(tree, "system_color"), 0);
        // A second tree brings other colours, but the key has to stay the same: an effect
        // subscribed to the first signal would hear nothing from a replacement.
        install_with_palette(grey(0.5));
        EXPECT_EQ(main_container_palette().key(), key);
    });
}

TEST(MainContainer, FirstReadWithoutATreeUsesTheBuiltInPalette)
{
    run_fresh([] {
        EXPECT_EQ(main_container_palette().get_untracked(), ambient::default_palette());
        qel_reactive::NodeKey key = main_container_palette().key();
        // The tree installed later feeds the same signal through the dark-style refresh.
        install_with_palette(grey(0.75));
        EXPECT_EQ(main_container_palette().key(), key);
        EXPECT_EQ(main_container_palette().get_untracked(),
            (Palette { { grey(0.75)[0], grey(0.75)[0], grey(0.75)[0], grey(0.75)[0], grey(0.75)[0] } }));
    });
}

TEST(MainContainer, CreatingItAgainWhileItIsBeingCreatedStops)
{
    run_fresh([] {
        auto owned = std::make_unique<RecordingTree>();
        // Work deferred during the colour read runs at that access's flush, while the record is being created.
        owned->during_next("system_color", [] { run_or_defer([] { main_container_palette(); }); });
        try {
            // The colour read happens while the record is being created, so the deferred
            // main_container_palette call finds the creation unfinished. Its panic unwinds through
            // install_tree to the catch below.
            install_tree(std::move(owned));
            ADD_FAILURE() << "no stop";
        } catch (const qel::Panic& panic) {
            EXPECT_EQ(panic.text(), "reentrant init");
        }
        EXPECT_FALSE(main_container_state_exists());
        // The failed attempt leaves nothing half made: the next use creates the record.
        main_container_palette();
        EXPECT_TRUE(main_container_state_exists());
    });
}

TEST(MainContainer, PushPalette)
{
    run_fresh([] {
        push_palette(); // no record yet: nothing, and no record made
        EXPECT_FALSE(main_container_state_exists());

        RecordingTree& tree = install_with_palette(grey(0.25));
        std::vector<Rgba> seen;
        // Creating the effect runs it once and stores the 0.25 colour; the push adds the second
        // entry.
        qel_reactive::create_effect([&] { seen.push_back(ambient::palette_color(PaletteRole::Background)); });

        // Assigning the service's colours notifies nobody. push_palette reads them again and
        // writes the signal, and the turn then runs the effect.
        tree.services.palette = grey(0.5);
        push_palette();
        qel_reactive::run_reactive_turn();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen.back().r, 0.5);

        // While the tree is held the colours cannot be read: the built-in palette is pushed, nothing stops.
        NodeId node = tree.add("qel.container");
        tree.during_next("contains", [] { push_palette(); });
        EXPECT_TRUE(tree_contains(node));
        qel_reactive::run_reactive_turn();
        // Entry 3 of the palette is the Background colour, the role the effect reads.
        EXPECT_EQ(seen.back(), ambient::default_palette().colours[3]);
    });
}

TEST(MainContainer, InitialPaletteReadPumpsAndFlushes)
{
    run_fresh([] {
        EXPECT_FALSE(tree_initial_palette()); // no tree
        RecordingTree& tree = install_with_palette(grey(0.25));
        NodeId node = tree.add("qel.button");
        int handled = 0;
        tree.node(node)->handlers.push_back(NodeHandler([&](const NodeEventValue&) { ++handled; }));
        bool flushed = false;
        // Both the event and the deferred work arise in the middle of a colour read, so they have
        // to wait for that access to end. The checks on handled and flushed show that both are
        // done by the time tree_initial_palette returns.
        tree.during_next("system_color", [&] {
            deliver_native_event(node.word(), event::Named { "text", "test:named", 0.0 });
            run_or_defer([&] { flushed = true; });
        });
        auto palette = tree_initial_palette();
        ASSERT_TRUE(palette);
        EXPECT_EQ(palette->colours[0], (Rgba { 0.25, 0.25, 0.25, 1 }));
        EXPECT_EQ(handled, 1);
        EXPECT_TRUE(flushed);

        std::optional<Palette> inside;
        tree.during_next("contains", [&] { inside = tree_initial_palette(); });
        tree_contains(node);
        EXPECT_FALSE(inside); // busy tree: none, and no stop
    });
}
