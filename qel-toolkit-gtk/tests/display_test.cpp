// The GTK backend under a real display (Xvfb): the application, the main window, nodes realised as widgets, updates,
// events, capture and release.
#include "display_fixture.hpp"
#include "qel_base/log.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/registries.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_toolkit_gtk::display_testing;

// Builds one node of several kinds, lays them out in a column and checks the widget type, the
// style and the placing of each.
TEST(GtkDisplay, TheApplicationOpensItsMainWindowAndRealisesNodes)
{
    run_app("realise", [](App& app) {
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.window)));
        EXPECT_STREQ(gtk_window_get_title(app.window), "qel test");
        EXPECT_TRUE(is_qel_fixed(app.widget(app.root())));

        auto stack = std::make_shared<qel_core::layout::StackLayout>(
            8, qel_core::layout::CrossAlignment::Start, qel_core::layout::Axis::Vertical);
        qel_core::tree::ContainerProps card { std::nullopt, 0, true, qel_core::tree::SurfaceStyle::Card };
        NodeId column = build("qel.container", qel::ErasedRef::of(card), stack);
        LabelProps label_props = label_props_of("Hello");
        label_props.dim = true;
        NodeId label = build("qel.label", qel::ErasedRef::of(label_props));
        ButtonProps button_props = button_props_of("Press", { ButtonStyleKind::Suggested, {} });
        NodeId button = build("qel.button", qel::ErasedRef::of(button_props));
        ProgressProps progress_props { 0.5, false };
        NodeId progress = build("qel.progress", qel::ErasedRef::of(progress_props));
        DividerProps divider_props;
        NodeId divider = build("qel.divider", qel::ErasedRef::of(divider_props));
        qel_core::tree::EmptyProps none;
        // No widget exists for this kind. It is realised as a label showing the kind's name in
        // angle brackets, and the name is added to the placeholder reports checked below.
        NodeId mystery = build("qel.mystery", qel::ErasedRef::of(none));
        attach(app.root(), column);
        // The order of attaching is the order in the stack, which the comparison of the label's
        // and the button's positions relies on.
        for (NodeId child : { label, button, progress, divider, mystery })
            attach(column, child);
        relayout();

        GtkWidget* column_widget = app.widget(column);
        EXPECT_TRUE(is_qel_fixed(column_widget));
        EXPECT_TRUE(has_class(column_widget, "card"));
        ASSERT_TRUE(GTK_IS_LABEL(app.widget(label)));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(app.widget(label))), "Hello");
        EXPECT_TRUE(has_class(app.widget(label), "dim-label"));
        EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(app.widget(label))), PANGO_ELLIPSIZE_END);
        ASSERT_TRUE(GTK_IS_BUTTON(app.widget(button)));
        EXPECT_TRUE(has_class(app.widget(button), "suggested-action"));
        EXPECT_TRUE(GTK_IS_PROGRESS_BAR(app.widget(progress)));
        EXPECT_TRUE(GTK_IS_SEPARATOR(app.widget(divider)));
        ASSERT_TRUE(GTK_IS_LABEL(app.widget(mystery)));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(app.widget(mystery))), "\u27e8qel.mystery\u27e9");
        auto reports = qel_spec::placeholder_reports();
        EXPECT_NE(std::find(reports.begin(), reports.end(), "qel.mystery"), reports.end());

        // Frames reach the widgets: positions inside the fixed container and sizes.
        auto frame = app.tree->node_frame(button);
        ASSERT_TRUE(frame);
        // Starting from -1 keeps an output that was never written from passing as a position of 0.
        float x = -1, y = -1;
        gsk_transform_to_translate(qel_fixed_child_transform(column_widget, app.widget(button)), &x, &y);
        EXPECT_FLOAT_EQ(x, float(frame->x));
        EXPECT_FLOAT_EQ(y, float(frame->y));
        EXPECT_GT(frame->y, app.tree->node_frame(label)->y); // stacked below the label, 8 apart
        // Layout works in fractions and GTK allocates whole pixels, so the frame is rounded before
        // comparing: a width of 33.6 is drawn as 34.
        int w = int(std::lround(frame->width)), h = int(std::lround(frame->height));
        GtkAllocation drawn {};
        // GTK allocates on its own frame clock after the layout pass, so the size is waited for.
        // If it never matches, the message shows the last size seen.
        EXPECT_TRUE(spin_until([&] {
            gtk_widget_get_allocation(app.widget(button), &drawn);
            return drawn.width == w && drawn.height == h;
        })) << drawn.width
            << "x" << drawn.height;
        // Without this, a frame of height 0 could match a widget that was never allocated.
        EXPECT_GT(h, 0);

        // Reads the label's text back through the tree, so the native state and the widget have to
        // agree.
        auto state = app.tree->native_state(label);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->label_text, "Hello");
    });
}

// The container props as every piece fills them: radius, clip flag, then the surface style byte (0 card, 1 background,
// any other plain, tinted or rounded by a style of its own).
TEST(GtkDisplay, AContainersSurfaceFollowsItsStyleByteAndItsClipFlag)
{
    run_app("container-surfaces", [](App& app) {
        using qel_core::tree::ContainerProps;
        using qel_core::tree::SurfaceStyle;
        // One set of props and what it must leave on the widget: the two theme classes, and
        // whether the widget has a style provider of its own.
        struct Row {
            const char* what;
            ContainerProps props;
            bool card;
            bool background;
            bool own_style;
        };
        for (const Row& row : {
                 Row { "card", { std::nullopt, 0, true, SurfaceStyle::Card }, true, false, false },
                 Row { "background with a radius", { std::nullopt, 12, true, SurfaceStyle::Background }, false, true,
                     true },
                 Row { "rounded and clipped, no surface", { std::nullopt, 7, true }, false, false, true },
                 // A plain colour is drawn by the container itself.
                 Row { "tinted", { Rgba { 0.2, 0.4, 0.6, 1 }, 0, false }, false, false, false },
                 Row { "plain", {}, false, false, false },
             }) {
            // The nodes are never attached or laid out; the surface is already decided when the
            // widget is built.
            NodeId node = build("qel.container", qel::ErasedRef::of(row.props));
            GtkWidget* widget = app.widget(node);
            ASSERT_TRUE(widget) << row.what;
            EXPECT_EQ(has_class(widget, "card"), row.card) << row.what;
            EXPECT_EQ(has_class(widget, "background"), row.background) << row.what;
            // The lookup gives an empty result for a widget without its own provider, so the
            // conversion to bool is the whole test.
            EXPECT_EQ(bool(qel_toolkit_gtk::surface_provider_get(widget)), row.own_style) << row.what;
        }
    });
}

