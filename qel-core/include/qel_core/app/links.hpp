// What the application frame asks of neighbouring core modules that install themselves later (the application menu,
// toolbars, window notifications). Each module fills its entries on the
// interface thread when it starts; an entry left empty is skipped. Nothing here reaches the toolkit.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"

#include <cstdint>

namespace qel_core::app {

using tree::NodeId;

struct AppLinks {
    // Builds the menu bar with the application's shortcuts and hands it to the tree.
    qel::SharedFn<void()> install_app_menu;
    // Drops the toolbar state kept for a closed window.
    qel::SharedFn<void(NodeId root)> forget_window_toolbar;
    // The two one-byte window notifications of the main window.
    qel::SharedFn<void(uint8_t value)> notify_window_flag;
    qel::SharedFn<void(uint8_t value)> notify_window_value;
};

// The calling thread's links, for modules to fill.
AppLinks& app_links();

} // namespace qel_core::app
