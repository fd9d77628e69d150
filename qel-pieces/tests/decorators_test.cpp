/*
 * Checks what the decorators chained onto a leaf piece do to the node tree, by building each chain
 * under a root node inside a recording or capturing fake tree. The build returns a node id. A test
 * then changes a signal with set_and_flush, injects an event or calls a captured provider, and
 * reads the node's fields or the names of the recorded tree calls. Call counts are checked beside
 * values, so a redundant update fails even when the final state is right. Several tests build
 * under a child owner and dispose it, to show that handlers, menu actions and drag or drop
 * callbacks end with that owner.
 */
#include "test_kinds.hpp"

#include "qel_core/menu.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/node_registry.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
using qel_core::testing::RecordingTree;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// Keyed family shared by the id tests: a key is appended after a colon, so key 4 gives
// "history_row:4", while the family's own id is plain "history_row".
const IdDeclaration history_row_family { "history_row", "wayvane", "2.0.0",
    qel_core::conformance::DeclarationKind::Keyed, {} };

// Counts over the whole recording, so calls made while the piece was built are included. Tests
// therefore compare running totals, or take a count first and look at the difference.
long count_calls(const RecordingTree& tree, std::string_view op)
{
    return std::count(tree.calls().begin(), tree.calls().end(), op);
}

// Flattens a transfer into its type, a space and its bytes as text, so two transfers can be
// compared as strings. A missing payload, or one without exactly one item holding exactly one
// representation, gives "none" and shows up as a plain mismatch.
std::string transfer_text(const tree::EventData& data)
{
    const qel_spec::TransferPayload* payload = transfer_of(data);
    // The order matters: the pointer is tested before the size, and the size before element 0 is
    // read.
    if (!payload || payload->size() != 1 || (*payload)[0].representations.size() != 1)
        return "none";
    const qel_spec::Representation& representation = (*payload)[0].representations[0];
    return representation.mime_type + " " + std::string(representation.data->begin(), representation.data->end());
}

} // namespace

// The id function reads the key signal, so a changed key rewrites the id on the node that already
// exists, without a new build.
TEST(IdentityDecorators, AKeyedIdIsSetWhenItsKeyChangesOnly)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        auto key = qel_reactive::create_signal<uint64_t>(4);
        NodeId node = leaf()
                          .element_id_fn([key] { return std::string(keyed_id(history_row_family, key.get()).view()); })
                          .padding(2)
                          .build(root);
        // The id was attached before the padding, and the padding wraps the leaf in a node of its
        // own. The build returns that outer node, so the id has to be looked for on its first
        // child.
        NodeId kind = tree.node(node)->children.at(0);
        EXPECT_EQ(tree.node(kind)->id, "history_row:4");
        set_and_flush(key, 9);
        EXPECT_EQ(tree.node(kind)->id, "history_row:9");
        // Writing the value the signal already holds must not reach the tree. The two counted
        // calls are the id for 4 at build and the id for 9 after the first change.
        set_and_flush(key, 9);
        EXPECT_EQ(count_calls(tree, "set_node_id"), 2);
    });
}

TEST(IdentityDecorators, TheLaterOfTwoFixedIdsIsKept)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        NodeId node = leaf()
                          .element_id(keyed_id(history_row_family, "a"))
                          .element_id(element_id_of(history_row_family))
                          .build(root);
        // The second call replaces the first whatever the form of the ids: here a keyed id gives
        // way to the family's plain one.
        EXPECT_EQ(tree.node(node)->id, "history_row");
    });
}

