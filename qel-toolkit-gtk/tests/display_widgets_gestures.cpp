// Gestures enabled on nodes, driven by the real pointer where X can (drag, hover, tap, wheel) and by the recognisers'
// own signals where it cannot (pinch, rotate): each becomes one node event of the node that enabled the kind.
#include "display_fixture.hpp"

#include "qel_toolkit_gtk/gestures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "display_pointer.hpp"

namespace {

using namespace qel_toolkit_gtk::display_testing;
namespace tree = qel_core::tree;

// Copies the payloads of type E sent to this node out of the app's event log, in order of arrival.
// Callers get a fresh vector per call, so a result held in a variable does not grow as more events
// come in; the waits below call this again on each turn.
template<typename E> std::vector<E> gestures_events_of(const App& app, NodeId node)
{
    std::vector<E> out;
    for (const auto& [target, payload] : app.events)
        if (target == node.word())
            if (auto* e = std::get_if<E>(&payload))
                out.push_back(*e);
    return out;
}

// Returns the first controller on the widget that is an instance of the type, or null. The pointer
// is borrowed: the widget holds the reference, so it is good while that controller stays attached.
GtkGesture* gestures_controller_of_type(GtkWidget* widget, GType type)
{
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    GtkGesture* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (G_TYPE_CHECK_INSTANCE_TYPE(controller, type))
            found = GTK_GESTURE(controller);
        // The list model hands out a new reference per item. Dropping it here, also for the match,
        // leaves the widget's own reference to keep the gesture alive.
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

// Builds a card container under the root and gives its widget a 300 by 200 size request inside a
// 400 by 260 root, so the pointer offsets used below land on it.
NodeId gestures_surface(App& app)
{
    tree::ContainerProps props;
    props.style = tree::SurfaceStyle::Card; // so the screenshot shows where it is
    NodeId node = build("qel.container", qel::ErasedRef::of(props));
    attach(app.root(), node);
    with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
    relayout();
    // A container has no size of its own: give the surface one for the pointer to land on.
    gtk_widget_set_size_request(app.widget(node), 300, 200);
    return node;
}

TEST(GtkGestures, PointerDragsHoversTapsAndWheelsBecomeNodeEvents)
{
    run_app("gestures-pointer", [](App& app) {
        NodeId node = gestures_surface(app);
        // Drag is enabled twice on purpose: enabling a kind again must not add a second
        // recogniser, which would double the events. The count of Began phases further down checks
        // this.
        for (auto kind : { tree::GestureKind::Drag, tree::GestureKind::Hover, tree::GestureKind::Tap,
                 tree::GestureKind::Pan, tree::GestureKind::Drag })
            with_tree([&](NativeTree& t) { t.enable_gesture(node, kind); });
        GtkWidget* widget = app.widget(node);
        EXPECT_TRUE(gesture_attached(widget, tree::GestureKind::Drag));
        ASSERT_NE(gestures_controller_of_type(widget, GTK_TYPE_GESTURE_DRAG), nullptr);

        // Press at (20, 20), move by (30, 10) and then (20, 0), and release, so the horizontal
        // travel is 30 + 20 = 50.
        pointer_at(app, widget, 20, 20,
            "mousedown 1 mousemove_relative --sync 30 10 mousemove_relative --sync 20 0 mouseup 1");
        // Pointer input comes in through the main loop, so the test turns the loop until the last
        // drag event is the end of the drag.
        ASSERT_TRUE(spin_until([&] {
            auto drags = gestures_events_of<event::Drag>(app, node);
            return !drags.empty() && drags.back().phase == tree::GesturePhase::Ended;
        }));
        auto drags = gestures_events_of<event::Drag>(app, node);
        EXPECT_EQ(drags.front().phase, tree::GesturePhase::Began);
        EXPECT_EQ(drags.front().dx, 0);
        EXPECT_NEAR(drags.back().dx, 50, 1);
        // The position and the offset of a drag agree: x is the starting x plus dx, exact but for
        // floating-point rounding, while dx itself may be a pixel off the 50 asked for.
        EXPECT_NEAR(drags.back().x, drags.front().x + drags.back().dx, 1e-9);
        EXPECT_EQ(
            std::count_if(drags.begin(), drags.end(), [](auto& d) { return d.phase == tree::GesturePhase::Began; }), 1);
        pointer_at(app, widget, 30, 30, "click 1");
        EXPECT_TRUE(spin_until([&] {
            auto taps = gestures_events_of<event::Tap>(app, node);
            // Looks through the taps for one near x = 30 instead of taking the last, so other taps
            // in the log do no harm.
            return std::any_of(taps.begin(), taps.end(), [](auto& t) { return std::fabs(t.x - 30) <= 1; });
        }));
        auto hovers = gestures_events_of<event::Hover>(app, node);
        ASSERT_FALSE(hovers.empty());
        EXPECT_EQ(hovers.front().phase, tree::HoverPhase::Enter);

        // A horizontal wheel notch is reported (negated, 40 per notch); a vertical one is passed on.
        pointer_at(app, widget, 40, 40, "click 7");
        ASSERT_TRUE(spin_until([&] {
            auto pans = gestures_events_of<event::Pan>(app, node);
            return std::any_of(
                pans.begin(), pans.end(), [](auto& p) { return p.phase == tree::GesturePhase::Changed; });
        }));
        // The scroll also logs events of other phases; just the Changed ones carry the offset
        // checked here.
        for (const event::Pan& pan : gestures_events_of<event::Pan>(app, node)) {
            if (pan.phase == tree::GesturePhase::Changed) {
                EXPECT_EQ(pan.x, -40); // scrolling right: dx = -(+1) × 40
                EXPECT_EQ(pan.y, 0);
            }
        }
        // The number of pans so far. The vertical notch must leave it as it is, and since nothing
        // arrives to wait for, the loop is drained and run a little longer before comparing.
        size_t pans = gestures_events_of<event::Pan>(app, node).size();
        pointer_at(app, widget, 40, 40, "click 5");
        drain_idle();
        spin_for(100);
        EXPECT_EQ(gestures_events_of<event::Pan>(app, node).size(), pans);

        // Leaving reports the last point seen.
        pointer_at(app, widget, 60, 30, "mousemove_relative --sync 600 0");
        // Moving 600 to the right from x = 60 leaves the 300 wide surface. Reading back() is fine
        // because the hover list was found non-empty above and the log is not cleared in this
        // test.
        ASSERT_TRUE(spin_until(
            [&] { return gestures_events_of<event::Hover>(app, node).back().phase == tree::HoverPhase::Leave; }));
        auto left = gestures_events_of<event::Hover>(app, node).back();
        // The hover event just before the Leave. The iterator points into a temporary vector, so
        // the event is copied out within the same expression.
        auto before = *(gestures_events_of<event::Hover>(app, node).end() - 2);
        EXPECT_EQ(std::pair(left.x, left.y), std::pair(before.x, before.y));
        if (const char* dir = std::getenv("QEL_SCREENSHOT_DIR"))
            (void)std::system((std::string("import -window root ") + dir + "/gestures.png").c_str());
        with_tree([&](NativeTree& t) { t.remove_node(node); });
    });
}

TEST(GtkGestures, APullPastTheTopOfAScrollAreaBeginsARefreshAndNoOtherEdgeDoes)
{
    run_app("gestures-pull", [](App& app) {
        tree::ScrollProps props;
        NodeId scroll = build("qel.scroll", qel::ErasedRef::of(props));
        attach(app.root(), scroll);
        relayout();
        GtkWidget* scrolled = app.widget(scroll);
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
        // A page three times as tall as the area showing it.
        gtk_widget_set_size_request(scrolled, 300, 200);
        gtk_widget_set_size_request(unwrap_scrolled_child(scrolled), 280, 600);
        with_tree([&](NativeTree& t) { t.watch_edge_overshoot(scroll, 0); });
        GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
        // The scroll range follows the child's new height after a layout. Until upper reaches 600,
        // the values set below would be clamped to a shorter range.
        ASSERT_TRUE(spin_until([&] { return gtk_adjustment_get_upper(vertical) >= 600; }));
        // Counts the refresh events of the scroll node. The name, the empty value and the zero
        // number must all match for an event to count.
        auto refreshes = [&] {
            size_t n = 0;
            for (const event::Named& named : gestures_events_of<event::Named>(app, scroll))
                n += named.name == "pullrefresh:begin" && named.value.empty() && named.number == 0;
            return n;
        };

        // The edges the wheel pushed the page past, as GTK reports them.
        std::vector<int> overshot;
        // The lambda captures nothing so that it can turn into a plain C callback; the vector
        // reaches it as user data and has to outlive the connection's use.
        g_signal_connect(scrolled, "edge-overshot",
            G_CALLBACK(+[](GtkScrolledWindow*, GtkPositionType edge, gpointer edges) {
                static_cast<std::vector<int>*>(edges)->push_back(int(edge));
            }),
            &overshot);
        // Each wheel runs to its end, and the page springs back from an overshoot, before the next step.
        auto wheel_at = [&](double value, const std::string& clicks) {
            // The adjustment clamps to upper minus the page size: with 600 and a page of 200,
            // asking for 600 gives 400, the bottom.
            gtk_adjustment_set_value(vertical, value);
            pointer_at(app, scrolled, 150, 100, clicks);
            spin_for(800);
            drain_idle();
        };

        // Wheeling on past the bottom, or up from the middle of the page, begins nothing.
        wheel_at(gtk_adjustment_get_upper(vertical), "click --repeat 8 --delay 30 5");
        EXPECT_EQ(overshot, (std::vector<int> { GTK_POS_BOTTOM }));
        // One notch up from 200 stops short of 0, so no edge is reached.
        wheel_at(200, "click 4");
        EXPECT_GT(gtk_adjustment_get_value(vertical), 0);
        EXPECT_EQ(refreshes(), 0u);

        // Wheeling on past the top does, once.
        wheel_at(0, "click --repeat 8 --delay 30 4");
        // The list still holds the bottom edge from the first wheel. Eight notches give one
        // overshoot and one refresh.
        EXPECT_EQ(overshot, (std::vector<int> { GTK_POS_BOTTOM, GTK_POS_TOP }));
        EXPECT_EQ(refreshes(), 1u);
        with_tree([&](NativeTree& t) { t.remove_node(scroll); });
    });
}

TEST(GtkGestures, PinchAndRotationReportScaleAndAContinuousAngle)
{
    run_app("gestures-touch", [](App& app) {
        NodeId node = gestures_surface(app);
        with_tree([&](NativeTree& t) {
            t.enable_gesture(node, tree::GestureKind::Pinch);
            t.enable_gesture(node, tree::GestureKind::Rotate);
        });
        GtkWidget* widget = app.widget(node);
        GtkGesture* rotate = gestures_controller_of_type(widget, GTK_TYPE_GESTURE_ROTATE);
        GtkGesture* zoom = gestures_controller_of_type(widget, GTK_TYPE_GESTURE_ZOOM);
        ASSERT_TRUE(rotate && zoom);

        g_signal_emit_by_name(rotate, "begin", nullptr);
        // Raw angles wrap at a half turn: 3.3 − 2π is about −2.98 and 3.6 − 2π about −2.68. The
        // reported angle must run on as 3.0, 3.3, 3.6 and not jump back by a full turn.
        for (double angle : { 3.0, 3.3 - 2 * G_PI, 3.6 - 2 * G_PI })
            g_signal_emit_by_name(rotate, "angle-changed", angle, angle);
        g_signal_emit_by_name(rotate, "end", nullptr);
        auto rotations = gestures_events_of<event::Rotate>(app, node);
        // Began, three changes and Ended. Emitting a signal runs its handlers at once, so no loop
        // turn is needed before reading the log.
        ASSERT_EQ(rotations.size(), 5u);
        EXPECT_EQ(rotations[0].phase, tree::GesturePhase::Began);
        EXPECT_EQ(rotations[0].angle, 0);
        EXPECT_NEAR(rotations[2].angle, 3.3, 1e-9);
        // The end repeats the last unwrapped angle.
        EXPECT_NEAR(rotations[4].angle, 3.6, 1e-9);
        EXPECT_EQ(rotations[4].phase, tree::GesturePhase::Ended);

        g_signal_emit_by_name(zoom, "begin", nullptr);
        g_signal_emit_by_name(zoom, "scale-changed", 1.5);
        auto pinches = gestures_events_of<event::Pinch>(app, node);
        // Began at scale 1.0 and one change; no end was emitted.
        ASSERT_EQ(pinches.size(), 2u);
        EXPECT_EQ(pinches[0].scale, 1.0);
        EXPECT_EQ(pinches[1].scale, 1.5);
        EXPECT_EQ(pinches[1].phase, tree::GesturePhase::Changed);

        // Gesture events of a node below go to the nearest node that enabled the kind.
        LabelProps label = label_props_of("x");
        NodeId inner = build("qel.label", qel::ErasedRef::of(label));
        attach(node, inner);
        // The label enabled nothing itself, so Rotate resolves to its parent. Hover was enabled on
        // neither, so there is no target.
        EXPECT_EQ(with_tree([&](NativeTree& t) { return t.gesture_target(inner, tree::GestureKind::Rotate); }), node);
        EXPECT_EQ(
            with_tree([&](NativeTree& t) { return t.gesture_target(inner, tree::GestureKind::Hover); }), std::nullopt);
        with_tree([&](NativeTree& t) { t.remove_node(node); });
    });
}

} // namespace
