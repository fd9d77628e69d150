/*
 * Changes how GTK widgets look and take input: transforms, opacity, canvas drawings, entry
 * settings and one-shot frame callbacks. Transforms and fades share one registry entry per widget,
 * so that a later change finds and stops the animation started before it. widget_set_transform
 * records the wanted transform there and fixed_move_child reads it back, so a child can be moved
 * without losing it. Canvas drawings sit in a second registry, which paint_canvas reads when GTK
 * draws the widget. Both registries are thread-local, and the animation callbacks hold their
 * widgets weakly.
 */
#include "../services/cairo_painter.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "widget_backend.hpp"

#include <adwaita.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel_toolkit_gtk {

using qel_core::tree::DrawingCommands;
using qel_core::tree::InputKind;
using qel_core::tree::NodeTransform;
using qel_core::tree::TextEntrySettings;
using qel_core::tree::TransitionCurve;
using qel_core::tree::TransitionSpec;

namespace {

// What was done to a widget's look: its transform with the animation running towards it, and the opacity animation
// running on it.
struct TransformEntry {
    // The transform last asked for, not the one on screen: while an animation runs, this is
    // already its end value.
    NodeTransform last;
    GObjectPtr<AdwAnimation> running;
    // The size the caller gave for placing the anchor, kept so that fixed_move_child rebuilds the
    // same transform.
    double width { 0 };
    double height { 0 };
    GObjectPtr<AdwAnimation> fading;
};

// Stops a dropped animation so it never writes to a widget that is going away.
void stop_animation(const GObjectPtr<AdwAnimation>& animation)
{
    if (animation && adw_animation_get_state(animation.get()) == ADW_ANIMATION_PLAYING)
        adw_animation_pause(animation.get());
}

WidgetRegistry<TransformEntry>& widget_transforms()
{
    // The function given here pauses both animations of a removed entry. Dropping the references
    // alone would not stop them, since a playing animation holds itself.
    static thread_local WidgetRegistry<TransformEntry> registry([](TransformEntry removed) {
        stop_animation(removed.running);
        stop_animation(removed.fading);
    });
    return registry;
}

// Off does not get here, as both callers go through transition_of first. A curve without a case of
// its own eases in and out.
AdwEasing easing_of(TransitionCurve curve)
{
    switch (curve) {
    case TransitionCurve::Linear:
        return ADW_LINEAR;
    case TransitionCurve::EaseIn:
        return ADW_EASE_IN_CUBIC;
    case TransitionCurve::EaseOut:
        return ADW_EASE_OUT_CUBIC;
    case TransitionCurve::EaseOutBack:
        return ADW_EASE_OUT_BACK;
    default:
        return ADW_EASE_IN_OUT_CUBIC;
    }
}

// The node's transition or the ambient animation: both have a transition's form.
const TransitionSpec* transition_of(const Animation& animation)
{
    const TransitionSpec* spec = animation.get();
    return spec && spec->kind != TransitionCurve::Off ? spec : nullptr;
}

// The place layout gave the widget, without its transform's translation. A widget with no recorded
// frame counts as lying at the origin.
std::pair<double, double> laid_out_position(GtkWidget* widget)
{
    if (auto frame = toolkit_state().placed_frames.get(widget))
        return { frame->first, frame->second };
    return { 0, 0 };
}

// Turns and scales the child about its anchor, a fraction of its size, and puts it in place. GSK
// applies the step added last to a point first: the anchor goes to the origin, then come scale,
// rotation and the move into place. With a width of 100, anchor_x 0.5, x 20 and translate_x 10,
// the anchor at 50 ends up at 20 + 10 + 50 = 80.
void apply_child_transform(
    GtkWidget* fixed, GtkWidget* child, const NodeTransform& t, double x, double y, double width, double height)
{
    if (t.is_identity()) {
        qel_fixed_move(fixed, child, x, y);
        return;
    }
    // Before its first allocation a widget's width is 0, which would put the anchor in the corner;
    // a caller that knows the size passes it.
    double w = width > 0 ? width : gtk_widget_get_width(child);
    double h = height > 0 ? height : gtk_widget_get_height(child);
    graphene_point_t anchor = GRAPHENE_POINT_INIT(float(t.anchor_x * w), float(t.anchor_y * h));
    graphene_point_t to_anchor
        = GRAPHENE_POINT_INIT(float(x + t.translate_x + anchor.x), float(y + t.translate_y + anchor.y));
    graphene_point_t back = GRAPHENE_POINT_INIT(-anchor.x, -anchor.y);
    // Each gsk_transform call takes over the transform passed in and returns the next one, so a
    // single unref at the end is enough.
    GskTransform* transform = gsk_transform_translate(nullptr, &to_anchor);
    // GSK rotates by degrees.
    transform = gsk_transform_rotate(transform, float(t.rotation * 180.0 / std::numbers::pi));
    transform = gsk_transform_scale(transform, float(t.scale_x), float(t.scale_y));
    transform = gsk_transform_translate(transform, &back);
    qel_fixed_set_child_transform(fixed, child, transform);
    gsk_transform_unref(transform);
}

// Mixes two transforms for one frame. From translate_x 10 to 30, t 0.25 gives 15; an easing that
// overshoots passes a t above 1, and 1.1 gives 32.
NodeTransform interpolate(const NodeTransform& from, const NodeTransform& to, double t)
{
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    // Fields not mixed below, the anchor among them, have the target's value from the first frame
    // on.
    NodeTransform out = to;
    out.translate_x = mix(from.translate_x, to.translate_x);
    out.translate_y = mix(from.translate_y, to.translate_y);
    out.scale_x = mix(from.scale_x, to.scale_x);
    out.scale_y = mix(from.scale_y, to.scale_y);
    out.rotation = mix(from.rotation, to.rotation);
    return out;
}

// What transform_animation_step needs on each frame. The animation's target owns it and deletes it
// through the function passed at creation.
struct TransformAnimation {
    WeakObject widget;
    NodeTransform from;
    NodeTransform to;
    double width { 0 };
    double height { 0 };
};

void transform_animation_step(double value, gpointer data)
{
    qel_process::ffi_guard([&] {
        auto* animation = static_cast<TransformAnimation*>(data);
        GObjectPtr<GObject> held = animation->widget.get();
        if (!held)
            return;
        GtkWidget* widget = GTK_WIDGET(held.get());
        GtkWidget* parent = gtk_widget_get_parent(widget);
        // Looked up on each frame, since the widget may have left its parent after the animation
        // began; outside a qel_fixed nothing is written.
        if (is_qel_fixed(parent)) {
            // Read anew on each frame, so that a layout change shows during the animation.
            // fixed_move_child relies on this.
            auto [x, y] = laid_out_position(widget);
            apply_child_transform(parent, widget, interpolate(animation->from, animation->to, value), x, y,
                animation->width, animation->height);
        }
    });
}

using Drawing = std::shared_ptr<const DrawingCommands>;

WidgetRegistry<Drawing>& canvas_drawings()
{
    static thread_local WidgetRegistry<Drawing> registry;
    return registry;
}

void paint_canvas(GtkDrawingArea* area, cairo_t* cr, int, int, gpointer)
{
    qel_process::ffi_guard([&] {
        // Painted from a copy: the list may be replaced while it is drawn.
        if (Drawing drawing = canvas_drawings().get(area).value_or(nullptr))
            services::paint_drawing(cr, *drawing);
    });
}

struct EntryKind {
    GtkInputPurpose purpose;
    unsigned hints;
};

// Indexed by the number behind InputKind, so the rows must follow that enum's order. The last row
// also serves numbers past the end: with 12 rows, kind 15 reads row 11.
constexpr EntryKind entry_kinds[] = {
    { GTK_INPUT_PURPOSE_FREE_FORM, 0 },
    { GTK_INPUT_PURPOSE_NAME, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_UPPERCASE_WORDS },
    { GTK_INPUT_PURPOSE_EMAIL, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_LOWERCASE | GTK_INPUT_HINT_NO_EMOJI },
    { GTK_INPUT_PURPOSE_URL, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_LOWERCASE | GTK_INPUT_HINT_NO_EMOJI },
    { GTK_INPUT_PURPOSE_PHONE, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI },
    { GTK_INPUT_PURPOSE_DIGITS, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI },
    { GTK_INPUT_PURPOSE_NUMBER, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI },
    { GTK_INPUT_PURPOSE_FREE_FORM, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI },
    { GTK_INPUT_PURPOSE_PASSWORD, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI | GTK_INPUT_HINT_PRIVATE },
    { GTK_INPUT_PURPOSE_PASSWORD, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI | GTK_INPUT_HINT_PRIVATE },
    { GTK_INPUT_PURPOSE_FREE_FORM, GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI },
    { GTK_INPUT_PURPOSE_FREE_FORM, 0 },
};

} // namespace

