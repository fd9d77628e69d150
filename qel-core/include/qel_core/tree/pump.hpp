// The event pump: toolkit callbacks never call handlers; they deliver native events, which the pump drains in order
// of arrival, routing a few kinds to the core modules and all others to the handlers of the target node inside one
// reactive batch per event. A panic of a handler is contained here and the application continues.
#pragma once

#include "qel_core/tree/native_event.hpp"

#include <optional>
#include <string_view>

namespace qel_core::tree {

inline constexpr std::string_view pump_log_target = "qel_core::tree";

// Queues the event (after showing it to the observer) and pumps now when the tree is free, else marks the tree dirty
// so that the access holding it pumps when it ends. Does not flush deferred work.
void deliver_native_event(uint64_t target, EventPayload payload);
// The backend's entry: row indexes aimed at a list node become row keys first.
void deliver_backend_event(uint64_t target, EventPayload payload);
void run_tree_pump();
// The earliest queued gained-focus event of another target, taken out of the queue.
std::optional<NativeEvent> take_queued_event(uint64_t target);
void clear_native_events();
// Calls the node's handlers (and, for keys and focus, those of its wrapper ancestors) in one batch.
void dispatch_node_event(uint64_t target, const EventPayload& payload);

// Registers a waiting request for an image or PDF export result; a result with no waiting request is dropped.
void await_image_export(uint64_t request_id, std::move_only_function<void(event::ImageExported)> waiter);
void await_pdf_export(uint64_t request_id, std::move_only_function<void(event::PdfExported)> waiter);

} // namespace qel_core::tree
