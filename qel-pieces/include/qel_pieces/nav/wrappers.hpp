// Small builds the navigation unit supplies to the settings surfaces and list rows: one piece in a vertically
// scrolling "qel.scroll" node, a card holding a padded stack of children, and a row of two pieces, a spacer and a
// label. Each creates its nodes through the tree and keeps no state of its own; a piece that must build inside the
// toolbar scope it was set up in goes through `build_in_captured_scope`. Never calls the toolkit.
#pragma once

#include "qel_pieces/piece.hpp"

#include <vector>

namespace qel_pieces::nav {

// Spacing between the children of a padded stack, and the padding around them.
inline constexpr double padded_stack_spacing = 10;
inline constexpr double padded_stack_padding = 14;

// A "qel.scroll" node (scroll props 0) under the parent with the content mounted inside; answers the scroll node.
NodeId scroll_wrap(PieceBox content, NodeId parent);

// A card ("qel.container") whose one child, a vertical stack of the children 10 apart, sits 14 inside it on every
// side. The card takes the proposed width (or its child's, when wider) and its child's height. Answers the card.
NodeId padded_stack_container(std::vector<PieceBox> children, NodeId parent);

// Builds under the parent, in order: the first piece, the second (a label pair, for instance), a spacer and the label.
void children_four_build(PieceBox first, PieceBox second, PieceBox label, NodeId parent);

} // namespace qel_pieces::nav
