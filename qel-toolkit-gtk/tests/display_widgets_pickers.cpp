// Pickers and text areas on real widgets: what they show, how updates change them without echoing events, and the
// events the user's actions send.
#include "display_fixture.hpp"

#include "qel_toolkit_gtk/widgets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::layout::ProposedSize;
using qel_core::tree::TextAreaValue;

using qel_core::tree::PickerStyle;
// Short names let the tests loop over the styles. What is Segmented here is PickerStyle::Buttons,
// which the first test expects as a horizontal box of toggle buttons.
constexpr PickerStyle DropDown = PickerStyle::DropDown;
constexpr PickerStyle Segmented = PickerStyle::Buttons;
constexpr PickerStyle Radio = PickerStyle::Radio;

// Filters the app's event log by comparing each recorded target with node.word(). Order is kept,
// so comparing the result with a complete expected list also catches events that were sent twice.
std::vector<EventPayload> events_for(const App& app, NodeId node)
{
    std::vector<EventPayload> out;
    for (auto& [target, payload] : app.events)
        if (target == node.word())
            out.push_back(payload);
    return out;
}

// The whole log expected after one choice by the user: a single SelectIndex. If a button picker
// also reported the option that was switched off, the comparison would fail on the extra entry.
std::vector<EventPayload> selected(uint64_t index)
{
    return { EventPayload(event::SelectIndex { index }) };
}

// The widget is built from props and attached to the root at once, so the tests can look it up
// with app.widget(). Inside this body the parameter selected hides the helper function of the same
// name.
NodeId build_picker_node(App& app, std::vector<std::string> options, uint64_t selected, PickerStyle style)
{
    PickerProps props { std::move(options), selected, 1, style };
    NodeId node = build("qel.picker", qel::ErasedRef::of(props));
    attach(app.root(), node);
    return node;
}

// The route for the program's own changes: through the tree's set_value, not through the widget.
// The tests contrast it with user_selects, whose changes must be reported.
void push(App& app, NodeId node, PickerValue value)
{
    app.tree->set_value(node, qel::ErasedBox::of(std::move(value)), 0);
}

// picker_selected_text answers with two nested optionals: the outer one is empty for a widget that
// is no registered picker, the inner one when nothing is selected. Both end as nullopt here, but
// the first also records a failure, so a test expecting nullopt cannot pass on the wrong widget.
std::optional<std::string> shown_selection(GtkWidget* picker)
{
    auto text = picker_selected_text(picker);
    EXPECT_TRUE(text) << "not a registered picker";
    return text ? *text : std::nullopt;
}

// The option buttons of a segmented or radio picker, in order.
std::vector<GtkWidget*> option_buttons(GtkWidget* box)
{
    // The pointers are borrowed from the box. A list taken before an item change may name removed
    // buttons, so the tests call this again after each change.
    std::vector<GtkWidget*> out;
    for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child))
        out.push_back(child);
    return out;
}

// In GTK 4 a check button is not a kind of toggle button, so the segmented and the radio style
// each need their own getter.
bool option_active(GtkWidget* button)
{
    return GTK_IS_TOGGLE_BUTTON(button) ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))
                                        : gtk_check_button_get_active(GTK_CHECK_BUTTON(button));
}

// Stops at the first active button. A result of 2 among three buttons therefore also shows that 0
// and 1 are off, while buttons after the match are not looked at.
std::optional<size_t> active_index(GtkWidget* box)
{
    auto buttons = option_buttons(box);
    for (size_t i = 0; i < buttons.size(); ++i)
        if (option_active(buttons[i]))
            return i;
    return std::nullopt;
}

// What the user does: clicking an option button, or choosing a row of the drop-down's list.
void user_selects(GtkWidget* picker, guint index)
{
    // Setting the drop-down's selection directly on the widget raises the same property change as
    // picking a row. GTK raises none when the row is already selected, so the tests choose a
    // different one. For buttons, at() throws if the index has no button.
    if (GTK_IS_DROP_DOWN(picker))
        gtk_drop_down_set_selected(GTK_DROP_DOWN(picker), index);
    else if (GtkWidget* button = option_buttons(picker).at(index); GTK_IS_TOGGLE_BUTTON(button))
        g_signal_emit_by_name(button, "clicked");
    else
        gtk_widget_activate(button);
}

