// The six control renderers in a window: what they show when built, what a user's change sends, what the framework's
// own changes (never echoed) and wrong payloads do, their sizes, and unmounting.
#include "display_fixture.hpp"
#include "qel_base/panic.hpp"
#include "qel_toolkit_gtk/control_props.hpp"
#include "qel_toolkit_gtk/controls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_pointer.hpp"

namespace {

using namespace qel_toolkit_gtk::display_testing;
using namespace qel_toolkit_gtk::controls;

// Puts the controls under test into one column at the root's top left corner. They all report to
// the same node, so events are told apart by their name or kind and not by the control that sent
// them. The node is built only for its id and isn't attached to the tree. The app is held by
// reference and must outlive this object.
struct ControlsWindow {
    App& app;
    NodeId node;
    GtkWidget* column;

    explicit ControlsWindow(App& the_app)
        : app(the_app)
    {
        LabelProps props = label_props_of("controls");
        node = build("qel.label", qel::ErasedRef::of(props));
        column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_widget_set_margin_start(column, 12);
        gtk_widget_set_margin_top(column, 12);
        qel_fixed_put(app.widget(app.root()), column, 0, 0);
    }

    // The erased reference points at this function's own copy of the props, which ends with the
    // call, so a renderer can't rely on it after build. The column owns the returned widget.
    template<typename P> GtkWidget* add(const RendererEntry& entry, P props)
    {
        GtkWidget* widget = entry.build(qel::ErasedRef::of(props), node.word());
        gtk_box_append(GTK_BOX(column), widget);
        return widget;
    }

    // The box remembers the exact type of the value, so callers have to pass the type that the
    // renderer expects: 7.0 for a stepper, a Date for a date picker. A different type is how the
    // tests send a wrong payload.
    template<typename V> void update(const RendererEntry& entry, GtkWidget* widget, V value)
    {
        qel::ErasedBox box = qel::ErasedBox::of(std::move(value));
        entry.update(widget, box);
    }

    // The values of the named events sent to the controls' node, in order.
    std::vector<std::string> named(std::string_view name) const
    {
        // Filters by kind of payload, by node and by event name; text changes are a different
        // payload and never appear here.
        std::vector<std::string> out;
        for (auto& [target, payload] : app.events)
            if (auto* e = std::get_if<event::Named>(&payload); e && target == node.word() && e->name == name)
                out.push_back(e->value);
        return out;
    }

    // The search field and the combo box send text changes, which carry no name. Their reports
    // therefore share one list, and a test using both has to note its length first.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (auto& [target, payload] : app.events)
            if (auto* e = std::get_if<event::TextChanged>(&payload); e && target == node.word())
                out.push_back(e->text);
        return out;
    }
};

// Returns the panic's message, or "no panic" when the body simply returns, so that a missing panic
// fails as a readable difference of two strings. Other exceptions pass through.
std::string panic_text(const std::function<void()>& body)
{
    try {
        body();
    } catch (const qel::Panic& panic) {
        return std::string(panic.text());
    }
    return "no panic";
}

