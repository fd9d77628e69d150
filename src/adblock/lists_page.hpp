// The filter-lists page of the settings window: the filter-lists section in the window's scrolled page, its groups
// shown as cards (a "card" container holding one column with spacing 10, padded by 14), with the section's declared
// interface ids. Builds pieces from the section's model; never calls the toolkit. Interface thread only.
#pragma once

#include "adblock/lists_section.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_pieces/element_id.hpp"
#include "qel_pieces/piece.hpp"

#include <string_view>
#include <vector>

namespace qelapp::adblock {

// The content of the settings row that opens the page: a new page on every call, nothing kept between calls.
qel_pieces::PieceBox filter_lists_page_content();

// The page's piece: the section, built under the parent (its node answered); the preferences window scrolls it.
struct FilterListsPage {
    qel_pieces::PieceBox section;
};
qel_core::tree::NodeId build_filter_lists_page(FilterListsPage page, qel_core::tree::NodeId parent);
inline qel_core::tree::NodeId kind_build(FilterListsPage page, qel_core::tree::NodeId parent)
{
    return build_filter_lists_page(std::move(page), parent);
}

// The section as a vertical stack (spacing 16) of its groups, under the current owner.
qel_pieces::PieceBox filter_lists_section_piece(FilterListsSection section);

// One card under the parent: a "qel.container" with the card style and the full-width single-child layout, holding
// the content in a column with spacing 10 padded by 14 on every side. Answers the card's node, not the column's.
qel_core::tree::NodeId mount_card(std::vector<qel_pieces::PieceBox> content, qel_core::tree::NodeId parent);
struct FilterListsCard {
    std::vector<qel_pieces::PieceBox> content;
};
inline qel_core::tree::NodeId kind_build(FilterListsCard card, qel_core::tree::NodeId parent)
{
    return mount_card(std::move(card.content), parent);
}

// The card's spacing and padding.
inline constexpr double card_spacing = 10.0;
inline constexpr double card_padding = 14.0;
// The widest the section grows.
inline constexpr double section_max_width = 480.0;

// The element id of one of the section's declared families ("filter_list", "add_list", …), keyed when a key is given.
qel_pieces::ElementId lists_element(std::string_view family);
qel_pieces::ElementId lists_element(std::string_view family, std::string_view key);

} // namespace qelapp::adblock
