/*
 * Drives the toggle, slider, text field and picker from both ends: signals are written as
 * application code would, and events are injected as the widget would report them. The recording
 * tree keeps the props from the build and the value changes pushed later, and the small helpers
 * below turn those changes into strings or numbers that can be compared as a list. Such a list
 * covers the whole life of a node, so expectations include the entries of earlier steps. Selection
 * requests take an extra path through the main queue, and those tests must drain it before the
 * change can be seen.
 */
#include "leaf_fixture.hpp"

#include "qel_core_testing/queue_poster.hpp"
#include "qel_pieces/kinds/picker.hpp"
#include "qel_pieces/kinds/slider.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_pieces/kinds/toggle.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
using qel_core::testing::inject_event;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// Writes a change as "on 1" or "enabled 0", in push order. A field other than Value is reported as
// "enabled".
std::vector<std::string> toggle_changes(const LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (const auto& value : tree.values_of<tree::kinds::Toggle>(node))
        out.push_back(
            std::string(value.which == tree::ValueField::Value ? "on " : "enabled ") + (value.value ? "1" : "0"));
    return out;
}

// Keeps pushes of the value itself and leaves out changes to other fields, so the sizes checked
// below count moves of the scale.
std::vector<double> slider_values(const LeafTree& tree, NodeId node)
{
    std::vector<double> out;
    for (const auto& value : tree.values_of<tree::kinds::Slider>(node))
        if (value.which == tree::ValueField::Value)
            out.push_back(value.value);
    return out;
}

// Gives one line per change, in push order. The suffix " from widget" stands for the keep flag,
// which separates the echo of typed text from text the widget has to take over; dropping it would
// make the two cases look alike.
std::vector<std::string> field_changes(const LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (const auto& value : tree.values_of<tree::kinds::TextField, tree::TextFieldChange>(node)) {
        if (auto* text = std::get_if<tree::TextFieldChange::Text>(&value.change))
            out.push_back("text " + text->text + (text->keep ? " from widget" : ""));
        else if (auto* placeholder = std::get_if<tree::TextFieldChange::Placeholder>(&value.change))
            out.push_back("placeholder " + placeholder->text);
        else if (auto* enabled = std::get_if<tree::TextFieldChange::Enabled>(&value.change))
            out.push_back(enabled->enabled ? "enabled" : "disabled");
        else if (auto* selection = std::get_if<tree::TextFieldChange::Selection>(&value.change))
            out.push_back("select " + std::to_string(selection->start) + " " + std::to_string(selection->end));
    }
    return out;
}

// Labels are joined with single spaces after the word "options", so "options one" is a list with
// one label. Selections appear as positions, not as keys.
std::vector<std::string> picker_changes(const LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (const auto& value : tree.values_of<tree::kinds::Picker>(node)) {
        if (auto* options = std::get_if<tree::PickerValue::Options>(&value.change)) {
            std::string line = "options";
            for (const auto& label : options->options)
                line += " " + label;
            out.push_back(line);
        } else if (auto* selected = std::get_if<tree::PickerValue::Selected>(&value.change)) {
            out.push_back("selected " + std::to_string(selected->index));
        } else if (auto* enabled = std::get_if<tree::PickerValue::Enabled>(&value.change)) {
            out.push_back(enabled->enabled ? "enabled" : "disabled");
        }
    }
    return out;
}

} // namespace

TEST(Toggle, FollowsItsSignalAndWritesWhatTheUserFlips)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto on = qel_reactive::create_signal(true);
        NodeId node = toggle(on).build(root);
        EXPECT_EQ(tree.props_of<tree::kinds::Toggle>(node)->on, 1);
        EXPECT_EQ(tree.props_of<tree::kinds::Toggle>(node)->enabled, 1);
        EXPECT_FALSE(tree.node(node)->params.fills_width);
        EXPECT_TRUE(toggle_changes(tree, node).empty());
        write_and_flush(on, false);
        // The second write of false must not add an entry, which is why the list below holds a
        // single "on 0".
        write_and_flush(on, false);
        EXPECT_EQ(toggle_changes(tree, node), std::vector<std::string> { "on 0" });
        // The user's flip reaches the signal, and the value comes back once: the effect only knows its own pushes.
        inject_event(node, event::SwitchChanged { 1 });
        EXPECT_TRUE(on.get_untracked());
        EXPECT_EQ(toggle_changes(tree, node), (std::vector<std::string> { "on 0", "on 1" }));
        EXPECT_EQ(tree.relayouts_of(node), (std::vector<uint8_t> { 0, 0 }));
    });
}

