// The application's toolkit: the GTK backend with the renderers the browser brings (the web view's), behind the
// framework's backend interface, so that nothing outside this folder includes a GTK or WebKit header.
#pragma once

#include "qel_core/app/run.hpp"
#include "qel_core/tree/node_id.hpp"

#include <memory>

namespace qelapp::native {

std::shared_ptr<qel_core::app::AppBackend> make_wayvane_backend();

// Draws the node's control without its frame (the widget's "has-frame", where its class has one). False when the node
// has no native widget.
bool remove_native_frame(qel_core::tree::NodeId node);

} // namespace qelapp::native
