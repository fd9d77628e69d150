// Whether a proposed child list only reorders a node's children: every child kept, none added, none twice. A node
// tree refuses any other list, which would leave children whose parent no longer lists them.
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <algorithm>
#include <vector>

namespace qel_core::tree {

inline bool is_reordering(const std::vector<NodeId>& current, const std::vector<NodeId>& proposed)
{
    return current.size() == proposed.size() && std::is_permutation(current.begin(), current.end(), proposed.begin());
}

} // namespace qel_core::tree
