#include "chrome/address_bar.hpp"

#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "chrome/menus.hpp"
#include "chrome/pieces.hpp"
#include "chrome/tab_list.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/text_value.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/progress.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/watch.hpp"
#include "qel_url/host_display.hpp"
#include "wayvane_model/address.hpp"
#include "wayvane_model/search_engines.hpp"

#include <algorithm>
#include <memory>

namespace qelapp::chrome {

namespace {

using qel_pieces::Alignment;
using qel_pieces::FillAxes;
using qel_pieces::FrameDimension;
using qel_pieces::Insets;

// A flat icon button's height in the theme.
constexpr double trailing_button_height = 34;

} // namespace

std::string selected_tab_display_url(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    if (!tab || !browser::tab_has_page(*tab))
        return {};
    return wayvane_model::address_display_text(browser::tab_shown_url(*tab), wayvane_model::AddressForm::Short);
}

std::string search_engine_display_name()
{
    wayvane_model::SearchEngine engine = browser::current_search_engine();
    if (auto* built_in = std::get_if<wayvane_model::SearchEngine::BuiltIn>(&engine.value); built_in && built_in->record)
        return std::string(built_in->record->name);
    auto host = wayvane_model::search_engine_host(engine);
    return host ? qel_url::host_display_text(*host) : std::string();
}

std::string address_placeholder_text()
{
    return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_arg_text(
        message("address_placeholder"), "engine", search_engine_display_name()));
}

std::string address_resting_text(const Browser& browser)
{
    std::string shown = selected_tab_display_url(browser);
    return shown.empty() ? address_placeholder_text() : shown;
}

bool selected_page_is_secure(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    // An error page shows no page of the site, so never the lock; nor does a page the engine let through only
    // because the user accepted its certificate, whatever its scheme.
    return tab && browser::tab_has_page(*tab) && !tab->load_error.get() && tab->certificate_trusted.get()
        && wayvane_model::is_secure_address(browser::tab_url(*tab));
}

bool selected_page_is_untrusted(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    return tab && browser::tab_has_page(*tab) && !tab->load_error.get() && !tab->certificate_trusted.get();
}

TrailingButton trailing_button_state(const Browser& browser)
{
    const browser::AddressBar& bar = browser.address_bar;
    if (bar.editing.get())
        return bar.typed_text.get().empty() ? TrailingButton::None : TrailingButton::Clear;
    auto tab = browser::selected_tab(browser);
    if (!tab || !browser::tab_has_page(*tab))
        return TrailingButton::None;
    return tab->shown_progress.get().loading ? TrailingButton::Stop : TrailingButton::Reload;
}

void address_key_pressed(const Browser& browser, const qel_core::tree::event::Key& key)
{
    if (key.name == "ArrowDown")
        browser::move_highlight(browser, true);
    else if (key.name == "ArrowUp")
        browser::move_highlight(browser, false);
    else if (key.name == "Escape")
        browser::cancel_address_edit(browser);
}

std::optional<double> progress_line_fraction(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    if (!tab)
        return std::nullopt;
    wayvane_model::LoadState state = tab->shown_progress.get();
    if (!state.loading)
        return std::nullopt;
    return std::min(std::max(state.progress, 0.0), 1.0);
}

