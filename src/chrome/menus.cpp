/*
 * Builds the browser's menus as lists of menu items: the application menu bar, the page, app, tab
 * and tabs menus, and the per-site blocking submenu. Most items come from the shared command table
 * through command_item; the rest pair a label, fixed or computed on reading, with an action on the
 * window's Chrome. Zoom stepping, private tabs, hiding the bars and opening windows live here too.
 * The menu bar is one per thread: windows register through install_window_menu_bar, and a reactive
 * effect picks the window to act on and rebuilds the bar from its state. Registration must run
 * under the window's owner, whose cleanup takes the window off the list.
 */
#include "chrome/menus.hpp"

#include "adblock/levels.hpp"
#include "browser/navigation.hpp"
#include "browser/startup.hpp"
#include "browser/tabs.hpp"
#include "chrome/commands.hpp"
#include "chrome/toolbar.hpp"
#include "chrome/window_root.hpp"
#include "library/resources.hpp"
#include "qel_base/alive_flag.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/text_value.hpp"
#include "qel_core/tree/handler_scopes.hpp"
#include "qel_core/windows.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_part_preferences/clipboard.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"
#include "settings/prefs.hpp"
#include "wayvane_model/address.hpp"

#include <array>
#include <memory>

namespace qelapp::chrome {

namespace {

using qel_pieces::menu_item;
using qel_pieces::menu_role_item;
using qel_pieces::menu_separator;
using qel_pieces::MenuRole;

// Must stay in ascending order: the two step functions scan it from either end and take its first
// and last entries as the limits.
constexpr auto zoom_steps = std::to_array<int64_t>({ 50, 75, 85, 100, 115, 125, 150, 175, 200, 250, 300 });

// An item labelled by a catalog key, resolved in the current locale whenever the menu reads it.
MenuItem item(std::string_view key)
{
    return menu_item(message(key));
}

// The label function is kept and run again on reading, so it should capture signals and handles by
// value, as the callers here do; a reference to a builder's local would dangle.
template<typename F> MenuItem computed_item(F label)
{
    return menu_item(qel_core::text_from_fn(std::move(label)));
}

// A line the menu shows but that never acts (a count, a placeholder). It still gets an action, disabled: the toolkit
// leaves an item without one out of the menu altogether.
MenuItem inert(MenuItem item)
{
    return std::move(item).item_enabled_fn([] { return false; }).on_activate([] {});
}

// Returns finished text, with the number already put into the message. A label that must follow a
// changing value therefore calls this from inside a computed label, not once while the menu is
// built.
std::string resolve_number(std::string_view key, std::string_view name, int64_t value)
{
    return qel_localization_ui::localized_text_resolve(
        qel_localization_ui::localized_text_arg_number(message(key), name, value));
}

// Tracked: a label or check mark that calls this follows both the selection and the tab's own
// flag. With no selected tab the answer is false.
bool desktop_mode(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    return tab && tab->desktop.get();
}

std::string zoom_percent_label(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    // Without a selected tab the label falls back to 100, so the item still has a full text.
    return resolve_number("actual_size_percent", "percent", tab ? tab->zoom.get() : 100);
}

// The item with a label computed whenever the menu reads it, instead of its command's.
template<typename F> MenuItem with_label(MenuItem item, F label)
{
    // Replaces the label alone; the action, the enabled state and the icon that the command gave
    // the item stay as they were.
    item.label = qel_core::text_from_fn(std::move(label));
    return item;
}

MenuItem always_enabled(MenuItem item)
{
    // Overwrites the enabled source that the item got from its command, so it has to be applied
    // after command_item and not before.
    item.enabled = qel_pieces::FlagSource::fixed(true);
    return item;
}

MenuItem blocking_submenu(const Chrome& chrome)
{
    return item("blocking_this_site").submenu(build_blocking_menu(chrome));
}

// The stored level of the selected page's site key, tracked; none when the page has no host or its site has none.
std::optional<settings::BlockingLevel> selected_site_level(const Browser& browser)
{
    auto tab = browser::selected_tab(browser);
    if (!tab)
        return std::nullopt;
    // Levels are stored by normalized host, so pages of one host share an entry whatever their
    // path.
    auto host = wayvane_model::normalized_host(browser::tab_url(*tab));
    if (!host)
        return std::nullopt;
    // Reads the map in place instead of copying it. Callers depend on the preference signal as a
    // whole, so check marks move as soon as a level is stored for some site.
    return settings::blocking_sites_pref.signal().with(
        [&](const settings::SiteLevels& sites) -> std::optional<settings::BlockingLevel> {
            auto found = sites.find(*host);
            if (found == sites.end())
                return std::nullopt;
            // Hands back the kind alone, which is what the menu's fixed choices are compared with.
            return found->second.kind();
        });
}

// Runs from a menu action, so the address is read untracked. Passing no level stands for the site
// default, which selected_site_level then reports as no entry. Without a tab an empty address is
// passed on.
void store_site_level(const Chrome& chrome, std::optional<wayvane_adblock::Level> level)
{
    auto tab = acting_tab(chrome);
    std::string url = tab ? browser::tab_url_untracked(*tab) : std::string();
    adblock::set_site_level(url, std::move(level));
}

// Whether the selected page is bookmarked, following the library's bookmarks (loaded under the current owner).
qel::SharedFn<bool()> bookmarked_fn(const Chrome& chrome)
{
    using Bookmarks = std::vector<qel_model::BookmarkRecord>;
    // Starts empty, so the page counts as not bookmarked until the load has delivered its list.
    // The signal and the load belong to the owner current at this call, so the returned function
    // should not be used after that owner is gone.
    Signal<Bookmarks> bookmarks = qel_reactive::create_signal(Bookmarks());
    library::bookmarks_resource(bookmarks);
    Browser browser = chrome.browser;
    // The page address and the list are both read tracked at call time, so the answer changes on
    // navigation, on a tab switch and when the bookmarks reload.
    return [browser, bookmarks] {
        auto tab = browser::selected_tab(browser);
        if (!tab)
            return false;
        std::string url = browser::tab_url(*tab);
        return bookmarks.with([&](const Bookmarks& list) { return page_is_bookmarked(url, list); });
    };
}

} // namespace

// Returns the next larger step, which need not be a neighbour of a listed one: 100 gives 115, and
// 110 gives 115 as well. Below the range it jumps to 50. At 300 it stays there, and a value
// already above, such as 320, is returned unchanged so that zooming in never makes the page
// smaller.
int64_t zoom_step_in(int64_t percent)
{
    if (percent < zoom_steps.front())
        return zoom_steps.front();
    if (percent > zoom_steps.back())
        return percent;
    for (int64_t step : zoom_steps) {
        if (step > percent)
            return step;
    }
    return zoom_steps.back();
}

// The mirror of zoom_step_in: 100 gives 85, 110 gives 100, and 320 drops to 300. At 50 it stays,
// and a value already below, such as 40, is kept so that zooming out never enlarges the page.
int64_t zoom_step_out(int64_t percent)
{
    if (percent > zoom_steps.back())
        return zoom_steps.back();
    if (percent < zoom_steps.front())
        return percent;
    // Scans from the largest step down, so the first step below the value is also the nearest one.
    for (auto it = zoom_steps.rbegin(); it != zoom_steps.rend(); ++it) {
        if (*it < percent)
            return *it;
    }
    return zoom_steps.front();
}

void open_private_tab(const Chrome& chrome)
{
    // The tab is inserted in the foreground before the address edit begins, so the edit starts
    // with the new tab already in front.
    browser::insert_new_tab(
        chrome.browser, browser::NewTab { std::nullopt, {}, {}, true, false }, browser::Select::Foreground);
    begin_new_tab_edit(chrome);
}

void edit_address(const Chrome& chrome)
{
    chrome.browser.address_bar.editing.set(true);
}

void close_selected_tab(const Chrome& chrome)
{
    // Untracked, since this is an action and not a computation. With no tab selected nothing
    // happens.
    if (auto id = chrome.browser.selected().get_untracked())
        browser::close_tab_by_id(chrome.browser, *id);
}

void copy_page_address(const Chrome& chrome)
{
    // Copies the public form of the address, the same conversion that the recently closed labels
    // go through, and not the tab's raw address.
    if (auto tab = acting_tab(chrome))
        qel_part_preferences::copy_text_to_clipboard(browser::public_url(browser::tab_url_untracked(*tab)));
}

void set_bars_hidden(const Browser& browser, bool hidden)
{
    // As when scrolling hides the bars: in a task of its own, so the layout pass that ends the change's turn animates
    // too.
    qel_reactive::post_to_main([bars_hidden = browser.bars_hidden, hidden] {
        // The task runs after this function has returned, by when the window and its signals may
        // be gone; the signal is probed first and the change dropped if it no longer answers.
        if (!bars_hidden.try_get_untracked())
            return;
        // The set has to happen inside the animated change, because that is what ties the
        // resulting layout to the transition.
        qel_core::tree::run_animated_change(
            qel_core::tree::TransitionSpec { browser::bars_animation_kind, browser::bars_animation_ms },
            [&] { qel_reactive::batch([&] { bars_hidden.set(hidden); }); });
    });
}

void hide_toolbar(const Chrome& chrome)
{
    set_bars_hidden(chrome.browser, true);
}

std::vector<MenuItem> build_menu_bar(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    auto bar_item = [&](Command command) { return command_item(chrome, command, Placement::MenuBar); };
    // Appends commands in the order given; an empty entry becomes a separator line. Both helpers
    // capture by reference, which is fine because they are used only while this function runs.
    auto bar_items = [&](std::vector<MenuItem>& menu, std::initializer_list<std::optional<Command>> commands) {
        for (std::optional<Command> command : commands)
            menu.push_back(command ? bar_item(*command) : menu_separator());
    };
    constexpr std::nullopt_t separator = std::nullopt;

    std::vector<MenuItem> file;
    bar_items(file,
        { Command::NewWindow, Command::NewTab, Command::NewPrivateTab, Command::OpenLocation, separator,
            Command::CloseTab, Command::ReopenClosedTab });
    file.push_back(menu_role_item(MenuRole::Close));

    std::vector<MenuItem> edit;
    edit.push_back(menu_role_item(MenuRole::Undo));
    edit.push_back(menu_role_item(MenuRole::Redo));
    edit.push_back(menu_separator());
    edit.push_back(menu_role_item(MenuRole::Cut));
    edit.push_back(menu_role_item(MenuRole::Copy));
    edit.push_back(menu_role_item(MenuRole::Paste));
    edit.push_back(menu_role_item(MenuRole::SelectAll));
    edit.push_back(menu_separator());
    bar_items(edit, { Command::FindOnPage });

    std::vector<MenuItem> view;
    bar_items(view,
        { Command::Reload, Command::StopLoading, separator, Command::ZoomIn, Command::ZoomOut, Command::ZoomReset });

    // The one tracked read of the builder: the menu bar is rebuilt when the list changes.
    auto closed = browser::closed_tab_list(browser);
    std::vector<MenuItem> recent;
    // Lists at most the first 12 closed tabs, in the order the browser keeps them.
    for (size_t i = 0; i < closed.size() && i < 12; ++i) {
        const auto& [title, url] = closed[i];
        // A title of nothing but blanks would give an invisible item, so the full public address
        // stands in for it.
        std::string label = qel::utf8::trim(title).empty()
            ? wayvane_model::address_display_text(browser::public_url(url), wayvane_model::AddressForm::Full)
            : title;
        // The action keeps the position in the list, not the tab itself. That holds because the
        // tracked read above rebuilds the bar, and with it these positions, when the list changes.
        recent.push_back(menu_item(qel_core::text_fixed(std::move(label))).on_activate([browser, i] {
            browser::tabs_reopen_closed_at(browser, i);
        }));
    }
    if (recent.empty()) {
        // A submenu without items would have nothing to show, so a disabled line takes the place
        // of the list.
        recent.push_back(inert(item("no_closed_tabs")));
    }

    std::vector<MenuItem> history;
    bar_items(history, { Command::Back, Command::Forward, Command::Home, separator });
    history.push_back(item("recently_closed").submenu(std::move(recent)));
    history.push_back(menu_separator());
    bar_items(history, { Command::ShowHistory });

    std::vector<MenuItem> bookmarks;
    bar_items(bookmarks, { Command::ToggleBookmark, Command::ShowBookmarks });

    std::vector<MenuItem> tabs;
    bar_items(tabs, { Command::ShowAllTabs, separator, Command::NextTab, Command::PreviousTab, separator });
    // Supplies the label and the modifier keys for the nine numbered items. Its shortcut is read
    // below without a check, so this command must keep one in the command table.
    const browser::CommandSpec& numbered = browser::command_spec(Command::SelectTabNumber);
    for (size_t i = 0; i < 9; ++i) {
        // The index counts from 0 and the labels from 1: index 0 reads as tab 1 with key "1",
        // index 7 as tab 8 with key "8". Index 8 gets key "9" but is labelled as the last tab.
        MenuItem number = i < 8 ? menu_item(qel_pieces::localized(qel_localization_ui::localized_text_arg_number(
                              message(numbered.label), "n", int64_t(i + 1))))
                                : item("last_tab");
        std::string key(1, char('1' + i));
        number.accelerator = qel_core::tree::MenuShortcut::of(key, numbered.shortcut->modifiers);
        // Passes the zero-based index on, so select_tab_number has to agree with the labels above
        // on what index 8 means.
        tabs.push_back(std::move(number).on_activate([chrome, i] { select_tab_number(chrome, i); }));
    }

    // File, Edit and View stand in for the framework's standard menus by their kind, not by a title that has to
    // match the framework's word for it in every language.
    auto standard_menu = [](std::string_view key, qel_core::tree::MenuKind kind, std::vector<MenuItem> items) {
        MenuItem menu = item(key).submenu(std::move(items));
        menu.setting = kind;
        return menu;
    };
    std::vector<MenuItem> bar;
    bar.push_back(standard_menu("menu_file", qel_core::tree::MenuKind::File, std::move(file)));
    bar.push_back(standard_menu("menu_edit", qel_core::tree::MenuKind::Edit, std::move(edit)));
    bar.push_back(standard_menu("menu_view", qel_core::tree::MenuKind::View, std::move(view)));
    bar.push_back(item("menu_history").submenu(std::move(history)));
    bar.push_back(item("menu_bookmarks").submenu(std::move(bookmarks)));
    bar.push_back(item("menu_tabs").submenu(std::move(tabs)));
    return bar;
}

std::vector<MenuItem> build_page_menu(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    auto page_item = [&](Command command) { return command_item(chrome, command, Placement::PageMenu); };
    std::vector<MenuItem> items;
    items.push_back(page_item(Command::NewTab));
    items.push_back(page_item(Command::NewPrivateTab));
    items.push_back(menu_separator());
    items.push_back(page_item(Command::FindOnPage));
    items.push_back(page_item(Command::ZoomIn));
    items.push_back(page_item(Command::ZoomOut));
    // Shows the current zoom as the text of the item that resets it.
    items.push_back(with_label(page_item(Command::ZoomReset), [browser] { return zoom_percent_label(browser); }));
    items.push_back(menu_separator());
    // Here the label names the mode that choosing the item would switch to, whereas the app menu
    // keeps one label and shows the mode as a check mark.
    items.push_back(with_label(page_item(Command::RequestDesktopSite),
        [browser] { return resolve(desktop_mode(browser) ? "request_mobile_site" : "request_desktop_site"); }));
    items.push_back(blocking_submenu(chrome));
    items.push_back(page_item(Command::HideToolbar));
    items.push_back(menu_separator());
    items.push_back(page_item(Command::CopyLink));
    items.push_back(page_item(Command::ShowHistory));
    items.push_back(menu_separator());
    items.push_back(page_item(Command::Settings));
    return items;
}

std::vector<MenuItem> build_app_menu(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    // Creates a signal and starts a bookmarks load, so this menu has to be built under an owner
    // that lives as long as the menu does. It is made once here and captured by the label below.
    auto bookmarked = bookmarked_fn(chrome);
    auto app_item = [&](Command command, std::optional<qel_spec::Symbol> symbol = std::nullopt) {
        MenuItem item = command_item(chrome, command, Placement::AppMenu);
        if (symbol)
            item = std::move(item).symbol_icon(*symbol);
        return item;
    };
    std::vector<MenuItem> items;
    items.push_back(app_item(Command::Forward, qel_spec::Symbol::Forward));
    items.push_back(with_label(app_item(Command::ToggleBookmark, qel_spec::Symbol::Star),
        [bookmarked] { return resolve(bookmarked() ? "remove_bookmark" : "add_bookmark"); }));
    items.push_back(app_item(Command::ReloadOrStop, qel_spec::Symbol::Refresh));
    items.push_back(menu_separator());
    items.push_back(app_item(Command::NewTab, qel_spec::Symbol::Add));
    items.push_back(app_item(Command::NewPrivateTab));
    items.push_back(menu_separator());
    items.push_back(app_item(Command::ShowHistory, qel_spec::Symbol::History));
    items.push_back(app_item(Command::ShowBookmarks, qel_spec::Symbol::Book));
    items.push_back(menu_separator());
    items.push_back(app_item(Command::FindOnPage, qel_spec::Symbol::Search));
    // The Text Size items are enabled with or without a page.
    std::vector<MenuItem> text_size;
    text_size.push_back(always_enabled(app_item(Command::ZoomIn, qel_spec::Symbol::ZoomIn)));
    text_size.push_back(always_enabled(app_item(Command::ZoomOut, qel_spec::Symbol::ZoomOut)));
    // The wrapping order is free: one helper changes the label and the other the enabled state,
    // and neither touches what the other set.
    text_size.push_back(always_enabled(with_label(
        app_item(Command::ZoomReset, qel_spec::Symbol::ZoomReset), [browser] { return zoom_percent_label(browser); })));
    items.push_back(item("text_size").submenu(std::move(text_size)));
    items.push_back(blocking_submenu(chrome));
    items.push_back(app_item(Command::DesktopSite).item_checked_fn([browser] { return desktop_mode(browser); }));
    items.push_back(menu_separator());
    items.push_back(app_item(Command::Settings, qel_spec::Symbol::Settings));
    return items;
}

std::vector<MenuItem> build_blocking_menu(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    std::vector<MenuItem> items;
    // The count is read when the label is, so it follows the page while blocking goes on; without
    // a tab it reads 0.
    items.push_back(inert(computed_item([browser] {
        auto tab = browser::selected_tab(browser);
        return resolve_number("blocked_count", "n", tab ? int64_t(tab->blocked_count.get()) : 0);
    })));
    items.push_back(menu_separator());
    // The label names the level that applies by default, so the user sees what following the
    // default amounts to for this site.
    items.push_back(computed_item([] {
        return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_arg_text(
            message("blocking_site_default"), "level", resolve(adblock::current_blocking_level_label())));
    }).item_checked_fn([browser] {
          // Checked when the site has no stored level. Choosing the item passes an empty level
          // instead of storing a copy of today's default, so the site follows later changes of the
          // default.
          return !selected_site_level(browser);
      }).on_activate([chrome] { store_site_level(chrome, std::nullopt); }));
    for (settings::BlockingLevel kind : { settings::BlockingLevel::Off, settings::BlockingLevel::Light,
             settings::BlockingLevel::Strong, settings::BlockingLevel::Aggressive }) {
        items.push_back(
            menu_item(qel_core::text_fixed(resolve(adblock::blocking_level_label(kind))))
                .item_checked_fn([browser, kind] { return selected_site_level(browser) == kind; })
                .on_activate([chrome, kind] { store_site_level(chrome, wayvane_adblock::level_of_kind(kind)); }));
    }
    return items;
}