// The description function supplies a localized label, a fixed text, a role and a computed
// selection. The build must combine them into one accessibility update, and afterwards a change in
// any computed part must send one more.
TEST(IdentityDecorators, AccessibilityDescriptionsApplyOnceAndFollowTheirComputedParts)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        // Sets the starting locale, so the expected "Cancel" does not depend on which locale was
        // current before.
        qel_localization::set_locale_tag("en");
        auto selected = qel_reactive::create_signal(false);
        NodeId node = leaf()
                          .accessibility_description([selected] {
                              AccessibilityDescription description = AccessibilityDescription {}.accessible_label(
                                  qel_localization_ui::localized_text_new("qel_cancel"));
                              description.description = qel_core::text_fixed("fixed");
                              description.base.role = tree::AccessibleRole::Button;
                              // Handing over a function instead of the present value is what lets
                              // a later change of the signal reach the node; a plain bool would
                              // stay at false.
                              description.selected = qel::SharedFn<bool()>([selected] { return selected.get(); });
                              return description;
                          })
                          .build(root);
        const tree::AccessibleProps& props = tree.node(node)->accessibility;
        EXPECT_EQ(props.label, "Cancel");
        EXPECT_EQ(props.description, "fixed");
        EXPECT_EQ(props.role, tree::AccessibleRole::Button);
        EXPECT_EQ(props.tristate, false);
        EXPECT_EQ(count_calls(tree, "set_accessibility"), 1);

        // The locale is not a signal written through set_and_flush, so the reactive turn is run by
        // hand. The label must change language while the fixed description stays as it was.
        qel_localization::set_locale_tag("fr");
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(tree.node(node)->accessibility.label, "Annuler");
        EXPECT_EQ(tree.node(node)->accessibility.description, "fixed");
        set_and_flush(selected, true);
        EXPECT_EQ(tree.node(node)->accessibility.tristate, true);
        // One call at build, one for the locale and one for the selection: 1 + 1 + 1 = 3. A higher
        // total would mean that a single change sent its parts separately.
        EXPECT_EQ(count_calls(tree, "set_accessibility"), 3);
    });
}

TEST(IdentityDecorators, AHiddenDescriptionMakesOneUpdateWithoutTexts)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        NodeId node = leaf()
                          .accessibility_description([] {
                              AccessibilityDescription description;
                              description.base.bits_a = 1;
                              return description;
                          })
                          .build(root);
        // Comparing the whole value with a default one that differs only in bits_a catches a
        // label, description or role that the decorator might add by itself.
        tree::AccessibleProps hidden;
        hidden.bits_a = 1;
        EXPECT_EQ(tree.node(node)->accessibility, hidden);
        EXPECT_EQ(count_calls(tree, "set_accessibility"), 1);
    });
}

// A row node can be given another row to show. When the slot changes, the id, the reported key and
// the shared number must all move to the new row together.
TEST(IdentityDecorators, ARowIdFollowsTheRowItShows)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        auto slot = qel_reactive::create_signal(RowSlot { 7, 0 });
        auto number = std::make_shared<double>(0);
        std::vector<uint64_t> handled;
        // The binding starts with key 7, the same key the slot holds, so the build has no change
        // of row to report and the handler list stays empty.
        RowBinding binding { slot, 7, number, [&](uint64_t key) { handled.push_back(key); },
            qel::SharedFn<std::optional<std::string>(uint64_t)>([](uint64_t key) -> std::optional<std::string> {
                if (key == 7)
                    return std::nullopt; // not a current row
                return "row:" + std::to_string(key);
            }) };
        NodeId node = leaf().row_id(std::move(binding)).build(root);
        // A nullopt from the id function leaves the node with no id at all.
        EXPECT_FALSE(tree.node(node)->id);
        EXPECT_TRUE(handled.empty());
        // Key 8 differs from the bound key 7, so the handler receives 8 and the id becomes
        // "row:8". The slot's second field, 3, is written to the shared number as 3.0.
        set_and_flush(slot, RowSlot { 8, 3 });
        EXPECT_EQ(tree.node(node)->id, "row:8");
        EXPECT_EQ(handled, std::vector<uint64_t> { 8 });
        EXPECT_EQ(*number, 3.0);
    });
}

