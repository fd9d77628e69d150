// Input on node widgets: gesture recognisers that report taps, drags, hovers, pinches, rotations and scrolls as node
// events, focus controllers that report focus and navigation keys, and scrolling a rectangle into view. Handlers only
// build an event and hand it to `toolkit_dispatch_event`. Interface thread only.
//
// Where the shell's and the widgets' descriptions of these events differ, the widgets' hold. The one mapping:
//   gesture kind   recogniser                         event (fields in the event record's order)
//   0 tap, 1 long press, above 6: click, primary button, "released"   Tap {x, y}, every release
//   2 drag         drag                               Drag {x, y, dx, dy, phase}; x, y = start + offset
//   3 hover        motion ("enter", "motion", "leave") Hover {x, y, phase}; leave repeats the last point
//   4 pinch        zoom                               Pinch {centre x, centre y, scale, phase}; begin 1.0, end the
//                                                     scale delta
//   5 rotate       rotate                             Rotate {centre x, centre y, angle, phase}; the angle in radians
//                                                     accumulated since begin, free of the jump at ±π
//   6 pan (scroll) scroll, both axes                  Pan {dx, dy, 0, 0, phase}: deltas negated, ×40 for wheel
//                                                     units; outside a drawing area a mostly vertical scroll is
//                                                     passed on to the scrolled window around the node
// Phases: began (hover: entered), changed (moved), ended (left).
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace qel_toolkit_gtk {

// Installs the recogniser for the kind once per widget.
void attach_gesture(GtkWidget* widget, uint64_t node, qel_core::tree::GestureKind kind);
bool gesture_attached(GtkWidget* widget, qel_core::tree::GestureKind kind);

// Sets the focusable flags; turned on the first time, a widget other than a drawing area also reports its focus and
// the navigation keys (arrows, bare digits) its node takes, and takes the focus when pressed.
void set_node_focusable(GtkWidget* widget, uint64_t node, bool on);

// A scrolled window pulled past its top edge begins a refresh: "pullrefresh:begin" with an empty text and the value
// as its number goes to the node, on idle after the pull, once per overshoot. Other edges and other widgets report
// nothing. Enabled again, the window reports to the later node and value.
void enable_pull_to_refresh(GtkWidget* widget, uint64_t node, uint64_t value);

// Scrolls a scrolled window so the rectangle of its content shows (its leading edge when it is larger than the page),
// gliding there when `animate` is set; other widgets are left alone. A later request takes over from a glide still
// under way.
void scroll_rect_into_view(GtkWidget* widget, double x, double y, double width, double height, bool animate = false);

// The rotation accumulated since a gesture began, from GTK's angle deltas.
struct RotationUnwrap {
    double last { 0 };
    double total { 0 };
    double step(double angle_delta);
};

// The reported deltas of a scroll, none when it is passed on.
std::optional<std::pair<double, double>> scroll_delta(double dx, double dy, bool wheel, bool pass_vertical);

} // namespace qel_toolkit_gtk
