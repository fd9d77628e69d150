// What a drop target gives the tree: the MIME types it accepts and two callables the toolkit consults while
// something is dragged over the node and when it is dropped. The tree declares the record; its fields are settled
// here, by the piece that fills it. A drag source's provider answers its transfer boxed in the event data.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_spec/transfer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qel_core::tree {

struct DropSpec {
    std::vector<std::string> accepted_types;
    // The drop action for what hovers: 0 none, 2 move.
    qel::SharedFn<uint8_t(const qel_spec::TransferPayload&)> hover;
    // Whether the drop was handled.
    qel::SharedFn<bool(qel_spec::TransferPayload)> drop;
};

} // namespace qel_core::tree

namespace qel_pieces {

inline constexpr uint8_t drop_action_none = 0;
inline constexpr uint8_t drop_action_move = 2;

// The transfer a drag-source provider answers, as it travels in `EventData`; null when there is nothing to drag.
inline const qel_spec::TransferPayload* transfer_of(const qel_core::tree::EventData& data)
{
    return data ? data->downcast<qel_spec::TransferPayload>() : nullptr;
}

} // namespace qel_pieces