PieceBox build_address_entry(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    const browser::AddressBar& bar = browser.address_bar;

    // The field edits a signal of its own, so that what the user types is told apart from what the browser writes
    // into the address text (a highlighted suggestion, the page's address): only the first starts suggestion queries.
    Signal<std::string> typed = qel_reactive::create_signal(bar.text.get_untracked());
    qel_reactive::create_effect([text = bar.text, typed] {
        std::string shown = text.get();
        qel_reactive::untrack([&] {
            if (typed.get() != shown)
                typed.set(std::move(shown));
        });
    });
    // Each edit, heard from the field itself: typing the next character of a completion shown selected leaves the text
    // as it was, and only the field knows that the user typed it.
    auto take_edit = [browser](const std::string& now) {
        browser.address_bar.text.set(now);
        browser::request_suggestions(browser, now);
    };

    // While the entry has no focus its text follows the page.
    qel_reactive::deferred_effect(
        [browser] { return std::pair(browser::address_bar_text(browser), browser.address_bar.editing.get()); },
        [browser](const std::pair<std::string, bool>& value) {
            if (!value.second)
                browser.address_bar.text.set(value.first);
        });
    // Gaining the focus begins an edit with the whole address selected; losing it ends the edit.
    qel_reactive::deferred_effect([editing = bar.editing] { return editing.get(); },
        [browser, previous = std::make_shared<bool>(bar.editing.get_untracked())](bool now) {
            bool before = std::exchange(*previous, now);
            if (now && !before)
                browser::focus_address_bar(browser);
            else if (!now && before)
                browser::end_address_edit(browser);
        });

    // The capsule around the entry is its frame.
    return without_frame(
        qel_pieces::text_field(typed)
            .placeholder_fn([] { return address_placeholder_text(); })
            .input_kind(qel_core::tree::InputKind::Url)
            .select_on(bar.focus_request,
                [selection = bar.selection] {
                    auto [a, b] = selection.get_untracked();
                    return std::pair<uint64_t, uint64_t>(std::min(a, b), std::max(a, b));
                })
            .on_edit(take_edit)
            .on_submit([browser] { browser::submit_address(browser); })
            .on_key([browser](const qel_core::tree::event::Key& key) { address_key_pressed(browser, key); })
            .bind_focus(qel::SharedFn<bool()>([editing = bar.editing] { return editing.get(); }),
                qel::SharedFn<void(bool)>([editing = bar.editing](bool focused) {
                    if (editing.get_untracked() != focused)
                        editing.set(focused);
                }))
            .fill(FillAxes::Horizontal)
            .element_id(element("address")));
}

PieceBox build_progress_line(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    // One line for the window's life, shown and hidden by its opacity alone: a line added for each load and taken away
    // after it restyled the bar twice a page, and each restyle drew a frame of its own. Hidden, it keeps its last
    // fraction: a fall to nothing would restyle the bar as empty.
    return box_record(
        qel_pieces::progress_bar(qel_pieces::NumberValue::computed([browser, last = std::make_shared<double>(0.0)] {
            if (auto fraction = progress_line_fraction(browser))
                *last = *fraction;
            return *last;
        }))
            .fill(FillAxes::Horizontal)
            .accessibility_description([] { return qel_pieces::AccessibilityDescription {}; })
            .element_id(element("progress"))
            .opacity_fn([browser] { return progress_line_fraction(browser) ? 1.0 : 0.0; }));
}

namespace {

enum class SiteState : uint8_t { Neutral, Secure, Untrusted };

constexpr Color untrusted_red { 209 / 255.0, 59 / 255.0, 46 / 255.0, 1.0 };

SiteState site_state(const Browser& browser)
{
    if (selected_page_is_untrusted(browser))
        return SiteState::Untrusted;
    return selected_page_is_secure(browser) ? SiteState::Secure : SiteState::Neutral;
}

// What marks a page whose certificate the engine did not verify, in place of the lock.
PieceBox untrusted_marker(double size)
{
    return box_record(qel_pieces::symbol_image("lock-open")
                          .tint(untrusted_red)
                          .accessibility_description([] {
                              return qel_pieces::AccessibilityDescription {}.accessible_label(
                                  message("certificate_not_trusted"));
                          })
                          .frame(size, size));
}

} // namespace

