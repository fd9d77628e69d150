// How the piece hands a command to its realised view: as a node value through the installed tree (the renderer's
// update receives it), followed by the tree's pump and flush. A view built blocked has its commands dropped.
#pragma once

#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_piece_webview/web_props.hpp"

namespace qel_piece_webview {

using qel_core::tree::NodeId;
using WebViewNode = qel_core::tree::KindNode<WebViewKind>;

// The piece's reference to its view for sending; `suppressed` is fixed at build for a blocked view.
struct CommandTarget {
    WebViewNode node {};
    bool suppressed { false };
};

void send_web_command(WebViewNode node, WebCommand command);
// As `send_web_command`, unless the target is suppressed.
void send_view_command(const CommandTarget& target, WebCommand command);

} // namespace qel_piece_webview
