/*
 * Builds a tabbed document view on top of the general navigation split: tabs become the rows of
 * one entry group, and the selected tab's page becomes the fallback content. The view's parts are
 * moved into the split's props, and the optional tab menus and strip visibility are attached once
 * the node exists, since both are sent to that node.
 */
#include "qel_pieces/nav/tab_view.hpp"

#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/watch.hpp"

#include <memory>

namespace qel_pieces::nav {

NavSplitProps document_tab_split_props(DocumentTabView view)
{
    NavSplitProps props;
    props.entries.emplace_back(
        NavGroup([order = view.tab_order, title = view.tab_title] { return tab_rows(order, title); }));
    // The new-tab flag must be read here, before the commands are moved into the command handler
    // below.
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
    // Taken out first, because the view is moved away when the split is built.
    std::optional<qel::SharedFn<bool()>> strip_shown = std::move(view.strip_shown);
    std::optional<qel::SharedFn<std::vector<MenuItem>(std::string_view)>> tab_menu = std::move(view.tab_menu);
    NodeId node = nav_split_build(document_tab_split_props(std::move(view)), parent);
    if (tab_menu) {
        // One provider for every tab: the key of the tab whose menu opens picks the items.
        auto opening = std::make_shared<std::string>();
        qel_core::tree::MenuFn provider = menu_items_provider(
            qel::SharedFn<std::vector<MenuItem>()>([opening, items = *tab_menu] { return items(*opening); }),
            FlagSource::fixed(true));
        // The key has to be stored before the provider runs, as the items callback reads it from
        // the shared string.
        qel_core::tree::NavTabMenus menus { [opening, provider](const std::string& key) {
            *opening = key;
            return provider();
        } };
        qel_core::tree::send_value(qel_core::tree::kind_node<qel_core::tree::kinds::Nav>(node), std::move(menus), 0);
    }
    if (strip_shown) {
        // The watched callback reads the visibility, and each value passed on goes to the node as
        // a tab bar update.
        qel_reactive::watch([shown = *strip_shown] { return shown(); },
            [node](bool shown) { nav_send(node, NavNodeValue { NavNodeValue::TabBar { shown } }); });
    }
    return node;
}

} // namespace qel_pieces::nav