TEST(GtkControls, StepperAndColourPicker)
{
    run_app("controls-value", [](App& app) {
        ControlsWindow w(app);
        RendererEntry stepper = stepper_renderer_entry();
        // The props are value 1, range 0 to 10, step 0.5 and 2 decimals, hence the text "1.00".
        GtkWidget* spin = w.add(stepper, StepperProps { 1, 0, 10, 0.5, 2 });
        ASSERT_TRUE(GTK_IS_SPIN_BUTTON(spin));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(spin)), "1.00");
        w.update(stepper, spin, 1.5);
        EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)), 1.5);
        // A payload of the wrong type is ignored: the value stays 1.5 and nothing panics, unlike
        // wrong props at build time further down.
        w.update(stepper, spin, Date { 2024, 3, 7 }); // another control's payload
        EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)), 1.5);
        // Neither update was echoed as an event. Only changes made on the GTK widget itself, as
        // below, count as the user's.
        EXPECT_TRUE(w.named(stepper_event).empty());
        // One step from 1.5 gives 2, which is sent as "2": the two decimals belong to the display
        // and not to the event.
        gtk_spin_button_spin(GTK_SPIN_BUTTON(spin), GTK_SPIN_STEP_FORWARD, 0.5);
        EXPECT_EQ(w.named(stepper_event), std::vector<std::string> { "2" });
        // 0.25 is no multiple of the step 0.5, yet it is kept and sent as it is.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), 0.25);
        EXPECT_EQ(w.named(stepper_event).back(), "0.25");

        RendererEntry colour = colorpicker_renderer_entry();
        GtkWidget* button = w.add(colour, ColorProps { "Accent", { 0.2, 0.4, 0.6, 1 }, true });
        // The button takes the new colour silently; the first event has to come from the chooser
        // calls below.
        w.update(colour, button, Color { 1, 0, 0, 1 });
        EXPECT_TRUE(w.named(colorpicker_event).empty());
        GdkRGBA black { 0, 0, 0, 1 };
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(button), &black); // as the chooser dialog does
        // GdkRGBA holds floats, and 0.1f widened to a double is 0.10000000149011612, which is the
        // text expected in the event. 1, 0 and 0.5 are exact in binary and stay short.
        GdkRGBA tenth { 0.1f, 1, 0, 0.5f };
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(button), &tenth);
        EXPECT_EQ(w.named(colorpicker_event), (std::vector<std::string> { "0 0 0 1", "0.10000000149011612 1 0 0.5" }));
        EXPECT_TRUE(gtk_color_chooser_get_use_alpha(GTK_COLOR_CHOOSER(button)));

        // Sizes: at least 96 × 24 for the stepper and 44 × 24 for the colour button, whatever width is offered.
        auto [stepper_width, stepper_height] = stepper.measure(spin, 10.0, std::nullopt);
        // The offered width was 10, but the stepper keeps its least usable size.
        EXPECT_GE(stepper_width, 96);
        EXPECT_GE(stepper_height, 24);
        auto [colour_width, colour_height] = colour.measure(button, 500.0, std::nullopt);
        EXPECT_GE(colour_width, 44);
        // The offered width was 500: the colour button keeps its own width instead of stretching
        // to fill.
        EXPECT_LT(colour_width, 500);
        EXPECT_GE(colour_height, 24);

        // Unmounted, a control takes no more updates.
        stepper.unmount(spin);
        // The widget is still alive in the column, so the unchanged 0.25 shows that unmounting
        // itself cuts it off from updates.
        w.update(stepper, spin, 7.0);
        EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)), 0.25);

        // Props of another control are the piece's mistake: the renderer that was called names its own type.
        EXPECT_EQ(panic_text([&] { stepper.build(qel::ErasedRef::of(*std::make_unique<TimeProps>()), 1); }),
            "qel renderer: props are not StepperProps");
        // The same mistake the other way round, so the message can't be one fixed text: it names
        // the type that the called renderer wanted.
        EXPECT_EQ(panic_text([&] {
            timepicker_renderer_entry().build(qel::ErasedRef::of(*std::make_unique<StepperProps>()), 1);
        }),
            "qel renderer: props are not TimeProps");
    });
}