// The styles share one app and its event log; nothing is cleared between them, because each pass
// builds a new node and events_for looks only at that one.
TEST(GtkPickers, EachStyleShowsItsOptionsAndSelectionAndReportsTheUsersChoice)
{
    run_app("picker-styles", [](App& app) {
        for (PickerStyle style : { DropDown, Segmented, Radio }) {
            SCOPED_TRACE(int(style));
            NodeId node = build_picker_node(app, { "Red", "Green", "Blue" }, 1, style);
            GtkWidget* picker = app.widget(node);
            switch (style) {
            case DropDown:
                // A failing ASSERT returns from the lambda, so the casts below never run on a
                // widget of the wrong type, and the remaining styles are not tried.
                ASSERT_TRUE(GTK_IS_DROP_DOWN(picker));
                EXPECT_EQ(g_list_model_get_n_items(gtk_drop_down_get_model(GTK_DROP_DOWN(picker))), 3u);
                break;
            case Segmented:
                ASSERT_TRUE(GTK_IS_BOX(picker));
                EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(picker)), GTK_ORIENTATION_HORIZONTAL);
                // "linked" is GTK's style class for joining neighbouring buttons into one strip;
                // the radio style must not carry it.
                EXPECT_TRUE(has_class(picker, "linked"));
                for (GtkWidget* button : option_buttons(picker))
                    EXPECT_TRUE(GTK_IS_TOGGLE_BUTTON(button));
                break;
            // Only Radio gets here, since the loop runs over three styles and the other two have
            // their own cases.
            default:
                ASSERT_TRUE(GTK_IS_BOX(picker));
                EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(picker)), GTK_ORIENTATION_VERTICAL);
                EXPECT_FALSE(has_class(picker, "linked"));
                for (GtkWidget* button : option_buttons(picker))
                    EXPECT_TRUE(GTK_IS_CHECK_BUTTON(button));
            }
            EXPECT_EQ(shown_selection(picker), "Green");
            // The tree's native state records the selected option's text beside the widget, and
            // the two must agree from the start.
            EXPECT_EQ(app.tree->native_state(node)->label_text, "Green");
            EXPECT_TRUE(events_for(app, node).empty()) << "building sends nothing";

            user_selects(picker, 2);
            EXPECT_EQ(events_for(app, node), selected(2));
            EXPECT_EQ(shown_selection(picker), "Blue");
            // Exactly one option stays active: the grouping holds.
            if (style != DropDown) {
                EXPECT_EQ(active_index(picker), 2u);
            }
        }
    });
}

// With two options, index 7 names nothing. The picker must show that as no selection and not fall
// back to the first or last option.
TEST(GtkPickers, ASelectionBeyondTheOptionsShowsNothingSelectedAndSendsNothing)
{
    run_app("picker-beyond", [](App& app) {
        for (PickerStyle style : { DropDown, Segmented, Radio }) {
            SCOPED_TRACE(int(style));
            NodeId node = build_picker_node(app, { "One", "Two" }, 7, style);
            EXPECT_EQ(shown_selection(app.widget(node)), std::nullopt);
            // Turns the main loop for a while, so that an event sent late, from a callback, would
            // also be in the log before the check.
            spin_for(10);
            EXPECT_TRUE(events_for(app, node).empty());
        }
        // An index past the 32-bit positions of GTK is beyond the options too, not wrapped onto one of them.
        NodeId huge = build_picker_node(app, { "One", "Two" }, (uint64_t(1) << 32) + 1, DropDown);
        // Cut to 32 bits, (1 << 32) + 1 becomes 1 and would show "Two". Getting nullopt proves
        // that the upper bits are not dropped.
        EXPECT_EQ(shown_selection(app.widget(huge)), std::nullopt);
    });
}