// The point size a label's attributes give its text; 0 without a size attribute.
int attribute_size(GtkWidget* widget)
{
    // The list still belongs to the label, while the iterator made from it below is the caller's
    // to destroy.
    PangoAttrList* list = gtk_label_get_attributes(GTK_LABEL(widget));
    if (!list)
        return 0;
    // A new iterator stands on the first range, so this reads the size at the start of the text
    // and not one that begins further on.
    PangoAttrIterator* it = pango_attr_list_get_iterator(list);
    PangoAttribute* size = pango_attr_iterator_get(it, PANGO_ATTR_SIZE);
    // The value is in Pango units, PANGO_SCALE (1024) to the point: 20 points read as 20480. That
    // is why the caller multiplies its expected size by PANGO_SCALE.
    int value = size ? reinterpret_cast<PangoAttrInt*>(size)->value : 0;
    pango_attr_iterator_destroy(it);
    return value;
}

// Counts how often the label's attributes are set while texts and fonts are pushed. A plain text
// on a plain label must not touch them, and the font has to survive a detour through attributed
// text.
TEST(GtkDisplay, ALabelsNewTextKeepsItsFontWithoutSettingItAgain)
{
    run_app("label_texts", [](App& app) {
        LabelProps props = label_props_of("one");
        TextFont font;
        font.style = qel_core::tree::TextStyleCode::CustomSize;
        font.custom_size = 20;
        props.font = font;
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), label);
        relayout();
        GtkWidget* widget = app.widget(label);
        ASSERT_TRUE(GTK_IS_LABEL(widget));
        int attribute_sets = 0;
        // The swapped connection passes the counter's address as the first argument, so the
        // callback needs no other parameter. GTK notifies when the attributes are set, which makes
        // the count a count of settings.
        g_signal_connect_swapped(
            widget, "notify::attributes", G_CALLBACK(+[](int* count) { ++*count; }), &attribute_sets);
        auto push = [&](LabelValue value) {
            with_tree([&](NativeTree& tree) { tree.set_value(label, qel::ErasedBox::of(std::move(value)), 0); });
        };
        TextFont larger = font;
        larger.custom_size = 30;
        qel_spec::TextRun bold;
        bold.end = 3;
        bold.weight_step = 6;
        // The steps share one label and build on each other, so their order is part of the test.
        struct Step {
            const char* what;
            LabelValue value;
            const char* text;
            int sets; // attribute settings the step makes
            int size; // the size the attributes give, in points
        };
        for (Step& step : std::vector<Step> {
                 { "new text", { LabelValue::Text { "two" } }, "two", 0, 20 },
                 { "same text", { LabelValue::Text { "two" } }, "two", 0, 20 },
                 { "new font", { LabelValue::Style { larger } }, "two", 1, 30 },
                 { "text after the font", { LabelValue::Text { "three" } }, "three", 0, 30 },
                 { "attributed text", { LabelValue::Styled { "four", { bold } } }, "four", 1, 0 },
                 { "plain text again", { LabelValue::Text { "five" } }, "five", 1, 30 },
             }) {
            // Reset for each step, so the number expected is what this step alone causes.
            attribute_sets = 0;
            push(step.value);
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget)), step.text) << step.what;
            EXPECT_EQ(attribute_sets, step.sets) << step.what;
            // The size follows the steps: 20 until the new font makes it 30, none while attributed
            // text is shown, and 30 again with plain text. The last step shows that the newer font
            // was remembered, not the one from the props.
            EXPECT_EQ(attribute_size(widget), step.size * PANGO_SCALE) << step.what;
        }
    });
}

// A widget in a container is measured by its own content, not by the frame it was last given: text made shorter makes
// it narrower on screen.
TEST(GtkDisplay, ALabelOrButtonGivenShorterTextBecomesNarrower)
{
    run_app("shorter_texts", [](App& app) {
        auto stack = std::make_shared<qel_core::layout::StackLayout>(
            4, qel_core::layout::CrossAlignment::Start, qel_core::layout::Axis::Vertical);
        qel_core::tree::ContainerProps plain {};
        NodeId column = build("qel.container", qel::ErasedRef::of(plain), stack);
        LabelProps label_props = label_props_of("short");
        NodeId label = build("qel.label", qel::ErasedRef::of(label_props));
        ButtonProps button_props = button_props_of("short");
        NodeId button = build("qel.button", qel::ErasedRef::of(button_props));
        attach(app.root(), column);
        attach(column, label);
        attach(column, button);
        relayout();

        // Label and button take different value types, so each case brings a function that wraps a
        // string in the type its widget accepts.
        struct Case {
            const char* what;
            NodeId node;
            qel::ErasedBox (*text)(std::string);
        };
        for (const Case& c : std::vector<Case> {
                 { "label", label,
                     [](std::string text) { return qel::ErasedBox::of(LabelValue { LabelValue::Text { text } }); } },
                 { "button", button,
                     [](std::string text) { return qel::ErasedBox::of(ButtonValue { ButtonValue::Title { text } }); } },
             }) {
            GtkWidget* widget = app.widget(c.node);
            // The width the widget is drawn at (its border box) once its text is set and the window laid out again.
            auto drawn_width = [&] {
                // Reads the allocation anew at each call, because it changes only when GTK gets
                // round to allocating after a layout pass.
                GtkAllocation allocation;
                gtk_widget_get_allocation(widget, &allocation);
                return allocation.width;
            };
            // Sets the text, lays out, and waits until the drawn width equals the rounded frame
            // width. Reading earlier could give the width that belongs to the previous text.
            auto shown_width = [&](const std::string& text) {
                with_tree([&](NativeTree& tree) { tree.set_value(c.node, c.text(text), 1); });
                relayout();
                int frame_width = int(std::lround(app.tree->node_frame(c.node)->width));
                EXPECT_TRUE(spin_until([&] { return drawn_width() == frame_width; }))
                    << c.what << " " << text << ": " << drawn_width() << " drawn, " << frame_width << " laid out";
                return drawn_width();
            };
            int short_width = shown_width("short");
            int long_width = shown_width("a text a good deal longer than the first");
            EXPECT_GT(long_width, short_width) << c.what;
            // The same text must give exactly the first width again. If the widget were measured
            // by the frame it was last given, it would keep the longer text's width here.
            EXPECT_EQ(shown_width("short"), short_width) << c.what;
        }
    });
}