// A computed flag is read for the props and pushed once more by the build, so "enabled 0" appears
// although the props already say 0. The toggle with a fixed flag gets no such push.
TEST(Toggle, AComputedEnabledFlagIsPushedOnceAtBuildThenOnChange)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto allowed = qel_reactive::create_signal(false);
        NodeId fixed = toggle(qel_reactive::create_signal(false)).build(root);
        auto record = toggle(qel_reactive::create_signal(false));
        // The flag is set on the record before the build, because build is called on the moved
        // record and the record is not used again afterwards.
        record.props.enabled = FlagSource::computed([allowed] { return allowed.get(); });
        NodeId computed = std::move(record).build(root);
        EXPECT_EQ(tree.props_of<tree::kinds::Toggle>(computed)->enabled, 0);
        EXPECT_EQ(toggle_changes(tree, computed), std::vector<std::string> { "enabled 0" });
        write_and_flush(allowed, true);
        EXPECT_EQ(toggle_changes(tree, computed), (std::vector<std::string> { "enabled 0", "enabled 1" }));
        EXPECT_TRUE(toggle_changes(tree, fixed).empty());
    });
}

// The value is rounded to a whole number of steps and then held inside 0 to 10. For 6.3 with step
// 2.5 the quotient is 2.52, so three steps give 7.5; 3.75 is exactly 1.5 steps and goes up to 5;
// 11.3 rounds to 12.5 and is cut to 10. An absent, zero or negative step returns the report
// untouched, even 11.3, which lies outside the range. As the range starts at 0, these cases do not
// show whether steps are counted from zero or from the minimum.
TEST(Slider, SnapsHalvesAwayFromZeroThenClamps)
{
    struct Case {
        double reported;
        std::optional<double> step;
        double written;
    };
    const Case cases[] = {
        { 6.2, 2.5, 5.0 },
        { 6.3, 2.5, 7.5 },
        { 3.75, 2.5, 5.0 },
        { 3.7, 2.5, 2.5 },
        { 11.3, 2.5, 10.0 },
        { -4, 2.5, 0.0 },
        { 6.2, std::nullopt, 6.2 },
        { 11.3, std::nullopt, 11.3 },
        { 6.2, 0.0, 6.2 },
        { 6.2, -1.0, 6.2 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(snap_slider_value(c.reported, c.step, 0, 10), c.written) << c.reported;
    // NaN equals nothing, itself included, so this case cannot be a row of the table and needs
    // isnan.
    EXPECT_TRUE(std::isnan(snap_slider_value(std::nan(""), 2.5, 0, 10)));
}

TEST(Slider, WritesTheSnappedValueAndTheSignalMovesTheScaleOntoTheStep)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto value = qel_reactive::create_signal(2.5);
        auto record = slider(value, 0, 10);
        record.props.step = 2.5;
        NodeId node = std::move(record).build(root);
        const auto* props = tree.props_of<tree::kinds::Slider>(node);
        EXPECT_EQ(props->value, 2.5);
        EXPECT_EQ(props->min, 0);
        EXPECT_EQ(props->max, 10);
        EXPECT_TRUE(tree.node(node)->params.fills_width);
        // Both event kinds must go through the same snapping: 6.3 is 2.52 steps and 7.4 is 2.96
        // steps, so each ends at 7.5.
        inject_event(node, event::RangeValue { 6.3 });
        EXPECT_EQ(value.get_untracked(), 7.5);
        inject_event(node, event::RangeValueAlt { 7.4 });
        EXPECT_EQ(value.get_untracked(), 7.5);
        write_and_flush(value, -0.0);
        write_and_flush(value, 0.0);
        // 7.5 once (the repeated write finds nothing new), then -0 once: 0 equals -0.
        auto pushed = slider_values(tree, node);
        ASSERT_EQ(pushed.size(), 2u);
        EXPECT_EQ(pushed[0], 7.5);
        // Comparing with 0 would accept either sign, so the sign bit is read to prove that the
        // push came from the write of -0.0 and not from the 0.0 after it.
        EXPECT_TRUE(std::signbit(pushed[1]));
    });
}

