/*
 * Draws a site's square in one of two forms, picked by whether the favicon cache has an icon for
 * the page. The pieces are rebuilt only when that yes-or-no answer flips; within a form, the
 * closures read the url again and so follow it to another page.
 */
#include "chrome/site_tile.hpp"

#include "chrome/context.hpp"
#include "chrome/pieces.hpp"
#include "favicons/favicons.hpp"
#include "qel_core/text_value.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_spec/color.hpp"
#include "wayvane_model/address.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace qelapp::chrome {

PieceBox build_site_tile(qel::SharedFn<std::string()> url, double size)
{
    return keyed([url] { return favicons::page_favicon(url()).has_value(); },
        [url, size](bool with_icon) -> PieceBox {
            if (with_icon) {
                auto icon = qel_pieces::image([url] {
                    std::optional<favicons::IconBytes> bytes = favicons::page_favicon(url());
                    std::vector<uint8_t> copy;
                    // The icon is looked up again here and may be gone since the key was computed,
                    // so both the optional and what it holds are checked; otherwise the image gets
                    // an empty buffer.
                    if (bytes && *bytes)
                        copy.assign((*bytes)->begin(), (*bytes)->end());
                    return qel_pieces::shared_buffer_from(std::move(copy));
                });
                // For a size of 40 the icon is framed 28 by 28, with corners rounded by 8.8.
                return box_record(
                    qel_pieces::piece_record(box_record(std::move(icon).frame(0.7 * size, 0.7 * size)))
                        .alignment(qel_pieces::Alignment::Center)
                        .frame(size, size)
                        .wrap_in_container_reactive([] { return palette(PaletteRole::SecondaryBackground); })
                        .wrap_in_container(0.22 * size));
            }
            // Saturation and lightness are fixed, so tiles differ only in hue.
            return box_record(
                qel_pieces::label(qel_core::text_from_fn([url] { return wayvane_model::site_monogram(url()); }))
                    .font(qel_spec::CustomFontSize { 0.45 * size })
                    .color(qel_pieces::Color { 1, 1, 1, 1 })
                    .text_alignment(qel_pieces::TextAlignment::Center)
                    .alignment(qel_pieces::Alignment::Center)
                    .frame(size, size)
                    .wrap_in_container_reactive(
                        [url] { return qel_spec::color_hsl(double(wayvane_model::site_hue(url())), 0.55, 0.48); })
                    .wrap_in_container(0.22 * size));
        });
}

} // namespace qelapp::chrome
