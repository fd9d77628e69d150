// The suggestions under the address bar while it is edited: one row per suggestion of the browser core's list, with
// an icon by its form, a title over a dimmed second line, a fill-in button for the engine's search proposals, and a
// highlight while the core's highlighted suggestion is that row. Choosing a row is the core's submit of it. Never
// calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_pieces/piece.hpp"
#include "wayvane_model/complete.hpp"

#include <cstdint>
#include <string>

namespace qelapp::chrome {

using qel_pieces::PieceBox;
using wayvane_model::Suggestion;

// The framework symbol a row's icon shows.
std::string suggestion_icon_name(const Suggestion& suggestion);
std::string suggestion_title_text(const Suggestion& suggestion);
// Empty when the row has no second line. Tracked (the engine's name).
std::string suggestion_subtitle(const Suggestion& suggestion);
bool suggestion_offers_fill_in(const Suggestion& suggestion);
// The row's background: the accent at alpha 0.22 while highlighted, else all zeros. Tracked.
Color suggestion_highlight(const Browser& browser, uint64_t number);
// The fill-in: the terms and one space become the query, and suggestions are asked for it.
void fill_in_suggestion(const Browser& browser, const Suggestion& suggestion);

// The row at `number`, following `suggestion` while it is kept.
PieceBox build_suggestion_row(const Chrome& chrome, uint64_t number, Signal<Suggestion> suggestion);
// The region: rows on the window's background (compact) or on a card at most 820 wide, top centre (regular).
PieceBox build_suggestions(const Chrome& chrome, bool compact);

} // namespace qelapp::chrome
