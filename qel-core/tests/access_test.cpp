/*
 * Checks how code reaches the tree installed on its thread, and that RecordingTree answers as the
 * other tests expect. Most cases run on a fresh thread, because the tree, the queue of events and
 * the deferred work belong to a thread's core state and would carry over between tests. Many arm
 * an action with during_next, which runs inside a tree operation while the tree is held; that is
 * how they produce nested access, deferral and the order of pump and flush.
 */
#include "core_state.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/runtime.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::tree;
using namespace qel_core::testing;

namespace {

// Turns a qel::Panic into its text, so a test can compare the message. An empty result means the
// body finished; other exceptions pass through.
std::optional<std::string> panic_text(auto&& body)
{
    try {
        body();
    } catch (const qel::Panic& panic) {
        return panic.text();
    }
    return std::nullopt;
}

// A node built through its kind takes that kind's values (and the tweak every kind takes), never another kind's.
template<typename K, typename V>
concept Sendable = requires(KindNode<K> node, V value)
{
    send_value(node, std::move(value), uint8_t(0));
};
// These run at compile time. The negative ones matter most: if send_value lost its constraint,
// mixed kinds would compile and the build would stop here.
static_assert(Sendable<kinds::Label, LabelValue>);
static_assert(Sendable<kinds::Button, WidgetTweak>);
static_assert(Sendable<kinds::TextField, TextFieldValue> && Sendable<kinds::TextField, TextFieldChange>);
static_assert(!Sendable<kinds::Button, LabelValue>);
static_assert(!Sendable<kinds::TextArea, TextFieldValue>);
static_assert(!Sendable<kinds::Divider, bool>);

// A tree that tells when it is destroyed.
struct CountingTree final : NativeTreeDefaults {
    explicit CountingTree(int& destroyed)
        : destroyed(destroyed)
    { }
    // The count lives outside the tree, since nothing inside it can be read once it has been
    // destroyed.
    ~CountingTree() override { ++destroyed; }
    int& destroyed;
};

} // namespace

// Follows one operation through its end: the operation completes, the pump starts because the
// state is dirty, its first tree access flushes the closure, and only then does the event reach
// the handler.
TEST(TreeAccess, OperationThenPumpWhenDirtyThenFlush)
{
    auto failure = on_fresh_thread([] {
        RecordingTree& tree = install_recording_tree();
        NodeId button = tree.add("qel.button");
        std::vector<std::string> order;
        tree.node(button)->handlers.push_back(NodeHandler([&](const NodeEventValue&) { order.push_back("handler"); }));
        // Taken before the operation, so the checks below can tell whether a pump has begun since.
        uint64_t passes = pump_pass();
        tree.during_next("set_node_id", [&] {
            // The tree is held: the event waits for the pump and the closure for the flush.
            deliver_native_event(button.word(), event::Activate {});
            run_or_defer([&] {
                // The pump had started: the flush belongs to the first tree access of its dispatch.
                EXPECT_EQ(pump_pass(), passes + 1);
                order.push_back("deferred");
            });
            // Still inside the operation: the event has marked the state dirty but no pump has
            // started.
            EXPECT_EQ(pump_pass(), passes);
            EXPECT_TRUE(core_state_app().dirty);
            order.push_back("operation");
        });
        tree_set_node_id(button, "ok");
        EXPECT_EQ(order, (std::vector<std::string> { "operation", "deferred", "handler" }));
        EXPECT_FALSE(core_state_app().dirty);
        // The armed action ran before the id was stored, so this shows that the operation still
        // finished its own work.
        EXPECT_EQ(tree.node(button)->id, "ok");
    });
    // The message is streamed only when the check fails, so the optional is not read while it is
    // empty.
    EXPECT_FALSE(failure) << *failure;
}

// Separates the two ways of access: an operation stops without a tree, while a try read just
// answers nothing.
TEST(TreeAccess, NoTreeInstalledStops)
{
    auto failure = on_fresh_thread([] {
        EXPECT_FALSE(is_tree_installed());
        EXPECT_EQ(panic_text([] { tree_contains(NodeId { 1, 1 }); }), "qel: no tree installed on this thread");
        // Events may be delivered before a tree exists; they wait in the queue.
        EXPECT_FALSE(try_node_id_text(NodeId { 1, 1 }.word()));
    });
    EXPECT_FALSE(failure) << *failure;
}

