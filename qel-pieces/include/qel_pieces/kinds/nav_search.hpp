// The search field a split navigation may declare: a query bound to the application, an optional placeholder, search
// scopes with a selected one, suggestions computed from the query and a submit action. It is shown as the search item
// of the window's toolbar ("qel::search") or inline in the navigation node, as the declaration and the backend allow.
// Effects keep query, scope and suggestions current both ways: the user's typing reaches the query once and is not
// sent back; the application's changes reach the field. The snapshot resolves the declaration once into plain values
// for the navigation node's props.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/kinds/toolbar_items.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/watch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_pieces {

inline constexpr std::string_view nav_search_item_id = "qel::search";

// Where a navigation's search field asks to be shown.
enum class NavSearchPlacement : uint8_t {
    // The window's toolbar when the toolkit has a toolbar and toolbar search, else inline.
    Automatic = 0,
    // The toolbar when the toolkit has toolbar search, else inline.
    Toolbar = 1,
    Inline = 2,
};

struct NavSearch {
    std::vector<TextValue> scopes;
    std::optional<TextValue> placeholder;
    Binding<std::string> query;
    std::optional<qel::SharedFn<uint64_t()>> selected_scope;
    std::optional<qel::SharedFn<std::vector<std::string>(std::string query)>> suggestions;
    std::optional<qel::SharedFn<void(std::string text)>> on_submit;
    // Carried into the snapshot; neither the split view nor the toolkit reads them.
    uint8_t flag_a { 0 };
    uint8_t flag_b { 0 };
    NavSearchPlacement placement { NavSearchPlacement::Automatic };
};

using qel_core::tree::NavSearchMode;
using qel_core::tree::NavSearchSnapshot;
using qel_core::tree::SearchUpdate;

NavSearchMode nav_search_mode(NavSearchPlacement placement);

NavSearchSnapshot nav_search_snapshot(const NavSearch& search);

// Wires the field for the split view's node under the current owner (the toolbar item, or the inline updates, with
// their effects and cleanups); answers the last effect it created.
qel_reactive::Effect nav_split_toolbar_effect(
    const NavSearch& search, NodeId node, ToolbarHost host, const NavSearchSnapshot& snapshot);

} // namespace qel_pieces
