// How the piece hands a command to its realised view: as a node value through the installed tree (the renderer's
// update receives it), followed by the tree's pump and flush. A view built blocked has its commands dropped.
#pragma once

#include "qel_core/tree/node_id.hpp"
#include "qel_piece_webview/commands.hpp"

namespace qel_piece_webview {

using qel_core::tree::NodeId;

// The piece's reference to its view for sending; `suppressed` is fixed at build for a blocked view.
struct CommandTarget {
    NodeId node {};
    bool suppressed { false };
    friend bool operator==(const CommandTarget&, const CommandTarget&) = default;
};

void send_web_command(NodeId node, WebCommand command);
// As `send_web_command`, unless the target is suppressed.
void send_view_command(const CommandTarget& target, WebCommand command);

} // namespace qel_piece_webview
