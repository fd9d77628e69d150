// The thread's navigation registrations as the navigation module stores them: pages, routes and back entries, each
// a key with a shared handle. Snapshots are copies, so callers run handlers with no cell held.
#pragma once

#include "qel_core/core_state.hpp"

#include <vector>

namespace qel_core::nav {

std::vector<NavEntry> nav_pages_snapshot();
void nav_pages_append(uint64_t key, std::shared_ptr<void> page);
std::vector<NavEntry> nav_routes_snapshot();
void nav_routes_append(NavEntry entry);
void nav_back_append(NavEntry entry);
void nav_pages_clear();
void nav_routes_clear();
void nav_back_clear();

} // namespace qel_core::nav