// The range runs from 10 down to 0. With a step the build must stop with the range message, while
// the same range without a step must build normally.
TEST(Slider, AStepNeedsAnOrderedRange)
{
    with_leaf_tree([](LeafTree&, NodeId root) {
        auto record = slider(qel_reactive::create_signal(0.0), 10, 0);
        record.props.step = 1;
        EXPECT_EQ(stop_text([&] { std::move(record).build(root); }), slider_range_refused);
        // Without a step the range is only shown.
        auto unstepped = slider(qel_reactive::create_signal(0.0), 10, 0);
        std::move(unstepped).build(root);
    });
}

TEST(TextField, TypingEchoesBackFromTheWidgetAndActivationCommitsThenSubmits)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto text = qel_reactive::create_signal(std::string());
        int submits = 0;
        std::vector<std::string> seen;
        // This effect logs each write to the signal, including one that repeats the current value.
        // That makes a commit visible even when the text stays the same. It also runs once when
        // created, which accounts for the empty string at the front of the log.
        qel_reactive::create_effect([&] { seen.push_back(text.get()); });
        NodeId node = text_field(text).on_submit([&] { ++submits; }).build(root);
        EXPECT_TRUE(tree.node(node)->params.fills_width);
        // All settings at their defaults: no configure call.
        EXPECT_FALSE(tree.entry_settings.contains(node));
        // Typed text reaches the signal at once, without waiting for a commit, and each report is
        // echoed with the keep flag set.
        inject_event(node, event::TextChanged { "a" });
        inject_event(node, event::TextChanged { "ab" });
        EXPECT_EQ(
            field_changes(tree, node), (std::vector<std::string> { "text a from widget", "text ab from widget" }));
        inject_event(node, event::Submit {});
        EXPECT_EQ(submits, 1);
        // The commit writes "ab" a second time; the text effect finds nothing new to push.
        EXPECT_EQ(seen, (std::vector<std::string> { "", "a", "ab", "ab" }));
        EXPECT_EQ(field_changes(tree, node).size(), 2u);
        // Nothing pending any more: losing the focus writes nothing.
        inject_event(node, event::Focus { 0 });
        EXPECT_EQ(seen.size(), 4u);
    });
}

TEST(TextField, ACodeChangeDropsThePendingEdit)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto text = qel_reactive::create_signal(std::string("x"));
        std::vector<std::string> seen;
        qel_reactive::create_effect([&] { seen.push_back(text.get()); });
        NodeId node = text_field(text).build(root);
        EXPECT_EQ(tree.props_of<tree::kinds::TextField>(node)->text, "x");
        inject_event(node, event::TextChanged { "xy" });
        // The typed "xy" is still uncommitted when the code writes "reset". If that edit stayed
        // pending, losing the focus below would write it over the new text and the log would get a
        // fourth entry.
        write_and_flush(text, std::string("reset"));
        EXPECT_EQ(field_changes(tree, node), (std::vector<std::string> { "text xy from widget", "text reset" }));
        // Gaining and then losing the focus is the moment a pending edit would be committed.
        // Neither event may write here.
        inject_event(node, event::Focus { 1 });
        inject_event(node, event::Focus { 0 });
        EXPECT_EQ(seen, (std::vector<std::string> { "x", "xy", "reset" }));
    });
}

TEST(TextField, TheMaximumLengthCountsCharacters)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto text = qel_reactive::create_signal(std::string());
        NodeId node = text_field(text).max_length(3).build(root);
        ASSERT_EQ(tree.entry_settings[node].size(), 1u);
        EXPECT_EQ(tree.entry_settings[node][0].max_length, std::optional<uint32_t>(3));
        // The text is cut to "abc", but the widget still shows four letters. The first push
        // therefore carries the cut text without the keep flag, so that the widget takes it over,
        // and the echo follows.
        inject_event(node, event::TextChanged { "abcd" });
        EXPECT_EQ(text.get_untracked(), "abc");
        EXPECT_EQ(field_changes(tree, node), (std::vector<std::string> { "text abc", "text abc from widget" }));
        // Four characters, but eight bytes in UTF-8. A limit of three bytes would end in the
        // middle of the second letter; counting characters keeps three whole letters. The next
        // report has exactly three and must pass uncut.
        inject_event(node, event::TextChanged { "äöüß" });
        EXPECT_EQ(text.get_untracked(), "äöü");
        inject_event(node, event::TextChanged { "äöü" });
        EXPECT_EQ(text.get_untracked(), "äöü");
    });
}

