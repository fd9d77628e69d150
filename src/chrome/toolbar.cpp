/*
 * Builds the bars of a browser window out of small button helpers and carries out some of the
 * actions behind them. The builders copy Chrome or Browser into closures, so what depends on the
 * selected tab, the bookmark list or the tab count is worked out when a closure runs, not when the
 * bar is built. Many presses go through run_command, and the menus are built by functions handed
 * to their buttons. The bookmark list lives in a signal that build_toolbar creates and passes to
 * the bookmark button. Opening a tab depends on order: create the tab, flush the pending effects,
 * then start the edit.
 */
#include "chrome/toolbar.hpp"

#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "browser/tasks.hpp"
#include "chrome/address_bar.hpp"
#include "chrome/commands.hpp"
#include "chrome/library_actions.hpp"
#include "chrome/menus.hpp"
#include "chrome/pieces.hpp"
#include "library/resources.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/windows.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/popup_menu.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "wayvane_model/address.hpp"

#include <memory>

namespace qelapp::chrome {

namespace {

using qel_pieces::FillAxes;
using qel_pieces::FrameDimension;
using qel_pieces::Insets;

using Bookmarks = std::vector<qel_model::BookmarkRecord>;

// Every toolbar button is flat and shows only its icon; the text is its tooltip and accessible name.
auto toolbar_button(std::string_view key, qel_spec::Symbol symbol, std::string_view id)
{
    return qel_pieces::button(text(key)).image_asset(theme_icon(symbol)).flat().icon_only().element_id(element(id));
}

// False both when no tab is selected and when the selected tab has no page, so a caller needs no
// tab check of its own. The bookmark and share buttons use it as their enabled rule.
bool selected_has_page(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    return tab && browser::tab_has_page(*tab);
}

// A toolbar button running a command: its label, enabled rule and action are the command's.
auto command_button(const Chrome& chrome, Command command, qel_spec::Symbol symbol, std::string_view id)
{
    // The closures capture chrome by value: the parameter is only a reference, while the button
    // keeps its closures after this call returns.
    auto button = toolbar_button(browser::command_spec(command).label, symbol, id).action([chrome, command] {
        run_command(chrome, command);
    });
    // A command that is always enabled gets no enabled closure, so nothing is evaluated for it
    // later.
    if (browser::command_spec(command).enabled == browser::EnabledRule::Always)
        return button;
    // The return type is deduced, so this return and the one above must yield the same type; a
    // modifier that returned another type here would not compile.
    return std::move(button).enabled_fn([chrome, command] { return command_enabled(chrome, command); });
}

PieceBox bookmark_button(const Chrome& chrome, Signal<Bookmarks> bookmarks)
{
    Browser browser = chrome.browser;
    // The one test behind both the text and the icon, so that the two change together. On a
    // bookmarked page they are remove_bookmark with Star, otherwise add_bookmark with Bookmark.
    auto bookmarked = [browser, bookmarks] {
        auto tab = browser::selected_tab(browser);
        if (!tab)
            return false;
        std::string url = browser::tab_url(*tab);
        // The list is searched in place inside the call, which is why the inner lambda may hold
        // url by reference.
        return bookmarks.with([&](const Bookmarks& list) { return page_is_bookmarked(url, list); });
    };
    auto button = qel_pieces::button(
        qel_core::text_from_fn([bookmarked] { return resolve(bookmarked() ? "remove_bookmark" : "add_bookmark"); }))
                      .flat()
                      .icon_only()
                      .enabled_fn([browser] { return selected_has_page(browser); })
                      .action([chrome] { toggle_bookmark_of_selected_tab(chrome); })
                      .image_asset_fn([bookmarked] {
                          return theme_icon(bookmarked() ? qel_spec::Symbol::Star : qel_spec::Symbol::Bookmark);
                      })
                      .element_id(element("bookmark"));
    return box_record(std::move(button));
}

// Opens the page actions of the selected page (bookmark toggle, find on page).
PieceBox share_button(const Chrome& chrome, bool ask_platform)
{
    Browser browser = chrome.browser;
    return box_record(qel_pieces::menu_button(message("share"),
        qel::SharedFn<std::vector<qel_pieces::MenuItem>()>([chrome] { return bookmark_actions(chrome); }))
                          .image_asset(theme_icon(qel_spec::Symbol::Share))
                          .flat()
                          .icon_only()
                          .menu_enabled_fn([browser, ask_platform] {
                              if (!selected_has_page(browser))
                                  return false;
                              // With ask_platform false, having a page is enough and the platform
                              // is not asked. With it true, a page on a platform that reports None
                              // still leaves the button disabled. The menu's entries are the same
                              // either way.
                              return !ask_platform
                                  || qel_core::tree::share_sheet_support() != qel_core::tree::FeatureSupport::None;
                          })
                          .element_id(element("share")));
}

// Opens the tab overview; assistive technology hears how many tabs are open ("3 Tabs"), following the count.
auto tabs_button(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    return qel_pieces::button(text(browser::command_spec(Command::ShowAllTabs).label))
        .image_asset(theme_icon(qel_spec::Symbol::Tabs))
        .flat()
        .icon_only()
        .action([chrome] { run_command(chrome, Command::ShowAllTabs); })
        .accessibility_description([order = browser.order()] {
            qel_pieces::AccessibilityDescription description;
            // The size is read inside the text closure. Read while the description is being built,
            // it would be a fixed number and the label would not follow the tabs.
            description.label = qel_core::text_from_fn([order] {
                return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_arg_number(
                    message("tab_count"), "n", int64_t(order.get().size())));
            });
            return description;
        })
        .context_menu_fn([chrome] { return build_tabs_menu(chrome); })
        .element_id(element("tabs_button"));
}

// The application menu's button, at the end of a bar as a GNOME window's main menu is, with that menu's symbol; the
// page menu keeps the three dots of a secondary menu.
auto app_menu_button(const Chrome& chrome)
{
    return qel_pieces::menu_button(message("main_menu"),
        qel::SharedFn<std::vector<qel_pieces::MenuItem>()>([chrome] { return build_app_menu(chrome); }))
        .image_asset("open-menu-symbolic")
        .flat()
        .icon_only()
        .element_id(element("app_menu"));
}

} // namespace

