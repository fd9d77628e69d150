// The event pump: toolkit callbacks never call handlers; they deliver native events, which the pump drains in order
// of arrival, routing a few kinds to the core modules and all others to the handlers of the target node inside one
// reactive batch per event. A panic of a handler is contained here and the application continues.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"

#include <optional>
#include <string_view>

namespace qel_core::tree {

inline constexpr std::string_view pump_log_target = "qel_core::tree";

// Queues the event (after showing it to the observer) and pumps now when the tree is free, else marks the tree dirty
// so that the access holding it pumps when it ends. Does not flush deferred work.
void deliver_native_event(uint64_t target, EventPayload payload);
// Whether an event delivered now would be handled at once: the tree is free and no pump is under way. Otherwise it
// waits for the end of the access holding the tree, or for the pump already running.
bool delivery_pumps_now();
// The backend's entry: row indexes aimed at a list node become row keys first.
void deliver_backend_event(uint64_t target, EventPayload payload);
void run_tree_pump();
// The earliest queued gained-focus event of another target, taken out of the queue.
std::optional<NativeEvent> take_queued_event(uint64_t target);
void clear_native_events();
// Calls the node's handlers (and, for keys and focus, those of its wrapper ancestors) in one batch.
void dispatch_node_event(uint64_t target, const EventPayload& payload);

// A window's own key handling, which a key pressed in the window reaches before the focused node does (the window's
// shortcuts, say); answers whether it took the key. The toolkit installs it; without one a window takes no keys.
using WindowKeys = qel::SharedFn<bool(uint64_t target, const event::Key& key)>;
void install_window_keys(WindowKeys window_keys);
// A key pressed on a node as the toolkit presses one: the node's window first and, when the window does not take it,
// the node's handlers and its wrappers'. Runs the window's handling outside any tree access, so that its shortcuts may
// change the tree.
void press_key(uint64_t target, event::Key key);

// Registers a waiting request for an image or PDF export result; a result with no waiting request is dropped.
void await_image_export(uint64_t request_id, std::move_only_function<void(event::ImageExported)> waiter);
void await_pdf_export(uint64_t request_id, std::move_only_function<void(event::PdfExported)> waiter);

} // namespace qel_core::tree
