// What the document tab view puts into its split view: one sidebar row per tab of the tab order (read tracked, so the
// rows follow it), and the handler of the tab strip's three commands. The tab model's operations belong to the tab
// view's owner and come in as callables. A strip command arrives as a named node event: the command's name, the tab
// id as its text and a number ("qel:tab-new" with no id, "qel:tab-move" with the id and the new position,
// "qel:tab-close" with the id, "qel:tab-transfer" with the id of a tab dragged in from another tab view and the
// position it was dropped at, "qel:tab-detach" with the id of a tab let go outside every window).
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces::nav {

inline constexpr std::string_view tab_command_new = "qel:tab-new";
inline constexpr std::string_view tab_command_move = "qel:tab-move";
inline constexpr std::string_view tab_command_close = "qel:tab-close";
inline constexpr std::string_view tab_command_transfer = "qel:tab-transfer";
inline constexpr std::string_view tab_command_detach = "qel:tab-detach";

struct DocumentTabCommands {
    // The tab's index in the tab order, none when it is not there.
    qel::SharedFn<std::optional<uint64_t>(std::string_view id)> index_of;
    qel::SharedFn<void(std::string_view id, uint64_t index)> move;
    qel::SharedFn<void(std::string_view id)> remove;
    std::optional<qel::SharedFn<void()>> on_new_tab;
    // Given: a close asks it instead of removing the tab itself.
    std::optional<qel::SharedFn<void(std::string_view id)>> on_close_tab;
    // Given: a tab of another tab view dropped on this one, at the position; without it such a drop does nothing.
    std::optional<qel::SharedFn<void(std::string_view id, uint64_t position)>> on_transfer;
    // Given: a tab of this view let go outside every window asks it for a window of its own; without it the tab stays.
    std::optional<qel::SharedFn<void(std::string_view id)>> on_detach;
};

// The rows of the tabs, in strip order: each labelled by its title, with no page of its own (every tab's page comes
// from the split view's fallback).
std::vector<NavEntry> tab_rows(const qel_reactive::Signal<std::vector<std::string>>& tab_order,
    const qel::SharedFn<TextValue(std::string_view id)>& title);

// Runs a strip command; any other event, an unknown command, an id not in the order (one in it, for a transfer) and
// a position that is negative or not finite change nothing.
void tab_command(const qel_core::tree::NodeEventValue& value, const DocumentTabCommands& commands);

} // namespace qel_pieces::nav
