/*
 * Checks the decorators that put gestures, identifiers and context menus on a piece, and the
 * guards that tie a callback to its reactive owner. The first three tests build decorated leaves
 * in a KindsTree, inject events where needed and read signals or the tree's records straight
 * afterwards; the last one calls guarded callbacks directly, without a tree. What the tests mainly
 * vary is the owner: disposing it has to silence what was made under it, while a handler built
 * outside it goes on working.
 */
#include "kinds_tree.hpp"

#include "qel_core/menu.hpp"
#include "qel_core/nav.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_pieces/decorators/interaction.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace tree = qel_core::tree;

namespace {

void tap(NodeId node)
{
    qel_core::testing::inject_event(node, tree::event::Tap { 1, 1 });
}

} // namespace

TEST(InteractionDecorators, TapsDismissRunActionsAndFollowLinks)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto presented = qel_reactive::create_signal(std::optional<std::string>("menu"));
        NodeId dismiss = leaf().dismiss_on_tap(presented).build(root);
        EXPECT_EQ(tree.node(dismiss)->kind, "test.leaf"); // no node of its own
        EXPECT_TRUE(tree.node(dismiss)->gestures.contains(tree::GestureKind::Tap));
        tap(dismiss);
        // No reactive turn runs between the tap and this check, so the handler has to have cleared
        // the signal by the time the injected event returns.
        EXPECT_FALSE(presented.get_untracked());

        // The action still runs when the signal is gone.
        int ran = 0;
        uint64_t action = qel_core::menu::register_action_handler([&] { ++ran; });
        qel_reactive::NodeKey signal_owner = qel_reactive::create_child_owner();
        auto short_lived = qel_reactive::with_owner(
            signal_owner, [] { return qel_reactive::create_signal(std::optional<std::string>("x")); });
        // The leaf is built outside signal_owner, so disposing that owner takes the signal away
        // but leaves the node and its tap handler in place.
        NodeId item = leaf().menu_action_on_tap(short_lived, action).build(root);
        qel_reactive::dispose_owner(signal_owner);
        tap(item);
        EXPECT_EQ(ran, 1);

        // External targets, the empty one included, open outside; "#route" navigates inside.
        for (const char* target : { "https://example.org/", "", "#settings" })
            tap(leaf().link_on_tap(target).build(root));
        // The route is missing from the list because it must not reach the opener; where it
        // navigates to is not checked here.
        EXPECT_EQ(tree.opened_uris(), (std::vector<std::string> { "https://example.org/", "" }));
    });
}

TEST(InteractionDecorators, AnIdentifierIsSetAndTheNodeMarkedTweaked)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        NodeId node = leaf().identifier("first").identifier("address:bar").build(root);
        EXPECT_EQ(tree.node(node)->id, "address:bar");
        // Both calls mark the node although only the last id stays, hence the same node twice.
        EXPECT_EQ(tree.tweaked, (std::vector<NodeId> { node, node }));
    });
}

TEST(InteractionDecorators, EachContextMenuRequestBuildsUnderAFreshOwner)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Log log = new_log();
        auto watched = qel_reactive::create_signal(0);
        int opened = 0;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId node = qel_reactive::with_owner(owner, [&] {
            return leaf()
                .context_menu_at([&, watched, log](double x, double y) {
                    // The number is copied into the effect while the counter is shared by
                    // reference, so each menu's effect keeps logging the number it was built with.
                    int number = ++opened;
                    qel_reactive::create_effect([=] {
                        watched.get();
                        log->push_back("menu " + std::to_string(number));
                    });
                    tree::MenuItem item;
                    item.label = "at " + std::to_string(int(x)) + "," + std::to_string(int(y));
                    return std::vector<MenuEntry> { { item } };
                })
                .build(root);
        });
        // No node of its own: the piece's node sits right under the parent.
        EXPECT_EQ(tree.node(node)->kind, "test.leaf");
        EXPECT_EQ(tree.node(node)->parent, root);
        ASSERT_TRUE(tree.node(node)->context_menu);
        tree::MenuFn menu = *tree.node(node)->context_menu;

        // The native menu is built at the point of the node's last context-menu request.
        qel_core::testing::inject_event(node, tree::event::Quad15 { 12, 34, 0, 0 });
        std::vector<MenuEntry> entries = menu();
        EXPECT_EQ(std::get<tree::MenuItem>(entries.at(0).value).label, "at 12,34");

        // Each request disposes what the one before made: only the newest menu's effect still runs.
        menu();
        std::string newest = "menu " + std::to_string(opened);
        // Clearing drops what earlier effect runs logged, so the next flush shows which menus
        // still listen: "menu 2" alone.
        log->clear();
        set_and_flush(watched, 1);
        EXPECT_EQ(*log, std::vector<std::string> { newest });

        // The build owner's disposal takes the last menu's owner with it, and no menu is built afterwards.
        int built = opened;
        qel_reactive::dispose_owner(owner);
        set_and_flush(watched, 2);
        // The one entry is the "menu 2" left from the flush before; a surviving effect would have
        // made it two.
        EXPECT_EQ(log->size(), 1u);
        EXPECT_TRUE(menu().empty());
        EXPECT_EQ(opened, built);
    });
}

TEST(InteractionDecorators, GuardedCallbacksAnswerNothingOnceTheirOwnerIsGone)
{
    qel_core::testing::run_fresh([] {
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::NodeKey seen {};
        auto point = qel_reactive::with_owner(owner, [&] {
            return guard_point_callback<int>([&](double x, double y) -> std::optional<int> {
                seen = qel_reactive::current_owner();
                return int(x + y);
            });
        });
        DropCallbacks drops = qel_reactive::with_owner(owner, [] {
            return guard_drop_callbacks({ [](const qel_spec::TransferPayload&) { return true; },
                [](qel_spec::TransferPayload payload) { return !payload.empty(); } });
        });
        EXPECT_EQ(point(2, 3), 5);
        // The call above is made outside with_owner, so seeing the owner inside the callback shows
        // that the guard restores it.
        EXPECT_EQ(seen, owner);
        EXPECT_TRUE(drops.accepts({}));
        // The payload holds one item because the callback itself refuses an empty one; the false
        // expected after disposal can then only come from the guard.
        EXPECT_TRUE(drops.drop({ qel_spec::TransferItem {} }));

        qel_reactive::dispose_owner(owner);
        // Reset so that the owner stored by the first call cannot pass for another run of the
        // callback.
        seen = {};
        EXPECT_EQ(point(2, 3), std::nullopt);
        EXPECT_EQ(seen, qel_reactive::NodeKey {});
        EXPECT_FALSE(drops.accepts({}));
        EXPECT_FALSE(drops.drop({ qel_spec::TransferItem {} }));

        // Made under an owner already gone: silent from the start.
        auto late = qel_reactive::with_owner(
            owner, [] { return guard_point_callback<int>([](double, double) -> std::optional<int> { return 1; }); });
        EXPECT_EQ(late(0, 0), std::nullopt);
    });
}