TEST(BehaviourDecorators, TapHoverAndKeysReachTheirHandlers)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        std::vector<std::string> log;
        auto hovered = qel_reactive::create_signal(false);
        NodeId node = leaf()
                          .on_tap_at([&](double x, double y) { log.push_back("tap " + std::to_string(int(x + y))); })
                          .on_hover(hovered)
                          .build(root);
        // Both decorators must register on the one node that the build returned; neither gesture
        // may replace the other.
        EXPECT_TRUE(tree.node(node)->gestures.contains(tree::GestureKind::Tap));
        EXPECT_TRUE(tree.node(node)->gestures.contains(tree::GestureKind::Hover));
        // The handler adds the coordinates, 1 + 2, which gives the "tap 3" expected in the log
        // below.
        qel_core::testing::inject_event(node, event::Tap { 1, 2 });
        // Pointer motion over the node turns the bound signal on, and only the leave event turns
        // it off. The signal is read directly, so no reactive turn is needed in between.
        qel_core::testing::inject_event(node, event::Hover { 1, 1, qel_core::tree::HoverPhase::Motion });
        EXPECT_TRUE(hovered.get_untracked());
        qel_core::testing::inject_event(node, event::Hover { 1, 1, qel_core::tree::HoverPhase::Leave });
        EXPECT_FALSE(hovered.get_untracked());
        EXPECT_EQ(log, std::vector<std::string> { "tap 3" });

        // Keys on a layout-only node: it and the native view below it take keys.
        std::vector<std::string> keys;
        NodeId padded = leaf().padding(2).on_key([&](const event::Key& key) { keys.push_back(key.name); }).build(root);
        NodeId inner = tree.node(padded)->children.at(0);
        EXPECT_TRUE(qel_spec::is_key_node(padded));
        EXPECT_TRUE(qel_spec::is_key_node(inner));
        // The handler was attached outside the padding, yet an event sent to the inner node
        // reaches it, and exactly once although both nodes take keys.
        qel_core::testing::inject_event(inner, event::Key { "Escape", std::nullopt, {} });
        EXPECT_EQ(keys, std::vector<std::string> { "Escape" });
    });
}

// The binding works both ways: the wanted signal produces focus requests, and focus events from
// the tree are reported back. It has to remember whether the node has the focus, so that it asks
// only when the wanted state and the real one differ.
TEST(BehaviourDecorators, FocusBindingMovesTheFocusThroughTheMainLoop)
{
    qel_core::testing::install_queue_posters();
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        // Drops work left in the queues, so that draining them later runs only what this test
        // posted.
        qel_core::testing::clear_queues();
        auto wanted = qel_reactive::create_signal(false);
        std::vector<bool> reported;
        NodeId node
            = leaf()
                  .bind_focus([wanted] { return wanted.get(); }, [&](bool focused) { reported.push_back(focused); })
                  .build(root);
        // Requests are posted to the main queue and not made during the flush, so the queue must
        // be drained before counting. The result is a running total: an unchanged number means
        // that nothing was asked for.
        auto focus_requests = [&] {
            qel_core::testing::drain_main_queue();
            return count_calls(tree, "focus_node");
        };
        EXPECT_EQ(focus_requests(), 0); // false at build posts nothing
        set_and_flush(wanted, true);
        EXPECT_EQ(focus_requests(), 1);
        // Plays the tree's answer to the request. Without this event the binding would not know
        // that the node has the focus, and the next change to false would have nothing to give up.
        qel_core::testing::inject_event(node, event::Focus { 1 });
        set_and_flush(wanted, false);
        // Giving up the focus goes through the same focus_node call as taking it, which brings the
        // total to 2.
        EXPECT_EQ(focus_requests(), 2);
        qel_core::testing::inject_event(node, event::Focus { 0 });

        // The user focuses the node: reported back; wanting it now asks for nothing, since the node has it.
        qel_core::testing::inject_event(node, event::Focus { 1 });
        set_and_flush(wanted, true);
        EXPECT_EQ(focus_requests(), 2);
        // Losing it by itself: not wanting it any more asks for nothing either.
        qel_core::testing::inject_event(node, event::Focus { 0 });
        set_and_flush(wanted, false);
        EXPECT_EQ(focus_requests(), 2);
        // One report for each of the four injected events, including the two that merely answer
        // the binding's own requests.
        EXPECT_EQ(reported, (std::vector<bool> { true, false, true, false }));
    });
}

