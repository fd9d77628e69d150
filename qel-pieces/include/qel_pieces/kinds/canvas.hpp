// The canvas's callable slots ("qel.canvas"): a tap handler run for taps inside the drawn shape and a drag handler
// run for every drag event, as delivered. The shape, its transform and the drawing belong with the canvas piece; its
// build installs each gesture only together with its handler.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/piece_record.hpp"

#include <optional>

namespace qel_pieces {

// What a drag handler receives: the pointer, its offset from where the drag began, and the phase (0 begin, 1 move,
// 2 end).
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

} // namespace qel_pieces
