/*
 * Builds the GTK widget for a tree node and later pushes changed values into it. Both ways start
 * from the kind's name: `build_node_widget` and `apply_widget_update` look it up in `kind_table`,
 * whose entries unbox the props or the value by the kind's own types and hand them to that kind's
 * realisation struct; a name with no build step there goes to the renderers. User input travels
 * back through signal handlers that capture the node's number at build time and dispatch events
 * with it. Updates run inside a `TextWriteScope`, which the value handlers check so that the
 * owner's own writes are not reported as input. Surface styles are kept per thread, shared by
 * their rules and tracked per widget.
 */
#include "qel_base/color_channel.hpp"
#include "qel_base/log.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/node_kinds.hpp"
#include "qel_spec/color.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_spec/placeholder.hpp"
#include "qel_toolkit_gtk/accessibility.hpp"
#include "qel_toolkit_gtk/entry_edits.hpp"
#include "qel_toolkit_gtk/icons.hpp"
#include "qel_toolkit_gtk/input_handlers.hpp"
#include "qel_toolkit_gtk/lists.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"
#include "qel_toolkit_gtk/navigation_menu.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/qel_label.hpp"
#include "qel_toolkit_gtk/registries.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// Reports the kind before giving its placeholder label. A realisation that has a fitting widget of
// its own to fall back on calls `report_placeholder` itself instead, and `ListItemWidget` takes
// the label without a report.
GtkWidget* reported_placeholder(std::string_view kind)
{
    qel_spec::report_placeholder(kind, "gtk");
    return placeholder_label(kind);
}

// A surface's style: its CSS class and the provider that holds the class's rules. Widgets showing the same rules share
// one, so that a list row taking another row's colour swaps a class and a provider instead of having the rules
// parsed again; the rows of a list change theirs on every reload. The provider is added to each widget's own style,
// never to the display: that would lengthen every widget's style lookup and restyle every window. A style lasts while a
// widget shows it.
struct SurfaceRules {
    // Holds a single rule block selected by `class_name`, so a widget needs both this provider and
    // that class to show the style.
    GObjectPtr<GtkCssProvider> provider;
    // Unique within the thread's cache, as its number comes from `next_class`; two styles on their
    // way in and out of a widget cannot match each other's rules.
    std::string class_name;
    // The declarations without selector or braces, just as `apply_surface_style` puts them
    // together. They are the cache's key and are compared to tell whether a widget's style
    // changes. Empty when a widget is only clipped.
    std::string rules;
};

// The styles shown, by their rules; an entry whose style is gone is swept once the map has grown.
struct SurfaceRulesCache {
    // Weak, so the cache keeps no style alive: the `SurfaceProvider` entries that show it do.
    std::unordered_map<std::string, std::weak_ptr<SurfaceRules>> styles;
    // The size at which the next miss sweeps the map. It moves to twice the number of survivors,
    // so that a map full of live styles is not scanned on every insertion.
    size_t sweep_at { 64 };
    // Raised before use, so the first class is numbered 1, and not set back by a sweep.
    uint64_t next_class { 0 };
};

// Per thread, so the map needs no lock and its GTK objects stay on the thread that made them.
SurfaceRulesCache& surface_rules_cache()
{
    static thread_local SurfaceRulesCache cache;
    return cache;
}

// Finds the live style for these exact rules or makes one. The caller must keep the returned
// pointer: the cache's weak entry expires as soon as the last owner drops it.
std::shared_ptr<SurfaceRules> surface_rules_for(const std::string& rules)
{
    SurfaceRulesCache& cache = surface_rules_cache();
    // An entry may be found and yet be dead, its last widget gone; `lock` then gives null and the
    // search counts as a miss.
    if (auto found = cache.styles.find(rules); found != cache.styles.end()) {
        if (std::shared_ptr<SurfaceRules> shown = found->second.lock())
            return shown;
    }
    // Sweeping happens on a miss only, before the new entry goes in. With 64 entries of which 50
    // are live, 14 are erased and the next sweep waits for 100; with 10 live the limit stays at
    // 64.
    if (cache.styles.size() >= cache.sweep_at) {
        std::erase_if(cache.styles, [](const auto& entry) { return entry.second.expired(); });
        cache.sweep_at = std::max<size_t>(64, cache.styles.size() * 2);
    }
    auto style = std::make_shared<SurfaceRules>(SurfaceRules {
        adopt_object(gtk_css_provider_new()), fmt::format("qel-surface-{}", ++cache.next_class), rules });
    // The doubled braces are fmt's way of writing single ones: class `qel-surface-3` with the
    // rules `border-radius: 8.5px;` becomes `.qel-surface-3 { border-radius: 8.5px; }`.
    std::string css = fmt::format(".{} {{ {} }}", style->class_name, rules);
    gtk_css_provider_load_from_data(style->provider.get(), css.c_str(), -1);
    // Assigned rather than emplaced: an expired entry may still sit under this key, and `emplace`
    // would leave it there, so the new style would not be found again.
    cache.styles[rules] = style;
    return style;
}

// The style a widget shows; it leaves the widget when the entry goes (the widget released, or finalised with it).
struct SurfaceProvider {
    // The owning reference that keeps the shared style, and with it the cache's entry, alive.
    std::shared_ptr<SurfaceRules> style;
    // Weak, so that the registry's entry does not keep the widget from being finalised.
    WeakObject widget;
    // Records the pair only. The caller puts the style on with `put_on`, and the destructor takes
    // off whatever `style` holds by then.
    SurfaceProvider(std::shared_ptr<SurfaceRules> shown, GtkWidget* owner)
        : style(std::move(shown))
        , widget(owner)
    { }
    // A copy's destructor would strip the style from a widget that another copy still records as
    // showing it.
    SurfaceProvider(const SurfaceProvider&) = delete;
    SurfaceProvider& operator=(const SurfaceProvider&) = delete;
    // A widget already gone needs no cleaning up. A live one is held by `owner` while the class
    // and provider come off.
    ~SurfaceProvider()
    {
        if (GObjectPtr<GObject> owner = widget.get())
            take_off(GTK_WIDGET(owner.get()), *style);
    }

