/*
 * Drives covers, navigation pages, back handlers and flagged content through signals and injected
 * events, and reads what reached a recording tree. For a cover the path runs both ways: a write to
 * the presentation signal builds or dismisses content and sends updates to the node, while events
 * from the toolkit finish a dismissal or write the signal back to empty. Content is built under an
 * owner that ends with it, which the shared log makes visible as "build" and "dispose" lines.
 * Signal writes need a flush or a reactive turn before their effects can be checked.
 */
#include "leaf_fixture.hpp"

#include "qel_core/ambient.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_pieces/kinds/cover.hpp"
#include "qel_pieces/kinds/flagged_content.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/nav_page.hpp"
#include "qel_pieces/kinds/nav_scope.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
using qel_core::testing::inject_event;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// What a cover node was sent, one word per update: "present" (with "frame" when it carried one, and "shield" when
// the shield flag was set), "flag 0/1", "dismiss".
std::vector<std::string> cover_updates(const LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (const CoverUpdate& update : tree.values_of<tree::kinds::Cover>(node)) {
        // The two alternatives with data are tested first; whatever is left counts as "dismiss". A
        // Present with a frame and the flag set reads "present frame shield", and without either
        // just "present".
        if (auto* present = std::get_if<cover_update::Present>(&update.change))
            out.push_back(
                std::string("present") + (present->frame ? " frame" : "") + (present->core_flag ? " shield" : ""));
        else if (auto* flag = std::get_if<cover_update::SetFlag>(&update.change))
            out.push_back(std::string("flag ") + (flag->core_flag ? "1" : "0"));
        else
            out.push_back("dismiss");
    }
    return out;
}

// Content that notes what it was built for, the stamp and level of the cover that shows it, and when its owner goes.
struct ContentLog {
    std::vector<std::string> lines;
};

// Makes a content function that logs its build and registers a cleanup on the owner current at
// that time, so disposing the content writes "dispose" and its text. The text is copied into a
// string because the cleanup runs long after the view was passed in. Outside a cover the level is
// logged as 0.
qel::SharedFn<PieceBox(std::string_view)> logged_content(std::shared_ptr<ContentLog> log)
{
    return [log](std::string_view text) -> PieceBox {
        std::optional<CoverScope> scope = enclosing_cover_scope();
        log->lines.push_back("build " + std::string(text) + " level " + std::to_string(scope ? scope->level : 0));
        qel_reactive::add_owner_cleanup(qel_reactive::current_owner(),
            [log, name = std::string(text)] { log->lines.push_back("dispose " + name); });
        return box_record(label(qel_core::text_fixed(std::string(text))));
    };
}

// What a test needs to drive one cover: the signal that opens and closes it, the log its content
// writes to, and the node to inspect or send events to.
struct CoverFixture {
    qel_reactive::Signal<std::optional<std::string>> presented;
    std::shared_ptr<ContentLog> log;
    NodeId node;
};

// Builds a cover whose content is logged. With an initial text the signal is already filled when
// cover_build runs, so content is built before this function returns; with none the cover starts
// closed and childless.
CoverFixture plain_cover(NodeId parent, std::optional<std::string> initial = std::nullopt, uint8_t sheet = 0)
{
    CoverFixture fixture { qel_reactive::create_signal(std::move(initial)), std::make_shared<ContentLog>(), {} };
    CoverPiece cover;
    // The frame function returns a default frame, which is enough for the updates to read "present
    // frame". Covers made without one, as in the nesting test, send a plain "present".
    cover.frame = qel::SharedFn<CoverFrame(std::string_view)>([](std::string_view) { return CoverFrame {}; });
    cover.presented = cover_presentation(fixture.presented);
    cover.content = logged_content(fixture.log);
    cover.sheet = sheet;
    // cover_build consumes the piece, so its fields have to be set before this call.
    fixture.node = cover_build(std::move(cover), parent);
    return fixture;
}

} // namespace