// Updates from the program and choices by the user change the same widget, and only the latter may
// be reported. The test pushes every update first and lets the user act last, so one log answers
// both questions.
TEST(GtkPickers, SelectionUpdatesChangeTheWidgetWithoutEchoingEvents)
{
    run_app("picker-select", [](App& app) {
        for (PickerStyle style : { DropDown, Segmented, Radio }) {
            SCOPED_TRACE(int(style));
            NodeId node = build_picker_node(app, { "a", "b", "c" }, 0, style);
            GtkWidget* picker = app.widget(node);
            // Index 0 is already selected, so this update changes nothing; it must be as silent as
            // the next one, which moves from 0 to 2.
            push(app, node, PickerValue { PickerValue::Selected { 0 } });
            push(app, node, PickerValue { PickerValue::Selected { 2 } });
            EXPECT_EQ(shown_selection(picker), "c");
            // An index beyond every list changes nothing for buttons.
            if (style != DropDown) {
                // Three buttons have no index 9, and "c" stays active. This differs from building
                // with an index beyond the options, which leaves nothing selected.
                push(app, node, PickerValue { PickerValue::Selected { 9 } });
                EXPECT_EQ(shown_selection(picker), "c");
            }
            // Sensitivity is set on the picker widget itself. For the button styles that is the
            // box, and GTK treats the children of an insensitive widget as insensitive too.
            push(app, node, PickerValue { PickerValue::Enabled { false } });
            EXPECT_FALSE(gtk_widget_get_sensitive(picker));
            push(app, node, PickerValue { PickerValue::Enabled { true } });
            EXPECT_TRUE(gtk_widget_get_sensitive(picker));
            spin_for(10);
            EXPECT_TRUE(events_for(app, node).empty());

            // The user's next choice is still reported: the flag was cleared after the updates.
            user_selects(picker, 1);
            EXPECT_EQ(events_for(app, node), selected(1));
        }
    });
}

// A drop-down takes new options by getting a new model from an idle callback, not during
// set_value. The test therefore checks twice: directly after the push, when the old model must
// still be there, and after the loop has turned.
TEST(GtkPickers, DropDownItemChangesLandLaterAndKeepTheSelectedPositionWhereTheyCan)
{
    run_app("picker-dropdown-items", [](App& app) {
        struct Case {
            uint64_t selected; // at build; 9 is nothing
            std::vector<std::string> items;
            std::optional<std::string> expected;
        };
        // The position is kept, not the label: "b" at 1 becomes "y" at 1. Position 2 does not
        // exist in a list of two and moves to 1. With nothing selected and three new items the
        // result is position 2, "z"; an empty list leaves nothing to select.
        const Case cases[] = {
            { 1, { "x", "y" }, "y" }, // still in range
            { 2, { "x", "y" }, "y" }, // beyond the new end: the last
            { 9, { "x", "y", "z" }, "z" }, // nothing selected: the last
            { 1, {}, std::nullopt },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.items.size());
            NodeId node = build_picker_node(app, { "a", "b", "c" }, c.selected, DropDown);
            GtkDropDown* drop_down = GTK_DROP_DOWN(app.widget(node));
            // Kept only for comparison. The new options arrive as a different model object, so a
            // changed pointer marks the moment the change has landed.
            GListModel* before = gtk_drop_down_get_model(drop_down);
            push(app, node, PickerValue { PickerValue::Options { c.items } });
            EXPECT_EQ(gtk_drop_down_get_model(drop_down), before) << "the change waits for the idle callback";
            ASSERT_TRUE(spin_until([&] { return gtk_drop_down_get_model(drop_down) != before; }));
            EXPECT_EQ(g_list_model_get_n_items(gtk_drop_down_get_model(drop_down)), c.items.size());
            EXPECT_EQ(shown_selection(GTK_WIDGET(drop_down)), c.expected);
            // Swapping the model can move the selection inside the idle callback, long after
            // set_value returned. That move must be kept from the log as well.
            EXPECT_TRUE(events_for(app, node).empty());
        }
    });
}

// Item changes are deferred and selections normally are not, so the two could overtake each other.
// The test pins the order: a selection pushed after an item change is applied after it.
TEST(GtkPickers, DropDownSelectionsWaitBehindPendingItemChanges)
{
    run_app("picker-dropdown-order", [](App& app) {
        // Two options become five, then the third is selected: applied at once, index 2 would fall off the old list
        // and the new one would end on its last option.
        NodeId node = build_picker_node(app, { "a", "b" }, 0, DropDown);
        GtkDropDown* drop_down = GTK_DROP_DOWN(app.widget(node));
        push(app, node, PickerValue { PickerValue::Options { { "a", "b", "c", "d", "e" } } });
        push(app, node, PickerValue { PickerValue::Selected { 2 } });
        // Still 0, because the selection was held back and not applied to the old list of two.
        EXPECT_EQ(gtk_drop_down_get_selected(drop_down), 0u);
        // Draining runs the waiting changes in the order they were pushed: first five options,
        // then index 2, which now finds "c".
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(shown_selection(GTK_WIDGET(drop_down)), "c");
        EXPECT_TRUE(events_for(app, node).empty());

        // With nothing pending, a selection is applied at once.
        push(app, node, PickerValue { PickerValue::Selected { 4 } });
        // Read without turning the loop in between, so a selection that was put off would still
        // show 2 here.
        EXPECT_EQ(gtk_drop_down_get_selected(drop_down), 4u);

        // A change for a picker that is gone by then does nothing, and no longer holds later selections back.
        push(app, node, PickerValue { PickerValue::Options { { "z" } } });
        // The node goes while its item change is still waiting, so the callback later runs for a
        // picker that no longer exists.
        app.tree->remove_node(node);
        relayout();
        ASSERT_TRUE(drain_idle());
        NodeId next = build_picker_node(app, { "a", "b" }, 0, DropDown);
        push(app, next, PickerValue { PickerValue::Selected { 1 } });
        // Also read without a loop turn. If the removed picker's change still counted as pending,
        // the new picker would stand at 0.
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(app.widget(next))), 1u);
    });
}

