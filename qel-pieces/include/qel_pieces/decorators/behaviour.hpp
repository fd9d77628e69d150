// Event and behaviour decorators: taps, pointer hover, keys, a focus binding in both directions, a back handler, and
// five requests to the native widget (whether it takes the focus, and from a click, small and round, the destructive
// style, no frame).
// None adds a node: each builds the wrapped piece where it is, works on the node that piece answers and answers it.
// Handlers, effects and the back registration belong to the owner current at the build and end with it.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qel_pieces {

// The point of the tap, in the node's coordinates.
using TapHandler = std::move_only_function<void(double x, double y)>;
using KeyHandler = std::move_only_function<void(const qel_core::tree::event::Key& key)>;

struct TapDecorator final : Decorator {
    TapHandler handler;
    explicit TapDecorator(TapHandler handler)
        : handler(std::move(handler))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// Receives true while the pointer is over the node, false once it leaves.
struct HoverDecorator final : Decorator {
    qel_reactive::Signal<bool> hovered;
    explicit HoverDecorator(qel_reactive::Signal<bool> hovered)
        : hovered(hovered)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct KeyDecorator final : Decorator {
    KeyHandler handler;
    explicit KeyDecorator(KeyHandler handler)
        : handler(std::move(handler))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// Registered for the parent node: its enclosing navigation asks it first.
struct BackHandlerDecorator final : Decorator {
    qel::SharedFn<bool()> can_go_back;
    qel::SharedFn<void()> go_back;
    BackHandlerDecorator(qel::SharedFn<bool()> can_go_back, qel::SharedFn<void()> go_back)
        : can_go_back(std::move(can_go_back))
        , go_back(std::move(go_back))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// The wanted focus moves the keyboard focus (through the main loop, never inside a flush); the node's actual focus is
// reported back to `focus_changed`.
struct FocusBindingDecorator final : Decorator {
    qel::SharedFn<bool()> wanted_focus;
    qel::SharedFn<void(bool)> focus_changed;
    FocusBindingDecorator(qel::SharedFn<bool()> wanted_focus, qel::SharedFn<void(bool)> focus_changed)
        : wanted_focus(std::move(wanted_focus))
        , focus_changed(std::move(focus_changed))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// Whether the node's native view takes the keyboard focus at all, from the keys or from a click.
struct FocusableDecorator final : Decorator {
    bool focusable { true };
    explicit FocusableDecorator(bool focusable)
        : focusable(focusable)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// Whether a click on the node's native view gives it the keyboard focus (the keys can still move the focus there).
struct FocusOnClickDecorator final : Decorator {
    bool flag { true };
    explicit FocusOnClickDecorator(bool flag)
        : flag(flag)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// A small round button: the theme's least size and padding give way to the frame the piece is given, and its picture is
// drawn at 16 pixels (a close button on a card or a tab, say).
struct CompactDecorator final : Decorator {
    PieceBox wrap(PieceBox inner) && override;
};

struct DestructiveDecorator final : Decorator {
    uint8_t flag { 0 };
    explicit DestructiveDecorator(uint8_t flag)
        : flag(flag)
    { }
    bool destructive() const { return flag == 1; }
    PieceBox wrap(PieceBox inner) && override;
};

struct FramelessDecorator final : Decorator {
    PieceBox wrap(PieceBox inner) && override;
};

// The toolkit applies it as a node value.
using qel_core::tree::WidgetTweak;

NodeId decorated_build(TapDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(HoverDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(KeyDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(BackHandlerDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(FocusBindingDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(FocusableDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(FocusOnClickDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(CompactDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(DestructiveDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(FramelessDecorator decorator, PieceBox inner, NodeId parent);

} // namespace qel_pieces
