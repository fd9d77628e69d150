/*
 * Builds what one tab shows as up to three layers over each other, each switched by a signal of
 * the tab's state. An address failure reaches the screen by way of its kind, which picks the
 * localization keys, and then the host, which is put into the message. The start page draws its
 * tiles from library resources that fill signals, so its sections follow the library while the
 * page is up. Reads inside the piece functions are tracked and keep texts and layers current,
 * while reads in tap actions and in the tab lookup are untracked, as those run once.
 */
#include "chrome/tab_content.hpp"

#include "browser/navigation.hpp"
#include "browser/page_agent.hpp"
#include "browser/tabs_model.hpp"
#include "browser/tasks.hpp"
#include "chrome/library_actions.hpp"
#include "chrome/pieces.hpp"
#include "chrome/site_tile.hpp"
#include "chrome/webview_setup.hpp"
#include "library/resources.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_url/host_display.hpp"
#include "qel_url/url.hpp"
#include "settings/prefs.hpp"
#include "wayvane_model/address.hpp"
#include "wayvane_model/complete.hpp"

#include <algorithm>

namespace qelapp::chrome {

namespace {

using qel_pieces::Alignment;
using qel_pieces::FillAxes;
using qel_pieces::Insets;

inline constexpr uint8_t bold_weight = 6;
// A cap on tiles, not on bookmarks: with 15 bookmarks the first 12 in the list's order are shown,
// and the other 3 are simply absent from the page.
inline constexpr size_t favourite_tile_limit = 12;
inline constexpr size_t frequent_tile_limit = 8;
// Shared by both kinds of tile, so that favourites and frequent sites line up alike.
inline constexpr double start_tile_size = 60;

// The bookmark is only borrowed for the call, so the closures that outlive it (the icon's address,
// the tap and the menu) each take their own copy of the address and id. The tile's title is fixed
// at build time; a changed bookmark shows once the list is built again.
PieceBox favourite_tile(const Chrome& chrome, const qel_model::BookmarkRecord& bookmark)
{
    Browser browser = chrome.browser;
    // A bookmark saved without a title is captioned with its address in short form, so no tile is
    // left without a caption.
    std::string title = bookmark.title.empty()
        ? wayvane_model::address_display_text(bookmark.url, wayvane_model::AddressForm::Short)
        : bookmark.title;
    // A tap navigates whichever tab is selected in the window at that moment, not a tab remembered
    // from when the tile was built.
    return box_record(column(boxes(build_site_tile([url = bookmark.url] { return url; }, start_tile_size),
                                 box_record(qel_pieces::label(qel_core::text_fixed(title))
                                                .font(qel_spec::TextStyle::Caption1)
                                                .text_alignment(qel_pieces::TextAlignment::Center))),
        6, qel_pieces::CrossAlignment::Center)
                          .frame(76)
                          .on_tap([browser, url = bookmark.url] { browser::navigate_selected(browser, url, true); })
                          .context_menu_fn([chrome, url = bookmark.url, id = bookmark.id.value] {
                              return favourite_tile_menu(chrome, url, id);
                          })
                          .element_id(keyed_element("favorite", uint64_t(bookmark.id.value))));
}

// Laid out like a favourite, but without a context menu. A library match carries no id here, so
// the element id is keyed by the address, which works because the list holds one entry per site.
PieceBox frequent_tile(const Chrome& chrome, const wayvane_model::LibraryMatch& site)
{
    Browser browser = chrome.browser;
    std::string title = site.title.empty()
        ? wayvane_model::address_display_text(site.url, wayvane_model::AddressForm::Short)
        : site.title;
    return box_record(column(boxes(build_site_tile([url = site.url] { return url; }, start_tile_size),
                                 box_record(qel_pieces::label(qel_core::text_fixed(title))
                                                .font(qel_spec::TextStyle::Caption1)
                                                .text_alignment(qel_pieces::TextAlignment::Center))),
        6, qel_pieces::CrossAlignment::Center)
                          .frame(76)
                          .on_tap([browser, url = site.url] { browser::navigate_selected(browser, url, true); })
                          .element_id(qel_pieces::keyed_id(declared_id("frequent"), site.url)));
}

// The section is absent, title and all, while there is nothing to show.
PieceBox build_frequent_section(const Chrome& chrome)
{
    // Starts empty, so the section is absent until the resource has put entries into the signal.
    Signal<std::vector<library::LibraryEntry>> recent
        = qel_reactive::create_signal(std::vector<library::LibraryEntry>());
    library::recent_entries_resource(recent);
    // Both the entries and the user's setting are read with tracking inside this function, so
    // turning the section off empties the list and removes the section without the page being
    // built anew.
    auto sites = [recent] { return frequent_sites(recent.get(), settings::start_frequent_pref.get()); };
    return keyed(sites, [chrome](const std::vector<wayvane_model::LibraryMatch>& list) -> PieceBox {
        // Returning an empty piece here, rather than an empty wrap, is what takes the heading away
        // together with the tiles.
        if (list.empty())
            return empty_piece();
        std::vector<PieceBox> tiles;
        for (const auto& site : list)
            tiles.push_back(frequent_tile(chrome, site));
        return box_record(
            column(boxes(box_record(qel_pieces::label(text("frequently_visited"))
                                        .font(qel_spec::TextStyle::Headline)
                                        .padding(Insets { 0, 4, 8, 4 })),
                       box_record(qel_pieces::arranged(std::move(tiles), qel_pieces::Arrangement::Wrap, 16, 16))),
                0));
    });
}

} // namespace

// Turns the library's entries into the model's matches and leaves the choosing, ordering and
// cutting to eight to `top_sites`. With the section off it returns before any of that work.
std::vector<wayvane_model::LibraryMatch> frequent_sites(const std::vector<library::LibraryEntry>& entries, bool shown)
{
    if (!shown)
        return {};
    std::vector<wayvane_model::LibraryMatch> rows;
    rows.reserve(entries.size());
    // The fields are given by position, so their order here has to stay that of `LibraryMatch`;
    // title, visit and flag fields put in the wrong place would skew the ranking.
    for (const auto& entry : entries)
        rows.push_back({ entry.url, entry.title, entry.last_visit, entry.visits, entry.typed, entry.bookmarked });
    return wayvane_model::top_sites(rows, browser::browser_now(), frequent_tile_limit);
}

// The keys are views of string literals, so a result may be kept or changed without owning any
// text. The last field says whether the message has a host to fill in: the offline and crashed
// messages have none, as neither is about one site.
ErrorKeys error_keys(browser::TabErrorKind kind)
{
    using enum browser::TabErrorKind;
    switch (kind) {
    case Offline:
        return { "error_offline_title", "error_offline_message", false };
    case HostNotFound:
        return { "error_host_title", "error_host_message", true };
    case Timeout:
        return { "error_timeout_title", "error_timeout_message", true };
    case Connection:
        return { "error_connection_title", "error_connection_message", true };
    case Certificate:
        return { "error_certificate_title", "error_certificate_message", true };
    case Secure:
        return { "error_secure_title", "error_secure_message", true };
    case Unsupported:
    case Other:
        return { "error_other_title", "error_other_message", true };
    case Crashed:
        break;
    }
    // A kind past the known ones is shown as a crashed page too.
    return { "error_crashed_title", "error_crashed_message", false };
}

namespace {

std::optional<std::string> failed_host(std::string_view failed_url)
{
    if (auto parsed = qel_url::Url::parse(failed_url)) {
        if (auto host = parsed->host_string(); host && !host->empty())
            return host;
    }
    return std::nullopt;
}

// The host as the message shows it: a page can make it 64000 letters long, or a look-alike of another.
std::string error_host_shown(std::string_view failed_url)
{
    auto host = failed_host(failed_url);
    return host ? qel_url::host_display_text(*host)
                : wayvane_model::address_display_text(failed_url, wayvane_model::AddressForm::Short);
}

} // namespace

// Unlike the text for the message, this keeps the host exactly as serialised, because the
// visit-anyway action passes it on as the host to allow. Using the display form there could name a
// different string from the one the connection uses.
std::string error_host_text(std::string_view failed_url)
{
    auto host = failed_host(failed_url);
    return host ? *host : wayvane_model::address_display_text(failed_url, wayvane_model::AddressForm::Short);
}

// The choice of message goes from general to special: the kind gives the keys, then two details of
// the error may replace the message key. The title key stays that of the kind throughout. The
// redirect check comes last, so it wins if both details hold.
std::pair<std::string, std::string> error_page_texts(const TabState& tab)
{
    // The tracked read ties the labels that call this to the error, so a second failure of another
    // kind changes their words.
    auto error = tab.load_error.get();
    if (!error)
        return {};
    ErrorKeys keys = error_keys(error->kind);
    // A host that asked for verified connections only has no way past its certificate: the page says why.
    if (error->kind == browser::TabErrorKind::Certificate && error->bypass == browser::CertificateBypass::Refused)
        keys.message = "error_certificate_strict_message";
    // Of the failures the engine gives no kind of their own, a redirect loop is told for what it is.
    if (error->redirect_loop && keys.names_host)
        keys.message = "error_redirect_loop_message";
    // The host argument is attached only where the message has a place for it, and before
    // resolving, so that the localized text decides where in the sentence it stands.
    auto body = message(keys.message);
    if (keys.names_host)
        body = qel_localization_ui::localized_text_arg_text(std::move(body), "host", error_host_shown(error->url));
    return { resolve(keys.title), qel_localization_ui::localized_text_resolve(body) };
}

// The card is title, message and a row of actions. Both labels compute the pair of texts for
// themselves and take one half, which costs a second lookup but keeps each label independently
// tracked.
PieceBox build_error_page(const Chrome& chrome, const TabState& tab)
{
    (void)chrome;
    // Goes into every element id below, so error pages of several tabs present at once stay
    // distinguishable.
    TabId number = tab.id;
    auto title = qel_pieces::label(qel_core::text_from_fn([tab] { return error_page_texts(tab).first; }))
                     .font(qel_spec::TextStyle::Title2)
                     .weight(bold_weight)
                     .wrap()
                     .element_id(keyed_element("error_title", number));
    auto body = qel_pieces::label(qel_core::text_from_fn([tab] { return error_page_texts(tab).second; }))
                    .wrap()
                    .element_id(keyed_element("error_message", number));
    // Present only while the tab offers it, and tracked, so the button comes and goes with the
    // error and not only when the page is built.
    PieceBox visit_anyway = when([tab] { return browser::visit_anyway_offered(tab); },
        [tab, number] {
            return box_record(qel_pieces::button(text("visit_anyway"))
                                  .action([tab] {
                                      // The error is read at the time of the press, not captured
                                      // at build time: it may have been cleared or replaced since,
                                      // and the allowance must be for the address that failed
                                      // last. Without an error the press does nothing.
                                      auto error = tab.load_error.get_untracked();
                                      if (!error)
                                          return;
                                      browser::visit_anyway_task(tab, error_host_text(error->url));
                                  })
                                  .element_id(keyed_element("error_visit_anyway", number)));
        });
    auto retry = qel_pieces::button(text("try_again"))
                     .suggested()
                     .action([tab] { browser::try_again(tab); })
                     .element_id(keyed_element("error_retry", number));
    auto actions = row(boxes(std::move(visit_anyway), box_record(std::move(retry))), 12);
    auto card
        = column(boxes(box_record(std::move(title)), box_record(std::move(body)), box_record(std::move(actions))), 12)
              .padding(24)
              .max_width(560)
              .fill(FillAxes::Horizontal);
    // The outer container fills both axes, so the background covers the whole tab area over the
    // web view, while the card itself stays centred and at most 560 wide.
    return box_record(qel_pieces::overlay_container(boxes(box_record(std::move(card))), Alignment::Center)
                          .fill(FillAxes::Both)
                          .wrap_in_container_reactive([] { return palette(PaletteRole::Background); })
                          .element_id(keyed_element("error_page", number)));
}

PieceBox build_start_page(const Chrome& chrome, const TabState& tab)
{
    // Created empty and filled by the resource, so the note for having no favourites can stand
    // until bookmarks arrive.
    Signal<std::vector<qel_model::BookmarkRecord>> bookmarks
        = qel_reactive::create_signal(std::vector<qel_model::BookmarkRecord>());
    library::bookmarks_resource(bookmarks);
    auto heading
        = qel_pieces::label(text("favorites")).font(qel_spec::TextStyle::Headline).padding(Insets { 0, 4, 8, 4 });
    // Keyed on the whole list, so adding, removing or renaming a bookmark leads to new tiles.
    PieceBox tiles = keyed([bookmarks] { return bookmarks.get(); },
        [chrome](const std::vector<qel_model::BookmarkRecord>& list) -> PieceBox {
            if (list.empty())
                return box_record(qel_pieces::label(text("favorites_empty"))
                                      .dim()
                                      .padding(Insets { 0, 4, 8, 4 })
                                      .element_id(element("favorites_empty")));
            std::vector<PieceBox> shown;
            // Bounded by the shorter of list and limit, so fewer than 12 bookmarks are never
            // indexed past their end.
            for (size_t i = 0; i < std::min(list.size(), favourite_tile_limit); ++i)
                shown.push_back(favourite_tile(chrome, list[i]));
            return box_record(qel_pieces::arranged(std::move(shown), qel_pieces::Arrangement::Wrap, 16, 16));
        });
    std::vector<PieceBox> parts
        = boxes(box_record(std::move(heading)), std::move(tiles), build_frequent_section(chrome));
    // Privacy is a plain field and not a signal, so this is decided once when the page is built.
    // The note is appended last, below both tile sections.
    if (tab.private_tab) {
        parts.push_back(
            box_record(row(boxes(box_record(qel_pieces::symbol_image("Info").tint(icon_grey).frame(28, 28)),
                               box_record(qel_pieces::label(text("private_explainer")).wrap())),
                8)
                           .padding(12)
                           .padding(12)
                           .wrap_in_container_reactive([] { return palette(PaletteRole::SecondaryBackground); })
                           .wrap_in_container(10)
                           .element_id(element("private_explainer"))));
    }
    auto page
        = column(std::move(parts), 16).padding(Insets { 48, 24, 24, 24 }).max_width(720).fill(FillAxes::Horizontal);
    return box_record(qel_pieces::overlay_container(boxes(box_record(std::move(page))), Alignment::Top)
                          .fill(FillAxes::Both)
                          .wrap_in_container_reactive([] { return palette(PaletteRole::Background); })
                          .element_id(keyed_element("start_page", tab.id)));
}

// The id is looked up once and untracked, so the layers belong to the tab found now and do not
// follow changes to the window's tab list. The closures hold copies of the tab's state, whose
// signals then drive the layers.
PieceBox build_tab_content(const Chrome& chrome, std::string_view id)
{
    auto tab = browser::tab_by_id_untracked(chrome.browser, id);
    if (!tab)
        return empty_piece();
    TabState t = *tab;
    // The web view is set up when the tab becomes live, which need not be when its content is
    // built.
    PieceBox web = when([t] { return t.live.get(); }, [chrome, t] { return setup_webview(chrome, t); });
    // An error is shown only on a tab that is not blank, so the error and start pages are never
    // wanted together. A live tab with a failed load has both the web view and the error page;
    // once it turns blank, the start page takes the error's place.
    PieceBox error = when([t] { return t.load_error.get().has_value() && !t.blank.get(); },
        [chrome, t] { return build_error_page(chrome, t); });
    PieceBox start = when([t] { return t.blank.get(); }, [chrome, t] { return build_start_page(chrome, t); });
    return box_record(layers(boxes(std::move(web), std::move(error), std::move(start))).fill(FillAxes::Both));
}

} // namespace qelapp::chrome
