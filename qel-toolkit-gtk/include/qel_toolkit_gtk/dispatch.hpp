// Event delivery from widgets to the framework: every widget callback builds one event and hands it, with its node
// word, to `toolkit_dispatch_event`, which calls the one handler the core installed. No borrow is held during the
// call, so a handler may dispatch again or replace itself.
#pragma once

#include "qel_core/tree/native_event.hpp"

#include <cstdint>
#include <functional>

namespace qel_toolkit_gtk {

using EventHandler = std::move_only_function<void(uint64_t node, qel_core::tree::EventPayload event)>;

// Replaces (and releases) the installed handler. A handler slot in use at that moment is a programming error.
void toolkit_set_event_handler(EventHandler handler);
void toolkit_clear_event_handler();
bool toolkit_has_event_handler();
// Drops the event when no handler is installed.
void toolkit_dispatch_event(uint64_t node, qel_core::tree::EventPayload event);
// For focus reports, which GTK emits in the middle of moving the focus: GTK 4.8 holds the widget taking the focus
// without a reference and walks its parents afterwards, so a handler that rebuilds widgets there (an edit that ends
// with its focus) can free that widget and leave GTK looping on a parent chain that no longer reaches the window. A
// report that would be handled at once is dispatched, with `before` run just ahead of it, once the focus has moved,
// ahead of the next input event and frame, in the order GTK gave; one that would only queue is dispatched now.
void toolkit_dispatch_after_focus_change(
    uint64_t node, qel_core::tree::EventPayload event, std::move_only_function<void()> before = {});

} // namespace qel_toolkit_gtk
