// Reordering document tabs by dragging one onto another within one strip: what the drag carries ("<strip>:<tab id>"
// under the document-tab transfer type), which drops a tab accepts, and the move a drop makes in the tab order. A drop
// from another strip or another application changes nothing, so the tab stays where it was.
#pragma once

#include "browser/tabs_model.hpp"
#include "qel_spec/transfer.hpp"

#include <cstdint>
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
};

// What a tab's drag carries.
std::string document_tab_payload(uint64_t strip, std::string_view tab);

// 2 (move) for a drag of a document tab started in this application, else 0.
uint8_t document_tab_drop_accept(const TabDropOffer& offer);

// Moves the dragged tab to the target's place; true when the order changed or already was as asked.
bool document_tab_drop(const TabDropTarget& target, std::vector<std::pair<std::string, std::string>> items);

// What the toolkit shows a tab's drop target of a hovering drag: this application's transfer whole, another's offered
// types with no data yet; so a document tab that carries its text comes from here.
TabDropOffer tab_drop_offer(const qel_spec::TransferPayload& hovering);
// A delivered transfer as (type, text) items, in order.
std::vector<std::pair<std::string, std::string>> tab_drop_items(const qel_spec::TransferPayload& payload);

} // namespace qelapp::chrome
