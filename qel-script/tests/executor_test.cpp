/*
 * Runs single script steps against an in-memory recording tree and checks the replies: the ok
 * flag, the error text, whether a retry makes sense, and any data. A test builds its scene inside
 * run_fresh, sends steps through case_runner, then reads the events its node handlers collected.
 * Two tests install their own tree instead, one to report native widget frames and one to switch
 * window capture on and off. The last tests call the parsing helpers and the id catalog writer
 * directly. Expected messages are written out in full, so rewording one in the executor means
 * changing it here too.
 */
#include "native_recording_tree.hpp"
#include "qel_base_testing/own_process.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_localization/catalog.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_script/executor.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_spec/placeholder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qel_script {
namespace {

namespace step = qel_script_protocol::step;
namespace tree = qel_core::tree;
using qel_core::testing::RecordingTree;

// A recording tree with one visible button "go", a zero-height label "flat" and an unlaid "ghost".
struct ExecutorScene {
    RecordingTree& tree;
    NodeId root;
    NodeId go;
    // Holds what the button's handler received, in order of arrival. Nothing empties it by itself,
    // so a test clears it before counting or indexing the events of a later step.
    std::vector<tree::EventPayload> go_events;

    ExecutorScene()
        : tree(qel_core::testing::install_recording_tree())
    {
        root = tree.add("qel.container");
        tree.add_root(root, 800, 600);
        go = tree.add("qel.button", root);
        tree.set_node_id(go, "go");
        tree.set_frame(go, { 10, 20, 100, 40 });
        // The handler keeps a pointer to this scene, so the scene has to stay where it was built:
        // a copy would leave the events going to the first object.
        tree.add_node_handler(
            go, tree::NodeHandler([this](const tree::NodeEventValue& value) { go_events.push_back(value); }));
        NodeId flat = tree.add("qel.label", root);
        tree.set_node_id(flat, "flat");
        tree.set_frame(flat, { 0, 0, 50, 0 });
        NodeId ghost = tree.add("qel.label", root);
        // The quote inside the id shows that messages escape ids. The node gets no frame at all,
        // unlike "flat", whose frame has a width but no height.
        tree.set_node_id(ghost, "gh\"ost");
    }
};

// Builds a step of the type named by the caller. The step starts value-initialised and fill sets
// only the fields the case is about, so the others keep their defaults. S must be spelled out at
// the call, while F is deduced from the lambda.
template<typename S, typename F> S executor_step(F fill)
{
    S made {};
    fill(made);
    return made;
}

TEST(Executor, VisibilityAndPresence)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        struct Case {
            Step step;
            bool ok;
            std::string error;
        };
        // Presence and visibility are separate questions. "flat" is in the tree but has zero
        // height, so AssertVisible fails on it and AssertHidden passes; AssertMissing asks only
        // whether the id exists, which is why it passes for "nope" and fails for "go".
        const Case cases[] = {
            { executor_step<step::WaitFor>([](auto& s) { s.id = "go"; }), true, "" },
            { executor_step<step::AssertVisible>([](auto& s) { s.id = "flat"; }), false,
                "\"flat\" has no visible frame" },
            { executor_step<step::WaitFor>([](auto& s) { s.id = "nope"; }), false, "no element \"nope\"" },
            { executor_step<step::AssertVisible>([](auto& s) { s.id = "gh\"ost"; }), false,
                "\"gh\\\"ost\" has no visible frame" },
            { executor_step<step::AssertMissing>([](auto& s) { s.id = "nope"; }), true, "" },
            { executor_step<step::AssertMissing>([](auto& s) { s.id = "go"; }), false, "element \"go\" is present" },
            { executor_step<step::AssertHidden>([](auto& s) { s.id = "flat"; }), true, "" },
            { executor_step<step::AssertHidden>([](auto& s) { s.id = "go"; }), false, "element \"go\" is shown" },
        };
        for (auto& c : cases) {
            StepReply reply = case_runner(c.step, 1);
            EXPECT_EQ(reply.ok, c.ok) << c.error;
            EXPECT_EQ(reply.error.value_or(""), c.error);
            // Each failure in this table depends on what the tree holds at the moment, so it is
            // worth trying again; that lets the retry flag be expected as the opposite of ok.
            EXPECT_EQ(reply.retryable, !c.ok) << c.error;
            EXPECT_TRUE(reply.fast_animations.has_value());
        }
        // The ids come back sorted, not in the order they were added: "gh" sorts before "go"
        // although the button came first. The root has no id and is left out.
        StepReply mounted = case_runner(step::IdMounted {}, 1);
        EXPECT_EQ(mounted.data, qel_script_protocol::Json({ "flat", "gh\"ost", "go" }));
    });
}

