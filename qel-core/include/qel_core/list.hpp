// The guard records of list nodes, consulted by the list commands.
#pragma once

#include "qel_core/core_state.hpp"

namespace qel_core::list {

// Answers the record it replaced; the caller releases it.
std::shared_ptr<void> list_guard_register(NodeId node, std::shared_ptr<void> guard);
std::shared_ptr<void> list_guard_lookup(NodeId node);

} // namespace qel_core::list
