/*
 * Builds a window's tabs in three forms from the same browser state: a tab view that holds the
 * pages, single tab buttons, and an overview grid of cards. Order, selection and titles are read
 * inside closures, so the pieces follow later changes, while taps, menus and drops go back to
 * browser operations by tab id. Buttons and cards look their record up once, when built, and then
 * follow the fields of that record. The open overview is kept in two flags, the browser's own and
 * an overlay flag made with the tab view, and a pair of effects keeps them in step.
 */
#include "chrome/tab_list.hpp"

#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "chrome/menus.hpp"
#include "chrome/site_tile.hpp"
#include "chrome/tab_content.hpp"
#include "chrome/tab_drop.hpp"
#include "chrome/tab_sidebar.hpp"
#include "chrome/toolbar.hpp"
#include "chrome/window_root.hpp"
#include "favicons/favicons.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/text_value.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_pieces/keyed_children.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/canvas.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/popup_menu.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/nav/tab_view.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/color.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <memory>

namespace qelapp::chrome {

namespace {

using qel_pieces::FillAxes;
using qel_pieces::FrameDimension;
using qel_pieces::Insets;

// The selected id is an optional, and an empty one equals no number, so with nothing selected this
// is false for every tab.
bool selected_is(const Browser& browser, TabId number)
{
    return browser::selected_tab_id(browser.tabs_model) == number;
}

// The icon a tab shows of its page: the one its record holds, else the one the favicon cache has for its address.
std::optional<browser::SharedBytes> tab_favicon(const TabState& tab)
{
    if (auto held = tab.favicon.get())
        return held;
    return favicons::page_favicon(browser::tab_url(tab));
}

// A tab's icon: its page's favicon, else its site's monogram, while it shows a page; else the symbol of a blank or
// private tab.
PieceBox tab_icon(const TabState& tab, double size)
{
    using IconKey = std::tuple<bool, std::string, std::optional<browser::SharedBytes>>;
    // The key holds all that the icon depends on, so the icon is rebuilt when the page state,
    // address or favicon changes and the rest of the tab stays as it is. A tab without a page puts
    // nullopt in the key, so no favicon is looked up for it.
    return keyed(
        [tab] {
            bool page = browser::tab_has_page(tab);
            return IconKey(page, browser::tab_url(tab), page ? tab_favicon(tab) : std::nullopt);
        },
        [tab, size](const IconKey& key) -> PieceBox {
            const auto& [page, url, favicon] = key;
            if (!page) {
                return box_record(
                    qel_pieces::image_asset(tab.private_tab ? "incognito" : "globe").tint(icon_grey).frame(size, size));
            }
            // Both tests are needed: the optional may be empty, and the shared bytes inside it may
            // be null. Either way the monogram below is used.
            if (favicon && *favicon) {
                // The image takes over a buffer of its own, while the key's bytes are shared and
                // const here, so they are copied first and the copy is moved in.
                std::vector<uint8_t> bytes((*favicon)->begin(), (*favicon)->end());
                return box_record(
                    qel_pieces::image(qel_pieces::shared_buffer_from(std::move(bytes))).frame(size, size));
            }
            // Only the hue comes from the address; saturation and lightness are fixed for all
            // sites. The other measures scale with the icon: at size 16 the letter is 9.6 and the
            // container gets 4, at size 14 they are 8.4 and 3.5.
            uint16_t hue = wayvane_model::site_hue(url);
            // In a letter small enough for its square: at the body's size its line is taller than the icon, and GTK
            // drew the square taller than wide.
            return box_record(qel_pieces::label(qel_core::text_fixed(wayvane_model::site_monogram(url)))
                                  .font(qel_spec::CustomFontSize { 0.6 * size })
                                  .color(Color { 1, 1, 1, 1 })
                                  .text_alignment(qel_pieces::TextAlignment::Center)
                                  .alignment(qel_pieces::Alignment::Center)
                                  .frame(size, size)
                                  .wrap_in_container_reactive(qel_spec::color_hsl(hue, 0.55, 0.48))
                                  .wrap_in_container(size * 0.25));
        });
}

// The text is a function of the record, so a new title changes the label in place without
// rebuilding the button or card around it.
PieceBox tab_title_label(const TabState& tab)
{
    return box_record(qel_pieces::label(qel_core::text_from_fn([tab] { return browser::tab_title(tab); }))
                          .text_alignment(qel_pieces::TextAlignment::Center)
                          .fill(FillAxes::Horizontal));
}

// Gives the tab view a piece type of its own, so that it can sit in a PieceRecord and take the
// usual modifiers (element id, fill, back handling) before it is built.
struct TabViewPiece {
    qel_pieces::nav::DocumentTabView view;
};

qel_pieces::NodeId kind_build(TabViewPiece piece, qel_pieces::NodeId parent)
{
    return qel_pieces::nav::document_tab_view_build(std::move(piece.view), parent);
}

// Hands the view live signals for order and selection, functions from an id to its title and page,
// and the commands by which it changes the tabs. Ids arrive as string views, so a closure that
// outlives the call copies its id into a string first.
qel_pieces::PieceRecord<TabViewPiece> tab_view_record(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    qel_pieces::nav::DocumentTabView view;
    view.tab_order = browser.order();
    view.selected_tab = browser.selected();
    view.tab_title = [browser](std::string_view id) {
        return qel_core::text_from_fn(
            [browser, id = std::string(id)] { return browser::tab_title_by_id(browser, id); });
    };
    // Each tab's page is built once and kept while the tab lives; the tab view shows the selected one. A tab may be
    // listed before its record is made: its page is built once the record is there.
    view.tab_page = [chrome](std::string_view id) {
        // The key is just whether the record exists. Changes inside the record therefore never
        // rebuild the page, which would lose its state; only the record's appearing or going swaps
        // the page and the empty piece.
        return keyed(
            [browser = chrome.browser, id = std::string(id)] { return browser::tab_by_id(browser, id).has_value(); },
            [chrome, id = std::string(id)](bool made) { return made ? build_tab_content(chrome, id) : empty_piece(); });
    };
    browser::TabsModel model = browser.tabs_model;
    // What is tested is the optional, not the number in it, so the first tab, at index 0, is found
    // like the others and only an unknown id gives nullopt.
    view.commands.index_of = [model](std::string_view id) -> std::optional<uint64_t> {
        auto index = browser::tab_index_of(model, id);
        return index ? std::optional<uint64_t>(*index) : std::nullopt;
    };
    view.commands.move
        = [model](std::string_view id, uint64_t index) { browser::move_tab_id(model, id, size_t(index)); };
    // Works on the tab model alone, whereas on_close_tab below hands the id to the browser's own
    // close operation.
    view.commands.remove = [model](std::string_view id) { browser::remove_tab_id(model, id); };
    view.commands.on_new_tab = qel::SharedFn<void()>([chrome] { open_new_tab(chrome); });
    view.commands.on_close_tab = qel::SharedFn<void(std::string_view)>(
        [browser](std::string_view id) { browser::close_tab_by_id(browser, id); });
    // A tab dragged in from another window's tab bar moves here with its history.
    view.commands.on_transfer
        = qel::SharedFn<void(std::string_view, uint64_t)>([browser](std::string_view id, uint64_t at) {
              // The position is capped at the present number of tabs: with 3 tabs, a drop at 9
              // becomes 3, just past the last. The order is read untracked because this answers an
              // event and must not subscribe anything to it. An id that does not parse moves
              // nothing.
              if (auto number = browser::parse_tab_id(id))
                  move_tab_in_from_any_window(
                      browser, *number, size_t(std::min<uint64_t>(at, browser.order().get_untracked().size())));
          });
    // One let go outside every window opens in a window of its own.
    view.commands.on_detach = qel::SharedFn<void(std::string_view)>([browser](std::string_view id) {
        if (auto number = browser::parse_tab_id(id))
            move_tab_to_new_window(browser, *number);
    });
    view.strip_first = resolve("new_tab");
    view.strip_second = resolve("close_tab");
    view.tab_menu = qel::SharedFn<std::vector<MenuItem>(std::string_view)>(
        [chrome](std::string_view id) { return build_tab_context_menu(chrome, id); });
    // A compact window shows its tabs in the overview, a window wide enough for the sidebar lists them there.
    view.strip_shown = [chrome] { return !window_is_compact(chrome) && !tab_sidebar_shown(chrome); };
    return qel_pieces::piece_record(TabViewPiece { std::move(view) });
}

} // namespace

// The direction comes from the modifiers, not from the key's name. A true answer means the
// shortcut was recognised, whether or not there was another tab to go to.
bool tab_switch_shortcut(const Browser& browser, std::string_view key, KeyModifiers modifiers)
{
    // Under X key naming, Tab with Shift held usually arrives as ISO_Left_Tab, so the backward
    // shortcut needs both names.
    if (key != "Tab" && key != "ISO_Left_Tab")
        return false;
    // The modifiers are compared as a whole set, not bit by bit: Control alone goes forward,
    // Control with Shift goes back, and any further modifier fails both tests and leaves the key
    // untaken.
    bool backwards = modifiers == (KeyModifier::ControlKey | KeyModifier::Shift);
    if (modifiers != KeyModifier::ControlKey && !backwards)
        return false;
    browser::select_adjacent_tab(browser, backwards);
    return true;
}

// Pairs with tab_button_overlay. For a selected tab exactly one of the two is visible in each
// appearance: this opaque white in the first, the overlay's white at 0.1 in the second. Change
// them together, or the selected tab may show both or neither.
Color tab_button_fill(bool selected)
{
    return selected ? by_appearance(Color { 1, 1, 1, 1 }, Color { 0, 0, 0, 0 }) : Color { 0, 0, 0, 0 };
}

// Selection is tested before hovering, so the pointer does not alter the look of the selected tab.
// The other tabs get a tint of 0.05 under the pointer and are fully transparent otherwise.
Color tab_button_overlay(bool selected, bool hovered)
{
    if (selected)
        return by_appearance(Color { 0, 0, 0, 0 }, Color { 1, 1, 1, 0.1 });
    if (hovered)
        return by_appearance(Color { 0, 0, 0, 0.05 }, Color { 1, 1, 1, 0.05 });
    return Color { 0, 0, 0, 0 };
}

namespace {

// The selected tab's mark: an accent-coloured line along its foot, as GNOME's notebooks mark their current tab. Its
// fill alone is too close to the strip's own shade to tell it from the others at a glance.
PieceBox selected_tab_mark(const Browser& browser, TabId number)
{
    // The mark exists only while this tab is selected. Its width is left open and filled by the
    // tab, its height is fixed at 3, and the colour is a function so that it follows the palette.
    return when([browser, number] { return selected_is(browser, number); },
        [] {
            return box_record(qel_pieces::shape(qel_pieces::ShapeValue::fixed(qel_pieces::shape_kind::Capsule {}))
                                  .shape_fill_fn([] { return palette(PaletteRole::Accent); })
                                  .frame(FrameDimension::absent(), FrameDimension::fixed(3))
                                  .fill(FillAxes::Horizontal)
                                  .padding(Insets { 0, 8, 0, 8 }));
        });
}

} // namespace

// The record is looked up untracked, so an id without a tab at this moment gives an empty piece
// that does not turn into a button later by itself. A caller that wants that must build again, as
// the sidebar does when a row's id changes.
PieceBox build_tab_button(const Chrome& chrome, std::string_view id_text)
{
    Browser browser = chrome.browser;
    auto tab = browser::tab_by_id_untracked(browser, id_text);
    if (!tab)
        return empty_piece();
    TabId number = tab->id;
    // The closures below keep this string, made anew from the number, because the view passed in
    // need not outlive the call.
    std::string id = number.text();
    // Shared by three parts of the button: on_hover writes it, and the close slot and the
    // background tint read it.
    Signal<bool> hovered = qel_reactive::create_signal(false);
    // Without the pointer, an empty column of the same 20 by 20 holds the place of the close
    // button, so the title keeps its width and does not shift when the button appears.
    PieceBox close_slot = keyed([hovered] { return hovered.get(); },
        [browser, id, number](bool shown) -> PieceBox {
            if (!shown)
                return box_record(column(std::vector<PieceBox>(), 0).frame(20, 20));
            // Round and as small as its slot, the picture filling most of it: with the theme's own padding around a
            // 14-pixel button the slot was too small, and GTK widened the button and the tab with it.
            return box_record(qel_pieces::button(text("close_tab"))
                                  .image_asset("window-close-symbolic")
                                  .flat()
                                  .icon_only()
                                  .action([browser, id] { browser::close_tab_by_id(browser, id); })
                                  .compact()
                                  .frame(20, 20)
                                  .element_id(keyed_element("tab_close", number)));
        });
    // The modifiers wrap from the inside out, so their order matters: the tint is wrapped before
    // the fill and so lies over it, and the gestures and the element id come after both, on the
    // finished button.
    return box_record(
        row(boxes(box_record(qel_pieces::piece_record(tab_icon(*tab, 16)).frame(16, 16)), tab_title_label(*tab),
                std::move(close_slot)),
            4)
            // On the button's own node, which carries its id, so the label is read where the id leads.
            .accessibility_description([tab = *tab] {
                qel_pieces::AccessibilityDescription description;
                description.label = qel_core::text_from_fn([tab] { return browser::tab_title(tab); });
                return description;
            })
            .padding(Insets { 4, 6, 4, 6 })
            .min_width(140)
            .frame(FrameDimension::absent(), FrameDimension::fixed(30))
            .overlay(selected_tab_mark(browser, number), qel_pieces::Alignment::Bottom)
            .wrap_in_container_reactive(
                [browser, number, hovered] { return tab_button_overlay(selected_is(browser, number), hovered.get()); })
            .wrap_in_container_reactive([browser, number] { return tab_button_fill(selected_is(browser, number)); })
            .wrap_in_container(7)
            // Inside the tap and menu gestures, so a drag is told from a tap before they see the press.
            .drag_source(id, chrome.strip)
            .drop_target(
                { std::string(document_tab_type) },
                [](const qel_spec::TransferPayload& hovering) {
                    // Asked while the drag is still over the tab, and answered from the offer
                    // alone. The drop handler below reads the payload's items instead and is given
                    // this tab's id as the place to drop at.
                    return document_tab_drop_accept(tab_drop_offer(hovering));
                },
                [target = TabDropTarget { id, browser.tabs_model, chrome.strip, browser }](
                    qel_spec::TransferPayload payload) { return document_tab_drop(target, tab_drop_items(payload)); })
            .on_hover(hovered)
            .on_tap([browser, id] { browser::select_tab(browser, id); })
            .context_menu_fn([chrome, id] { return build_tab_context_menu(chrome, id); })
            .element_id(keyed_element("tab", number))
            .fill(FillAxes::Horizontal));
}

// Opening runs one way and closing both ways. When the browser's flag rises, the first effect
// raises the overlay, and the second sees it shown and stops. When the overlay is dismissed, the
// second lowers the browser's flag, and the first then only writes false over false. A raised
// overlay alone never raises the browser's flag.
void tab_overview_effects(const Browser& browser, Signal<bool> overlay)
{
    Signal<bool> overview = browser.overview_open;
    qel_reactive::create_effect([overview, overlay, first = true]() mutable {
        // Read before the early return on purpose: an effect subscribes to what it reads, and a
        // first run that read nothing would never be run again.
        bool open = overview.get();
        if (std::exchange(first, false))
            return;
        qel_reactive::untrack([&] { overlay.set(open); });
    });
    // The counter-direction, which acts only on a lowered overlay.
    qel_reactive::create_effect([overview, overlay, first = true]() mutable {
        bool shown = overlay.get();
        // The exchange stands on the left of the test so that the first run always clears the
        // mark. The other way round, a first run with the overlay shown would leave it set, and
        // the first dismissal would be swallowed.
        if (std::exchange(first, false) || shown)
            return;
        // The browser's flag is read untracked so that only the overlay triggers this effect. If
        // it were tracked, opening the overview could run this while the overlay is still false
        // and close it again at once.
        qel_reactive::untrack([&] {
            if (overview.get())
                overview.set(false);
        });
    });
}

// Reads the selection tracked, so the answer follows a change of tab as well as of history.
// Without a selected tab it is false.
qel::SharedFn<bool()> selected_tab_back_enabled(const Browser& browser)
{
    return qel::SharedFn<bool()>([browser] {
        auto tab = browser::selected_tab(browser);
        return tab && browser::tab_can_go_back(*tab);
    });
}

// Runs as an action, so it reads the selection untracked, and it looks the tab up at the moment of
// going back, not when the function is made. It does not check whether there is history to go back
// to; selected_tab_back_enabled answers that.
qel::SharedFn<void()> selected_tab_back(const Browser& browser)
{
    return qel::SharedFn<void()>([browser] {
        if (auto tab = browser::selected_tab_untracked(browser))
            browser::tab_go_back(*tab);
    });
}

TabList build_tab_list(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    // The sidebar's tab buttons take tabs dragged from another window's.
    register_strip_window(chrome.strip, browser);
    // The same flag is tied to the browser by the effects and returned to the caller, so a caller
    // that sets it to false also closes the overview for the browser. The effects need a reactive
    // owner, hence this must be called while one is current.
    Signal<bool> overlay = qel_reactive::create_signal(false);
    tab_overview_effects(browser, overlay);
    auto piece = tab_view_record(chrome)
                     .element_id(element("tabs"))
                     .fill(FillAxes::Both)
                     .on_back(selected_tab_back_enabled(browser), selected_tab_back(browser));
    return TabList { box_record(std::move(piece)), overlay };
}

// Width class 0 counts as compact only when the classes are known; a window without any gets 4.
// The result is never 0, which overview_lines relies on.
size_t overview_columns(qel_pieces::NodeId window)
{
    auto classes = qel_core::ambient::window_size_classes_of(window);
    return classes.known() && classes.width == 0 ? 2 : 4;
}

std::vector<std::vector<std::string>> overview_lines(const std::vector<std::string>& order, size_t columns)
{
    std::vector<std::vector<std::string>> lines;
    // Five ids in 2 columns give lines of 2, 2 and 1, the last end being capped at the size of the
    // order. An empty order gives no lines. The column count must not be 0, or the index would
    // never advance.
    for (size_t i = 0; i < order.size(); i += columns)
        lines.emplace_back(order.begin() + i, order.begin() + std::min(order.size(), i + columns));
    return lines;
}

// The key changes whenever an id enters, leaves or moves within the line. With ids 1 to 5 in 2
// columns the keys are "1,2", "3,4" and "5"; after closing 1 they are "2,3" and "4,5", so those
// lines are built anew. The comma keeps "1,23" apart from "12,3".
std::string overview_line_key(const std::vector<std::string>& line)
{
    std::string key;
    for (const auto& id : line) {
        if (!key.empty())
            key += ',';
        key += id;
    }
    return key;
}

void overview_cell_tap(const Browser& browser, TabId id)
{
    // The tab may have gone since the card was built, and selecting it then would leave a
    // selection that names no tab. The overview closes in either case.
    if (std::string text = id.text(); browser::tab_index_of(browser.tabs_model, text))
        browser.selected().set(std::move(text));
    browser.overview_open.set(false);
}

PieceBox build_tab_card(const Chrome& chrome, std::string_view id_text)
{
    Browser browser = chrome.browser;
    std::string id(id_text);
    auto tab = browser::tab_by_id_untracked(browser, id);
    if (!tab)
        return empty_piece();
    // The closures below hold this copy of the record and follow its fields, so they need no
    // further lookup by id.
    TabState record = *tab;
    TabId number = record.id;
    // Keyed apart from the rest of the card, so a new snapshot replaces the preview alone and
    // leaves title, close button and outline in place.
    PieceBox preview = keyed(
        [record] {
            auto shot = record.snapshot.get();
            return std::pair(browser::tab_has_page(record), shot ? *shot : browser::SharedBytes());
        },
        [record](const std::pair<bool, browser::SharedBytes>& key) -> PieceBox {
            // There are three cases: a page with a snapshot shows it, a page without one shows its
            // site tile at 56, and a tab without a page shows a symbol at 40 even if a snapshot is
            // held.
            if (key.first && key.second) {
                std::vector<uint8_t> bytes(key.second->begin(), key.second->end());
                return box_record(
                    qel_pieces::image(qel_pieces::shared_buffer_from(std::move(bytes))).fill(FillAxes::Both));
            }
            // Centred in the preview area.
            auto centred = [](PieceBox inner) {
                return box_record(qel_pieces::overlay_container(boxes(std::move(inner)), qel_pieces::Alignment::Center)
                                      .fill(FillAxes::Both));
            };
            if (key.first) {
                return centred(box_record(
                    qel_pieces::piece_record(build_site_tile([record] { return browser::tab_url(record); }, 56))
                        .frame(56, 56)));
            }
            return centred(box_record(
                qel_pieces::image_asset(record.private_tab ? "incognito" : "globe").tint(icon_grey).frame(40, 40)));
        });
    // Small and round within its frame: at the theme's least size GTK widened it past the frame, and every container up
    // to the card with it, while the selected card's outline kept the card's laid-out width.
    auto close = qel_pieces::button(text("close_tab"))
                     .image_asset("window-close-symbolic")
                     .flat()
                     .icon_only()
                     .action([browser, id] { browser::close_tab_by_id(browser, id); })
                     .compact()
                     .frame(26, 26)
                     .wrap_in_container_reactive(Color { 0, 0, 0, 0.45 })
                     .wrap_in_container(13)
                     .element_id(keyed_element("card_close", number))
                     .padding(6);
    // The fixed height gives all cards the same preview area whatever the snapshot's shape. The
    // close button lies over the corner, so it takes no room from the picture.
    auto body = qel_pieces::piece_record(std::move(preview))
                    .frame(FrameDimension::absent(), FrameDimension::fixed(140))
                    .fill(FillAxes::Horizontal)
                    .overlay(std::move(close), qel_pieces::Alignment::TopTrailing);
    auto title_row = row(
        boxes(box_record(qel_pieces::piece_record(tab_icon(record, 14)).frame(14, 14)), tab_title_label(record)), 6)
                         .padding(Insets { 6, 8, 8, 8 });
    // Two nested containers draw a thin border: the inner one, rounded by 11.5, sits 0.5 inside
    // the outer one, rounded by 12, and the outer colour shows in that gap. Keep the three numbers
    // in step, or the corners no longer run parallel. The outline's inset of 1.5 is half its
    // stroke of 3, which keeps the stroke within the card.
    return box_record(
        column(boxes(box_record(std::move(body).fill(FillAxes::Horizontal)),
                   box_record(std::move(title_row).fill(FillAxes::Horizontal))),
            0)
            .wrap_in_container_reactive([] { return palette(PaletteRole::Background); })
            .wrap_in_container(11.5)
            .padding(0.5)
            .wrap_in_container_reactive([] {
                return by_appearance(Color { 0, 0, 0, 0.1 }, Color { 1, 1, 1, 0.15 });
            })
            .wrap_in_container(12)
            .overlay(when([browser, number] { return selected_is(browser, number); },
                         [] {
                             // The selected card is outlined 3 wide in the accent colour, inside its
                             // edge.
                             return box_record(qel_pieces::shape(
                                 qel_pieces::ShapeValue::fixed(qel_pieces::shape_kind::RoundedRect { 0, 12 }))
                                                   .shape_stroke(palette(PaletteRole::Accent), 3)
                                                   .shape_inset(1.5)
                                                   .fill(FillAxes::Both));
                         }),
                qel_pieces::Alignment::Center)
            .on_tap([browser, number] { overview_cell_tap(browser, number); })
            .context_menu_fn([chrome, id] { return build_tab_context_menu(chrome, id); })
            .element_id(keyed_element("tab_card", number))
            .fill(FillAxes::Horizontal));
}

// The tab count and the grid read the order separately, so opening or closing a tab updates both
// without rebuilding the header. The window is passed on to the column count, not looked up here.
PieceBox build_tab_overview(const Chrome& chrome, qel_pieces::NodeId window)
{
    Browser browser = chrome.browser;
    auto new_button
        = qel_pieces::button(text("new_tab"))
              .image_asset(theme_icon(qel_spec::Symbol::Add))
              .action([chrome] { open_new_tab(chrome); })
              .context_menu_fn([chrome, browser] {
                  // The items are made by a function, and the reopen item's state is a function
                  // too: it is disabled while no closed tab is remembered.
                  std::vector<MenuItem> items;
                  items.push_back(qel_pieces::menu_item(message("new_private_tab")).on_activate([chrome] {
                      open_private_tab(chrome);
                  }));
                  items.push_back(qel_pieces::menu_item(message("reopen_closed_tab"))
                                      .item_enabled_fn([browser] { return browser::closed_tab_count(browser) != 0; })
                                      .on_activate([browser] { browser::tabs_reopen_last_closed(browser); }));
                  return items;
              })
              .element_id(element("overview_new"));
    // The whole message is resolved inside the closure, so the wording as well as the number can
    // follow a change in the count of tabs.
    auto count = qel_pieces::label(qel_core::text_from_fn([order = browser.order()] {
        return qel_localization_ui::localized_text_resolve(
            qel_localization_ui::localized_text_arg_number(message("tab_count"), "n", int64_t(order.get().size())));
    }))
                     .font(qel_spec::TextStyle::Headline)
                     .text_alignment(qel_pieces::TextAlignment::Center)
                     .element_id(element("tab_count"));
    // Lowers only the browser's flag; the first of the tab_overview_effects carries that on to the
    // overlay.
    auto done = qel_pieces::button(text("done"))
                    .suggested()
                    .action([overview = browser.overview_open] { overview.set(false); })
                    .element_id(element("overview_done"));
    auto header = row(boxes(box_record(std::move(new_button)), expand(box_record(std::move(count)), true, false),
                          box_record(std::move(done))),
        8)
                      .padding(Insets { 8, 16, 8, 16 })
                      .wrap_in_container_reactive([] { return palette(PaletteRole::SecondaryBackground); })
                      .fill(FillAxes::Horizontal);

    // The columns are the window's, named here: the overview is built as the content of a cover, which counts as its
    // own window without size classes, and its lines are rerun later outside any window's build.
    auto lines = qel_pieces::keyed_children(
        qel_pieces::list_source(
            [order = browser.order(), window] { return overview_lines(order.get(), overview_columns(window)); },
            [](const std::vector<std::string>& line) { return overview_line_key(line); }),
        [chrome, window](const qel_pieces::CellRecord<std::vector<std::string>, std::string>& cell) {
            // An untracked read is enough, because the cell's key is made of the very ids in the
            // line: other ids mean another key and so another cell.
            std::vector<std::string> line = cell.row.get_untracked();
            // A line that keeps its key across a change of the column count (a short last one) takes the new count.
            return keyed([window] { return overview_columns(window); },
                [chrome, line](size_t columns) {
                    std::vector<PieceBox> cards;
                    // Missing places are filled with empty pieces that expand like the cards. With
                    // 5 tabs in 4 columns the last line is one card and three blanks, so the card
                    // keeps a quarter of the width instead of taking it all. Going from 2 columns
                    // to 4, that line keeps its key "5" and is only laid out again.
                    for (size_t i = 0; i < columns; ++i) {
                        PieceBox card = i < line.size() ? build_tab_card(chrome, line[i]) : empty_piece();
                        cards.push_back(expand(std::move(card), true, false));
                    }
                    return box_record(row(std::move(cards), 16).fill(FillAxes::Horizontal));
                });
        });
    auto grid = qel_pieces::scroll(
        box_record(column(boxes(box_record(std::move(lines))), 16).padding(16).fill(FillAxes::Horizontal)))
                    .fill(FillAxes::Both)
                    .element_id(element("tab_grid"));
    // The header keeps its own height and the grid expands into the rest, so only the cards
    // scroll.
    return box_record(column(boxes(box_record(std::move(header)), expand(box_record(std::move(grid)), true, true)), 0)
                          .wrap_in_container_reactive([] { return palette(PaletteRole::Background); })
                          .fill(FillAxes::Both)
                          .element_id(element("overview")));
}

} // namespace qelapp::chrome