// What the menu bar and a context menu show is mounted too: their items' ids by family, submenus' items included; an
// item without an id adds nothing. Only what is mounted now is listed.
TEST(Executor, MountedIdsListTheItemsOfTheMenuBarAndOfContextMenus)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        // The id is optional so that a case can include an item without one, as "Quit" below.
        auto item = [](std::string label, std::optional<std::string> id) {
            tree::MenuItem made;
            made.label = std::move(label);
            made.id = std::move(id);
            return tree::MenuEntry { made };
        };
        auto submenu = [](std::string title, std::vector<tree::MenuEntry> entries) {
            tree::Submenu made;
            made.title = std::move(title);
            made.entries = std::move(entries);
            return tree::MenuEntry { made };
        };
        // The family is the part of an id before the colon: "menu_recent:1" and "menu_recent:2"
        // both count as "menu_recent", which is listed once. They sit two submenus deep, so the
        // listing has to descend through nested entries. Submenu titles are not ids and do not
        // appear.
        scene.tree.install_menu_bar({ submenu("File", { item("New Tab", "menu_new_tab"), item("Quit", std::nullopt) }),
            submenu("History",
                { submenu("Recently Closed", { item("One", "menu_recent:1"), item("Two", "menu_recent:2") }) }),
            item("Find", "menu_find") });
        scene.tree.set_context_menu(
            scene.go, { item("Copy Link", "link_copy"), tree::MenuEntry { tree::MenuSeparator {} } });
        StepReply mounted = case_runner(step::IdMounted {}, 1);
        // Node ids and menu ids share one sorted list, so "link_copy" from the context menu falls
        // between "go" and the menu bar's items.
        EXPECT_EQ(mounted.data,
            qel_script_protocol::Json(
                { "flat", "gh\"ost", "go", "link_copy", "menu_find", "menu_new_tab", "menu_recent" }));

        // What went with its node, or with the menu bar a later one replaced, is no longer mounted.
        scene.tree.remove_node(scene.go);
        scene.tree.install_menu_bar({ item("Reload", "menu_reload") });
        mounted = case_runner(step::IdMounted {}, 1);
        EXPECT_EQ(mounted.data, qel_script_protocol::Json({ "flat", "gh\"ost", "menu_reload" }));
    });
}

TEST(Executor, TextValueAndFrameAssertions)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        // The text is wrapped in the invisible marks that isolate text direction. AssertText
        // compares without them, so a script can write plain "Open".
        scene.tree.set_text_and_value(scene.go, "\u2068Open\u2069", 3.4);
        EXPECT_TRUE(case_runner(executor_step<step::AssertText>([](auto& s) {
            s.id = "go";
            s.text = "Open";
        }),
            1)
                        .ok);
        StepReply wrong = case_runner(executor_step<step::AssertText>([](auto& s) {
            s.id = "go";
            s.text = "Close";
        }),
            1);
        EXPECT_EQ(wrong.error, "\"go\": expected \"Close\", found \"Open\"");
        EXPECT_TRUE(wrong.retryable);
        // The value need not match exactly: 3 accepts the stored 3.4, which is 0.4 away, while 4
        // below refuses it at a distance of 0.6.
        EXPECT_TRUE(case_runner(executor_step<step::AssertValue>([](auto& s) {
            s.id = "go";
            s.value = 3;
        }),
            1)
                        .ok);
        StepReply far = case_runner(executor_step<step::AssertValue>([](auto& s) {
            s.id = "go";
            s.value = 4;
        }),
            1);
        // A failed value check prints all that was read from the node, with the direction marks
        // escaped so that they can be seen. The text failure above prints the text without them.
        EXPECT_EQ(far.error, "\"go\": expected 4, probe text=\"\\u{2068}Open\\u{2069}\" value=3.4 flag=false");

        // With no tolerance given, a half-unit difference passes: 100.5 against the frame's 100.
        // This tree reports no widget for the button, so the native side of the comparison is
        // listed as unread without failing the step.
        StepReply frame = case_runner(executor_step<step::AssertFrame>([](auto& s) {
            s.id = "go";
            s.width = 100.5;
            s.x = 10;
        }),
            1);
        EXPECT_TRUE(frame.ok) << frame.error.value_or("");
        EXPECT_EQ(frame.data, qel_script_protocol::Json({ { "unread", { "frame" } } }));
        // One error names each property that differs, joined by semicolons. "flat" starts at 0,0,
        // so measuring from it leaves the button's y at 20. Zero tolerance demands exact numbers.
        StepReply off = case_runner(executor_step<step::AssertFrame>([](auto& s) {
            s.id = "go";
            s.width = 120;
            s.y = 30;
            s.relative_to = "flat";
            s.tolerance = 0;
        }),
            1);
        EXPECT_EQ(off.error, "\"go\": Qel width 100.0 ≠ 120; Qel y 20.0 ≠ 30");
    });
}

