// Drops onto node widgets: a drop target that accepts the application's transfer format and the node's own types,
// asks the node at every hover and at the drop, and reads an accepted drop asynchronously (64 KiB chunks, at most
// 64 MiB, racing a 30-second limit) before handing the decoded items to the node. Every drop is finished exactly once;
// a failed, refused, oversized, malformed or late drop finishes with no action and tells the node nothing.
// Interface thread only.
#pragma once

#include "qel_core/tree/drop_spec.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_spec/transfer.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qel_toolkit_gtk {

inline constexpr std::chrono::milliseconds drop_read_limit = std::chrono::seconds(30);
inline constexpr size_t drop_read_chunk = 65536;

struct DropTargetSpec {
    std::vector<std::string> accepted_types; // besides the transfer format
    qel_spec::DropHandlers handlers;
};

// Adds a drop target to the widget (every call adds one more).
void transfer_drop_target_attach(GtkWidget* widget, DropTargetSpec spec);

// A node's drop spec as a drop target. The node judges the transfer that hovers: for a drag from this application the
// transfer it carries, otherwise one item naming the offered types the node accepts (their data is unknown until the
// drop, so it is empty). Any action the node answers becomes copying, the one action drops negotiate here; at the drop
// the node is handed the transfer read.
DropTargetSpec node_drop_target_spec(std::shared_ptr<qel_core::tree::DropSpec> spec);

// The transfer a node's content provider answers, for a drag source; none when it answers no transfer.
using NodeTransferProvider = qel::SharedFn<qel_core::tree::EventData()>;
std::optional<qel_spec::TransferPayload> node_transfer(const NodeTransferProvider& provider);

// The transfer of the drag this application has under way, recorded when its drag source offered it and forgotten
// when that drag ends; null when none is.
const qel_spec::TransferPayload* local_drag_transfer();
void set_local_drag_transfer(std::optional<qel_spec::TransferPayload> transfer);

// Reads a dropped stream of the given MIME type into a payload: the transfer format is decoded, any other type becomes
// one item of one representation holding every byte. `done` runs once, with none on an error, a payload above the
// limit, a malformed transfer or when `limit` passes first (the read is then cancelled).
using DropReadDone = std::move_only_function<void(std::optional<qel_spec::TransferPayload>)>;
void read_drop_stream(GInputStream* stream, std::string mime_type, std::chrono::milliseconds limit, DropReadDone done);

} // namespace qel_toolkit_gtk
