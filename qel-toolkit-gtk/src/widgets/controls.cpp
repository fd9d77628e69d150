// The six value controls: their widgets, per-control registries, updates, sizes and value events.
#include "qel_toolkit_gtk/controls.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/control_props.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/entry_edits.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/input_handlers.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qel_toolkit_gtk::controls {

namespace event = qel_core::tree::event;

namespace {

// The flag is shared, not copied: the signal handlers and the registry entry of one control hold
// the same bool, so raising it during an update is seen at once by the handler that the update
// triggers.
UpdatingFlag new_flag()
{
    return std::make_shared<bool>(false);
}

// The colour, stepper, date and time controls report through here, with their value as text. The
// two controls that edit free text send TextChanged instead.
void send_named(uint64_t node, std::string_view name, std::string value)
{
    toolkit_dispatch_event(node, event::Named { std::move(value), name, 0 });
}

std::pair<double, double> natural_size(GtkWidget* widget)
{
    // The -1 asks for the size without a constraint from the other direction, so the height does
    // not depend on the width just measured.
    int width = 0, height = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, nullptr, &height, nullptr, nullptr);
    return { double(width), double(height) };
}

// Width and height of the natural size raised to the minimums; a control that fills its row takes the proposed
// width instead of its natural one.
auto measured_at_least(double min_width, double min_height, bool takes_proposed_width)
{
    // The proposed height is ignored. The minimum is applied last, so it also limits a proposed
    // width: with a minimum of 120, a proposal of 300 gives 300 and a proposal of 80 gives 120.
    return [=](GtkWidget* widget, std::optional<double> proposed, std::optional<double>) {
        auto [width, height] = natural_size(widget);
        if (takes_proposed_width && proposed)
            width = *proposed;
        return std::pair(std::max(width, min_width), std::max(height, min_height));
    };
}

// ---- Colour picker.

WidgetRegistry<UpdatingFlag>& colour_pickers()
{
    // One registry per thread: a lookup from a thread other than the one that built the widget
    // finds nothing.
    static thread_local WidgetRegistry<UpdatingFlag> registry;
    return registry;
}

// GdkRGBA holds floats, so any finer precision in the colour is lost here, and a channel read back
// from the button need not equal the one written.
GdkRGBA narrowed(const Color& colour)
{
    return GdkRGBA { float(colour.red), float(colour.green), float(colour.blue), float(colour.alpha) };
}

GtkWidget* colour_build(const ColorProps& props, uint64_t node)
{
    UpdatingFlag updating = new_flag();
    GtkWidget* button = adw_compat::color_dialog_button_new(props.title, props.with_alpha);
    {
        // The handler is connected only after this block, so the starting colour is never reported
        // as a choice of the user.
        UpdatingScope scope(updating);
        adw_compat::color_dialog_button_set_rgba(button, narrowed(props.rgba));
    }
    // The property notification fires for writes from code as well as for the user's picks; the
    // flag is what tells them apart.
    connect_signal<void(GtkWidget*, GParamSpec*)>(
        button, "notify::rgba", [updating, node](GtkWidget* changed, GParamSpec*) {
            if (*updating)
                return;
            GdkRGBA rgba = adw_compat::color_dialog_button_get_rgba(changed);
            send_named(node, colorpicker_event, colour_value_text(rgba.red, rgba.green, rgba.blue, rgba.alpha));
        });
    // The registry and the handler now share one flag. An update of a button that is not
    // registered returns without doing anything.
    colour_pickers().insert(button, updating);
    return button;
}

void colour_update(GtkWidget* widget, const Color& colour)
{
    if (!adw_compat::is_color_dialog_button(widget))
        return;
    std::optional<UpdatingFlag> updating = colour_pickers().get(widget);
    if (!updating)
        return;
    // The notification arrives inside the setter call, while the scope is still open. Without the
    // scope, each update would be sent back to the node as a new pick.
    UpdatingScope scope(*updating);
    adw_compat::color_dialog_button_set_rgba(widget, narrowed(colour));
}

// ---- Search field.

