// Pickers and text areas: the widgets, their per-thread registries, their updates and the events they send.
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/entry_edits.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/input_handlers.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// ---- Pickers.

struct PickerState {
    // Target of the SelectIndex events. Signal handlers copy it when they are connected, so it
    // must be set before any button or drop-down is built.
    uint64_t node { 0 };
    std::vector<GtkWidget*> toggles; // segmented: the linked toggle buttons, in option order
    std::vector<GtkWidget*> checks; // radio: the check buttons, in option order
    // Shared by pointer with the signal handlers, which report nothing while it is true; they need
    // no access to the rest of the state.
    UpdatingFlag updating { std::make_shared<bool>(false) };
    // Set only for the drop-down style, and the test that tells it from the button styles.
    GtkDropDown* drop_down { nullptr };
};

// Keyed by the root widget that build_picker returns, not by the buttons inside it.
WidgetRegistry<std::shared_ptr<PickerState>>& pickers()
{
    static thread_local WidgetRegistry<std::shared_ptr<PickerState>> registry;
    return registry;
}

// Drop-down item changes scheduled and not yet run on this thread; while any is pending, drop-down selections wait
// behind them.
thread_local uint64_t pending_item_changes = 0;

std::shared_ptr<PickerState> picker_state(GtkWidget* widget)
{
    std::optional<std::shared_ptr<PickerState>> state = pickers().get(widget);
    return state ? *state : nullptr;
}

// GTK positions are 32-bit; an index beyond them selects nothing, as any other index past the end does.
guint list_position(uint64_t index)
{
    // A bare cast would wrap: 4294967296 would become 0 and select the first option.
    return index < GTK_INVALID_LIST_POSITION ? guint(index) : GTK_INVALID_LIST_POSITION;
}

// The caller owns the returned reference: build_drop_down passes it on to the new drop-down,
// picker_apply_items has to release it itself.
GtkStringList* string_list(const std::vector<std::string>& items)
{
    GtkStringList* list = gtk_string_list_new(nullptr);
    for (const std::string& item : items)
        gtk_string_list_append(list, item.c_str());
    return list;
}

// Segmented pickers use toggle buttons and radio pickers use check buttons, which share no GTK
// type for this state. This helper and the three after it hide the difference, and take anything
// that is not a toggle button for a check button.
bool choice_active(GtkWidget* button)
{
    return GTK_IS_TOGGLE_BUTTON(button) ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))
                                        : gtk_check_button_get_active(GTK_CHECK_BUTTON(button));
}

void choice_activate(GtkWidget* button)
{
    if (GTK_IS_TOGGLE_BUTTON(button))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
    else
        gtk_check_button_set_active(GTK_CHECK_BUTTON(button), TRUE);
}

const char* choice_label(GtkWidget* button)
{
    return GTK_IS_TOGGLE_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button))
                                        : gtk_check_button_get_label(GTK_CHECK_BUTTON(button));
}

void choice_set_label(GtkWidget* button, const std::string& label)
{
    if (GTK_IS_TOGGLE_BUTTON(button))
        gtk_button_set_label(GTK_BUTTON(button), label.c_str());
    else
        gtk_check_button_set_label(GTK_CHECK_BUTTON(button), label.c_str());
}

// A new option button in the group of `first` (none: it starts the group), reporting its index when it becomes the
// active one. A button becoming inactive reports nothing: the one taking its place does.
GtkWidget* choice_new(bool segmented, const std::string& label, GtkWidget* first, const UpdatingFlag& updating,
    uint64_t node, uint64_t index)
{
    GtkWidget* button;
    if (segmented) {
        button = gtk_toggle_button_new_with_label(label.c_str());
        if (first)
            gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(button), GTK_TOGGLE_BUTTON(first));
    } else {
        button = gtk_check_button_new_with_label(label.c_str());
        if (first)
            gtk_check_button_set_group(GTK_CHECK_BUTTON(button), GTK_CHECK_BUTTON(first));
    }
    // The index is fixed for the life of the button. That holds because picker_apply_items
    // relabels buttons in place and adds or removes them only at the end. The flag is captured by
    // pointer, so the handler sees its value at the time of the signal.
    connect_signal<void(GtkWidget*)>(button, "toggled", [updating, node, index](GtkWidget* toggled) {
        if (*updating)
            return;
        if (choice_active(toggled))
            toolkit_dispatch_event(node, event::SelectIndex { index });
    });
    return button;
}

