// The GTK tree's own logic against a fake backend: no display, no toolkit.
#include "layout_passes.hpp"
#include "plain_backend.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_base/log.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/app_setting.hpp"
#include "qel_core/tree/scroll_target.hpp"
#include "qel_core_testing/fixture.hpp"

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
using qel_core::tree::FeatureSupport;
using qel_core::tree::WindowOpened;

// The toolkit object behind every WidgetRef that make(std::string) hands out. The children are raw
// pointers kept in native stacking order, so a test can read the order that the inserts and
// removes produced; they own nothing.
struct FakeWidget {
    int id { 0 };
    std::string kind;
    std::vector<FakeWidget*> children;
};

// One logged backend call. The fields are shared between kinds of call: position is an insertion
// index for "insert", 1 or 0 for an animated or unanimated "scroll", and the node's word for
// "gesture" and "focusable". Fields a call doesn't fill stay zero.
struct Call {
    std::string what;
    int widget { 0 };
    int parent { 0 };
    uint64_t position { 0 };
    Rect frame {};
};

// Answers the tree with constants and appends what it is asked to do to the caller's log, in
// order. Tests clear the log before the step they examine, then count or inspect the entries by
// name.
class FakeBackend final : public qel_toolkit_gtk::fakes::PlainBackend {
public:
    // A reference, because the tree owns the backend while the fixture owns the log. The vector
    // has to outlive the tree, whose teardown may still append to it.
    std::vector<Call>& calls;
    int measure_calls { 0 };
    // When false, open_window answers NoApplication, which is how the windows test produces a
    // failed open.
    bool has_application { true };
    // Read again at each style_is_dark call, so a test can flip it on a living tree and see the
    // next colour answered for the dark style.
    bool dark { false };

    explicit FakeBackend(std::vector<Call>& log)
        : calls(log)
    { }

    // Hides the argument-less make of the base class. The overrides below cast to FakeWidget
    // without a null check, so widgets given to this backend must come from here, the root content
    // included.
    WidgetRef make(std::string kind)
    {
        // The id is taken from the running counter, so log entries can name a widget by number
        // even after its node is gone.
        auto w = std::make_shared<FakeWidget>();
        w->id = next_id++;
        w->kind = std::move(kind);
        return WidgetRef(std::move(w));
    }
    // Borrows the pointer held by the reference. It is dereferenced at once by the callers, which
    // therefore need a reference that holds a FakeWidget.
    static FakeWidget* fake(const WidgetRef& w) { return w.as<FakeWidget>(); }

    WidgetRef realise_node(std::string_view kind, qel::ErasedRef, uint64_t) override { return make(std::string(kind)); }
    // Changes the parent's child list as well as logging, so tests can check both the requested
    // index and the resulting stacking.
    void insert_child_widget(const WidgetRef& parent, const WidgetRef& child, uint64_t position) override
    {
        auto& kids = fake(parent)->children;
        // An index beyond the end is clamped here, because an iterator past end() would be
        // undefined. With 2 children, position 5 inserts at 2.
        kids.insert(kids.begin() + ptrdiff_t(std::min<size_t>(position, kids.size())), fake(child));
        // Logs the position as the tree asked for it, not the clamped one, so a wrong index
        // computed by the tree still shows in the expectations.
        calls.push_back({ "insert", fake(child)->id, fake(parent)->id, position });
    }
    void remove_child_widget(const WidgetRef& parent, const WidgetRef& child) override
    {
        // std::erase compares pointers and does nothing when the child is absent; the removal is
        // logged either way.
        std::erase(fake(parent)->children, fake(child));
        calls.push_back({ "remove", fake(child)->id, fake(parent)->id });
    }
    void place_widget(const WidgetRef& widget, const Rect& frame, const Animation&) override
    {
        // Parent and position have no meaning for a placement and are filled with 0 to reach the
        // frame, the last field of the aggregate.
        calls.push_back({ "place", fake(widget)->id, 0, 0, frame });
    }
    void release_widget(WidgetRef widget) override { calls.push_back({ "release", fake(widget)->id }); }
    void unmount_renderer(std::string_view, const WidgetRef& widget) override
    {
        calls.push_back({ "unmount", fake(widget)->id });
    }
    // Every widget measures 10 by 10 whatever is proposed, so expected frames in the tests come
    // from the layouts alone.
    Size measure_widget(const WidgetRef&, std::string_view, const ProposedSize&) override
    {
        ++measure_calls;
        return { 10, 10 };
    }
    std::optional<double> widget_baseline(const WidgetRef&, double, double) override { return 7; }
    // Ignores the value's type. The log entry tells that a value was offered to the toolkit, even
    // one that the tree itself did not recognise.
    void apply_widget_update(const WidgetRef& widget, std::string_view, qel::ErasedBox&, const Animation&) override
    {
        calls.push_back({ "update", fake(widget)->id });
    }
    bool style_is_dark() override { return dark; }
    OpenWindowAnswer open_window(uint64_t, const WindowOptions& options, qel_core::tree::WindowStyle) override
    {
        // Stored before the application check, so the options can be read after a failed open as
        // well as after a successful one.
        opened_with = options;
        if (!has_application)
            return NoApplication {};
        return WindowContent { make("window") };
    }
    ImageResult capture_widget(const WidgetRef&) override { return ImageResult(std::vector<uint8_t> { 1 }); }
    void present_window(const WidgetRef& w, const qel_core::tree::PresentationMode&) override
    {
        calls.push_back({ "present", fake(w)->id });
    }
    void set_widget_cursor(const WidgetRef& w, const qel_core::tree::Cursor&) override
    {
        calls.push_back({ "cursor", fake(w)->id });
    }
    void set_widget_focus(const WidgetRef& w, bool) override { calls.push_back({ "focus", fake(w)->id }); }
    void set_window_drag_region(const WidgetRef& w, bool) override { calls.push_back({ "drag_region", fake(w)->id }); }
    // Logs the call and keeps the record last applied to each widget. Because the entry is
    // overwritten, a test comparing it sees whether the tree sent the whole merged record or just
    // the latest change.
    void apply_accessibility(const WidgetRef& w, const qel_core::tree::AccessibleProps& props) override
    {
        calls.push_back({ "accessibility", fake(w)->id });
        applied[fake(w)->id] = props;
    }
    void announce(std::string_view text, qel_core::tree::AnnouncePriority priority) override
    {
        announced.emplace_back(std::string(text), priority);
    }
    void scroll_rect_into_view(const WidgetRef& w, const Rect& area, bool animate) override
    {
        // The animate flag travels in the position field as 1 or 0.
        calls.push_back({ "scroll", fake(w)->id, 0, animate ? 1u : 0u, area });
    }
    void apply_app_setting(const qel_core::tree::AppSetting& setting) override { settings.push_back(setting); }
    void set_context_menu(const WidgetRef& w, const std::vector<qel_core::tree::MenuEntry>& entries) override
    {
        // An empty list is how the tree takes a menu away, so it is logged under a name of its own
        // and can be counted apart from menus being set.
        calls.push_back({ entries.empty() ? "menu_cleared" : "menu", fake(w)->id });
    }
    void set_context_menu_provider(const WidgetRef& w, const qel_core::tree::MenuFn&) override
    {
        calls.push_back({ "menu_fn", fake(w)->id });
    }
    // The node's word goes into position beside the widget's id. The two can belong to different
    // nodes: a gesture enabled on a wrapper is attached to the widget below but reports for the
    // wrapper.
    void attach_gesture(const WidgetRef& w, uint64_t node, qel_core::tree::GestureKind) override
    {
        calls.push_back({ "gesture", fake(w)->id, 0, node });
    }
    void set_focusable(const WidgetRef& w, uint64_t node, bool) override
    {
        calls.push_back({ "focusable", fake(w)->id, 0, node });
    }

    std::vector<qel_core::tree::AppSetting> settings;
    std::optional<WindowOptions> opened_with;
    // Keyed by the widget's id, not the node's, with the last record applied to that widget.
    std::map<int, qel_core::tree::AccessibleProps> applied;
    std::vector<std::pair<std::string, qel_core::tree::AnnouncePriority>> announced;
};