TEST(BehaviourDecorators, ABackHandlerLivesWithItsOwner)
{
    with_recording_tree([](RecordingTree&, NodeId root) {
        int went_back = 0;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        // Building inside with_owner ties the back handler to this owner, which is what lets the
        // disposal below remove it.
        qel_reactive::with_owner(owner, [&] { leaf().on_back([] { return true; }, [&] { ++went_back; }).build(root); });
        EXPECT_TRUE(qel_core::nav::dispatch_back());
        EXPECT_EQ(went_back, 1);
        qel_reactive::dispose_owner(owner);
        // With the owner gone nobody handles the back request, so the dispatch returns false and
        // the counter stays at 1.
        EXPECT_FALSE(qel_core::nav::dispatch_back());
        EXPECT_EQ(went_back, 1);
    });
}

TEST(BehaviourDecorators, DestructiveFramelessAndCompactAskTheWidget)
{
    with_capturing_tree([](CapturingTree& tree, NodeId root) {
        // Copies the tweaks stored on the node for the leaf's kind, so that they can be compared
        // by value and not by pointer.
        auto tweaks = [&](NodeId node) {
            std::vector<WidgetTweak> found;
            for (const WidgetTweak* tweak : tree.node(node)->kind_values<TestLeafKind, WidgetTweak>())
                found.push_back(*tweak);
            return found;
        };
        NodeId red = leaf().destructive(true).build(root);
        EXPECT_EQ(tweaks(red), (std::vector<WidgetTweak> { { "destructive-action", std::nullopt, std::nullopt } }));
        // Taken just before the next build, because the earlier build has already added to the
        // total. The false case must add one invalidation even though it leaves no tweak.
        long invalidated = count_calls(tree, "invalidate");
        NodeId plain = leaf().destructive(false).build(root);
        EXPECT_TRUE(tweaks(plain).empty());
        EXPECT_EQ(count_calls(tree, "invalidate"), invalidated + 1);
        NodeId flat = leaf().frameless().build(root);
        // Each decorator fills only its own field and leaves the others empty, so "no request"
        // stays distinct from an explicit false.
        EXPECT_EQ(tweaks(flat), (std::vector<WidgetTweak> { { std::nullopt, false, std::nullopt } }));
        NodeId small = leaf().compact().build(root);
        EXPECT_EQ(tweaks(small), (std::vector<WidgetTweak> { { "circular", std::nullopt, std::nullopt } }));
        // A layout-only leaf is a layout node.
        NodeId bare = piece_record(TestLeaf { "bare", false, nullptr, true }).frameless().build(root);
        // The values are asked for under the layout kind, since that is the node this leaf builds.
        // Frameless must leave nothing on a node that has no widget.
        EXPECT_TRUE((tree.node(bare)->kind_values<qel_core::tree::kinds::Layout, WidgetTweak>().empty()));
    });
}

// Whether a widget takes the keyboard focus goes to the tree's focus order; whether a click gives it the focus goes to
// the widget.
TEST(BehaviourDecorators, FocusRequestsReachTheTreeAndTheWidget)
{
    with_capturing_tree([](CapturingTree& tree, NodeId root) {
        NodeId skipped = leaf().focusable(false).build(root);
        // Goes to the node's own focusable field, and the next check makes sure that the widget is
        // not told as well.
        EXPECT_EQ(tree.node(skipped)->focusable, std::optional<bool>(false));
        EXPECT_TRUE((tree.node(skipped)->kind_values<TestLeafKind, WidgetTweak>().empty()));
        NodeId kept = leaf().focus_on_click(false).build(root);
        // An empty value, not true: the decorator leaves the tree's focus order alone and only
        // sends the widget a tweak.
        EXPECT_EQ(tree.node(kept)->focusable, std::nullopt) << "the keys still reach it";
        std::vector<WidgetTweak> tweaks;
        for (const WidgetTweak* tweak : tree.node(kept)->kind_values<TestLeafKind, WidgetTweak>())
            tweaks.push_back(*tweak);
        EXPECT_EQ(tweaks, (std::vector<WidgetTweak> { { std::nullopt, std::nullopt, false } }));
    });
}

