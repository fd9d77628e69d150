// Transforms, drawings and entry settings as the tree hands them to the toolkit: no display, a recording backend.
#include "layout_passes.hpp"
#include "plain_backend.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base_testing/log_capture.hpp"
#include "qel_core/ambient.hpp"

#include <gtest/gtest.h>

#include <map>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::layout::LayoutContext;
using qel_core::layout::LayoutObject;
using qel_core::layout::NodeFrame;
using qel_core::layout::ProposedSize;
using qel_core::layout::Size;
using qel_core::tree::DrawingCommands;
using qel_core::tree::NodeTransform;
using qel_core::tree::TextEntrySettings;
using qel_core::tree::TransitionSpec;

// One call that reached the backend. A width or height of -1 means that the call carried no size,
// which keeps it apart from the 0 sent for a node without a frame. The animation pointer is kept
// for comparing identity and is not dereferenced.
struct Seen {
    std::string what;
    int widget { 0 };
    double width { -1 };
    double height { -1 };
    const void* animation { nullptr };
    NodeTransform transform {};
    TextEntrySettings settings {};
    size_t commands { 0 };
};

// Appends each overridden call to one list in the order of arrival, so the tests can check what
// the tree sent, to which widget and how often.
class RecordingBackend final : public qel_toolkit_gtk::fakes::PlainBackend {
public:
    std::vector<Seen> seen;
    // When set, configure_entry hands back a new widget, as if the settings needed another native
    // class. Otherwise it returns null, which tells the tree to keep the widget it has.
    bool replace_entry { false };
    // Runs inside configure_entry, so a test can change the tree while the tree is still waiting
    // for the backend's answer.
    std::function<void()> during_configure;

    RecordingBackend() { measured = { 30, 20 }; }
    static int id(const WidgetRef& w) { return id_of(w); }

    void release_widget(WidgetRef widget) override { seen.push_back({ "release", id(widget) }); }
    void set_widget_transform(const WidgetRef& widget, const NodeTransform& transform, const Animation& animation,
        double width, double height) override
    {
        seen.push_back({ "transform", id(widget), width, height, animation.get(), transform });
    }
    void set_widget_drawing(
        const WidgetRef& widget, const DrawingCommands& commands, double width, double height) override
    {
        // The empty initialisers fill the transform and settings, so that the count lands in the
        // last field.
        seen.push_back({ "drawing", id(widget), width, height, nullptr, {}, {}, commands.size() });
    }
    WidgetRef configure_entry(const WidgetRef& widget, const TextEntrySettings& settings) override
    {
        seen.push_back({ "configure", id(widget), -1, -1, nullptr, {}, settings });
        if (during_configure)
            during_configure();
        // The replacement is made after the hook has run, so it has the newest widget id even if
        // the hook made widgets of its own. The removal test relies on this order.
        return replace_entry ? make() : nullptr;
    }
    void apply_accessibility(const WidgetRef& widget, const qel_core::tree::AccessibleProps& props) override
    {
        seen.push_back({ "accessibility", id(widget) });
        // Keeps the last label given to each widget; a record without a label is stored as an
        // empty string.
        labels[id(widget)] = props.label.value_or("");
    }
    std::map<int, std::string> labels;
};

// Places its one child at a fixed frame.
struct OneFrame final : LayoutObject {
    Size measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize) const override
    {
        // The loop also copes with no children, which matters because build gives this layout to
        // leaf nodes too.
        for (NodeId child : children)
            cx.measure_child(child, { 40.0, 25.0 });
        return { 200, 100 };
    }
    void place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame) const override
    {
        for (NodeId child : children)
            cx.place_child(child, { 5, 6, 40, 25 });
    }
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

class TreeValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<RecordingBackend>();
        // The plain pointer is taken before ownership moves into the tree. It stays valid as long
        // as the tree lives, and it is what makes the root widget in the next statement, where the
        // unique pointer is already being given away.
        backend = owned.get();
        tree = std::make_unique<GtkTree>(std::move(owned), backend->make(), 200, 100);
    }
    // With realise false the node exists in the tree but has no widget, so calls for it must not
    // reach the backend.
    NodeId build(bool realise = true)
    {
        qel_core::tree::EmptyProps props;
        return tree->build_piece(
            "qel.text_field", qel::ErasedRef::of(props), std::make_shared<OneFrame>(), {}, realise, false, {});
    }
    // A node under a container under the root, laid out so that it has a 40 × 25 frame.
    NodeId laid_out_node()
    {
        // The 40 × 25 frame comes from the layout of box, not from the root, which is why the node
        // needs this container. The frame exists only once run_layout has been through the
        // attached nodes.
        NodeId box = build();
        NodeId node = build();
        tree->attach_child(tree->main_root(), box);
        tree->attach_child(box, node);
        tree->run_layout();
        return node;
    }
    // Looks the widget up afresh, so the result follows a replacement. The node must still be in
    // the tree and have a widget.
    int widget_of(NodeId node) { return RecordingBackend::id(tree->node(node)->widget); }
    // Returns copies of the matching records in call order. The result is a snapshot: calls made
    // later need another look.
    std::vector<Seen> seen(std::string_view what)
    {
        std::vector<Seen> out;
        for (auto& s : backend->seen)
            if (s.what == what)
                out.push_back(s);
        return out;
    }

    RecordingBackend* backend { nullptr };
    std::unique_ptr<GtkTree> tree;
};

TEST_F(TreeValuesTest, TransformsCarryTheFrameSizeAndTheNodesTransition)
{
    NodeId unplaced = build();
    NodeTransform turn { 1, 2, 1.5, 1.5, 0.3, 0.5, 0.5 };
    tree->set_transform(unplaced, turn);
    auto first = seen("transform");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].width, 0); // no frame yet: the toolkit takes the allocated size
    EXPECT_EQ(first[0].height, 0);
    EXPECT_EQ(first[0].transform, turn);
    EXPECT_EQ(first[0].animation, nullptr);

    NodeId placed = laid_out_node();
    auto spec = std::make_shared<TransitionSpec>(TransitionSpec { qel_core::tree::TransitionCurve::EaseOut, 250 });
    tree->set_transition(placed, spec);
    tree->set_transform(placed, NodeTransform {});
    auto second = seen("transform");
    // Just one more record than before: neither the layout pass nor set_transition sent a
    // transform of its own.
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].widget, widget_of(placed));
    EXPECT_EQ(second[1].width, 40);
    EXPECT_EQ(second[1].height, 25);
    // A forced reduced-motion environment turns every animation off.
    EXPECT_EQ(second[1].animation, qel_core::ambient::reduce_motion_forced() ? nullptr : spec.get());

    // Stale ids and nodes without a widget reach nothing.
    NodeId widgetless = build(false);
    // Both ids are refused without an error, one for want of a widget and one because its node is
    // gone, so the count stays at 2.
    tree->set_transform(widgetless, turn);
    tree->remove_node(unplaced);
    tree->set_transform(unplaced, turn);
    EXPECT_EQ(seen("transform").size(), 2u);
}

TEST_F(TreeValuesTest, DrawingsReachOnlyWidgetsWithTheFrameSize)
{
    NodeId node = laid_out_node();
    auto commands = std::make_shared<DrawingCommands>(3);
    tree->set_drawing(node, commands);
    // The second node has no widget, so the single record below must belong to the first.
    tree->set_drawing(build(false), commands);
    auto drawings = seen("drawing");
    ASSERT_EQ(drawings.size(), 1u);
    EXPECT_EQ(drawings[0].commands, 3u);
    EXPECT_EQ(drawings[0].width, 40);
    EXPECT_EQ(drawings[0].height, 25);
}