    // Adds the two halves of a style together. The per-widget style context calls are deprecated
    // in GTK 4, hence the macros that silence the warnings around them.
    static void put_on(GtkWidget* owner, const SurfaceRules& shown)
    {
        gtk_widget_add_css_class(owner, shown.class_name.c_str());
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_add_provider(gtk_widget_get_style_context(owner), GTK_STYLE_PROVIDER(shown.provider.get()),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Undoes `put_on`, and must be given the same style: the provider is matched by its address
    // and the class by its name.
    static void take_off(GtkWidget* owner, const SurfaceRules& shown)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_remove_provider(
            gtk_widget_get_style_context(owner), GTK_STYLE_PROVIDER(shown.provider.get()));
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_remove_css_class(owner, shown.class_name.c_str());
    }
};

// Holds shared pointers because a `SurfaceProvider` cannot be copied. Dropping the last pointer to
// an entry runs the destructor, which takes the style off the widget.
WidgetRegistry<std::shared_ptr<SurfaceProvider>>& surface_providers()
{
    static thread_local WidgetRegistry<std::shared_ptr<SurfaceProvider>> registry;
    return registry;
}

} // namespace

// Null for a widget without a CSS surface, which includes a container of ours that draws its plain
// colour itself.
GObjectPtr<GtkCssProvider> surface_provider_get(GtkWidget* widget)
{
    if (auto entry = surface_providers().get(widget))
        return (*entry)->style->provider;
    return {};
}

// Chooses between two ways of painting and clears the one not used, so a widget may move from
// either to the other between calls. A container of ours with just a colour, or with nothing,
// draws it itself; a clip, a radius above zero or another kind of widget goes through CSS.
void apply_surface_style(GtkWidget* widget, const std::optional<Rgba>& colour, bool clip, double radius)
{
    // A plain colour on a container of ours is drawn by the container: a colour that changes with the row a cell shows
    // then costs a redraw, not a new style for the container and all it holds.
    bool drawn_by_container = is_qel_fixed(widget) && !clip && radius <= 0;
    // Runs on both routes: when CSS takes over, the colour the container draws is cleared.
    // Otherwise it would be painted over the CSS background, and a colour of alpha 0.5 would come
    // out at 0.75.
    if (is_qel_fixed(widget)) {
        std::optional<GdkRGBA> drawn;
        if (drawn_by_container && colour) {
            // The channels a CSS colour gives, so that both ways paint alike.
            drawn = GdkRGBA { float(qel::color_channel_byte(colour->r)) / 255.0f,
                float(qel::color_channel_byte(colour->g)) / 255.0f, float(qel::color_channel_byte(colour->b)) / 255.0f,
                float(std::clamp(colour->a, 0.0, 1.0)) };
        }
        // The container copies the colour, so a pointer to a local is enough; null clears it and
        // does nothing if none was set.
        qel_fixed_set_background(widget, drawn ? &*drawn : nullptr);
    }
    if (drawn_by_container) {
        // A widget that had a CSS surface loses it here, through the entry's destructor; its old
        // background or rounded corners would otherwise stay beneath the drawn colour.
        surface_providers().remove(widget);
        return;
    }
    // Written in a fixed order, colour then radius, so that equal styles give equal text: the
    // sharing in the cache and the comparison below both rest on that. No colour and a radius of
    // 8.5 give `border-radius: 8.5px;`.
    std::string rules;
    if (colour) {
        rules += fmt::format("background-color: rgba({},{},{},{});", qel::color_channel_byte(colour->r),
            qel::color_channel_byte(colour->g), qel::color_channel_byte(colour->b), std::clamp(colour->a, 0.0, 1.0));
    }
    if (radius > 0)
        rules += fmt::format("border-radius: {}px;", radius);
    // A pointer to the registry's own entry, so changing its `style` below needs no second insert.
    // Null for a widget not yet styled this way.
    std::shared_ptr<SurfaceProvider> surface = surface_providers().get(widget).value_or(nullptr);
    // Another style restyles the widget: the same rules again are left alone.
    if (!surface) {
        // Styles with empty rules get an entry too: the next call then finds it and has only the
        // text to compare.
        surface = std::make_shared<SurfaceProvider>(surface_rules_for(rules), widget);
        SurfaceProvider::put_on(widget, *surface->style);
        surface_providers().insert(widget, surface);
    } else if (surface->style->rules != rules) {
        // The new style is fetched first and stored last: `take_off` needs the old one still in
        // place, and storing the new one may free the old style if no other widget shows it.
        std::shared_ptr<SurfaceRules> shown = surface_rules_for(rules);
        SurfaceProvider::take_off(widget, *surface->style);
        SurfaceProvider::put_on(widget, *shown);
        surface->style = std::move(shown);
    }
    // A false `clip` leaves the overflow as it is. A container of ours clips from the moment it is
    // made.
    if (clip)
        gtk_widget_set_overflow(widget, GTK_OVERFLOW_HIDDEN);
}