// Buttons take item changes during the push itself, so every check follows directly, without the
// waiting that the drop-down needs.
TEST(GtkPickers, ButtonItemChangesRelabelAddAndRemoveButtonsAndKeepTheActiveOne)
{
    run_app("picker-button-items", [](App& app) {
        for (PickerStyle style : { Segmented, Radio }) {
            SCOPED_TRACE(int(style));
            NodeId node = build_picker_node(app, { "a", "b", "c" }, 2, style);
            GtkWidget* picker = app.widget(node);

            // Three buttons shrink to two. The active position 2 is gone, so the last remaining
            // one, 1, becomes active under its new label "y".
            push(app, node, PickerValue { PickerValue::Options { { "x", "y" } } });
            ASSERT_EQ(option_buttons(picker).size(), 2u);
            EXPECT_EQ(active_index(picker), 1u);
            EXPECT_EQ(shown_selection(picker), "y");

            push(app, node, PickerValue { PickerValue::Selected { 1 } });
            // Two buttons grow to five: "x" and "y" are relabelled "p" and "q", three more are
            // added, and position 1 stays active, now reading "q".
            push(app, node, PickerValue { PickerValue::Options { { "p", "q", "r", "s", "t" } } });
            ASSERT_EQ(option_buttons(picker).size(), 5u);
            EXPECT_EQ(active_index(picker), 1u);
            EXPECT_EQ(shown_selection(picker), "q");
            EXPECT_TRUE(events_for(app, node).empty());

            // The new buttons joined the group and report their own index.
            user_selects(picker, 4);
            // Button 4 was added after the build. If it were outside the group, button 1 would
            // stay active and active_index would find that one first.
            EXPECT_EQ(active_index(picker), 4u);
            EXPECT_EQ(events_for(app, node), selected(4));
        }
    });
}

// A button picker built from an empty list takes no options later either: two are pushed and the
// box still has no child. This holds for the two button styles; the drop-down is not part of this
// test.
TEST(GtkPickers, ButtonPickersBuiltWithoutOptionsStayEmpty)
{
    run_app("picker-empty", [](App& app) {
        for (PickerStyle style : { Segmented, Radio }) {
            NodeId node = build_picker_node(app, {}, 0, style);
            push(app, node, PickerValue { PickerValue::Options { { "a", "b" } } });
            EXPECT_TRUE(option_buttons(app.widget(node)).empty());
            EXPECT_EQ(shown_selection(app.widget(node)), std::nullopt);
        }
    });
}