// Pushes framework values into four kinds of widget and checks what each applies, what it ignores,
// and that none of the writes comes back as a user event.
TEST(GtkDisplay, UpdatesApplyWithTheirTolerancesAndDoNotEcho)
{
    run_app("updates", [](App& app) {
        auto stack = std::make_shared<qel_core::layout::StackLayout>(
            4, qel_core::layout::CrossAlignment::Start, qel_core::layout::Axis::Vertical);
        qel_core::tree::ContainerProps plain {};
        NodeId column = build("qel.container", qel::ErasedRef::of(plain), stack);
        LabelProps label_props = label_props_of("one");
        NodeId label = build("qel.label", qel::ErasedRef::of(label_props));
        SliderProps slider_props { 0.5, 0, 1, 1 };
        NodeId slider = build("qel.slider", qel::ErasedRef::of(slider_props));
        TextFieldProps field_props;
        field_props.text = "start";
        NodeId field = build("qel.text_field", qel::ErasedRef::of(field_props));
        ToggleProps toggle_props { 0, 1 };
        NodeId toggle = build("qel.toggle", qel::ErasedRef::of(toggle_props));
        attach(app.root(), column);
        for (NodeId child : { label, slider, field, toggle })
            attach(column, child);
        relayout();

        int label_sets = 0;
        g_signal_connect_swapped(
            app.widget(label), "notify::label", G_CALLBACK(+[](int* count) { ++*count; }), &label_sets);
        auto push = [](NodeId node, qel::ErasedBox value) {
            with_tree([&](NativeTree& tree) { tree.set_value(node, std::move(value), 0); });
        };
        push(label, qel::ErasedBox::of(LabelValue { LabelValue::Text { "two" } }));
        push(label, qel::ErasedBox::of(LabelValue { LabelValue::Text { "two" } }));
        // The second push carries the text already shown and is not set again, so there is one
        // notification for two pushes.
        EXPECT_EQ(label_sets, 1);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(app.widget(label))), "two");

        GtkRange* range = GTK_RANGE(app.widget(slider));
        // The difference of 0.0005 from the current 0.5 is too small to be applied, while the
        // 0.002 of the next push is applied. The tolerance on this 0 to 1 scale lies between the
        // two.
        push(slider, qel::ErasedBox::of(SliderValue { qel_core::tree::ValueField::Value, true, 0.5005 }));
        EXPECT_DOUBLE_EQ(gtk_range_get_value(range), 0.5);
        push(slider, qel::ErasedBox::of(SliderValue { qel_core::tree::ValueField::Value, true, 0.502 }));
        EXPECT_NEAR(gtk_range_get_value(range), 0.502, 1e-9);

        push(field, qel::ErasedBox::of(TextFieldChange { TextFieldChange::Text { "hello", false } }));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(app.widget(field))), "hello");
        // With the flag true, a field that already holds text keeps it, so "hello" stays where
        // "kept" was offered.
        push(field, qel::ErasedBox::of(TextFieldChange { TextFieldChange::Text { "kept", true } }));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(app.widget(field))), "hello");
        // Written past the tree, straight into the widget, to stand for the user's own edit.
        gtk_editable_set_text(GTK_EDITABLE(app.widget(field)), "héllo");
        // The ends are given in reverse and come back ordered, 1 and 3. They count characters: as
        // a byte offset, 3 would fall right after the two-byte é and give 2 as the end.
        push(field, qel::ErasedBox::of(TextFieldChange { TextFieldChange::Selection { 3, 1 } }));
        int start = 0, end = 0;
        gtk_editable_get_selection_bounds(GTK_EDITABLE(app.widget(field)), &start, &end);
        EXPECT_EQ(start, 1);
        EXPECT_EQ(end, 3);

        push(toggle, qel::ErasedBox::of(ToggleValue { qel_core::tree::ValueField::Value, true }));
        EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(app.widget(toggle))));
        // A report may be put off until the loop turns, so the loop runs before the absence of
        // events is checked.
        spin_for(20);

        // Framework writes never echo; the user's own edit does report.
        EXPECT_EQ(events_of_kind(app, 4), 0u); // RangeValue
        EXPECT_EQ(events_of_kind(app, 3), 0u); // SwitchChanged
        for (auto& [node, payload] : app.events) // TextChanged: only the direct edit, never the framework's writes
            if (auto* changed = std::get_if<event::TextChanged>(&payload)) {
                // gtk_editable_set_text takes the old text out before it inserts the new one, so
                // an empty text is allowed as a trace of the direct edit.
                EXPECT_TRUE(changed->text == "héllo" || changed->text.empty()) << changed->text;
            }
        EXPECT_EQ(app.tree->node_snapshot(label)->text, "two");
        // The value is the last one applied; the 0.5005 within the tolerance left nothing behind.
        EXPECT_EQ(app.tree->node_snapshot(slider)->value, 0.502);
    });
}