std::vector<MenuItem> build_tab_context_menu(const Chrome& chrome, std::string_view id_text)
{
    Browser browser = chrome.browser;
    // The actions outlive this call, so they need their own copy of the id; the view may point
    // into text that is gone by then.
    std::string id(id_text);
    std::vector<MenuItem> items;
    items.push_back(item("duplicate_tab").on_activate([browser, id] { browser::tabs_duplicate(browser, id); }));
    items.push_back(menu_separator());
    // Takes the close command's label but not its action: the menu belongs to the tab it was
    // opened on, which need not be the selected one, so the tab is closed by id.
    items.push_back(item(browser::command_spec(Command::CloseTab).label).on_activate([browser, id] {
        browser::close_tab_by_id(browser, id);
    }));
    items.push_back(item("close_other_tabs").on_activate([browser, id] { browser::tabs_close_others(browser, id); }));
    items.push_back(command_item(chrome, Command::ReopenClosedTab, Placement::Other));
    return items;
}

std::vector<MenuItem> build_tabs_menu(const Chrome& chrome)
{
    std::vector<MenuItem> items;
    items.push_back(command_item(chrome, Command::NewTab, Placement::Other));
    items.push_back(command_item(chrome, Command::NewPrivateTab, Placement::Other));
    items.push_back(menu_separator());
    items.push_back(command_item(chrome, Command::CloseTab, Placement::Other));
    return items;
}