// A context menu adds a holder node with two children: the piece first, then the part that carries
// the menu. Outer decorators and the menu itself must still refer to the piece, and the menu part
// must not take space from it.
TEST(ContextMenuDecorators, TheMenuPartTakesNoRoomAndThePieceIsAnswered)
{
    with_capturing_tree([](CapturingTree& tree, NodeId root) {
        Log log = new_log();
        auto record = leaf().context_menu(std::vector<MenuItem> { menu_item(qel_core::text_fixed("Open")) });
        // The outer decorator is added after the menu and logs the node it is applied to. The log
        // must name the piece, not the holder.
        NodeId node = with_outer(std::move(record), log, "o1").build(root);
        NodeId holder = tree.node(node)->parent;
        EXPECT_EQ(tree.node(holder)->parent, root);
        ASSERT_EQ(tree.node(holder)->children.size(), 2u);
        EXPECT_EQ(tree.node(holder)->children[0], node);
        EXPECT_EQ(*log, (std::vector<std::string> { "o1 on " + word(node) }));
        EXPECT_EQ(std::get<tree::MenuItem>(tree.fixed_menus.at(node).at(0).value).label, "Open");

        // Records the frames that the holder's layout hands out; the other overrides return
        // neutral values. Children measure 5 by 5, so an empty frame for the menu part cannot
        // simply come from an empty measurement.
        struct Sizes final : qel_core::layout::LayoutContext {
            std::vector<qel_core::layout::NodeFrame> placed;
            qel_core::layout::Size measure_child(NodeId, qel_core::layout::ProposedSize) override { return { 5, 5 }; }
            void place_child(NodeId, qel_core::layout::NodeFrame frame) override { placed.push_back(frame); }
            void place_child_unmirrored(NodeId, qel_core::layout::NodeFrame frame) override { placed.push_back(frame); }
            qel_core::layout::LayoutTraits traits(NodeId) override { return {}; }
            std::vector<NodeId> children(NodeId) override { return {}; }
            qel_core::layout::Size measure_self(qel_core::layout::ProposedSize) override { return {}; }
            std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
            void set_content_size(double, double) override { }
            double scroll_bar_thickness(bool) override { return 0; }
            void report_overflow(double) override { }
        } cx;
        // Given 80 by 30, the layout passes the full frame to the piece and a zero one to the menu
        // part.
        tree.node(holder)->layout->place(cx, tree.node(holder)->children, { 0, 0, 80, 30 });
        EXPECT_EQ(cx.placed, (std::vector<qel_core::layout::NodeFrame> { { 0, 0, 80, 30 }, { 0, 0, 0, 0 } }));
    });
}

// The menu function runs again at every opening, each time under a fresh owner. Disposing the
// previous owner keeps the activation handlers of old openings from piling up.
TEST(ContextMenuDecorators, EachOpeningDisposesWhatThePreviousOneMade)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        std::vector<qel_reactive::NodeKey> owners;
        NodeId node
            = leaf()
                  .context_menu_fn([&] {
                      // Notes which owner is current during each opening, so its lifetime can be
                      // checked afterwards.
                      owners.push_back(qel_reactive::current_owner());
                      return std::vector<MenuItem> { menu_item(qel_core::text_fixed("Copy")).on_activate([] {}) };
                  })
                  .build(root);
        tree::MenuFn menu = *tree.node(node)->context_menu;
        std::vector<tree::MenuEntry> first = menu();
        // Kept from the first opening, because the second one gives its items new actions and the
        // old id must then stop resolving.
        uint64_t first_action = std::get<tree::MenuItem>(first.at(0).value).action_id;
        EXPECT_TRUE(qel_core::menu::action_lookup(first_action));
        menu();
        ASSERT_EQ(owners.size(), 2u);
        EXPECT_FALSE(qel_reactive::owner_is_alive(owners[0]));
        EXPECT_TRUE(qel_reactive::owner_is_alive(owners[1]));
        // The first opening's action id went with its owner.
        EXPECT_FALSE(qel_core::menu::action_lookup(first_action));
    });
}

