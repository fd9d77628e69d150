/*
 * Gives a piece a context menu by building it inside a holder node and attaching the menu twice:
 * to the piece's own node, and as a popup part that belongs to the holder. The menu is either a
 * list of entries fixed at build time or a provider. PrimaryChildLayout lets the holder take its
 * size and baseline from its first child alone, so the extra node does not change how the piece is
 * measured.
 */
#include "qel_pieces/decorators/context_menu.hpp"

#include "qel_core/tree/entry_points.hpp"
#include "qel_pieces/decorated.hpp"
#include "qel_pieces/kinds/popup_menu.hpp"
#include "qel_pieces/node_ops.hpp"

#include <memory>

namespace qel_pieces {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

layout::Size PrimaryChildLayout::measure(
    layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::ProposedSize proposal) const
{
    return children.empty() ? layout::Size {} : cx.measure_child(children.front(), proposal);
}

void PrimaryChildLayout::place(
    layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const
{
    // The first child fills the bounds. The others are still placed, but with a default frame, so
    // they take no part in the holder's layout.
    for (size_t i = 0; i < children.size(); ++i)
        cx.place_child(
            children[i], i == 0 ? layout::NodeFrame { 0, 0, bounds.width, bounds.height } : layout::NodeFrame {});
}

std::optional<double> PrimaryChildLayout::baseline(
    layout::LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    return children.empty() ? std::nullopt : cx.child_baseline(children.front(), width, height);
}

NodeId build_menu_part(NodeId holder, NodeId owner_node, tree::MenuFn provider)
{
    // The popup the framework draws itself, for requests the toolkit sends instead of showing its native menu.
    return menu_attach(holder, owner_node, [provider](double, double) { return provider(); });
}

namespace {

// The holder L, with the decorated piece built into it; answers (L, N).
std::pair<NodeId, NodeId> build_holder(PieceBox inner, NodeId parent)
{
    NodeId holder = tree::with_tree_op_layout(parent, std::make_shared<PrimaryChildLayout>(), tree::LayoutParams {}, 0);
    // Must be the first thing built into the holder, because PrimaryChildLayout treats the first
    // child as the piece; anything built before it would be measured in its place.
    NodeId node = build_piece(std::move(inner), holder);
    return { holder, node };
}

} // namespace

PieceBox ContextMenuDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

PieceBox ContextMenuProviderDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

NodeId decorated_build(ContextMenuDecorator decorator, PieceBox inner, NodeId parent)
{
    auto [holder, node] = build_holder(std::move(inner), parent);
    // The items are converted once, at build time. The popup callback shares ownership of the
    // resulting vector, so the entries outlive this call.
    auto entries = std::make_shared<const std::vector<MenuEntry>>(menu_entries_from_items(std::move(decorator.items)));
    tree_set_context_menu(node, *entries);
    // Every opening gets its own copy, never the entries of the opening before.
    build_menu_part(holder, node, [entries] { return *entries; });
    tree::tree_copy_layout_flag(holder, node);
    // Answers the piece's node and not the holder, so a decorator applied around this one acts on
    // the piece itself.
    return node;
}

NodeId decorated_build(ContextMenuProviderDecorator decorator, PieceBox inner, NodeId parent)
{
    auto [holder, node] = build_holder(std::move(inner), parent);
    tree::MenuFn provider = menu_items_provider(std::move(decorator.provider), FlagSource::fixed(true));
    // The provider is copied here and moved into the popup part afterwards, so both menus are
    // filled from the same source; the two calls cannot swap places as written.
    tree_set_context_menu_provider(node, provider);
    build_menu_part(holder, node, std::move(provider));
    tree::tree_copy_layout_flag(holder, node);
    return node;
}

} // namespace qel_pieces
