// What the toolkit follows in every window's frames: work that keys started, held back until the frame that shows the
// keys has been drawn (the reactive runtime's key frame hook), work held for the next frame a window draws, frames
// hurried for changes a user waits for, the heap handed back once drawing stops, and the frame trace's hooks.
#pragma once

#include <functional>

typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GtkWidget GtkWidget;

namespace qel_toolkit_gtk {

// Calls `watch` with every top-level window once it is realized (it has a frame clock then), those realized already
// included, and again when a window is realized anew.
void on_each_realized_window(std::function<void(GtkWidget*)> watch);

// Makes the clock's next frame due now. GTK 4.8 paces a clock that no compositor paces with a timer due a refresh
// interval after the frame before, often the frame of the key that started the change: the change would wait for it.
// A clock that waits for its compositor is left alone, and so is the frame after a hurried one that began less than
// half a refresh interval before, so that a change made over and over draws at most twice the refresh rate.
void hurry_frame(GdkFrameClock* clock);

// Frames take and free large buffers (window-sized pixels with cairo, images), which the program keeps in its heap for
// the next frame: once no window has drawn for half a second, the heap's free pages go back to the system. Once per
// process.
void trim_heap_when_drawing_stops();

// Installs the key frame hook into the reactive runtime and the next-frame hook into the frame tables, and follows the
// keys and frames of every window; once per process, after GTK is initialised.
void install_key_frames();

} // namespace qel_toolkit_gtk
