// Ambient per-thread values that the core caches: the text direction from the environment and the numbers recorded
// per node.
#pragma once

#include "qel_core/core_state.hpp"

#include <string_view>

namespace qel_core::ambient {

// Whether a language tag is written right to left (by its primary language, or an Arabic or Hebrew script subtag).
bool is_rtl_language(std::string_view tag);
// Read from QEL_LOCALE once per thread: 1 right to left, 0 otherwise.
uint8_t locale_rtl_cached();
// Replaces the node's recorded number.
void set_node_number(NodeId node, double value);
std::vector<std::pair<double, NodeId>> node_numbers_snapshot();

// The window's ambient signals, created under the root owner on first use: width and height class (255: not yet
// known), a flag, and the safe-area top inset from QEL_SAFE_AREA_TOP.
AmbientRecord ambient_for_window(NodeId root);
void ambient_add_override(NodeId window);
void ambient_remove_overrides(NodeId window);

} // namespace qel_core::ambient
