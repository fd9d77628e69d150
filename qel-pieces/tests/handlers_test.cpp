/*
 * Exercises event handlers on nodes of a recording tree, from the general dispatch rules up to the
 * handlers of buttons, text fields and labels. The first tests show which handlers an event
 * reaches when one of them attaches, disposes or removes something during the dispatch, and how
 * keys and taps climb to ancestor nodes. The later ones attach a kind's own handler to a bare
 * node, inject events, and look at the signals written, the updates recorded by the tree and the
 * callbacks made.
 */
#include "test_kinds.hpp"

#include "qel_core/nav.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
using qel_core::testing::inject_event;
using qel_core::testing::RecordingTree;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

TEST(NodeHandlers, AHandlerAttachedDuringDispatchWaitsForTheNextEvent)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        NodeId node = tree.add("test.leaf", root);
        std::vector<std::string> log;
        attach_node_handler(node, [&](tree::NodeEventValue&) {
            log.push_back("first");
            // The size is 1 only in the first run, just after its own push. Without this test each
            // event would attach one more "late" handler.
            if (log.size() == 1)
                attach_node_handler(node, [&](tree::NodeEventValue&) { log.push_back("late"); });
        });
        inject_event(node, event::Activate {});
        EXPECT_EQ(log, std::vector<std::string> { "first" });
        inject_event(node, event::Activate {});
        // The second event adds "first" and then "late": handlers run in the order they were
        // attached.
        EXPECT_EQ(log, (std::vector<std::string> { "first", "first", "late" }));
    });
}

TEST(NodeHandlers, AnEarlierHandlerCanSilenceALaterOneOrRemoveTheNode)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        NodeId node = tree.add("test.leaf", root);
        std::vector<std::string> log;
        // Created before the first handler, which captures its key in order to dispose it.
        qel_reactive::NodeKey later_owner = qel_reactive::create_child_owner();
        attach_node_handler(node, [&](tree::NodeEventValue&) {
            log.push_back("remover");
            // The later handler is already attached when this event starts, so its owner must be
            // checked right before the call and not once at the start of the dispatch.
            qel_reactive::dispose_owner(later_owner);
            // Removing the node does not end the dispatch under way: the third handler, whose
            // owner is alive, still gets the event.
            tree::tree_remove_node(node);
        });
        qel_reactive::with_owner(
            later_owner, [&] { attach_node_handler(node, [&](tree::NodeEventValue&) { log.push_back("silenced"); }); });
        attach_node_handler(node, [&](tree::NodeEventValue&) { log.push_back("still runs"); });
        inject_event(node, event::Activate {});
        EXPECT_EQ(log, (std::vector<std::string> { "remover", "still runs" }));
        inject_event(node, event::Activate {});
        // The node is gone, so the second event reaches no handler and the log keeps its two
        // entries.
        EXPECT_EQ(log.size(), 2u);
    });
}

TEST(NodeHandlers, WhatAHandlerCreatesBelongsToItsAttachmentOwner)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        NodeId node = tree.add("test.leaf", root);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::NodeKey made { 0, 0 };
        qel_reactive::with_owner(owner, [&] {
            // The signal is made while the event is handled, long after with_owner has returned.
            // It still belongs to the handler's owner, so disposing that owner takes the signal
            // along.
            attach_node_handler(node, [&](tree::NodeEventValue&) { made = qel_reactive::create_signal(1).key(); });
        });
        inject_event(node, event::Activate {});
        EXPECT_TRUE(qel_reactive::node_is_live(made));
        qel_reactive::dispose_owner(owner);
        EXPECT_FALSE(qel_reactive::node_is_live(made));
    });
}

TEST(NodeHandlers, KeysOnADecoratedPieceReachItsWrapperNodes)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        std::vector<std::string> keys;
        NodeId outer = leaf()
                           .padding(1)
                           .on_key([&](const event::Key& key) { keys.push_back("outer " + key.name); })
                           .fill(FillAxes::Both)
                           .build(root);
        // The build returns the outermost node; two steps down through the first children lead to
        // the node where the key is injected.
        NodeId padding = tree.node(outer)->children.at(0);
        NodeId kind = tree.node(padding)->children.at(0);
        // A handler receives each kind of event on its node, so it has to pick out the keys
        // itself.
        attach_node_handler(kind, [&](tree::NodeEventValue& value) {
            if (auto* key = std::get_if<event::Key>(&value))
                keys.push_back("kind " + key->name);
        });
        inject_event(kind, event::Key { "ArrowUp", std::nullopt, {} });
        // The key is handled at the node itself first and then climbs to the wrapper.
        EXPECT_EQ(keys, (std::vector<std::string> { "kind ArrowUp", "outer ArrowUp" }));
    });
}

TEST(NodeHandlers, ATapReachesTheNearestAncestorWithATapGesture)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        int taps = 0;
        NodeId outer = leaf().on_tap([&] { ++taps; }).build(root);
        // A bare child with no tap gesture of its own, so the tap has to climb to its parent.
        NodeId child = tree.add("test.leaf", outer);
        inject_event(child, event::Tap { 1, 1 });
        EXPECT_EQ(taps, 1);
    });
}

