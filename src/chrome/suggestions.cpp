/*
 * Shows the address bar's suggestions as tappable rows under the entry. The list is numbered and
 * keyed by each row's place and parts; a kept row copies its latest suggestion into a signal of
 * its own, which its icon, title and subtitle closures read. A tap activates the suggestion, while
 * the fill-in button writes its text into the entry and requests suggestions for it. The
 * highlighted number in the browser's state tints the row that has it.
 */
#include "chrome/suggestions.hpp"

#include "browser/navigation.hpp"
#include "chrome/address_bar.hpp"
#include "chrome/pieces.hpp"
#include "qel_base/utf8.hpp"
#include "qel_pieces/keyed_children.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_reactive/effect.hpp"
#include "wayvane_model/address.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qelapp::chrome {

namespace {

using qel_pieces::FillAxes;
using qel_pieces::Insets;
using Kind = wayvane_model::SuggestionKind;

std::string full_address(std::string_view url)
{
    return wayvane_model::address_display_text(url, wayvane_model::AddressForm::Full);
}

} // namespace

std::string suggestion_icon_name(const Suggestion& suggestion)
{
    if (std::holds_alternative<Suggestion::SearchTerms>(suggestion.value))
        return "search";
    if (std::holds_alternative<Suggestion::OpenAddress>(suggestion.value))
        return "globe";
    // The suggestion must be a Page by now: std::get throws for any other alternative, which is
    // why the two above are ruled out first.
    switch (std::get<Suggestion::Page>(suggestion.value).kind) {
    case Kind::Completion:
        return "star_fill";
    case Kind::History:
        return "history";
    case Kind::Bookmark:
        return "star";
    case Kind::OpenTab:
        return "tab_switch";
    }
    // A kind that none of the cases names falls back to the history icon.
    return "history";
}

std::string suggestion_title_text(const Suggestion& suggestion)
{
    if (auto* search = std::get_if<Suggestion::SearchTerms>(&suggestion.value))
        return search->text;
    if (auto* address = std::get_if<Suggestion::OpenAddress>(&suggestion.value))
        return full_address(address->url);
    const auto& page = std::get<Suggestion::Page>(suggestion.value);
    // A title of nothing but blanks counts as missing, and the page goes by its full address. The
    // check trims, but a title that passes is returned untrimmed.
    if (qel::utf8::trim(page.title).empty())
        return full_address(page.url);
    return page.title;
}

std::string suggestion_subtitle(const Suggestion& suggestion)
{
    if (auto* search = std::get_if<Suggestion::SearchTerms>(&suggestion.value)) {
        // An empty answer means a row of one line. Terms that came from the engine get none, while
        // other search terms name the engine they would go to.
        if (search->from_engine)
            return {};
        return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_arg_text(
            message("search_with"), "engine", search_engine_display_name()));
    }
    if (std::holds_alternative<Suggestion::OpenAddress>(suggestion.value))
        return resolve("go_to_site");
    const auto& page = std::get<Suggestion::Page>(suggestion.value);
    // Only an open tab uses the short address, inside its phrase; other pages show the full one,
    // even when a blank title has already put it on the first line.
    if (page.kind == Kind::OpenTab)
        return qel_localization_ui::localized_text_resolve(
            qel_localization_ui::localized_text_arg_text(message("switch_to_tab"), "site",
                wayvane_model::address_display_text(page.url, wayvane_model::AddressForm::Short)));
    return full_address(page.url);
}

bool suggestion_offers_fill_in(const Suggestion& suggestion)
{
    auto* search = std::get_if<Suggestion::SearchTerms>(&suggestion.value);
    return search && search->from_engine;
}

Color suggestion_highlight(const Browser& browser, uint64_t number)
{
    // A tracked read, so rows recolour as the highlight moves. With no highlight, or one on
    // another row, the colour is fully transparent.
    auto highlighted = browser.address_bar.highlighted.get();
    if (!highlighted || *highlighted != number)
        return Color { 0, 0, 0, 0 };
    Color accent = palette(PaletteRole::Accent);
    accent.alpha = 0.22;
    return accent;
}

void fill_in_suggestion(const Browser& browser, const Suggestion& suggestion)
{
    // The space at the end lets the user go straight on to the next word: "blue sky" becomes "blue
    // sky " in the entry, and the same text is used for the new request.
    std::string text = suggestion_title_text(suggestion) + " ";
    browser.address_bar.text.set(text);
    browser::request_suggestions(browser, text);
}

namespace {

// A row's place in the list and the parts it is made of: what its key keeps while the user types.
std::string suggestion_row_key(uint64_t number, const Suggestion& suggestion)
{
    std::string key = std::to_string(number);
    // Rows that offer fill-in never have a subtitle, as both go by from_engine, so three shapes
    // are enough: place 2 gives "2:fill", "2:two-line" or plain "2". The subtitle is read
    // untracked, which keeps its localized text from becoming a dependency of the list.
    if (suggestion_offers_fill_in(suggestion))
        key += ":fill";
    else if (!qel_reactive::untrack([&] { return suggestion_subtitle(suggestion); }).empty())
        key += ":two-line";
    return key;
}

} // namespace

