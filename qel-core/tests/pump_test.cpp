/*
 * Follows native events from delivery to the handlers. Delivered events are queued, and the pump
 * takes them up, moves a gained focus ahead of a lost one, finds the receiving node or module and
 * runs the handlers in a batch followed by a reactive turn. The tests build small trees whose
 * handlers append to a log and compare its order. inject_event sends single events, while
 * deliver_together collects several in one pump. Module routes are functions set in the core
 * state, and they have to be in place before the event is sent.
 */
#include "core_state.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

using namespace qel_core;
using namespace qel_core::tree;
using namespace qel_core::testing;

namespace {

// Appends `name` to the log whenever the node receives an event.
void log_handler(RecordingTree& tree, NodeId node, std::vector<std::string>& log, std::string name)
{
    // The log is captured by reference and has to outlive any event sent to the node. The name is
    // copied, because the parameter is gone by the time the handler runs.
    tree.node(node)->handlers.push_back(NodeHandler([&log, name](const NodeEventValue&) { log.push_back(name); }));
}

// Delivers the events while the tree is held, so they queue and are pumped together when the access ends.
void deliver_together(RecordingTree& tree, std::vector<NativeEvent> events)
{
    // The hook runs inside the next contains access. The vector is this function's own copy, so
    // its payloads can be moved out without touching the caller's events.
    tree.during_next("contains", [&] {
        for (auto& e : events)
            deliver_native_event(e.target, std::move(e.payload));
    });
    // The answer and the node id do not matter here: the call is made to open a tree access,
    // during which the hook queues the events, and to end it, which starts the pump.
    tree_contains(NodeId {});
}

} // namespace

TEST(Pump, GainingFocusIsHandledBeforeLosing)
{
    // Both arrival orders have to give the same result. With the loss first, the queue "a lost, b
    // gained" is handled as "b gained, a lost".
    for (bool lost_first : { true, false }) {
        run_fresh([lost_first] {
            RecordingTree& tree = install_recording_tree();
            NodeId a = tree.add("qel.text_field");
            NodeId b = tree.add("qel.text_field");
            std::vector<std::string> log;
            log_handler(tree, a, log, "a");
            log_handler(tree, b, log, "b");
            NativeEvent lost { a.word(), event::Focus { 0 } };
            NativeEvent gained { b.word(), event::Focus { 1 } };
            deliver_together(tree, lost_first ? std::vector { lost, gained } : std::vector { gained, lost });
            EXPECT_EQ(log, (std::vector<std::string> { "b", "a" })) << lost_first;
            // The loss on a is handled last, yet it must not clear the focus that b has just
            // gained.
            EXPECT_EQ(focused_node(), b);
            EXPECT_EQ(tree.node(b)->focused, 1);
            EXPECT_EQ(tree.node(a)->focused, 0);
        });
    }
}

TEST(Pump, LostFocusDoesNotPullItsOwnGainedEventForward)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId a = tree.add("qel.text_field");
        NodeId b = tree.add("qel.text_field");
        std::vector<std::string> log;
        // The cast to Focus holds because this test sends a nothing but Focus events; another kind
        // would make std::get throw.
        tree.node(a)->handlers.push_back(NodeHandler(
            [&](const NodeEventValue& v) { log.push_back(std::get<event::Focus>(v).gained ? "a+" : "a-"); }));
        log_handler(tree, b, log, "b");
        deliver_together(tree,
            { { a.word(), event::Focus { 0 } }, { b.word(), event::Activate {} }, { a.word(), event::Focus { 1 } } });
        // Here the gain belongs to the same node as the loss, so the queue keeps its order. Pulled
        // forward, "a+" would come before "a-" and a would end without focus although its last
        // event gained it.
        EXPECT_EQ(log, (std::vector<std::string> { "a-", "b", "a+" }));
        EXPECT_EQ(focused_node(), a);
    });
}

