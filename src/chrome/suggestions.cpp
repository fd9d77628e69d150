#include "chrome/suggestions.hpp"

#include "browser/navigation.hpp"
#include "chrome/address_bar.hpp"
#include "chrome/pieces.hpp"
#include "qel_base/utf8.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "wayvane_model/address.hpp"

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
        return "Search";
    if (std::holds_alternative<Suggestion::OpenAddress>(suggestion.value))
        return "Location";
    switch (std::get<Suggestion::Page>(suggestion.value).kind) {
    case Kind::Completion:
        return "Star";
    case Kind::History:
        return "History";
    case Kind::Bookmark:
        return "Bookmark";
    case Kind::OpenTab:
        return "Tabs";
    }
    return "History";
}

std::string suggestion_title_text(const Suggestion& suggestion)
{
    if (auto* search = std::get_if<Suggestion::SearchTerms>(&suggestion.value))
        return search->text;
    if (auto* address = std::get_if<Suggestion::OpenAddress>(&suggestion.value))
        return full_address(address->url);
    const auto& page = std::get<Suggestion::Page>(suggestion.value);
    if (qel::utf8::trim(page.title).empty())
        return full_address(page.url);
    return page.title;
}

std::string suggestion_subtitle(const Suggestion& suggestion)
{
    if (auto* search = std::get_if<Suggestion::SearchTerms>(&suggestion.value)) {
        if (search->from_engine)
            return {};
        return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_arg_text(
            message("search_with"), "engine", search_engine_display_name()));
    }
    if (std::holds_alternative<Suggestion::OpenAddress>(suggestion.value))
        return resolve("go_to_site");
    const auto& page = std::get<Suggestion::Page>(suggestion.value);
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
    auto highlighted = browser.address_bar.highlighted.get();
    if (!highlighted || *highlighted != number)
        return Color { 0, 0, 0, 0 };
    Color accent = palette(0);
    accent.alpha = 0.22;
    return accent;
}

void fill_in_suggestion(const Browser& browser, const Suggestion& suggestion)
{
    std::string text = suggestion_title_text(suggestion) + " ";
    browser.address_bar.text.set(text);
    browser::request_suggestions(browser, text);
}

PieceBox build_suggestion_row(const Chrome& chrome, uint64_t number, const Suggestion& suggestion)
{
    Browser browser = chrome.browser;
    auto icon = qel_pieces::symbol_image(suggestion_icon_name(suggestion)).tint(icon_grey).frame(18, 18);
    auto title = qel_pieces::label(qel_core::text_fixed(suggestion_title_text(suggestion)));
    PieceBox subtitle = empty_piece();
    if (std::string second = suggestion_subtitle(suggestion); !second.empty())
        subtitle = box_record(
            qel_pieces::label(qel_core::text_from_fn([suggestion] { return suggestion_subtitle(suggestion); }))
                .font(qel_spec::TextStyle::Caption1)
                .dim());
    auto texts = column(boxes(box_record(std::move(title)), std::move(subtitle)), 1).fill(FillAxes::Horizontal);
    PieceBox fill_in = empty_piece();
    if (suggestion_offers_fill_in(suggestion))
        fill_in = box_record(qel_pieces::button(text("fill_in_search"))
                                 .image_asset(theme_icon(qel_spec::Symbol::Edit))
                                 .flat()
                                 .icon_only()
                                 .action([browser, suggestion] { fill_in_suggestion(browser, suggestion); }));
    return box_record(
        row(boxes(box_record(std::move(icon)), box_record(std::move(texts)), std::move(fill_in)), 10)
            .padding(Insets { 8, 14, 8, 14 })
            .wrap_in_container_reactive([browser, number] { return suggestion_highlight(browser, number); })
            .on_tap([browser, suggestion] { browser::activate_suggestion(browser, suggestion); })
            .fill(FillAxes::Horizontal)
            .element_id(keyed_element("suggestion", number)));
}

PieceBox build_suggestions(const Chrome& chrome, bool compact)
{
    Browser browser = chrome.browser;
    PieceBox rows = keyed([suggestions = browser.address_bar.suggestions] { return suggestions.get(); },
        [chrome](const std::vector<Suggestion>& list) -> PieceBox {
            std::vector<PieceBox> built;
            for (size_t i = 0; i < list.size(); ++i)
                built.push_back(build_suggestion_row(chrome, i, list[i]));
            return box_record(column(std::move(built), 0).fill(FillAxes::Horizontal));
        });
    auto list = qel_pieces::piece_record(std::move(rows)).padding(Insets { 4, 0, 4, 0 });
    if (compact)
        return box_record(std::move(list)
                              .wrap_in_container_reactive([] { return palette(3); })
                              .fill(FillAxes::Both)
                              .element_id(element("suggestions")));
    auto card = std::move(list)
                    .wrap_in_container_reactive([] {
                        Color base = palette(3);
                        if (qel_core::tree::is_dark_appearance()) {
                            base.red += 0.06;
                            base.green += 0.06;
                            base.blue += 0.06;
                        }
                        base.alpha = 1;
                        return base;
                    })
                    .wrap_in_surface(12, qel_pieces::SurfaceStyle::Card)
                    .max_width(820)
                    .fill(FillAxes::Horizontal)
                    .padding(Insets { 4, 12, 0, 12 })
                    .element_id(element("suggestions"));
    return box_record(qel_pieces::overlay_container(boxes(box_record(std::move(card))), qel_pieces::Alignment::Top)
                          .fill(FillAxes::Both));
}

} // namespace qelapp::chrome