namespace {

// Opens another window from the application's stored window description, and does nothing when
// there is none. The optional tab goes to the window's root; the optional callback receives the
// new window's Browser once that root is built.
void open_window_with(std::optional<browser::NewTab> first, std::optional<qel::SharedFn<void(const Browser&)>> opened)
{
    std::optional<qel_spec::WindowSpec> spec = qel_core::windows::stored_app_spec();
    if (!spec)
        return;
    // A key would find the open window and show it again instead.
    spec->window_key.reset();
    // The builder holds copies of both arguments, since it may run after this function has
    // returned.
    qel_core::windows::open_window_from_spec(*spec, qel_core::WindowContentBuilder([first, opened] {
        if (auto root = qel_core::windows::current_window()) {
            browser_window_root(*root, first);
            // Asked for straight after the root is built, while the latest chrome is still this
            // window's; another window built in between would make the callback act on the wrong
            // browser.
            if (auto chrome = latest_window_chrome(); chrome && opened)
                (*opened)(chrome->browser);
        }
        // The root is built in place: nothing more to attach.
        return qel_core::tree::NodeId {};
    }),
        0);
}

} // namespace

void open_browser_window()
{
    open_window_with(std::nullopt, std::nullopt);
}

void open_browser_window_for(browser::NewTab first, qel::SharedFn<void(const Browser&)> opened)
{
    open_window_with(std::move(first), std::move(opened));
}

