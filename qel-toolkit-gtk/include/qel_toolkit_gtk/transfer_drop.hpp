// Drops onto node widgets: a drop target that accepts the application's transfer format and the node's own types,
// asks the node at every hover and at the drop, and reads an accepted drop asynchronously (64 KiB chunks, at most
// 64 MiB, racing a 30-second limit) before handing the decoded items to the node. Every drop is finished exactly once;
// a failed, refused, oversized, malformed or late drop finishes with no action and tells the node nothing.
// Interface thread only.
#pragma once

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

// Reads a dropped stream of the given MIME type into a payload: the transfer format is decoded, any other type becomes
// one item of one representation holding every byte. `done` runs once, with none on an error, a payload above the
// limit, a malformed transfer or when `limit` passes first (the read is then cancelled).
using DropReadDone = std::move_only_function<void(std::optional<qel_spec::TransferPayload>)>;
void read_drop_stream(GInputStream* stream, std::string mime_type, std::chrono::milliseconds limit, DropReadDone done);

} // namespace qel_toolkit_gtk