// A search entry reports its text a moment after the change (its search delay), when a write of the backend's own has
// long left its updating flag: the text last written is kept, and the report that only repeats it is not sent.
struct SearchState {
    UpdatingFlag updating;
    // A pointer to the optional, because the state is copied: the copy in the registry and the one
    // in the report closure must see the same note. An empty optional means that no report is
    // waiting to be dropped.
    std::shared_ptr<std::optional<std::string>> written { std::make_shared<std::optional<std::string>>() };
};

WidgetRegistry<SearchState>& search_fields()
{
    static thread_local WidgetRegistry<SearchState> registry;
    return registry;
}

GtkWidget* search_build(const SearchProps& props, uint64_t node)
{
    SearchState state { new_flag() };
    GtkWidget* entry = gtk_search_entry_new();
    if (!props.placeholder.empty())
        g_object_set(entry, "placeholder-text", props.placeholder.c_str(), nullptr);
    // Set before the handler is connected: the initial text is no user edit.
    if (!props.text.empty()) {
        // The delayed signal for this text can still arrive once the handler below is connected,
        // so the text is also noted as written and its report is dropped.
        gtk_editable_set_text(GTK_EDITABLE(entry), props.text.c_str());
        *state.written = props.text;
    }
    // The note is used up by the first report, whether it matches or not. After a write of "cat",
    // the report "cat" is dropped and the note cleared; if the user then types "cats" and later
    // returns to "cat", both are sent. If the user gets to "cats" before the delay ends, that
    // report differs from the note and is sent.
    auto report = [written = state.written, node](std::string text) {
        if (std::exchange(*written, std::nullopt) == text)
            return;
        toolkit_dispatch_event(node, event::TextChanged { std::move(text) });
    };
    // GTK reports an emptied field at once, not after the delay: that report waits for the edit to end, so that a key
    // typed over the whole text does not first report it emptied.
    EntryEdits::connect(
        GTK_EDITABLE(entry), [updating = state.updating] { return *updating; },
        [report](std::string text) {
            // Only the empty text goes out this way. Other edits are left to the delayed signal
            // below, so typing does not send one event per key.
            if (text.empty())
                report(std::move(text));
        });
    connect_signal<void(GtkSearchEntry*)>(
        entry, "search-changed", [updating = state.updating, report](GtkSearchEntry* changed) {
            std::string text = gtk_editable_get_text(GTK_EDITABLE(changed));
            // The empty text is skipped because the edit handler above already reports it; without
            // this test an emptied field would be sent twice.
            if (!*updating && !text.empty())
                report(std::move(text));
        });
    attach_control_keys(entry, node);
    search_fields().insert(entry, state);
    return entry;
}

// Writes the text only when it differs, so that the caret stays where the user left it.
bool set_entry_text_if_changed(GtkEditable* editable, const std::string& text, const UpdatingFlag& updating)
{
    // The result tells the caller whether a write took place, and so whether a change signal is to
    // be expected from it.
    if (std::strcmp(gtk_editable_get_text(editable), text.c_str()) == 0)
        return false;
    UpdatingScope scope(updating);
    gtk_editable_set_text(editable, text.c_str());
    return true;
}

void search_update(GtkWidget* widget, const std::string& text)
{
    // This is a copy of the state, but its pointers lead to the same flag and note that the
    // handlers use.
    std::optional<SearchState> state = search_fields().get(widget);
    if (!state)
        return;
    // The note is made only after a real write. If the user has just typed "cat" and an update
    // brings the same "cat", nothing is written; noting it anyway would drop the user's own
    // report, which is still waiting for the delay.
    if (set_entry_text_if_changed(GTK_EDITABLE(widget), text, state->updating))
        *state->written = text;
}

// ---- Stepper.

WidgetRegistry<UpdatingFlag>& steppers()
{
    static thread_local WidgetRegistry<UpdatingFlag> registry;
    return registry;
}

GtkWidget* stepper_build(const StepperProps& props, uint64_t node)
{
    UpdatingFlag updating = new_flag();
    // GTK requires that min is not above max and that the step is not zero. It also derives a
    // number of decimals from the step, for example 1 for a step of 0.5, so the digits must be set
    // after this call to take effect.
    GtkWidget* spin = gtk_spin_button_new_with_range(props.min, props.max, props.step);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), props.digits);
    {
        UpdatingScope scope(updating);
        // The spin button clamps the value to its range: 12 in a range of 0 to 10 becomes 10. The
        // handler is not connected yet, so nothing is sent.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), props.value);
    }
    connect_signal<void(GtkSpinButton*)>(spin, "value-changed", [updating, node](GtkSpinButton* changed) {
        if (*updating)
            return;
        send_named(node, stepper_event, stepper_value_text(gtk_spin_button_get_value(changed)));
    });
    steppers().insert(spin, updating);
    return spin;
}