TEST(GtkControls, SearchFieldAndComboBox)
{
    run_app("controls-text", [](App& app) {
        ControlsWindow w(app);
        RendererEntry search = searchfield_renderer_entry();
        GtkWidget* bare = w.add(search, SearchProps {});
        char* placeholder = nullptr;
        g_object_get(bare, "placeholder-text", &placeholder, nullptr);
        // With no placeholder in the props the property stays unset; a null is expected here, not
        // an empty string.
        EXPECT_EQ(placeholder, nullptr);
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(bare)), "");

        GtkWidget* entry = w.add(search, SearchProps { "abc", "Find" });
        // g_object_get returns a copy of the string, which the test has to free.
        g_object_get(entry, "placeholder-text", &placeholder, nullptr);
        EXPECT_STREQ(placeholder, "Find");
        g_free(placeholder);
        // The framework's writes, the first text included, are not reported even after the search delay.
        w.update(search, entry, std::string("abc"));
        w.update(search, entry, std::string("xyz"));
        // A search entry signals its changes only after a short pause in editing, so the wait has
        // to be longer than that pause for an echo to be noticed.
        spin_for(400);
        EXPECT_TRUE(w.texts().empty());
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "xyz");
        // Every user edit is reported, the one that empties the field included.
        gtk_editable_delete_text(GTK_EDITABLE(entry), 2, 3); // as a user's keys edit: one change at a time
        // Removing the characters from 2 to 3 turns "xyz" into "xy". The test waits for this
        // report before the next edit, since two quick edits could merge into a single delayed
        // signal.
        ASSERT_TRUE(spin_until([&] { return w.texts().size() == 1; }));
        // An end of -1 means up to the end of the text, so this empties the field.
        gtk_editable_delete_text(GTK_EDITABLE(entry), 0, -1);
        ASSERT_TRUE(spin_until([&] { return w.texts().size() == 2; }));
        EXPECT_EQ(w.texts(), (std::vector<std::string> { "xy", "" }));
        // The field takes the offered width but not less than 120: 80 becomes 120, and 300 stays
        // 300.
        auto narrow = search.measure(entry, 80.0, std::nullopt);
        auto wide = search.measure(entry, 300.0, std::nullopt);
        EXPECT_EQ(narrow.first, 120);
        EXPECT_EQ(wide.first, 300);

        RendererEntry combo = combobox_renderer_entry();
        // The starting text "Gamma" isn't in the list: the combo box has an entry that accepts
        // free text.
        GtkWidget* box = w.add(combo, ComboProps { { "Alpha", "Beta" }, "Gamma", "Pick one" });
        GtkWidget* child = gtk_combo_box_get_child(GTK_COMBO_BOX(box));
        ASSERT_TRUE(GTK_IS_ENTRY(child));
        EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(child)), "Pick one");
        // The search field's two reports are already in the shared list, so later checks compare
        // against this length.
        size_t before = w.texts().size();
        // A new list keeps the entry's text although the list no longer holds it; nothing is reported.
        w.update(combo, box, ComboUpdate { ComboUpdate::Items { { "One", "Two", "Three" } } });
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(child)), "Gamma");
        // An update carries either a new list or a new text. This one replaces the text, again
        // with one that the list doesn't hold.
        w.update(combo, box, ComboUpdate { ComboUpdate::Text { "Delta" } });
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(child)), "Delta");
        EXPECT_EQ(w.texts().size(), before);
        // Index 1 is "Two" only in the new list; in the old one it was "Beta". The choice
        // therefore also shows that the rows were replaced.
        gtk_combo_box_set_active(GTK_COMBO_BOX(box), 1); // the user picks "Two" from the list
        EXPECT_EQ(w.texts().back(), "Two");
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(box));
        // Three rows, not five: the new items replace the first two and aren't appended to them.
        EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);
    });
}