// Two kinds of mismatch are covered: props of the wrong type when building, which give a label as
// placeholder, and update records that do not fit the widget or the kind, which must leave
// everything unchanged.
TEST(GtkPickers, WrongPropsGiveTheReportedPlaceholderAndForeignUpdatesAreDropped)
{
    run_app("picker-placeholder", [](App& app) {
        LabelProps wrong = label_props_of("no");
        for (std::string_view kind : { "qel.picker", "qel.text_area" }) {
            GtkWidget* widget = build_node_widget(app.shell->renderers, kind, qel::ErasedRef::of(wrong), 1);
            // A new GTK widget comes with a floating reference and this one gets no parent.
            // Sinking makes the reference the test's own, to be given back by the unref at the end
            // of the pass.
            g_object_ref_sink(widget);
            ASSERT_TRUE(GTK_IS_LABEL(widget));
            EXPECT_EQ(gtk_label_get_text(GTK_LABEL(widget)), "\u27e8" + std::string(kind) + "\u27e9");
            auto reports = qel_spec::placeholder_reports();
            // Searched for the kind instead of compared as a whole, since on the second pass the
            // list may also hold the first kind's report.
            EXPECT_NE(std::find(reports.begin(), reports.end(), kind), reports.end());
            EXPECT_FALSE(picker_selected_text(widget));
            g_object_unref(widget);
        }

        NodeId picker = build_picker_node(app, { "a", "b" }, 0, Segmented);
        TextAreaProps area_props;
        area_props.text = "kept";
        NodeId area = build("qel.text_area", qel::ErasedRef::of(area_props));
        // Each kind's updates on the other's widget, and a foreign record on its own.
        auto apply = [&](NodeId node, std::string_view kind, qel::ErasedBox update) {
            // Goes to the renderers directly, because the tree's set_value takes no kind and could
            // not pair a widget with the kind of another.
            apply_widget_update(app.shell->renderers, app.widget(node), kind, update);
        };
        // Here the record fits the named kind but the widget is a picker; in the next call the
        // kind fits the widget but the record does not. The two calls after that repeat this for
        // the text area.
        apply(picker, "qel.text_area", qel::ErasedBox::of(TextAreaUpdate { TextAreaUpdate::Text { "x" } }));
        apply(picker, "qel.picker", qel::ErasedBox::of(TextAreaUpdate { TextAreaUpdate::Text { "x" } }));
        apply(area, "qel.picker", qel::ErasedBox::of(PickerValue { PickerValue::Options { { "z" } } }));
        apply(area, "qel.text_area", qel::ErasedBox::of(PickerValue { PickerValue::Enabled { false } }));
        EXPECT_EQ(shown_selection(app.widget(picker)), "a");
        EXPECT_EQ(option_buttons(app.widget(picker)).size(), 2u);
        // Would be false if the Enabled record of the picker had been applied to the area.
        EXPECT_TRUE(gtk_widget_get_sensitive(app.widget(area)));
        EXPECT_FALSE(picker_selected_text(app.widget(area)));
    });
}

// ---- Text areas.

struct TextArea {
    NodeId node;
    // This pointer and the two below are borrowed from the node's widget tree and must not be used
    // once the node has been removed.
    GtkWidget* overlay;
    GtkTextView* view;
    // Null when the overlay has no label among its direct children.
    GtkWidget* placeholder;
};

// Finds the parts by walking the built widgets: an overlay holds a scrolled window with the text
// view in it, and the placeholder label lies over them as a further child of the overlay.
TextArea build_text_area_node(App& app, TextAreaProps props)
{
    NodeId node = build("qel.text_area", qel::ErasedRef::of(props));
    attach(app.root(), node);
    GtkWidget* overlay = app.widget(node);
    EXPECT_TRUE(GTK_IS_OVERLAY(overlay));
    GtkWidget* scrolled = gtk_overlay_get_child(GTK_OVERLAY(overlay));
    GtkWidget* view = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scrolled));
    // GTK puts a viewport around a child that cannot scroll by itself. A text view can, so this
    // step matters only if one is there all the same.
    if (GTK_IS_VIEWPORT(view))
        view = gtk_viewport_get_child(GTK_VIEWPORT(view));
    GtkWidget* placeholder = nullptr;
    // An overlay lists its main child and the widgets lying over it together, so the label has to
    // be picked out by type. With several labels the last one would win.
    for (GtkWidget* child = gtk_widget_get_first_child(overlay); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_LABEL(child))
            placeholder = child;
    return { node, overlay, GTK_TEXT_VIEW(view), placeholder };
}

std::string view_text(GtkTextView* view)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK returns a newly allocated string, which is copied before it is freed.
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

// Counts characters, not bytes: after "hé" the offset is 2, although the text takes three bytes in
// UTF-8.
int cursor_offset(GtkTextView* view)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
    return gtk_text_iter_get_offset(&at);
}

// Sends the text as a TextAreaUpdate. The area also accepts a TextAreaValue, which the typing test
// pushes once to cover that way in.
void push_text(App& app, NodeId node, std::string text)
{
    app.tree->set_value(node, qel::ErasedBox::of(TextAreaUpdate { TextAreaUpdate::Text { std::move(text) } }), 0);
}

