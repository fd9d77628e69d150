#include "qel_pieces/kinds/conditional.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <memory>

namespace qel_pieces {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;
using qel_reactive::NodeKey;

namespace {

struct DynamicPiece {
    ConditionalProps props;
    NodeId node;
    NodeKey build_owner;
    // The owner of the content shown now; none while nothing is shown.
    std::optional<NodeKey> content_owner;
    // None until the effect's first run.
    std::optional<bool> last_condition;
};

// Disposes and removes what is shown, then builds the content for `value` under a new child of the build owner.
void swap_content(DynamicPiece& piece, bool value)
{
    if (!tree::tree_contains(piece.node))
        return;
    if (std::optional<NodeKey> previous = std::exchange(piece.content_owner, std::nullopt)) {
        qel_reactive::dispose_owner(*previous);
        while (tree::tree_child_count(piece.node) != 0) {
            std::optional<NodeId> child = tree::tree_first_child(piece.node);
            if (!child)
                break;
            tree::tree_remove_node(*child);
        }
    }
    std::optional<qel::SharedFn<PieceBox()>> chosen = value ? std::optional(piece.props.content) : piece.props.fallback;
    if (!chosen)
        return;
    NodeKey owner = qel_reactive::create_child_owner_of(piece.build_owner);
    qel_reactive::with_owner(owner, [&] {
        // A callable that answers no piece shows nothing.
        if (PieceBox content = (*chosen)())
            build_piece(std::move(content), piece.node);
    });
    piece.content_owner = owner;
}

} // namespace

NodeId kind_build(ConditionalProps props, NodeId parent)
{
    tree::LayoutParams options;
    options.transparent = true;
    NodeId node = tree::with_tree_op_layout(
        parent, std::make_shared<layout::PassThroughLayout>(layout::PassThrough::Plain), options, 0);
    auto piece = std::make_shared<DynamicPiece>(
        DynamicPiece { std::move(props), node, qel_reactive::current_owner(), std::nullopt, std::nullopt });
    // Read untracked, so that an enclosing effect does not start depending on the condition.
    bool value = qel_reactive::untrack([&] { return piece->props.condition(); });
    swap_content(*piece, value);
    qel_reactive::create_effect(
        [piece] {
            bool next = piece->props.condition();
            std::optional<bool> previous = std::exchange(piece->last_condition, next);
            // The first run only records the value: the content the build chose stays.
            if (!previous || *previous == next)
                return;
            qel_reactive::untrack([&] { swap_content(*piece, next); });
        },
        1);
    return node;
}

} // namespace qel_pieces