namespace {

// A card, the window's background, or plain: the background colour, radius and clip as given.
GtkWidget* build_container(const ContainerProps& props)
{
    // Starts as a bare `QelFixed`, which takes its children by position and so suits every surface
    // style.
    GtkWidget* fixed = qel_fixed_new();
    const ContainerProps* p = &props;
    double radius = p->radius;
    bool clip = p->clip;
    if (p->style == SurfaceStyle::Card) {
        // A card's look comes whole from the theme's class; the background, radius and clip of the
        // props are not read for it.
        gtk_widget_add_css_class(fixed, "card");
    } else if (p->style == SurfaceStyle::Background) {
        gtk_widget_add_css_class(fixed, "background");
        // No colour is passed on, as one would cover the theme's window background that the class
        // above brings.
        if (radius > 0 || clip)
            apply_surface_style(fixed, std::nullopt, clip, radius);
    } else if (radius > 0 || p->background || clip) {
        // A plain container with none of the three is left without any style work.
        apply_surface_style(fixed, p->background, clip, radius);
    }
    return fixed;
}

// Makes a `QelLabel`, which measures unwrapped single-line text itself, then sets alignment,
// wrapping, style and text runs in turn.
GtkWidget* build_label(const LabelProps& props, uint64_t node)
{
    GtkWidget* widget = qel_label_new(props.text.c_str());
    GtkLabel* label = GTK_LABEL(widget);
    static constexpr float xalign[] = { 0.0f, 0.5f, 1.0f };
    static constexpr GtkJustification justify[] = { GTK_JUSTIFY_LEFT, GTK_JUSTIFY_CENTER, GTK_JUSTIFY_RIGHT };
    // Indexed by the alignment's number; a byte past the last aligns to the end.
    size_t align = std::min<size_t>(size_t(props.alignment), size_t(TextAlignment::Trailing));
    // Both settings are needed: `xalign` places the text block within the label's width, while the
    // justification lines up wrapped lines with one another.
    gtk_label_set_xalign(label, xalign[align]);
    gtk_label_set_justify(label, justify[align]);
    // Text starts at the top when the frame is taller than the text; GTK's default would centre
    // it.
    gtk_label_set_yalign(label, 0);
    gtk_label_set_wrap(label, props.wrap);
    // The ellipsis at the end is also what `measured_here` in the label's code requires; a wrapped
    // label is left to GTK to measure.
    if (!props.wrap)
        gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    // A word longer than the line may be broken within itself, so that it does not force the label
    // wider.
    gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // The outer optional says that a colour is given, the inner one may still be empty for no
    // colour of its own. `LabelWidget::update` passes an empty outer one when only the font
    // changes.
    label_apply_style(label, props.font, std::optional<std::optional<Rgba>>(props.colour));
    if (props.dim)
        gtk_widget_add_css_class(widget, "dim-label");
    label_set_text(label, props.text, props.runs);
    // Returning TRUE tells GTK that the link is dealt with; otherwise the label would open the
    // address itself besides the event sent to the node.
    connect_signal<gboolean(GtkLabel*, const char*)>(
        widget, "activate-link", gboolean(TRUE), [node](GtkLabel*, const char* uri) {
            toolkit_dispatch_event(node, event::LinkActivated { uri ? uri : "" });
            return gboolean(TRUE);
        });
    return widget;
}

// `before_leave` runs as the focus leaves, ahead of its report.
void connect_focus_reports(GtkWidget* widget, uint64_t node, std::function<void()> before_leave = {})
{
    // This controller reports focus entering or leaving the widget together with its descendants.
    // An entry needs that, as its focus sits on a text widget inside it.
    GtkEventController* focus = gtk_event_controller_focus_new();
    connect_signal<void(GtkEventControllerFocus*)>(focus, "enter",
        [node](GtkEventControllerFocus*) { toolkit_dispatch_after_focus_change(node, event::Focus { 1 }); });
    connect_signal<void(GtkEventControllerFocus*)>(
        focus, "leave", [node, before_leave = std::move(before_leave)](GtkEventControllerFocus*) {
            std::move_only_function<void()> before;
            // The step is copied at each leave, since the handler must keep its own for the next
            // one. An empty `std::function` is not wrapped: the wrapper would count as filled and
            // throw when called.
            if (before_leave)
                before = before_leave;
            toolkit_dispatch_after_focus_change(node, event::Focus { 0 }, std::move(before));
        });
    // The widget takes over the reference to the controller, so there is nothing to release here.
    gtk_widget_add_controller(widget, focus);
}

// Gives the button its look and content first and connects the handlers last. Without an icon the
// text also becomes the accessible name; with one, `button_set_content` is given both.
GtkWidget* build_button(const ButtonProps& props, uint64_t node)
{
    GtkWidget* widget = gtk_button_new_with_label(props.text.c_str());
    GtkButton* button = GTK_BUTTON(widget);
    button_apply_style(button, props.style);
    if (props.icon_name)
        button_set_content(button, props.text, props.icon_name, props.icon_only);
    else
        accessible_set_label(widget, props.text);
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    if (props.checked())
        button_set_checked(button, true);
    // The menu is looked up at each click, so one attached or removed after the button was built
    // is respected.
    connect_signal<void(GtkButton*)>(widget, "clicked", [node](GtkButton* clicked) {
        if (text_write_in_progress())
            return;
        // A button with a menu opens it instead of reporting the click.
        if (auto menu = button_menu_get(GTK_WIDGET(clicked))) {
            show_menu_below(GTK_WIDGET(clicked), menu->provider);
            return;
        }
        toolkit_dispatch_event(node, event::Activate {});
    });
    connect_focus_reports(widget, node);
    return widget;
}

// Changes are followed through the `active` property, which notifies for the user's flips and for
// the program's alike; the check for a write in progress tells them apart.
GtkWidget* build_switch(const ToggleProps& props, uint64_t node)
{
    GtkWidget* widget = gtk_switch_new();
    // Set before the handler is connected, so the starting state is not reported as a change.
    gtk_switch_set_active(GTK_SWITCH(widget), props.on != 0);
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    // Keeps the switch at its own height in a taller frame, where it would otherwise be stretched.
    gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
    connect_signal<void(GtkSwitch*, GParamSpec*)>(widget, "notify::active", [node](GtkSwitch* s, GParamSpec*) {
        if (text_write_in_progress())
            return;
        toolkit_dispatch_event(node, event::SwitchChanged { uint8_t(gtk_switch_get_active(s) ? 1 : 0) });
    });
    return widget;
}

// Reports two events: `RangeValue` for each change while the slider moves, and `RangeValueAlt`
// when a button or key is released.
GtkWidget* build_scale(const SliderProps& props, uint64_t node)
{
    // A range needs room; the step comes from the range asked for: a thousandth of it, never below 1e-9.
    double max = props.max > props.min ? props.max : props.min + 1;
    // A range of 0 to 1 gives 0.001. Equal ends of 5 and 5 make the upper end 6 but the step 0,
    // which the next check raises to 1e-9, as GTK refuses a step of zero.
    double step = (props.max - props.min) / 1000;
    // Written as a negation so that a step that is not a number is caught too: any comparison with
    // it is false, and a plain `<` would let it through.
    if (!(step >= 1e-9))
        step = 1e-9;
    GtkWidget* widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, props.min, max, step);
    gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
    // GTK keeps the value within the range. It is set ahead of the handler, so it is not reported.
    gtk_range_set_value(GTK_RANGE(widget), props.value);
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    connect_signal<void(GtkRange*)>(widget, "value-changed", [node](GtkRange* range) {
        if (text_write_in_progress())
            return;
        toolkit_dispatch_event(node, event::RangeValue { gtk_range_get_value(range) });
    });
    // The value is committed when the user lets go. The scale's own click gesture claims every press, so a click
    // gesture of ours would never see the release; a capture-phase event watcher does.
    auto commit = [node](GtkEventController* controller) {
        // Shared by the pointer and key watchers. The value is read from the scale at the release,
        // not carried over from the last change.
        if (text_write_in_progress())
            return;
        GtkWidget* scale = gtk_event_controller_get_widget(controller);
        toolkit_dispatch_event(node, event::RangeValueAlt { gtk_range_get_value(GTK_RANGE(scale)) });
    };
    GtkEventController* release = gtk_event_controller_legacy_new();
    // In the capture phase the watcher runs before the scale's own gesture can claim the event. It
    // returns FALSE so that the event still reaches the scale.
    gtk_event_controller_set_propagation_phase(release, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerLegacy*, GdkEvent*)>(
        release, "event", gboolean(FALSE), [commit](GtkEventControllerLegacy* controller, GdkEvent* event) {
            if (gdk_event_get_event_type(event) == GDK_BUTTON_RELEASE)
                commit(GTK_EVENT_CONTROLLER(controller));
            return gboolean(FALSE);
        });
    gtk_widget_add_controller(widget, release);
    // Keys move the slider without any button release, so they need a commit of their own. The
    // release of any key counts, even one that moved nothing, so the same value may be committed
    // more than once.
    GtkEventController* keys = gtk_event_controller_key_new();
    connect_signal<void(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-released", [commit](GtkEventControllerKey* controller, guint, guint, GdkModifierType) {
            commit(GTK_EVENT_CONTROLLER(controller));
        });
    gtk_widget_add_controller(widget, keys);
    return widget;
}

