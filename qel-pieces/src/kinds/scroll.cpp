#include "qel_pieces/kinds/scroll.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"

namespace qel_pieces {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

NodeId scroll_node(NodeId parent, Axis axis, bool expand_vertically)
{
    tree::ScrollProps props { uint8_t(axis) };
    tree::LayoutParams options;
    options.fills_width = true;
    options.fills_height = expand_vertically;
    return tree::build_kind<tree::kinds::Scroll>(
        parent, props, std::make_shared<layout::ScrollLayout>(axis), options, 1);
}

NodeId flow_container_node(NodeId parent, double spacing, double line_spacing, CrossAlignment alignment, bool uniform)
{
    return container_node(parent, std::make_shared<layout::FlowLayout>(spacing, line_spacing, alignment, uniform));
}

void scroll_request_effect(ScrollRequest request, NodeId node)
{
    qel_reactive::create_effect(
        [request = std::move(request), node, first_run = true]() mutable {
            std::optional<ScrollTarget> target = request->get();
            // The first run only subscribes: a target set before the piece existed is not acted on.
            if (std::exchange(first_run, false) || !target)
                return;
            qel_reactive::untrack([&] {
                qel_reactive::post_to_main([node, target = std::move(*target)] { tree::tree_scroll_to(node, target); });
                // Reset, so that the same target asked again scrolls again; the re-run this causes finds none.
                request->set(std::nullopt);
            });
        },
        1);
}

} // namespace qel_pieces
