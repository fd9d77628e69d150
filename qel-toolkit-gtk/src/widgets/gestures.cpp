/*
 * Turns GTK input on a widget into toolkit events for a node, and scrolls scrolled windows.
 * attach_gesture adds one controller per gesture kind, whose handlers capture the node's number
 * and dispatch an event for the signals they get. What a later signal does not carry, such as a
 * start point or a total angle, is kept in a small state shared by the handlers.
 * set_node_focusable adds focus reports and navigation keys. The rest reports a pull past the top
 * edge and brings a rectangle into view, with its state kept as object data.
 */
#include "qel_toolkit_gtk/gestures.hpp"

#include <adwaita.h>

#include "qel_process/ffi_guard.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "qel_toolkit_gtk/toolkit_state.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <cmath>
#include <numbers>
#include <set>

namespace qel_toolkit_gtk {

using namespace qel_core::tree;

namespace {

// The recognisers already on a widget, by gesture kind: a kind is attached once.
WidgetRegistry<std::set<uint8_t>>& attached_gestures()
{
    static thread_local WidgetRegistry<std::set<uint8_t>> registry;
    return registry;
}

// Widgets that already carry the focus controllers (kept after release; it only prevents a second set).
WidgetRegistry<bool>& focus_controlled()
{
    static thread_local WidgetRegistry<bool> registry;
    return registry;
}

// GTK gives no centre when the gesture has no active points; the event then carries 0, 0.
std::pair<double, double> gesture_centre(GtkGesture* gesture)
{
    double x = 0, y = 0;
    if (!gtk_gesture_get_bounding_box_center(gesture, &x, &y))
        return { 0, 0 };
    return { x, y };
}

// The later drag signals give just the offset from the starting point, so that point is kept to
// report positions as well.
struct PanStart {
    double x { 0 };
    double y { 0 };
};

// The leave signal carries no position, so the last one seen is reported with it.
struct HoverPoint {
    double x { 0 };
    double y { 0 };
};

// Reports position and offset together: a drag begun at 10, 20 and moved by 5, -3 gives x 15, y
// 17, dx 5, dy -3.
void attach_drag(GtkWidget* widget, uint64_t node)
{
    GtkGesture* drag = gtk_gesture_drag_new();
    auto start = std::make_shared<PanStart>();
    connect_signal<void(GtkGestureDrag*, double, double)>(
        drag, "drag-begin", [node, start](GtkGestureDrag*, double x, double y) {
            *start = { x, y };
            toolkit_dispatch_event(node, event::Drag { x, y, 0, 0, GesturePhase::Began });
        });
    auto moved = [node, start](GesturePhase phase) {
        return [node, start, phase](GtkGestureDrag*, double dx, double dy) {
            toolkit_dispatch_event(node, event::Drag { start->x + dx, start->y + dy, dx, dy, phase });
        };
    };
    connect_signal<void(GtkGestureDrag*, double, double)>(drag, "drag-update", moved(GesturePhase::Changed));
    connect_signal<void(GtkGestureDrag*, double, double)>(drag, "drag-end", moved(GesturePhase::Ended));
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(drag));
}

void attach_hover(GtkWidget* widget, uint64_t node)
{
    GtkEventController* motion = gtk_event_controller_motion_new();
    auto last = std::make_shared<HoverPoint>();
    connect_signal<void(GtkEventControllerMotion*, double, double)>(
        motion, "enter", [node, last](GtkEventControllerMotion*, double x, double y) {
            *last = { x, y };
            toolkit_dispatch_event(node, event::Hover { x, y, HoverPhase::Enter });
        });
    connect_signal<void(GtkEventControllerMotion*, double, double)>(
        motion, "motion", [node, last](GtkEventControllerMotion*, double x, double y) {
            *last = { x, y };
            toolkit_dispatch_event(node, event::Hover { x, y, HoverPhase::Motion });
        });
    connect_signal<void(GtkEventControllerMotion*)>(motion, "leave", [node, last](GtkEventControllerMotion*) {
        toolkit_dispatch_event(node, event::Hover { last->x, last->y, HoverPhase::Leave });
    });
    gtk_widget_add_controller(widget, motion);
}

void attach_zoom(GtkWidget* widget, uint64_t node)
{
    GtkGesture* zoom = gtk_gesture_zoom_new();
    connect_signal<void(GtkGesture*, GdkEventSequence*)>(zoom, "begin", [node](GtkGesture* g, GdkEventSequence*) {
        auto [x, y] = gesture_centre(g);
        toolkit_dispatch_event(node, event::Pinch { x, y, 1.0, GesturePhase::Began });
    });
    connect_signal<void(GtkGestureZoom*, double)>(zoom, "scale-changed", [node](GtkGestureZoom* g, double scale) {
        auto [x, y] = gesture_centre(GTK_GESTURE(g));
        toolkit_dispatch_event(node, event::Pinch { x, y, scale, GesturePhase::Changed });
    });
    connect_signal<void(GtkGesture*, GdkEventSequence*)>(zoom, "end", [node](GtkGesture* g, GdkEventSequence*) {
        auto [x, y] = gesture_centre(g);
        toolkit_dispatch_event(
            node, event::Pinch { x, y, gtk_gesture_zoom_get_scale_delta(GTK_GESTURE_ZOOM(g)), GesturePhase::Ended });
    });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(zoom));
}