void stepper_update(GtkWidget* widget, double value)
{
    if (!GTK_IS_SPIN_BUTTON(widget))
        return;
    std::optional<UpdatingFlag> updating = steppers().get(widget);
    if (!updating)
        return;
    // Setting a different value emits the signal within the call, so the scope has to cover it. A
    // value clamped to the range here is not reported to the node either.
    UpdatingScope scope(*updating);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(widget), value);
}

// ---- Combo box.

struct ComboState {
    // The inner entry, not the combo box, holds the text. Keeping it here saves update from
    // looking it up and checking its type again.
    GObjectPtr<GtkWidget> entry;
    UpdatingFlag updating;
};

// The states are held by shared pointer, so an update that has fetched one keeps it alive until it
// returns, even if the entry is removed meanwhile.
WidgetRegistry<std::shared_ptr<ComboState>>& combo_boxes()
{
    static thread_local WidgetRegistry<std::shared_ptr<ComboState>> registry;
    return registry;
}

GtkWidget* combo_build(const ComboProps& props, uint64_t node)
{
    GtkWidget* combo = gtk_combo_box_text_new_with_entry();
    for (const std::string& item : props.items)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
    // A combo box without an entry child is returned unregistered and unconnected: it shows its
    // items, but updates pass it by and it sends nothing.
    GtkWidget* child = gtk_combo_box_get_child(GTK_COMBO_BOX(combo));
    if (!child || !GTK_IS_ENTRY(child))
        return combo;
    UpdatingFlag updating = new_flag();
    if (!props.placeholder.empty())
        gtk_entry_set_placeholder_text(GTK_ENTRY(child), props.placeholder.c_str());
    // Written before the edits are connected, so the starting text is not taken for a user edit.
    if (!props.text.empty())
        gtk_editable_set_text(GTK_EDITABLE(child), props.text.c_str());
    // Picking an item puts its text into the entry, so a pick is reported as a text change, just
    // like typing.
    EntryEdits::connect(
        GTK_EDITABLE(child), [updating] { return *updating; },
        [node](std::string text) { toolkit_dispatch_event(node, event::TextChanged { std::move(text) }); });
    // The keys are attached to the entry because that is the widget with the keyboard focus while
    // the user types.
    attach_control_keys(child, node);
    combo_boxes().insert(
        combo, std::make_shared<ComboState>(ComboState { GObjectPtr<GtkWidget>::ref(child), updating }));
    return combo;
}

void combo_update(GtkWidget* widget, const ComboUpdate& change)
{
    std::shared_ptr<ComboState> state = combo_boxes().get(widget).value_or(nullptr);
    if (!state || !GTK_IS_COMBO_BOX_TEXT(widget))
        return;
    GtkEditable* entry = GTK_EDITABLE(state->entry.get());
    // A change carries either a new text or a new list, never both. A new text leaves the list
    // alone, and the text need not be one of the items.
    if (auto* text = std::get_if<ComboUpdate::Text>(&change.change)) {
        set_entry_text_if_changed(entry, text->text, state->updating);
        return;
    }
    // The entry's text survives a new list, even one that no longer holds it.
    std::string kept = gtk_editable_get_text(entry);
    // The scope stays open to the end, so neither emptying the list, nor filling it, nor restoring
    // the text counts as an edit. The kept text is a copy because the string GTK returns belongs
    // to the entry and may not outlive a change to it.
    UpdatingScope scope(state->updating);
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(widget));
    for (const std::string& item : std::get<ComboUpdate::Items>(change.change).items)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(widget), item.c_str());
    // Rewritten only if the list calls changed it, which otherwise leaves the caret in place.
    if (kept != gtk_editable_get_text(entry))
        gtk_editable_set_text(entry, kept.c_str());
}

// ---- Date picker.