// Fills the entry first and connects the reports afterwards. `edits` is captured by both the Enter
// and the focus handler, since each must flush an edit it holds back.
GtkWidget* build_entry(const TextFieldProps& props, uint64_t node)
{
    GtkWidget* widget = gtk_entry_new();
    {
        // Ends with the block, so that typing afterwards counts as the user's.
        TextWriteScope writing;
        gtk_editable_set_text(GTK_EDITABLE(widget), props.text.c_str());
    }
    if (!props.placeholder.empty())
        gtk_entry_set_placeholder_text(GTK_ENTRY(widget), props.placeholder.c_str());
    gtk_widget_set_sensitive(widget, props.enabled != 0);
    auto edits = EntryEdits::connect(GTK_EDITABLE(widget), text_write_in_progress,
        [node](std::string text) { toolkit_dispatch_event(node, event::TextChanged { std::move(text) }); });
    // The held edit goes first: whoever handles `Submit` then already has the text that was in the
    // entry when Enter was pressed.
    connect_signal<void(GtkEntry*)>(widget, "activate", [edits, node](GtkEntry*) {
        edits->report_held();
        toolkit_dispatch_event(node, event::Submit {});
    });
    // A held edit is reported before the focus leaves, so that the field's text is settled when its edit ends.
    connect_focus_reports(widget, node, [edits] { edits->report_held(); });
    attach_text_field_keys(widget, node);
    return widget;
}

// Scrolls along one axis only. On the other the policy is NEVER, by which the scrolled window asks
// for the size of its content instead of showing a bar.
GtkWidget* build_scroll(const ScrollProps& props)
{
    GtkWidget* scrolled = gtk_scrolled_window_new();
    bool horizontal = props.horizontal;
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), horizontal ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
        horizontal ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC);
    // The content container cannot scroll by itself, so GTK wraps it in a viewport; that is why
    // the CSS below names a viewport as well.
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), qel_fixed_new());
    ToolkitState& state = toolkit_state();
    // The rule goes on the display once for all scroll views. The flag is set only when a display
    // was there, so a build without one leaves it to a later build.
    if (!state.scroll_css_installed) {
        if (GdkDisplay* display = gdk_display_get_default()) {
            GObjectPtr<GtkCssProvider> provider = adopt_object(gtk_css_provider_new());
            gtk_css_provider_load_from_data(provider.get(),
                "scrolledwindow.qel-scroll, scrolledwindow.qel-scroll > viewport { background: none; }", -1);
            gtk_style_context_add_provider_for_display(
                display, GTK_STYLE_PROVIDER(provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            state.scroll_css_installed = true;
        }
    }
    gtk_widget_add_css_class(scrolled, "qel-scroll");
    return scrolled;
}

// The widget's class is settled here for good: a spinner where no fraction is given, else a bar. A
// fraction sent to a spinner later is passed over in `ProgressWidget::update`.
GtkWidget* build_progress(const ProgressProps& props)
{
    if (!props.fraction) {
        GtkWidget* spinner = gtk_spinner_new();
        int size = props.large ? 48 : 24;
        gtk_widget_set_size_request(spinner, size, size);
        spinner_update(spinner, props.animating);
        return spinner;
    }
    GtkWidget* bar = gtk_progress_bar_new();
    // GTK limits the fraction to the range from 0 to 1.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), *props.fraction);
    return bar;
}

// Sets everything the props describe, for a new picture and for an update alike, so nothing from
// the image shown before has to be carried over.
void picture_apply(GtkPicture* picture, const ImageProps& props)
{
    // The names cross over: `Fill` keeps the proportions and crops (GTK's COVER), while `Stretch`
    // distorts the image to the frame (GTK's FILL). Any other value shows the whole image within
    // the frame.
    GtkContentFit fit = props.fit == ContentFit::Fill ? GTK_CONTENT_FIT_COVER
        : props.fit == ContentFit::Stretch            ? GTK_CONTENT_FIT_FILL
                                                      : GTK_CONTENT_FIT_CONTAIN;
    gtk_picture_set_content_fit(picture, fit);
    if (auto* name = std::get_if<std::string>(&props.source)) {
        image_register(GTK_WIDGET(picture), *name, { props.fit, props.tint }, props.theme_tint);
        picture_set_image(picture, *name, props.tint, props.theme_tint);
    } else {
        // A picture that showed a named image before is taken off the register, so that its old
        // name no longer counts for it.
        image_forget(GTK_WIDGET(picture));
        picture_set_source(picture, ImageSource { props.source });
    }
}

// Whatever the node's kind: the class and the focus on click go on the widget, and the frame goes where the widget's
// class has one.
void apply_widget_tweak(GtkWidget* widget, const WidgetTweak& tweak)
{
    // Each field of the tweak is optional, and one left unset changes nothing. The class is added
    // to those the widget has.
    if (tweak.add_style_class)
        gtk_widget_add_css_class(widget, tweak.add_style_class->c_str());
    // The property is looked up by name, so buttons, entries and others with a frame need no case
    // each; setting it on a class without it would make GObject warn.
    if (tweak.has_frame && g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "has-frame"))
        g_object_set(widget, "has-frame", gboolean(*tweak.has_frame), nullptr);
    if (tweak.focus_on_click)
        gtk_widget_set_focus_on_click(widget, *tweak.focus_on_click);
    // A round button the framework asks for is a small one, as GNOME draws a tab's close button.
    if (tweak.add_style_class == "circular" && GTK_IS_BUTTON(widget))
        button_make_compact(GTK_BUTTON(widget));
}