TEST(Pump, GesturesGoToTheNearestNodeThatEnabledThem)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId outer = tree.add("qel.container");
        NodeId middle = tree.add("qel.container", outer);
        NodeId leaf = tree.add("qel.label", middle);
        tree.node(outer)->gestures.insert(GestureKind::Drag);
        tree.node(middle)->gestures.insert(GestureKind::Tap);
        std::vector<std::string> log;
        log_handler(tree, outer, log, "outer");
        log_handler(tree, middle, log, "middle");
        log_handler(tree, leaf, log, "leaf");
        // The search starts at the leaf and climbs: neither leaf nor middle has Drag enabled, so
        // outer gets it. The Tap that follows already stops at middle.
        inject_event(leaf, event::Drag { 1, 2, 3, 4, GesturePhase::Began });
        inject_event(leaf, event::Tap { 1, 1 });
        inject_event(leaf, event::Pinch { 0, 0, 2, GesturePhase::Changed }); // enabled nowhere: stays on the leaf
        inject_event(leaf, event::Activate {}); // not a gesture
        EXPECT_EQ(log, (std::vector<std::string> { "outer", "middle", "leaf", "leaf" }));
    });
}

TEST(Pump, KeyAndFocusReachSixteenWrapperAncestors)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId top = tree.add("qel.container");
        std::vector<NodeId> wrappers;
        NodeId parent = top;
        // Wrapper 0 lies directly under top and wrapper 19 directly around the widget, so climbing
        // from the widget meets the highest numbers first.
        for (int i = 0; i < 20; ++i) {
            parent = tree.add("qel.layout", parent, false);
            wrappers.push_back(parent);
        }
        NodeId widget = tree.add("qel.text_field", parent);
        std::vector<std::string> log;
        log_handler(tree, widget, log, "widget");
        for (int i = 0; i < 20; ++i)
            log_handler(tree, wrappers[i], log, std::to_string(i));

        inject_event(widget, event::Key { "Escape", std::nullopt, {} });
        std::vector<std::string> expected { "widget" };
        // Counting from 19 down to 4 gives sixteen names, nearest wrapper first. Wrappers 3 to 0
        // are beyond the limit and hear nothing.
        for (int i = 19; i >= 4; --i)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(log, expected);

        log.clear();
        inject_event(widget, event::Focus { 1 });
        EXPECT_EQ(log, expected);

        log.clear();
        // Activate is not passed on to wrappers, so the same tree now logs the widget alone.
        inject_event(widget, event::Activate {});
        EXPECT_EQ(log, (std::vector<std::string> { "widget" }));
    });
}

TEST(Pump, PanickingHandlerIsContained)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId bad = tree.add("qel.button");
        NodeId good = tree.add("qel.button");
        std::vector<std::string> log;
        std::vector<uint64_t> observed;
        // The observer is called for the dropped event too: observed reaches 3 although the good
        // node's handler never runs in that pump.
        set_event_observer(EventObserver([&](uint64_t target, const EventPayload&) { observed.push_back(target); }));
        tree.node(bad)->handlers.push_back(NodeHandler([&](const NodeEventValue&) {
            qel_reactive::batch_begin(); // left open: the reset must close it
            qel::panic("handler exploded");
        }));
        log_handler(tree, good, log, "good");
        std::vector<std::pair<uint64_t, tree::DialogAnswer>> answers;
        // Stands in for the dialogs module, so that the test can see which answers still get
        // through after the panic.
        core_state_app().modules.dialog_result
            = [&](uint64_t id, tree::DialogAnswer answer) { answers.emplace_back(id, std::move(answer)); };

        LogCapture logs;
        // The panic comes first in the queue, with a node event and a dialog answer behind it, so
        // one pump shows what is dropped and what is kept.
        deliver_together(tree,
            { { bad.word(), event::Activate {} }, { good.word(), event::Activate {} },
                { no_target, event::DialogResult { std::string("name"), 7 } } });
        auto records = logs.records();
        // The capture covers the whole pump, so a single record means the panic was reported once
        // and the dropped event added no message.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].target, "qel_core::tree");
        EXPECT_EQ(records[0].message,
            "a native event handler panicked and was contained — the app continues, but reactive/UI state may be "
            "inconsistent until the next interaction. Cause: handler exploded");
        // The node event queued behind was dropped; the dialog answer routed to its module was kept.
        EXPECT_TRUE(log.empty());
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, 7u);
        EXPECT_EQ(std::get<std::string>(answers[0].second), "name");
        EXPECT_EQ(observed.size(), 3u);
        // The pump's flags and the batch depth have to be back at rest. The batch opened in the
        // handler would otherwise keep the depth above 0 and hold back later effects.
        EXPECT_FALSE(core_state_app().pumping);
        EXPECT_FALSE(core_state_app().dirty);
        EXPECT_EQ(qel_reactive::runtime_tls_app().borrow()->batch_depth, 0u);

        // The drop applied to that pump only: the same node handles its next event as usual.
        inject_event(good, event::Activate {});
        EXPECT_EQ(log, (std::vector<std::string> { "good" }));
    });
}

