// Connects the framework services to the tree pump and to the application frame: fills the pump's module entries
// and the frame's links that are still empty. Called when a tree is installed; later calls change nothing.
#pragma once

namespace qel_core {

void install_service_entries();

} // namespace qel_core