// Sets an entry's text where it differs. Setting the text puts the caret at the start; a key pressed before the
// owner's own selection arrives would land there. A text that completes what was typed keeps the typed part and
// selects the rest, so typing on replaces it; any other text leaves the caret at its end.
void entry_set_text(GtkWidget* widget, const std::string& text)
{
    GtkEditable* editable = GTK_EDITABLE(widget);
    std::string before = gtk_editable_get_text(editable);
    // Setting the same text again would still move the caret and drop the selection.
    if (text == before)
        return;
    // Positions in an editable count characters, not bytes, hence the UTF-8 lengths. Caret and
    // selection are read before the text is set, as that resets them.
    int caret = gtk_editable_get_position(editable);
    int start = 0, end = 0;
    bool selected = gtk_editable_get_selection_bounds(editable, &start, &end);
    bool at_end = !selected && caret == int(g_utf8_strlen(before.c_str(), -1));
    gtk_editable_set_text(editable, text.c_str());
    int length = int(g_utf8_strlen(text.c_str(), -1));
    // The focus is usually on the text widget within the entry, not on the entry itself, so an
    // ancestor counts as focused too.
    GtkRoot* root = gtk_widget_get_root(widget);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    bool focused = focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
    // With `Ber` typed and the caret at 3, the text `Berlin` selects 3 to 6. Every text starts
    // with an empty one, so the check on `before` keeps the first text put into an empty entry
    // from being selected whole.
    if (focused && at_end && !before.empty() && text.starts_with(before))
        gtk_editable_select_region(editable, caret, length);
    else
        gtk_editable_set_position(editable, length);
}

// ---- The built-in kinds' realisations ----
// Each binds a kind (`Kind`) to its widget: `build` takes the kind's props, `update` has one overload per value the
// kind takes (`Takes` where the toolkit's own values differ from the kind's), and `unmatched`, where present, builds
// the widget for props of another type (otherwise the reported placeholder).

struct ContainerWidget {
    using Kind = kinds::Container;
    static GtkWidget* build(const ContainerProps& props, uint64_t) { return build_container(props); }
    // Props of another type give a plain container, without a report.
    static GtkWidget* unmatched(uint64_t) { return qel_fixed_new(); }
    static void update(GtkWidget* widget, const ContainerSurface& surface)
    {
        // Without clip or radius a container of ours takes the drawn route, so a new colour costs
        // a redraw, and no colour clears it.
        apply_surface_style(widget, surface.colour, false, 0);
    }
};

struct LabelWidget {
    using Kind = kinds::Label;
    static GtkWidget* build(const LabelProps& props, uint64_t node) { return build_label(props, node); }
    // Each alternative changes its own part: a font or colour change passes an empty optional for
    // the other. Plain text is set with no runs, so the runs of an earlier styled text do not
    // linger.
    static void update(GtkWidget* widget, const LabelValue& value)
    {
        if (!GTK_IS_LABEL(widget))
            return;
        GtkLabel* label = GTK_LABEL(widget);
        if (auto* text = std::get_if<LabelValue::Text>(&value.change))
            label_set_text(label, text->text, {});
        else if (auto* style = std::get_if<LabelValue::Style>(&value.change))
            label_apply_style(label, style->font, std::nullopt);
        else if (auto* colour = std::get_if<LabelValue::Colour>(&value.change))
            label_apply_style(label, std::nullopt, std::optional<std::optional<Rgba>>(colour->colour));
        else if (auto* styled = std::get_if<LabelValue::Styled>(&value.change))
            label_set_text(label, styled->text, styled->runs);
    }
};

