// The handlers through which keys, committed text and drags reach the framework from canvases, text-entry controls
// and drag sources that carry framework transfers, and the calls that attach them to a widget. Handlers only decide,
// dispatch through `toolkit_dispatch_event` and answer; they never hold a borrow across a dispatch, and a failure in a
// key handler lets the key proceed (the signal helper's guard answers its fallback).
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_spec/transfer.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel_toolkit_gtk {

// Escape and the up and down arrows (keypad ones too) of a text field go to its node when no modifier is held and
// the node takes them; true when taken. Every other key proceeds to the entry.
bool text_field_key_pressed(uint64_t node, guint keyval, GdkModifierType state);
// A capture-phase key controller on the text field's entry that calls `text_field_key_pressed`, so the entry does not
// see the keys its node takes.
void attach_text_field_keys(GtkWidget* entry, uint64_t node);

// A pressed key on a canvas, with the event's state masked by `key_state_mask`: true when the key is taken. A node
// that takes text gives the event to the input method first (`im` and `event` may be null), then sends the key's
// description; other key nodes send arrows and bare digits only.
bool canvas_key_pressed(uint64_t node, GtkIMContext* im, GdkEvent* event, guint keyval, GdkModifierType state);
// Text the canvas's input method committed: a key named after the text when it is one character, else unnamed.
void canvas_text_committed(uint64_t node, std::string_view text);
bool canvas_takes_text(uint64_t node);
// The input controllers of a canvas, after its focus reports: a press focuses it; an input method with the canvas
// as client commits to `canvas_text_committed` and has the focus while the canvas has it and takes text; keys go to
// `canvas_key_pressed`. Makes the canvas focusable.
void attach_canvas_input(GtkWidget* canvas, uint64_t node);

// Return or keypad Enter without Shift submits the control's node and is taken; every other key proceeds.
bool control_key_pressed(uint64_t node, guint keyval, GdkModifierType state);
// A capture-phase key controller on a text-entry control's editing widget that calls `control_key_pressed`.
void attach_control_keys(GtkWidget* widget, uint64_t node);

// The drag icon: a paintable showing the widget, held at the pointer's place in it.
void drag_icon_from_widget(GtkDragSource* source, GtkWidget* widget, double x, double y);
// The framework's transfer under the pointer of a drag start, or none when nothing is to be dragged there.
using TransferSource = qel::SharedFn<std::optional<qel_spec::TransferPayload>(double x, double y)>;
// The content of a drag: the encoded transfer first, then the first item's representations in its order; none when
// there is no transfer or it cannot be encoded (no drag starts). The icon shows the source's widget.
GdkContentProvider* transfer_drag_prepare(GtkDragSource* source, const TransferSource& transfer, double x, double y);
// A copy drag source on the widget whose "prepare" goes to `transfer_drag_prepare`.
void attach_transfer_drag_source(GtkWidget* widget, TransferSource transfer);

} // namespace qel_toolkit_gtk
