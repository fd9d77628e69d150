// Entry points that create nodes under a parent, the lazily created core signals several subsystems read, and the
// accessors of cached toolkit values. Every one follows the tree access order: work that arrives while the tree is
// held is deferred, never run re-entrantly.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/frames.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/signal.hpp"

#include <optional>

namespace qel_core::tree {

// Builds a node of the kind under the current owner (realised; `flag` as the layout-boundary byte) and attaches it
// under the parent.
NodeId with_tree_op(NodeId parent, std::string_view kind, qel::ErasedRef props, NodeLayoutRef layout,
    const LayoutParams& params, uint8_t flag);
// As `with_tree_op` with a fresh plain layout and no layout boundary.
NodeId with_tree_op_named(NodeId parent, std::string_view kind, qel::ErasedRef props, const LayoutParams& params);
// A layout-only "qel.layout" node, not realised.
NodeId with_tree_op_layout(NodeId parent, NodeLayoutRef layout, const LayoutParams& params, uint8_t flag);

struct SheetRequest {
    qel::SharedFn<void(NodeId content)> build;
    bool wide { false };
};

// A sheet over the parent: a dim layer covering it and a centred content node into which the piece is built.
// Answers the sheet node.
NodeId mount_container_piece(SheetRequest request, NodeId parent);

// Tracked read of the dark-appearance flag; the first read creates its signal from the tree.
bool is_dark_appearance();
// Re-reads the tree's dark flag into the signal when it exists and the tree is free.
void refresh_dark_appearance();
// Notified by the window table when its windows change.
qel_reactive::Signal<uint64_t> window_list_signal();
// Tracked: whether any shield is active.
bool shield_active();
void shield_push(std::shared_ptr<void> shield);
void shield_clear();
std::optional<std::shared_ptr<void>> ambient_animation();

// The one-shot frame callbacks of the toolkit's frame clock: delivered or released once.
void deliver_frame_callback(uint64_t id, const FrameInfo& info);
void release_frame_callback(uint64_t id);

} // namespace qel_core::tree
