#include "qel_pieces/nav/tab_view.hpp"

namespace qel_pieces::nav {

NavSplitProps document_tab_split_props(DocumentTabView view)
{
    NavSplitProps props;
    props.entries.emplace_back(
        NavGroup([order = view.tab_order, title = view.tab_title] { return tab_rows(order, title); }));
    props.tabs = qel_core::tree::NavTabStrip { std::move(view.strip_first), std::move(view.strip_second),
        uint8_t(view.commands.on_new_tab ? 1 : 0) };
    props.selection = view.selected_tab;
    props.on_command = [commands = std::move(view.commands)](
                           const qel_core::tree::NodeEventValue& value) { tab_command(value, commands); };
    props.fallback
        = [page = view.tab_page](const std::optional<std::string>& id) { return id ? page(*id) : nav_empty_page(); };
    props.presentation_policy = uint8_t(PresentationPolicy::AlwaysSwitcher);
    return props;
}

NodeId document_tab_view_build(DocumentTabView view, NodeId parent)
{
    return nav_split_build(document_tab_split_props(std::move(view)), parent);
}

} // namespace qel_pieces::nav