TEST(GtkTextAreas, TypingReportsTheTextAndTheProgramsChangesDoNot)
{
    run_app("text-area-text", [](App& app) {
        TextAreaProps props;
        props.placeholder = "Write here";
        TextArea area = build_text_area_node(app, props);
        ASSERT_TRUE(GTK_IS_TEXT_VIEW(area.view));
        ASSERT_TRUE(area.placeholder);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(area.placeholder)), "Write here");
        EXPECT_TRUE(gtk_widget_get_visible(area.placeholder));
        // The label lies over the view. If it could be a pointer target, a click on the hint would
        // not reach the text underneath.
        EXPECT_FALSE(gtk_widget_get_can_target(area.placeholder));
        EXPECT_EQ(gtk_text_view_get_wrap_mode(area.view), GTK_WRAP_WORD_CHAR);

        GtkTextBuffer* buffer = gtk_text_view_get_buffer(area.view);
        // Inserts at the cursor as typing does and respects editability; -1 means the text ends at
        // its terminating null. The event is expected as soon as the call returns.
        gtk_text_buffer_insert_interactive_at_cursor(buffer, "héllo", -1, TRUE);
        EXPECT_EQ(events_for(app, area.node), (std::vector<EventPayload> { event::TextChanged { "héllo" } }));
        EXPECT_FALSE(gtk_widget_get_visible(area.placeholder));

        // The program's text: shown, placeholder kept in step, nothing echoed.
        app.events.clear();
        push_text(app, area.node, "line one\nline two");
        EXPECT_EQ(view_text(area.view), "line one\nline two");
        push_text(app, area.node, "");
        EXPECT_TRUE(gtk_widget_get_visible(area.placeholder));
        app.tree->set_value(area.node, qel::ErasedBox::of(TextAreaValue { "typed" }), 0);
        EXPECT_EQ(view_text(area.view), "typed");
        EXPECT_FALSE(gtk_widget_get_visible(area.placeholder));
        EXPECT_TRUE(events_for(app, area.node).empty());

        // The same text again leaves the buffer and its cursor alone.
        GtkTextIter at;
        // Offset 2 in "typed" lies between "y" and "p". Filling the buffer anew would not leave
        // the cursor there, so an unchanged offset shows that the equal text was skipped.
        gtk_text_buffer_get_iter_at_offset(buffer, &at, 2);
        gtk_text_buffer_place_cursor(buffer, &at);
        push_text(app, area.node, "typed");
        EXPECT_EQ(cursor_offset(area.view), 2);

        app.tree->set_value(area.node, qel::ErasedBox::of(TextAreaUpdate { TextAreaUpdate::Editable { false } }), 0);
        EXPECT_FALSE(gtk_text_view_get_editable(area.view));

        // Emptying it by hand is reported too, once the loop turns.
        gtk_text_buffer_set_text(buffer, "", 0);
        // Editability limits only the user's input, so the buffer could be emptied although the
        // view was just made read-only. Unlike the interactive insert, this change needs a turn of
        // the loop before its event is there.
        ASSERT_TRUE(spin_until([&] { return !events_for(app, area.node).empty(); }));
        EXPECT_EQ(events_for(app, area.node), (std::vector<EventPayload> { event::TextChanged { "" } }));
    });
}

// The capture-phase key controller the text area adds to its view, if any.
GtkEventController* submit_controller(GtkTextView* view)
{
    // The list, and every item read from it, comes with a reference that the caller has to drop.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view));
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        // The phase is checked along with the type, because a capture controller sees the key
        // before the view's own handling can turn Return into a line break.
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)
            && gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE)
            found = controller;
        // The view still holds the controller, so found stays valid as a borrowed pointer after
        // this.
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