// A card far down a scrolled grid: the tree lays it out in the grid's content, the toolkit shows it scrolled into the
// grid's visible part.
TEST(Executor, FrameAssertionsAlsoCompareWhereTheToolkitShowsTheElement)
{
    qel_core::testing::run_fresh([] {
        auto owned = std::make_unique<testing::NativeRecordingTree>();
        // The reference is taken before the pointer is moved away. From then on the installed tree
        // belongs to the tree module, and the test reaches it only through this name.
        testing::NativeRecordingTree& scene = *owned;
        tree::install_tree(std::move(owned));
        NodeId root = scene.add("qel.container");
        scene.add_root(root, 800, 600);
        // The three states a node can have: no entry in the native table, an entry for a widget
        // that is not mapped and so has no bounds, or a mapped widget with bounds.
        enum class Widget { None, Unmapped, Mapped };
        // Adds a named container with a frame in the tree and, unless the widget is None, a native
        // state under the node's word. The two rectangles are given separately so that they can
        // disagree. Bounds passed with an unmapped widget would be dropped.
        auto placed = [&](std::string id, tree::Rect frame, Widget widget, tree::Rect bounds = {}) {
            NodeId node = scene.add("qel.container", root);
            scene.set_node_id(node, id);
            scene.set_frame(node, frame);
            if (widget == Widget::None)
                return;
            tree::NativeState state;
            state.mapped = widget == Widget::Mapped;
            if (state.mapped)
                state.bounds = bounds;
            scene.natives[node.word()] = state;
        };
        placed("grid", { 0, 60, 800, 540 }, Widget::Mapped, { 0, 60, 800, 540 });
        // The card has two positions at once. Measured from the grid, whose top is 60 on both
        // sides, the tree says 900 - 60 = 840 and the toolkit says 250 - 60 = 190. The cases below
        // ask for one or the other and expect only the side that disagrees in the error.
        placed("card", { 16, 900, 200, 150 }, Widget::Mapped, { 16, 250, 200, 150 });
        placed("plain", { 0, 0, 800, 600 }, Widget::None);
        placed("unmapped", { 0, 0, 200, 150 }, Widget::Unmapped);
        struct Case {
            std::function<void(step::AssertFrame&)> fill;
            std::string error;
            bool unread;
        };
        const Case cases[] = {
            { [](auto& s) {
                 // The tree and the native widget agree on the card's size, so both sides are
                 // checked and nothing is unread. The height is half a unit off, within the
                 // default tolerance. A wrong width, as in the next case, is reported once for
                 // each side.
                 s.width = 200;
                 s.height = 150.5;
             },
                "", false },
            { [](auto& s) { s.width = 210; }, "\"card\": Qel width 200.0 ≠ 210; native width 200.0 ≠ 210", false },
            // The tree's frame is in the grid's content, the toolkit's where the grid shows it.
            { [](auto& s) {
                 // The x of 16 holds on both sides, as the grid starts at 0, so only y can fail
                 // here.
                 s.relative_to = "grid";
                 s.x = 16;
                 s.y = 190;
             },
                "\"card\": Qel y 840.0 ≠ 190", false },
            { [](auto& s) {
                 // This is the reverse of the case before: 840 is right for the tree, so only the
                 // native y is reported.
                 s.relative_to = "grid";
                 s.y = 840;
                 s.tolerance = 0;
             },
                "\"card\": native y 190.0 ≠ 840", false },
            // Without the other element's widget there is nothing to measure from.
            { [](auto& s) {
                 // The tree can still measure here, 900 from the top of "plain", and that
                 // comparison passes; only the native one is marked unread.
                 s.relative_to = "plain";
                 s.y = 900;
             },
                "", true },
            { [](auto& s) {
                 // An entry without bounds counts like no entry: the width is compared with the
                 // tree's 200, and the native frame is unread.
                 s.id = "unmapped";
                 s.width = 200;
             },
                "", true },
        };
        for (const Case& c : cases) {
            // The id is set before fill runs so that a case can replace it, as the "unmapped" case
            // does.
            step::AssertFrame frame {};
            frame.id = "card";
            c.fill(frame);
            StepReply reply = case_runner(frame, 1);
            EXPECT_EQ(reply.ok, c.error.empty()) << c.error;
            EXPECT_EQ(reply.error.value_or(""), c.error);
            EXPECT_EQ(reply.retryable, !c.error.empty()) << c.error;
            // The data is absent, not empty, when both sides could be read. A failure carries no
            // data either.
            EXPECT_EQ(reply.data,
                c.unread ? std::optional(qel_script_protocol::Json({ { "unread", { "frame" } } })) : std::nullopt)
                << c.error;
        }
    });
}

TEST(Executor, PointerEventsReachTheNode)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        // Each tap sends Activate and then Tap, so a repeat of 3 gives 6 events, with a Tap at the
        // odd indices.
        StepReply tapped = case_runner(executor_step<step::Tap>([](auto& s) {
            s.id = "go";
            s.repeat = 3;
        }),
            1);
        ASSERT_TRUE(tapped.ok) << tapped.error.value_or("");
        ASSERT_EQ(scene.go_events.size(), 6u);
        EXPECT_EQ(scene.go_events[0], tree::EventPayload(tree::event::Activate {}));
        // Without a position the tap lands in the middle of the 100 by 40 frame, at 50,20. The
        // coordinates are the node's own: the frame's origin of 10,20 is not added.
        EXPECT_EQ(scene.go_events[1], tree::EventPayload(tree::event::Tap { 50, 20 }));
        EXPECT_EQ(scene.go_events[5], tree::EventPayload(tree::event::Tap { 50, 20 }));

        scene.go_events.clear();
        EXPECT_TRUE(case_runner(executor_step<step::Drag>([](auto& s) {
            s.id = "go";
            s.from = { 0, 0 };
            s.to = { 10, 20 };
            s.steps = 2;
        }),
            1)
                        .ok);
        // Two steps give one Changed each, at 1/2 and 2/2 of the way, between a Began at the start
        // and an Ended that repeats the last position. The drag starts at 0,0, so both pairs of
        // numbers in each event are equal.
        std::vector<tree::EventPayload> drag {
            tree::event::Drag { 0, 0, 0, 0, tree::GesturePhase::Began },
            tree::event::Drag { 5, 10, 5, 10, tree::GesturePhase::Changed },
            tree::event::Drag { 10, 20, 10, 20, tree::GesturePhase::Changed },
            tree::event::Drag { 10, 20, 10, 20, tree::GesturePhase::Ended },
        };
        EXPECT_EQ(scene.go_events, drag);

        scene.go_events.clear();
        EXPECT_TRUE(case_runner(executor_step<step::Pinch>([](auto& s) {
            s.id = "go";
            s.scale = 2;
        }),
            1)
                        .ok);
        // Index 1 is the first change, a quarter of the way from scale 1 to 2, which gives 1.25.
        // Index 5 closes the gesture at the full scale. The centre is the middle of the frame, as
        // for a tap.
        ASSERT_EQ(scene.go_events.size(), 6u);
        EXPECT_EQ(
            scene.go_events[1], tree::EventPayload(tree::event::Pinch { 50, 20, 1.25, tree::GesturePhase::Changed }));
        EXPECT_EQ(scene.go_events[5], tree::EventPayload(tree::event::Pinch { 50, 20, 2, tree::GesturePhase::Ended }));

        // if_present on a missing node passes without events and without evidence.
        scene.go_events.clear();
        StepReply absent = case_runner(executor_step<step::Tap>([](auto& s) {
            s.id = "nope";
            s.if_present = true;
        }),
            1);
        EXPECT_TRUE(absent.ok);
        EXPECT_TRUE(absent.id_evidence.empty());
        EXPECT_TRUE(scene.go_events.empty());

        // A key step without an id goes to whatever has focus. Nothing has it in this scene, so
        // the reply tells the script how to name a target.
        EXPECT_EQ(case_runner(executor_step<step::Key>([](auto& s) { s.key = "Enter"; }), 1).error,
            "nothing has focus — name an `id`, or `focus:` a piece first");
        // Modifier names are read without regard to case, and "hyper", which is unknown, is passed
        // over instead of failing the step.
        EXPECT_TRUE(case_runner(executor_step<step::Key>([](auto& s) {
            s.key = "a";
            s.id = "go";
            s.modifiers = { "CTRL", "control", "hyper" };
        }),
            1)
                        .ok);
        EXPECT_EQ(scene.go_events.back(),
            tree::EventPayload(
                tree::event::Key { "a", std::nullopt, tree::KeyModifier::Control | tree::KeyModifier::Primary }));
    });
}