// Typing over a selection is two edits to GTK, the selection taken out and the key's text put in, in one emission; the
// text between them is never reported. An edit that only takes text away is reported all the same, and ahead of the
// submit that follows it.
TEST(GtkDisplay, ATextFieldReportsTypingOverASelectionAsOneChange)
{
    run_app("typing-over-selection", [](App& app) {
        TextFieldProps props;
        props.text = "http://example.com/";
        NodeId field = build("qel.text_field", qel::ErasedRef::of(props));
        attach(app.root(), field);
        relayout();
        GtkEditable* editable = GTK_EDITABLE(app.widget(field));
        // Changes and submits go into one list in the order they arrived, so a comparison also
        // checks which came first.
        auto reported = [&] {
            std::vector<std::string> texts;
            for (auto& [node, payload] : app.events) {
                if (auto* changed = std::get_if<event::TextChanged>(&payload))
                    texts.push_back(changed->text);
                else if (std::holds_alternative<event::Submit>(payload))
                    texts.push_back("<submit>");
            }
            return texts;
        };
        // As GTK enters a typed character: the selection goes, then the character comes, before the loop turns.
        auto type_over = [&](int start, int end, const char* typed) {
            // An end of -1 means the end of the text, so 0 to -1 selects everything.
            gtk_editable_select_region(editable, start, end);
            gtk_editable_delete_selection(editable);
            // Asked for only after the deletion, because removing the selection moves the cursor.
            // The insertion takes the position by address and advances it.
            int at = gtk_editable_get_position(editable);
            gtk_editable_insert_text(editable, typed, -1, &at);
        };
        // The whole address is replaced by one letter. The empty text between the deletion and the
        // insertion must not show up in the list.
        type_over(0, -1, "w");
        spin_for(20);
        EXPECT_EQ(reported(), (std::vector<std::string> { "w" }));
        // From 1 to the end of "w" nothing is selected, so this is a plain insertion that makes
        // "wi".
        type_over(1, -1, "i");
        spin_for(20);
        EXPECT_EQ(reported(), (std::vector<std::string> { "w", "wi" }));

        // A deletion alone, as Backspace makes it, is reported when the loop turns.
        app.events.clear();
        // Takes the "i" out of "wi". No insertion follows, so the change can be reported only once
        // the loop has turned, which is why this waits.
        gtk_editable_delete_text(editable, 1, 2);
        ASSERT_TRUE(spin_until([&] { return !reported().empty(); }));
        EXPECT_EQ(reported(), (std::vector<std::string> { "w" }));

        // Enter right after a deletion submits the text as it was left.
        app.events.clear();
        gtk_editable_delete_text(editable, 0, -1);
        // The deletion's report is still pending when Enter arrives. It has to go out first, or
        // whoever handles the submit would still hold the old text.
        g_signal_emit_by_name(editable, "activate");
        spin_for(20);
        EXPECT_EQ(reported(), (std::vector<std::string> { "", "<submit>" }));
    });
}

// Keeps the text of warnings and drops records of other levels, so unrelated logging does not
// disturb the exact comparison. The message is copied because the record is only lent for the
// call.
struct UpdateWarnings final : qel::log::Sink {
    std::vector<std::string> lines;
    void write(const qel::log::Record& record) override
    {
        if (record.level == qel::log::Level::Warn)
            lines.emplace_back(record.message);
    }
};

// Sends labels and toggles values of each other's type. A wrong value changes nothing on the
// widget, and its warning appears once for a pair of node kind and value type.
TEST(GtkDisplay, AValueAWidgetDoesNotTakeIsReportedOncePerKindAndType)
{
    run_app("unrecognised-values", [](App& app) {
        LabelProps label_props = label_props_of("one");
        NodeId label = build("qel.label", qel::ErasedRef::of(label_props));
        ToggleProps toggle_props { 0, 1 };
        NodeId toggle = build("qel.toggle", qel::ErasedRef::of(toggle_props));
        attach(app.root(), label);
        attach(app.root(), toggle);
        relayout();
        auto push = [](NodeId node, qel::ErasedBox value) {
            with_tree([&](NativeTree& tree) { tree.set_value(node, std::move(value), 0); });
        };
        auto warnings = std::make_shared<UpdateWarnings>();
        // Installed after the nodes are built and laid out, so the collected lines come from the
        // pushes alone.
        qel::log::set_sink(warnings);
        push(label, qel::ErasedBox::of(LabelValue { LabelValue::Text { "two" } }));
        push(label, qel::ErasedBox::of(qel_core::tree::ToggleValue { qel_core::tree::ValueField::Value, true }));
        // Same kind and same type as the push before, with only the content different, so no
        // second warning is written.
        push(label, qel::ErasedBox::of(qel_core::tree::ToggleValue { qel_core::tree::ValueField::Value, false }));
        // The reverse pairing counts separately and gets a warning of its own.
        push(toggle, qel::ErasedBox::of(LabelValue { LabelValue::Text { "three" } }));
        push(toggle, qel::ErasedBox::of(qel_core::tree::ToggleValue { qel_core::tree::ValueField::Value, true }));
        // Taken out before the checks, so nothing logged from here on can add to the lines.
        qel::log::set_sink(nullptr);
        // The text is still the one from the accepted push, although two toggle values were sent
        // to the label after it.
        EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(app.widget(label)))), "two");
        EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(app.widget(toggle))));
        EXPECT_EQ(warnings->lines,
            (std::vector<std::string> {
                "a qel.label node was given a value of type ToggleValue, which its widget does not take; the value "
                "is dropped",
                "a qel.toggle node was given a value of type LabelValue, which its widget does not take; the value "
                "is dropped" }));
    });
}

