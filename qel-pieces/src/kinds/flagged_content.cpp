#include "qel_pieces/kinds/flagged_content.hpp"

#include "leaf_support.hpp"

namespace qel_pieces {

NodeId flagged_content_build(FlaggedContent flagged, NodeId parent)
{
    NodeId node = build_piece(std::move(flagged.content), parent);
    qel_reactive::watch([condition = std::move(flagged.condition),
                            suppressed = flagged.suppressed] { return condition() && !suppressed; },
        [node](bool value) { leaf::push(node, value, leaf::relayout_node); });
    return node;
}

} // namespace qel_pieces
