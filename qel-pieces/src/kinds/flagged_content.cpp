#include "qel_pieces/kinds/flagged_content.hpp"

#include "leaf_support.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;

NodeId flagged_content_build(FlaggedContent flagged, NodeId parent)
{
    NodeId node = build_piece(std::move(flagged.content), parent);
    qel_reactive::watch([condition = std::move(flagged.condition),
                            suppressed = flagged.suppressed] { return condition() && !suppressed; },
        // The content's kind is the caller's: whichever it is, it takes the flag as a bool.
        [node](bool value) {
            qel_reactive::untrack([&] { tree::tree_set_value(node, qel::ErasedBox::of(value), leaf::relayout_node); });
        });
    return node;
}

} // namespace qel_pieces