struct ButtonWidget {
    using Kind = kinds::Button;
    static GtkWidget* build(const ButtonProps& props, uint64_t node) { return build_button(props, node); }
    static void update(GtkWidget* widget, const ButtonValue& value)
    {
        // A node built from props of another type shows a placeholder instead; values for it are
        // passed over, though `update_kind` still counts them as taken. The other realisations
        // check their widget for the same reason.
        if (!GTK_IS_BUTTON(widget))
            return;
        GtkButton* button = GTK_BUTTON(widget);
        if (auto* title = std::get_if<ButtonValue::Title>(&value.change)) {
            // GTK puts a plain label in place of the button's present child, and the accessible
            // name has to follow the new text.
            gtk_button_set_label(button, title->text.c_str());
            accessible_set_label(widget, title->text);
        } else if (auto* content = std::get_if<ButtonValue::Content>(&value.change)) {
            // A content like the one shown is asked for whenever something the label or icon read changes: a new
            // child would relay the whole window out for nothing.
            auto shown = toolkit_state().button_contents.get(button);
            // `shown` is null for a button that was never given a content, which then always gets
            // one.
            if (!shown || shown->label != content->text || shown->icon_name != content->icon_name
                || shown->icon_only != content->icon_only)
                button_set_content(button, content->text, content->icon_name, content->icon_only);
        } else if (auto* enabled = std::get_if<ButtonValue::Enabled>(&value.change))
            gtk_widget_set_sensitive(widget, enabled->enabled);
        else if (auto* checked = std::get_if<ButtonValue::Checked>(&value.change))
            button_set_checked(button, checked->checked);
        else if (auto* style = std::get_if<ButtonValue::Style>(&value.change))
            button_apply_style(button, style->style);
    }
};

struct ToggleWidget {
    using Kind = kinds::Toggle;
    static GtkWidget* build(const ToggleProps& props, uint64_t node) { return build_switch(props, node); }
    static void update(GtkWidget* widget, const ToggleValue& value)
    {
        if (!GTK_IS_SWITCH(widget))
            return;
        // One flag serves two fields: `which` says whether it is the switch's state or whether the
        // switch is enabled.
        if (value.which == ValueField::Value) {
            if (bool(gtk_switch_get_active(GTK_SWITCH(widget))) != value.value)
                gtk_switch_set_active(GTK_SWITCH(widget), value.value);
        } else {
            gtk_widget_set_sensitive(widget, value.value);
        }
    }
};

struct SliderWidget {
    using Kind = kinds::Slider;
    static GtkWidget* build(const SliderProps& props, uint64_t node) { return build_scale(props, node); }
    static void update(GtkWidget* widget, const SliderValue& value)
    {
        if (!GTK_IS_SCALE(widget))
            return;
        if (value.which == ValueField::Value) {
            // A difference of up to 0.001 is ignored: with 0.5 shown, 0.5004 changes nothing and
            // 0.502 moves the slider. A value that comes back slightly rounded thus does not nudge
            // it.
            if (std::fabs(gtk_range_get_value(GTK_RANGE(widget)) - value.value) > 0.001)
                gtk_range_set_value(GTK_RANGE(widget), value.value);
        } else {
            gtk_widget_set_sensitive(widget, value.enabled);
        }
    }
};

struct TextFieldWidget {
    using Kind = kinds::TextField;
    static GtkWidget* build(const TextFieldProps& props, uint64_t node) { return build_entry(props, node); }
    // Takes a whole text, while the overload below takes one change at a time; `visit_update`
    // picks between them by the type in the box.
    static void update(GtkWidget* widget, const TextFieldValue& typed)
    {
        if (GTK_IS_ENTRY(widget))
            entry_set_text(widget, typed.text);
    }
    static void update(GtkWidget* widget, const TextFieldChange& value)
    {
        if (!GTK_IS_ENTRY(widget))
            return;
        if (auto* text = std::get_if<TextFieldChange::Text>(&value.change)) {
            // With `keep` set, the text shown stays, along with its caret and selection.
            if (!text->keep)
                entry_set_text(widget, text->text);
        } else if (auto* placeholder = std::get_if<TextFieldChange::Placeholder>(&value.change)) {
            gtk_entry_set_placeholder_text(GTK_ENTRY(widget), placeholder->text.c_str());
        } else if (auto* enabled = std::get_if<TextFieldChange::Enabled>(&value.change)) {
            gtk_widget_set_sensitive(widget, enabled->enabled);
        } else if (auto* selection = std::get_if<TextFieldChange::Selection>(&value.change)) {
            // The range is fitted to the text the entry shows now, which may differ from the one
            // the owner counted in.
            auto [start, end] = qel_spec::clamp_selection_range(
                selection->start, selection->end, gtk_editable_get_text(GTK_EDITABLE(widget)));
            gtk_editable_select_region(GTK_EDITABLE(widget), int(start), int(end));
        }
    }
};

struct TextAreaWidget {
    using Kind = kinds::TextArea;
    static GtkWidget* build(const TextAreaProps& props, uint64_t node) { return build_text_area(props, node); }
    // One template covers every value type the kind lists; the overloads of `text_area_apply` tell
    // them apart.
    template<typename V> static void update(GtkWidget* widget, const V& value) { text_area_apply(widget, value); }
};

struct PickerWidget {
    using Kind = kinds::Picker;
    static GtkWidget* build(const PickerProps& props, uint64_t node) { return build_picker(props, node); }
    static void update(GtkWidget* widget, const PickerValue& value) { picker_apply(widget, value); }
};

