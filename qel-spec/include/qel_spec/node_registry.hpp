// Per-thread registries keyed by node id that pieces and the toolkit backend share: nodes whose pieces take key
// events, nodes that take text input, and the hooks run before a native window is destroyed. Interface-thread
// state under borrow flags; a conflicting borrow is a programming error.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_spec/node_id.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_spec {

// An opaque native window handed through from the toolkit backend.
using NativeWindow = void*;
using WindowTeardownHook = qel::SharedFn<void(NativeWindow)>;

void mark_key_node(NodeId id);
bool is_key_node(NodeId id);
// A node that takes text input as well as keys (a text-taking canvas).
void mark_text_input_node(NodeId id);
// False while any modifier is held; otherwise whether a key node takes "Escape", "ArrowDown" or "ArrowUp".
bool accepts_navigation_key(NodeId id, std::string_view key, uint32_t modifiers);
bool spec_sets_contain(NodeId id);
void forget_node(NodeId id);

void add_window_teardown_hook(WindowTeardownHook hook);
// Calls every hook registered before the call, in order; hooks added meanwhile wait for the next run.
void run_window_teardown_hooks(NativeWindow window);

// TMPDIR when set, else "/tmp".
std::string output_base_dir();

} // namespace qel_spec