bool page_is_bookmarked(std::string_view url, const Bookmarks& bookmarks)
{
    auto page = wayvane_model::canonical_page_url(url);
    // Leaving here also keeps a page without a canonical form from matching a bookmark that has
    // none either, since two empty results compare equal.
    if (!page)
        return false;
    for (const auto& bookmark : bookmarks) {
        // Both sides are brought to canonical form before the comparison, so a bookmark stored
        // with a different spelling of the same address can still match. The scan stops at the
        // first match, so duplicates do no harm.
        if (wayvane_model::canonical_page_url(bookmark.url) == page)
            return true;
    }
    return false;
}

void toggle_bookmark_of_selected_tab(const Chrome& chrome)
{
    auto tab = acting_tab(chrome);
    // The tab is tested first because the lambda dereferences it. The read is untracked so that an
    // effect calling this does not come to depend on the tab's page.
    if (!tab || !qel_reactive::untrack([&] { return browser::tab_has_page(*tab); }))
        return;
    browser::bookmark_title_task(*tab);
}

void open_new_tab(const Chrome& chrome)
{
    // The tab has to exist and be selected before the edit begins, because begin_new_tab_edit is
    // given no tab and works on whichever one is selected.
    browser::new_tab_from_strip(chrome.browser);
    begin_new_tab_edit(chrome);
}

void begin_new_tab_edit(const Chrome& chrome)
{
    // The selection change ends the old tab's edit when its effect runs: it runs now, and the new tab's edit begins
    // in this same turn, so that keys typed right after the new tab was asked for land in its address bar.
    qel_reactive::flush_now();
    // The editing flag belongs to the browser's address bar, not to a tab. Set before the flush,
    // it would be cleared again by the pending effect that ends the old tab's edit.
    chrome.browser.address_bar.editing.set(true);
}

void open_find_bar(const Chrome& chrome)
{
    auto tab = acting_tab(chrome);
    if (!tab || !qel_reactive::untrack([&] { return browser::tab_has_page(*tab); }))
        return;
    // The find state is looked up by tab id and may be absent, in which case nothing opens.
    if (auto find = find_state_of(chrome, tab->id))
        find->open.set(true);
}

// Serves two places: the full toolbar's "more" button and the context menu of the compact
// toolbar's share button.
std::vector<qel_pieces::MenuItem> page_menu_entries(const Chrome& chrome)
{
    return build_page_menu(chrome);
}

std::vector<qel_pieces::MenuItem> library_menu_entries(const Chrome& chrome)
{
    std::vector<qel_pieces::MenuItem> items;
    // Captures items by reference, which holds because add is used only within this call. The
    // stored actions capture their own copies instead, as they run after it has returned.
    auto add = [&](std::string_view key, qel::SharedFn<void()> action) {
        qel_pieces::MenuItem item;
        item.label = text(key);
        item.action = std::move(action);
        items.push_back(std::move(item));
    };
    // Enabled with or without a page; the bookmark item keeps its label whether or not the page is bookmarked.
    for (Command command : { Command::ToggleBookmark, Command::ShowHistory, Command::FindOnPage, Command::Settings })
        add(browser::command_spec(command).label, [chrome, command] { run_command(chrome, command); });
    return items;
}

