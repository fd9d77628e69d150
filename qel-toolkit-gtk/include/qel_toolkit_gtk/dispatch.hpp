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

} // namespace qel_toolkit_gtk
