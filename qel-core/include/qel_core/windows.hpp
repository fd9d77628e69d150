// The thread's window table as the window module keeps it, and the full-screen follower of each window. Records are
// read and changed in short steps; nothing here opens or closes a window.
#pragma once

#include "qel_core/core_state.hpp"
#include "qel_reactive/signal.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_core::windows {

std::vector<NodeId> window_table_roots();
// The root of the first record with that key, skipping records without a key and flagged windows whose flag is 1.
std::optional<NodeId> window_table_find_key(std::string_view key);
// As `window_table_find_key`, but the main window's record answers the tree's main root.
std::optional<NodeId> window_table_root_of_key(std::string_view key);
std::optional<WindowRecord> window_table_remove(NodeId root);
void window_table_set_frame_key(NodeId root, std::string_view key);
// For a text record: replaces the text and answers false; for a flagged window: answers true; otherwise false.
bool window_table_set_text(NodeId root, std::string_view text);
// At most two nodes: the active live window (and the remembered one beside the main window), tracked through the
// window-list signal.
std::vector<NodeId> window_table_current_nodes();

struct NewWindow {
    std::optional<std::string> key;
    WindowContent content;
    NodeId root {};
    NodeId primary {};
};
// Appends the record as the only active one, with a full-screen follower for its root.
void window_table_insert(NewWindow window);
void set_remembered_window_root(NodeId root);

// With `owner` current: the window's full-screen signal (initially false) and the effect that presents flagged
// windows full screen when the signal changes.
qel_reactive::Signal<bool> window_fullscreen_follower_create(
    qel_reactive::NodeKey owner, NodeId root, FullScreenCell cell);

void register_preferences(std::shared_ptr<void> registration);
std::shared_ptr<void> preferences_registration_read();
void register_about(qel::SharedFn<void()> builder);

} // namespace qel_core::windows