TEST(GtkDisplay, ASpinnerMovesOnlyWhileItsFlagIsSet)
{
    run_app("spinner", [](App& app) {
        auto stack = std::make_shared<qel_core::layout::StackLayout>(
            4, qel_core::layout::CrossAlignment::Start, qel_core::layout::Axis::Vertical);
        qel_core::tree::ContainerProps plain {};
        NodeId column = build("qel.container", qel::ErasedRef::of(plain), stack);
        // Without a value the node becomes a spinner instead of a bar. The last field is the flag
        // that makes it move, and the two nodes have it set opposite ways.
        ProgressProps still_props { std::nullopt, true, false };
        NodeId still = build("qel.progress", qel::ErasedRef::of(still_props));
        ProgressProps moving_props { std::nullopt, false, true };
        NodeId moving = build("qel.progress", qel::ErasedRef::of(moving_props));
        attach(app.root(), column);
        for (NodeId child : { still, moving })
            attach(column, child);
        relayout();

        ASSERT_TRUE(GTK_IS_SPINNER(app.widget(still)));
        auto spinning = [&](NodeId node) { return gtk_spinner_get_spinning(GTK_SPINNER(app.widget(node))) != FALSE; };
        EXPECT_FALSE(spinning(still));
        EXPECT_TRUE(spinning(moving));
        int width = 0, height = 0;
        // Reads the requested size, which is fixed at 48 by 48 for this spinner and does not
        // depend on layout.
        gtk_widget_get_size_request(app.widget(still), &width, &height);
        EXPECT_EQ(width, 48);
        EXPECT_EQ(height, 48);

        auto set_animating = [](NodeId node, bool animating) {
            with_tree([&](NativeTree& tree) {
                tree.set_value(node, qel::ErasedBox::of(ProgressValue { ProgressValue::Animating { animating } }), 0);
            });
        };
        // Each flag is turned to its opposite, so starting and stopping are both checked on a
        // spinner that was built the other way.
        set_animating(still, true);
        set_animating(moving, false);
        EXPECT_TRUE(spinning(still));
        EXPECT_FALSE(spinning(moving));
        // The spinner that was started by an update has to stop by one as well.
        set_animating(still, false);
        EXPECT_FALSE(spinning(still));
    });
}

// Tells the two slider events apart: one follows each change, the other comes once, when the user
// lets go, with the value reached.
TEST(GtkDisplay, AScaleReportsEachChangeAndCommitsWhenLetGo)
{
    run_app("scale_commit", [](App& app) {
        SliderProps props { 0.5, 0, 1, 1 };
        NodeId slider = build("qel.slider", qel::ErasedRef::of(props));
        attach(app.root(), slider);
        relayout();
        GtkWidget* scale = app.widget(slider);
        // Set on the GTK widget itself, past the tree, so both changes count as the user's and
        // each is reported.
        gtk_range_set_value(GTK_RANGE(scale), 0.6);
        gtk_range_set_value(GTK_RANGE(scale), 0.7);
        EXPECT_EQ(events_of_kind(app, 4), 2u); // RangeValue
        EXPECT_EQ(events_of_kind(app, 5), 0u); // RangeValueAlt: not before the user lets go

        GListModel* controllers = gtk_widget_observe_controllers(scale);
        GtkEventController* keys = nullptr;
        // Stops at the first key controller. Each item comes with a reference that is dropped at
        // once; the scale holds its controllers, so the pointer stays valid without one.
        for (guint i = 0; i < g_list_model_get_n_items(controllers) && !keys; ++i) {
            auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
            if (GTK_IS_EVENT_CONTROLLER_KEY(controller))
                keys = controller;
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        ASSERT_TRUE(keys);
        // Emitting the release directly stands for letting go of an arrow key, with no real
        // keyboard needed. The scale's own value is not changed by it.
        g_signal_emit_by_name(keys, "key-released", guint(GDK_KEY_Right), guint(0), GdkModifierType(0));
        ASSERT_EQ(events_of_kind(app, 5), 1u);
        auto commit = std::find_if(app.events.begin(), app.events.end(), [](auto& e) { return e.second.index() == 5; });
        // Events name their node by its word, the id packed into one integer.
        EXPECT_EQ(commit->first, slider.word());
        // The commit carries 0.7, the last value set, and says nothing of the 0.6 on the way.
        EXPECT_DOUBLE_EQ(std::get<event::RangeValueAlt>(commit->second).value, 0.7);
    });
}

// One click has to arrive in two places: at the handler added to the node and in the application's
// list of events.
TEST(GtkDisplay, AButtonClickReachesItsNodeHandler)
{
    run_app("click", [](App& app) {
        ButtonProps props = button_props_of("Go");
        NodeId button = build("qel.button", qel::ErasedRef::of(props));
        attach(app.root(), button);
        relayout();
        std::vector<size_t> received;
        // The handler writes into a local by reference, which is fine here because the click is
        // emitted synchronously and checked in this same function.
        with_tree([&](NativeTree& tree) {
            tree.add_node_handler(button,
                qel::SharedFn<void(const qel_core::tree::NodeEventValue&)>(
                    [&](const qel_core::tree::NodeEventValue& value) { received.push_back(value.index()); }));
        });
        // Emits the signal itself, so no pointer has to be moved or pressed.
        g_signal_emit_by_name(app.widget(button), "clicked");
        EXPECT_EQ(received, (std::vector<size_t> { 0 }));
        // Exactly one event, so the node handler neither swallows the click nor doubles it.
        ASSERT_EQ(events_of_kind(app, 0), 1u);
        auto click = std::find_if(app.events.begin(), app.events.end(), [](auto& e) { return e.second.index() == 0; });
        EXPECT_EQ(click->first, button.word());
    });
}

TEST(GtkDisplay, WindowAndNodeCaptureToPng)
{
    run_app("capture", [](App& app) {
        LabelProps props = label_props_of("Captured");
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), label);
        relayout();
        // A widget without a size has nothing to draw, so the captures wait for the label's first
        // allocation.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(app.widget(label)) > 0; }));
        spin_for(50);

        auto window_png = with_tree([](NativeTree& tree) { return tree.capture_window_image(); });
        // The result holds either the image or an error, and the error text goes into the failure
        // message.
        ASSERT_TRUE(window_png) << window_png.error();
        auto [ww, wh] = png_size(*window_png);
        // The image is compared with the window widget's own size, so the capture has to cover the
        // whole window at one pixel per unit.
        EXPECT_EQ(ww, uint32_t(gtk_widget_get_width(GTK_WIDGET(app.window))));
        EXPECT_EQ(wh, uint32_t(gtk_widget_get_height(GTK_WIDGET(app.window))));
        // The first four bytes of the signature that every PNG file starts with.
        EXPECT_EQ(std::vector<uint8_t>(window_png->begin(), window_png->begin() + 4),
            (std::vector<uint8_t> { 0x89, 'P', 'N', 'G' }));

        auto node_png = with_tree([&](NativeTree& tree) { return tree.capture_node_image(label); });
        ASSERT_TRUE(node_png) << node_png.error();
        // Without a capture scale a capture is what the widget draws: a label's text, within the label.
        auto [nw, nh] = png_size(*node_png);
        // The drawn text may be smaller than the label's box, so exact sizes cannot be expected.
        // At most the box and more than half of it in each direction rules out both an overflow
        // and a nearly empty image.
        EXPECT_LE(nw, uint32_t(gtk_widget_get_width(app.widget(label))));
        EXPECT_LE(nh, uint32_t(gtk_widget_get_height(app.widget(label))));
        EXPECT_GT(nw, uint32_t(gtk_widget_get_width(app.widget(label))) / 2);
        EXPECT_GT(nh, uint32_t(gtk_widget_get_height(app.widget(label))) / 2);

        // The main root captures the whole window, not its content.
        auto root_png = with_tree([&](NativeTree& tree) { return tree.capture_node_image(tree.main_root()); });
        ASSERT_TRUE(root_png);
        // Equal to the width of the window capture above, which is what tells a window image from
        // one of the content alone.
        EXPECT_EQ(png_size(*root_png).first, ww);
    });
}