PieceBox build_toolbar(const Chrome& chrome)
{
    // Starts empty, so until the list is filled page_is_bookmarked finds no match and the button
    // offers to add a bookmark.
    Signal<Bookmarks> bookmarks = qel_reactive::create_signal(Bookmarks());
    library::bookmarks_resource(bookmarks);

    // The boxes stand in the row in the order given here. The library button runs ShowBookmarks
    // but does not use command_button: its text comes from the show_library key and it has no
    // enabled rule.
    auto items = boxes(box_record(command_button(chrome, Command::Back, qel_spec::Symbol::Back, "back")),
        box_record(command_button(chrome, Command::Forward, qel_spec::Symbol::Forward, "forward")),
        box_record(command_button(chrome, Command::Home, qel_spec::Symbol::Home, "home")), build_address_field(chrome),
        bookmark_button(chrome, bookmarks), share_button(chrome, true),
        box_record(qel_pieces::button(text("show_library"))
                       .image_asset(theme_icon(qel_spec::Symbol::Book))
                       .flat()
                       .icon_only()
                       .action([chrome] { run_command(chrome, Command::ShowBookmarks); })
                       .element_id(element("library"))),
        box_record(command_button(chrome, Command::NewTab, qel_spec::Symbol::Add, "tab_new")),
        box_record(tabs_button(chrome)),
        box_record(qel_pieces::menu_button(message("more"),
            qel::SharedFn<std::vector<qel_pieces::MenuItem>()>([chrome] { return page_menu_entries(chrome); }))
                       .image_asset(theme_icon(qel_spec::Symbol::More))
                       .flat()
                       .icon_only()
                       .element_id(element("more"))),
        box_record(app_menu_button(chrome)));
    return box_record(row(std::move(items), 8)
                          .padding(Insets { 6, 10, 6, 10 })
                          .wrap_in_container_reactive([] { return palette(PaletteRole::Background); })
                          .fill(FillAxes::Horizontal)
                          .element_id(element("toolbar")));
}

PieceBox build_compact_toolbar(const Chrome& chrome)
{
    // Each button takes an equal share of the bar: the row shares its room out only among children that expand.
    auto wide
        = [](auto record) { return expand(box_record(std::move(record).fill(FillAxes::Horizontal)), true, false); };
    // There is no "more" button here, so context menus carry the extra entries: the page menu on
    // share, the library entries on library and the tabs menu on tabs. share_button returns a
    // finished box, which piece_record turns back into a record that can take the context menu.
    // With no gap between them, six buttons in 360 units of room get 60 each.
    auto items = boxes(wide(command_button(chrome, Command::Back, qel_spec::Symbol::Back, "back")),
        wide(command_button(chrome, Command::Forward, qel_spec::Symbol::Forward, "forward")),
        wide(qel_pieces::piece_record(share_button(chrome, false)).context_menu_fn([chrome] {
            return page_menu_entries(chrome);
        })),
        wide(qel_pieces::button(text("show_library"))
                 .image_asset(theme_icon(qel_spec::Symbol::Book))
                 .flat()
                 .icon_only()
                 .action([chrome] { run_command(chrome, Command::ShowBookmarks); })
                 .element_id(element("library"))
                 .context_menu_fn([chrome] { return library_menu_entries(chrome); })),
        wide(tabs_button(chrome)), wide(app_menu_button(chrome)));
    return box_record(row(std::move(items), 0)
                          .frame(FrameDimension::absent(), FrameDimension::fixed(44))
                          .padding(Insets { 0, 8, 2, 8 })
                          .wrap_in_container_reactive([] {
                              // The divisor is a double, so 242 / 255.0 gives about 0.949; integer
                              // division would make each of these channels 0. build_mini_bar uses
                              // the same pair of colors, so change both together to keep the bars
                              // alike.
                              return by_appearance(Color { 242 / 255.0, 242 / 255.0, 247 / 255.0, 1 },
                                  Color { 28 / 255.0, 28 / 255.0, 30 / 255.0, 1 });
                          })
                          .fill(FillAxes::Horizontal));
}

PieceBox build_mini_bar(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    return box_record(qel_pieces::label(qel_core::text_from_fn([browser] { return selected_tab_display_url(browser); }))
                          .font(qel_spec::TextStyle::Caption1)
                          .text_alignment(qel_pieces::TextAlignment::Center)
                          .fill(FillAxes::Horizontal)
                          .padding(Insets { 6, 16, 4, 16 })
                          .wrap_in_container_reactive([] {
                              return by_appearance(Color { 242 / 255.0, 242 / 255.0, 247 / 255.0, 1 },
                                  Color { 28 / 255.0, 28 / 255.0, 30 / 255.0, 1 });
                          })
                          .accessibility_description([] {
                              // The visible text is the page's address, so the accessible name
                              // says what a tap does instead: on_tap sets the bars' hidden state
                              // to false.
                              return qel_pieces::AccessibilityDescription {}.accessible_label(message("show_toolbar"));
                          })
                          .on_tap([browser] { set_bars_hidden(browser, false); })
                          .element_id(element("mini_bar")));
}

} // namespace qelapp::chrome