// Fills state.toggles or state.checks, never both; later updates tell the kind of picker from
// which of the two has entries.
GtkWidget* build_choices(const PickerProps& props, PickerState& state)
{
    bool segmented = props.style == PickerStyle::Buttons;
    GtkWidget* box = gtk_box_new(segmented ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, segmented ? 0 : 2);
    if (segmented)
        gtk_widget_add_css_class(box, "linked");
    gtk_widget_set_halign(box, GTK_ALIGN_START);
    std::vector<GtkWidget*>& buttons = segmented ? state.toggles : state.checks;
    for (const std::string& option : props.options) {
        GtkWidget* first = buttons.empty() ? nullptr : buttons.front();
        GtkWidget* button = choice_new(segmented, option, first, state.updating, state.node, buttons.size());
        gtk_box_append(GTK_BOX(box), button);
        buttons.push_back(button);
    }
    // An index past the end leaves every button inactive: 3 with three options selects none. The
    // scope keeps the initial choice from being reported as the user's.
    if (props.selected < buttons.size()) {
        UpdatingScope updating(state.updating);
        choice_activate(buttons[props.selected]);
    }
    return box;
}

GtkWidget* build_drop_down(const PickerProps& props, PickerState& state)
{
    // The drop-down takes over the reference to the new list, so nothing is released here.
    GtkWidget* widget = gtk_drop_down_new(G_LIST_MODEL(string_list(props.options)), nullptr);
    GtkDropDown* drop_down = GTK_DROP_DOWN(widget);
    // Done before the handler is connected, so the initial selection sends no event.
    gtk_drop_down_set_selected(drop_down, list_position(props.selected));
    connect_signal<void(GtkDropDown*, GParamSpec*)>(
        widget, "notify::selected", [updating = state.updating, node = state.node](GtkDropDown* d, GParamSpec*) {
            if (*updating)
                return;
            guint selected = gtk_drop_down_get_selected(d);
            // The selection also changes to the invalid position, for instance when the list is
            // empty; there is no index to report then.
            if (selected != GTK_INVALID_LIST_POSITION)
                toolkit_dispatch_event(node, event::SelectIndex { selected });
        });
    state.drop_down = drop_down;
    return widget;
}

// Replaces the options while keeping the selection by position, not by text: if option 1 was
// selected, whatever now stands at 1 is selected.
void picker_apply_items(GtkWidget* widget, const std::vector<std::string>& items)
{
    std::shared_ptr<PickerState> state = picker_state(widget);
    if (!state)
        return;
    // Covers the whole update, since swapping the model, removing the active button and restoring
    // the choice can each emit a selection signal.
    UpdatingScope updating(state->updating);
    if (GtkDropDown* drop_down = state->drop_down) {
        // Read before the model is swapped, because a new model brings its own selection. With 4
        // selected before and three new items, min(4, 2) selects the last one.
        guint previous = gtk_drop_down_get_selected(drop_down);
        GObjectPtr<GtkStringList> list = adopt_object(string_list(items));
        // The drop-down takes a reference of its own here, and the local pointer drops the one
        // from string_list.
        gtk_drop_down_set_model(drop_down, G_LIST_MODEL(list.get()));
        // Nothing selected before (the invalid position) compares as the largest: the last option.
        if (!items.empty())
            gtk_drop_down_set_selected(drop_down, std::min(previous, guint(items.size() - 1)));
        return;
    }
    bool segmented = !state->toggles.empty();
    std::vector<GtkWidget*>& buttons = segmented ? state->toggles : state->checks;
    // A picker built without options has no button to take the kind and the group from.
    if (buttons.empty())
        return;
    // Noted before buttons are trimmed, since the active one may be among those removed.
    auto active = std::find_if(buttons.begin(), buttons.end(), choice_active);
    std::optional<size_t> was_active;
    if (active != buttons.end())
        was_active = size_t(active - buttons.begin());
    for (size_t j = 0; j < items.size(); ++j) {
        if (j < buttons.size()) {
            choice_set_label(buttons[j], items[j]);
            continue;
        }
        // Joins the group of the first button, so that activating the new one deactivates the
        // others.
        GtkWidget* button = choice_new(segmented, items[j], buttons.front(), state->updating, state->node, j);
        gtk_box_append(GTK_BOX(widget), button);
        buttons.push_back(button);
    }
    // Surplus buttons go from the end, which keeps the index captured by each remaining handler
    // equal to its place.
    while (buttons.size() > items.size()) {
        gtk_box_remove(GTK_BOX(widget), buttons.back());
        buttons.pop_back();
    }
    // With the third of three buttons active and two items left, min(2, 1) activates the second.
    // If none was active, the first becomes so.
    if (!buttons.empty())
        choice_activate(buttons[was_active ? std::min(*was_active, buttons.size() - 1) : 0]);
}

