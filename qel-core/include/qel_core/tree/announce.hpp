// Announcing a message to assistive technology through the installed tree. While a conformance run collects
// announcements, the message is collected as well, so that automation can assert what was announced.
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <string_view>

namespace qel_core::tree {

void tree_announce(std::string_view message, AnnouncePriority priority);

} // namespace qel_core::tree