void attach_rotate(GtkWidget* widget, uint64_t node)
{
    GtkGesture* rotate = gtk_gesture_rotate_new();
    // Cleared at each begin, since one recogniser serves many gestures and the total would
    // otherwise carry over. The end signal has no angle and reports the total from here.
    auto state = std::make_shared<RotationUnwrap>();
    connect_signal<void(GtkGesture*, GdkEventSequence*)>(
        rotate, "begin", [node, state](GtkGesture* g, GdkEventSequence*) {
            *state = {};
            auto [x, y] = gesture_centre(g);
            toolkit_dispatch_event(node, event::Rotate { x, y, 0, GesturePhase::Began });
        });
    connect_signal<void(GtkGestureRotate*, double, double)>(
        rotate, "angle-changed", [node, state](GtkGestureRotate* g, double angle, double) {
            // The angle jumps by a whole turn at ±π; each step is brought back into one turn.
            double total = state->step(angle);
            auto [x, y] = gesture_centre(GTK_GESTURE(g));
            toolkit_dispatch_event(node, event::Rotate { x, y, total, GesturePhase::Changed });
        });
    connect_signal<void(GtkGesture*, GdkEventSequence*)>(
        rotate, "end", [node, state](GtkGesture* g, GdkEventSequence*) {
            auto [x, y] = gesture_centre(g);
            toolkit_dispatch_event(node, event::Rotate { x, y, state->total, GesturePhase::Ended });
        });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(rotate));
}

// Turns scrolling into Pan events. A drawing area takes both axes; on other widgets the controller
// works in the capture phase, ahead of the widgets inside, and passes on steps that are mainly
// vertical so that those can still scroll.
void attach_scroll(GtkWidget* widget, uint64_t node)
{
    GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    bool pass_vertical = !GTK_IS_DRAWING_AREA(widget);
    if (pass_vertical)
        gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
    // GTK emits scroll-begin and scroll-end for devices that can tell, such as touchpads; a plain
    // mouse wheel gives Changed events without them. Both are reported even if the steps between
    // them are passed on.
    connect_signal<void(GtkEventControllerScroll*)>(scroll, "scroll-begin", [node](GtkEventControllerScroll*) {
        toolkit_dispatch_event(node, event::Pan { 0, 0, 0, 0, GesturePhase::Began });
    });
    connect_signal<gboolean(GtkEventControllerScroll*, double, double)>(scroll, "scroll", gboolean(TRUE),
        [node, pass_vertical](GtkEventControllerScroll* controller, double dx, double dy) {
            auto delta = scroll_delta(
                dx, dy, gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL, pass_vertical);
            // FALSE lets the event travel on to other widgets; TRUE, after the dispatch, ends it
            // here.
            if (!delta)
                return gboolean(FALSE);
            toolkit_dispatch_event(node, event::Pan { delta->first, delta->second, 0, 0, GesturePhase::Changed });
            return gboolean(TRUE);
        });
    connect_signal<void(GtkEventControllerScroll*)>(scroll, "scroll-end", [node](GtkEventControllerScroll*) {
        toolkit_dispatch_event(node, event::Pan { 0, 0, 0, 0, GesturePhase::Ended });
    });
    gtk_widget_add_controller(widget, scroll);
}

// The press count is ignored, so a double click gives two taps.
void attach_tap(GtkWidget* widget, uint64_t node)
{
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    connect_signal<void(GtkGestureClick*, int, double, double)>(
        click, "released", [node](GtkGestureClick*, int, double x, double y) {
            toolkit_dispatch_event(node, event::Tap { x, y });
        });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
}

} // namespace