TEST(Cover, OpensBuildsDismissesAndClosesOnTheToolkitsReport)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        CoverFixture cover = plain_cover(root);
        EXPECT_EQ(tree.node(cover.node)->kind, "qel.cover");
        EXPECT_TRUE(tree.node(cover.node)->layout_boundary);
        EXPECT_EQ(tree::tree_child_count(cover.node), 0u);
        // A closed cover sends its node nothing at all, not even the shield flag.
        EXPECT_TRUE(cover_updates(tree, cover.node).empty());

        // closed -> open
        write_and_flush(cover.presented, std::string("a"));
        EXPECT_EQ(tree::tree_child_count(cover.node), 1u);
        EXPECT_EQ(cover_updates(tree, cover.node), std::vector<std::string> { "present frame" });
        // The same text again changes nothing.
        write_and_flush(cover.presented, std::string("a"));
        EXPECT_EQ(cover.log->lines, std::vector<std::string> { "build a level 1" });

        // open -> open with another text: the old content goes first.
        write_and_flush(cover.presented, std::string("b"));
        // The order of the lines is the point: "dispose a" stands before "build b", so the two
        // contents never overlap, and the child count stays at 1.
        EXPECT_EQ(cover.log->lines, (std::vector<std::string> { "build a level 1", "dispose a", "build b level 1" }));
        EXPECT_EQ(tree::tree_child_count(cover.node), 1u);

        // open -> dismissing: the content stays until the toolkit reports the end.
        write_and_flush(cover.presented, std::nullopt);
        EXPECT_EQ(cover_updates(tree, cover.node).back(), "dismiss");
        EXPECT_EQ(tree::tree_child_count(cover.node), 1u);
        // This event plays the toolkit's report that the dismissal has ended. Only now is the
        // child removed and its owner disposed, which gives the cover time to disappear with its
        // content intact.
        inject_event(cover.node, event::Empty50 {});
        EXPECT_EQ(tree::tree_child_count(cover.node), 0u);
        EXPECT_EQ(cover.log->lines.back(), "dispose b");
        // A second report finds nothing to do.
        inject_event(cover.node, event::Empty50 {});
        // Going from a to b presents again without a dismiss in between, so three updates are
        // expected: one present per text and a single dismiss at the end.
        EXPECT_EQ(cover_updates(tree, cover.node),
            (std::vector<std::string> { "present frame", "present frame", "dismiss" }));
    });
}

TEST(Cover, ReopeningWhileDismissingRebuildsEvenForTheSameText)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        CoverFixture cover = plain_cover(root, std::string("a"));
        // Built during the build, because the presentation already held a text.
        EXPECT_EQ(cover.log->lines, std::vector<std::string> { "build a level 1" });
        // This starts a dismissal without a report, so the old content is still there when the
        // next write asks for the same text. Comparing texts alone would keep it; the log shows it
        // is disposed and built anew.
        write_and_flush(cover.presented, std::nullopt);
        write_and_flush(cover.presented, std::string("a"));
        EXPECT_EQ(cover.log->lines, (std::vector<std::string> { "build a level 1", "dispose a", "build a level 1" }));
        // The late report of the first dismissal no longer applies.
        inject_event(cover.node, event::Empty50 {});
        EXPECT_EQ(tree::tree_child_count(cover.node), 1u);
        // A cover open from its build also tells its content the shield flag once.
        EXPECT_EQ(cover_updates(tree, cover.node),
            (std::vector<std::string> { "present frame", "flag 0", "dismiss", "present frame" }));
    });
}

TEST(Cover, ADismissRequestClosesUnlessAShieldIsUp)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        CoverFixture cover = plain_cover(root, std::string("a"));
        tree::shield_push(std::make_shared<int>(1));
        // A turn after each shield change lets the cover pass it on before the next one, so that
        // "flag 1" and the following "flag 0" both show up in the updates.
        qel_reactive::run_reactive_turn();
        inject_event(cover.node, event::Back {});
        // With the shield up, Back leaves the signal at "a". Once the shield is cleared, the same
        // event empties it, and the dismiss follows from that change.
        EXPECT_EQ(cover.presented.get_untracked(), std::optional<std::string>("a"));
        tree::shield_clear();
        qel_reactive::run_reactive_turn();
        inject_event(cover.node, event::Back {});
        EXPECT_EQ(cover.presented.get_untracked(), std::nullopt);
        // The shield flag follows the shield while there is content.
        EXPECT_EQ(cover_updates(tree, cover.node),
            (std::vector<std::string> { "present frame", "flag 0", "flag 1", "flag 0", "dismiss" }));
    });
}