struct DividerWidget {
    using Kind = kinds::Divider;
    static GtkWidget* build(const DividerProps& props, uint64_t)
    {
        return gtk_separator_new(props.vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
    }
    // Reported, yet a horizontal line is shown instead of a placeholder label, so the layout keeps
    // a divider.
    static GtkWidget* unmatched(uint64_t)
    {
        qel_spec::report_placeholder(Kind::name, "gtk");
        return gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    }
};

struct ScrollWidget {
    using Kind = kinds::Scroll;
    static GtkWidget* build(const ScrollProps& props, uint64_t) { return build_scroll(props); }
    static GtkWidget* unmatched(uint64_t) { return build_scroll(ScrollProps {}); }
};

struct ImageWidget {
    using Kind = kinds::Image;
    static GtkWidget* build(const ImageProps& props, uint64_t)
    {
        GtkWidget* widget = gtk_picture_new();
        picture_apply(GTK_PICTURE(widget), props);
        return widget;
    }
    // Takes the full props again, not a single change, so fit, tint and source are all replaced
    // together.
    static void update(GtkWidget* widget, const ImageProps& image)
    {
        if (GTK_IS_PICTURE(widget))
            picture_apply(GTK_PICTURE(widget), image);
    }
};

struct ProgressWidget {
    using Kind = kinds::Progress;
    static GtkWidget* build(const ProgressProps& props, uint64_t) { return build_progress(props); }
    static void update(GtkWidget* widget, const ProgressValue& value)
    {
        if (auto* fraction = std::get_if<ProgressValue::Fraction>(&value.change)) {
            // Differences up to 0.0001 are left alone, which spares a redraw that could hardly be
            // seen.
            if (GTK_IS_PROGRESS_BAR(widget)
                && std::fabs(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget)) - fraction->value) > 0.0001)
                gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget), fraction->value);
        } else if (std::holds_alternative<ProgressValue::Indeterminate>(value.change)) {
            spinner_update(widget, true);
        } else if (auto* animating = std::get_if<ProgressValue::Animating>(&value.change)) {
            spinner_update(widget, animating->animating);
        }
    }
};

// Drawn by the drawing the node is given; keys and input-method text reach the node. The props are not read.
struct CanvasWidget {
    using Kind = kinds::Canvas;
    // Does the work for both cases: `build` calls it too, as the props make no difference to the
    // widget.
    static GtkWidget* unmatched(uint64_t node)
    {
        GtkWidget* widget = gtk_drawing_area_new();
        attach_canvas_input(widget, node);
        return widget;
    }
    static GtkWidget* build(const Kind::Props&, uint64_t node) { return unmatched(node); }
};

struct NavWidget {
    using Kind = kinds::Nav;
    static GtkWidget* build(const NavNodeProps& props, uint64_t node) { return build_nav_node(props, node); }
    // Other props are reported and give a split view with every other field at its default.
    static GtkWidget* unmatched(uint64_t node)
    {
        qel_spec::report_placeholder(Kind::name, "gtk");
        NavNodeProps fallback;
        fallback.presentation = NavPresentation::Split;
        return build_nav_node(fallback, node);
    }
    template<typename V> static void update(GtkWidget* widget, const V& value) { nav_node_apply(widget, value); }
};

// Other props: an untitled page of a stack.
struct NavPageWidget {
    using Kind = kinds::NavPage;
    static GtkWidget* build(const NavPageProps& props, uint64_t node) { return build_nav_page(props, node); }
    static GtkWidget* unmatched(uint64_t node) { return build_nav_page(NavPageProps {}, node); }
};

struct NavMenuWidget {
    using Kind = kinds::NavMenu;
    static GtkWidget* build(const NavMenuProps& props, uint64_t node) { return build_navigation_menu(props, node); }
    static void update(GtkWidget* widget, const NavMenuValue& value) { navigation_menu_apply(widget, value); }
    // The row values and the toggle have types of their own, so each reaches its own function
    // without a `which` field.
    static void update(GtkWidget* widget, const NavMenuRowValues& values)
    {
        navigation_menu_set_row_values(widget, values);
    }
    static void update(GtkWidget* widget, const NavMenuToggleValue& value)
    {
        navigation_menu_set_toggle(widget, value);
    }
};

// The toolkit's own list commands (row sources, selection, scrolling) travel as values to the list's widget.
struct ListWidget {
    using Kind = kinds::List;
    using Takes = TypeList<ListUpdate>;
    static GtkWidget* build(const ListNodeProps& props, uint64_t node) { return build_list_view(props, node); }
    static void update(GtkWidget* widget, const ListUpdate& command) { list_apply_update(widget, command); }
};

struct TreeViewWidget {
    using Kind = kinds::TreeView;
    using Takes = TypeList<TreeUpdate>;
    static GtkWidget* build(const TreeNodeProps& props, uint64_t node) { return build_tree_view(props, node); }
    static void update(GtkWidget* widget, const TreeUpdate& command) { tree_apply_update(widget, command); }
};

struct CoverWidget {
    using Kind = kinds::Cover;
    static GtkWidget* build(const CoverProps& props, uint64_t) { return build_cover(props); }
    static GtkWidget* unmatched(uint64_t)
    {
        qel_spec::report_placeholder(Kind::name, "gtk");
        return cover_widget();
    }
    static void update(GtkWidget* widget, const CoverUpdate& update) { cover_apply(widget, update); }
};

struct InspectorWidget {
    using Kind = kinds::Inspector;
    static GtkWidget* build(const InspectorProps& props, uint64_t) { return build_inspector(props); }
    static GtkWidget* unmatched(uint64_t)
    {
        qel_spec::report_placeholder(Kind::name, "gtk");
        return build_inspector(InspectorProps {});
    }
    static void update(GtkWidget* widget, const InspectorShown& shown) { inspector_apply(widget, shown); }
};

struct SplitWidget {
    using Kind = kinds::Split;
    static GtkWidget* build(const SplitProps& props, uint64_t node) { return build_split(props, node); }
    static GtkWidget* unmatched(uint64_t node)
    {
        qel_spec::report_placeholder(Kind::name, "gtk");
        return build_split(SplitProps {}, node);
    }
    static void update(GtkWidget* widget, const SplitChange& change) { split_apply(widget, change); }
};

// Other props: a first pane.
template<typename PaneKind> struct PaneWidget {
    using Kind = PaneKind;
    // Serves the inspector's panes and the split's panes alike; they differ in the kind's name,
    // which a report then carries.
    static GtkWidget* build(const PaneProps& props, uint64_t node) { return build_pane(props, node); }
    static GtkWidget* unmatched(uint64_t node)
    {
        qel_spec::report_placeholder(Kind::name, "gtk");
        return build_pane(PaneProps {}, node);
    }
};

// A row without its props shows the placeholder unreported.
struct ListItemWidget {
    using Kind = kinds::ListItem;
    static GtkWidget* build(const ListItemProps& props, uint64_t) { return list_item_build(props); }
    static GtkWidget* unmatched(uint64_t) { return placeholder_label(Kind::name); }
    static void update(GtkWidget* widget, const ListItemProps& item) { list_item_update(widget, item); }
};

