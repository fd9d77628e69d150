// Context menus: a fixed list of items, or a provider called at each opening under an owner of its own. Each adds a
// layout-only node holding the piece first and the menu's own part second (which takes no room), gives the menu to
// the piece's native view, and answers the piece's node, not its own, so what stands outside acts on the piece.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/piece.hpp"

#include <vector>

namespace qel_pieces {

using MenuProvider = qel::SharedFn<std::vector<MenuItem>()>;

struct ContextMenuDecorator final : Decorator {
    std::vector<MenuItem> items;
    explicit ContextMenuDecorator(std::vector<MenuItem> items)
        : items(std::move(items))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct ContextMenuProviderDecorator final : Decorator {
    MenuProvider provider;
    explicit ContextMenuProviderDecorator(MenuProvider provider)
        : provider(std::move(provider))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

NodeId decorated_build(ContextMenuDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(ContextMenuProviderDecorator decorator, PieceBox inner, NodeId parent);

// The first child at the full bounds, every other child at the origin with no size; the first child's baseline.
struct PrimaryChildLayout final : qel_core::layout::LayoutObject {
    qel_core::layout::Size measure(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::ProposedSize proposal) const override;
    void place(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::NodeFrame bounds) const override;
    std::optional<double> baseline(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        double width, double height) const override;
};

// The part that shows a menu when it opens, as the last child of `holder`: a layout-only anchor that takes no room.
// The menu itself reaches the toolkit through the owner node's native view; the popup drawn by the framework, where
// the toolkit has none, is the popup menu piece's.
NodeId build_menu_part(NodeId holder, NodeId owner_node, qel_core::tree::MenuFn provider);

} // namespace qel_pieces
