/*
 * Checks that state held in global stacks during a navigation build is right while a page is built
 * and put back afterwards. The first test follows the guard stack through a page nested in another
 * page. The second records the open toolbar scope in a capture, closes it, and then has a
 * condition build its other branch, which must see the recorded scope again. Both read the state
 * from inside the builders, because it is set just for the time they run.
 */
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/nav/scoped_builds.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using qel_core::testing::run_fresh;

TEST(NavScopedBuilds, AGuardReplacedForAPageIsPutBackAfterIt)
{
    run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        NodeId root = tree.add("qel.root");
        qel_core::tree::tree_add_root(root);
        auto& guards = nav_build_state().guards;
        // On an empty stack the replacement answers none and a restore of none leaves the stack empty.
        EXPECT_FALSE(nav::nav_guard_replace_top([] { return true; }));
        nav::nav_guard_restore(std::nullopt);
        EXPECT_TRUE(guards.borrow()->empty());

        // The outer guard answers true and the page's guard false, so the answer of the top guard
        // tells which of them is in place.
        guards.borrow_mut()->push_back([] { return true; });
        std::vector<bool> innermost;
        nav::nav_page_in_toolbar_scope([] { return false; }, root, root, std::nullopt,
            [&](NodeId parent) {
                innermost.push_back(guards.borrow()->back()());
                // A nested page sees its own guard innermost, and the outer one again after it.
                nav::nav_page_in_toolbar_scope([] { return true; }, root, root, std::nullopt,
                    [&](NodeId inner) {
                        innermost.push_back(guards.borrow()->back()());
                        return inner;
                    },
                    parent);
                innermost.push_back(guards.borrow()->back()());
                // The page's guard takes the place of the outer one and is not pushed on top, so
                // the depth stays at one.
                EXPECT_EQ(guards.borrow()->size(), 1u);
                return parent;
            },
            root);
        EXPECT_EQ(innermost, (std::vector<bool> { false, true, false }));
        ASSERT_EQ(guards.borrow()->size(), 1u);
        // The answer true shows the original guard back on top after the page's false one.
        EXPECT_TRUE(guards.borrow()->back()());
    });
}

TEST(NavScopedBuilds, ARebuildLongAfterTheBuildRunsInTheCapturedScope)
{
    run_fresh([] {
        auto& tree = qel_core::testing::install_recording_tree();
        qel_core::testing::install_queue_posters();
        NodeId root = tree.add("qel.root");
        qel_core::tree::tree_add_root(root);
        NodeId page = tree.add("qel.nav_page", root);
        auto flag = qel_reactive::create_signal(false);
        // Each build notes whether a toolbar scope is open and on which node.
        auto seen = std::make_shared<std::vector<std::pair<bool, NodeId>>>();
        auto make = [seen] {
            return nav::nav_piece([seen](NodeId parent) {
                seen->push_back(qel_core::toolbar::toolbar_scope_node());
                return build_piece(nav::nav_empty_page(), parent);
            });
        };
        nav::ScopeCapture capture = nav::scope_capture_new();
        {
            // The bracket keeps the scope open until the end of this block. The capture therefore
            // has to be filled, and the first branch built, inside it.
            nav::ToolbarScopeBracket scope(page, 3, root, std::nullopt);
            // Both branches use the same builder, so the build with the flag false and the one
            // after the flip each add an entry.
            ConditionalProps dynamic { [flag] { return flag.get(); }, make, qel::SharedFn<PieceBox()>(make) };
            nav::capture_and_build_dynamic(std::move(dynamic), capture, page);
        }
        // No scope is open any more when the condition flips.
        EXPECT_FALSE(qel_core::toolbar::toolbar_scope_node().first);
        flag.set(true);
        qel_reactive::flush_now();
        ASSERT_EQ(seen->size(), 2u);
        for (const auto& [open, node] : *seen) {
            EXPECT_TRUE(open);
            EXPECT_EQ(node, page);
        }

        // With no scope open at the recording, later builds run without one.
        nav::ScopeCapture bare = nav::scope_capture_new();
        seen->clear();
        // The flag is true since the flip above, so the first branch is built at once and no other
        // branch is needed.
        ConditionalProps plain { [flag] { return flag.get(); }, make, std::nullopt };
        nav::capture_and_build_dynamic(std::move(plain), bare, page);
        ASSERT_EQ(seen->size(), 1u);
        EXPECT_FALSE((*seen)[0].first);
    });
}
