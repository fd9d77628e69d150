// Named background threads: every thread of the facilities here is created the same way and detached at once.
#pragma once

#include <functional>
#include <string_view>

namespace qel_async {

// Starts a detached thread named `name` (cut to the 15 bytes the system allows) running `body`. Answers false when
// the thread cannot be created; the body is then dropped unrun. A failure escaping the body is logged, not rethrown.
bool spawn_detached(std::string_view name, std::move_only_function<void()> body);

} // namespace qel_async