TEST(Executor, KeyStepsHoldWhatTheirModifierNamesPress)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        using M = tree::KeyModifier;
        struct Case {
            std::vector<std::string> names;
            tree::KeyModifiers held;
        };
        // "ctrl" and "control" are different names here: the first stands for the Ctrl key, the
        // second for Control alone. Names combine into one set in any order, and names that are
        // not known add nothing, so the last case presses the key with no modifier.
        const Case cases[] = {
            // The Ctrl key as GTK reports a real press of it, which the browser's Ctrl+Tab and command keys expect.
            { { "ctrl" }, M::ControlKey },
            { { "Shift", "CTRL" }, M::ControlKey | M::Shift },
            { { "cmd" }, M::Primary },
            { { "META" }, M::Primary },
            { { "primary" }, M::Primary },
            { { "control" }, M::Control },
            { { "alt" }, M::Alt },
            { { "option", "shift" }, M::Alt | M::Shift },
            { { "hyper", "super" }, {} },
        };
        for (const Case& c : cases) {
            ASSERT_TRUE(case_runner(executor_step<step::Key>([&](auto& s) {
                s.key = "Tab";
                s.id = "go";
                s.modifiers = c.names;
            }),
                1)
                            .ok);
            // The events are not cleared between cases, so only the last one is looked at. A case
            // must list at least one name, because the failure message reads the first.
            EXPECT_EQ(scene.go_events.back(), tree::EventPayload(tree::event::Key { "Tab", std::nullopt, c.held }))
                << c.names.front();
        }
    });
}

TEST(Executor, KeyStepsReachTheWindowsKeysBeforeTheirTarget)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        // The field is marked as a node that takes keys and text, which this test does not do for
        // the button. Running Ctrl+T against both shows that the window comes first for either
        // kind of target.
        NodeId field = scene.tree.add("qel.text_field", scene.root);
        scene.tree.set_node_id(field, "field");
        qel_spec::mark_key_node(field);
        qel_spec::mark_text_input_node(field);
        std::vector<tree::EventPayload> field_events;
        scene.tree.add_node_handler(
            field, tree::NodeHandler([&](const tree::NodeEventValue& value) { field_events.push_back(value); }));
        // The window's shortcut is Ctrl+T; it sees every key first and leaves the others to the target.
        std::vector<tree::event::Key> window_saw;
        // Returning true means the window used the key, and then the target must not see it. False
        // passes the key on.
        tree::install_window_keys([&](uint64_t, const tree::event::Key& key) {
            window_saw.push_back(key);
            return key.name == "t" && key.modifiers == tree::KeyModifier::ControlKey;
        });
        using M = tree::KeyModifier;
        struct Case {
            std::string id;
            std::string key;
            std::vector<std::string> modifiers;
            tree::event::Key pressed;
            bool target_gets_it;
        };
        // The pressed key depends on how the step's key reads. "a" has both a name and a text,
        // "hello" is no single key and gives an empty name with the whole word as text, and
        // neither "Tab" nor Ctrl+T carries any text.
        const Case cases[] = {
            { "go", "t", { "ctrl" }, { "t", std::nullopt, M::ControlKey }, false },
            { "field", "t", { "ctrl" }, { "t", std::nullopt, M::ControlKey }, false },
            { "go", "Tab", { "ctrl" }, { "Tab", std::nullopt, M::ControlKey }, true },
            // Typed into the field once, by the field's own handling, after the window left it.
            { "field", "a", {}, { "a", "a", {} }, true },
            { "field", "hello", {}, { "", "hello", {} }, true },
        };
        for (const Case& c : cases) {
            // All three lists outlive a case, because the handlers stay installed for the whole
            // test; leftovers would spoil the exact comparisons below.
            window_saw.clear();
            scene.go_events.clear();
            field_events.clear();
            ASSERT_TRUE(case_runner(executor_step<step::Key>([&](auto& s) {
                s.id = c.id;
                s.key = c.key;
                s.modifiers = c.modifiers;
            }),
                1)
                            .ok);
            // Comparing the whole list also proves that the window is asked exactly once for each
            // step, even when the key then goes on to its target.
            EXPECT_EQ(window_saw, (std::vector<tree::event::Key> { c.pressed })) << c.id << " " << c.key;
            std::vector<tree::EventPayload> reached;
            if (c.target_gets_it)
                reached.push_back(c.pressed);
            // A key the window used leaves this list empty; any other arrives exactly once, with
            // the same name, text and modifiers the window saw.
            EXPECT_EQ(c.id == "go" ? scene.go_events : field_events, reached) << c.id << " " << c.key;
            // The node that was not named must stay untouched, whichever of the two it is.
            EXPECT_TRUE((c.id == "go" ? field_events : scene.go_events).empty()) << c.id << " " << c.key;
        }
    });
}