TEST(GtkControls, DateAndTimePickers)
{
    run_app("controls-date", [](App& app) {
        ControlsWindow w(app);
        RendererEntry date = datepicker_renderer_entry();
        // The second field picks the form: 0 gives a menu button with the calendar in its popover,
        // and 2, further down, gives the calendar itself.
        GtkWidget* button = w.add(date, DateProps { { 2024, 3, 7 }, 0 });
        ASSERT_TRUE(GTK_IS_MENU_BUTTON(button));
        GtkWidget* calendar = gtk_popover_get_child(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
        ASSERT_TRUE(GTK_IS_CALENDAR(calendar));
        // The label's text is kept for comparison instead of being spelled out, so the test
        // doesn't depend on how the date is written.
        std::string march_seventh = gtk_menu_button_get_label(GTK_MENU_BUTTON(button));
        EXPECT_FALSE(march_seventh.empty());

        // Selects a day on the calendar directly, which the picker treats as the user's choice.
        // The calendar doesn't take over the date object, so it is released here. The arguments
        // must form a real date, since GLib returns null otherwise.
        auto select = [](GtkWidget* cal, int y, int m, int d) {
            GDateTime* day = g_date_time_new_local(y, m, d, 0, 0, 0);
            gtk_calendar_select_day(GTK_CALENDAR(cal), day);
            g_date_time_unref(day);
        };
        select(calendar, 2024, 3, 8); // the user's choice
        // Events carry year, month and day padded with zeros, whatever the button's label looks
        // like.
        EXPECT_EQ(w.named(datepicker_event), std::vector<std::string> { "2024-03-08" });
        EXPECT_NE(gtk_menu_button_get_label(GTK_MENU_BUTTON(button)), march_seventh);
        w.update(date, button, Date { 2024, 3, 7 });
        EXPECT_EQ(gtk_menu_button_get_label(GTK_MENU_BUTTON(button)), march_seventh);
        // An impossible date is refused: the calendar and the label stay as they were.
        w.update(date, button, Date { 2023, 2, 30 });
        EXPECT_EQ(gtk_menu_button_get_label(GTK_MENU_BUTTON(button)), march_seventh);
        GDateTime* shown = gtk_calendar_get_date(GTK_CALENDAR(calendar));
        // The calendar still shows the 7th from the last valid update, so label and calendar agree
        // after the refusal.
        EXPECT_EQ(g_date_time_get_day_of_month(shown), 7);
        g_date_time_unref(shown);
        // Still the one event from the user's choice: neither the valid nor the refused update was
        // reported.
        EXPECT_EQ(w.named(datepicker_event).size(), 1u);

        GtkWidget* inline_calendar = w.add(date, DateProps { { 2024, 1, 31 }, 2 });
        ASSERT_TRUE(GTK_IS_CALENDAR(inline_calendar));
        // Goes from 31 January to 29 February in a leap year, so month and day change together.
        // The count below allows just one event for it.
        select(inline_calendar, 2024, 2, 29);
        EXPECT_EQ(w.named(datepicker_event).back(), "2024-02-29");
        EXPECT_EQ(w.named(datepicker_event).size(), 2u);
        w.add(date, DateProps { { 2023, 2, 30 }, 0 }); // built on an impossible date: the calendar keeps its own

        RendererEntry time = timepicker_renderer_entry();
        // A first field of 1 gives a clock with seconds, so three spin buttons; the 0 used further
        // down gives two.
        GtkWidget* clock = w.add(time, TimeProps { 1, 10, 0, 0 });
        EXPECT_TRUE(gtk_widget_has_css_class(clock, "linked"));
        std::vector<GtkWidget*> fields;
        // The row may hold other widgets between the fields, so only spin buttons are collected.
        // Their order is hours, minutes and, where present, seconds.
        for (GtkWidget* c = gtk_widget_get_first_child(clock); c; c = gtk_widget_get_next_sibling(c))
            if (GTK_IS_SPIN_BUTTON(c))
                fields.push_back(c);
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(fields[1])), "00"); // two digits, as a clock shows them
        // Seconds go to 1 and back to 0. The expected texts show that a time with zero seconds is
        // sent in the short form "10:00", even by a clock that has a seconds field.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(fields[2]), 1);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(fields[2]), 0);
        EXPECT_EQ(w.named(timepicker_event), (std::vector<std::string> { "10:00:01", "10:00" }));

        // The props carry 30 seconds, but this form has no field for them, and its events leave
        // them out: 58 + 1 minutes gives "23:59".
        GtkWidget* short_clock = w.add(time, TimeProps { 0, 23, 58, 30 });
        std::vector<GtkWidget*> two;
        for (GtkWidget* c = gtk_widget_get_first_child(short_clock); c; c = gtk_widget_get_next_sibling(c))
            if (GTK_IS_SPIN_BUTTON(c))
                two.push_back(c);
        ASSERT_EQ(two.size(), 2u);
        gtk_spin_button_spin(GTK_SPIN_BUTTON(two[1]), GTK_SPIN_STEP_FORWARD, 1);
        EXPECT_EQ(w.named(timepicker_event).back(), "23:59");
        gtk_spin_button_spin(GTK_SPIN_BUTTON(two[1]), GTK_SPIN_STEP_FORWARD, 1); // wraps the minutes only
        EXPECT_EQ(w.named(timepicker_event).back(), "23:00");
        // Remembers the number of events, so that both the silent update and the change after
        // unmounting can be checked against it.
        size_t sent = w.named(timepicker_event).size();
        w.update(time, short_clock, qel_toolkit_gtk::controls::Time { 7, 5, 0 });
        EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(two[0])), 7);
        EXPECT_EQ(w.named(timepicker_event).size(), sent);
        // Offered a width of 5, the clock still reports at least 60 by 22.
        auto [time_width, time_height] = time.measure(short_clock, 5.0, std::nullopt);
        EXPECT_GE(time_width, 60);
        EXPECT_GE(time_height, 22);
        // Once unmounted, the time picker reads nothing and sends nothing.
        time.unmount(short_clock);
        // Moves the hours from 7 to 8 as a user would. The widget still exists, but the count of
        // events must not grow.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(two[0]), 8);
        EXPECT_EQ(w.named(timepicker_event).size(), sent);
    });
}

