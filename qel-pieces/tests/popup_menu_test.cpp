/*
 * Exercises menus drawn from tree nodes, the menu function handed to native buttons, and option
 * sheets. Entries become numbered, indented lines; a request event on an anchor asks a model for
 * entries and shows them in a cover, whose placement layout holds a backdrop and a panel. Choosing
 * a line first clears the signal that keeps the popup open and then runs the action registered
 * under the entry's id. The tests inject events into the LeafTree and read back children, props,
 * opacities, button menus and sheets. Action ids are shared state in qel_core::menu, and a later
 * conversion or sheet releases the ids of the one before.
 */
#include "leaf_fixture.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/menu.hpp"
#include "qel_pieces/kinds/cover.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/popup_menu.hpp"
#include "qel_pieces/kinds/single_child_layouts.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
using qel_core::testing::inject_event;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;
namespace layout = qel_core::layout;

namespace {

// Builds an entry that is enabled and carries no check mark unless told otherwise. An action id of
// 0 makes the line inactive even though enabled is 1, which the "Small" line relies on.
MenuEntry action_entry(
    std::string label, uint64_t action, tree::CheckState checked = tree::CheckState::NotCheckable, uint8_t enabled = 1)
{
    tree::MenuItem item;
    item.label = std::move(label);
    item.action_id = action;
    item.checked = checked;
    item.enabled = enabled;
    // Becomes the entry's value, a variant that can hold a separator or a submenu instead.
    return { item };
}

// Every label under the node, in tree order.
void collect_labels(const LeafTree& tree, NodeId node, std::vector<std::string>& out)
{
    if (tree.is_kind<tree::kinds::Label>(node))
        out.push_back(tree.props_of<tree::kinds::Label>(node)->text);
    // An id without a node ends the descent here instead of being dereferenced.
    if (const auto* n = tree.node(node))
        for (NodeId child : n->children)
            collect_labels(tree, child, out);
}

std::vector<std::string> labels_under(const LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    collect_labels(tree, node, out);
    return out;
}

// EXPECT_EQ does not stop the test, so at(0) is used: on an empty list it throws instead of
// reading past the end.
NodeId only_child(const LeafTree& tree, NodeId node)
{
    EXPECT_EQ(tree.node(node)->children.size(), 1u);
    return tree.node(node)->children.at(0);
}

// A layout context in which every child measures as the preset panel size, whatever is proposed,
// so a test controls the size and reads back the proposals and the frames.
struct PanelContext final : layout::LayoutContext {
    layout::Size panel;
    // Keyed by the index, the second number in NodeId { 1, 2 }, so children used together need
    // different indexes.
    std::map<uint32_t, layout::NodeFrame> placed;
    std::vector<layout::ProposedSize> asked;
    layout::Size measure_child(NodeId, layout::ProposedSize proposal) override
    {
        asked.push_back(proposal);
        return panel;
    }
    void place_child(NodeId child, layout::NodeFrame frame) override { placed[child.index] = frame; }
    void place_child_unmirrored(NodeId child, layout::NodeFrame frame) override { placed[child.index] = frame; }
    layout::LayoutTraits traits(NodeId) override { return {}; }
    std::vector<NodeId> children(NodeId) override { return {}; }
    layout::Size measure_self(layout::ProposedSize) override { return {}; }
    std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
    void set_content_size(double, double) override { }
    double scroll_bar_thickness(bool) override { return 0; }
    void report_overflow(double) override { }
};

} // namespace