// Selects without sending an event. An index past the end clears a drop-down's selection, but
// leaves a button picker as it is, because neither size check below passes.
void picker_apply_selection(GtkWidget* widget, uint64_t index)
{
    std::shared_ptr<PickerState> state = picker_state(widget);
    if (!state)
        return;
    UpdatingScope updating(state->updating);
    if (GtkDropDown* drop_down = state->drop_down) {
        guint position = list_position(index);
        if (gtk_drop_down_get_selected(drop_down) != position)
            gtk_drop_down_set_selected(drop_down, position);
    } else if (index < state->toggles.size()) {
        choice_activate(state->toggles[index]);
    } else if (index < state->checks.size()) {
        choice_activate(state->checks[index]);
    }
}

// Runs `apply` from an idle callback with the widget, or with null when the widget is gone by then.
template<typename F> void defer_picker_change(GtkWidget* widget, F apply)
{
    post_idle_once([weak = std::make_shared<WeakObject>(widget), apply = std::move(apply)]() mutable {
        // A strong reference for the length of the call, so the widget cannot go while apply works
        // on it.
        GObjectPtr<GObject> held = weak->get();
        apply(held ? GTK_WIDGET(held.get()) : nullptr);
    });
}

// ---- Text areas.

struct TextAreaState {
    // The view and its buffer live inside the overlay under which this state is registered; these
    // pointers hold no reference.
    GtkTextView* view { nullptr };
    GtkTextBuffer* buffer { nullptr };
    UpdatingFlag updating { std::make_shared<bool>(false) };
    // Height in pixels of one line in the view's font, taken once when the text area is built.
    double line_height { 0 };
    uint32_t min_rows { 0 };
    // Zero means no upper limit on the height.
    uint32_t max_rows { 0 };
};

// Keyed by the overlay that build_text_area returns, not by the text view inside it.
WidgetRegistry<std::shared_ptr<TextAreaState>>& text_areas()
{
    static thread_local WidgetRegistry<std::shared_ptr<TextAreaState>> registry;
    return registry;
}

std::shared_ptr<TextAreaState> text_area_state(GtkWidget* widget)
{
    std::optional<std::shared_ptr<TextAreaState>> state = text_areas().get(widget);
    return state ? *state : nullptr;
}

// Returns a copy: GTK allocates the text it hands out, so it is freed here once copied. FALSE
// leaves out text that tags make invisible.
std::string buffer_text(GtkTextBuffer* buffer)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void set_buffer_text(GtkTextBuffer* buffer, const std::string& text)
{
    // GTK takes the length as an int and reads -1 as null-terminated, so a larger size is clamped
    // instead of wrapping to a negative one.
    gtk_text_buffer_set_text(buffer, text.c_str(), qel::saturating_cast<int>(text.size()));
}

double natural_width(GtkWidget* widget)
{
    int minimum = 0, natural = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
    return natural;
}

void text_area_set_text(const TextAreaState& state, const std::string& text)
{
    // Writing the same text would move the cursor and send nothing useful.
    if (buffer_text(state.buffer) == text)
        return;
    // The "changed" handler still runs and updates the placeholder; it reads this flag to tell the
    // program's change from the user's.
    UpdatingScope updating(state.updating);
    set_buffer_text(state.buffer, text);
}

} // namespace

GtkWidget* build_picker(const PickerProps& props, uint64_t node)
{
    auto state = std::make_shared<PickerState>();
    // The builders copy the node into their signal handlers, so it has to be in place before they
    // run.
    state->node = node;
    GtkWidget* root
        = props.style == PickerStyle::DropDown ? build_drop_down(props, *state) : build_choices(props, *state);
    gtk_widget_set_sensitive(root, props.enabled != 0);
    pickers().insert(root, std::move(state));
    return root;
}

