// The square a site is shown by in library rows, on the start page and on tab cards: its favicon when the favicon
// cache has one, else its monogram on its own colour. Builds pieces only; never calls the toolkit.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece.hpp"

#include <string>

namespace qelapp::chrome {

// Of side `size` with corners rounded 0.22 of it: the favicon framed 0.7 of the side on the secondary background, or
// the monogram in white on the site's colour. An icon that arrives later replaces the monogram. `url` is read tracked.
qel_pieces::PieceBox build_site_tile(qel::SharedFn<std::string()> url, double size);

} // namespace qelapp::chrome
