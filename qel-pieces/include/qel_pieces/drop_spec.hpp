// The pieces' side of dragging and dropping: the drop target's record lives in the tree's records; a drag source's
// provider answers its transfer boxed in the event data.
#pragma once

#include "qel_core/tree/drop_spec.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_spec/transfer.hpp"

namespace qel_pieces {

using qel_core::tree::DropAction;

// The transfer a drag-source provider answers, as it travels in `EventData`; null when there is nothing to drag.
inline const qel_spec::TransferPayload* transfer_of(const qel_core::tree::EventData& data)
{
    return data ? data->downcast<qel_spec::TransferPayload>() : nullptr;
}

} // namespace qel_pieces