TEST(MenuPanel, LinesAreLabelledIndentedNumberedAndFadedWhenInactive)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        // A value in this signal means that the popup is open; the lines clear it to close the
        // popup.
        auto target = qel_reactive::create_signal(std::optional<std::string>("menu"));
        std::vector<MenuEntry> entries = { action_entry("Copy", 7), action_entry("Small", 0, tree::CheckState::Checked),
            { tree::MenuSeparator {} },
            { tree::Submenu {
                "More", { action_entry("Deep", 9, tree::CheckState::Unchecked) }, tree::MenuKind::NotStandard } } };
        std::vector<PieceBox> pieces;
        uint64_t counter = 0;
        menu_panel_items(entries, counter, target, pieces, 0);
        // Five lines but only three numbers: "Copy", "Small" and "Deep" are counted, the separator
        // and the title "More" are not.
        EXPECT_EQ(counter, 3u);
        ASSERT_EQ(pieces.size(), 5u);
        std::vector<NodeId> lines;
        // Building consumes each piece, so the node ids are kept in lines for the checks that
        // follow.
        for (PieceBox& piece : pieces)
            lines.push_back(build_piece(std::move(piece), root));
        // A checked item starts with a tick and an en space, an unchecked one with two en spaces,
        // and one that is not checkable with nothing. The separator has no label, hence four texts
        // for five lines.
        EXPECT_EQ(labels_under(tree, root),
            (std::vector<std::string> { "Copy", "\u2713\u2002Small", "More", "\u2002\u2002Deep" }));
        // Items numbered in tree order across the submenu; the id sits on the line's tappable node.
        EXPECT_EQ(tree::tree_find_by_id({ "qel_menu_item:0" }), lines[0]);
        EXPECT_EQ(tree::tree_find_by_id({ "qel_menu_item:1" }), lines[1]);
        EXPECT_EQ(tree::tree_find_by_id({ "qel_menu_item:2" }), lines[4]);
        // The inactive item and the submenu title are drawn faded; the active item is not.
        EXPECT_EQ(tree.opacities[lines[1]], std::vector<double> { 0.45 });
        EXPECT_EQ(tree.opacities[lines[3]], std::vector<double> { 0.55 });
        EXPECT_FALSE(tree.opacities.contains(lines[0]));
        // Padding: each level 12 in from its submenu's title; the separator spans the panel.
        auto leading = [&](NodeId line) {
            // Follows the first child at each step down to the first padding layout and returns
            // its leading inset, or -1 when there is none.
            NodeId node = line;
            while (const auto* n = tree.node(node)) {
                if (auto* padding = dynamic_cast<const layout::PaddingLayout*>(n->layout.get()))
                    return padding->leading;
                // A default id has no node, so the loop ends at a leaf.
                node = n->children.empty() ? NodeId {} : n->children[0];
            }
            return -1.0;
        };
        EXPECT_EQ(leading(lines[0]), 12);
        EXPECT_EQ(leading(lines[2]), 0);
        EXPECT_EQ(leading(lines[3]), 12);
        // "Deep" is one level down: 12 for the panel plus 12 for its submenu.
        EXPECT_EQ(leading(lines[4]), 24);
        // A tap on an inactive item does nothing; on an active one it closes the popup, then runs the action.
        std::vector<std::string> ran;
        // Notes whether the signal still held a value when the action ran, which makes the order
        // of closing and running visible.
        qel_core::menu::action_insert(7, [&] { ran.push_back(target.get_untracked() ? "open" : "closed"); });
        inject_event(lines[1], event::Tap { 1, 1 });
        EXPECT_EQ(target.get_untracked(), std::optional<std::string>("menu"));
        inject_event(lines[0], event::Tap { 1, 1 });
        EXPECT_EQ(ran, std::vector<std::string> { "closed" });
    });
}

TEST(MenuPanel, ThePanelIsKeptInsideTheWindow)
{
    struct Case {
        double x, y;
        layout::NodeFrame bounds;
        layout::NodeFrame panel;
    };
    // The panel is 220 by 100. In 800 by 600 its corner can go no further than 800 - 220 = 580 and
    // 600 - 100 = 500. In 100 by 60 that limit would be negative, so the corner stays at 0. Bounds
    // of 1 by 1 do not move the panel: it stays at the requested 50, 50.
    const Case cases[] = {
        { 10, 20, { 0, 0, 800, 600 }, { 10, 20, 220, 100 } },
        { 700, 550, { 0, 0, 800, 600 }, { 580, 500, 220, 100 } },
        { 50, 50, { 0, 0, 100, 60 }, { 0, 0, 220, 100 } },
        { 50, 50, { 0, 0, 1, 1 }, { 50, 50, 220, 100 } },
    };
    for (const Case& c : cases) {
        MenuPlacementLayout placement(c.x, c.y);
        PanelContext cx;
        cx.panel = { 220, 100 };
        // The order of the children matters: the first is the backdrop, which fills the bounds,
        // and the second is the panel.
        placement.place(cx, { NodeId { 1, 1 }, NodeId { 1, 2 } }, c.bounds);
        EXPECT_EQ(cx.placed.at(1), (layout::NodeFrame { 0, 0, c.bounds.width, c.bounds.height }));
        EXPECT_EQ(cx.placed.at(2), c.panel) << c.x << " " << c.bounds.width;
        // The first child measured is asked for a width of 220 with the height left open.
        EXPECT_EQ(cx.asked.at(0), (layout::ProposedSize { 220.0, std::nullopt }));
        // Measured with no children, the layout takes the proposed width, and an open height
        // becomes 0.
        EXPECT_EQ(placement.measure(cx, {}, { 300, std::nullopt }), (layout::Size { 300, 0 }));
    }
}