struct DateState {
    // The widget handed out may be the menu button, so the calendar is kept separately for updates
    // to reach.
    GObjectPtr<GtkWidget> calendar;
    UpdatingFlag updating;
    GObjectPtr<GtkWidget> menu_button; // null for the inline calendar
};

WidgetRegistry<std::shared_ptr<DateState>>& date_pickers()
{
    static thread_local WidgetRegistry<std::shared_ptr<DateState>> registry;
    return registry;
}

std::optional<Date> calendar_date(GtkCalendar* calendar)
{
    // The caller owns the returned GDateTime, so the fields are read first and the reference is
    // released before either return below.
    GDateTime* selected = gtk_calendar_get_date(calendar);
    if (!selected)
        return std::nullopt;
    int year = g_date_time_get_year(selected);
    int month = g_date_time_get_month(selected);
    int day = g_date_time_get_day_of_month(selected);
    g_date_time_unref(selected);
    if (!is_valid_date(year, month, day))
        return std::nullopt;
    // The check above has passed, so month and day are small enough for the narrow types.
    return Date { year, uint8_t(month), uint8_t(day) };
}

// The locale's own short form of the date; the numeric form when GLib cannot represent or format it.
std::string date_label(const Date& date)
{
    std::string label;
    // GLib returns null for a date outside its range, such as one after the year 9999. The label
    // then stays empty and the numeric form is returned.
    if (GDateTime* local = g_date_time_new_local(date.year, date.month, date.day, 0, 0, 0)) {
        if (char* formatted = g_date_time_format(local, "%x")) {
            label = formatted;
            g_free(formatted);
        }
        g_date_time_unref(local);
    }
    return label.empty() ? date_value_text(date.year, date.month, date.day) : label;
}

// Selects the date under the updating flag; dates GLib cannot represent leave the calendar where it is.
void calendar_select(GtkCalendar* calendar, const Date& date, const UpdatingFlag& updating)
{
    GDateTime* local = g_date_time_new_local(date.year, date.month, date.day, 0, 0, 0);
    if (!local)
        return;
    {
        UpdatingScope scope(updating);
        gtk_calendar_select_day(calendar, local);
    }
    // Selecting the day does not take over this reference, so it is released here.
    g_date_time_unref(local);
}

GtkWidget* date_build(const DateProps& props, uint64_t node)
{
    UpdatingFlag updating = new_flag();
    GtkWidget* calendar = gtk_calendar_new();
    // With an invalid date the calendar keeps the day it starts with, which is today.
    if (is_valid_date(props.date.year, props.date.month, props.date.day))
        calendar_select(GTK_CALENDAR(calendar), props.date, updating);
    connect_signal<void(GtkCalendar*)>(calendar, "day-selected", [updating, node](GtkCalendar* changed) {
        if (*updating)
            return;
        if (std::optional<Date> date = calendar_date(changed))
            send_named(node, datepicker_event, date_value_text(date->year, date->month, date->day));
    });
    GtkWidget* root = calendar;
    GtkWidget* menu_button = nullptr;
    // Style 2 is the inline calendar; any other value puts the calendar in a popover behind a menu
    // button.
    if (props.style != 2) {
        menu_button = gtk_menu_button_new();
        // Read back from the calendar rather than from the props, so the label matches the
        // selected day even when the given date was refused.
        std::optional<Date> shown = calendar_date(GTK_CALENDAR(calendar));
        if (shown)
            gtk_menu_button_set_label(GTK_MENU_BUTTON(menu_button), date_label(*shown).c_str());
        GtkWidget* popover = gtk_popover_new();
        gtk_popover_set_child(GTK_POPOVER(popover), calendar);
        gtk_menu_button_set_popover(GTK_MENU_BUTTON(menu_button), popover);
        // The label follows every selection, the framework's own included. The button holds the calendar, so the
        // handler holds the button weakly.
        connect_signal<void(GtkCalendar*)>(
            calendar, "day-selected", [button = std::make_shared<WeakObject>(menu_button)](GtkCalendar* changed) {
                GObjectPtr<GObject> shown = button->get();
                if (!shown)
                    return;
                if (std::optional<Date> date = calendar_date(changed))
                    gtk_menu_button_set_label(GTK_MENU_BUTTON(shown.get()), date_label(*date).c_str());
            });
        root = menu_button;
    }
    // Registered under the root, the widget that is returned and later passed to update. The state
    // holds references to the calendar and the button until unmount removes it.
    date_pickers().insert(root,
        std::make_shared<DateState>(DateState { GObjectPtr<GtkWidget>::ref(calendar), updating,
            menu_button ? GObjectPtr<GtkWidget>::ref(menu_button) : GObjectPtr<GtkWidget>() }));
    return root;
}