TEST(ContextMenuDecorators, AMenuWithoutANativeViewIsDropped)
{
    // Has to exist before the build, since the message is logged while the menu is being dropped.
    qel_core::testing::LogCapture capture;
    with_capturing_tree([](CapturingTree& tree, NodeId root) {
        NodeId node = piece_record(TestLeaf { "bare", false, nullptr, true })
                          .context_menu(std::vector<MenuItem> { menu_separator() })
                          .build(root);
        EXPECT_FALSE(tree.fixed_menus.contains(node));
    });
    // Searches for the text within each line, so anything else the log puts on the line does not
    // matter.
    bool logged = false;
    for (const auto& line : capture.lines())
        logged |= line.find("context_menu on a subtree with no native view — menu dropped") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The tree keeps a provider function and calls it when it needs the content. The provider can
// outlive the piece's owner, so it has to notice that the owner is gone.
TEST(DragDropDecorators, ADragSourceOffersItsTabWhileItsOwnerLives)
{
    with_capturing_tree([](CapturingTree& tree, NodeId root) {
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId container = qel_reactive::with_owner(owner, [&] { return leaf().drag_source("a1b2", 7).build(root); });
        NodeId empty = leaf().drag_source("", 0).build(root);
        EXPECT_EQ(tree.node(container)->kind, "qel.container");
        EXPECT_EQ(tree.node(tree.node(container)->children.at(0))->kind, "test.leaf");
        // A copy, so it can still be called after the owner has been disposed.
        tree::ContentProvider provider = tree.drag_sources.at(container);
        tree::EventData first = provider();
        tree::EventData second = provider();
        // The number given second to drag_source comes first in the text, then a colon and the
        // string: 7 and "a1b2" give "7:a1b2".
        EXPECT_EQ(transfer_text(first), "application/vnd.qel.document-tab 7:a1b2");
        EXPECT_EQ(transfer_text(second), transfer_text(first));
        // Each call must make new event data: equal in content, but not the same object.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(transfer_text(tree.drag_sources.at(empty)()), "application/vnd.qel.document-tab 0:");
        qel_reactive::dispose_owner(owner);
        // A null result means there is nothing to offer; the provider must not hand out the tab of
        // a disposed owner.
        EXPECT_EQ(provider(), nullptr);
    });
}

TEST(DragDropDecorators, ADropTargetAnswersThroughItsOwner)
{
    with_capturing_tree([](CapturingTree& tree, NodeId root) {
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        int drops = 0;
        NodeId container = qel_reactive::with_owner(owner, [&] {
            return leaf()
                .drop_target(
                    { std::string(qel_spec::document_tab_mime_type) },
                    [owner](const qel_spec::TransferPayload& payload) {
                        // The callback is called from the tree, outside with_owner, so the drop
                        // target itself has to make the owner current again around the call.
                        EXPECT_EQ(qel_reactive::current_owner(), owner);
                        return payload.size() == 1 ? DropAction::Move : DropAction::NoDrop;
                    },
                    [&](qel_spec::TransferPayload) {
                        ++drops;
                        return true;
                    })
                .build(root);
        });
        // Shared with the tree and still callable after the disposal, which is why the callbacks
        // behind it need their own check of the owner.
        std::shared_ptr<tree::DropSpec> spec = tree.drop_targets.at(container);
        qel_spec::TransferPayload tab = document_tab_transfer(1, "k");
        EXPECT_EQ(spec->accepted_types, std::vector<std::string> { "application/vnd.qel.document-tab" });
        // The transfer holds a single item, so the size test in the hover callback picks Move.
        EXPECT_EQ(spec->hover(tab), DropAction::Move);
        EXPECT_TRUE(spec->drop(tab));
        qel_reactive::dispose_owner(owner);
        // After the disposal the answers turn into refusals without running the callbacks: the
        // drop counter below stays at 1.
        EXPECT_EQ(spec->hover(tab), DropAction::NoDrop);
        EXPECT_FALSE(spec->drop(tab));
        EXPECT_EQ(drops, 1);
    });
}