TEST(Pump, HandlersOfOneEventShareOneBatchAndOneTurn)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.button");
        auto first = qel_reactive::create_signal(0);
        auto second = qel_reactive::create_signal(0);
        int runs = 0;
        std::vector<std::pair<int, int>> seen;
        qel_reactive::create_effect([&] {
            seen.emplace_back(first.get(), second.get());
            ++runs;
        });
        tree.node(node)->handlers.push_back(NodeHandler([&](const NodeEventValue&) {
            // This write must stay invisible to the effect until the second handler has run too.
            first.set(1);
            EXPECT_EQ(runs, 1); // no turn between the handlers
        }));
        tree.node(node)->handlers.push_back(NodeHandler([&](const NodeEventValue&) { second.set(2); }));
        inject_event(node, event::Activate {});
        // One run comes from creating the effect and one from the event. The effect goes from { 0,
        // 0 } straight to { 1, 2 } and never sees { 1, 0 }.
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(seen.back(), (std::pair { 1, 2 }));
    });
}

TEST(Pump, RoutesModuleKindsAndMenuActions)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId root = tree.add("qel.container");
        // Registers the node as the main root, whose handlers receive the untargeted Activate
        // further down.
        tree.add_root(root, 0, 0);
        std::vector<std::string> log;
        log_handler(tree, root, log, "root");
        auto& modules = core_state_app().modules;
        // Back is routed by its target: without one it goes to this function, with one it goes to
        // the node's own handlers.
        modules.system_back = [&] { log.push_back("system back"); };
        modules.lifecycle_dispatch
            = [&](LifecyclePhase phase) { log.push_back("phase " + std::to_string(uint8_t(phase))); };
        // Maps an id from the native side to the current one: 99 becomes 1, and other ids pass
        // unchanged.
        modules.resolve_action_id = [](uint64_t id) { return id == 99 ? 1 : id; };

        inject_untargeted(event::Back { 0 });
        inject_event(root, event::Back { 0 });
        inject_untargeted(event::Lifecycle { LifecyclePhase::DidBecomeActive });
        inject_untargeted(event::Activate {}); // no target: the main root's handlers
        EXPECT_EQ(log, (std::vector<std::string> { "system back", "root", "phase 2", "root" }));

        log.clear();
        uint64_t id = menu::register_action_handler([&] { log.push_back("action"); });
        EXPECT_EQ(id, 1u);
        // Nothing is registered under 99; the handler runs because the id is resolved to 1 before
        // the lookup.
        inject_untargeted(event::MenuAction { 99 });
        EXPECT_EQ(log, (std::vector<std::string> { "action" }));

        LogCapture logs;
        // Id 5 comes through the resolver unchanged and finds no handler, which leads to a log
        // record and not to a panic.
        inject_untargeted(event::MenuAction { 5 });
        auto records = logs.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].target, "qel_core::menu");
        EXPECT_TRUE(records[0].message.starts_with("menu action 5 has no handler — the build that registered it"));
        EXPECT_TRUE(records[0].message.ends_with("The native side needs the NEW id."));

        std::vector<uint64_t> exported;
        // Waits are kept by request id and used up by the first match, so of the results 3, 4 and
        // 4 just the first 4 gets here.
        await_image_export(4, [&](event::ImageExported result) { exported.push_back(result.request_id); });
        inject_untargeted(event::ImageExported { nullptr, 3 }); // nobody waits: dropped
        inject_untargeted(event::ImageExported { nullptr, 4 });
        inject_untargeted(event::ImageExported { nullptr, 4 }); // already taken
        EXPECT_EQ(exported, (std::vector<uint64_t> { 4 }));
    });
}