// Fills the registries that are keyed by widget, removes the column, and checks that nothing still
// refers to the widgets, their nodes or the handler.
TEST(GtkDisplay, ReleaseAndPurgeEmptyEverySideTable)
{
    run_app("release", [](App& app) {
        qel_core::tree::ContainerProps plain {};
        auto stack = std::make_shared<qel_core::layout::StackLayout>(
            0, qel_core::layout::CrossAlignment::Start, qel_core::layout::Axis::Vertical);
        NodeId column = build("qel.container", qel::ErasedRef::of(plain), stack);
        LabelProps label_props = label_props_of("bye");
        // The label's colour and the button's tint are there to create extra styling state, so the
        // release has more than bare widgets to clear.
        label_props.colour = Rgba { 1, 0, 0, 1 };
        NodeId label = build("qel.label", qel::ErasedRef::of(label_props));
        ButtonProps button_props = button_props_of("x", { ButtonStyleKind::Tinted, { 0.2, 0.4, 0.6, 1 } });
        NodeId button = build("qel.button", qel::ErasedRef::of(button_props));
        attach(app.root(), column);
        attach(column, label);
        attach(column, button);
        // The handler holds a token: left behind in the tree, it would keep it alive.
        auto token = std::make_shared<int>(0);
        // Watches the token without keeping it alive, so it shows when the last owner has gone.
        std::weak_ptr<int> handler_token = token;
        with_tree([&](NativeTree& tree) {
            tree.add_node_handler(
                button, qel::SharedFn<void(const qel_core::tree::NodeEventValue&)>([token](auto&) { (void)token; }));
        });
        // From here on the copy captured by the handler is the only owner, so the token's life
        // equals the handler's.
        token.reset();
        relayout();
        // The class name is the tint in hexadecimal: 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153,
        // which is 33, 66 and 99.
        EXPECT_TRUE(has_class(app.widget(button), "qel-tint-336699"));

        GtkWidget* label_widget = app.widget(label);
        GtkWidget* button_widget = app.widget(button);
        GtkWidget* column_widget = app.widget(column);
        // Held here so the registries can be asked about them after the tree let them go.
        GObjectPtr<GtkWidget> held[] = { GObjectPtr<GtkWidget>::ref(label_widget),
            GObjectPtr<GtkWidget>::ref(button_widget), GObjectPtr<GtkWidget>::ref(column_widget) };
        // Taken by reference, so the lookups after the removal see the live tables and not a copy
        // made now.
        ToolkitState& state = toolkit_state();
        // First shows that the entries exist, since finding them absent later would otherwise
        // prove nothing.
        EXPECT_TRUE(state.labels.contains(label_widget));
        EXPECT_TRUE(state.placed_frames.contains(button_widget));
        EXPECT_TRUE(state.content_colours.contains(button_widget));
        EXPECT_TRUE(state.widget_node_ids.contains(button_widget));

        // Only the column is named; the label and the button inside it have to go with it.
        with_tree([&](NativeTree& tree) { tree.remove_node(column); });
        // Unmounted and let go at the next pass, not before: until then the tree holds them beside the test.
        auto holders = [](GtkWidget* widget) { return guint(g_atomic_int_get(&G_OBJECT(widget)->ref_count)); };
        for (GtkWidget* widget : { label_widget, button_widget, column_widget })
            EXPECT_GT(holders(widget), 1u);
        relayout();
        // A count of exactly 1 is the test's own reference, so neither the tree, nor a parent, nor
        // a registry holds the widget any longer.
        for (GtkWidget* widget : { label_widget, button_widget, column_widget })
            EXPECT_EQ(holders(widget), 1u);
        EXPECT_TRUE(handler_token.expired()) << "the button's handler outlived it";
        // The id is out of date by now, and asking for its handlers has to give an empty list.
        EXPECT_TRUE(app.tree->node_handlers(button).empty());
        for (GtkWidget* widget : { label_widget, button_widget, column_widget }) {
            EXPECT_FALSE(state.labels.contains(widget));
            EXPECT_FALSE(state.placed_frames.contains(widget));
            EXPECT_FALSE(state.content_colours.contains(widget));
            EXPECT_FALSE(state.button_contents.contains(widget));
            EXPECT_FALSE(state.widget_node_ids.contains(widget));
        }
        // The column is still alive through the test's reference, so a missing parent means the
        // button was really taken out of it, not that the parent was destroyed.
        EXPECT_EQ(gtk_widget_get_parent(button_widget), nullptr);
    });
}