// Sets the transform at once and, given a transition, plays from the previous one to it. Does
// nothing unless the parent is a qel_fixed, so the widget must be added to one first.
void widget_set_transform(
    GtkWidget* widget, const NodeTransform& transform, const Animation& animation, double width, double height)
{
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (!is_qel_fixed(parent))
        return;
    // Copied before the entry is overwritten: it gives the start value and keeps the earlier
    // animation reachable, so that it can still be stopped.
    auto previous = widget_transforms().get(widget);
    NodeTransform from = previous ? previous->last : NodeTransform {};
    auto [x, y] = laid_out_position(widget);
    apply_child_transform(parent, widget, transform, x, y, width, height);
    const TransitionSpec* spec = transition_of(animation);
    if (!spec) {
        widget_transforms().update(widget, [&](TransformEntry& entry) {
            entry.last = transform;
            entry.running = {};
            entry.width = width;
            entry.height = height;
        });
        if (previous)
            stop_animation(previous->running);
        return;
    }
    auto* data = new TransformAnimation { WeakObject(widget), from, transform, width, height };
    AdwAnimationTarget* target = adw_callback_animation_target_new(
        transform_animation_step, data, [](gpointer p) { delete static_cast<TransformAnimation*>(p); });
    // Runs from 0 to 1 as a share of the way; the step function turns that into a transform.
    auto running = GObjectPtr<AdwAnimation>::adopt(adw_timed_animation_new(widget, 0, 1, spec->duration_ms, target));
    adw_timed_animation_set_easing(ADW_TIMED_ANIMATION(running.get()), easing_of(spec->kind));
    // Two animations would both write the transform each frame: the earlier one stops where it is.
    if (previous)
        stop_animation(previous->running);
    widget_transforms().update(widget, [&](TransformEntry& entry) {
        entry.last = transform;
        entry.running = running;
        entry.width = width;
        entry.height = height;
    });
    adw_animation_play(running.get());
}