TEST(TreeAccess, WorkRequestedWhileBorrowedIsDeferredNeverReentrant)
{
    auto failure = on_fresh_thread([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.label");
        std::vector<std::string> order;

        // Outside any access the closure runs before run_or_defer returns.
        run_or_defer([&] { order.push_back("now"); });
        EXPECT_EQ(order, (std::vector<std::string> { "now" }));

        // A tree operation from inside an operation is a conflicting use.
        tree.during_next("contains", [&] {
            EXPECT_TRUE(is_tree_installed());
            // Nested use must stop instead of running, because the outer operation is still
            // working on the same tree. The try reads below answer empty in the same situation.
            EXPECT_EQ(panic_text([&] { tree_child_count(node); }), "already borrowed");
            EXPECT_FALSE(try_node_id_text(node.word()));
            EXPECT_FALSE(tree_system_palette());
        });
        tree_contains(node);

        // A deferred closure that runs an operation deferring more work: the inner flush runs it before the outer
        // flush moves on.
        order.clear();
        tree.during_next("first_child", [&] {
            run_or_defer([&] {
                order.push_back("a");
                // Armed from inside a deferred closure, when the tree is free again, so the
                // child_count call below is a full operation with its own flush.
                tree.during_next("child_count", [&] { run_or_defer([&] { order.push_back("inner"); }); });
                tree_child_count(node);
                order.push_back("a-done");
            });
            run_or_defer([&] { order.push_back("b"); });
        });
        tree_first_child(node);
        // "inner" comes before "a-done" because child_count flushes before it returns to the first
        // closure; "b" waits until that closure is finished.
        EXPECT_EQ(order, (std::vector<std::string> { "a", "inner", "a-done", "b" }));
    });
    EXPECT_FALSE(failure) << *failure;
}

// A panic in deferred work is caught and logged as one warning, and the reactive runtime is reset
// so that later work does not start inside a batch nobody will close.
TEST(TreeAccess, ContainedDeferredPanicResetsRuntime)
{
    auto failure = on_fresh_thread([] {
        install_recording_tree();
        LogCapture logs;
        // Left open on purpose: without a reset the depth would still be 1 at the end.
        qel_reactive::batch_begin();
        run_or_defer([] { qel::panic("boom"); });
        auto records = logs.records();
        // Stops the body here if the count is wrong, since the next lines index the first record.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, qel::log::Level::Warn);
        EXPECT_NE(records[0].message.find("boom"), std::string::npos);
        // The reset closed the batch that was left open.
        auto depth = [] { return qel_reactive::runtime_tls_app().borrow()->batch_depth; };
        EXPECT_EQ(depth(), 0u);
    });
    EXPECT_FALSE(failure) << *failure;
}

TEST(TreeAccess, InstallingAgainDestroysTheFirstTree)
{
    auto failure = on_fresh_thread([] {
        int destroyed = 0;
        int navigation_resets = 0;
        install_tree(std::make_unique<CountingTree>(destroyed));
        // Set after the first install, so the count of 1 below comes from the second install
        // alone.
        core_state_app().modules.nav_reset = qel::SharedFn<void()>([&] { ++navigation_resets; });
        install_tree(std::make_unique<CountingTree>(destroyed));
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(navigation_resets, 1);
    });
    EXPECT_FALSE(failure) << *failure;
}

