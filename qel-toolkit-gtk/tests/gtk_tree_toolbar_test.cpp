// The GTK tree's window toolbar operations against a fake backend: which widget the backend is handed, and what the
// tree answers for nodes without one.
#include "plain_backend.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_core/toolbar_records.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/ops.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::toolbar::ToolbarItem;
using qel_core::toolbar::ToolbarOp;
using qel_core::tree::HeaderItems;

// Answers in place of a real toolbar and keeps a record of each call. It stores the widget's id
// rather than the ref, so a test can compare plain numbers and see from the list sizes whether the
// tree asked at all.
class ToolbarBackend final : public fakes::PlainBackend {
public:
    bool pack_answer { true };
    std::vector<std::pair<int, size_t>> packed; // widget, number of ops
    std::vector<std::pair<int, std::string>> updated; // widget, item id

    bool pack_header_items(const WidgetRef& widget, const HeaderItems& items) override
    {
        // Recorded before the answer is given, so a refused pack counts as a call too.
        packed.emplace_back(id_of(widget), items.ops.size());
        return pack_answer;
    }
    void apply_toolbar_update(const WidgetRef& widget, const qel_spec::ToolbarItemUpdate& update) override
    {
        updated.emplace_back(id_of(widget), update.id);
    }
};

class GtkTreeToolbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The raw pointer is taken before the move, because the tree takes the backend over and
        // the tests still have to reach it. The content widget is made first for the same reason:
        // after the move `owned` is empty.
        auto owned = std::make_unique<ToolbarBackend>();
        backend = owned.get();
        WidgetRef content = backend->make();
        tree = std::make_unique<GtkTree>(std::move(owned), std::move(content), 200, 100);
    }

    // The node is not attached to a parent. `realise` decides whether it gets a widget, which is
    // the difference these tests turn on.
    NodeId build(bool realise)
    {
        qel_core::tree::EmptyProps props;
        return tree->build_piece(
            "qel.label", qel::ErasedRef::of(props), qel_core::tree::plain_layout(), {}, realise, false, {});
    }

    // One Insert per id, each at its own position: { "back", "search" } gives "back" at 0 and
    // "search" at 1.
    static std::shared_ptr<HeaderItems> items_with(std::vector<std::string> ids)
    {
        auto items = std::make_shared<HeaderItems>();
        for (size_t i = 0; i < ids.size(); ++i) {
            ToolbarItem item;
            item.spec.id = ids[i];
            items->ops.push_back(qel_core::toolbar::op::Insert { item, i });
        }
        return items;
    }

    // Not owned: valid while `tree` lives.
    ToolbarBackend* backend { nullptr };
    std::unique_ptr<GtkTree> tree;
};

TEST_F(GtkTreeToolbarTest, HeaderItemsGoToTheBackendWithTheNodesWidgetAndItsAnswerComesBack)
{
    NodeId root = tree->main_root();
    int root_widget = fakes::PlainBackend::id_of(tree->node(root)->widget);
    EXPECT_TRUE(tree->set_header_items(root, items_with({ "back", "search" })));
    // The backend is asked again and refuses, so this false is its own answer, and the record
    // grows to two.
    backend->pack_answer = false;
    EXPECT_FALSE(tree->set_header_items(root, items_with({ "back" })));
    ASSERT_EQ(backend->packed.size(), 2u);
    EXPECT_EQ(backend->packed[0], std::pair(root_widget, size_t(2)));

    // No widget of its own (unrealised, or gone): false, and the backend is not asked.
    NodeId plain = build(false);
    // Realised and then removed: the id outlives its node, unlike `plain`, which exists but has no
    // widget.
    NodeId gone = build(true);
    tree->remove_node(gone);
    // Set back to true so that a false below can come from the tree alone and not from the
    // backend.
    backend->pack_answer = true;
    for (NodeId node : { plain, gone })
        EXPECT_FALSE(tree->set_header_items(node, items_with({ "x" })));
    // Null items are refused even for a node with a widget, again without a call: the count stays
    // at 2.
    EXPECT_FALSE(tree->set_header_items(root, nullptr));
    EXPECT_EQ(backend->packed.size(), 2u);
}

// A header's items are mounted, by family, while they stand in its bar: an item removed leaves the list, and all of
// them go with the node.
TEST_F(GtkTreeToolbarTest, HeaderItemsAreMountedWhileTheyStandInTheBar)
{
    NodeId header = build(true);
    tree->attach_child(tree->main_root(), header);
    EXPECT_TRUE(tree->set_header_items(header, items_with({ "back", "zoom:in", "zoom:out" })));
    // The family is the part before the colon, listed once: "zoom:in" and "zoom:out" both stand
    // under "zoom".
    EXPECT_EQ(tree->node_ids(), (std::vector<std::string> { "back", "zoom" }));
    auto removal = std::make_shared<HeaderItems>();
    // "back" was alone in its family and leaves the list, while "zoom:out" still holds "zoom"
    // there.
    for (const char* id : { "back", "zoom:in" })
        removal->ops.push_back(qel_core::toolbar::op::Remove { id });
    EXPECT_TRUE(tree->set_header_items(header, removal));
    EXPECT_EQ(tree->node_ids(), std::vector<std::string> { "zoom" });
    tree->remove_node(header);
    EXPECT_TRUE(tree->node_ids().empty());
}

TEST_F(GtkTreeToolbarTest, ItemUpdatesReachTheBackendForNodesWithAWidgetOnly)
{
    NodeId root = tree->main_root();
    NodeId plain = build(false);
    // No item "search" was inserted into the root here: the tree passes the update on without
    // checking its id against the items it knows.
    qel_spec::ToolbarItemUpdate update { "search", qel_spec::toolbar_update::SetText { "abc" } };
    EXPECT_TRUE(tree->apply_toolbar_item(root, update));
    EXPECT_FALSE(tree->apply_toolbar_item(plain, update));
    ASSERT_EQ(backend->updated.size(), 1u);
    EXPECT_EQ(
        backend->updated[0], std::pair(fakes::PlainBackend::id_of(tree->node(root)->widget), std::string("search")));
}

} // namespace