TEST(Pump, EventsDeliveredDuringThePumpAreHandledInTheSamePump)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId node = tree.add("qel.button");
        std::vector<std::string> log;
        bool again = true;
        tree.node(node)->handlers.push_back(NodeHandler([&](const NodeEventValue& v) {
            log.push_back(std::holds_alternative<event::Activate>(v) ? "activate" : "submit");
            // The flag lets the handler deliver once. Without it, each Submit would queue another
            // and the pump would never run dry.
            if (std::exchange(again, false))
                deliver_native_event(node.word(), event::Submit {});
        }));
        uint64_t passes = pump_pass();
        inject_event(node, event::Activate {});
        EXPECT_EQ(log, (std::vector<std::string> { "activate", "submit" }));
        // Both events cost one pass, because the Submit joined the queue while that pass was still
        // working through it.
        EXPECT_EQ(pump_pass(), passes + 1);

        // An effect that delivers during the end-of-pass turn causes one more pass. The write happens in the
        // pass's first module step, outside any batch, so its effect waits for the end-of-pass turn.
        auto trigger = qel_reactive::create_signal(0);
        // At creation the trigger is 0, so this first run only subscribes the effect and delivers
        // nothing.
        qel_reactive::create_effect([&] {
            if (trigger.get() == 1)
                deliver_native_event(node.word(), event::Submit {});
        });
        bool first_pass = true;
        // The step runs again in the second pass, so first_pass limits the write to the first one.
        core_state_app().modules.image_pass_step = [&] {
            if (std::exchange(first_pass, false))
                trigger.set(1);
        };
        // The event goes to a node without handlers, so no dispatch runs a turn before the pass ends.
        NodeId quiet = tree.add("qel.label");
        log.clear();
        passes = pump_pass();
        inject_event(quiet, event::Activate {});
        EXPECT_EQ(log, (std::vector<std::string> { "submit" }));
        // The first pass handles the Activate, and the turn at its end runs the effect, which
        // queues the Submit. The second pass handles that Submit, which makes two.
        EXPECT_EQ(pump_pass(), passes + 2);
    });
}

TEST(Pump, BackendEventsForListsAreTranslated)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        NodeId list = tree.add("qel.list");
        std::vector<uint64_t> seen;
        tree.node(list)->handlers.push_back(
            NodeHandler([&](const NodeEventValue& v) { seen.push_back(std::get<event::SelectIndex>(v).index); }));
        // The translation sits between the queue and the node's handlers and may rewrite or
        // swallow an event. Index 1 becomes 101, while 5 is above 2, gives nullopt and never
        // reaches the handler.
        core_state_app().modules.list_translate = [](NodeId, EventPayload payload) -> std::optional<EventPayload> {
            auto index = std::get<event::SelectIndex>(payload).index;
            if (index > 2)
                return std::nullopt;
            return event::SelectIndex { index + 100 };
        };
        inject_event(list, event::SelectIndex { 1 });
        inject_event(list, event::SelectIndex { 5 });
        EXPECT_EQ(seen, (std::vector<uint64_t> { 101 }));
    });
}

TEST(Pump, APressedKeyReachesItsWindowBeforeTheNodeAndTheNodeOnlyWhenTheWindowLeavesIt)
{
    run_fresh([] {
        RecordingTree& tree = install_recording_tree();
        // Builds container, wrapper and field from the outside in, so that a key on the field has
        // one wrapper to climb to.
        NodeId wrapper = tree.add("qel.layout", tree.add("qel.container"), false);
        NodeId field = tree.add("qel.text_field", wrapper);
        std::vector<std::string> log;
        log_handler(tree, field, log, "field");
        log_handler(tree, wrapper, log, "wrapper");

        // Without window key handling the key goes to the node and its wrapper, as a delivered key does.
        press_key(field.word(), event::Key { "t", std::nullopt, KeyModifier::ControlKey });
        EXPECT_EQ(log, (std::vector<std::string> { "field", "wrapper" }));

        // The result decides what happens next: true ends the key's journey at the window, false
        // lets it go on to the node and its wrapper.
        install_window_keys([&](uint64_t target, const event::Key& key) {
            // The window's handling may reach the tree, as a shortcut that opens a tab does.
            EXPECT_TRUE(tree_contains(NodeId::from_word(target)));
            log.push_back("window " + key.name);
            return key.modifiers == KeyModifier::ControlKey;
        });
        struct Case {
            event::Key key;
            std::vector<std::string> reached;
        };
        // Only modifiers equal to ControlKey are taken. The plain "a" and Shift with Escape return
        // false, so field and wrapper follow the window in the log.
        const Case cases[] = {
            { { "t", std::nullopt, KeyModifier::ControlKey }, { "window t" } },
            { { "a", "a", {} }, { "window a", "field", "wrapper" } },
            { { "Escape", std::nullopt, KeyModifier::Shift }, { "window Escape", "field", "wrapper" } },
        };
        for (const Case& c : cases) {
            log.clear();
            press_key(field.word(), c.key);
            EXPECT_EQ(log, c.reached) << c.key.name;
        }
    });
}