TEST(TextField, EntrySettingsFollowTheirSourcesAndThePlaceholderNeedsNoLayout)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto hidden = qel_reactive::create_signal(true);
        auto hint = qel_reactive::create_signal(std::string("Name"));
        NodeId node = text_field(qel_reactive::create_signal(std::string()))
                          .secure(FlagSource::computed([hidden] { return hidden.get(); }))
                          .input_kind(tree::InputKind::Digits)
                          .placeholder_fn([hint] { return hint.get(); })
                          .build(root);
        EXPECT_EQ(tree.props_of<tree::kinds::TextField>(node)->placeholder, "Name");
        // A setting that differs from the default causes one configure call at build, and the
        // computed secure flag must not add a second one through its first run.
        ASSERT_EQ(tree.entry_settings[node].size(), 1u);
        EXPECT_EQ(
            tree.entry_settings[node][0], (tree::TextEntrySettings { std::nullopt, 1, 0, 0, tree::InputKind::Digits }));
        // Repeating true must not configure the entry again. The change to false does, which gives
        // the second record.
        write_and_flush(hidden, true);
        write_and_flush(hidden, false);
        ASSERT_EQ(tree.entry_settings[node].size(), 2u);
        EXPECT_EQ(tree.entry_settings[node][1].secure, 0);
        // The repeated hint is no change, so one placeholder push is expected for the two writes,
        // and it asks for no relayout.
        write_and_flush(hint, std::string("Name"));
        write_and_flush(hint, std::string("Your name"));
        EXPECT_EQ(field_changes(tree, node), std::vector<std::string> { "placeholder Your name" });
        EXPECT_EQ(tree.relayouts_of(node), std::vector<uint8_t> { 0 });
    });
}

TEST(TextField, ASelectionRequestIsClampedOrderedAndAppliedAfterTheTurn)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        qel_core::testing::install_queue_posters();
        // Jobs left over from an earlier test would be counted by the queue length and by the
        // drain result, so the queues have to be empty before the field is built.
        qel_core::testing::clear_queues();
        auto trigger = qel_reactive::create_signal(0);
        // The field gets an owner of its own so that it can be disposed while the tree and the
        // trigger live on.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId node = qel_reactive::with_owner(owner, [&] {
            return text_field(qel_reactive::create_signal(std::string("héllo")))
                .select_on(trigger, [] { return std::pair<uint64_t, uint64_t>(7, 2); })
                .build(root);
        });
        // Building the field reads the trigger but must not request a selection; a later write to
        // the trigger does.
        EXPECT_EQ(qel_core::testing::main_queue_length(), 0u);
        write_and_flush(trigger, 1);
        EXPECT_TRUE(field_changes(tree, node).empty());
        qel_core::testing::drain_main_queue();
        // The request (7, 2) is put in order as 2 to 7 and its end is cut to the text length.
        // "héllo" has 5 characters but 6 bytes in UTF-8, so an end of 5 shows that positions count
        // characters.
        EXPECT_EQ(field_changes(tree, node), std::vector<std::string> { "select 2 5" });
        qel_reactive::dispose_owner(owner);
        write_and_flush(trigger, 2);
        // With the owner disposed, the trigger has nobody listening: no job is posted, and
        // draining finds nothing to run.
        EXPECT_EQ(qel_core::testing::drain_main_queue(), 0u);
    });
}