// The one place a realisation's props and values come out of their boxes, by the kind's own types.
template<typename R> struct TakesOf {
    using type = typename R::Kind::Updates;
};
// This constrained form wins for a realisation that declares `Takes`: `ListWidget` gets
// `ListUpdate`, while `LabelWidget` falls back to the `Updates` of its kind.
template<typename R>
requires requires
{
    typename R::Takes;
}
struct TakesOf<R> {
    using type = typename R::Takes;
};

// `kind_props` gives null for props of another type. Which fallback follows is settled at compile
// time, by whether the struct has an `unmatched`.
template<typename R> GtkWidget* realise_kind(qel::ErasedRef props, uint64_t node)
{
    if (const auto* typed = kind_props<typename R::Kind>(props))
        return R::build(*typed, node);
    if constexpr (requires { R::unmatched(node); })
        return R::unmatched(node);
    else
        return reported_placeholder(R::Kind::name);
}

template<typename R> bool update_kind(GtkWidget* widget, qel::ErasedBox& value)
{
    using Takes = typename TakesOf<R>::type;
    // A kind that takes no values answers false for any value. The branch also lets a struct such
    // as `DividerWidget` do without an `update` at all.
    if constexpr (std::is_same_v<Takes, TypeList<>>)
        return false;
    else
        return visit_update<Takes>(value, [widget](const auto& typed) { R::update(widget, typed); });
}

// One row of the table: a kind's name with two plain function pointers, through which structs of
// unrelated types are called alike.
struct KindEntry {
    std::string_view name;
    // Both null for a kind the renderers realise.
    GtkWidget* (*build)(qel::ErasedRef props, uint64_t node);
    bool (*update)(GtkWidget* widget, qel::ErasedBox& value);
};

// Instantiates both steps for one realisation. Being constexpr, it lets the whole table be built
// at compile time.
template<typename R> constexpr KindEntry entry_of()
{
    return { R::Kind::name, &realise_kind<R>, &update_kind<R> };
}

// In the order of their codes.
constexpr std::array kind_table
    = { entry_of<ContainerWidget>(), entry_of<LabelWidget>(), entry_of<ButtonWidget>(), entry_of<ToggleWidget>(),
          entry_of<SliderWidget>(), entry_of<TextFieldWidget>(), entry_of<TextAreaWidget>(), entry_of<PickerWidget>(),
          entry_of<DividerWidget>(), entry_of<ScrollWidget>(), entry_of<ImageWidget>(), entry_of<ProgressWidget>(),
          entry_of<CanvasWidget>(), entry_of<NavWidget>(), entry_of<NavPageWidget>(), entry_of<NavMenuWidget>(),
          entry_of<ListWidget>(), KindEntry { "qel.list_cell", nullptr, nullptr }, entry_of<TreeViewWidget>(),
          entry_of<CoverWidget>(), entry_of<InspectorWidget>(), entry_of<PaneWidget<kinds::InspectorPane>>(),
          entry_of<SplitWidget>(), entry_of<PaneWidget<kinds::SplitPane>>(), entry_of<ListItemWidget>() };

// Null both for an unknown name, whose code 255 lies past the 25 entries, and for `qel.list_cell`,
// which has a code but no build step. Callers may therefore call `build` and `update` unchecked.
const KindEntry* native_kind(std::string_view kind)
{
    uint8_t code = native_kind_code(kind);
    return code < kind_table.size() && kind_table[code].build ? &kind_table[code] : nullptr;
}

} // namespace

// A kind's code is its index in `kind_table`, so moving an entry changes the codes of those around
// it. `qel.list_cell` gives 17 although no widget is built for it here.
uint8_t native_kind_code(std::string_view kind)
{
    for (size_t i = 0; i < kind_table.size(); ++i)
        if (kind_table[i].name == kind)
            return uint8_t(i);
    // Marks an unknown name, so the table must stay short enough that no index reaches 255.
    return 255;
}

// Built-in kinds come first, so a renderer registered under one of their names is not asked.
GtkWidget* build_node_widget(
    const RendererRegistry& renderers, std::string_view kind, qel::ErasedRef props, uint64_t node)
{
    const KindEntry* native = native_kind(kind);
    if (!native) {
        // "qel.list_cell" and every other name: the renderer, else the placeholder.
        if (const RendererEntry* entry = renderers.find(kind); entry && entry->build)
            return entry->build(props, node);
        return reported_placeholder(kind);
    }
    GtkWidget* widget = native->build(props, node);
    // Lets the node be found from its widget. Widgets made by a renderer, and the placeholder
    // above, return earlier and are not entered here.
    toolkit_state().widget_node_ids.insert(widget, node);
    return widget;
}

// Returns whether the value found a taker, not whether the widget changed: a value equal to the
// one shown, or one for a placeholder, still gives true.
bool apply_widget_update(
    const RendererRegistry& renderers, GtkWidget* widget, std::string_view kind, qel::ErasedBox& update)
{
    // Lasts until the function returns and so covers all the routes below. Without it a switch set
    // by the owner would send `SwitchChanged` back to the node.
    TextWriteScope applying;
    // Tried ahead of the kind's own values, since a tweak may be sent to any kind of node.
    if (visit_update<TypeList<WidgetTweak>>(
            update, [widget](const WidgetTweak& tweak) { apply_widget_tweak(widget, tweak); }))
        return true;
    // The answer is final for a built-in kind: a value it does not take is not offered to the
    // renderers.
    if (const KindEntry* native = native_kind(kind))
        return native->update(widget, update);
    // A renderer's update step judges its values itself.
    if (const RendererEntry* entry = renderers.find(kind); entry && entry->update) {
        // Counts as applied whatever the renderer does with the value, as its step gives no answer
        // back.
        entry->update(widget, update);
        return true;
    }
    return false;
}

} // namespace qel_toolkit_gtk