TEST(PopupMenu, OpensAtTheRequestedPointAndCloses)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        NodeId anchor = label(qel_core::text_fixed("anchor")).build(root);
        int copies = 0;
        uint64_t copy = qel_core::menu::register_action_handler([&] { ++copies; });
        // Returns no entries for a negative x, which gives the test a request that must open
        // nothing.
        MenuModel model = [copy](double x, double) {
            return x < 0 ? std::vector<MenuEntry> {} : std::vector<MenuEntry> { action_entry("Copy", copy) };
        };
        NodeId host = menu_attach(root, anchor, model);
        inject_event(anchor, event::Quad15 { -1, 0, 10, 10 });
        EXPECT_EQ(tree::tree_child_count(host), 0u);

        // The first two numbers of the event go to the model and the last two say where the popup
        // appears. Here 5, 5 selects the entries and 700, 500 becomes the placement's point.
        inject_event(anchor, event::Quad15 { 5, 5, 700, 500 });
        NodeId cover = only_child(tree, host);
        EXPECT_EQ(tree.node(cover)->kind, "qel.cover");
        auto presents = tree.values_of<tree::kinds::Cover>(cover);
        // Presented with the zero frame (then told the shield flag, since it opened with content at once).
        ASSERT_EQ(presents.size(), 2u);
        EXPECT_EQ(std::get<cover_update::Present>(presents[0].change).frame, std::optional<CoverFrame>(CoverFrame {}));
        NodeId positioned = only_child(tree, cover);
        // The cast gives null for any other layout, which the ASSERT below catches before x and y
        // are read.
        auto* placement = dynamic_cast<const MenuPlacementLayout*>(tree.node(positioned)->layout.get());
        ASSERT_TRUE(placement);
        EXPECT_EQ(placement->x, 700);
        EXPECT_EQ(placement->y, 500);
        EXPECT_TRUE(tree.node(positioned)->params.fills_width);
        EXPECT_EQ(labels_under(tree, positioned), std::vector<std::string> { "Copy" });

        // Choosing the item closes the popup and runs the action.
        inject_event(*tree::tree_find_by_id({ "qel_menu_item:0" }), event::Tap { 1, 1 });
        EXPECT_EQ(copies, 1);
        EXPECT_TRUE(
            std::holds_alternative<cover_update::Dismiss>(tree.values_of<tree::kinds::Cover>(cover).back().change));
        // After the Dismiss the cover answers with this event, and the popup's nodes are gone from
        // it. The cover node itself stays and is used for the next opening.
        inject_event(cover, event::Empty50 {});
        EXPECT_EQ(tree::tree_child_count(cover), 0u);

        // Opened again, a tap on the backdrop only closes it.
        inject_event(anchor, event::Quad15 { 5, 5, 10, 20 });
        // The backdrop is the placement's first child, below the panel.
        NodeId backdrop = tree.node(only_child(tree, cover))->children.at(0);
        inject_event(backdrop, event::Tap { 1, 1 });
        EXPECT_EQ(copies, 1);
        EXPECT_TRUE(
            std::holds_alternative<cover_update::Dismiss>(tree.values_of<tree::kinds::Cover>(cover).back().change));
    });
}

TEST(MenuButton, EachOpeningConvertsAfreshAndReleasesTheLastOnesActions)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        auto enabled = qel_reactive::create_signal(true);
        int runs = 0;
        auto record = menu_button(qel_localization_ui::localized_text_new("qel_ok"), [&] {
            return std::vector<MenuItem> { menu_item(qel_core::text_fixed("Run")).on_activate([&] { ++runs; }) };
        }).menu_enabled_fn([enabled] { return enabled.get(); });
        // build returns the button itself. Its parent is a wrapper that also holds the popup's
        // host as second child, and the wrapper's layout is a FirstChildLayout.
        NodeId button = std::move(record).build(root);
        NodeId wrapper = tree.node(button)->parent;
        EXPECT_EQ(tree.node(wrapper)->parent, root);
        EXPECT_TRUE(dynamic_cast<const FirstChildLayout*>(tree.node(wrapper)->layout.get()));
        ASSERT_EQ(tree.button_menus.size(), 1u);
        EXPECT_EQ(tree.button_menus[0].first, button);

        // The function given to the toolkit. Each call converts the items again and registers new
        // action ids, so only the ids of the latest call can be run.
        qel_core::tree::MenuFn native = tree.button_menus[0].second;
        uint64_t first = std::get<tree::MenuItem>(native().at(0).value).action_id;
        uint64_t second = std::get<tree::MenuItem>(native().at(0).value).action_id;
        EXPECT_NE(first, second);
        // The second conversion has released the first one's id, so looking it up finds nothing.
        EXPECT_FALSE(qel_core::menu::action_lookup(first));
        qel_core::menu::activate_menu_action(second);
        EXPECT_EQ(runs, 1);

        // Disabled: no entries, so a request opens nothing.
        write_and_flush(enabled, false);
        // The enabled signal is read when the function is called, so the same function now gives
        // an empty list.
        EXPECT_TRUE(native().empty());
        inject_event(button, event::Quad15 { 1, 1, 1, 1 });
        NodeId host = tree.node(wrapper)->children.at(1);
        EXPECT_EQ(tree::tree_child_count(host), 0u);
    });
}

