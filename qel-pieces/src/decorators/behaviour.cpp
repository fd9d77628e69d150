#include "qel_pieces/decorators/behaviour.hpp"

#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/back_handler.hpp"
#include "qel_pieces/decorated.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_spec/node_registry.hpp"

#include <memory>

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// Asks the toolkit for the tweak when the node has a widget; the node is marked tweaked (so a later rebuild of its
// widget as another class is reported) and dirty either way.
void tweak_widget(NodeId node, std::optional<WidgetTweak> tweak)
{
    if (tweak && tree::tree_native_view(node))
        tree::send_tweak(node, std::move(*tweak), 0);
    tree::tree_mark_tweaked(node);
    tree::tree_invalidate(node);
}

} // namespace

PieceBox TapDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox HoverDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox KeyDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox BackHandlerDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox FocusBindingDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox FocusableDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox FocusOnClickDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox CompactDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox DestructiveDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox FramelessDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

NodeId decorated_build(TapDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    tree::tree_enable_gesture(node, tree::GestureKind::Tap);
    attach_node_handler(node, [handler = std::move(decorator.handler)](tree::NodeEventValue& value) mutable {
        if (auto* tap = std::get_if<event::Tap>(&value))
            handler(tap->x, tap->y);
    });
    return node;
}

NodeId decorated_build(HoverDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    tree::tree_enable_gesture(node, tree::GestureKind::Hover);
    attach_node_handler(node, [hovered = decorator.hovered](tree::NodeEventValue& value) {
        if (auto* hover = std::get_if<event::Hover>(&value))
            hovered.set(hover->phase != tree::HoverPhase::Leave);
    });
    return node;
}

NodeId decorated_build(KeyDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    qel_spec::mark_key_node(node);
    if (std::optional<NodeId> view = tree::tree_native_node_below(node); view && *view != node)
        qel_spec::mark_key_node(*view);
    attach_node_handler(node, [handler = std::move(decorator.handler)](tree::NodeEventValue& value) mutable {
        if (auto* key = std::get_if<event::Key>(&value))
            handler(*key);
    });
    return node;
}

NodeId decorated_build(BackHandlerDecorator decorator, PieceBox inner, NodeId parent)
{
    register_back_handler_for(parent, std::move(decorator.can_go_back), std::move(decorator.go_back));
    return build_piece(std::move(inner), parent);
}

NodeId decorated_build(FocusBindingDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    // The node's actual focus, as its last focus event reported it; shared by the handler and the effect.
    auto focused = std::make_shared<bool>(false);
    attach_node_handler(node, [focused, changed = decorator.focus_changed](tree::NodeEventValue& value) {
        if (auto* focus = std::get_if<event::Focus>(&value)) {
            *focused = focus->gained != 0;
            changed(*focused);
        }
    });
    // The state last asked for: a request still waiting for its turn is dropped once a later one overtook it.
    auto asked = std::make_shared<bool>(false);
    qel_reactive::create_effect(
        [wanted = std::move(decorator.wanted_focus), focused, node, asked, first = true,
            last = std::optional<bool>()]() mutable {
            bool next = wanted();
            if (last == next)
                return;
            qel_reactive::untrack([&] {
                bool first_run = std::exchange(first, false);
                *asked = next;
                if (first_run) {
                    // The first run only ever asks for the focus, never to drop it, and after the turn: the widget
                    // built with the node is not in its window yet.
                    if (next && !*focused)
                        qel_reactive::post_to_main([node, asked] {
                            if (*asked)
                                tree::tree_focus_node(node, true);
                        });
                } else if (next != *focused) {
                    // Later requests move the focus at once: keys the user types right after asking (Ctrl+L, say)
                    // must reach the node, not wherever the focus was until a later turn of the loop.
                    tree::tree_focus_node(node, next);
                }
            });
            last = next;
        },
        0);
    return node;
}

NodeId decorated_build(FocusableDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    tree::tree_set_focusable(node, decorator.focusable);
    return node;
}

NodeId decorated_build(FocusOnClickDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    tweak_widget(node, WidgetTweak { std::nullopt, std::nullopt, decorator.flag });
    return node;
}

NodeId decorated_build(CompactDecorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    tweak_widget(node, WidgetTweak { "circular", std::nullopt, std::nullopt });
    return node;
}

NodeId decorated_build(DestructiveDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    std::optional<WidgetTweak> tweak;
    if (decorator.destructive())
        tweak = WidgetTweak { "destructive-action", std::nullopt, std::nullopt };
    tweak_widget(node, std::move(tweak));
    return node;
}

NodeId decorated_build(FramelessDecorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    tweak_widget(node, WidgetTweak { std::nullopt, false, std::nullopt });
    return node;
}

} // namespace qel_pieces
