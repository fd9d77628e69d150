// What a drop target gives the tree: the MIME types it accepts and two callables the toolkit consults while
// something is dragged over the node and when it is dropped. The pieces fill it, the toolkit calls it; plain data.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_spec/transfer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qel_core::tree {

// What a drop over a node would do.
enum class DropAction : uint8_t {
    NoDrop = 0,
    Move = 2,
};

struct DropSpec {
    std::vector<std::string> accepted_types;
    // The drop action for what hovers.
    qel::SharedFn<DropAction(const qel_spec::TransferPayload&)> hover;
    // Whether the drop was handled.
    qel::SharedFn<bool(qel_spec::TransferPayload)> drop;
};

} // namespace qel_core::tree