TEST(Executor, FocusThatIsNeverConfirmedFails)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        auto focus = executor_step<step::Focus>([](auto& s) { s.id = "flat"; });
        // Still failing after more than ten attempts: the step is reported as failed, never passed unconfirmed.
        for (int attempt = 0; attempt < 12; ++attempt) {
            StepReply reply = case_runner(focus, 1);
            if (reply.ok)
                break;
            EXPECT_TRUE(reply.retryable);
            EXPECT_EQ(reply.error, "\"flat\": waiting for the toolkit to report focused=true");
        }
    });
}

// A recording tree whose window capture works while `capturing` is set.
class ExecutorCaptureTree : public RecordingTree {
public:
    bool capturing { false };
    // The error given here does not reach the script: the executor answers with its own message,
    // the same one as for a tree without any capture. The four bytes suffice because the test
    // checks only that an image is present.
    tree::ImageResult capture_window_image() override
    {
        if (!capturing)
            return std::unexpected(std::string("no window"));
        return std::vector<uint8_t> { 0x89, 'P', 'N', 'G' };
    }
};

TEST(Executor, ScreenshotsWithoutAWindowBecomeUnsupported)
{
    auto shot = executor_step<step::Screenshot>([](auto& s) {
        s.name = "start";
        s.in_process = true;
    });
    // Runs the step 30 times and expects each to fail as retryable, which brings the count to the
    // edge: attempt 31 is the first that may be answered differently. A failed ASSERT leaves only
    // this lambda, not the test around it.
    auto thirty_failures = [&] {
        for (int attempt = 0; attempt < 30; ++attempt) {
            StepReply reply = case_runner(shot, 1);
            ASSERT_FALSE(reply.ok);
            EXPECT_EQ(reply.error, "the window has nothing to capture yet");
            EXPECT_TRUE(reply.retryable);
        }
    };
    // The counter and latches last the process: each scenario starts them afresh in a process of its own.
    qel::testing::run_in_own_process("never captured", [&] {
        qel_core::testing::run_fresh([&] {
            ExecutorScene scene;
            thirty_failures();
            // Attempt 31 passes without an image. The flag tells the script that the screenshot
            // was skipped and not taken.
            StepReply unsupported = case_runner(shot, 1);
            EXPECT_TRUE(unsupported.ok);
            EXPECT_TRUE(unsupported.screenshot_unsupported);
            EXPECT_FALSE(unsupported.png_base64);
            // Latched: later ones answer at once.
            EXPECT_TRUE(case_runner(shot, 2).screenshot_unsupported);
        });
    });

    // Once a capture has succeeded nothing latches: 31 failures in a row give one unsupported pass, then the count
    // starts again.
    qel::testing::run_in_own_process("captured once", [&] {
        qel_core::testing::run_fresh([&] {
            auto owned = std::make_unique<ExecutorCaptureTree>();
            ExecutorCaptureTree& scene = *owned;
            tree::install_tree(std::move(owned));
            NodeId root = scene.add("qel.container");
            scene.add_root(root, 800, 600);
            // The capture must succeed before the failures begin, since one success is what keeps
            // the later failures from latching.
            scene.capturing = true;
            StepReply captured = case_runner(shot, 1);
            ASSERT_TRUE(captured.ok) << captured.error.value_or("");
            EXPECT_TRUE(captured.png_base64);
            scene.capturing = false;
            thirty_failures();
            EXPECT_TRUE(case_runner(shot, 1).screenshot_unsupported);
            // Attempt 32 is the first of a new count and fails like the others; in the scenario
            // above it would have been answered as unsupported.
            StepReply again = case_runner(shot, 2);
            EXPECT_FALSE(again.ok);
            EXPECT_EQ(again.error, "the window has nothing to capture yet");
        });
    });
}

