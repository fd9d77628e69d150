// The canvas ("qel.canvas"): a node whose drawing commands come from a draw closure. The canvas redraws when a value
// its closure read changes and when the node is resized, and hands the tree a new list only when it differs from the
// last one handed over. The shape piece is such a canvas drawing `draw_shape`; a tap calls its tap handler only
// inside the shape (mapped back through the shape's transform), and every drag event reaches its drag handler. Also
// the callable slots of a plain canvas record. Each gesture is requested only together with its handler.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/kinds/drawing.hpp"
#include "qel_pieces/kinds/shapes.hpp"
#include "qel_pieces/piece_record.hpp"

#include <optional>

namespace qel_pieces {

// What a drag handler receives: the pointer, its offset from where the drag began, and the gesture's phase.
using DragRecord = qel_core::tree::event::Drag;

template<typename Self> struct CanvasMethods {
    template<typename F> Self on_shape_tap(F handler) &&
    {
        self().props.tap_handler = qel::SharedFn<void()>(std::move(handler));
        return std::move(self());
    }
    template<typename F> Self on_drag(F handler) &&
    {
        self().props.drag_handler = qel::SharedFn<void(const DragRecord&)>(std::move(handler));
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct CanvasProps {
    std::optional<qel::SharedFn<void()>> tap_handler;
    std::optional<qel::SharedFn<void(const DragRecord&)>> drag_handler;

    template<typename Self> using record_methods = CanvasMethods<Self>;
};

// Appends commands for the canvas rectangle (x 0, y 0, the node's size; 0 by 0 before the first layout).
using DrawFn = qel::SharedFn<void(DrawList& list, Rect canvas)>;

// A canvas under the parent, drawn at once and then by an effect of the current owner.
NodeId build_canvas(NodeId parent, DrawFn draw, qel_core::tree::LayoutParams options);

// The shape piece: a canvas that expands both ways and draws the style.
NodeId canvas_build(NodeId parent, ShapeProps props);
inline NodeId kind_build(ShapeProps props, NodeId parent)
{
    return canvas_build(parent, std::move(props));
}

} // namespace qel_pieces