TEST(Cover, ASizeReportRelayoutsOnlyWhenTheSizeChanged)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        CoverFixture cover = plain_cover(root);
        // Entries left by the build are dropped, so the counts below come from the size reports
        // alone.
        tree.invalidated.clear();
        inject_event(cover.node, event::Resize { 300, 200 });
        inject_event(cover.node, event::Resize { 300, 200 });
        EXPECT_EQ(tree.invalidated.size(), 1u);
        // NaN is not equal to itself, so a size containing it differs from the stored one at every
        // report. The repeated 300 by 200 adds one entry in all, while these two add one each: 1 +
        // 2 = 3.
        inject_event(cover.node, event::Resize { 300, std::nan("") });
        inject_event(cover.node, event::Resize { 300, std::nan("") });
        EXPECT_EQ(tree.invalidated.size(), 3u);
        // The cover takes no room of its own.
        struct NoChildren final : qel_core::layout::LayoutContext {
            // measure needs a context, so this one answers with empty or zero values throughout.
            // The zero size expected below, against a proposal of 500 by 500, thus owes nothing to
            // a child.
            qel_core::layout::Size measure_child(NodeId, qel_core::layout::ProposedSize) override { return {}; }
            void place_child(NodeId, qel_core::layout::NodeFrame) override { }
            void place_child_unmirrored(NodeId, qel_core::layout::NodeFrame) override { }
            qel_core::layout::LayoutTraits traits(NodeId) override { return {}; }
            std::vector<NodeId> children(NodeId) override { return {}; }
            qel_core::layout::Size measure_self(qel_core::layout::ProposedSize) override { return {}; }
            std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
            void set_content_size(double, double) override { }
            double scroll_bar_thickness(bool) override { return 0; }
            void report_overflow(double) override { }
        } cx;
        EXPECT_EQ(tree.node(cover.node)->layout->measure(cx, {}, { 500, 500 }), (qel_core::layout::Size { 0, 0 }));
    });
}

TEST(Cover, AnEmulatedSheetFillsTheCoverOnlyInAShortWindow)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        // The recording tree answers feature 47 with "none": a sheet is emulated.
        qel_core::ambient::set_window_size_classes(root, 1, 1);
        // With the second size class at 1, the emulated sheet puts a qel.container between the
        // cover and its content. With it at 0, as set further down, the label becomes the cover's
        // direct child.
        CoverFixture tall = plain_cover(root, std::string("a"), 1);
        NodeId sheet = *tree::tree_first_child(tall.node);
        EXPECT_EQ(tree.node(sheet)->kind, "qel.container");
        EXPECT_EQ(cover_updates(tree, tall.node), (std::vector<std::string> { "present frame", "flag 0" }));
        qel_core::ambient::set_window_size_classes(root, 1, 0);
        qel_reactive::run_reactive_turn();
        // The form was chosen at presentation; only the next one sees the new classes.
        EXPECT_EQ(tree.node(*tree::tree_first_child(tall.node))->kind, "qel.container");
        // A new text presents again, and that is when the form is chosen anew: the first child is
        // now the label itself.
        write_and_flush(tall.presented, std::string("b"));
        EXPECT_EQ(tree.node(*tree::tree_first_child(tall.node))->kind, "qel.label");
    });
}

TEST(Cover, NestedCoversCountTheirLevelAndStampsGrow)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        auto outer_open = qel_reactive::create_signal(std::optional<std::string>());
        // The inner signal lives outside the outer content. When that content is replaced the
        // signal still holds "y", which is why the second inner cover opens without another write.
        auto inner_open = qel_reactive::create_signal(std::optional<std::string>());
        auto inner_log = std::make_shared<ContentLog>();
        std::vector<uint64_t> stamps;
        CoverPiece outer;
        outer.presented = cover_presentation(outer_open);
        // Runs once per outer presentation and makes a new inner cover each time, so presenting
        // "x" and then "z" records two stamps.
        outer.content = [&, inner_log](std::string_view) -> PieceBox {
            // Dereferencing the scope and its stamp relies on being inside a cover's content,
            // where both are present.
            stamps.push_back(*enclosing_cover_scope()->stamp);
            CoverPiece inner;
            inner.presented = cover_presentation(inner_open);
            inner.content = logged_content(inner_log);
            return box_record(piece_record(std::move(inner)));
        };
        NodeId node = cover_build(std::move(outer), root);
        write_and_flush(outer_open, std::string("x"));
        write_and_flush(inner_open, std::string("y"));
        // The outer cover counts as level 1, so content shown by a cover within it logs level 2.
        EXPECT_EQ(inner_log->lines, std::vector<std::string> { "build y level 2" });
        write_and_flush(outer_open, std::string("z"));
        ASSERT_EQ(stamps.size(), 2u);
        // Only the order of the stamps is checked, not their values: a later presentation gets the
        // larger one.
        EXPECT_LT(stamps[0], stamps[1]);
        // Replacing the outer content disposed the inner cover with it; the new inner cover opens at once.
        EXPECT_EQ(inner_log->lines, (std::vector<std::string> { "build y level 2", "dispose y", "build y level 2" }));
        write_and_flush(outer_open, std::nullopt);
        EXPECT_EQ(cover_updates(tree, node), (std::vector<std::string> { "present", "present", "dismiss" }));
    });
}

