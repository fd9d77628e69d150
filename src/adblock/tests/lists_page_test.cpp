/*
 * Builds the filter lists page into a recording tree and checks the nodes that come out: cards,
 * ids, parents and layouts. The tree has to be installed before a piece is built, because the
 * build calls receive only a parent node. The helpers walk down from a node and gather what lies
 * below it, and the recorded container surfaces tell a card from other nodes. Tests about changes
 * build the page once, alter a preference or signal, settle, and walk the same page node again.
 */
#include "adblock/levels.hpp"
#include "adblock/lists_page.hpp"
#include "adblock_fixture.hpp"
#include "browser/app_signals.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/single_child_layouts.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace qelapp::adblock {
namespace {

using qel_core::tree::NodeId;
using testing::settle_blocking;
using testing::with_blocking_prefs;

// The recording tree, also keeping the surface of every "qel.container" it builds.
class ListsPageTree final : public qel_core::testing::RecordingTree {
public:
    // Each entry is a copy of the props as they were when the node was built. Later changes to a
    // surface do not show here, and entries are not removed with their nodes.
    std::map<uint64_t, qel_core::tree::ContainerProps> surfaces; // by node word

    // The base class builds the node first, since its id is the key for the surface. The result is
    // handed on unchanged, so the tree behaves just like a plain RecordingTree.
    NodeId build_piece(std::string_view kind, qel::ErasedRef props, qel_core::tree::NodeLayoutRef layout,
        const qel_core::tree::LayoutParams& params, bool realise, bool layout_boundary,
        qel_core::tree::NodeKey owner) override
    {
        NodeId id = RecordingTree::build_piece(kind, props, layout, params, realise, layout_boundary, owner);
        // Both conditions are needed: kind_props gives null when the props are of another type,
        // and the name check leaves out other kinds that might use the same props.
        if (auto* surface = qel_core::tree::kind_props<qel_core::tree::kinds::Container>(props);
            surface && kind == "qel.container")
            surfaces[id.word()] = *surface;
        return id;
    }
};

// The reference is taken before ownership moves to install_tree, and it stays valid only as long
// as the installed tree lives. Each test calls this again, so its tree starts empty.
ListsPageTree& install_lists_page_tree()
{
    auto owned = std::make_unique<ListsPageTree>();
    ListsPageTree& tree = *owned;
    qel_core::tree::install_tree(std::move(owned));
    return tree;
}

// A card is a container that clips, has the Card style and sets no background of its own. A node
// without a recorded surface is not a card.
bool is_card(const ListsPageTree& tree, NodeId node)
{
    auto found = tree.surfaces.find(node.word());
    return found != tree.surfaces.end() && found->second.clip && found->second.style == qel_pieces::SurfaceStyle::Card
        && !found->second.background;
}

// Adds a node before its children, so the order is from the outside in. A node the tree has no
// record of is still added, but nothing is looked for below it.
void collect(const ListsPageTree& tree, NodeId node, std::vector<NodeId>& out)
{
    out.push_back(node);
    if (const auto* record = tree.node(node)) {
        for (NodeId child : record->children)
            collect(tree, child, out);
    }
}

// The root itself is the first element of the result, so a search through it can match the root
// too.
std::vector<NodeId> subtree(const ListsPageTree& tree, NodeId root)
{
    std::vector<NodeId> out;
    collect(tree, root, out);
    return out;
}

// Nodes without an id are skipped and equal ids fall together, so the result tells whether an id
// is present, not how often.
std::set<std::string> ids_in(const ListsPageTree& tree, NodeId root)
{
    std::set<std::string> ids;
    for (NodeId node : subtree(tree, root)) {
        if (const auto* record = tree.node(node); record && record->id)
            ids.insert(*record->id);
    }
    return ids;
}

// Gives null both for an unknown node and for a layout of another type, so callers can use the
// result as a test of the type.
template<typename L> const L* layout_of(const ListsPageTree& tree, NodeId node)
{
    const auto* record = tree.node(node);
    return record ? dynamic_cast<const L*>(record->layout.get()) : nullptr;
}

TEST(FilterListsPage, EachCallBuildsAFreshPageWithTheSectionsGroupsAsCards)
{
    with_blocking_prefs({}, [](auto&) {
        ListsPageTree& tree = install_lists_page_tree();
        NodeId root = tree.add("qel.container");
        // The page is built twice under one root, to show that the function hands out new content
        // on each call and not one shared instance.
        NodeId first = qel_pieces::build_boxed(filter_lists_page_content(), root);
        NodeId second = qel_pieces::build_boxed(filter_lists_page_content(), root);
        settle_blocking();
        ASSERT_NE(first, second);
        for (NodeId page : { first, second }) {
            ASSERT_TRUE(tree.node(page));
            EXPECT_EQ(tree.node(page)->parent, root);
            std::vector<NodeId> cards;
            for (NodeId node : subtree(tree, page)) {
                if (is_card(tree, node))
                    cards.push_back(node);
            }
            // Header, general lists, regional lists, adding a list and the options; no added lists yet.
            EXPECT_EQ(cards.size(), 5u);
            for (NodeId card : cards) {
                // Full width, one padded column with spacing 10 inside.
                EXPECT_TRUE(layout_of<qel_pieces::FillWidthLayout>(tree, card));
                // A card has a single child that holds its whole content. The size is asserted
                // first because front() on an empty vector is undefined.
                const auto& children = tree.node(card)->children;
                ASSERT_EQ(children.size(), 1u);
                const qel_core::layout::StackLayout* stack = nullptr;
                const qel_core::layout::PaddingLayout* padding = nullptr;
                // Each pointer is set once and then left alone. As the walk goes from the outside
                // in, these are the outermost padding and stack, and the layouts of rows further
                // inside do not disturb the check.
                for (NodeId node : subtree(tree, children.front())) {
                    if (!padding)
                        padding = layout_of<qel_core::layout::PaddingLayout>(tree, node);
                    if (!stack)
                        stack = layout_of<qel_core::layout::StackLayout>(tree, node);
                }
                ASSERT_TRUE(padding);
                EXPECT_EQ(std::vector({ padding->top, padding->leading, padding->bottom, padding->trailing }),
                    std::vector({ 14.0, 14.0, 14.0, 14.0 }));
                ASSERT_TRUE(stack);
                EXPECT_EQ(stack->spacing, card_spacing);
                EXPECT_EQ(stack->axis, qel_core::layout::Axis::Vertical);
            }
        }
        // The two pages share no node.
        auto in_first = subtree(tree, first);
        // The page roots were already found to differ. This also rules out that the second page
        // reuses a node from somewhere inside the first.
        for (NodeId node : subtree(tree, second))
            EXPECT_EQ(std::count(in_first.begin(), in_first.end(), node), 0);

        std::set<std::string> ids = ids_in(tree, first);
        for (std::string_view id : { "filter_lists_status", "filter_lists_update", "filter_lists_restore",
                 "add_list_url", "add_list", "add_list_status", "document_blocking", "same_site_blocking" })
            EXPECT_TRUE(ids.contains(std::string(id))) << id;
        // A list's switch carries its id after a fixed prefix, for example "filter_list:easylist".
        // Looking up every catalog entry shows that no list is left off the page.
        for (const auto& source : wayvane_adblock::catalog())
            EXPECT_TRUE(ids.contains("filter_list:" + source.id)) << source.id;
    });
}

TEST(FilterListsPage, TheMountAnswersTheCardSoModifiersReachIt)
{
    with_blocking_prefs({}, [](auto&) {
        ListsPageTree& tree = install_lists_page_tree();
        NodeId root = tree.add("qel.container");
        std::vector<qel_pieces::PieceBox> content;
        content.push_back(qel_pieces::box_record(qel_pieces::label(qel_core::text_fixed("one"))));
        content.push_back(qel_pieces::box_record(qel_pieces::label(qel_core::text_fixed("two"))));
        // The boxes are moved into the card, so content must not be used after this call.
        NodeId card = mount_card(std::move(content), root);
        // The node handed back must be the card itself, not a wrapper around it or a child of it,
        // as whatever the caller applies next goes to that node.
        EXPECT_TRUE(is_card(tree, card));
        EXPECT_EQ(tree.node(card)->parent, root);
        // The card of an identified piece carries the id itself.
        NodeId marked = qel_pieces::build_boxed(
            qel_pieces::box_record(qel_pieces::piece_record(FilterListsCard {}).element_id(lists_element("add_list"))),
            root);
        // Here the id is attached from outside with element_id. It has to land on the node that is
        // the card, so the surface and the id are checked on the same node.
        EXPECT_TRUE(is_card(tree, marked));
        ASSERT_TRUE(tree.node(marked));
        EXPECT_EQ(tree.node(marked)->id, std::optional<std::string>("add_list"));
    });
}

TEST(FilterListsPage, AnAddedListGetsACardOfItsOwnWithItsRemoveButton)
{
    with_blocking_prefs({}, [](auto&) {
        ListsPageTree& tree = install_lists_page_tree();
        NodeId root = tree.add("qel.container");
        NodeId page = qel_pieces::build_boxed(filter_lists_page_content(), root);
        settle_blocking();
        // The button must be missing at first, so that finding it later can only be due to the
        // stored list.
        EXPECT_FALSE(ids_in(tree, page).contains("remove_list:mine"));
        CustomLists lists = custom_lists_untracked();
        // Only the id, title and address are set; the other members keep their defaults.
        wayvane_adblock::Source mine;
        mine.id = "mine";
        mine.title = "Mine";
        mine.urls = { "https://lists.example/mine.txt" };
        lists.added.push_back(mine);
        qel_reactive::batch([&] { store_custom_lists(lists); });
        // The page is not built again. The new card has to appear below the existing page node
        // once the effects have run.
        settle_blocking();
        std::set<std::string> ids = ids_in(tree, page);
        EXPECT_TRUE(ids.contains("remove_list:mine"));
        // The list also gets its switch, although storing it did not put its id among the sources
        // in effect.
        EXPECT_TRUE(ids.contains("filter_list:mine"));
    });
}

// The reload offer shows while the lists in effect changed and goes away with its button.
TEST(FilterListsPage, TheReloadOfferShowsAfterAChangeAndItsButtonTakesItAway)
{
    with_blocking_prefs({}, [](auto&) {
        ListsPageTree& tree = install_lists_page_tree();
        NodeId root = tree.add("qel.container");
        NodeId page = qel_pieces::build_boxed(filter_lists_page_content(), root);
        settle_blocking();
        EXPECT_FALSE(ids_in(tree, page).contains("filter_lists_reload"));
        // Sets the offer directly, so the test needs neither a blocker nor a real change of lists.
        browser::reload_offer_signal().set(true);
        settle_blocking();
        // The search covers the whole tree, which is new for this test and holds one page, so the
        // button found belongs to that page.
        std::optional<NodeId> button = tree.find_by_id("filter_lists_reload");
        ASSERT_TRUE(button);
        // The event goes through the button's own handler, so the test covers the path a click
        // would take and not just the signal.
        qel_core::testing::inject_event(*button, qel_core::tree::event::Activate {});
        settle_blocking();
        // Both ends are checked: the handler has cleared the signal, and the page has followed by
        // dropping the button.
        EXPECT_FALSE(browser::reload_offer_signal().get_untracked());
        EXPECT_FALSE(ids_in(tree, page).contains("filter_lists_reload"));
    });
}

} // namespace
} // namespace qelapp::adblock
