// URLs opened from outside the interface (open requests, QEL_OPEN_URL, the automation harness, launcher shortcuts):
// a process-wide queue that any thread may fill, drained on the interface thread, where each URL is offered to the
// application's URL handlers, newest first, and otherwise opened as a route through the pending-URL mailbox.
#pragma once

#include "qel_base/shared_fn.hpp"

#include <string_view>

namespace qel_core {

using UrlHandler = qel::SharedFn<bool(std::string_view url)>;

} // namespace qel_core

namespace qel_core::urls {

inline constexpr std::string_view log_target = "qel_core";

// Any thread. Empty URLs are ignored; a drain is posted when the main poster is installed.
void open_url_from_outside(std::string_view url);
// Interface thread: offers every queued URL in arrival order.
void drain_opened_urls();
// Registers the handler for the current owner (removed when the owner is disposed) and posts a drain.
void on_open_url(UrlHandler handler);
size_t queued_url_count();

} // namespace qel_core::urls