// Adds up the turning across the jump at half a turn. With last 3.1 and a new angle of -3.1 the
// raw step is -6.2, which rounds to minus one turn; taking that away leaves about 0.083, so the
// total grows a little instead of falling back. This holds while two readings lie less than half a
// turn apart.
double RotationUnwrap::step(double angle_delta)
{
    constexpr double turn = 2 * std::numbers::pi;
    double step = angle_delta - last;
    // Halves away from zero, as std::round does.
    step -= std::round(step / turn) * turn;
    total += step;
    last = angle_delta;
    return total;
}

// Turns a scroll step into a movement, or into nothing when the step is to be passed on. The signs
// are reversed and wheel steps multiplied by 40: a wheel step of 2, 1 gives -80, -40.
std::optional<std::pair<double, double>> scroll_delta(double dx, double dy, bool wheel, bool pass_vertical)
{
    // A tie counts as vertical, and so does 0, 0. A mainly horizontal step keeps its vertical
    // part.
    if (pass_vertical && std::fabs(dy) >= std::fabs(dx))
        return std::nullopt;
    double factor = wheel ? 40.0 : 1.0;
    return std::pair(-dx * factor, -dy * factor);
}

// May be called again for the same widget and kind: the set refuses the second insert and no
// controller is added. The node of the first call stays the one reported. A kind without a case is
// taken as a tap.
void attach_gesture(GtkWidget* widget, uint64_t node, GestureKind kind)
{
    bool added = false;
    attached_gestures().update(widget, [&](std::set<uint8_t>& kinds) { added = kinds.insert(uint8_t(kind)).second; });
    if (!added)
        return;
    switch (kind) {
    case GestureKind::Drag:
        attach_drag(widget, node);
        break;
    case GestureKind::Hover:
        attach_hover(widget, node);
        break;
    case GestureKind::Pinch:
        attach_zoom(widget, node);
        break;
    case GestureKind::Rotate:
        attach_rotate(widget, node);
        break;
    case GestureKind::Pan:
        attach_scroll(widget, node);
        break;
    default:
        attach_tap(widget, node);
        break;
    }
}

bool gesture_attached(GtkWidget* widget, GestureKind kind)
{
    auto kinds = attached_gestures().get(widget);
    return kinds && kinds->contains(uint8_t(kind));
}

// The focus flags follow each call. The controllers are added once, by the first call that turns
// focus on, and stay when it is turned off; a drawing area gets the flags alone.
void set_node_focusable(GtkWidget* widget, uint64_t node, bool on)
{
    gtk_widget_set_focusable(widget, on);
    gtk_widget_set_can_focus(widget, on);
    if (!on || GTK_IS_DRAWING_AREA(widget) || focus_controlled().contains(widget))
        return;
    focus_controlled().insert(widget, true);
    connect_signal<void(GtkWidget*, GParamSpec*)>(widget, "notify::has-focus", [node](GtkWidget* w, GParamSpec*) {
        toolkit_dispatch_after_focus_change(node, event::Focus { uint8_t(gtk_widget_has_focus(w) ? 1 : 0) });
    });
    GtkEventController* keys = gtk_event_controller_key_new();
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        gboolean(FALSE), [node](GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state) {
            GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
            // Keys pressed in a focused child bubble up to this controller too; they are not meant
            // for this node.
            if (!w || !gtk_widget_has_focus(w))
                return gboolean(FALSE);
            std::optional<std::string> name = navigation_key_from_gdk(keyval, state);
            KeyModifiers modifiers = key_modifiers(state);
            // A key is claimed when it has a navigation name and the node accepts it with these
            // modifiers. Otherwise FALSE leaves it to GTK, which may move the focus with it.
            if (!name || !qel_spec::accepts_navigation_key(NodeId::from_word(node), *name, modifiers.byte()))
                return gboolean(FALSE);
            toolkit_dispatch_event(node, event::Key { std::move(*name), std::nullopt, modifiers });
            return gboolean(TRUE);
        });
    gtk_widget_add_controller(widget, keys);
    // GTK does not focus a plain widget on a click by itself, so a primary press does it here.
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    connect_signal<void(GtkGestureClick*, int, double, double)>(
        press, "pressed", [](GtkGestureClick* g, int, double, double) {
            if (GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(g)))
                gtk_widget_grab_focus(w);
        });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(press));
}