// Applies the one change the value carries. Button pickers take it at once; for drop-downs,
// options always wait for an idle callback, and a selection waits only when some options are
// waiting.
void picker_apply(GtkWidget* widget, const PickerValue& value)
{
    std::shared_ptr<PickerState> state = picker_state(widget);
    if (!state)
        return;
    if (auto* enabled = std::get_if<PickerValue::Enabled>(&value.change)) {
        gtk_widget_set_sensitive(widget, enabled->enabled);
    } else if (auto* options = std::get_if<PickerValue::Options>(&value.change)) {
        // A drop-down's model is never swapped inside the update: it may come from inside the drop-down's own
        // notification, whose selection model would go from under it.
        if (!state->drop_down) {
            picker_apply_items(widget, options->options);
            return;
        }
        // Counted from scheduling until the callback runs, for the whole thread: a pending change
        // on one drop-down also delays selections on the others.
        ++pending_item_changes;
        // The items are copied because the callback runs after this call has returned. The count
        // goes down even when the widget is gone; otherwise drop-down selections on this thread
        // would be deferred from then on.
        defer_picker_change(widget, [items = options->options](GtkWidget* root) {
            --pending_item_changes;
            if (root)
                picker_apply_items(root, items);
        });
    } else if (auto* selected = std::get_if<PickerValue::Selected>(&value.change)) {
        // Suppose a list of two options gets a third and then index 2 is selected. Applied at
        // once, 2 would be past the end of the old list and select nothing. Button pickers have
        // their new options already, so they need no wait.
        if (pending_item_changes == 0 || !state->drop_down) {
            picker_apply_selection(widget, selected->index);
            return;
        }
        // Behind the pending item changes, so the index means the same list it was chosen from.
        defer_picker_change(widget, [index = selected->index](GtkWidget* root) {
            if (root)
                picker_apply_selection(root, index);
        });
    }
}

// The outer optional is empty when the widget is not a registered picker, the inner one when
// nothing is selected. An active button without a label gives an empty string.
std::optional<std::optional<std::string>> picker_selected_text(GtkWidget* widget)
{
    std::shared_ptr<PickerState> state = picker_state(widget);
    if (!state)
        return std::nullopt;
    std::optional<std::string> text;
    if (state->drop_down) {
        // The item is borrowed from the drop-down, so its string is copied and nothing is
        // released.
        gpointer item = gtk_drop_down_get_selected_item(state->drop_down);
        if (item && GTK_IS_STRING_OBJECT(item))
            text = gtk_string_object_get_string(GTK_STRING_OBJECT(item));
    } else {
        const std::vector<GtkWidget*>& buttons = state->toggles.empty() ? state->checks : state->toggles;
        auto active = std::find_if(buttons.begin(), buttons.end(), choice_active);
        if (active != buttons.end()) {
            const char* label = choice_label(*active);
            text = label ? label : "";
        }
    }
    // Wrapped once more, so that a picker without a selection still returns a filled outer value.
    return std::make_optional(std::move(text));
}