namespace {

void opacity_animation_step(double value, gpointer data)
{
    qel_process::ffi_guard([&] {
        if (GObjectPtr<GObject> held = static_cast<WeakObject*>(data)->get())
            gtk_widget_set_opacity(GTK_WIDGET(held.get()), value);
    });
}

} // namespace

void widget_set_opacity(GtkWidget* widget, double opacity, const Animation& animation)
{
    // NaN would pass through std::clamp unchanged, so it is caught first and counts as 0; 1.4
    // becomes 1.
    double target = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    // Faded out, it would still catch the pointer over what shows beneath it, and a screen reader would still read it.
    gtk_widget_set_can_target(widget, target > 0.0);
    bool faded_out = target <= 0.0;
    // The flag holds the state last reported: going from 0.8 to 0.5 leaves it alone, 0.5 to 0
    // changes it. A widget without the flag counts as visible.
    if (faded_out != bool(g_object_get_data(G_OBJECT(widget), "qel-faded-out"))) {
        g_object_set_data(G_OBJECT(widget), "qel-faded-out", GINT_TO_POINTER(faded_out));
        // A widget declared hidden from assistive technologies stays hidden when it fades in.
        if (faded_out || !bool(g_object_get_data(G_OBJECT(widget), "qel-declared-hidden")))
            gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, gboolean(faded_out), -1);
    }
    GObjectPtr<AdwAnimation> fading;
    if (const TransitionSpec* spec = transition_of(animation)) {
        AdwAnimationTarget* step = adw_callback_animation_target_new(
            opacity_animation_step, new WeakObject(widget), [](gpointer p) { delete static_cast<WeakObject*>(p); });
        // From where the widget is now, also when an earlier fade is half way.
        fading = GObjectPtr<AdwAnimation>::adopt(
            adw_timed_animation_new(widget, gtk_widget_get_opacity(widget), target, spec->duration_ms, step));
        adw_timed_animation_set_easing(ADW_TIMED_ANIMATION(fading.get()), easing_of(spec->kind));
    }
    // Taken out inside the update and paused after it. Without a transition fading is empty, which
    // clears the slot, and no earlier fade can overwrite the value set below.
    GObjectPtr<AdwAnimation> replaced;
    widget_transforms().update(widget, [&](TransformEntry& entry) { replaced = std::exchange(entry.fading, fading); });
    // The earlier fade stops where it is; without an animation the new value shows at once and stays.
    stop_animation(replaced);
    if (fading)
        adw_animation_play(fading.get());
    else
        gtk_widget_set_opacity(widget, target);
}