TEST_F(TreeValuesTest, EntrySettingsWithoutARebuildKeepTheWidgetAndFrameQuietly)
{
    qel::testing::LogCapture log;
    fakes::LayoutPasses passes(*tree);
    NodeId node = laid_out_node();
    // Marked as tweaked on purpose: as the widget is kept, no tweak is lost and even this node
    // must give no warning.
    tree->mark_tweaked(node);
    int widget = widget_of(node);
    TextEntrySettings settings { 100u, 1, 0, 0, qel_core::tree::InputKind::Digits };
    tree->configure_text_entry(node, settings);
    ASSERT_EQ(seen("configure").size(), 1u);
    EXPECT_EQ(seen("configure")[0].settings, settings);
    EXPECT_EQ(widget_of(node), widget);
    EXPECT_TRUE(tree->node(node)->frame.has_value());
    // A kept widget keeps its frame, so the new settings alone must not ask for a layout pass.
    EXPECT_FALSE(passes.due());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(TreeValuesTest, ARebuiltEntryReplacesTheWidgetAndWarnsOnlyWhenTweaked)
{
    const std::string warning = "a text field's `.secure()` rebuilt this widget as a different native class, "
                                "discarding an earlier tweak's changes (docs/tweaks.md).";
    fakes::LayoutPasses passes(*tree);
    for (bool tweaked : { false, true }) {
        SCOPED_TRACE(tweaked);
        // A fresh capture for each round, so that a record from one round can't count in the
        // other. The tree itself is shared, and each round adds its own nodes.
        qel::testing::LogCapture log;
        backend->replace_entry = true;
        NodeId node = laid_out_node();
        if (tweaked)
            tree->mark_tweaked(node);
        // Read before the settings are applied, since afterwards the node refers to the new
        // widget.
        int old_widget = widget_of(node);
        // Drops the calls made while building and laying out, so the release counted below comes
        // from the rebuild.
        backend->seen.clear();
        tree->configure_text_entry(node, TextEntrySettings {});
        ASSERT_EQ(seen("release").size(), 1u);
        EXPECT_EQ(seen("release")[0].widget, old_widget);
        EXPECT_NE(widget_of(node), old_widget);
        // The old frame was applied to a widget that is gone. Clearing it and marking the parent
        // for measuring makes the next pass place the new widget.
        EXPECT_FALSE(tree->node(node)->frame.has_value());
        EXPECT_TRUE(tree->node(tree->node(node)->parent)->needs_measure);
        EXPECT_TRUE(seen("accessibility").empty()); // nothing to give a node without a record
        auto records = log.records();
        if (tweaked) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, qel::log::Level::Warn);
            EXPECT_EQ(records[0].target, "qel_core::tree");
            EXPECT_EQ(records[0].message, warning);
        } else {
            EXPECT_TRUE(records.empty());
        }
        EXPECT_TRUE(passes.due()) << "the new widget waits for a pass to be placed";
    }
}

TEST_F(TreeValuesTest, ARebuiltEntryGetsTheNodesAccessibilityAgain)
{
    backend->replace_entry = true;
    NodeId node = laid_out_node();
    qel_core::tree::AccessibleProps record;
    record.label = "Password";
    tree->set_accessibility(node, record);
    tree->configure_text_entry(node, TextEntrySettings { std::nullopt, 1, 0, 0, qel_core::tree::InputKind::FreeForm });
    // The first call comes from set_accessibility, the second from the rebuild, which must repeat
    // the stored record for the new widget or its label would be lost.
    ASSERT_EQ(seen("accessibility").size(), 2u);
    EXPECT_EQ(seen("accessibility")[1].widget, widget_of(node));
    EXPECT_EQ(backend->labels[widget_of(node)], "Password");
}

TEST_F(TreeValuesTest, AReplacementForANodeRemovedMeanwhileIsReleased)
{
    backend->replace_entry = true;
    NodeId node = laid_out_node();
    // The node disappears between the request and the answer, so the tree gets a replacement that
    // has no node to go to.
    backend->during_configure = [&] { tree->remove_node(node); };
    backend->seen.clear();
    tree->configure_text_entry(node, TextEntrySettings {});
    // The hook holds a reference to the local node, so it is taken off before that goes out of
    // scope.
    backend->during_configure = nullptr;
    // The node's own widget is retired by the removal; the replacement is released at once.
    auto released = seen("release");
    ASSERT_FALSE(released.empty());
    // Ids are handed out in sequence and the replacement was made last, so its id is one below the
    // next. Its release has to come after whatever the removal released.
    EXPECT_EQ(released.back().widget, backend->next_id - 1);
    EXPECT_FALSE(tree->contains(node));
}

} // namespace