PieceBox build_site_indicator(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    return keyed([browser] { return std::pair(browser.address_bar.editing.get(), site_state(browser)); },
        [](const std::pair<bool, SiteState>& key) -> PieceBox {
            if (!key.first && key.second == SiteState::Secure)
                // The label goes on the image's own node (which carries the id), not on the frame around it.
                return box_record(qel_pieces::symbol_image("lock")
                                      .tint(icon_grey)
                                      .accessibility_description([] {
                                          return qel_pieces::AccessibilityDescription {}.accessible_label(
                                              message("secure_connection"));
                                      })
                                      .frame(14, 14)
                                      .element_id(element("address_lock")));
            if (!key.first && key.second == SiteState::Untrusted)
                return untrusted_marker(14);
            return box_record(qel_pieces::symbol_image("search").tint(icon_grey).frame(16, 16));
        });
}

PieceBox build_trailing_button(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    // Clear, stop and reload are one button whose picture, name, id and deed follow the state. Every load turns stop
    // into reload and back, and a button built anew each time relaid the whole window out. And leaving the field ends
    // the edit, which turns clear into reload: a Tab out of the field lands on this button and finds it reload, where a
    // button of its own would have gone with the edit, taking the focus with it. A click leaves the focus where it is,
    // as an entry's icon does, so that clear clears the edit rather than ending it first.
    std::string clear_id(element("address_clear").view());
    std::string reload_id(element("reload").view());
    return keyed([browser] { return trailing_button_state(browser) != TrailingButton::None; },
        [browser, clear_id, reload_id](bool shown) -> PieceBox {
            if (!shown)
                return empty_piece();
            auto state = [browser] { return trailing_button_state(browser); };
            return box_record(qel_pieces::button(qel_core::text_from_fn([state] {
                switch (state()) {
                case TrailingButton::Clear:
                    return resolve("clear_text");
                case TrailingButton::Stop:
                    return resolve("stop_loading");
                default:
                    return resolve("reload");
                }
            }))
                                  .flat()
                                  .icon_only()
                                  .action([browser] {
                                      if (qel_reactive::untrack([&] { return trailing_button_state(browser); })
                                          == TrailingButton::Clear) {
                                          browser::request_suggestions(browser, "");
                                          browser.address_bar.text.set("");
                                      } else if (auto tab = browser::selected_tab_untracked(browser)) {
                                          browser::reload_or_stop(*tab);
                                      }
                                  })
                                  .image_asset_fn([state] {
                                      return theme_icon(state() == TrailingButton::Reload ? qel_spec::Symbol::Refresh
                                                                                          : qel_spec::Symbol::Close);
                                  })
                                  .element_id_fn([state, clear_id, reload_id] {
                                      return state() == TrailingButton::Clear ? clear_id : reload_id;
                                  })
                                  .focus_on_click(false));
        });
}

PieceBox build_address_field(const Chrome& chrome)
{
    auto inset_line = qel_pieces::piece_record(build_progress_line(chrome)).padding(Insets { 0, 8, 0, 8 });
    // As tall as the trailing button whether it shows or not: the first key typed into an empty field brings the
    // button, and a bar growing with it would move and resize everything below it, the page too.
    return expand(row(boxes(build_site_indicator(chrome), expand(build_address_entry(chrome), true, false),
                          build_trailing_button(chrome)),
                      6)
                      .min_height(trailing_button_height)
                      .padding(Insets { 5, 10, 5, 8 })
                      .wrap_in_container_reactive([] {
                          return by_appearance(Color { 0, 0, 0, 0.06 }, Color { 1, 1, 1, 0.09 });
                      })
                      .wrap_in_container(10)
                      .overlay(std::move(inset_line), Alignment::Bottom)
                      .element_id(element("address_bar"))
                      .max_width(820)
                      .alignment(Alignment::Center)
                      .fill(FillAxes::Horizontal),
        true, false);
}