// Tests the cell widget without nodes: the child gets the frame set on the cell, the height comes
// from a callback, and a change of width is announced through another.
TEST(GtkDisplay, CellsPlaceChildrenAtTheirFrames)
{
    run_app("cell", [](App& app) {
        GtkWidget* cell = qel_cell_new();
        GtkWidget* child = gtk_label_new("in a cell");
        gtk_widget_set_parent(child, cell);
        qel_fixed_put(app.shell->main_content, cell, 0, 0);
        int widths = 0;
        qel_cell_install_callbacks(cell,
            std::make_shared<std::function<void(GtkWidget*, double)>>([&](GtkWidget*, double) { ++widths; }),
            std::make_shared<std::function<double(GtkWidget*)>>([](GtkWidget*) { return 12.2; }));
        // The frame is x, y, width and height inside the cell; the bounds below are compared with
        // these numbers.
        qel_cell_set_frame(cell, child, { 10, 20, 150, 30 });
        int minimum = 0, natural = 0;
        gtk_widget_measure(cell, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
        EXPECT_EQ(natural, 13); // the height callback's 12.2, rounded up
        gtk_widget_measure(cell, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
        // The cell asks for no width of its own, although its label would need some. The width has
        // to come from outside, as the size request below does.
        EXPECT_EQ(natural, 0);
        gtk_widget_set_size_request(cell, 200, 100);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(child) > 0; }));
        spin_for(30);
        // Computed relative to the cell, so the cell's own place in the window does not enter the
        // numbers.
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(child, cell, &bounds));
        EXPECT_FLOAT_EQ(bounds.origin.x, 10);
        EXPECT_FLOAT_EQ(bounds.origin.y, 20);
        // Only a lower limit, unlike the position, so a child drawn wider than its frame still
        // passes.
        EXPECT_GE(bounds.size.width, 150);
        EXPECT_EQ(widths, 1); // once per width change, not once per allocation
        qel_fixed_remove(app.shell->main_content, cell);
    });
}

TEST(GtkDisplay, SecondaryWindowsOpenAsModalWindowsOverTheMainWindow)
{
    run_app("windows", [](App& app) {
        WindowOptions options;
        options.title = "Second";
        options.width = 320;
        options.height = 200;
        // Style 2 builds the dialog at once, before the root has content.
        auto opened = app.tree->open_window_with(options, qel_core::tree::WindowStyle::DialogBuiltAtOnce);
        ASSERT_EQ(opened.kind, qel_core::tree::WindowOpened::Kind::Opened);
        GtkWidget* content = app.widget(opened.root);
        ASSERT_TRUE(is_qel_fixed(content));
        // The window can be looked up right after opening only because this style builds it at
        // once.
        GtkRoot* root = gtk_widget_get_root(content);
        ASSERT_TRUE(root && GTK_IS_WINDOW(root));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(root)));
        // Being modal and transient for the main window is what keeps the dialog above it and
        // blocks input to it.
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(root)), app.window);
        with_tree([&](NativeTree& tree) { tree.set_window_title(opened.root, "Renamed"); });
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(root)), "Renamed");

        // Kind 42 is the event that follows the closing of a window. Counting from here leaves out
        // earlier ones.
        size_t closes = events_of_kind(app, 42);
        with_tree([&](NativeTree& tree) { tree.close_window(opened.root); });
        // Compared for equality, so the wait succeeds on exactly one further event.
        ASSERT_TRUE(spin_until([&] { return events_of_kind(app, 42) == closes + 1; }));
        // Closing the window and dropping its root are separate steps, and the root goes only
        // after the close has been reported.
        with_tree([&](NativeTree& tree) { tree.destroy_root(opened.root); });
    });
}