// Stacks a placeholder label over a scrolled text view and returns the overlay that holds both.
// The later calls text_area_apply and text_area_measure must be given that overlay, as it is the
// registry key.
GtkWidget* build_text_area(const TextAreaProps& props, uint64_t node)
{
    auto state = std::make_shared<TextAreaState>();
    GtkWidget* view_widget = gtk_text_view_new();
    GtkTextView* view = GTK_TEXT_VIEW(view_widget);
    gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_editable(view, props.editable);
    // Top and bottom margins add up to the 8 pixels text_area_measure puts on top of its row
    // heights; change them together.
    gtk_text_view_set_top_margin(view, 4);
    gtk_text_view_set_bottom_margin(view, 4);
    gtk_text_view_set_left_margin(view, 6);
    gtk_text_view_set_right_margin(view, 6);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    // Set before "changed" is connected, so the initial text is not reported as an edit.
    if (!props.text.empty())
        set_buffer_text(buffer, props.text);

    // Measures one line through a throwaway layout in the view's own font; the row limits are
    // multiples of this height.
    GObjectPtr<PangoLayout> layout = adopt_object(gtk_widget_create_pango_layout(view_widget, "Ag"));
    int line_height = 0;
    pango_layout_get_pixel_size(layout.get(), nullptr, &line_height);

    // With Shift, Return goes on to the view and breaks the line.
    if (props.submit_on_enter)
        attach_control_keys(view_widget, node);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    // No horizontal scrolling: the view gets the window's width and wraps, and only the vertical
    // bar appears when needed.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_hexpand(scrolled, TRUE);
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), view_widget);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), scrolled);
    GtkWidget* placeholder = gtk_label_new(props.placeholder.c_str());
    gtk_widget_add_css_class(placeholder, "dim-label");
    gtk_widget_set_halign(placeholder, GTK_ALIGN_START);
    gtk_widget_set_valign(placeholder, GTK_ALIGN_START);
    // Start and top margins repeat the view's left and top margins, so the placeholder sits where
    // typed text will begin.
    gtk_widget_set_margin_start(placeholder, 6);
    gtk_widget_set_margin_top(placeholder, 4);
    // Clicks pass through the label to the text view beneath it.
    gtk_widget_set_can_target(placeholder, FALSE);
    gtk_widget_set_visible(placeholder, props.text.empty());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), placeholder);

    // The placeholder follows every change, the program's own too; only the user's changes are reported.
    auto edits = EntryEdits::create(buffer_text(buffer),
        [node](std::string text) { toolkit_dispatch_event(node, event::TextChanged { std::move(text) }); });
    // The handler keeps its own reference to the label and shares ownership of edits, so both last
    // as long as the connection. The flag is read at each change and passed along, instead of
    // skipping the handler, so the placeholder is updated for program changes too.
    connect_signal<void(GtkTextBuffer*)>(buffer, "changed",
        [label = GObjectPtr<GtkWidget>::ref(placeholder), updating = state->updating, edits](GtkTextBuffer* changed) {
            std::string text = buffer_text(changed);
            gtk_widget_set_visible(label.get(), text.empty());
            edits->changed(std::move(text), *updating);
        });

    state->view = view;
    state->buffer = buffer;
    state->line_height = line_height;
    state->min_rows = props.min_rows;
    state->max_rows = props.max_rows;
    text_areas().insert(overlay, std::move(state));
    return overlay;
}

void text_area_apply(GtkWidget* widget, const TextAreaValue& typed)
{
    if (std::shared_ptr<TextAreaState> state = text_area_state(widget))
        text_area_set_text(*state, typed.text);
}

// Text goes through text_area_set_text, which skips equal text and marks the change as the
// program's. A widget that is not a registered text area is ignored.
void text_area_apply(GtkWidget* widget, const TextAreaUpdate& value)
{
    std::shared_ptr<TextAreaState> state = text_area_state(widget);
    if (!state)
        return;
    if (auto* text = std::get_if<TextAreaUpdate::Text>(&value.change))
        text_area_set_text(*state, text->text);
    else if (auto* editable = std::get_if<TextAreaUpdate::Editable>(&value.change))
        gtk_text_view_set_editable(state->view, editable->editable);
}

// Returns width and height for a proposed width, or for the natural width if none is proposed.
// With a line height of 20, 2 minimum and 5 maximum rows, the limits are 48 and 108: a natural
// height of 30 gives 48, 70 stays 70 and 150 gives 108.
std::pair<double, double> text_area_measure(GtkWidget* widget, std::optional<double> width)
{
    // max with 120 first, so a proposal that is not a number gives 120.
    std::shared_ptr<TextAreaState> state = text_area_state(widget);
    // A widget without text area state gets a fixed height.
    if (!state)
        return { std::max(120.0, width ? *width : natural_width(widget)), 44.0 };
    GtkWidget* view = GTK_WIDGET(state->view);
    double measured_width = std::max(120.0, width ? *width : natural_width(view));
    int minimum = 0, natural = 0;
    // Measured for the chosen width, because wrapping makes the number of lines depend on it.
    gtk_widget_measure(view, GTK_ORIENTATION_VERTICAL, qel::saturating_cast<int>(measured_width), &minimum, &natural,
        nullptr, nullptr);
    // The 8 is the view's top and bottom margin, 4 each, set in build_text_area.
    double lowest = state->line_height * state->min_rows + 8;
    double highest
        = state->max_rows != 0 ? state->line_height * state->max_rows + 8 : std::numeric_limits<double>::infinity();
    // A maximum below the minimum (props that break their own rule) yields the minimum.
    return { measured_width, std::max(lowest, std::min(double(natural), highest)) };
}

} // namespace qel_toolkit_gtk
