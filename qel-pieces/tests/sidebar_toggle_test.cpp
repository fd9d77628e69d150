// The sidebar toggle: the toolbar item a split view puts into its window's bar to show or hide its sidebar.
#include "qel_core/menu.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_core_testing/recording_tree.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
namespace core = qel_core::toolbar;

namespace {

// Keeps the split views the toolkit was asked to flip.
class SidebarToggleTree final : public qel_core::testing::RecordingTree {
public:
    std::vector<NodeId> toggled;
    // Keeps one entry for each request, repeats included, so a button that flipped twice would be
    // noticed.
    bool toggle_sidebar(NodeId node) override
    {
        toggled.push_back(node);
        return true;
    }
};

} // namespace

TEST(SidebarToggle, IsALeadingButtonThatFlipsItsSplitView)
{
    qel_core::testing::run_fresh([] {
        auto owned = std::make_unique<SidebarToggleTree>();
        // Take the reference before the pointer is moved away. The move hands over ownership but
        // leaves the object where it is, so the reference holds as long as the tree stays
        // installed.
        SidebarToggleTree& tree = *owned;
        qel_core::tree::install_tree(std::move(owned));
        NodeId root = tree.add("test.root");
        tree.add_root(root, 800, 600);
        NodeId split = tree.add("qel.nav", root);

        ToolbarItem item = sidebar_toggle_item(split);
        EXPECT_EQ(item.id, "qel::sidebar_toggle");
        EXPECT_FALSE(item.tooltip);
        EXPECT_TRUE(std::holds_alternative<toolbar_item_kind::Button>(item.kind));
        // std::get also checks that the state is a plain bool and not a function; it throws
        // otherwise.
        EXPECT_EQ(std::get<bool>(item.enabled.value), true);
        EXPECT_EQ(item.flag_a, 0);
        EXPECT_EQ(item.flag_b, 0);
        EXPECT_EQ(item.placement, core::ToolbarPlacement::LeadingFirst);

        // The item is moved from here, so the checks on its own fields have to come before.
        uint64_t toolbar = toolbar_mount_items(std::nullopt, std::vector<ToolbarItem> { std::move(item) });
        const core::ToolbarItem& stored = core::toolbar_contribution(toolbar)->items.at(0);
        EXPECT_EQ(stored.spec.label, "Toggle Sidebar");
        EXPECT_EQ(stored.placement, core::ToolbarPlacement::LeadingFirst);
        // Handler 0 stands for no action, so the test stops here instead of activating nothing.
        ASSERT_NE(stored.handler, 0u);
        qel_core::menu::activate_menu_action(stored.handler);
        // Exactly one entry is expected, and it names the split view, not the root.
        EXPECT_EQ(tree.toggled, std::vector<NodeId> { split });
    });
}