TEST(GtkDisplay, ButtonStylesAndLabelMarkupFollowTheirUpdates)
{
    run_app("styles", [](App& app) {
        // Two buttons with the same tint share one class entry, so the entry must last until the
        // second of them gives the colour up.
        ButtonProps tinted = button_props_of("Tint", { ButtonStyleKind::Tinted, { 0.2, 0.4, 0.6, 1 } });
        NodeId button = build("qel.button", qel::ErasedRef::of(tinted));
        ButtonProps same = button_props_of("Same", { ButtonStyleKind::Tinted, { 0.2, 0.4, 0.6, 1 } });
        NodeId twin = build("qel.button", qel::ErasedRef::of(same));
        attach(app.root(), button);
        attach(app.root(), twin);
        EXPECT_TRUE(has_class(app.widget(button), "qel-tint-336699"));
        EXPECT_EQ(toolkit_state().tint_classes.borrow()->count("qel-tint-336699"), 1u);
        with_tree([&](NativeTree& tree) {
            tree.set_value(
                button, qel::ErasedBox::of(ButtonValue { ButtonValue::Style { { ButtonStyleKind::Flat, {} } } }), 0);
        });
        // A new style replaces the old one: the tint's class has to leave the button when the flat
        // one arrives, or both would apply.
        EXPECT_FALSE(has_class(app.widget(button), "qel-tint-336699"));
        EXPECT_TRUE(has_class(app.widget(button), "flat"));
        EXPECT_EQ(toolkit_state().tint_classes.borrow()->count("qel-tint-336699"), 1u); // the twin still shows it
        // Restyling the last button of a colour removes that colour's provider; a new colour gets its own.
        with_tree([&](NativeTree& tree) {
            tree.set_value(twin,
                qel::ErasedBox::of(ButtonValue { ButtonValue::Style { { ButtonStyleKind::Tinted, { 1, 0, 0, 1 } } } }),
                0);
        });
        EXPECT_EQ(toolkit_state().tint_classes.borrow()->count("qel-tint-336699"), 0u);
        // Red 1 with green and blue 0 becomes ff, 00 and 00 in the name.
        EXPECT_EQ(toolkit_state().tint_classes.borrow()->count("qel-tint-ff0000"), 1u);
        // A released button gives its colour up too (removed widgets are released with the next layout).
        with_tree([&](NativeTree& tree) { tree.remove_node(twin); });
        relayout();
        EXPECT_EQ(toolkit_state().tint_classes.borrow()->count("qel-tint-ff0000"), 0u);
        with_tree([&](NativeTree& tree) {
            tree.set_value(button, qel::ErasedBox::of(ButtonValue { ButtonValue::Checked { true } }), 0);
        });
        // The flags are a bit set, so the one flag is masked out and others the button may have
        // are ignored.
        EXPECT_TRUE(gtk_widget_get_state_flags(app.widget(button)) & GTK_STATE_FLAG_CHECKED);

        LabelProps props = label_props_of("ab");
        // The run covers only the "a" of "ab", which makes the label use markup with an inner part
        // besides the outer span.
        qel_spec::TextRun run;
        run.start = 0;
        run.end = 1;
        run.italic = true;
        props.runs = { run };
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), label);
        GtkLabel* widget = GTK_LABEL(app.widget(label));
        auto before = label_markup(widget);
        ASSERT_TRUE(before);
        // The outer span gives the size in Pango units: 13 points times 1024 is 13312.
        EXPECT_TRUE(before->starts_with("<span size=\"13312\" weight=\"400\">")) << *before;
        with_tree([&](NativeTree& tree) {
            tree.set_value(label, qel::ErasedBox::of(LabelValue { LabelValue::Colour { Rgba { 1, 0, 0, 1 } } }), 0);
        });
        auto after = label_markup(widget);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->starts_with("<span size=\"13312\" weight=\"400\" foreground=\"#ff0000\">")) << *after;
        // Cuts both strings at the first '>', the end of the outer span's opening tag. The colour
        // changes that tag only, so everything after it has to be identical.
        EXPECT_EQ(after->substr(after->find('>')), before->substr(before->find('>'))); // the runs are kept
        // The text read back is what the user sees, without the tags.
        EXPECT_STREQ(gtk_label_get_text(widget), "ab");
    });
}

TEST(GtkDisplay, SymbolsBecomeGeneratedSymbolicIconsOnce)
{
    // The process id in the name keeps test processes running side by side from sharing a cache.
    std::filesystem::path cache = std::filesystem::temp_directory_path() / ("qel-icons-" + std::to_string(::getpid()));
    // Set before the application starts, so the icon directory is already looked up under the
    // temporary cache.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    run_app("icons", [&](App&) {
        auto dir = symbolic_icon_dir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->parent_path(), cache / "qel" / "symbolic");
        // A theme icon stands for a symbol when the theme has one of its candidates.
        if (auto themed = lookup_named_icon(qel_spec::Symbol::ZoomIn)) {
            // Which icons are installed differs between machines, so this is checked only where
            // the theme has a candidate.
            EXPECT_EQ(symbol_icon_name(qel_spec::Symbol::ZoomIn), *themed);
        }
        // Any other symbol is drawn once into a generated symbolic icon.
        int drawn = -1;
        // Looks for the first symbol that has a drawing but no icon in the current theme. It
        // cannot be fixed in advance, because the theme decides which symbols are left.
        for (int symbol = 0; symbol < qel_spec::symbol_count && drawn < 0; ++symbol)
            if (qel_spec::symbol_svg(uint8_t(symbol)) && !lookup_named_icon(static_cast<qel_spec::Symbol>(symbol)))
                drawn = symbol;
        ASSERT_GE(drawn, 0);
        std::string expected(*qel_spec::symbol_name(uint8_t(drawn)));
        // Lowered by ASCII rules, independent of the locale. A symbol called "Star", for instance,
        // would give "qel-star-symbolic".
        std::transform(expected.begin(), expected.end(), expected.begin(), [](char c) { return g_ascii_tolower(c); });
        expected = "qel-" + expected + "-symbolic";
        auto name = symbol_icon_name(static_cast<qel_spec::Symbol>(drawn));
        EXPECT_EQ(name, expected);
        // GTK takes the ".symbolic.png" ending as the mark of a bitmap to be recoloured like a
        // symbolic icon; the ending is not part of the icon's name.
        std::filesystem::path file = *dir / (expected + ".symbolic.png");
        ASSERT_TRUE(std::filesystem::exists(file));
        auto written = std::filesystem::last_write_time(file);
        int width = 0, height = 0;
        gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
        EXPECT_EQ(width, 80);
        EXPECT_EQ(height, 80);
        // The second request gives the same name and must leave the file alone, which the
        // unchanged write time below shows.
        EXPECT_EQ(symbol_icon_name(static_cast<qel_spec::Symbol>(drawn)), expected);
        EXPECT_EQ(std::filesystem::last_write_time(file), written); // generated once
        EXPECT_EQ(blank_symbolic_icon(), "qel-blank-symbolic");
        GtkWidget* image = symbol_image(qel_spec::Symbol::ZoomIn);
        ASSERT_NE(image, nullptr);
        // A new widget starts with a floating reference. Sinking it makes the reference the test's
        // own, so the unref after it frees the image.
        g_object_ref_sink(image);
        g_object_unref(image);
    });
    // Removed after run_app has returned, when the application no longer uses the icons. The
    // variable is cleared as well, so later tests in this process do not inherit the deleted
    // directory.
    std::filesystem::remove_all(cache);
    unsetenv("XDG_CACHE_HOME");
}

} // namespace
