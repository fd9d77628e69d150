// Keys of the reactive arenas and the creation sites that the runtime's messages name.
#pragma once

#include "qel_base/slot_map.hpp"

#include <source_location>
#include <string>

namespace qel_reactive {

// Names a node or an owner: (version, index). The null key (version 1, index 0xFFFFFFFF) is the parent of every root
// owner; a key of version 0 names nothing and marks an untracked entry of the observer stack.
using NodeKey = qel::SlotKey;

inline constexpr NodeKey null_key = NodeKey::null();
inline constexpr NodeKey no_observer = NodeKey { 0, 0 };

using SourceLocation = std::source_location;

// "file:line:column", as every message of the runtime writes a creation site.
std::string format_location(const SourceLocation& location);

} // namespace qel_reactive