// The snapshot answer has two levels: the outer one tells whether the node could be read, the
// inner one whether it has any text.
TEST(TreeAccess, NonStoppingReads)
{
    auto failure = on_fresh_thread([] {
        RecordingTree& tree = install_recording_tree();
        NodeId labelled = tree.add("qel.label");
        NodeId texted = tree.add("qel.label");
        NodeId bare = tree.add("qel.label");
        tree.node(labelled)->accessibility.label = "Close";
        tree.node(labelled)->text = "x";
        tree.node(texted)->text = "Hello";
        tree.node(bare)->id = "bare";
        // The accessible label wins over the node's own text "x".
        EXPECT_EQ(try_node_snapshot(labelled.word()), std::optional<std::optional<std::string>>("Close"));
        EXPECT_EQ(try_node_snapshot(texted.word()), std::optional<std::optional<std::string>>("Hello"));
        // Constructing in place gives a present outer value with an empty inner one: the node is
        // alive but has neither label nor text.
        EXPECT_EQ(try_node_snapshot(bare.word()), std::optional<std::optional<std::string>>(std::in_place));
        EXPECT_EQ(try_node_id_text(bare.word()), "bare");
        // A live node without an id reads the same as the removed one further down.
        EXPECT_EQ(try_node_id_text(texted.word()), std::nullopt);
        tree_remove_node(bare);
        EXPECT_EQ(try_node_id_text(bare.word()), std::nullopt);
    });
    EXPECT_FALSE(failure) << *failure;
}

// While capturing, an opened address goes to the recorder and must not reach the tree; once
// capturing ends, offers are refused and the tree receives it.
TEST(TreeAccess, OpenUrlGoesToTheRecorderWhileCapturing)
{
    auto failure = on_fresh_thread([] {
        RecordingTree& tree = install_recording_tree();
        conformance::set_url_capture(true);
        open_url_externally("https://a.example/");
        EXPECT_TRUE(tree.opened_uris().empty());
        EXPECT_EQ(conformance::captured_urls(), (std::vector<std::string> { "https://a.example/" }));
        conformance::set_url_capture(false);
        EXPECT_FALSE(conformance::offer_opened_url("x"));
        open_url_externally("https://b.example/");
        EXPECT_EQ(tree.opened_uris(), (std::vector<std::string> { "https://b.example/" }));
    });
    EXPECT_FALSE(failure) << *failure;
}

// A text field receives typed text as a value without an event. A kind that holds no text gets a
// named event instead and no value.
TEST(TreeOps, TypeTextSetsTextKindsAndSynthesizesForOthers)
{
    auto failure = on_fresh_thread([] {
        RecordingTree& tree = install_recording_tree();
        NodeId field = tree.add("qel.text_field");
        NodeId button = tree.add("qel.button");
        std::vector<NodeEventValue> seen;
        tree.node(field)->handlers.push_back(NodeHandler([&](const NodeEventValue& v) { seen.push_back(v); }));
        tree.node(button)->handlers.push_back(NodeHandler([&](const NodeEventValue& v) { seen.push_back(v); }));

        tree_type_text(field, "abc");
        ASSERT_EQ(tree.node(field)->values.size(), 1u);
        // The outer parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((tree.node(field)->kind_values<kinds::TextField, TextFieldValue>()[0]->text), "abc");
        EXPECT_TRUE(seen.empty());

        tree_type_text(button, "xyz");
        EXPECT_TRUE(tree.node(button)->values.empty());
        ASSERT_EQ(seen.size(), 1u);
        auto& named = std::get<event::Named>(seen[0]);
        EXPECT_EQ(named.name, "qel:synthesized-text");
        EXPECT_EQ(named.value, "xyz");
    });
    EXPECT_FALSE(failure) << *failure;
}

TEST(TreeOps, FixedSequencesAndComputedAnswers)
{
    auto failure = on_fresh_thread([] {
        RecordingTree& tree = install_recording_tree();
        NodeId root = tree.add("qel.container");
        tree_add_root(root);
        // The root is registered but has no frame yet, so no size is known.
        EXPECT_EQ(tree_main_root_size(), std::nullopt);
        EXPECT_EQ(tree_content_height(root), 0.0);
        NodeId child = tree.add("qel.label", root);
        // A child without a frame adds nothing to the height.
        EXPECT_EQ(tree_content_height(root), 0.0);
        tree.set_frame(child, { 0, 10, 50, 30 });
        tree.set_frame(root, { 0, 0, 300, 200 });
        // The child starts at 10 and is 30 high, so the content ends at 40, although the root's
        // frame is 200 high.
        EXPECT_EQ(tree_content_height(root), 40.0);
        EXPECT_EQ(tree_main_root_size(), (layout::Size { 300, 200 }));
        EXPECT_EQ(tree_find_by_id({}), std::nullopt);

        tree.clear_calls();
        tree_set_value_and_invalidate(child, qel::ErasedBox::of(1.5));
        // The whole log is compared, so an added, missing or reordered step fails: the value must
        // be in place before the redraw and layout requests.
        EXPECT_EQ(
            tree.calls(), (std::vector<std::string> { "set_value", "invalidate", "request_layout", "run_layout" }));
        tree.clear_calls();
        // No list is installed on the child, so neither call has a cell to measure; the check is
        // that both return.
        tree_list_measure_row(child, 3, 0);
        tree_list_measure_row(child, 3, 1);
        tree_remove_root(root);
        // The operation removes the nodes as well, whereas RecordingTree::remove_root alone only
        // takes the root off the list.
        EXPECT_FALSE(tree.node(root));
        EXPECT_TRUE(tree.roots().empty());
    });
    EXPECT_FALSE(failure) << *failure;
}