// Measures as a fixed size and places each child at a frame given by its position among the children.
struct FixedLayout final : LayoutObject {
    Size size;
    // Matched to the children by index. Tests hold the layout through a shared pointer and edit
    // these frames between passes; the tree can't see such an edit, so they call invalidate on the
    // node before the next pass.
    std::vector<NodeFrame> frames;
    // Chooses between place_child, whose frames are flipped under a right-to-left locale, and
    // place_child_unmirrored, whose frames are used as given.
    bool mirrored { true };
    FixedLayout(Size s, std::vector<NodeFrame> f)
        : size(s)
        , frames(std::move(f))
    { }
    // Proposes the layout's own size to each child and drops the answers, since the size returned
    // is fixed. The children are still measured, as they would be under a real layout.
    Size measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize) const override
    {
        for (NodeId child : children)
            cx.measure_child(child, { size.width, size.height });
        return size;
    }
    void place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame) const override
    {
        for (size_t i = 0; i < children.size(); ++i) {
            // A child beyond the list gets an empty frame. The default layout from build has no
            // frames at all, so all of its children are placed this way.
            NodeFrame frame = i < frames.size() ? frames[i] : NodeFrame {};
            if (mirrored)
                cx.place_child(children[i], frame);
            else
                cx.place_child_unmirrored(children[i], frame);
        }
    }
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// Counts its own measurements and placements.
struct CountingLayout final : LayoutObject {
    // The counters are mutable because measure and place are const in the interface. They show how
    // often the tree really called the layout rather than answering from its cache.
    mutable int measured { 0 };
    mutable int placed { 0 };
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize p) const override
    {
        ++measured;
        // Takes the proposed size and falls back to 1 where a dimension is left open, so different
        // proposals give different answers.
        return { p.width.value_or(1), p.height.value_or(1) };
    }
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override { ++placed; }
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// Collects warnings while alive.
struct TreeWarnings final : qel::log::Sink {
    // Keeps the messages of warning level in the order written and drops the rest, so tests can
    // compare the whole list exactly. The sink stays installed until a test calls
    // set_sink(nullptr).
    std::vector<std::string> lines;
    void write(const qel::log::Record& record) override
    {
        if (record.level == qel::log::Level::Warn)
            lines.emplace_back(record.message);
    }
};

// Gives each test a fresh tree of 200 by 100 over a FakeBackend. The tree owns the backend; the
// fixture keeps plain pointers into it for switching its answers and reading its state.
class GtkTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto backend = std::make_unique<FakeBackend>(calls);
        // The pointer is taken before the backend moves into the tree. The object itself stays
        // where it is, so the pointer is good until the tree is reset.
        fake = backend.get();
        WidgetRef content = fake->make("root");
        root_widget = content.as<FakeWidget>();
        tree = std::make_unique<GtkTree>(std::move(backend), std::move(content), 200, 100);
        root = tree->main_root();
    }
    void TearDown() override
    {
        // Destroys the tree, and the backend with it, so fake dangles from here on.
        tree.reset();
        // The locale direction is ambient state that outlasts the tree. GoogleTest runs TearDown
        // after a failed assertion too, so the right-to-left test can't leak its setting into the
        // next one.
        qel_core::ambient::set_locale_rtl(false);
    }

    // Builds a detached node; the test attaches it. Without realise the node has no widget and
    // acts as a layout-only wrapper. The kind is passed on to the tree, which treats some kinds
    // specially, such as covers, list cells and canvases.
    NodeId build(std::string_view kind, bool realise = true, NodeLayoutRef layout = nullptr, bool boundary = false)
    {
        qel_core::tree::EmptyProps props;
        // A node built without a layout gets a fixed 10 by 10 one with no frames. A test that
        // cares where children land must pass its own layout.
        if (!layout)
            layout = std::make_shared<FixedLayout>(Size { 10, 10 }, std::vector<NodeFrame> {});
        return tree->build_piece(kind, qel::ErasedRef::of(props), std::move(layout), {}, realise, boundary, {});
    }
    // Needs a live node with a widget. Tests that remove a node therefore read this number first
    // and compare it with the log afterwards.
    int widget_of(NodeId id) { return tree->node(id)->widget.as<FakeWidget>()->id; }
    // Returns copies in call order, so a result stays usable after calls.clear() or further
    // logging.
    std::vector<Call> calls_of(std::string_view what)
    {
        std::vector<Call> out;
        for (auto& c : calls)
            if (c.what == what)
                out.push_back(c);
        return out;
    }

    // Declared before the tree: members are destroyed in reverse order, so the log is still there
    // if the tree goes with the fixture.
    std::vector<Call> calls;
    FakeBackend* fake { nullptr };
    // Shows the native stacking under the main root, which can differ from the order of the root
    // node's children.
    FakeWidget* root_widget { nullptr };
    std::unique_ptr<GtkTree> tree;
    NodeId root;
};

// A NodeId pairs a slot index with a version. Removing a node frees its slot for the next build,
// and the changed version is what keeps an old id from reaching the slot's new owner.
TEST_F(GtkTreeTest, StaleIdsReadAsAbsentAndReusedSlotsGetNewVersions)
{
    NodeId a = build("qel.label");
    tree->attach_child(root, a);
    tree->remove_node(a);
    EXPECT_FALSE(tree->contains(a));
    EXPECT_EQ(tree->child_count(a), 0u);
    EXPECT_FALSE(tree->parent(a));
    EXPECT_FALSE(tree->node_kind(a));
    EXPECT_FALSE(tree->node_frame(a));
    NodeId b = build("qel.label");
    // The slot freed by a is taken again at once, so this checks the version and not merely an
    // index that nobody uses.
    EXPECT_EQ(b.index, a.index);
    EXPECT_NE(b.version, a.version);
    EXPECT_FALSE(tree->contains(a));
    EXPECT_FALSE(tree->parent(root)); // a root has no parent
    EXPECT_EQ(tree->node(build("qel.button", false))->widget, nullptr);
}

// A widget's native position is the number of widgets before it under the same native parent.
// Groups without a widget are looked through, so node indices and native indices differ as soon as
// such a group is present.
TEST_F(GtkTreeTest, AttachInsertsWidgetsAtTheirNativePositions)
{
    NodeId holder = build("qel.container"); // widget-bearing
    tree->attach_child(root, holder);
    NodeId first = build("qel.label");
    tree->attach_child(holder, first);
    NodeId group = build("qel.layout", false);
    NodeId l1 = build("qel.label");
    NodeId l2 = build("qel.label");
    // The group has no widget and no native parent yet, so the labels can't be inserted anywhere.
    // Their widgets go in when the group is attached to the holder.
    tree->attach_child(group, l1);
    tree->attach_child(group, l2);
    calls.clear();
    tree->attach_child_at(holder, group, 99); // beyond the count: appended
    auto inserts = calls_of("insert");
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(inserts[0].widget, widget_of(l1));
    // The holder has one widget already, that of first, so l1 lands at 1 and l2 at 2, although the
    // group is a single child node.
    EXPECT_EQ(inserts[0].position, 1u);
    EXPECT_EQ(inserts[1].widget, widget_of(l2));
    EXPECT_EQ(inserts[1].position, 2u);
    EXPECT_EQ(tree->node(holder)->children.back(), group);

    // A label inserted before the group lands at position 1, pushing the group's widgets on.
    NodeId middle = build("qel.label");
    calls.clear();
    tree->attach_child_at(holder, middle, 1);
    ASSERT_EQ(calls_of("insert").size(), 1u);
    EXPECT_EQ(calls_of("insert")[0].position, 1u);
    // A widget-less subtree nested deeper: its widgets follow those already inside the group.
    NodeId inner = build("qel.layout", false);
    NodeId l3 = build("qel.label");
    tree->attach_child(inner, l3);
    calls.clear();
    tree->attach_child(group, inner);
    ASSERT_EQ(calls_of("insert").size(), 1u);
    // Before l3 come the widgets of first, middle, l1 and l2, hence position 4. The count has to
    // go past two nested groups without widgets.
    EXPECT_EQ(calls_of("insert")[0].position, 4u);
}

// Attaching to or from a dead id panics instead of being ignored. The inner catch checks the
// message and rethrows, because EXPECT_THROW has to see the exception as well.
TEST_F(GtkTreeTest, AttachMisuseStops)
{
    NodeId label = build("qel.label");
    NodeId gone = build("qel.label");
    tree->remove_node(gone);
    EXPECT_THROW(
        try { tree->attach_child(gone, label); } catch (const qel::Panic& p) {
            EXPECT_EQ(p.text(), "attach to missing parent");
            throw;
        },
        qel::Panic);
    EXPECT_THROW(
        try { tree->attach_child(root, gone); } catch (const qel::Panic& p) {
            EXPECT_EQ(p.text(), "attach missing child");
            throw;
        },
        qel::Panic);
}