PieceBox build_bottom_address_bar(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    Signal<bool> editing = browser.address_bar.editing;
    PieceBox resting = when([editing] { return !editing.get(); },
        [browser, editing] {
            PieceBox lock = keyed([browser] { return site_state(browser); },
                [](SiteState state) -> PieceBox {
                    if (state == SiteState::Secure)
                        return box_record(qel_pieces::symbol_image("lock").tint(icon_grey).frame(12, 12));
                    if (state == SiteState::Untrusted)
                        return untrusted_marker(12);
                    return empty_piece();
                });
            auto label = qel_pieces::label(qel_core::text_from_fn([browser] {
                return address_resting_text(browser);
            })).color_fn([browser] {
                auto tab = browser::selected_tab(browser);
                return palette(tab && browser::tab_has_page(*tab) ? PaletteRole::Label : PaletteRole::SecondaryLabel);
            });
            return box_record(
                row(boxes(std::move(lock), expand(box_record(std::move(label)), true, false)), 4)
                    .padding(Insets { 0, 8, 0, 8 })
                    .alignment(Alignment::Leading)
                    .fill(FillAxes::Both)
                    // Opaque like the capsule, so the entry under it does not show through.
                    .wrap_in_container_reactive([] {
                        return by_appearance(Color { 1, 1, 1, 1 }, Color { 58 / 255.0, 58 / 255.0, 60 / 255.0, 1 });
                    })
                    .on_tap([editing] { editing.set(true); })
                    .element_id(element("address_resting")));
        });
    auto entry_layer = qel_pieces::piece_record(layers(boxes(build_address_entry(chrome), std::move(resting))))
                           .fill(FillAxes::Horizontal);
    // Kept while editing: the entry begins the edit as it takes the focus, so a page menu that went with the edit would
    // be gone just as Shift+Tab out of the entry looked for it, and no key would ever reach it from that side.
    PieceBox page_menu = box_record(qel_pieces::menu_button(message("page_menu"),
        qel::SharedFn<std::vector<qel_pieces::MenuItem>()>([chrome] { return build_page_menu(chrome); }))
                                        .menu_enabled_fn([browser] {
                                            auto tab = browser::selected_tab(browser);
                                            return tab && browser::tab_has_page(*tab);
                                        })
                                        .image_asset(theme_icon(qel_spec::Symbol::More))
                                        .flat()
                                        .icon_only()
                                        .element_id(element("page_menu")));
    auto line = qel_pieces::piece_record(build_progress_line(chrome)).padding(Insets { 0, 14, 0, 14 });
    // The entry takes what the menu and the trailing button leave of the capsule.
    auto entry_room = expand(box_record(std::move(entry_layer)), true, false);
    auto capsule = row(boxes(std::move(page_menu), std::move(entry_room), build_trailing_button(chrome)), 4)
                       .frame(FrameDimension::absent(), FrameDimension::fixed(44))
                       .padding(Insets { 0, 6, 0, 10 })
                       .wrap_in_container_reactive([] {
                           return by_appearance(Color { 1, 1, 1, 1 }, Color { 58 / 255.0, 58 / 255.0, 60 / 255.0, 1 });
                       })
                       .wrap_in_container(12)
                       .overlay(std::move(line), Alignment::Bottom)
                       .fill(FillAxes::Horizontal)
                       .element_id(element("address_bar"));
    PieceBox cancel = when([editing] { return editing.get(); },
        [browser] {
            // Like the clear button, shown only while the field has the focus (Escape does the same from the keys).
            return box_record(qel_pieces::button(text("cancel"))
                                  .action([browser] { browser::end_address_edit(browser); })
                                  .element_id(element("address_cancel"))
                                  .focusable(false));
        });
    // The capsule takes what the button beside it leaves, so a long address never holds the bar wider than the window.
    // The page menu is the narrow window's one menu button: a second one beside the capsule, for the application menu,
    // showed the same symbol and most of the same items.
    return box_record(row(boxes(expand(box_record(std::move(capsule)), true, false), std::move(cancel)), 10)
                          .padding(Insets { 8, 8, 6, 8 })
                          .wrap_in_container_reactive([] {
                              return by_appearance(Color { 242 / 255.0, 242 / 255.0, 247 / 255.0, 1 },
                                  Color { 28 / 255.0, 28 / 255.0, 30 / 255.0, 1 });
                          }));
}

} // namespace qelapp::chrome
