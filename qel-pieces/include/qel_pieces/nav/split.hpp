// The split view: a "qel.nav" node showing a sidebar of rows beside the page of the selected row, optionally with a
// middle column between them, arranged side by side, one pane at a time or as switchable views (chosen once from the
// backend's answers, the policy and the window's size classes). The application owns the selection, a signal of the
// selected row's id: whatever writes it (a sidebar pick, a route, a deep link, a back request) makes that row's page
// the shown page. The sidebar is the backend's navigation menu here. Also the route entry, the route saved under a
// key, the gate that holds a page back behind the middle column, and the pages kept in step with the rows. Never calls
// the toolkit except through tree accesses.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/kinds/nav_search.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_pieces/nav/menu.hpp"
#include "qel_pieces/nav/presentation.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/nav/row_readers.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/signal.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_pieces::nav {

// Kind 0 reorders inside a section (the callback gets the moving row's id and the id of the row whose place it
// takes); kind 1 regroups into another section (the callback gets the move).
struct NavReorder {
    MobilityFn mobility;
    std::variant<qel::SharedFn<void(std::optional<std::string> moving, std::optional<std::string> target)>,
        qel::SharedFn<void(NavMoveTo move)>>
        on_move;
    uint8_t kind() const { return uint8_t(on_move.index()); }
};

struct NavSplitProps {
    std::vector<std::variant<NavEntry, NavGroup>> entries;
    std::optional<NavReorder> reorder;
    // Mounted on the sidebar page.
    std::vector<ToolbarItems> toolbars;
    std::optional<qel_core::tree::NavTabStrip> tabs;
    TextValue title = qel_core::text_fixed("");
    // The initial selection is asked of the navigation hook under this key, and every later one reported to it.
    std::optional<std::string> route_key;
    // The sidebar's search field, shown in its page's toolbar.
    std::optional<NavSearch> search;
    // The title of a page shown beside the middle column.
    std::optional<TextValue> content_title;
    qel_reactive::Signal<std::optional<std::string>> selection;
    // Commands the backend sends the node (the tab strip's).
    std::optional<qel::SharedFn<void(const qel_core::tree::NodeEventValue&)>> on_command;
    std::optional<RowValues> row_values;
    std::optional<NavMenuToggle> menu_toggle;
    std::optional<std::move_only_function<PieceBox()>> sidebar_header;
    std::optional<std::move_only_function<PieceBox()>> sidebar_footer;
    std::optional<FallbackPage> fallback;
    // Asked, when the selected id is no longer a row, whether its page and the selection stay.
    std::optional<qel::SharedFn<bool(const std::string& id)>> keep_unlisted;
    // Non-zero: the sidebar is a tree whose sections expand and collapse (row moves are then not offered).
    uint32_t tree_sidebar { 0 };
    // Called with a section's key after the user expands (true) or collapses it.
    std::optional<qel::SharedFn<void(const std::string& key, bool expanded)>> on_section_toggle;
    std::optional<qel::SharedFn<PieceBox()>> middle;
    double middle_width { nav_default_middle_width };
    // Whether a row's page is shown beside the middle column.
    std::optional<RowPredicate> middle_shown_for;
    // Holds a page back behind the middle column while one pane is shown at a time.
    std::optional<qel_reactive::Signal<bool>> gate;
    // Registers a route entry.
    bool routed { false };
    bool sidebar_toggle { true };
    uint8_t presentation_policy { uint8_t(PresentationPolicy::AlwaysSwitcher) };
    std::optional<NavPresentation> presentation;
};

NodeId nav_split_build(NavSplitProps props, NodeId parent);

} // namespace qel_pieces::nav