// Moving a node checks for cycles and roots before anything is touched, so a refused move leaves
// both the node tree and the widgets as they were.
TEST_F(GtkTreeTest, ReparentMovesWidgetsAndRefusesCyclesAndRoots)
{
    NodeId a = build("qel.container");
    NodeId b = build("qel.container");
    NodeId x = build("qel.label");
    NodeId y = build("qel.label");
    tree->attach_child(root, a);
    tree->attach_child(root, b);
    tree->attach_child(a, x);
    tree->attach_child(a, y);

    // Asking for the parent the node already has succeeds without moving it to the end: x stays
    // before y.
    EXPECT_TRUE(tree->reparent(x, a)); // already there: position kept
    EXPECT_EQ(tree->node(a)->children, (std::vector<NodeId> { x, y }));

    calls.clear();
    // Here x is a child of a, so accepting this would cut both off from the root in a loop. A node
    // under itself is the same case at depth zero.
    EXPECT_FALSE(tree->reparent(a, x)); // under its own descendant
    EXPECT_FALSE(tree->reparent(a, a));
    EXPECT_FALSE(tree->reparent(root, a)); // a root
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(tree->node(a)->parent, root);

    calls.clear();
    EXPECT_TRUE(tree->reparent(x, b));
    auto removes = calls_of("remove");
    auto inserts = calls_of("insert");
    // One removal from the old native parent and one insertion into the new one; the widget is
    // carried over and not built again.
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].parent, widget_of(a));
    ASSERT_EQ(inserts.size(), 1u);
    EXPECT_EQ(inserts[0].parent, widget_of(b));
    EXPECT_EQ(tree->node(a)->children, (std::vector<NodeId> { y }));
    EXPECT_EQ(tree->node(x)->parent, b);
}

// The order of child nodes matters to layout alone. A new order asks for a pass but moves no
// widget, so the toolkit's stacking stays in order of insertion.
TEST_F(GtkTreeTest, ReorderRequestsLayoutOnlyForANewOrderAndKeepsNativeStacking)
{
    NodeId a = build("qel.label");
    NodeId b = build("qel.label");
    tree->attach_child(root, a);
    tree->attach_child(root, b);
    fakes::LayoutPasses passes(*tree);
    // Uses up the request left by the two attachments, so that a pass due below can only come from
    // the reordering.
    tree->run_layout();
    calls.clear();
    tree->reorder_children(root, { a, b });
    EXPECT_FALSE(passes.due());
    tree->reorder_children(root, { b, a });
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(passes.due());
    EXPECT_EQ(root_widget->children[0]->id, widget_of(a));

    // Only a new order of the same children is taken: a child lost, added, doubled or dead is refused whole.
    NodeId stranger = build("qel.label");
    NodeId dead = build("qel.label");
    tree->remove_node(dead);
    auto warnings = std::make_shared<TreeWarnings>();
    qel::log::set_sink(warnings);
    // The cases are a lost child, an added one, and three lists of the right length that are still
    // wrong: a doubled child, a foreign one and a dead one. Comparing counts alone would let the
    // last three through.
    const std::vector<NodeId> refused[] = { { a }, { b, a, stranger }, { a, a }, { b, stranger }, { dead, a } };
    for (const std::vector<NodeId>& order : refused) {
        // Building the extra nodes and earlier steps may have left a request pending; running it
        // first ties the check below to this one reorder.
        tree->run_layout();
        tree->reorder_children(root, order);
        EXPECT_EQ(tree->node(root)->children, (std::vector<NodeId> { b, a }));
        EXPECT_FALSE(passes.due());
    }
    qel::log::set_sink(nullptr);
    // One warning for each refused order, five in all. The accepted and the unchanged order above
    // were made before the sink was set.
    EXPECT_EQ(warnings->lines.size(), std::size(refused));
    EXPECT_EQ(tree->parent(stranger), std::nullopt);
}

// Sizes are cached under keys rounded to a tenth, so tiny differences share an entry. An open
// dimension gets the all-ones key, which no ordinary size reaches, and negative sizes count as
// zero.
TEST_F(GtkTreeTest, MeasureCacheKeysOnTenthsAndHoldsFourEntries)
{
    // In tenths, 100.02 and 100.04 are 1000.2 and 1000.4, both rounding to 1000, while 100.06 is
    // 1000.6 and rounds to 1001.
    EXPECT_EQ(size_key(100.02), size_key(100.04));
    EXPECT_NE(size_key(100.02), size_key(100.06));
    EXPECT_EQ(size_key(std::nullopt), ~uint64_t(0));
    EXPECT_EQ(size_key(-3), 0u);

    auto layout = std::make_shared<CountingLayout>();
    NodeId n = build("qel.layout", false, layout);
    tree->measure_node(n, { 100.02, 50 });
    tree->measure_node(n, { 100.04, 50 });
    // The second call has the same key as the first and is answered from the cache, so the layout
    // ran once.
    EXPECT_EQ(layout->measured, 1);
    tree->measure_node(n, { 100.06, 50 });
    EXPECT_EQ(layout->measured, 2);
    tree->measure_node(n, { 1, 1 });
    tree->measure_node(n, { 2, 2 });
    // The four distinct keys are (100.0, 50), (100.1, 50), (1, 1) and (2, 2).
    EXPECT_EQ(tree->node(n)->measure_cache.size(), 4u);
    // The cache is emptied as a whole instead of dropping its oldest entry, so afterwards it holds
    // just (3, 3). Five distinct sizes were measured in total.
    tree->measure_node(n, { 3, 3 }); // a fifth distinct measurement empties the cache first
    EXPECT_EQ(tree->node(n)->measure_cache.size(), 1u);
    EXPECT_EQ(layout->measured, 5);
}

// A layout boundary's size doesn't follow from its content. A change inside it makes the nodes up
// to and including the boundary be measured again, while the ancestors are just marked for layout
// so the next pass can find its way down.
TEST_F(GtkTreeTest, InvalidationStopsMeasurementAtTheLayoutBoundary)
{
    NodeId outer = build("qel.layout", false);
    NodeId boundary = build("qel.layout", false, nullptr, true);
    NodeId leaf = build("qel.layout", false);
    tree->attach_child(root, outer);
    tree->attach_child(outer, boundary);
    tree->attach_child(boundary, leaf);
    // Clears the marks set by building and attaching; otherwise the flags checked below would be
    // set already.
    tree->run_layout();
    for (NodeId id : { outer, boundary, leaf })
        EXPECT_FALSE(tree->node(id)->needs_layout);
    tree->invalidate(leaf);
    EXPECT_TRUE(tree->node(leaf)->needs_measure);
    EXPECT_TRUE(tree->node(boundary)->needs_measure);
    EXPECT_FALSE(tree->node(outer)->needs_measure);
    EXPECT_TRUE(tree->node(outer)->needs_layout);
    EXPECT_TRUE(tree->node(root)->needs_layout);
}

// Moving a widget costs a toolkit call, so a placement within a quarter of a unit of the earlier
// one is skipped. The node's frame is updated regardless, since other geometry is computed from
// it.
TEST_F(GtkTreeTest, WidgetsMoveOnlyBeyondTheQuarterTolerance)
{
    auto layout = std::make_shared<FixedLayout>(Size { 200, 100 }, std::vector<NodeFrame> { { 10, 10, 50, 20 } });
    NodeId container = build("qel.layout", false, layout);
    NodeId label = build("qel.label");
    tree->attach_child(root, container);
    tree->attach_child(container, label);
    tree->run_layout();
    // The container has no widget and the root's isn't placed, so the label's is the one
    // placement.
    ASSERT_EQ(calls_of("place").size(), 1u);

    struct Case {
        double x;
        bool moves;
    };
    // From 10 to 10.2 is a move of 0.2, inside the tolerance. Going on to 10.5 is 0.3 from the
    // last frame and 0.5 from where the widget was put, beyond it by either measure.
    for (Case c : { Case { 10.2, false }, Case { 10.5, true } }) {
        calls.clear();
        layout->frames[0].x = c.x;
        tree->invalidate(container);
        tree->run_layout();
        EXPECT_EQ(calls_of("place").size(), c.moves ? 1u : 0u) << c.x;
        EXPECT_DOUBLE_EQ(tree->node(label)->frame->x, c.x); // the frame always takes the new value
    }
}

// A widget is placed relative to the nearest native parent, so the origins of wrappers without
// widgets in between have to be added in. A cover gets a frame like other nodes, but its widget is
// left alone.
TEST_F(GtkTreeTest, WidgetlessWrappersOffsetTheirChildrenAndCoversNeverMove)
{
    auto wrapper_layout = std::make_shared<FixedLayout>(Size { 100, 100 }, std::vector<NodeFrame> { { 5, 5, 20, 20 } });
    auto root_child = std::make_shared<FixedLayout>(
        Size { 200, 100 }, std::vector<NodeFrame> { { 10, 10, 50, 50 }, { 0, 0, 30, 30 } });
    NodeId host = build("qel.layout", false, root_child);
    NodeId wrapper = build("qel.layout", false, wrapper_layout);
    NodeId label = build("qel.label");
    NodeId cover = build("qel.cover");
    tree->attach_child(root, host);
    tree->attach_child(host, wrapper);
    tree->attach_child(host, cover);
    tree->attach_child(wrapper, label);
    tree->run_layout();
    auto places = calls_of("place");
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].widget, widget_of(label));
    // The wrapper sits at 10 in the host and the label at 5 in the wrapper, giving 15 on both
    // axes. The label's own frame would say 5.
    EXPECT_DOUBLE_EQ(places[0].frame.x, 15);
    EXPECT_DOUBLE_EQ(places[0].frame.y, 15);
    EXPECT_TRUE(tree->node(cover)->frame.has_value());
}

