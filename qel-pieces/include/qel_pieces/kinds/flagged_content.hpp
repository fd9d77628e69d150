// A piece built into its parent with a flag kept on its node: the condition's value (false while suppressed), pushed
// as a plain boolean at the first run and then on every change. What the flag does is the toolkit's business, by the
// kind of the content's node (a navigation shows or hides one of its parts with it).
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece.hpp"

namespace qel_pieces {

struct FlaggedContent {
    PieceBox content;
    qel::SharedFn<bool()> condition;
    bool suppressed { false };
};

NodeId flagged_content_build(FlaggedContent flagged, NodeId parent);
inline NodeId kind_build(FlaggedContent flagged, NodeId parent)
{
    return flagged_content_build(std::move(flagged), parent);
}

} // namespace qel_pieces