TEST(Cover, ARoutedCoverOpensFromItsRouteAndClosesOnBack)
{
    with_leaf_tree([](LeafTree&, NodeId root) {
        tree::tree_add_root(root);
        auto section = qel_reactive::create_signal(uint8_t(255));
        auto log = std::make_shared<ContentLog>();
        CoverPiece cover;
        // The names map to their positions in the signal, counted from 0: "history" is stored as
        // 1, and 255 stands for no section, the value before opening and after going back.
        cover.presented = cover_presentation(section, { "bookmarks", "history", "downloads" });
        cover.content = logged_content(log);
        cover.routed = 1;
        // Building under a separate owner lets the test end the cover alone and then see that its
        // route is no longer accepted.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::with_owner(owner, [&] { cover_build(std::move(cover), root); });
        // "settings" is not among the three names, so the call is refused and the section stays at
        // 255.
        EXPECT_FALSE(qel_core::nav::navigate_route("settings"));
        EXPECT_EQ(section.get_untracked(), 255);
        EXPECT_TRUE(qel_core::nav::navigate_route("history"));
        // The content is built during this turn; the log would have no build line to compare
        // without it.
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(section.get_untracked(), 1);
        EXPECT_EQ(log->lines, std::vector<std::string> { "build history level 1" });
        EXPECT_TRUE(qel_core::nav::navigate_back());
        EXPECT_EQ(section.get_untracked(), 255);
        // The registration ends with the cover's owner.
        qel_reactive::dispose_owner(owner);
        EXPECT_FALSE(qel_core::nav::navigate_route("history"));
    });
}

TEST(CoverPresentation, VocabulariesNameTheirValues)
{
    qel_core::testing::run_fresh([] {
        auto flag = qel_reactive::create_signal(false);
        // A bool signal can stand for one name only. "history" is refused, "tabs" sets the flag
        // and an empty write clears it, so reading gives either "tabs" or nothing.
        CoverPresentation tabs = cover_presentation(flag, "tabs");
        EXPECT_EQ(tabs.read(), std::nullopt);
        EXPECT_FALSE(tabs.write(std::string_view("history")));
        EXPECT_TRUE(tabs.write(std::string_view("tabs")));
        EXPECT_EQ(tabs.read(), std::optional<std::string>("tabs"));
        EXPECT_TRUE(tabs.write(std::nullopt));
        EXPECT_FALSE(flag.get_untracked());

        auto text = qel_reactive::create_signal(std::optional<std::string>());
        // An optional text has no fixed vocabulary, so any name is accepted and stored as it is.
        CoverPresentation any = cover_presentation(text);
        EXPECT_TRUE(any.write(std::string_view("anything")));
        EXPECT_EQ(text.get_untracked(), std::optional<std::string>("anything"));
    });
}

TEST(NavPage, RelayoutsOnlyForANewSize)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        PageSizes sizes = std::make_shared<qel::BorrowCell<std::unordered_map<NodeId, qel_core::layout::Size>>>();
        // The page writes its reported size into this shared map under its own node id, where the
        // test reads it back.
        NodeId page = nav_page_build(root, NavPageProps { "Title", qel_core::tree::NavPageRole::Sidebar }, sizes);
        EXPECT_EQ(tree.node(page)->kind, "qel.nav_page");
        EXPECT_TRUE(tree.node(page)->layout_boundary);
        tree.invalidated.clear();
        inject_event(page, event::Resize { 400, 300 });
        inject_event(page, event::Resize { 400, 300 });
        EXPECT_EQ(tree.invalidated, std::vector<NodeId> { page });
        EXPECT_EQ(sizes->borrow()->at(page), (qel_core::layout::Size { 400, 300 }));
        // As with covers, NaN compares unequal to itself, so both reports count as new: 1 + 2 = 3
        // entries.
        inject_event(page, event::Resize { std::nan(""), 300 });
        inject_event(page, event::Resize { std::nan(""), 300 });
        EXPECT_EQ(tree.invalidated.size(), 3u);
    });
}