namespace {

constexpr const char* scroll_glide_key = "qel-scroll-glide";
constexpr unsigned scroll_glide_ms = 200;

// The value that shows [start, start + extent] with the least movement, the leading edge first.
double revealing_value(GtkAdjustment* adjustment, double start, double extent)
{
    // With value 0 and page 100, a span of 30 from 150 gives 80. A span of 300 from 50 gives 250
    // and then 50, as what does not fit shows its start. A span in view leaves the value alone.
    double value = gtk_adjustment_get_value(adjustment);
    double page = gtk_adjustment_get_page_size(adjustment);
    if (start + extent > value + page)
        value = start + extent - page;
    return std::min(start, value);
}

// Moves the adjustment to show [start, start + extent], gliding there when asked.
void reveal_on(GtkWidget* widget, GtkAdjustment* adjustment, double start, double extent, bool animate)
{
    // A glide under way stops where it is (a playing animation holds itself, so dropping it alone would not).
    if (auto* earlier = static_cast<AdwAnimation*>(g_object_get_data(G_OBJECT(adjustment), scroll_glide_key)))
        adw_animation_pause(earlier);
    g_object_set_data(G_OBJECT(adjustment), scroll_glide_key, nullptr);
    // Read after the pause, so that a new glide starts where the earlier one stopped.
    double from = gtk_adjustment_get_value(adjustment);
    double target = revealing_value(adjustment, start, extent);
    // A move of less than half a unit is made at once even when a glide was asked for.
    if (!animate || std::fabs(target - from) < 0.5) {
        gtk_adjustment_set_value(adjustment, target);
        return;
    }
    AdwAnimationTarget* glide_target = adw_callback_animation_target_new(
        [](double value, gpointer data) { gtk_adjustment_set_value(GTK_ADJUSTMENT(data), value); },
        g_object_ref(adjustment), g_object_unref);
    AdwAnimation* glide = adw_timed_animation_new(widget, from, target, scroll_glide_ms, glide_target);
    adw_timed_animation_set_easing(ADW_TIMED_ANIMATION(glide), ADW_EASE_OUT_CUBIC);
    // Stored on the adjustment and not on the widget, so that each axis has its own glide and the
    // next reveal_on for that axis can pause it.
    g_object_set_data_full(G_OBJECT(adjustment), scroll_glide_key, glide, g_object_unref);
    adw_animation_play(glide);
}

// The node a pull is reported to and the number sent with it, kept on the scrolled window.
struct PullWatch {
    uint64_t node { 0 };
    uint64_t value { 0 };
};

constexpr const char* pull_watch_key = "qel-pull-to-refresh";

} // namespace

// A later call rewrites the stored node and number and connects nothing more, so one pull is still
// reported once, with the latest values.
void enable_pull_to_refresh(GtkWidget* widget, uint64_t node, uint64_t value)
{
    if (!GTK_IS_SCROLLED_WINDOW(widget))
        return;
    if (auto* watch = static_cast<PullWatch*>(g_object_get_data(G_OBJECT(widget), pull_watch_key))) {
        *watch = { node, value };
        return;
    }
    g_object_set_data_full(G_OBJECT(widget), pull_watch_key, new PullWatch { node, value },
        [](gpointer data) { delete static_cast<PullWatch*>(data); });
    connect_signal<void(GtkScrolledWindow*, GtkPositionType)>(
        widget, "edge-overshot", [](GtkScrolledWindow* scrolled, GtkPositionType edge) {
            auto* watch = static_cast<PullWatch*>(g_object_get_data(G_OBJECT(scrolled), pull_watch_key));
            if (edge != GTK_POS_TOP || !watch)
                return;
            // Reported after the scroll that overshot is handled, not from inside it.
            post_idle_once([pulled = *watch] {
                // Uses a copy of the watch, which may have been changed or deleted by the time the
                // idle call runs. As a double, the number is exact up to 2^53.
                toolkit_dispatch_event(pulled.node, event::Named { {}, "pullrefresh:begin", double(pulled.value) });
            });
        });
}

// The rectangle is in the units of the adjustments' values. Each axis is handled by itself and
// stays put when its span is already in view.
void scroll_rect_into_view(GtkWidget* widget, double x, double y, double width, double height, bool animate)
{
    if (!GTK_IS_SCROLLED_WINDOW(widget))
        return;
    GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(widget);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(scrolled);
    GtkAdjustment* horizontal = gtk_scrolled_window_get_hadjustment(scrolled);
    reveal_on(widget, vertical, y, height, animate);
    reveal_on(widget, horizontal, x, width, animate);
}

} // namespace qel_toolkit_gtk
