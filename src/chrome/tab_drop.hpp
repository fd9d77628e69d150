// Reordering document tabs by dragging one onto another: what the drag carries ("<strip>:<tab id>" under the
// document-tab transfer type), which drops a tab accepts, and the move a drop makes. Within one strip the tab moves in
// the tab order; from another window's strip it moves into this window with its session history. A drop from a strip
// that is gone or from another application changes nothing, so the tab stays where it was.
#pragma once

#include "browser/state.hpp"
#include "browser/tabs_model.hpp"
#include "qel_core/tree/drop_spec.hpp"
#include "qel_spec/transfer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelapp::chrome {

inline constexpr std::string_view document_tab_type = qel_spec::document_tab_mime_type;

struct TabDropOffer {
    std::vector<std::string> types;
    bool from_this_application { false };
};

struct TabDropTarget {
    std::string tab;
    browser::TabsModel model;
    uint64_t strip { 0 };
    // The target's window, which takes tabs dragged from another window's strip; without it those are refused.
    std::optional<browser::Browser> window;
};

// Makes the window's strip known by its number while the current owner lives, so its tabs' drags can be taken by
// another window.
void register_strip_window(uint64_t strip, const browser::Browser& window);
std::optional<browser::Browser> strip_window(uint64_t strip);

// Moves the tab to another window at the position, selected there: the engine's session history of its page goes with
// it (when it has a live page), and the tab leaves its window without being remembered as closed. False when the tab
// is gone.
bool move_tab_to_window(const browser::Browser& from, browser::TabId id, const browser::Browser& to, size_t position);

// Moves the tab into a window opened for it (a tab let go outside every window), selected there, with the engine's
// session history of its page; the window it leaves keeps its other tabs and forgets it without remembering it as
// closed. A window's only tab stays where it is: false then, and when the tab is gone.
bool move_tab_to_new_window(const browser::Browser& from, browser::TabId id);

// Moves the tab, found in whichever registered window holds it, to `to` at the position (as `move_tab_to_window`);
// false when no other window holds it.
bool move_tab_in_from_any_window(const browser::Browser& to, browser::TabId id, size_t position);

// A move for a drag of a document tab started in this application, else no drop.
qel_core::tree::DropAction document_tab_drop_accept(const TabDropOffer& offer);

// Moves the dragged tab to the target's place (from another window: into the target's window there); true when the
// order changed or already was as asked, or the tab is on its way from another window.
bool document_tab_drop(const TabDropTarget& target, std::vector<std::pair<std::string, std::string>> items);

// What the toolkit shows a tab's drop target of a hovering drag: this application's transfer whole, another's offered
// types with no data yet; so a document tab that carries its text comes from here.
TabDropOffer tab_drop_offer(const qel_spec::TransferPayload& hovering);
// A delivered transfer as (type, text) items, in order.
std::vector<std::pair<std::string, std::string>> tab_drop_items(const qel_spec::TransferPayload& payload);

} // namespace qelapp::chrome