TEST(Executor, SizeClassNamesAndUnbuiltOperations)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        // Class names are matched exactly, so a capital letter is enough for a refusal. The
        // message lists the accepted names.
        EXPECT_EQ(case_runner(executor_step<step::SizeClass>([](auto& s) { s.width = "Compact"; }), 1).error,
            "size_class: unknown width \"Compact\" (auto|compact|medium|expanded|large|extra-large)");
        // Width and height have separate lists: "large" is a valid width, so the width passes and
        // the height is refused.
        EXPECT_EQ(case_runner(executor_step<step::SizeClass>([](auto& s) {
            s.width = "large";
            s.height = "large";
        }),
                      1)
                      .error,
            "size_class: unknown height \"large\" (compact|medium|expanded)");
        // With an automatic width the height is not looked at, so even an unknown name passes.
        EXPECT_TRUE(case_runner(executor_step<step::SizeClass>([](auto& s) {
            s.width = "auto";
            s.height = "nonsense";
        }),
            1)
                        .ok);
        EXPECT_TRUE(case_runner(executor_step<step::Pause>([](auto& s) { s.secs = 100; }), 1).ok);
        // These steps run without a server, so one that needs a connection can only be refused.
        EXPECT_EQ(case_runner(step::MemoryWatch {}, 1).error, "memory_watch requires a transport connection");
        EXPECT_EQ(case_runner(executor_step<step::Respond>([](auto& s) { s.path = "notes.txt"; }), 1).error,
            "no modal to respond to");
        EXPECT_EQ(case_runner(step::AssertNotPresented {}, 1).ok, true);
        // A widget the toolkit does not report: every given property is unread, and the step passes.
        StepReply native = case_runner(executor_step<step::AssertNative>([](auto& s) {
            s.id = "go";
            s.text = "Go";
            s.visible = true;
        }),
            1);
        EXPECT_TRUE(native.ok);
        EXPECT_EQ(native.data, qel_script_protocol::Json({ { "unread", { "text", "visible" } } }));
        // A message key without arguments resolves through the core's localizer.
        scene.tree.set_text_and_value(scene.go, "Copy", 0);
        EXPECT_TRUE(case_runner(executor_step<step::AssertText>([](auto& s) {
            s.id = "go";
            s.key = "qel_copy";
        }),
            1)
                        .ok);
        // No retry is offered, because asking a button to move its rows again would give the same
        // answer.
        StepReply reorder = case_runner(executor_step<step::Reorder>([](auto& s) {
            s.id = "go";
            s.from = 0;
            s.to = 2;
        }),
            1);
        EXPECT_EQ(reorder.error, "reorder \"go\" 0->2: no list at this node");
        EXPECT_FALSE(reorder.retryable);
        // A row that is not given counts as row 0, as the message shows.
        EXPECT_EQ(case_runner(executor_step<step::DeleteRow>([](auto& s) { s.id = "go"; }), 1).error,
            "delete_row \"go\" 0: no list at this node");
        EXPECT_EQ(case_runner(executor_step<step::Expand>([](auto& s) {
            s.id = "go";
            s.row = "r";
        }),
                      1)
                      .error,
            "expand \"go\": no tree at this node");
        // The edge is checked before the list is looked up: this node has no list, yet the
        // complaint is about the edge. Without an edge, as in the next check, the step gets as far
        // as the missing list.
        EXPECT_EQ(case_runner(executor_step<step::SwipeRow>([](auto& s) {
            s.id = "go";
            s.edge = "Leading";
        }),
                      1)
                      .error,
            "swipe_row \"go\": edge \"Leading\" (leading|trailing)");
        EXPECT_EQ(case_runner(executor_step<step::SwipeRow>([](auto& s) { s.id = "go"; }), 1).error,
            "swipe_row \"go\" 0: no list at this node");
        // The same order holds for scrolling: the edge name is refused first, and only a step with
        // an acceptable edge or none reaches the search for an enclosing scroll.
        EXPECT_EQ(case_runner(executor_step<step::ScrollTo>([](auto& s) {
            s.id = "go";
            s.edge = "Top";
        }),
                      1)
                      .error,
            "scroll_to: unknown edge \"Top\" (top|bottom|leading|trailing)");
        EXPECT_EQ(case_runner(executor_step<step::ScrollTo>([](auto& s) { s.id = "go"; }), 1).error,
            "scroll_to: \"go\" has no enclosing scroll");
        StepReply undo = case_runner(step::Undo {}, 1);
        EXPECT_EQ(undo.error, "no undo stack installed");
        EXPECT_FALSE(undo.retryable);
    });
}

TEST(Executor, DialogAnswersStayInTheTemporaryFolder)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        ASSERT_TRUE(qel_core::present::set_dialog_mode(true));
        auto pending = std::make_shared<qel_core::present::PresentDialog>(qel_core::present::present_dialog(
            qel_core::present::dialog::SaveFile { "Save \u2068page\u2069", "", "", {} }));
        // The dialog registers when first polled.
        qel::Waker waker = qel::Waker::from_fn([] {});
        qel::Context context(waker);
        // The first poll has to come before any step that looks for the dialog. It stays pending
        // until a step answers it.
        EXPECT_TRUE(pending->poll(context).is_pending());
        // The title is compared without its direction marks, while the error below shows them
        // escaped.
        EXPECT_TRUE(case_runner(executor_step<step::AssertPresented>([](auto& s) { s.title = "Save page"; }), 1).ok);
        EXPECT_EQ(case_runner(step::AssertNotPresented {}, 1).error,
            "unanswered presentation: \"Save \\u{2068}page\\u{2069}\"");
        // Refused are an absolute path, two that climb out of the folder and an empty one.
        // "a/../../x" enters one folder and leaves two, so it ends above the start. No retry is
        // offered, and the dialog stays unanswered, which lets the accepted path below still reach
        // it.
        for (const char* refused : { "/etc/passwd", "../x", "a/../../x", "" }) {
            StepReply reply = case_runner(executor_step<step::Respond>([&](auto& s) { s.path = refused; }), 1);
            EXPECT_FALSE(reply.ok) << refused;
            EXPECT_FALSE(reply.retryable) << refused;
        }
        ::setenv("TMPDIR", "/tmp/qel-respond", 1);
        // The path is joined to the folder named by TMPDIR, so "out/notes.txt" becomes
        // "/tmp/qel-respond/out/notes.txt". Subfolders are allowed as long as the path stays
        // inside.
        EXPECT_TRUE(case_runner(executor_step<step::Respond>([](auto& s) { s.path = "out/notes.txt"; }), 1).ok);
        ::unsetenv("TMPDIR");
        // The second poll picks up the answer the step left for the dialog.
        auto answer = pending->poll(context);
        ASSERT_TRUE(answer.is_ready());
        EXPECT_EQ(std::get<qel_core::present::answer::FilesChosen>(answer.value()).paths,
            std::vector<std::string> { "/tmp/qel-respond/out/notes.txt" });
    });
}