TEST(PopupMenu, AContextMenuDecoratorOpensTheFrameworksPopupOnARequest)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        std::vector<std::pair<double, double>> asked;
        NodeId fixed = label(qel_core::text_fixed("a"))
                           .context_menu(std::vector<MenuItem> { menu_item(qel_core::text_fixed("Open")) })
                           .build(root);
        NodeId built = label(qel_core::text_fixed("b"))
                           .context_menu_at([&](double x, double y) {
                               asked.emplace_back(x, y);
                               // The action id 0 leads nowhere, which is enough here, as only the
                               // label is looked at.
                               return std::vector<MenuEntry> { action_entry("Here", 0) };
                           })
                           .build(root);
        inject_event(fixed, event::Quad15 { 1, 2, 30, 40 });
        inject_event(built, event::Quad15 { 3, 4, 50, 60 });
        // The builder ran once, for its own piece, and got the first two numbers of the event
        // rather than the point 50, 60.
        EXPECT_EQ(asked, (std::vector<std::pair<double, double>> { { 3, 4 } }));
        // The fixed menu's popup sits in the piece's holder, the builder's beside the piece.
        EXPECT_EQ(labels_under(tree, tree.node(fixed)->parent), (std::vector<std::string> { "a", "Open" }));
        EXPECT_EQ(labels_under(tree, root), (std::vector<std::string> { "a", "Open", "b", "Here" }));
    });
}

TEST(OptionSheet, PresentsResolvedLabelsTheCancelLabelAndFlagAndRunsTheChosenAction)
{
    with_leaf_tree([](LeafTree& tree, NodeId) {
        // Read through a function, so the option's text is worked out when the sheet is presented
        // and arrives as the plain string "This tab".
        auto noun = qel_reactive::create_signal(std::string("tab"));
        std::vector<std::string> ran;
        OptionSheet sheet { "Close", "Close what?", {}, std::nullopt, 1 };
        uint32_t answer
            = std::move(sheet)
                  .option(qel_core::text_fixed("Window"), [&] { ran.push_back("window"); })
                  .option(
                      qel_core::text_from_fn([noun] { return "This " + noun.get(); }), [&] { ran.push_back("tab"); }, 2)
                  .cancel("Keep open")
                  .present();
        EXPECT_EQ(answer, 1u);
        ASSERT_EQ(tree.sheets.size(), 1u);
        // A reference into the tree's list, to be used only until the next sheet is presented,
        // which may move the entries.
        const tree::ShareSheet& shown = tree.sheets[0];
        EXPECT_EQ(shown.title, "Close");
        EXPECT_EQ(shown.text, "Close what?");
        EXPECT_EQ(shown.cancel_label, std::optional<std::string>("Keep open"));
        EXPECT_EQ(shown.flag, 1);
        ASSERT_EQ(shown.entries.size(), 2u);
        EXPECT_EQ(shown.entries[1].title, "This tab");
        EXPECT_EQ(shown.entries[1].flag, 2);
        // Plays the part of the toolkit reporting the choice by its id; only that option's action
        // may run.
        qel_core::menu::activate_menu_action(shown.entries[1].action_id);
        EXPECT_EQ(ran, (std::vector<std::string> { "tab" }));

        // Without a cancel label the toolkit names the choice; the last sheet's actions are released.
        uint64_t stale = shown.entries[0].action_id;
        std::move(OptionSheet { "Again", "", {}, std::nullopt, 0 })
            .option(qel_core::text_fixed("One"), [&] { ran.push_back("one"); })
            .present();
        ASSERT_EQ(tree.sheets.size(), 2u);
        EXPECT_EQ(tree.sheets[1].cancel_label, std::nullopt);
        // The id belongs to "Window" on the first sheet. Presenting the second sheet released it,
        // so nothing is added to ran.
        qel_core::menu::activate_menu_action(stale);
        EXPECT_EQ(ran, (std::vector<std::string> { "tab" }));
    });
}
