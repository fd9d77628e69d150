#include "qel_pieces/nav/window_with_node.hpp"

#include "qel_core/toolbar.hpp"
#include "qel_core/windows.hpp"
#include "qel_pieces/kinds/divider.hpp"

#include <utility>

namespace qel_pieces::nav {

NodeId open_window_with_node(qel_spec::WindowSpec description, NodeId node)
{
    namespace windows = qel_core::windows;
    if (description.window_key) {
        if (auto open = windows::windows_find_by_key(*description.window_key)) {
            windows::windows_finish_pending(*open);
            windows::windows_present(*open);
            return *open;
        }
    }
    uint8_t presentation = description.auxiliary;
    // The window table runs this with the window's content owner current and the window (or its cover) as the
    // current window; the node is placed under it here, so there is nothing more for the table to attach.
    qel_core::WindowContentBuilder place([node] {
        reparent_or_placeholder(node, qel_core::toolbar::current_window_id());
        return NodeId {};
    });
    return windows::windows_open_for_spec(description, presentation, std::move(place));
}

} // namespace qel_pieces::nav