// Under a right-to-left locale a child's x becomes the parent's width minus x minus the child's
// width. The layout object keeps working in left-to-right terms.
TEST_F(GtkTreeTest, RightToLeftMirrorsPlacements)
{
    qel_core::ambient::set_locale_rtl(true);
    auto layout = std::make_shared<FixedLayout>(Size { 100, 50 }, std::vector<NodeFrame> { { 0, 0, 40, 10 } });
    auto host_layout = std::make_shared<FixedLayout>(Size { 100, 50 }, std::vector<NodeFrame> { { 0, 0, 100, 50 } });
    NodeId host = build("qel.layout", false, host_layout);
    NodeId container = build("qel.container", true, layout);
    NodeId label = build("qel.label");
    tree->attach_child(root, host);
    tree->attach_child(host, container);
    tree->attach_child(container, label);
    // Makes the root as wide as the host's 100, so the mirrored frames above the container stay at
    // x 0 and just the label's flip is visible.
    tree->set_main_root_size(100, 50);
    tree->run_layout();
    // 100 - 0 - 40 = 60. Placed unmirrored below, the same frame stays at 0.
    EXPECT_DOUBLE_EQ(tree->node(label)->frame->x, 60);
    layout->mirrored = false;
    tree->invalidate(container);
    tree->run_layout();
    EXPECT_DOUBLE_EQ(tree->node(label)->frame->x, 0);
}

// Setting the size a root already has is a no-op, through either setter. A difference in one
// dimension is enough to ask for a pass.
TEST_F(GtkTreeTest, RootSizeChangesAloneRequestLayout)
{
    fakes::LayoutPasses passes(*tree);
    tree->run_layout();
    tree->set_main_root_size(200, 100);
    EXPECT_FALSE(passes.due());
    tree->set_root_size(root, 200, 100);
    EXPECT_FALSE(passes.due());
    tree->set_root_size(root, 200, 101);
    EXPECT_TRUE(passes.due());
    EXPECT_EQ(tree->node_frame(root), (Rect { 0, 0, 200, 101 })) << "the root is laid out at its new size";
}

// Removing a node detaches its widget at once, but an ordinary widget is unmounted and released by
// the next pass that really runs. List cells don't wait, because their host may not see another
// pass for a long time.
TEST_F(GtkTreeTest, RetiredWidgetsWaitForARunningPassAndListCellsAreReleasedAtOnce)
{
    NodeId group = build("qel.layout", false);
    NodeId button = build("qel.button");
    NodeId cell = build("qel.list_cell");
    tree->attach_child(root, group);
    tree->attach_child(group, button);
    tree->attach_child(group, cell);
    fakes::LayoutPasses passes(*tree);
    tree->run_layout();
    // Read now, since the nodes and their widget references are gone after the removal.
    int button_widget = widget_of(button);
    int cell_widget = widget_of(cell);
    calls.clear();
    tree->remove_node(group);
    // The button waits for the pass; the cell is released at once.
    EXPECT_TRUE(calls_of("unmount").empty());
    ASSERT_EQ(calls_of("release").size(), 1u);
    EXPECT_EQ(calls_of("release")[0].widget, cell_widget);
    // Both widgets leave their native parent at once; just the button's unmounting and release are
    // put off.
    EXPECT_EQ(calls_of("remove").size(), 2u);

    // The checks below count on the pass having run by the time this returns.
    EXPECT_TRUE(passes.due());
    auto unmounts = calls_of("unmount");
    ASSERT_EQ(unmounts.size(), 1u);
    EXPECT_EQ(unmounts[0].widget, button_widget);
    EXPECT_EQ(calls_of("release").back().widget, button_widget);

    // Without a pending request, a pass neither lays out nor finalises.
    NodeId other = build("qel.button");
    tree->attach_child(root, other);
    tree->run_layout();
    int other_widget = widget_of(other);
    calls.clear();
    // Unlike remove_node, purging asks for no layout. The run_layout that follows therefore finds
    // nothing requested and leaves the retired widget waiting.
    tree->purge_subtree(other);
    tree->run_layout();
    EXPECT_TRUE(calls_of("unmount").empty());
    EXPECT_TRUE(calls_of("release").empty());
    // The next pass that runs lets it go.
    tree->set_root_size(root, 201, 100);
    tree->run_layout();
    ASSERT_EQ(calls_of("release").size(), 1u);
    EXPECT_EQ(calls_of("release")[0].widget, other_widget);
}

// Data the tree keeps beside its nodes, such as handlers, ids and transitions, must go with the
// subtree. Otherwise handlers would keep what they captured alive, and searches would answer with
// dead nodes.
TEST_F(GtkTreeTest, PurgeEmptiesSideTablesAndCountsTransitions)
{
    NodeId parent = build("qel.container");
    NodeId child = build("qel.label");
    tree->attach_child(root, parent);
    tree->attach_child(parent, child);
    // The handlers share a token: one left behind in the tree would keep it alive.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> held = token;
    for (NodeId node : { parent, child })
        tree->add_node_handler(
            node, qel::SharedFn<void(const qel_core::tree::NodeEventValue&)>([token](auto&) { (void)token; }));
    // From here on the handlers stored in the tree are the sole owners of the token, so held
    // expires exactly when the last of them is destroyed.
    token.reset();
    tree->set_node_id(child, "greeting");
    auto spec = std::make_shared<qel_core::tree::TransitionSpec>(
        qel_core::tree::TransitionSpec { qel_core::tree::TransitionCurve::EaseInOut, 200 });
    tree->set_transition(child, spec);
    tree->set_transition(child, spec);
    // The count is of nodes with a transition, not of calls: setting it again on the same child
    // leaves it at 1.
    EXPECT_EQ(tree->transition_count(), 1u);
    ASSERT_EQ(tree->node_handlers(child).size(), 1u);
    ASSERT_FALSE(held.expired());

    // Removing the parent has to clear the child's entries too; the id and the transition belong
    // to the child alone.
    tree->remove_node(parent);
    for (NodeId gone : { parent, child }) {
        EXPECT_FALSE(tree->contains(gone));
        EXPECT_TRUE(tree->node_handlers(gone).empty()) << "a stale id still has handlers";
    }
    EXPECT_TRUE(held.expired()) << "a handler outlived its node";
    EXPECT_TRUE(tree->contains(root));
    EXPECT_EQ(tree->transition_count(), 0u);
    EXPECT_FALSE(tree->find_by_id("greeting"));
    tree->purge_subtree(parent); // twice is harmless
    EXPECT_EQ(tree->transition_count(), 0u);
}

// The search for a native node goes down through wrappers with a single child and gives up after
// fifteen of them. A fork has no single answer, so it yields nothing even with widgets directly
// below.
TEST_F(GtkTreeTest, NativeViewUnderLooksThroughFifteenSingleChildWrappers)
{
    for (int depth : { 15, 16 }) {
        NodeId top = build("qel.layout", false);
        NodeId current = top;
        // Starts at 1 because top is the first wrapper: depth 15 means fifteen wrappers above the
        // label, and 16 is the first depth refused.
        for (int i = 1; i < depth; ++i) {
            NodeId next = build("qel.layout", false);
            tree->attach_child(current, next);
            current = next;
        }
        NodeId label = build("qel.label");
        tree->attach_child(root, top);
        tree->attach_child(current, label);
        auto found = tree->native_node_below(top);
        if (depth == 15)
            EXPECT_EQ(found, label);
        else
            EXPECT_FALSE(found);
        tree->remove_node(top);
    }
    NodeId fork = build("qel.layout", false);
    tree->attach_child(root, fork);
    tree->attach_child(fork, build("qel.label"));
    tree->attach_child(fork, build("qel.label"));
    EXPECT_FALSE(tree->native_node_below(fork));
}

