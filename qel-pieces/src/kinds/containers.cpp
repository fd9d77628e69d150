/*
 * Builds boxed pieces under a parent and creates the plain container nodes behind stacks and
 * overlays, which differ just in the layout object passed to container_node.
 */
#include "qel_pieces/kinds/containers.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/typed_ops.hpp"

namespace qel_pieces {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

void build_boxed_list(std::vector<PieceBox> list, NodeId parent)
{
    // Each box is moved out in list order, so the pieces are spent after this loop.
    for (PieceBox& piece : list)
        build_piece(std::move(piece), parent);
}

NodeId build_boxed(PieceBox piece, NodeId parent)
{
    return build_piece(std::move(piece), parent);
}

NodeId container_node(NodeId parent, tree::NodeLayoutRef layout)
{
    tree::ContainerProps surface { std::nullopt, 0, false, SurfaceStyle::None };
    return tree::build_kind<tree::kinds::Container>(parent, surface, std::move(layout), tree::LayoutParams {}, 0);
}

NodeId stack_container_node(NodeId parent, double spacing, CrossAlignment alignment, Axis axis)
{
    return container_node(parent, std::make_shared<layout::StackLayout>(spacing, alignment, axis));
}

NodeId overlay_container_node(NodeId parent, Alignment alignment)
{
    return container_node(parent, std::make_shared<layout::OverlayLayout>(false, alignment));
}

// Creates a child owner and provides it a shared cell that starts at 0. Content must be built
// under the returned owner to find the cell in its context.
qel_reactive::NodeKey scoped_container_owner()
{
    auto cell = std::make_shared<uint64_t>(0);
    qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
    qel_reactive::context_provide(owner, ScopedContainerCell { std::move(cell) });
    return owner;
}

} // namespace qel_pieces