TEST(NavPage, OnlyTheStepsBetweenNoHoldAndSomeHoldReachTheNode)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId nav = tree.add("qel.nav", root);
        NavScope scope = nav_scope_new(nav);
        // A release with nothing held is ignored. The count then runs 0, 1, 2, 1, and after the
        // last two releases it rests at 0 instead of going below it.
        node_hold_adjust(scope, false);
        node_hold_adjust(scope, true);
        node_hold_adjust(scope, true);
        node_hold_adjust(scope, false);
        EXPECT_EQ(*scope.hold_count, 1u);
        node_hold_adjust(scope, false);
        node_hold_adjust(scope, false);
        EXPECT_EQ(*scope.hold_count, 0u);
        std::vector<uint8_t> held;
        for (const auto& value : tree.values_of<tree::kinds::Nav, NavHoldValue>(nav))
            held.push_back(value.held);
        // Six adjustments send just two values: 1 on the step from 0 to 1 and 0 on the step back.
        // The steps between 1 and 2 stay inside the scope.
        EXPECT_EQ(held, (std::vector<uint8_t> { 1, 0 }));
    });
}

TEST(NavScopes, BackHandlersReportTheirCoversStampAndTheirGuardsAtAttach)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        tree::tree_add_root(root);
        bool guard_open = true;
        // The guard reads guard_open by reference. The list of guards is fixed when the handler is
        // attached, but their answers are asked for at each dispatch, so the change to false
        // further down takes effect.
        nav_build_state().guards.borrow_mut()->push_back([&] { return guard_open; });
        int backs = 0;
        back_handler_attach(root, true, [&] { ++backs; });
        // A guard added later does not reach the handler attached before it.
        nav_build_state().guards.borrow_mut()->push_back([] { return false; });
        EXPECT_TRUE(qel_core::nav::dispatch_back());
        EXPECT_EQ(backs, 1);
        guard_open = false;
        // A closed guard keeps the handler from running, and dispatch_back reports that nobody
        // took the event.
        EXPECT_FALSE(qel_core::nav::dispatch_back());
        EXPECT_EQ(backs, 1);
        EXPECT_FALSE(tree.services.back_enabled.empty());
    });
}

TEST(NavScopes, ThePageToolbarConditionReadsGateBypassAndVeto)
{
    qel_core::testing::run_fresh([] {
        using Veto = std::optional<qel::SharedFn<bool()>>;
        auto yes = qel_reactive::create_signal(true);
        auto no = qel_reactive::create_signal(false);
        auto vetoing = qel_reactive::create_signal(Veto(qel::SharedFn<bool()>([] { return true; })));
        auto empty = qel_reactive::create_signal(Veto());
        // The arguments are gate, bypass and veto, and with none given the condition holds. A
        // false gate decides alone, whatever the second signal says. With a true gate, the veto
        // that returns true blocks only while the second signal is true: (yes, no, vetoing) holds
        // and (yes, yes, vetoing) does not.
        EXPECT_TRUE(nav_toolbar_condition(std::nullopt, std::nullopt, std::nullopt)());
        EXPECT_FALSE(nav_toolbar_condition(no, yes, std::nullopt)());
        EXPECT_FALSE(nav_toolbar_condition(no, no, empty)());
        EXPECT_TRUE(nav_toolbar_condition(yes, no, vetoing)());
        EXPECT_FALSE(nav_toolbar_condition(yes, yes, vetoing)());
        EXPECT_TRUE(nav_toolbar_condition(yes, std::nullopt, empty)());
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        auto gone = qel_reactive::with_owner(owner, [] { return qel_reactive::create_signal(true); });
        qel_reactive::dispose_owner(owner);
        // The gate's signal went away with its owner. Reading it must count as false instead of
        // failing.
        EXPECT_FALSE(nav_toolbar_condition(gone, std::nullopt, std::nullopt)());
    });
}

TEST(FlaggedContent, PushesItsFlagFirstThenOnlyChanges)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto condition = qel_reactive::create_signal(false);
        NodeId plain = flagged_content_build(
            { box_record(label(qel_core::text_fixed("x"))), [condition] { return condition.get(); }, false }, root);
        NodeId suppressed = flagged_content_build(
            { box_record(label(qel_core::text_fixed("y"))), [condition] { return condition.get(); }, true }, root);
        // Writing false over false pushes nothing. The plain node therefore gets false from its
        // build and true from the next write, while the node built with the last field true keeps
        // its first false and never hears of the change.
        write_and_flush(condition, false);
        write_and_flush(condition, true);
        EXPECT_EQ(tree.flags_of(plain), (std::vector<bool> { false, true }));
        EXPECT_EQ(tree.flags_of(suppressed), std::vector<bool> { false });
        EXPECT_EQ(tree.relayouts_of(plain), (std::vector<uint8_t> { 1, 1 }));
    });
}