PieceBox build_suggestion_row(const Chrome& chrome, uint64_t number, Signal<Suggestion> suggestion)
{
    Browser browser = chrome.browser;
    // Settles the row's shape once: whether it has a subtitle and a fill-in button. This relies on
    // suggestion_row_key changing with the shape, so a suggestion of another shape gets a new row.
    // A new part that only some rows have needs its own mark in that key.
    Suggestion first = suggestion.get_untracked();
    auto icon = qel_pieces::symbol_image_fn([suggestion] { return suggestion_icon_name(suggestion.get()); })
                    .tint(icon_grey)
                    .frame(18, 18);
    auto title
        = qel_pieces::label(qel_core::text_from_fn([suggestion] { return suggestion_title_text(suggestion.get()); }));
    PieceBox subtitle = empty_piece();
    if (!qel_reactive::untrack([&] { return suggestion_subtitle(first); }).empty())
        subtitle = box_record(
            qel_pieces::label(qel_core::text_from_fn([suggestion] { return suggestion_subtitle(suggestion.get()); }))
                .font(qel_spec::TextStyle::Caption1)
                .dim());
    auto texts = column(boxes(box_record(std::move(title)), std::move(subtitle)), 1).fill(FillAxes::Horizontal);
    PieceBox fill_in = empty_piece();
    if (suggestion_offers_fill_in(first))
        fill_in = box_record(
            qel_pieces::button(text("fill_in_search"))
                .image_asset(theme_icon(qel_spec::Symbol::Edit))
                .flat()
                .icon_only()
                .action([browser, suggestion] { fill_in_suggestion(browser, suggestion.get_untracked()); }));
    // The tap reads the suggestion when it happens, so a kept row acts on what it shows now, not
    // on what it was built with.
    return box_record(
        row(boxes(box_record(std::move(icon)), box_record(std::move(texts)), std::move(fill_in)), 10)
            .padding(Insets { 8, 14, 8, 14 })
            .wrap_in_container_reactive([browser, number] { return suggestion_highlight(browser, number); })
            .on_tap([browser, suggestion] { browser::activate_suggestion(browser, suggestion.get_untracked()); })
            .fill(FillAxes::Horizontal)
            .element_id(keyed_element("suggestion", number)));
}

PieceBox build_suggestions(const Chrome& chrome, bool compact)
{
    Browser browser = chrome.browser;
    // Each key changes the first row's text and often no other: a row whose place and parts stay is kept and
    // follows its suggestion, so typing rebuilds no widgets under the entry.
    using Numbered = std::pair<uint64_t, Suggestion>;
    auto rows_shown
        = qel_pieces::keyed_children(qel_pieces::list_source(
                                         [suggestions = browser.address_bar.suggestions] {
                                             std::vector<Numbered> numbered;
                                             // The size before each insertion is the row's place,
                                             // so three suggestions are numbered 0, 1 and 2.
                                             for (const Suggestion& suggestion : suggestions.get())
                                                 numbered.emplace_back(numbered.size(), suggestion);
                                             return numbered;
                                         },
                                         [](const Numbered& row) { return suggestion_row_key(row.first, row.second); }),
            [chrome](const qel_pieces::CellRecord<Numbered, std::string>& cell) {
                Signal<Suggestion> suggestion = qel_reactive::create_signal(cell.row.get_untracked().second);
                qel_reactive::create_effect([row = cell.row, suggestion] {
                    Suggestion now = row.get().second;
                    // Untracked so that the effect depends on the cell's row alone and not on the
                    // signal it writes. An equal suggestion isn't set again, which spares the
                    // row's closures when a key press leaves it unchanged.
                    qel_reactive::untrack([&] {
                        if (!(suggestion.get() == now))
                            suggestion.set(std::move(now));
                    });
                });
                // Reading the number once is enough: it is part of the key, so it can't change
                // while the row is kept.
                return build_suggestion_row(chrome, cell.row.get_untracked().first, suggestion);
            });
    PieceBox rows = box_record(column(boxes(box_record(std::move(rows_shown))), 0).fill(FillAxes::Horizontal));
    auto list = qel_pieces::piece_record(std::move(rows)).padding(Insets { 4, 0, 4, 0 });
    // The compact form covers the whole region with the plain background and has no card, margin
    // or width limit.
    if (compact)
        return box_record(std::move(list)
                              .wrap_in_container_reactive([] { return palette(PaletteRole::Background); })
                              .fill(FillAxes::Both)
                              .element_id(element("suggestions")));
    auto card = std::move(list)
                    .wrap_in_container_reactive([] {
                        Color base = palette(PaletteRole::Background);
                        // In dark appearance the card is lighter than the window background: a
                        // channel of 0.10 becomes 0.16.
                        if (qel_core::tree::is_dark_appearance()) {
                            base.red += 0.06;
                            base.green += 0.06;
                            base.blue += 0.06;
                        }
                        // Made opaque whatever the palette gives, so that what lies under the card
                        // doesn't show through.
                        base.alpha = 1;
                        return base;
                    })
                    .wrap_in_surface(12, qel_pieces::SurfaceStyle::Card)
                    .max_width(820)
                    .fill(FillAxes::Horizontal)
                    .padding(Insets { 4, 12, 0, 12 })
                    .element_id(element("suggestions"));
    // The overlay takes the whole region and holds the card at its top, no wider than 820.
    return box_record(qel_pieces::overlay_container(boxes(box_record(std::move(card))), qel_pieces::Alignment::Top)
                          .fill(FillAxes::Both));
}

} // namespace qelapp::chrome