TEST(Executor, ContextMenuEntriesRunTheirAction)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        int copies = 0;
        // The items that can run share this one action, so the counter tells how often any of them
        // ran, and a step that must fail can be shown to have run nothing.
        uint64_t copy = qel_core::menu::register_action_handler(qel_core::ActionHandler([&] { ++copies; }));
        auto item = [](std::string label, uint64_t action, uint8_t enabled) {
            tree::MenuItem made;
            made.label = std::move(label);
            made.action_id = action;
            made.enabled = enabled;
            return tree::MenuEntry { made };
        };
        auto submenu = [](std::string title, std::vector<tree::MenuEntry> entries) {
            tree::Submenu made;
            made.title = std::move(title);
            made.entries = std::move(entries);
            return tree::MenuEntry { made };
        };
        // Each entry serves one rule below. "Copy" stands in two submenus and is ambiguous without
        // a path, "Save" has action 0 and so nothing of its own to run, "Print" is disabled, and
        // "Paste" is found only under "Edit".
        std::vector<tree::MenuEntry> menu { submenu("Link", { item("Copy", copy, 1) }),
            submenu("Image", { item("Copy", copy, 1), item("Save", 0, 1), item("Print", copy, 0) }),
            submenu("Edit", { item("Paste", copy, 1) }) };
        scene.tree.set_context_menu_fn(scene.go, tree::MenuFn([menu] { return menu; }));
        // An empty path leaves the field unset, so the step searches the whole menu instead of
        // being given a path with no names.
        auto entry = [](std::optional<std::string> label, std::vector<std::string> path) {
            return executor_step<step::ContextMenu>([&](auto& s) {
                s.id = "go";
                s.item = label;
                if (!path.empty())
                    s.path = path;
            });
        };
        struct Case {
            step::ContextMenu step;
            std::string error;
            bool retryable;
        };
        // A retry is offered where the menu itself may change, for an item that is absent or
        // disabled. It is not offered where the step must be written differently or the item has
        // no action to run. "Paste" exists, but the path limits the search to "Image".
        const Case cases[] = {
            { entry("Copy", {}), "context_menu \"go\": \"Copy\" is ambiguous; add a path", false },
            { entry("Paste", { "Image" }), "context_menu \"go\": no item \"Paste\"", true },
            { entry("Save", {}), "context_menu \"go\": \"Save\" runs a native command (no qel action)", false },
            { entry("Print", {}), "context_menu \"go\": \"Print\" is disabled", true },
            { entry(std::nullopt, {}), "context_menu: needs `item_id:`, `item:` or `key:`", false },
        };
        for (auto& c : cases) {
            StepReply reply = case_runner(c.step, 1);
            EXPECT_EQ(reply.error, c.error);
            EXPECT_EQ(reply.retryable, c.retryable) << c.error;
        }
        // None of the failures may have run the action on the way.
        EXPECT_EQ(copies, 0);
        // The standard window commands answer when no menu shows them.
        qel_core::RegisteredActions registered;
        // Only two commands get an action. "qel_about" reaches the first and "qel_new_window" the
        // one in fourth; "qel_quit" has none, so it fails, and its message shows the text the key
        // resolves to.
        registered.about = copy;
        registered.fourth = copy;
        qel_core::menu::set_registered_actions(registered);
        for (const char* key : { "qel_about", "qel_new_window" })
            EXPECT_TRUE(case_runner(executor_step<step::Menu>([&](auto& s) { s.key = key; }), 1).ok) << key;
        EXPECT_EQ(case_runner(executor_step<step::Menu>([](auto& s) { s.key = "qel_quit"; }), 1).error,
            "menu: no item \"Quit\"");
        EXPECT_EQ(copies, 2);
        // A path names its submenus as they read or by their message keys.
        copies = 0;
        // The path "Image" settles which "Copy" is meant, and "qel_edit" resolves to "Edit" before
        // the titles are compared. Each choice runs the action once, which gives 2.
        for (const std::vector<std::string>& path : { std::vector<std::string> { "Image" }, { "qel_edit" } }) {
            StepReply chosen = case_runner(entry(path.front() == "Image" ? "Copy" : "Paste", path), 1);
            EXPECT_TRUE(chosen.ok) << chosen.error.value_or("");
        }
        EXPECT_EQ(copies, 2);
    });
}

TEST(Executor, MessageKeysResolveWithTheirArguments)
{
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        // The first message chooses its wording by the plural form of n, with the starred branch
        // as the fallback; the second just inserts its argument.
        static constexpr qel_localization::CatalogEntry catalog[]
            = { { "en", "tabs = { $n ->\n    [one] One tab\n   *[other] { $n } tabs\n}\nshown = Shown { $v }\n" } };
        qel_localization::install_app_catalog("en", catalog);
        using qel_script_protocol::Json;
        struct Case {
            std::string key;
            std::optional<Json> args;
            std::string text;
        };
        // Numbers reach the message as numbers (plural and grouping), texts as texts, any other value as JSON text.
        const Case cases[] = {
            { "tabs", Json { { "n", 1 } }, "One tab" },
            { "tabs", Json { { "n", 1234 } }, "1,234 tabs" },
            { "tabs", Json { { "n", "1234" } }, "1234 tabs" },
            { "tabs", Json { { "n", -2.5 } }, "-2.5 tabs" },
            { "shown", Json { { "v", true } }, "Shown true" },
            { "shown", Json { { "v", nullptr } }, "Shown null" },
            { "shown", Json { { "v", Json::array({ 1, "a" }) } }, "Shown [1,\"a\"]" },
            { "shown", Json { { "v", Json { { "b", 1 }, { "a", 0.5 } } } }, "Shown {\"a\":0.5,\"b\":1}" },
            { "qel_copy", std::nullopt, "Copy" },
            { "qel_copy", Json::object(), "Copy" },
            { "nowhere", std::nullopt, "⟨nowhere⟩" },
        };
        // The marks around inserted arguments are stripped so that the table can hold plain text.
        // The number 1234 is grouped as "1,234" while the text "1234" is left alone, the object
        // prints its keys sorted, and an unknown key comes back in angle brackets.
        for (const Case& c : cases) {
            EXPECT_EQ(qel_localization::strip_isolation_marks(localize_with_json_args(c.key, c.args)), c.text) << c.key;
        }

        // The steps that name a key with arguments: the text compared, typed and run through the menu.
        scene.tree.set_text_and_value(scene.go,
            "\u2068"
            "1,234\u2069 tabs",
            0);
        // Fills key and arguments on any step type that has both, here AssertText and Input.
        auto tabs = [](auto& s) {
            s.key = "tabs";
            s.args = Json { { "n", 1234 } };
        };
        StepReply compared = case_runner(executor_step<step::AssertText>([&](auto& s) {
            s.id = "go";
            tabs(s);
        }),
            1);
        EXPECT_TRUE(compared.ok) << compared.error.value_or("");
        // The argument 1 selects the singular, so the error shows the resolved message as the
        // expected text and not the key.
        StepReply other = case_runner(executor_step<step::AssertText>([&](auto& s) {
            s.id = "go";
            s.key = "tabs";
            s.args = Json { { "n", 1 } };
        }),
            1);
        EXPECT_EQ(other.error, "\"go\": expected \"One tab\", found \"1,234 tabs\"");
        // Typing resolves the message first, so the node receives the finished sentence as a text
        // change.
        StepReply typed = case_runner(executor_step<step::Input>([&](auto& s) {
            s.id = "go";
            tabs(s);
        }),
            1);
        EXPECT_TRUE(typed.ok) << typed.error.value_or("");
        ASSERT_FALSE(scene.go_events.empty());
        // Gives null when the last event is of another kind, hence the check before the text is
        // read.
        auto* changed = std::get_if<tree::event::TextChanged>(&scene.go_events.back());
        ASSERT_TRUE(changed);
        EXPECT_EQ(qel_localization::strip_isolation_marks(changed->text), "1,234 tabs");
    });
}

