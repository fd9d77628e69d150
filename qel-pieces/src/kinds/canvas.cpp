#include "qel_pieces/kinds/canvas.hpp"

#include "leaf_support.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"

#include <cmath>

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// The canvas rectangle of the node as it was last laid out.
Rect canvas_rect(NodeId node)
{
    std::optional<tree::Rect> frame = tree::tree_node_frame(node);
    if (!frame)
        return {};
    return { 0, 0, frame->width, frame->height };
}

// A tap at (x, y) hits the shape when the point, mapped back through the shape's transform, lies inside it. The hit box
// is the drawn box without the stroke's half, so the stroke's outer half counts as inside.
bool tap_hits_shape(const ShapeStyle& style, NodeId node, double x, double y)
{
    std::optional<tree::Rect> frame = tree::tree_node_frame(node);
    if (!frame)
        return false;
    Rect area { 0, 0, frame->width, frame->height };
    if (style.placement) {
        area.x += style.placement->x * frame->width;
        area.y += style.placement->y * frame->height;
        area.width *= style.placement->width;
        area.height *= style.placement->height;
    }
    return qel_reactive::untrack([&] {
        double inset = style.inset.get();
        Rect inner { area.x + inset, area.y + inset, std::max(area.width - 2 * inset, 0.0),
            std::max(area.height - 2 * inset, 0.0) };
        qel_spec::draw::Transform t = shape_transform(
            inner, style.rotation.get(), style.scale.get(), style.offset_x.get(), style.offset_y.get());
        double det = t.a * t.d - t.c * t.b;
        double px = x;
        double py = y;
        // A collapsed transform (scale 0) cannot be undone: the point is tested as it is.
        if (std::fabs(det) >= 1e-12) {
            double qx = x - t.e;
            double qy = y - t.f;
            px = (t.d * qx - t.c * qy) / det;
            py = (t.a * qy - t.b * qx) / det;
        }
        return shape_contains(style.shape.get(), inner, px, py);
    });
}

} // namespace

NodeId build_canvas(NodeId parent, DrawFn draw, tree::LayoutParams options)
{
    DrawList empty;
    NodeId node = tree::build_kind_named<tree::kinds::Canvas>(parent, empty, options);
    qel_reactive::Signal<uint64_t> tick = qel_reactive::create_stored_signal();
    attach_node_handler(node, [tick](tree::NodeEventValue& payload) {
        if (std::holds_alternative<event::Resize>(payload))
            qel_reactive::notify_node_changed(tick.key());
    });
    // The first run draws (usually into 0 by 0, before any layout) and always hands its list over.
    qel_reactive::create_effect(
        [tick, node, draw = std::move(draw), cache = std::optional<DrawList>()]() mutable {
            tick.get();
            Rect canvas = qel_reactive::untrack([&] { return canvas_rect(node); });
            DrawList list;
            draw(list, canvas);
            if (cache && cache->size() == list.size() && commands_equal(*cache, list))
                return;
            qel_reactive::untrack([&] { tree::tree_set_drawing(node, std::make_shared<tree::DrawingCommands>(list)); });
            cache = std::move(list);
        },
        0);
    return node;
}

NodeId canvas_build(NodeId parent, ShapeProps props)
{
    auto style = std::make_shared<const ShapeStyle>(props.style);
    NodeId node = build_canvas(
        parent, [style](DrawList& list, Rect canvas) { draw_shape(*style, list, canvas); },
        leaf::layout_options({ .horizontally = true, .vertically = true }));
    if (props.on_tap) {
        tree::tree_enable_gesture(node, tree::GestureKind::Tap);
        attach_node_handler(node, [style, node, on_tap = *props.on_tap](tree::NodeEventValue& payload) {
            if (auto* tap = std::get_if<event::Tap>(&payload); tap && tap_hits_shape(*style, node, tap->x, tap->y))
                on_tap();
        });
    }
    if (props.on_drag) {
        tree::tree_enable_gesture(node, tree::GestureKind::Drag);
        attach_node_handler(node, [on_drag = *props.on_drag](tree::NodeEventValue& payload) {
            if (auto* drag = std::get_if<event::Drag>(&payload))
                on_drag(*drag);
        });
    }
    return node;
}

} // namespace qel_pieces