namespace {

// A browser window the menu bar may act on.
struct MenuWindow {
    // Compared with the toolkit's active window to tell whether this browser window is the active
    // one.
    qel_core::tree::NodeId root;
    Chrome chrome;
    // Also serves as the window's identity: copies of a flag share one state and compare equal, so
    // ending the copy held by the cleanup is seen here, and equality finds this entry.
    qel::AliveFlag alive;
};

// The application's one menu bar, the open browser windows in the order they opened and the one the bar acts on.
struct MenuBarWindows {
    qel_pieces::ReactiveMenuSlot slot;
    // Advanced when a window joins or leaves the list, so the bar chooses its window again.
    std::optional<Signal<uint64_t>> changed;
    std::vector<MenuWindow> windows;
    // Kept as a flag and not as an index, so it stays correct when other windows leave the list;
    // once its own window has gone it matches no entry.
    std::optional<qel::AliveFlag> acting;
};

MenuBarWindows& menu_bar_windows()
{
    return qel_reactive::thread_state<MenuBarWindows>();
}

// The window the bar acts on: the active browser window; while another window (the settings, a dialog) or none is
// active, the browser window it acted on last; the first one still open when that has gone.
std::optional<MenuWindow> choose_menu_window()
{
    auto& state = menu_bar_windows();
    std::optional<qel_core::tree::NodeId> active = qel_core::windows::active_window();
    // Goes through the live windows in opening order and records the first match as the acting
    // one, so choosing also updates the memory that the next choice falls back on. It returns a
    // copy, which stays valid if the list changes later.
    auto pick = [&](auto matches) -> std::optional<MenuWindow> {
        for (const MenuWindow& window : state.windows) {
            if (window.alive && matches(window)) {
                state.acting = window.alive;
                return window;
            }
        }
        return std::nullopt;
    };
    if (auto found = pick([&](const MenuWindow& window) { return active && window.root == *active; }))
        return found;
    // With windows A and B, activating B makes B the acting one. Opening the settings leaves no
    // browser window active, so this step keeps B. When B closes, its entry is gone and the last
    // step takes A.
    if (auto found = pick([&](const MenuWindow& window) { return state.acting == window.alive; }))
        return found;
    return pick([](const MenuWindow&) { return true; });
}

// The bar is installed once: its effect builds the chosen window's menu again whenever the choice may change, so its
// action ids stay the same from one window to the next.
void install_menu_bar_once()
{
    auto& state = menu_bar_windows();
    // The signal doubles as the mark that the bar is installed, so later windows return here.
    if (state.changed)
        return;
    // Owned by the root and not by the window that happens to come first, because the bar must
    // outlive that window. It has to exist before the installation below, which copies it into the
    // effect.
    state.changed
        = qel_reactive::with_owner(qel_reactive::root_owner(), [] { return qel_reactive::create_stored_signal(); });
    qel_pieces::install_reactive_menu(state.slot, qel::SharedFn<std::vector<MenuItem>()>([changed = *state.changed] {
        // Tracked: a window that opens, closes or becomes active.
        changed.get();
        qel_core::windows::windows_list_signal().get();
        std::optional<MenuWindow> window = choose_menu_window();
        // Both signals have been read by this point, so an empty bar still listens and is filled
        // again when a browser window opens.
        if (!window)
            return std::vector<MenuItem>();
        return build_menu_bar(window->chrome);
    }),
        qel::SharedFn<void(std::vector<qel_pieces::MenuEntry>)>([](std::vector<qel_pieces::MenuEntry> entries) {
            // Takes the entries first, as the next call moves them away.
            qel_core::menu::set_menu_declarations(entries);
            qel_core::menu::rebuild_menu_model(std::move(entries));
        }));
}

} // namespace

void install_window_menu_bar(const Chrome& chrome, qel_core::tree::NodeId root)
{
    qel::AliveFlag alive;
    menu_bar_windows().windows.push_back(MenuWindow { root, chrome, alive });
    // Tied to the owner current at this call, which must therefore be the window's own: under a
    // longer-lived owner the closed window would stay on the list and could still be chosen.
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [alive] {
        // Marked first, so that no choice made from now on reads the closing window's state; the bar then turns to
        // the next window at once.
        alive.end();
        auto& state = menu_bar_windows();
        std::erase_if(state.windows, [&](const MenuWindow& window) { return window.alive == alive; });
        // Announces a change through the signal's key without storing a new value; the effect
        // reads the signal just to be woken, not for its number.
        if (state.changed)
            qel_reactive::notify_node_changed(state.changed->key());
    });
    // For the first window there is no signal yet, and the installation below builds the bar with
    // that window already listed. For later ones this notice causes the rebuild and the
    // installation returns at once. Either way the window has to be on the list beforehand.
    if (menu_bar_windows().changed)
        qel_reactive::notify_node_changed(menu_bar_windows().changed->key());
    install_menu_bar_once();
}

} // namespace qelapp::chrome