TEST(Executor, CapturesWaitForAHostsPendingFrame)
{
    // Static because the probe below stays registered after this test ends and reads the flag
    // without capturing it.
    static std::atomic<bool> frame_pending { false };
    static bool added = false;
    // The exchange registers the probe only on the first run, so repeating the test in one process
    // does not add a second. The probe answers true when no frame is pending.
    if (!std::exchange(added, true))
        qel_spec::add_host_frames_probe([] { return !frame_pending.load(); });
    qel_core::testing::run_fresh([] {
        ExecutorScene scene;
        frame_pending = true;
        const Step captures[] = { executor_step<step::Screenshot>([](auto& s) { s.name = "shot"; }),
            executor_step<step::SamplePixel>([](auto& s) {
                s.id = "go";
                s.color = "#000000";
            }) };
        for (const Step& capture : captures) {
            StepReply waiting = execute_step(capture, 1);
            EXPECT_EQ(waiting.error, "waiting for a host's pending frame");
            EXPECT_TRUE(waiting.retryable);
            // This flag sets the wait apart from other retryable failures: a frame is still on its
            // way.
            EXPECT_TRUE(waiting.render_pending);
        }
        // Clearing the flag also matters after this test, as the probe stays registered and would
        // go on holding up captures.
        frame_pending = false;
        // Only the waiting message must be gone. The captures may still fail for another reason,
        // since this test sets up nothing to capture.
        for (const Step& capture : captures)
            EXPECT_NE(execute_step(capture, 1).error, "waiting for a host's pending frame");
    });
}

TEST(Executor, SharedUtilities)
{
    // This helper reads names differently from the key steps above: "CTRL" sets primary, and
    // "control" sets none of the three flags checked below.
    auto all = parse_modifiers({ "Shift", "CTRL", "Option" });
    EXPECT_TRUE(all.shift && all.primary && all.alt);
    auto none = parse_modifiers({ "hyper", "super", "control" });
    EXPECT_FALSE(none.shift || none.primary || none.alt);
    // The number fits the position in the list of width names, counting from compact as 0 and
    // leaving out auto.
    EXPECT_EQ(width_class_from_name("extra-large"), 4);
    EXPECT_FALSE(width_class_from_name("Compact"));
    EXPECT_FALSE(height_class_from_name("large"));
    auto orange = parse_hex_color("#FF8000");
    ASSERT_TRUE(orange);
    EXPECT_EQ(orange->red, 255);
    EXPECT_EQ(orange->green, 128);
    EXPECT_EQ(orange->blue, 0);
    // A plus sign is taken as part of the number: the pair "+F" reads as 15.
    EXPECT_EQ(parse_hex_color("#+F0000")->red, 15);
    // The refused texts have one digit too few, one too many, no hash sign, digits that are not
    // hexadecimal, or a colour name.
    for (const char* refused : { "#ff800", "#ff80000", "ff8000", "#gg8000", "red" })
        EXPECT_FALSE(parse_hex_color(refused)) << refused;
}

TEST(IdCatalogDocument, DeclarationsInCatalogOrderWithTheirKeysInByteOrder)
{
    using qel_core::conformance::ConformanceFamily;
    using qel_core::conformance::DeclarationKind;
    // The two "tab" declarations differ only in their source position, so they merge into one
    // entry with both locations, sorted: "a.cpp:9" comes before "b.cpp:2" although it was given
    // later. The static one has no position and gets an empty list.
    auto catalog = qel_core::conformance::consolidate_declarations(std::vector<qel_core::conformance::Declaration> {
        { "tab", "wayvane", "2.0.0", DeclarationKind::Keyed, qel_core::conformance::SourcePosition { "b.cpp", 2 } },
        { "address", "wayvane", "2.0.0", DeclarationKind::Static, std::nullopt },
        { "tab", "wayvane", "2.0.0", DeclarationKind::Keyed, qel_core::conformance::SourcePosition { "a.cpp", 9 } },
    });
    ASSERT_TRUE(catalog) << catalog.error();
    // The whole text is compared, so the order of the keys and the absence of spaces are part of
    // the expected output.
    EXPECT_EQ(write_id_catalog_document(*catalog).dump(),
        R"({"declarations":[{"family":"address","keyed":false,"locations":[],"package":"wayvane","version":"2.0.0"},)"
        R"({"family":"tab","keyed":true,"locations":["a.cpp:9","b.cpp:2"],"package":"wayvane","version":"2.0.0"}],)"
        R"("schema_version":1})");
}

} // namespace
} // namespace qel_script