// The tree keeps its own copy of what a control shows, for snapshots, and forwards each value to
// the widget. The two steps are independent: a value that changes nothing in the copy is still
// sent on.
TEST_F(GtkTreeTest, ValuesUpdateTheSemanticCopyAndAlwaysReachTheToolkit)
{
    PickerProps props { { "a", "b", "c" }, 1, 1 };
    NodeId picker = tree->build_piece("qel.picker", qel::ErasedRef::of(props), nullptr, {}, true, false, {});
    // Index 1 of a, b, c gives the text "b". The text is always derived from the selected index.
    EXPECT_EQ(tree->node(picker)->text, "b");
    tree->set_value(picker, qel::ErasedBox::of(PickerValue { PickerValue::Selected { 5 } }), 0);
    // An index past the options is stored as it is, not clamped, and the text becomes empty
    // because there is no option 5.
    EXPECT_EQ(tree->node(picker)->selected, 5);
    EXPECT_EQ(tree->node(picker)->value, 5.0);
    EXPECT_EQ(tree->node(picker)->text, "");
    tree->set_selected_index(picker, false, 0);
    tree->set_value(picker, qel::ErasedBox::of(PickerValue { PickerValue::Enabled { false } }), 0);
    // Selecting index 0 made the text "a", and the Enabled value that came after left it alone.
    EXPECT_EQ(tree->node(picker)->text, "a");

    PickerProps beyond { { "a" }, 4, 1 };
    EXPECT_EQ(
        tree->node(tree->build_piece("qel.picker", qel::ErasedRef::of(beyond), nullptr, {}, false, false, {}))->text,
        "");

    ProgressProps progress_props { 0.25, false };
    NodeId progress
        = tree->build_piece("qel.progress", qel::ErasedRef::of(progress_props), nullptr, {}, true, false, {});
    calls.clear();
    tree->set_value(progress, qel::ErasedBox::of(ProgressValue { ProgressValue::Unchanged {} }), 0);
    EXPECT_EQ(tree->node(progress)->value, 0.25);
    EXPECT_FALSE(tree->node(progress)->flag);
    // The Unchanged value alters neither the number nor the flag, yet it produces an update call
    // of its own.
    EXPECT_EQ(calls_of("update").size(), 1u);
    tree->set_value(progress, qel::ErasedBox::of(std::string("unknown")), 0); // unrecognised: still offered
    EXPECT_EQ(calls_of("update").size(), 2u);

    LabelProps label_props;
    label_props.text = "hi";
    NodeId label = tree->build_piece("qel.label", qel::ErasedRef::of(label_props), nullptr, {}, true, false, {});
    tree->set_value(label, qel::ErasedBox::of(LabelValue { LabelValue::Text { "bye" } }), 0);
    EXPECT_EQ(tree->node_snapshot(label)->text, "bye");
    // No style has been given so far, so the snapshot reports none rather than a default one.
    EXPECT_EQ(tree->node_snapshot(label)->text_style, std::nullopt);
    TextFont heading;
    heading.style = qel_core::tree::text_style_code(qel_spec::TextStyle::Title2);
    heading.weight = 6;
    tree->set_value(label, qel::ErasedBox::of(LabelValue { LabelValue::Style { heading } }), 0);
    EXPECT_EQ(tree->node_snapshot(label)->text_style, heading);
    // Style and text are separate parts of the copy: setting one must not reset the other.
    EXPECT_EQ(tree->node_snapshot(label)->text, "bye");
}