// Key presses are emitted on the controller itself, so no focus or real key event is needed. Its
// return value says whether the key was consumed, and the log says whether it was submitted.
TEST(GtkTextAreas, ReturnAndKeypadEnterSubmitWhileShiftReturnBreaksTheLine)
{
    run_app("text-area-submit", [](App& app) {
        TextAreaProps props;
        props.text = "draft";
        props.submit_on_enter = true;
        TextArea area = build_text_area_node(app, props);
        EXPECT_FALSE(gtk_widget_get_visible(area.placeholder));
        GtkEventController* keys = submit_controller(area.view);
        ASSERT_TRUE(keys);
        struct Case {
            guint keyval;
            GdkModifierType modifiers;
            bool submits;
        };
        // For the two Return keys Shift alone makes the difference: Control with Return still
        // submits. Other keys pass with or without text of their own, as "a" and Tab show.
        const Case cases[] = {
            { GDK_KEY_Return, GdkModifierType(0), true },
            { GDK_KEY_KP_Enter, GdkModifierType(0), true },
            { GDK_KEY_Return, GDK_CONTROL_MASK, true },
            { GDK_KEY_Return, GDK_SHIFT_MASK, false },
            { GDK_KEY_KP_Enter, GDK_SHIFT_MASK, false },
            { GDK_KEY_a, GdkModifierType(0), false },
            { GDK_KEY_Tab, GdkModifierType(0), false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.keyval);
            app.events.clear();
            gboolean stopped = FALSE;
            // The arguments are the key value, a key code of 0 and the modifiers; the handler's
            // boolean result is written to the last one.
            g_signal_emit_by_name(keys, "key-pressed", c.keyval, 0u, c.modifiers, &stopped);
            EXPECT_EQ(bool(stopped), c.submits) << "a submitting key is consumed, any other goes on to the view";
            EXPECT_EQ(events_for(app, area.node),
                c.submits ? std::vector<EventPayload> { event::Submit {} } : std::vector<EventPayload> {});
        }
        // The emissions bypass the view, so only the submit handler could have changed the text.
        // It is unchanged: submitting does not clear the draft.
        EXPECT_EQ(view_text(area.view), "draft");

        // Without the setting, Return is the view's own.
        TextAreaProps plain;
        EXPECT_FALSE(submit_controller(build_text_area_node(app, plain).view));
    });
}

// The expected heights are built from a line height measured here and not from fixed pixels,
// because that height depends on the font in use.
TEST(GtkTextAreas, MeasureKeepsTheHeightBetweenTheRowLimits)
{
    run_app("text-area-measure", [](App& app) {
        auto measure = [&](const TextArea& area, std::optional<double> width) {
            // Asks the backend directly, naming the kind to measure as. The missing height in the
            // proposal leaves the area to choose its own.
            return app.tree->backend().measure_widget(
                app.tree->node(area.node)->widget, "qel.text_area", ProposedSize { width, std::nullopt });
        };
        TextAreaProps three;
        three.min_rows = 3;
        TextAreaProps six;
        six.min_rows = 6;
        TextAreaProps capped;
        capped.min_rows = 1;
        capped.max_rows = 2;
        // Gives twelve filled lines and, after the last break, an empty thirteenth.
        for (int i = 0; i < 12; ++i)
            capped.text += "line\n";
        auto h3 = measure(build_text_area_node(app, three), 200).height;
        auto h6 = measure(build_text_area_node(app, six), 200).height;
        TextArea long_area = build_text_area_node(app, capped);
        TextAreaProps uncapped = capped;
        uncapped.max_rows = 0;
        TextArea free_area = build_text_area_node(app, uncapped);
        // Both areas are empty and differ by three rows, so the fixed part cancels out. With lines
        // of 20 pixels the heights are 68 and 128, and 60 / 3 gives 20 again.
        double line = (h6 - h3) / 3;
        // With a line height near zero the comparisons below would say nothing about rows.
        ASSERT_GT(line, 5);
        EXPECT_DOUBLE_EQ(h3, 3 * line + 8) << "an empty area is as high as its minimum rows";
        // Without a cap the text's own height counts, once the view has laid its lines out (from idle callbacks).
        relayout();
        // Asks for more than ten lines' worth although the text has twelve, which leaves some room
        // for differences between the view's layout and the measured row height.
        ASSERT_TRUE(spin_until([&] { return measure(free_area, 200).height > 10 * line; }));
        EXPECT_DOUBLE_EQ(measure(long_area, 200).height, 2 * line + 8) << "twelve lines are capped at two rows";

        // Width: the proposal, at least 120; a widget that is not a text area measures as a default one.
        EXPECT_EQ(measure(long_area, 80).width, 120);
        EXPECT_EQ(measure(long_area, 300).width, 300);
        EXPECT_GE(measure(long_area, std::nullopt).width, 120);
        LabelProps label_props = label_props_of("not an area");
        NodeId label = build("qel.label", qel::ErasedRef::of(label_props));
        auto other = app.tree->backend().measure_widget(
            app.tree->node(label)->widget, "qel.text_area", ProposedSize { 300.0, std::nullopt });
        EXPECT_EQ(other.width, 300);
        EXPECT_EQ(other.height, 44);
    });
}

} // namespace