// Moves a child and keeps its transform. The new position must also be in the toolkit's placed
// frames, since a running animation takes it from there and not from x and y.
void fixed_move_child(GtkWidget* fixed, GtkWidget* child, double x, double y)
{
    auto entry = widget_transforms().get(child);
    if (!entry || entry->last.is_identity()) {
        qel_fixed_move(fixed, child, x, y);
        return;
    }
    // A running animation places the child at its new position on its next frame.
    if (entry->running && adw_animation_get_state(entry->running.get()) == ADW_ANIMATION_PLAYING)
        return;
    apply_child_transform(fixed, child, entry->last, x, y, entry->width, entry->height);
}

void widget_set_drawing(GtkWidget* widget, const DrawingCommands& commands)
{
    if (!GTK_IS_DRAWING_AREA(widget))
        return;
    // The draw function is set once: paint_canvas looks the list up by widget, so a later list
    // needs just a redraw.
    bool first = !canvas_drawings().contains(widget);
    canvas_drawings().insert(widget, std::make_shared<const DrawingCommands>(commands));
    if (first)
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(widget), paint_canvas, nullptr, nullptr);
    gtk_widget_queue_draw(widget);
}

std::optional<DrawingCommands> canvas_drawing_get(GtkWidget* canvas)
{
    if (Drawing drawing = canvas_drawings().get(canvas).value_or(nullptr))
        return *drawing;
    return std::nullopt;
}

GtkWidget* configure_entry(GtkWidget* widget, const TextEntrySettings& settings)
{
    if (!GTK_IS_ENTRY(widget))
        return nullptr;
    GtkEntry* entry = GTK_ENTRY(widget);
    gtk_entry_set_visibility(entry, !settings.secure);
    // A secure entry ignores its kind, save that Digits asks for a PIN instead of a password.
    if (settings.secure) {
        gtk_entry_set_input_hints(
            entry, GtkInputHints(GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI | GTK_INPUT_HINT_PRIVATE));
        gtk_entry_set_input_purpose(
            entry, settings.kind == InputKind::Digits ? GTK_INPUT_PURPOSE_PIN : GTK_INPUT_PURPOSE_PASSWORD);
    } else {
        const EntryKind& kind = entry_kinds[std::min<size_t>(size_t(settings.kind), std::size(entry_kinds) - 1)];
        gtk_entry_set_input_hints(entry, GtkInputHints(kind.hints));
        gtk_entry_set_input_purpose(entry, kind.purpose);
    }
    gtk_editable_set_editable(GTK_EDITABLE(widget), !settings.read_only);
    // 0 is GTK's value for no limit. A limit of 100000 is cut to 65535.
    gtk_entry_set_max_length(entry, settings.max_length ? int(std::min<uint32_t>(*settings.max_length, 65535)) : 0);
    return nullptr;
}

namespace {

// One frame callback: the callable runs at most once, whether the frame or the registration comes first.
struct TickState {
    std::move_only_function<void()> callback;
    bool done { false };
};

// The data is a shared pointer on the heap, deleted together with the tick callback; the state
// itself lives on while the registration holds it.
gboolean run_tick(GtkWidget*, GdkFrameClock*, gpointer data)
{
    auto& state = *static_cast<std::shared_ptr<TickState>*>(data);
    return qel_process::ffi_guard(gboolean(G_SOURCE_REMOVE), [&] {
        if (state->done)
            return gboolean(G_SOURCE_REMOVE);
        // Set before the call, so that the registration, when used from inside the callable,
        // returns at once instead of removing the tick callback that is running.
        state->done = true;
        // Taken out first: the callable may take its own registration back, or arm the next tick.
        std::move_only_function<void()> callback = std::move(state->callback);
        callback();
        return gboolean(G_SOURCE_REMOVE);
    });
}

} // namespace

// Runs the callable on a coming frame of the widget and returns a function that takes it back.
// Calling that function after the frame, or a second time, does nothing.
qel_core::tree::TickRegistration add_tick_callback(GtkWidget* widget, std::move_only_function<void()> callback)
{
    auto state = std::make_shared<TickState>(TickState { std::move(callback) });
    guint id = gtk_widget_add_tick_callback(widget, run_tick, new std::shared_ptr<TickState>(state),
        [](gpointer data) { delete static_cast<std::shared_ptr<TickState>*>(data); });
    auto weak = std::make_shared<WeakObject>(widget);
    return [state, weak, id] {
        if (state->done)
            return;
        state->done = true;
        // The callable goes now: what it holds must not wait for a widget that may never draw again.
        std::move_only_function<void()> dropped = std::move(state->callback);
        // With the widget gone, its tick callbacks have gone too and there is nothing to remove.
        if (GObjectPtr<GObject> alive = weak->get())
            gtk_widget_remove_tick_callback(GTK_WIDGET(alive.get()), id);
    };
}

} // namespace qel_toolkit_gtk