void date_update(GtkWidget* widget, const Date& date)
{
    std::shared_ptr<DateState> state = date_pickers().get(widget).value_or(nullptr);
    // An impossible date (30 February) is refused: neither the calendar nor the button's label shows it.
    if (!state || !is_valid_date(date.year, date.month, date.day))
        return;
    GtkCalendar* calendar = GTK_CALENDAR(state->calendar.get());
    // Selecting only a different day avoids a needless signal. If the calendar yields no valid
    // date, the comparison also counts as different.
    if (calendar_date(calendar) != date)
        calendar_select(calendar, date, state->updating);
    // Set directly, because a calendar that already shows the date is not touched and so does not
    // trigger the label handler.
    if (state->menu_button)
        gtk_menu_button_set_label(GTK_MENU_BUTTON(state->menu_button.get()), date_label(date).c_str());
}

// ---- Time picker.

struct TimeState {
    GObjectPtr<GtkWidget> hours;
    GObjectPtr<GtkWidget> minutes;
    UpdatingFlag updating;
    // Doubles as the sign that seconds are shown: both the report and the update test this
    // pointer.
    GObjectPtr<GtkWidget> seconds; // null without a seconds field
};

WidgetRegistry<std::shared_ptr<TimeState>>& time_pickers()
{
    static thread_local WidgetRegistry<std::shared_ptr<TimeState>> registry;
    return registry;
}

// Shown as a clock shows them: 09:05, not 9:5.
gboolean show_two_digits(GtkSpinButton* field)
{
    // The value is a double; the cast limits it to the range of int before it is padded, so 9.0
    // becomes "09" and 12.0 stays "12".
    std::string text = fmt::format("{:02}", qel::saturating_cast<int>(gtk_spin_button_get_value(field)));
    gtk_editable_set_text(GTK_EDITABLE(field), text.c_str());
    // TRUE tells GTK that the text is done. Otherwise it would write its own form, "9", over it.
    return TRUE;
}

GtkWidget* time_field(double upper, uint8_t value)
{
    // Both ends belong to the range, so an upper end of 23 allows 0 to 23. With wrapping, a step
    // up from 59 minutes gives 0; the hours field is separate and does not move with it.
    GtkWidget* spin = gtk_spin_button_new_with_range(0, upper, 1);
    gtk_spin_button_set_wrap(GTK_SPIN_BUTTON(spin), TRUE);
    gtk_orientable_set_orientation(GTK_ORIENTABLE(spin), GTK_ORIENTATION_VERTICAL);
    // Connected before the value is set, so that the first value already appears with two digits.
    connect_signal<gboolean(GtkSpinButton*)>(spin, "output", gboolean(FALSE), show_two_digits);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
    show_two_digits(GTK_SPIN_BUTTON(spin)); // a value that did not change was not shown again
    return spin;
}