// Sends a real pointer click to the stepper, where the other tests call GTK functions. The
// remaining controls are there so that the optional screenshots show the full set in one window.
TEST(GtkControls, RealClicksStepAndChoose)
{
    run_app("controls-pointer", [](App& app) {
        ControlsWindow w(app);
        RendererEntry stepper = stepper_renderer_entry();
        GtkWidget* spin = w.add(stepper, StepperProps { 1.5, 0, 10, 0.5, 1 });
        w.add(colorpicker_renderer_entry(), ColorProps { "", { 0.2, 0.5, 0.9, 1 }, false });
        w.add(searchfield_renderer_entry(), SearchProps { "", "Search" });
        w.add(combobox_renderer_entry(), ComboProps { { "Alpha", "Beta" }, "", "Pick one" });
        GtkWidget* date = w.add(datepicker_renderer_entry(), DateProps { { 2024, 3, 7 }, 0 });
        w.add(timepicker_renderer_entry(), TimeProps { 1, 9, 5, 30 });
        // Asks for a window large enough to hold the whole column.
        gtk_widget_set_size_request(GTK_WIDGET(app.window), 460, 440);
        // The click position is worked out from allocated sizes, so the test has to wait for the
        // first layout.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(spin) > 0; }));
        // The "+" button is the spin button's last part.
        GtkWidget* up = gtk_widget_get_last_child(spin);
        ASSERT_NE(up, nullptr);
        // Aims at the middle of the button, in the button's own coordinates.
        click_widget_at(app, up, gtk_widget_get_width(up) / 2.0, gtk_widget_get_height(up) / 2.0);
        // The click travels through the main loop, so its event isn't there yet when the call
        // returns.
        ASSERT_TRUE(spin_until([&] { return !w.named(stepper_event).empty(); }));
        // One step of 0.5 from 1.5 gives 2. Only the first report is compared, so a repeated step
        // would not matter.
        EXPECT_EQ(w.named(stepper_event).front(), "2");
        // A look at the whole set, for whoever runs this by hand.
        if (const char* dir = std::getenv("QEL_TEST_CAPTURE_DIR")) {
            // Leaves time for the window to be drawn in its state after the click, before it is
            // captured.
            spin_for(200);
            auto png = capture_widget_png(GTK_WIDGET(app.window));
            ASSERT_TRUE(png);
            g_file_set_contents((std::string(dir) + "/controls.png").c_str(),
                reinterpret_cast<const char*>(png->data()), gssize(png->size()), nullptr);
            // The calendar opens in a popover of its own surface: a look at the screen shows it.
            click_widget_at(app, date, gtk_widget_get_width(date) / 2.0, gtk_widget_get_height(date) / 2.0);
            // The popover needs time to open before the screen is grabbed.
            spin_for(400);
            std::string shot = "import -window root " + std::string(dir) + "/controls-calendar.png";
            // The import command is ImageMagick's grabber for X screens, so this step needs that
            // program and an X display. It runs only when the capture directory is set.
            EXPECT_EQ(std::system(shot.c_str()), 0);
        }
    });
}

} // namespace