TEST(TextField, ASelectionIsDroppedWhenTheTextChangesBeforeItApplies)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        qel_core::testing::install_queue_posters();
        qel_core::testing::clear_queues();
        auto trigger = qel_reactive::create_signal(0);
        auto value = qel_reactive::create_signal(std::string("example.org"));
        NodeId node
            = text_field(value).select_on(trigger, [] { return std::pair<uint64_t, uint64_t>(1, 11); }).build(root);
        write_and_flush(trigger, 1);
        // A key typed before the posted selection runs changes the text the selection was computed for.
        inject_event(node, event::TextChanged { "ex" });
        qel_core::testing::drain_main_queue();
        EXPECT_EQ(field_changes(tree, node), std::vector<std::string> { "text ex from widget" });
        // The text is now "ex", two characters long, so the same request (1, 11) is cut to 1 and
        // 2. The dropped request must not keep later ones from applying.
        write_and_flush(trigger, 2);
        qel_core::testing::drain_main_queue();
        EXPECT_EQ(field_changes(tree, node), (std::vector<std::string> { "text ex from widget", "select 1 2" }))
            << "a request made for the text now shown still applies";
    });
}

TEST(TextField, ASelectionIsDroppedWhenTheUserEditsFirstEvenBackToTheSameText)
{
    // The field offers "example.com" with its last letter selected; the user types that letter (replacing the
    // selection: the widget reports the removal, then the letter), which leaves the very text the selection was asked
    // for. Applied now, it would select the typed letter, and the next key would replace it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        { "types the offered letter", { "example.co", "example.com" } },
        { "types on and takes it back", { "example.comx", "example.com" } },
        { "edits nothing", {} },
    };
    // The first two cases end on the very text the request was made for, so comparing the text
    // alone could not tell them from the third, where nothing was edited. The edits themselves
    // have to cancel the request.
    for (const auto& [what, reports] : cases) {
        SCOPED_TRACE(what);
        with_leaf_tree([&](LeafTree& tree, NodeId root) {
            qel_core::testing::install_queue_posters();
            qel_core::testing::clear_queues();
            auto trigger = qel_reactive::create_signal(0);
            auto value = qel_reactive::create_signal(std::string("example.com"));
            NodeId node = text_field(value)
                              .select_on(trigger, [] { return std::pair<uint64_t, uint64_t>(10, 11); })
                              .build(root);
            write_and_flush(trigger, 1);
            // The reports arrive between the request and the drain, while the selection is still
            // waiting in the queue.
            for (const auto& report : reports)
                inject_event(node, event::TextChanged { report });
            qel_core::testing::drain_main_queue();
            // The changes are searched for the selection because the first two cases also leave
            // echoes of the typed text in the list.
            bool selected = false;
            for (const auto& change : field_changes(tree, node))
                selected = selected || change == "select 10 11";
            EXPECT_EQ(selected, reports.empty());
        });
    }
}

TEST(TextField, NoEditIsCommittedOnceTheOwnerIsGone)
{
    with_leaf_tree([](LeafTree&, NodeId root) {
        // The signal is created outside the child owner, so it can still be written and read after
        // the owner has been disposed.
        auto text = qel_reactive::create_signal(std::string());
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId node = qel_reactive::with_owner(owner, [&] { return text_field(text).build(root); });
        inject_event(node, event::TextChanged { "draft" });
        qel_reactive::dispose_owner(owner);
        // Puts the signal back to empty while "draft" was never committed. If the field still
        // reacted to losing the focus, the draft would come back and the last check would see it.
        write_and_flush(text, std::string());
        inject_event(node, event::Focus { 0 });
        EXPECT_EQ(text.get_untracked(), "");
    });
}

namespace {

// The keys differ from the positions 0 to 2, so a mix-up of the two shows up in the checks.
PickerOptions<int64_t> three_options()
{
    return { { 10, "first" }, { 20, "second" }, { 30, "third" } };
}

} // namespace