TEST(TreeOps, CaptureCapabilities)
{
    auto failure = on_fresh_thread([] {
        auto owned = std::make_unique<RecordingTree>();
        // Must be set before the first question, because the answer is cached. The level is the
        // only difference from the second thread below, where all three capabilities hold.
        owned->set_support(Feature::CanvasBitmap, FeatureSupport::None);
        // Stays valid after the move, which passes on ownership but leaves the tree at its
        // address.
        RecordingTree& tree = *owned;
        install_tree(std::move(owned));
        auto caps = tree_capture_capabilities();
        ASSERT_TRUE(caps);
        EXPECT_EQ(*caps, (CaptureCapabilities { false, true, false }));
        // Two questions are enough to fill the three fields.
        EXPECT_EQ(std::count(tree.calls().begin(), tree.calls().end(), "supports"), 2);
        // Cached: the tree is not asked again.
        tree.clear_calls();
        tree_capture_capabilities();
        EXPECT_TRUE(tree.calls().empty());
    });
    EXPECT_FALSE(failure) << *failure;
    // A second thread is needed because the first one keeps its cached answer.
    failure = on_fresh_thread([] {
        install_recording_tree();
        EXPECT_EQ(tree_capture_capabilities(), (CaptureCapabilities { true, true, true }));
    });
    EXPECT_FALSE(failure) << *failure;
}

// The handler is registered for a kind, not a single node. It answers the length of its arguments,
// 4 for "abcd"; an unregistered name or a dead node gives no answer.
TEST(TreeAccess, PieceOperations)
{
    auto failure = on_fresh_thread([] {
        RecordingTree& tree = install_recording_tree();
        NodeId view = tree.add("qel.piece.webview");
        register_piece_op("qel.piece.webview", "eval",
            PieceOpHandler([](NodeId, std::string_view args, qel::ErasedBox) { return uint64_t(args.size()); }));
        EXPECT_EQ(invoke_piece_op(view, "eval", "abcd", {}), 4u);
        EXPECT_EQ(invoke_piece_op(view, "other", "", {}), std::nullopt);
        EXPECT_EQ(invoke_piece_op(NodeId { 9, 9 }, "eval", "", {}), std::nullopt);
    });
    EXPECT_FALSE(failure) << *failure;
}

TEST(Features, NamesFollowTheCodes)
{
    struct Case {
        Feature feature;
        std::string_view name;
    };
    // The last two cases lie outside the known codes: feature_count is the first number past them,
    // and both must give a name instead of reading beyond the table.
    for (Case c :
        { Case { Feature::SearchField, "SearchField" }, Case { Feature::ListSwipeActions, "ListSwipeActions" },
            Case { Feature::Announce, "Announce" }, Case { Feature::ShareActions, "ShareActions" },
            Case { Feature(feature_count), "Unknown" }, Case { Feature(255), "Unknown" } })
        EXPECT_EQ(feature_name(c.feature), c.name) << int(c.feature);
}

