// The pieces of a sidebar row when the split view's sidebar is a list or a tree: a header shows its section title; an
// item shows an optional icon (with the row's value laid over it: a spinner without a number, a ring with one), its
// label, a secondary text and an optional second icon. A list row also selects its row on a tap (reporting the route),
// carries the automation id "sidebar:" and its display id, and offers the row's menu as its context menu; a tree row
// offers the menu only. Every part reads the row tracked, so it follows the row a reused cell is given. Never calls
// the toolkit except through tree accesses.
#pragma once

#include "qel_pieces/nav/row_readers.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/signal.hpp"

#include <optional>
#include <string>

namespace qel_pieces::nav {

struct NavListRowRecord {
    SidebarRow row;
    qel_reactive::Signal<std::optional<std::string>> selection;
    std::optional<RowValues> row_values;
};

struct NavTreeRowRecord {
    SidebarRow row;
    std::optional<RowValues> row_values;
};

NodeId nav_list_row_build(NavListRowRecord record, NodeId parent);
NodeId nav_tree_row_build(NavTreeRowRecord record, NodeId parent);

} // namespace qel_pieces::nav
