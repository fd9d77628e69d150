// A window's own key handling: handlers that see every key pressed in the window before its focused widget does (an
// application's window shortcuts), reached by real key presses and by keys the framework presses on a node alike, so
// that a script's Ctrl+T does what the keyboard's does. Never types into a widget.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"

#include <cstdint>

struct _GtkWidget;

namespace qel_toolkit_gtk {

// Answers whether it took the key; a key taken goes no further.
using WindowKeyHandler = qel::SharedFn<bool(const qel_core::tree::event::Key& key)>;

// Adds a handler to the window's key handling, after those it has; the first one added gives the window a key
// controller in the capture phase.
void add_window_key_handler(_GtkWidget* window, WindowKeyHandler handler);
// Offers the key to the window's handlers in the order they were added; true when one took it.
bool window_takes_key(_GtkWidget* window, const qel_core::tree::event::Key& key);
// The framework's window key handling (`install_window_keys`): offers the key to the window of the node's widget.
bool offer_key_to_window(uint64_t target, const qel_core::tree::event::Key& key);

} // namespace qel_toolkit_gtk