TEST(RecordingTree, SupportsAnswersLikeTheGtkBackend)
{
    RecordingTree tree;
    struct Case {
        Feature feature;
        FeatureSupport level;
    };
    for (Case c :
        { Case { Feature::SearchField, FeatureSupport::Native }, Case { Feature::NavReorder, FeatureSupport::Partial },
            Case { Feature::NavRepresent, FeatureSupport::None }, Case { Feature::Announce, FeatureSupport::None },
            Case { Feature::Monitors, FeatureSupport::Native }, Case { Feature::ShareActions, FeatureSupport::None },
            Case { Feature(255), FeatureSupport::None } })
        EXPECT_EQ(tree.supports(c.feature), c.level) << int(c.feature);
    // A level set by the test replaces the GTK answer, which was None for this feature in the
    // cases above.
    tree.set_support(Feature::NavRepresent, FeatureSupport::Partial);
    EXPECT_EQ(tree.supports(Feature::NavRepresent), FeatureSupport::Partial);
    // Announcements follow their own feature, not the snapshot's.
    tree.set_support(Feature::Snapshot, FeatureSupport::Native);
    EXPECT_EQ(tree.announce_supported(), FeatureSupport::None);
    tree.set_support(Feature::Announce, FeatureSupport::Native);
    EXPECT_EQ(tree.announce_supported(), FeatureSupport::Native);
    EXPECT_EQ(tree.share_sheet_support(), FeatureSupport::None);
    // With no support for share sheets, presenting one answers 0.
    EXPECT_EQ(tree.present_share_sheet({ "t", "b", {}, std::nullopt, 0 }, {}), 0u);
    EXPECT_TRUE(tree.transitions_settled());
    EXPECT_FALSE(tree.pop_native_navigation());
    EXPECT_TRUE(tree.grouped_windows(NodeId {}).empty());
}

TEST(RecordingTree, DeadIdsAnswerEmptyAndAttachStops)
{
    RecordingTree tree;
    NodeId a = tree.add("qel.container");
    tree.remove_node(a);
    NodeId b = tree.add("qel.container");
    // Equal slots make the checks below meaningful: the old id must not reach the node that now
    // lives there.
    EXPECT_EQ(a.index, b.index); // the slot was reused, the old id stays dead
    EXPECT_FALSE(tree.contains(a));
    EXPECT_EQ(tree.child_count(a), 0u);
    EXPECT_EQ(tree.node_kind(a), std::nullopt);
    // Each call has one dead id, in turn the parent and the child, so each message is checked on
    // its own.
    EXPECT_EQ(panic_text([&] { tree.attach_child(a, b); }), "attach to missing parent");
    EXPECT_EQ(panic_text([&] { tree.attach_child(b, a); }), "attach missing child");
}

// Reading a kind's values off a node of another kind stops, so a test cannot pass on values it never looked at.
TEST(RecordingTree, AKindsValuesAreReadOnlyFromANodeOfThatKind)
{
    RecordingTree tree;
    NodeId label = tree.add("qel.label");
    tree.set_value(label, qel::ErasedBox::of(LabelValue { LabelValue::Text { "shown" } }), 0);
    ASSERT_EQ((tree.node(label)->kind_values<kinds::Label, LabelValue>().size()), 1u);
    // The mismatch stops even though the node holds a value, so reading the wrong kind cannot pass
    // as an empty list.
    EXPECT_EQ(panic_text([&] { tree.node(label)->kind_values<kinds::Button, ButtonValue>(); }),
        "recording tree: a qel.label node read as qel.button");
    EXPECT_EQ(panic_text([&] { tree.node(label)->visit_kind_values<kinds::Toggle>([](const auto&) {}); }),
        "recording tree: a qel.label node read as qel.toggle");
}

// Covers use during a thread's shutdown: deferred work is dropped without running, queries answer
// as if no tree were there, and an operation stops with a message that differs from the one for a
// missing tree.
TEST(TreeAccess, AfterTheCoreStateIsDestroyed)
{
    auto failure = on_fresh_thread([] {
        install_recording_tree();
        core_state_destroy();
        bool ran = false;
        run_or_defer([&] { ran = true; });
        EXPECT_FALSE(ran);
        EXPECT_FALSE(is_tree_installed());
        EXPECT_FALSE(try_node_id_text(NodeId { 1, 1 }.word()));
        EXPECT_EQ(panic_text([] {
            tree_contains(NodeId { 1, 1 });
        }),
            "qel: the thread's core state was used after it was destroyed");
    });
    EXPECT_FALSE(failure) << *failure;
}