TEST(ButtonHandler, RunsWhileEnabledAndOnlyOnActivation)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        NodeId node = tree.add("qel.button", root);
        auto enabled = qel_reactive::create_signal(false);
        int presses = 0;
        // The flag is computed anew at each activation, so setting the signal later enables the
        // button without attaching the handler again.
        attach_node_handler(
            node, ButtonPressHandler { [&] { ++presses; }, FlagSource::computed([enabled] { return enabled.get(); }) });
        inject_event(node, event::Activate {});
        EXPECT_EQ(presses, 0);
        enabled.set(true);
        inject_event(node, event::Activate {});
        // A tap is not an activation and must not count, even while the button is enabled; the one
        // press comes from the Activate before it.
        inject_event(node, event::Tap { 0, 0 });
        EXPECT_EQ(presses, 1);
    });
}

TEST(TextFieldHandler, CutsToTheMaximumAndWritesWhatIsPending)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        NodeId node = tree.add("qel.text_field", root);
        auto value = qel_reactive::create_signal(std::string());
        int submits = 0;
        auto props = text_field(value).on_submit([&] { ++submits; }).props;
        // Set directly on the props before the handler is made from them.
        props.max_length = 5;
        attach_node_handler(node, TextFieldHandler(node, props));

        inject_event(node, event::TextChanged { "abcdefg" });
        EXPECT_EQ(value.get_untracked(), "abcde");
        // Cutting the text also sends the cut version back to the node, so that the field shows
        // the same text as the signal holds. The ASSERT guards the front() call below.
        ASSERT_EQ(tree.node(node)->values.size(), 1u);
        const auto* shown = tree.node(node)->kind_values<tree::kinds::TextField, tree::TextFieldChange>().front();
        EXPECT_EQ(std::get<tree::TextFieldChange::Text>(shown->change).text, "abcde");

        // Five two-byte letters and one more: six characters, eleven bytes, cut at byte ten.
        inject_event(node, event::TextChanged { "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x" });
        // The maximum counts characters, not bytes: cutting at byte 5 would split the third letter
        // and leave broken UTF-8.
        EXPECT_EQ(value.get_untracked(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");

        // Someone else writes the value; a submit writes what is pending again, a second one writes nothing.
        value.set("other");
        // A change is written to the signal at once, yet it stays pending until a submit or a loss
        // of focus, which is why this submit can write it again over "other".
        inject_event(node, event::Submit {});
        EXPECT_EQ(value.get_untracked(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
        value.set("other");
        inject_event(node, event::Submit {});
        EXPECT_EQ(value.get_untracked(), "other");
        // The second submit had nothing pending to write but still called the callback, so both
        // count.
        EXPECT_EQ(submits, 2);

        // Losing the focus writes what is pending and calls nothing.
        inject_event(node, event::TextChanged { "ab" });
        value.set("other");
        // Gaining the focus writes nothing; the pending "ab" waits for the loss of focus below.
        inject_event(node, event::Focus { 1 });
        EXPECT_EQ(value.get_untracked(), "other");
        inject_event(node, event::Focus { 0 });
        EXPECT_EQ(value.get_untracked(), "ab");
        EXPECT_EQ(submits, 2);
    });
}

TEST(LabelHandler, LinksFollowTheDefaultRuleOrTheLabelsHandler)
{
    with_recording_tree([](RecordingTree& tree, NodeId root) {
        std::vector<std::string> opened;
        // Of the page's callbacks the first one matters here: it records the segment it is asked
        // to open and returns true, which means that it took it.
        auto page = std::make_shared<qel_core::nav::NavPage>(qel_core::nav::NavPage { [&](std::string_view segment) {
                                                                                         opened.push_back(
                                                                                             std::string(segment));
                                                                                         return true;
                                                                                     },
            [] { return false; }, [] { return std::string(); }, [](std::string_view) { return false; },
            [] { return std::vector<std::string> {}; }, [] { return uint64_t(0); }, [] { return true; }, 0 });
        qel_core::nav::nav_register_page(page);

        NodeId plain = tree.add("qel.label", root);
        attach_node_handler(plain, LabelLinkHandler {});
        inject_event(plain, event::LinkActivated { "#history" });
        inject_event(plain, event::LinkActivated { "https://example.org/" });
        inject_event(plain, event::LinkActivated { "" });
        // By default a target that starts with "#" goes to the registered page without that sign,
        // while other targets, the empty one included, go to the tree to be opened as URIs.
        EXPECT_EQ(opened, std::vector<std::string> { "history" });
        EXPECT_EQ(tree.opened_uris(), (std::vector<std::string> { "https://example.org/", "" }));

        std::vector<std::string> handled;
        NodeId custom = tree.add("qel.label", root);
        attach_node_handler(custom,
            LabelLinkHandler { LinkHandler([&](std::string_view target) { handled.push_back(std::string(target)); }) });
        // A handler given by the label replaces the default rule: it gets the whole target with
        // its "#", and the page is not asked, so `opened` keeps its one entry.
        inject_event(custom, event::LinkActivated { "#history" });
        EXPECT_EQ(handled, std::vector<std::string> { "#history" });
        EXPECT_EQ(opened.size(), 1u);
    });
}