TEST(Picker, TranslatesBetweenPositionsAndKeys)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto selected = qel_reactive::create_signal(int64_t(20));
        NodeId node = picker<int64_t>(three_options(), selected).build(root);
        const auto* props = tree.props_of<tree::kinds::Picker>(node);
        EXPECT_EQ(props->options, (std::vector<std::string> { "first", "second", "third" }));
        EXPECT_EQ(props->selected, 1u);
        EXPECT_EQ(props->enabled, 1);
        // Position 2 is written to the signal as key 30. The widget already shows that choice, so
        // nothing is pushed back, unlike the toggle, which gets its value echoed.
        inject_event(node, event::SelectIndex { 2 });
        EXPECT_EQ(selected.get_untracked(), 30);
        EXPECT_TRUE(picker_changes(tree, node).empty());
        // A position outside the options is ignored.
        inject_event(node, event::SelectIndex { 3 });
        // The cast gives the largest 64-bit position, which must be refused like 3, the first one
        // past the end.
        inject_event(node, event::SelectIndex { uint64_t(-1) });
        EXPECT_EQ(selected.get_untracked(), 30);
        // A key that is not an option leaves the widget alone; a known one moves it.
        write_and_flush(selected, 40);
        EXPECT_TRUE(picker_changes(tree, node).empty());
        // Key 10 sits at position 0. The push asks for a relayout here, while a selection push
        // with the button style does not.
        write_and_flush(selected, 10);
        EXPECT_EQ(picker_changes(tree, node), std::vector<std::string> { "selected 0" });
        EXPECT_EQ(tree.relayouts_of(node), std::vector<uint8_t> { 1 });
    });
}

TEST(Picker, ComputedOptionsPushLabelsThenTheSelectionAndReplaceKeysAlways)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto options = qel_reactive::create_signal(three_options());
        auto selected = qel_reactive::create_signal(int64_t(30));
        NodeId node = picker<int64_t>(qel::SharedFn<PickerOptions<int64_t>()>([options] { return options.get(); }),
            selected, PickerStyle::Buttons)
                          .build(root);
        auto four = three_options();
        // The new option in front moves key 30 from position 2 to 3. The selection has to be
        // pushed again although the signal did not change, and it follows the labels, so the
        // widget already has four entries when position 3 arrives.
        four.insert(four.begin(), { 5, "zeroth" });
        write_and_flush(options, four);
        EXPECT_EQ(picker_changes(tree, node),
            (std::vector<std::string> { "options zeroth first second third", "selected 3" }));
        // Only the options ask for layout with the button style.
        EXPECT_EQ(tree.relayouts_of(node), (std::vector<uint8_t> { 1, 0 }));
        // New keys under the same labels: nothing is pushed, but positions now mean the new keys.
        auto rekeyed = four;
        // The keys become 105, 110, 120 and 130, so the selected 30 is no longer among them and
        // there is no position to push.
        for (auto& option : rekeyed)
            option.key += 100;
        write_and_flush(options, rekeyed);
        EXPECT_EQ(picker_changes(tree, node).size(), 2u);
        // Position 1 must now be looked up in the new keys and give 110. If the keys were replaced
        // only together with changed labels, it would still give 10.
        inject_event(node, event::SelectIndex { 1 });
        EXPECT_EQ(selected.get_untracked(), 110);
    });
}

TEST(Picker, WithoutOptionsItIsDisabledAndOnlyItsEnabledSourceChangesThat)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto options = qel_reactive::create_signal(PickerOptions<int64_t> {});
        auto allowed = qel_reactive::create_signal(true);
        auto record = picker<int64_t>(qel::SharedFn<PickerOptions<int64_t>()>([options] { return options.get(); }),
            qel_reactive::create_signal(int64_t(1)));
        record.props.enabled = FlagSource::computed([allowed] { return allowed.get(); });
        NodeId node = std::move(record).build(root);
        // The enabled source says true, yet an empty list builds a disabled picker. Its selected
        // position is 0, although there is no option at that position.
        EXPECT_EQ(tree.props_of<tree::kinds::Picker>(node)->enabled, 0);
        EXPECT_EQ(tree.props_of<tree::kinds::Picker>(node)->selected, 0u);
        write_and_flush(options, PickerOptions<int64_t> { { 1, "one" } });
        // The arriving option pushes its label and the position of key 1, but no enabled change:
        // the picker stays disabled for now.
        EXPECT_EQ(picker_changes(tree, node), (std::vector<std::string> { "options one", "selected 0" }));
        // The signal already holds true, but writing it again reruns the enabled source. The
        // widget was last shown as disabled, so this time "enabled" is pushed.
        write_and_flush(allowed, true);
        EXPECT_EQ(picker_changes(tree, node).back(), "enabled");
    });
}
