// Process-wide cells reachable from any thread: the pending-URL mailbox with its waker, the panic-reset hook that
// toolkit callback guards call after containing a panic, and the resource-bundle reader. The hooks are set once;
// a later installation changes nothing. No lock is ever held while a hook runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_spec {

using PlainHook = void (*)();
using ResourceReader = std::optional<std::vector<uint8_t>> (*)(std::string_view name);

void set_pending_url_waker(PlainHook waker);
// Replaces any waiting URL, then calls the waker (outside the lock) when one is installed.
void set_pending_url(std::string_view url);
std::optional<std::string> take_pending_url();
std::optional<std::string> peek_pending_url();

void set_panic_reset_hook(PlainHook hook);
PlainHook panic_reset_hook();

void set_resource_reader(ResourceReader reader);
ResourceReader resource_reader();

} // namespace qel_spec
