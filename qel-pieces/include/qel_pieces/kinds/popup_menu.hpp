// Menus the framework draws itself: a node asks for a menu at a point, the entries are computed, kept with the
// placement point the request carries, and shown on a cover as a panel of labels placed at that point (kept inside
// the window) over a transparent backdrop. A tap on the backdrop closes the popup; choosing an item closes it and
// then runs the item's action. Also the menu button (a button whose node carries such a menu and the native one) and
// the option sheet.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel_pieces {

// The entries of the menu at a point of the node; none means no menu there.
using MenuModel = qel::SharedFn<std::vector<MenuEntry>(double x, double y)>;
// The popup's presentation: a text while it is shown; the backdrop and the items clear it.
using MenuTarget = qel_reactive::Signal<std::optional<std::string>>;

// Hosts the popup of the anchor's menu requests under the parent; answers the host node.
NodeId menu_attach(NodeId parent, NodeId anchor, MenuModel model);

// The entries as label and divider pieces, appended to `out`: items numbered in tree order from `counter` (which
// goes on across submenus), each level indented 12 more than its submenu's title. An item that is enabled and has an
// action runs it when tapped (after closing the popup); any other item is drawn faded and does nothing.
void menu_panel_items(const std::vector<MenuEntry>& entries, uint64_t& counter, MenuTarget target,
    std::vector<PieceBox>& out, double indent);

struct MenuPanel {
    PieceBox panel;
    PieceBox backdrop;
    double x { 0 };
    double y { 0 };
};

MenuPanel menu_panel_build(const std::vector<MenuEntry>& entries, MenuTarget target, double x, double y);
// A layout-only node filling its parent, with the backdrop over everything and the panel at the point.
NodeId positioned_menu_build(MenuPanel panel, NodeId parent);

inline constexpr double menu_panel_width = 220.0;

// The backdrop (first child) over the whole bounds; the panel (second child) at the point, moved in so that it ends
// inside the bounds, and at the origin when it does not fit at all.
struct MenuPlacementLayout final : qel_core::layout::LayoutObject {
    double x { 0 };
    double y { 0 };
    MenuPlacementLayout(double x, double y)
        : x(x)
        , y(y)
    { }
    qel_core::layout::Size measure(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::ProposedSize proposal) const override;
    void place(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::NodeFrame bounds) const override;
    std::optional<double> baseline(
        qel_core::layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// A menu button's model: while enabled, each request converts the items afresh under a new owner (the previous
// request's owner, with its action ids, is disposed); disabled, no entries.
MenuModel menu_model_for_specs(MenuItemsSource items, FlagSource enabled);

// The button inside a wrapper that gives it the wrapper's whole bounds; answers the button's node.
NodeId menu_button_build(MenuButtonProps props, NodeId parent);
inline NodeId kind_build(MenuButtonProps props, NodeId parent)
{
    return menu_button_build(std::move(props), parent);
}

struct SheetOption {
    TextValue label;
    qel::SharedFn<void()> action;
    uint8_t value { 0 };
};

// Options offered natively, each running its action when chosen.
struct OptionSheet {
    std::string title;
    std::string message;
    std::vector<SheetOption> options;
    std::optional<std::string> cancel_label;
    uint8_t flag { 0 };

    OptionSheet option(TextValue label, qel::SharedFn<void()> action, uint8_t value = 0) &&;
    OptionSheet cancel(std::string label) &&;
    // Labels are resolved in the current tracking scope; answers the toolkit's answer.
    uint32_t present() &&;
};

} // namespace qel_pieces