// Several layout options arrive packed in one integer. A byte of 0xFF in bits 16 to 23 or 24 to 31
// leaves its option as it was, so a caller can change one option without knowing the others.
TEST_F(GtkTreeTest, MergeLayoutParamsFollowsThePackedBits)
{
    NodeId n = build("qel.layout", false);
    LayoutParams before = tree->node(n)->layout_params;
    tree->merge_layout_params(n, 0xFFFF0000u);
    EXPECT_EQ(tree->node(n)->layout_params, before);
    tree->merge_layout_params(n, 0xFFFF0000u | (uint64_t(1) << 32));
    LayoutParams after = before;
    // Bit 32 raises the flag by itself; the 0xFF bytes below it still keep both options.
    after.flag = 1;
    EXPECT_EQ(tree->node(n)->layout_params, after);
    // Unpacks to 5 in the low sixteen bits, 2 in the next byte and 3 in the top one, the three
    // values checked below.
    tree->merge_layout_params(n, 0x0302'0005u);
    EXPECT_EQ(tree->node(n)->layout_params.word_low, 5);
    EXPECT_EQ(tree->node(n)->layout_params.first_option, 2);
    EXPECT_EQ(tree->node(n)->layout_params.second_option, 3);
}

// Follows a window's root from a failed open through layout and id search to its destruction, with
// the main root beside it.
TEST_F(GtkTreeTest, WindowsAndRoots)
{
    // The arena hands out the slot freed last: a node left behind by the failed open would still hold it.
    NodeId freed = build("qel.label");
    tree->remove_node(freed);
    fake->has_application = false;
    EXPECT_EQ(tree->open_window_with({}, qel_core::tree::WindowStyle::Application).kind, WindowOpened::Kind::Failed);
    // Had the failed open kept its root node, that node would occupy the freed slot and this build
    // would get another index.
    EXPECT_EQ(build("qel.label").index, freed.index) << "the failed window left its root node behind";

    fake->has_application = true;
    WindowOptions options;
    options.width = 300;
    options.height = 200;
    auto opened = tree->open_window_with(options, qel_core::tree::WindowStyle::Application);
    ASSERT_EQ(opened.kind, WindowOpened::Kind::Opened);
    // A pass lays each root out once, at its own size; a root added again stays one root.
    auto content = std::make_shared<CountingLayout>();
    // The counting layout shows how many times a pass places this root's content, which is how a
    // root listed twice would be noticed.
    tree->attach_child(opened.root, build("qel.layout", false, content));
    tree->run_layout();
    EXPECT_EQ(tree->node_frame(opened.root), (Rect { 0, 0, 300, 200 }));
    EXPECT_EQ(content->placed, 1);
    tree->add_root(opened.root, 1, 1);
    tree->request_layout();
    tree->run_layout();
    // One more placement, not two, after the repeated add_root. The 1 by 1 size given with it is
    // ignored as well, as the frame below shows.
    EXPECT_EQ(content->placed, 2);
    EXPECT_EQ(tree->node_frame(opened.root), (Rect { 0, 0, 300, 200 }));

    // Two nodes with one identifier: the one under the main root wins whatever the slot order.
    NodeId in_window = build("qel.label");
    tree->attach_child(opened.root, in_window);
    tree->set_node_id(in_window, "same");
    // Made after in_window, so a search that simply took the first node built would return the
    // wrong one.
    NodeId in_main = build("qel.label");
    tree->attach_child(root, in_main);
    tree->set_node_id(in_main, "same");
    EXPECT_EQ(tree->find_by_id("same"), in_main);
    tree->remove_node(in_main);
    EXPECT_EQ(tree->find_by_id("same"), in_window);

    // The window's root leaves the roots: sizing it asks for no pass. The main root, then the only one, keeps its
    // entry when destroyed.
    tree->destroy_root(opened.root);
    EXPECT_FALSE(tree->contains(in_window));
    auto main_content = std::make_shared<CountingLayout>();
    tree->attach_child(root, build("qel.layout", false, main_content));
    tree->run_layout();
    // Baseline for the check below. If the destroyed window's root were still sized as a root, the
    // next run_layout would place the main content once more.
    int passes = main_content->placed;
    tree->set_root_size(opened.root, 10, 10);
    tree->run_layout();
    EXPECT_EQ(main_content->placed, passes) << "the window's root is still one of the roots";
    tree->destroy_root(root);
    // Callers can go on asking for the main root after its destruction and get the same id, though
    // it may no longer name a live node.
    EXPECT_EQ(tree->main_root(), root);
}

TEST_F(GtkTreeTest, FixedAnswers)
{
    using qel_core::tree::Feature;
    using qel_core::tree::LifecyclePhase;
    using qel_core::tree::PaletteRole;
    EXPECT_TRUE(tree->supports_lifecycle_phase(LifecyclePhase::WillLaunch));
    EXPECT_TRUE(tree->supports_lifecycle_phase(LifecyclePhase::DidExit));
    EXPECT_FALSE(tree->supports_lifecycle_phase(LifecyclePhase::DidEnterBackground));
    EXPECT_EQ(tree->supports(Feature::NavReorder), FeatureSupport::Partial);
    EXPECT_EQ(tree->supports(Feature::NavSplit), FeatureSupport::Native);
    EXPECT_EQ(tree->supports(Feature::ShareActions), FeatureSupport::None);
    // A value outside the known features is answered with None and not treated as an error.
    EXPECT_EQ(tree->supports(Feature(255)), FeatureSupport::None);
    EXPECT_EQ(tree->supports(Feature::Announce), FeatureSupport::None); // decided by the backend at run time
    EXPECT_EQ(
        tree->system_color(PaletteRole::Label), (qel_core::tree::Rgba { 0x1D / 255.0, 0x1D / 255.0, 0x1F / 255.0, 1 }));
    // The backend is asked for the style at each colour lookup, so flipping this is enough and no
    // notice to the tree is needed.
    fake->dark = true;
    // A byte past the last role reads as the accent.
    EXPECT_EQ(tree->system_color(PaletteRole(9)), (qel_core::tree::Rgba { 0x3F / 255.0, 0x83 / 255.0, 1.0, 1 }));
    // The node was built without a widget, so there is nothing to capture and the answer is an
    // error, not an empty image.
    EXPECT_EQ(tree->capture_node_image(build("qel.layout", false)).error(), "window is gone");
}

// The target is found by walking from the touched node up through its parents, starting with the
// node itself. The subtree is never attached to a root here, so the search depends on parent links
// alone.
TEST_F(GtkTreeTest, GestureEventsGoToTheNearestNodeThatEnabledTheirKind)
{
    NodeId outer = build("qel.container");
    NodeId inner = build("qel.label");
    tree->attach_child(outer, inner);
    tree->enable_gesture(outer, qel_core::tree::GestureKind::Drag);
    // Enabling the same kind again must not disturb the lookup.
    tree->enable_gesture(outer, qel_core::tree::GestureKind::Drag);
    EXPECT_EQ(tree->gesture_target(inner, qel_core::tree::GestureKind::Drag), outer);
    EXPECT_EQ(tree->gesture_target(outer, qel_core::tree::GestureKind::Drag), outer);
    // The kinds are kept apart: outer takes drags, which doesn't make it a target for taps.
    EXPECT_FALSE(tree->gesture_target(inner, qel_core::tree::GestureKind::Tap));
    tree->remove_node(outer);
    EXPECT_FALSE(tree->gesture_target(inner, qel_core::tree::GestureKind::Drag));
}

// Each update is laid over the node's stored record: fields that are set replace the old ones and
// unset fields leave them standing. The identifier is filled from the node id.
TEST_F(GtkTreeTest, AccessibilityMergesIntoTheNodeAndReachesItsWidgetWhole)
{
    using qel_core::tree::AccessibleProps;
    NodeId button = build("qel.button");
    AccessibleProps first;
    first.label = "Save";
    first.role = qel_core::tree::AccessibleRole::Heading;
    first.role_detail = 2;
    first.bits_a = 1;
    tree->set_accessibility(button, first);
    AccessibleProps second;
    second.description = "Saves the page";
    // An optional holding false is a value that was set, unlike an empty one, so it has to survive
    // the merge.
    second.tristate = false;
    tree->set_accessibility(button, second);
    tree->set_node_id(button, "save");

    AccessibleProps expected = first;
    expected.description = "Saves the page";
    expected.tristate = false;
    expected.identifier = "save";
    EXPECT_EQ(tree->node_accessibility(button), expected);
    // The widget gets the whole merged record each time, so what it shows never depends on the order of updates.
    EXPECT_EQ(calls_of("accessibility").size(), 3u);
    EXPECT_EQ(fake->applied[widget_of(button)], expected);

    // A later update without a role or flags keeps them.
    AccessibleProps relabel;
    relabel.label = "Save As";
    tree->set_accessibility(button, relabel);
    EXPECT_EQ(fake->applied[widget_of(button)].role, qel_core::tree::AccessibleRole::Heading);
    EXPECT_EQ(fake->applied[widget_of(button)].bits_a, 1);
    EXPECT_EQ(fake->applied[widget_of(button)].label, "Save As");

    // A node without a widget keeps its record and reaches no widget; a dead one is ignored.
    NodeId wrapper = build("qel.stack", false);
    calls.clear();
    tree->set_accessibility(wrapper, relabel);
    EXPECT_EQ(tree->node_accessibility(wrapper)->label, "Save As");
    EXPECT_TRUE(calls_of("accessibility").empty());
    tree->remove_node(button);
    tree->set_accessibility(button, relabel);
    EXPECT_FALSE(tree->node_accessibility(button));
}

// A canvas has no text of its own, so its snapshot shows the accessible value, or the label while
// there is no value.
TEST_F(GtkTreeTest, ACanvasShowsWhatItTellsAssistiveTechnology)
{
    using qel_core::tree::AccessibleProps;
    NodeId canvas = build("qel.canvas");
    AccessibleProps labelled;
    labelled.label = "Chart";
    tree->set_accessibility(canvas, labelled);
    EXPECT_EQ(tree->node_snapshot(canvas)->text, "Chart");
    AccessibleProps valued;
    valued.value_text = "42 %";
    tree->set_accessibility(canvas, valued);
    // The record now holds both the earlier label "Chart" and the value, and the value takes
    // precedence.
    EXPECT_EQ(tree->node_snapshot(canvas)->text, "42 %");
    // Other kinds keep their own text.
    NodeId label = build("qel.label");
    tree->set_accessibility(label, labelled);
    EXPECT_EQ(tree->node_snapshot(label)->text, "");
}

TEST_F(GtkTreeTest, AnnouncementsGoToTheToolkit)
{
    tree->announce("Download finished", qel_core::tree::AnnouncePriority::Urgent);
    ASSERT_EQ(fake->announced.size(), 1u);
    EXPECT_EQ(
        fake->announced[0], std::pair(std::string("Download finished"), qel_core::tree::AnnouncePriority::Urgent));
}

TEST_F(GtkTreeTest, FixedAnswersOfThisPlatform)
{
    EXPECT_EQ(tree->share_sheet_support(), FeatureSupport::None);
    EXPECT_TRUE(tree->transitions_settled());
    EXPECT_FALSE(tree->pop_native_navigation());
    EXPECT_EQ(tree->main_window_handle(), nullptr);
}

// A text field inside two layout-only wrappers, inside a container with a widget.
struct WrappedField {
    NodeId container, outer, inner, field;
};

// A wrapper without a widget can't receive key or focus events itself, so they are passed up from
// the node below it. The chain runs nearest first and ends at a node with a widget, at one with
// several children, or after sixteen wrappers.
TEST_F(GtkTreeTest, KeyAndFocusEventsReachTheWidgetlessWrappersAboveANodeAndNoFurther)
{
    // Attaches a separate column of nodes to the root on each call, so the second half starts with
    // a chain that the added label hasn't broken.
    auto wrapped = [&] {
        WrappedField w { build("qel.container"), build("qel.layout", false), build("qel.layout", false),
            build("qel.text_field") };
        tree->attach_child(root, w.container);
        tree->attach_child(w.container, w.outer);
        tree->attach_child(w.outer, w.inner);
        tree->attach_child(w.inner, w.field);
        return w;
    };
    WrappedField w = wrapped();
    EXPECT_EQ(tree->handler_chain(w.field), (std::vector<NodeId> { w.inner, w.outer }));
    EXPECT_TRUE(tree->handler_chain(w.container).empty()) << "the root has a widget";
    // A wrapper with a second child wraps neither.
    tree->attach_child(w.outer, build("qel.label"));
    // With two children, outer no longer stands for the field alone. The inner wrapper still does,
    // so the chain is cut short and not dropped.
    EXPECT_EQ(tree->handler_chain(w.field), std::vector<NodeId> { w.inner });

    // The focus flag follows the chain up and down to the widget.
    WrappedField v = wrapped();
    tree->set_focused(v.field, 1);
    for (NodeId node : { v.field, v.inner, v.outer })
        EXPECT_TRUE(tree->node_snapshot(node)->focused);
    EXPECT_FALSE(tree->node_snapshot(v.container)->focused);
    // Clearing the flag from the top of the chain reaches the field at the bottom, so a wrapper
    // and its field can't disagree about focus.
    tree->set_focused(v.outer, 0);
    for (NodeId node : { v.field, v.inner, v.outer })
        EXPECT_FALSE(tree->node_snapshot(node)->focused);

    // Chains stop at sixteen wrappers.
    NodeId deepest = build("qel.label");
    NodeId current = deepest;
    // Twenty wrappers, four more than the limit, so the length checked below comes from the cap
    // and not from running out of parents.
    for (int i = 0; i < 20; ++i) {
        NodeId wrapper = build("qel.layout", false);
        tree->attach_child(wrapper, current);
        current = wrapper;
    }
    tree->attach_child(root, current);
    EXPECT_EQ(tree->handler_chain(deepest).size(), 16u);
    tree->remove_node(v.field);
    EXPECT_TRUE(tree->handler_chain(v.field).empty());
}

// A link lets one node stand in for another. Resolving falls back to the node itself whenever
// there is no link, the target is dead or the node is dead, so callers always get an id to use.
TEST_F(GtkTreeTest, LinksResolveToLiveTargetsAndGoWithTheLinkedNode)
{
    NodeId piece = build("qel.button");
    NodeId wrapper = build("qel.layout", false);
    tree->attach_child(root, wrapper);
    tree->attach_child(wrapper, piece);

    // A node linked to itself records nothing.
    tree->link_nodes(piece, piece);
    EXPECT_EQ(tree->resolve_link(piece), piece);

    tree->link_nodes(piece, wrapper);
    EXPECT_EQ(tree->resolve_link(piece), wrapper);
    EXPECT_EQ(tree->resolve_link(wrapper), wrapper);

    // An id given through the link lands on the linked node.
    tree->set_node_id(tree->resolve_link(piece), "save:button");
    EXPECT_EQ(tree->node_id_text(wrapper), "save:button");
    EXPECT_EQ(tree->node_id_text(piece), std::nullopt);

    // A link to a node that went resolves to the node itself; dead ids record nothing.
    NodeId gone = build("qel.layout", false);
    NodeId other = build("qel.label");
    tree->link_nodes(other, gone);
    tree->remove_node(gone);
    EXPECT_EQ(tree->resolve_link(other), other);
    tree->link_nodes(gone, other);
    EXPECT_EQ(tree->resolve_link(gone), gone);

    // A linked node's link goes with it, though its target stays: its stale id resolves to itself.
    NodeId survivor = build("qel.label");
    // Replaces the link to the removed node with one to a living target, so a leftover entry for
    // other would be visible once other itself is removed.
    tree->link_nodes(other, survivor);
    ASSERT_EQ(tree->resolve_link(other), survivor);
    // Takes piece along as its child, so the last check is about a node that went together with
    // its link target.
    tree->remove_node(wrapper);
    tree->remove_node(other);
    EXPECT_EQ(tree->resolve_link(other), other);
    EXPECT_EQ(tree->resolve_link(piece), piece);
}

// A vertical scroll node filling the root, its content a 500 high container with a card at y 200 holding a label at
// (5, 100), and a layout-only wrapper around the label.
struct ScrollFixture {
    NodeId scroll, content, card, wrapper, label;
};

// The area to reveal is worked out in the coordinates of the scroll content and handed to the
// scroll node's widget. The answer is false, with no backend call, when no area can be found.
TEST_F(GtkTreeTest, ScrollRequestsRevealTheirAreaInTheScrollNodesWidget)
{
    ScrollFixture s;
    // The real ScrollLayout is used so that the content keeps its height of 500 inside a viewport
    // of 200 by 100; the targets at the far edge depend on that overflow.
    s.scroll
        = build("qel.scroll", true, std::make_shared<qel_core::layout::ScrollLayout>(qel_core::layout::Axis::Vertical));
    s.content = build("qel.container", true,
        std::make_shared<FixedLayout>(Size { 200, 500 }, std::vector<NodeFrame> { { 0, 200, 200, 200 } }));
    s.card = build("qel.container", true,
        std::make_shared<FixedLayout>(Size { 200, 200 }, std::vector<NodeFrame> { { 5, 100, 60, 20 } }));
    s.wrapper = build("qel.layout", false,
        std::make_shared<FixedLayout>(Size { 60, 20 }, std::vector<NodeFrame> { { 0, 0, 60, 20 } }));
    s.label = build("qel.label");
    tree->attach_child(root, s.scroll);
    tree->attach_child(s.scroll, s.content);
    tree->attach_child(s.content, s.card);
    tree->attach_child(s.card, s.wrapper);
    tree->attach_child(s.wrapper, s.label);
    tree->set_node_id(s.label, "row:7");
    tree->run_layout();
    int scroll_widget = widget_of(s.scroll);

    using qel_core::tree::ScrollTarget;
    struct Case {
        const char* name;
        NodeId node;
        ScrollTarget target;
        std::optional<Rect> revealed; // none: nothing scrolls and the answer is false
    };
    // Edges are one-unit areas just inside the content: 500 - 1 = 499 at the bottom and 200 - 1 =
    // 199 at the trailing side. A point becomes an area of the viewport's size, 200 by 100,
    // starting there.
    const Case cases[] = {
        { "top", s.scroll, { ScrollTarget::Top {} }, Rect { 0, 0, 1, 1 } },
        { "leading", s.scroll, { ScrollTarget::Leading {} }, Rect { 0, 0, 1, 1 } },
        { "bottom", s.scroll, { ScrollTarget::Bottom {} }, Rect { 0, 499, 1, 1 } },
        { "trailing", s.scroll, { ScrollTarget::Trailing {} }, Rect { 199, 0, 1, 1 } },
        { "point", s.scroll, { ScrollTarget::Point { 0, 120 } }, Rect { 0, 120, 200, 100 } },
        // Widgets on the way up add their origins: the card's (0, 200) to the label's (5, 100) in the card.
        { "id", s.content, { ScrollTarget::Id { "row:7" } }, Rect { 5, 300, 60, 20 } },
        { "id of nothing", s.scroll, { ScrollTarget::Id { "row:8" } }, std::nullopt },
        { "edge of a node that does not scroll", s.content, { ScrollTarget::Bottom {} }, std::nullopt },
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(tree->scroll_to(c.node, c.target, true), c.revealed.has_value()) << c.name;
        auto scrolled = calls_of("scroll");
        if (!c.revealed) {
            EXPECT_TRUE(scrolled.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(scrolled.size(), 1u) << c.name;
        EXPECT_EQ(scrolled[0].widget, scroll_widget) << c.name;
        EXPECT_EQ(scrolled[0].position, 1u) << c.name << ": animated as asked";
        EXPECT_EQ(scrolled[0].frame, *c.revealed) << c.name;
    }

    // The wrapper has no widget but does have a frame, and the label fills it, so the area is the
    // one found by the label's id: y 200 + 100 = 300.
    calls.clear();
    EXPECT_TRUE(tree->scroll_into_view(s.wrapper, false));
    ASSERT_EQ(calls_of("scroll").size(), 1u);
    EXPECT_EQ(calls_of("scroll")[0].frame, (Rect { 5, 300, 60, 20 }));
    EXPECT_EQ(calls_of("scroll")[0].position, 0u);
    // Outside any scroll node, or before a layout gave the node a frame, nothing scrolls.
    NodeId outside = build("qel.label");
    tree->attach_child(root, outside);
    tree->run_layout();
    // Attached after the last pass, so it lies inside the scroll node but has no frame yet. The
    // node outside has a frame but no scroll node above it.
    NodeId unplaced = build("qel.label");
    tree->attach_child(s.card, unplaced);
    calls.clear();
    EXPECT_FALSE(tree->scroll_into_view(outside, true));
    EXPECT_FALSE(tree->scroll_into_view(unplaced, true));
    tree->remove_node(s.label);
    EXPECT_FALSE(tree->scroll_into_view(s.label, true));
    EXPECT_TRUE(calls_of("scroll").empty());
}

// Builds an entry holding a plain item. Without an id the item shows in the menu but adds nothing
// to the tree's list of ids.
qel_core::tree::MenuEntry entry(std::string label, std::optional<std::string> id = std::nullopt)
{
    qel_core::tree::MenuItem item;
    item.label = std::move(label);
    item.id = std::move(id);
    return { item };
}

// Calls the menu function and reads the labels in order. std::get throws on an entry that isn't a
// plain item, so menus passed here must hold items alone.
std::vector<std::string> labels_of(const qel_core::tree::MenuFn& menu)
{
    std::vector<std::string> out;
    for (const auto& e : menu())
        out.push_back(std::get<qel_core::tree::MenuItem>(e.value).label);
    return out;
}

// The lookup climbs from the node through its parents and takes the first menu it meets, whether
// that was given as a function or as fixed entries.
TEST_F(GtkTreeTest, TheNearestMenuUpTheParentsAnswersForANode)
{
    auto warnings = std::make_shared<TreeWarnings>();
    qel::log::set_sink(warnings);
    // A widget-less group around a row with a label and a button.
    NodeId group = build("qel.layout", false);
    NodeId row = build("qel.container");
    NodeId label = build("qel.label");
    NodeId button = build("qel.button");
    tree->attach_child(root, group);
    tree->attach_child(group, row);
    tree->attach_child(row, label);
    tree->attach_child(row, button);
    EXPECT_FALSE(tree->menu_for_node(label));

    // A function given to the group lands on its first widget and on the group itself.
    tree->set_context_menu_fn(group, qel_core::tree::MenuFn([] { return std::vector { entry("Open") }; }));
    ASSERT_EQ(calls_of("menu_fn").size(), 1u);
    // The group has no widget, so the toolkit's menu is put on the row, the first widget below it.
    EXPECT_EQ(calls_of("menu_fn")[0].widget, widget_of(row));
    for (NodeId node : { group, row, label, button }) {
        auto menu = tree->menu_for_node(node);
        ASSERT_TRUE(menu);
        EXPECT_EQ(labels_of(*menu), std::vector<std::string> { "Open" });
    }

    // Fixed entries answer as a function yielding them, nearer than the group's; a button's own menu comes first.
    tree->set_context_menu(row, { entry("Copy", "row:copy"), entry("Delete", "row:delete") });
    tree->set_button_menu(button, qel_core::tree::MenuFn([] { return std::vector { entry("More") }; }));
    // Set after the button menu and nearer than the row's, yet it doesn't win: on a node with
    // both, the button's own menu is the one answered.
    tree->set_context_menu(button, { entry("Not this") });
    EXPECT_EQ(labels_of(*tree->menu_for_node(label)), (std::vector<std::string> { "Copy", "Delete" }));
    EXPECT_EQ(labels_of(*tree->menu_for_node(button)), std::vector<std::string> { "More" });
    // No entries take the menu away again.
    tree->set_context_menu(row, {});
    EXPECT_EQ(calls_of("menu_cleared").size(), 1u);
    // With the row's entries gone the climb goes on past the row and reaches the group's function
    // again.
    EXPECT_EQ(labels_of(*tree->menu_for_node(label)), std::vector<std::string> { "Open" });

    // A subtree without a widget gets nothing and says so, once per request.
    NodeId bare = build("qel.layout", false);
    tree->attach_child(root, bare);
    tree->set_context_menu_fn(bare, qel_core::tree::MenuFn([] { return std::vector { entry("Lost") }; }));
    tree->set_context_menu(bare, { entry("Lost") });
    qel::log::set_sink(nullptr);
    EXPECT_FALSE(tree->menu_for_node(bare));
    // The exact list also shows that none of the earlier requests warned, since the sink was set
    // at the start of the test.
    EXPECT_EQ(warnings->lines,
        (std::vector<std::string> { "context_menu_fn on a subtree with no native view — menu dropped",
            "context_menu on a subtree with no native view — menu dropped" }));
    tree->remove_node(group);
    EXPECT_FALSE(tree->menu_for_node(label));
}

// The ids listed are those mounted now, sorted, each once: a node's own id as it stands, and by family the items of the
// menu bar installed last and of the nodes' fixed context menus. What went with its node or its menu leaves the list.
TEST_F(GtkTreeTest, AppSettingsGoToTheToolkitUnchangedAndTheIdsMountedNowListSortedOnce)
{
    qel_core::tree::AppSetting setting { "gtk-font-name", std::string("Cantarell 13") };
    tree->set_app_setting(setting);
    EXPECT_EQ(fake->settings, std::vector { setting });

    NodeId tab = build("qel.label");
    NodeId plain = build("qel.label");
    NodeId twin = build("qel.label");
    for (NodeId node : { tab, plain, twin })
        tree->attach_child(root, node);
    // The second id replaces the first on the same node, so "tab:1" must not appear in the list.
    for (const char* id : { "tab:1", "tab:2" })
        tree->set_node_id(tab, id);
    tree->set_node_id(plain, "plain");
    tree->set_node_id(twin, "plain");
    tree->set_context_menu(plain, { entry("Copy Link", "link_copy:7") });
    tree->install_menu_bar({ entry("New Tab", "menu_new_tab"), entry("One", "menu_recent:1"), entry("Quit") });
    // The ids of menu items are cut at the colon, so "link_copy:7" lists as "link_copy" and
    // "menu_recent:1" as "menu_recent", while the node's own "tab:2" stays whole. Two nodes called
    // "plain" give one entry, and "Quit" has no id.
    EXPECT_EQ(
        tree->node_ids(), (std::vector<std::string> { "link_copy", "menu_new_tab", "menu_recent", "plain", "tab:2" }));

    tree->install_menu_bar({ entry("Find", "menu_find") });
    tree->remove_node(plain);
    // The second menu bar replaces the first one's ids, and "link_copy" left with the node that
    // carried the menu. "plain" stays because twin still has it.
    EXPECT_EQ(tree->node_ids(), (std::vector<std::string> { "menu_find", "plain", "tab:2" }));
    tree->remove_node(twin);
    tree->remove_node(tab);
    EXPECT_EQ(tree->node_ids(), (std::vector<std::string> { "menu_find" }));
}

// Input set on a layout-only node is attached to the widget found below it, with the wrapper's id
// passed along, so events come back for the node the caller named.
TEST_F(GtkTreeTest, InputReachesTheWidgetUnderAWrapperAndReportsForTheWrapper)
{
    auto warnings = std::make_shared<TreeWarnings>();
    qel::log::set_sink(warnings);
    NodeId wrapper = build("qel.layout", false);
    NodeId field = build("qel.text_field");
    tree->attach_child(root, wrapper);
    tree->attach_child(wrapper, field);
    tree->set_focusable(wrapper, 1);
    tree->enable_gesture(wrapper, qel_core::tree::GestureKind::Hover);
    for (const char* what : { "focusable", "gesture" }) {
        auto made = calls_of(what);
        ASSERT_EQ(made.size(), 1u) << what;
        EXPECT_EQ(made[0].widget, widget_of(field)) << what;
        // The id given to the backend is the wrapper's, even though the widget belongs to the
        // field.
        EXPECT_EQ(made[0].position, wrapper.word()) << what;
    }
    EXPECT_TRUE(warnings->lines.empty());

    // Nothing to reach: each says why; a tap on a button says what to use instead.
    NodeId bare = build("qel.layout", false);
    tree->attach_child(root, bare);
    tree->set_focusable(bare, 1);
    tree->enable_gesture(bare, qel_core::tree::GestureKind::Drag);
    tree->set_window_drag_region(bare, true);
    NodeId button = build("qel.button");
    tree->attach_child(root, button);
    tree->set_node_id(button, "save");
    tree->enable_gesture(button, qel_core::tree::GestureKind::Tap);
    qel::log::set_sink(nullptr);
    // Three requests on the bare node and the tap on the button, in that order. The requests on
    // the wrapper above warned about nothing.
    ASSERT_EQ(warnings->lines.size(), 4u);
    EXPECT_EQ(warnings->lines[0],
        "set_focusable found no native view under the target node — the piece will not join the focus order");
    EXPECT_EQ(warnings->lines[1],
        "enable_gesture(Drag) found no native view under the target node — the gesture will not fire natively "
        "(attach it to a piece with a native handle)");
    EXPECT_EQ(warnings->lines[2],
        "window_drag_region found no native view under the target node; give the region a piece with a native view "
        "(a background, a row)");
    EXPECT_EQ(warnings->lines[3],
        "tap gesture attached to native button NodeId { version: " + std::to_string(button.version)
            + ", index: " + std::to_string(button.index)
            + " } (id: Some(\"save\")): use .action(...) instead of .on_tap(...) or .on_tap_at(...). A separate "
              "gesture recognizer can delay pressed feedback and bypass native keyboard, accessibility, and disabled "
              "behavior");
    EXPECT_EQ(tree->gesture_target(bare, qel_core::tree::GestureKind::Drag), bare) << "the kind is still recorded";
}

// Window settings pass from the description through the tree to the backend, and requests aimed at
// a node reach its widget while the node lives.
TEST_F(GtkTreeTest, WindowDescriptionsAndWindowRequestsReachTheBackendForLiveNodesOnly)
{
    qel_spec::WindowSpec spec;
    spec.title = "Described";
    spec.default_width = 640;
    spec.default_height = 480;
    // The description holds this as a number; it reaches the backend as the boolean hidden.
    spec.start_hidden = 1;
    auto opened = tree->open_window(spec, qel_core::tree::WindowStyle::Application);
    ASSERT_EQ(opened.kind, WindowOpened::Kind::Opened);
    ASSERT_TRUE(fake->opened_with);
    EXPECT_EQ(fake->opened_with->title, "Described");
    EXPECT_TRUE(fake->opened_with->hidden);
    tree->run_layout();
    EXPECT_EQ(tree->node_frame(opened.root), (Rect { 0, 0, 640, 480 })) << "the window's root at the described size";

    NodeId label = build("qel.label");
    tree->attach_child(root, label);
    int widget = widget_of(label);
    // Sends one request of each kind, so the same set can be made for the living node and again
    // for its stale id.
    auto requests = [&](NodeId node) {
        tree->present_window(node, { qel_core::tree::WindowState::Maximized, false });
        tree->set_cursor(node, qel_core::tree::Cursor { qel_core::tree::CursorShape::Pointer });
        tree->focus_node(node, true);
        tree->set_window_drag_region(node, true);
    };
    requests(label);
    for (const char* what : { "present", "cursor", "focus", "drag_region" }) {
        auto made = calls_of(what);
        ASSERT_EQ(made.size(), 1u) << what;
        EXPECT_EQ(made[0].widget, widget) << what;
    }
    tree->remove_node(label);
    // The id is stale now. The requests must neither fail nor reach the backend, so the counts
    // below stay at the one call made before the removal.
    requests(label);
    for (const char* what : { "present", "cursor", "focus", "drag_region" })
        EXPECT_EQ(calls_of(what).size(), 1u) << what;
}

} // namespace
