// Navigation pages ("qel.nav_page"): every page a navigation piece shows, with its title and role, reporting its size
// into the navigation's shared map (a page relayouts only when its size really changed). Also the hold counter of a
// navigation: while at least one hold is active the navigation node refuses to pop its top page; only the steps
// between no hold and some hold reach the node.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/kinds/nav_scope.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qel_pieces {

using qel_core::tree::NavHoldValue;
using qel_core::tree::NavPageProps;
using qel_core::tree::NavPageRole;

NodeId nav_page_build(NodeId parent, NavPageProps props, PageSizes sizes);

// Adds a hold for true, removes one (never below 0) for false.
void node_hold_adjust(const NavScope& scope, bool held);

} // namespace qel_pieces