GtkWidget* time_build(const TimeProps& props, uint64_t node)
{
    UpdatingFlag updating = new_flag();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(box, "linked");
    gtk_widget_set_halign(box, GTK_ALIGN_START);
    GtkWidget* hours = time_field(23, props.hour);
    GtkWidget* minutes = time_field(59, props.minute);
    // Only the value 1 adds the seconds field. Without it props.second is not used.
    GtkWidget* seconds = props.show_seconds == 1 ? time_field(59, props.second) : nullptr;
    gtk_box_append(GTK_BOX(box), hours);
    gtk_box_append(GTK_BOX(box), gtk_label_new(":"));
    gtk_box_append(GTK_BOX(box), minutes);
    if (seconds) {
        gtk_box_append(GTK_BOX(box), gtk_label_new(":"));
        gtk_box_append(GTK_BOX(box), seconds);
    }
    // The starting values were set inside time_field, before these handlers exist, so building the
    // control reports nothing.
    for (GtkWidget* field : { hours, minutes, seconds }) {
        if (!field)
            continue;
        // The fields are read through the registry: once the control is unmounted, nothing is sent.
        connect_signal<void(GtkSpinButton*)>(field, "value-changed", [updating, box, node](GtkSpinButton*) {
            // All fields go out together whichever one changed: at 09:05, a step up in the minutes
            // sends hours 9 and minutes 6. The box pointer is used here only as the registry key.
            if (*updating)
                return;
            std::shared_ptr<TimeState> state = time_pickers().get(box).value_or(nullptr);
            if (!state)
                return;
            // A missing seconds field reads as 0; the last argument below tells the formatter
            // whether the field exists, so this 0 is not mistaken for a real one.
            auto value = [](const GObjectPtr<GtkWidget>& spin) {
                return spin ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin.get())) : 0.0;
            };
            send_named(node, timepicker_event,
                time_value_text(
                    value(state->hours), value(state->minutes), value(state->seconds), bool(state->seconds)));
        });
    }
    time_pickers().insert(box,
        std::make_shared<TimeState>(TimeState { GObjectPtr<GtkWidget>::ref(hours), GObjectPtr<GtkWidget>::ref(minutes),
            updating, seconds ? GObjectPtr<GtkWidget>::ref(seconds) : GObjectPtr<GtkWidget>() }));
    return box;
}

void time_update(GtkWidget* widget, const Time& time)
{
    std::shared_ptr<TimeState> state = time_pickers().get(widget).value_or(nullptr);
    if (!state)
        return;
    // One scope covers all the writes, since each field signals on its own. Going from 09:59 to
    // 10:00 would otherwise report 10:59 in between.
    UpdatingScope scope(state->updating);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(state->hours.get()), time.hour);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(state->minutes.get()), time.minute);
    if (state->seconds)
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(state->seconds.get()), time.second);
}

// Takes the accessor rather than a registry, because the registries are per thread: the right one
// is looked up when the widget is unmounted. After the removal, updates find no state and return
// early.
template<typename Registry> auto unmount_from(Registry& (*registry)())
{
    return [registry](GtkWidget* widget) { registry().remove(widget); };
}

} // namespace

RendererEntry colorpicker_renderer_entry()
{
    // Build, update, measure and unmount, in that order, as for the other entries below. The
    // picker keeps its natural width, but is at least 44 by 24.
    return typed_renderer_entry<ColorPickerKind>(
        colour_build, colour_update, measured_at_least(44, 24, false), unmount_from(&colour_pickers));
}

RendererEntry searchfield_renderer_entry()
{
    // A search field fills the width it is offered, but never goes below 120.
    return typed_renderer_entry<SearchFieldKind>(
        search_build, search_update, measured_at_least(120, 24, true), unmount_from(&search_fields));
}

RendererEntry stepper_renderer_entry()
{
    return typed_renderer_entry<StepperKind>(
        stepper_build, stepper_update, measured_at_least(96, 24, false), unmount_from(&steppers));
}

RendererEntry combobox_renderer_entry()
{
    // Like the search field, the combo box takes the proposed width, so a long item does not
    // decide how wide it is when a width is offered.
    return typed_renderer_entry<ComboBoxKind>(
        combo_build, combo_update, measured_at_least(120, 24, true), unmount_from(&combo_boxes));
}

RendererEntry datepicker_renderer_entry()
{
    // The 60 by 22 minimum matters for a menu button with a short label; an inline calendar is
    // larger and keeps its natural size.
    return typed_renderer_entry<DatePickerKind>(
        date_build, date_update, measured_at_least(60, 22, false), unmount_from(&date_pickers));
}

RendererEntry timepicker_renderer_entry()
{
    return typed_renderer_entry<TimePickerKind>(
        time_build, time_update, measured_at_least(60, 22, false), unmount_from(&time_pickers));
}

std::span<const RendererFactory> control_renderer_factories()
{
    // Static storage, because the returned span only points at the array. The entries themselves
    // are created when a caller invokes these functions, and a new control needs its function
    // added here to be listed.
    static constexpr RendererFactory factories[] = { &colorpicker_renderer_entry, &searchfield_renderer_entry,
        &stepper_renderer_entry, &combobox_renderer_entry, &datepicker_renderer_entry, &timepicker_renderer_entry };
    return factories;
}

} // namespace qel_toolkit_gtk::controls
