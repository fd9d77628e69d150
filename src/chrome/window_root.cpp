/*
 * Builds one browser window from its root node down and wires the window's shared state to what is
 * drawn. browser_window_root starts the browser, makes the Chrome handle that the builders here
 * take copies of, and then builds the content under the root. The content is a page frame (bars,
 * notices, page) with three covers over it: tab overview, library pane and sign-in. Builders read
 * signals inside keyed and when, so a change rebuilds just the part that depends on it, while key
 * and click handlers read untracked and write the same signals back. A per-thread slot remembers
 * the window built last.
 */
#include "chrome/window_root.hpp"

#include "adblock/lists_section.hpp"
#include "browser/navigation.hpp"
#include "browser/profile_notices.hpp"
#include "browser/startup.hpp"
#include "browser/tab_views.hpp"
#include "browser/tabs.hpp"
#include "browser/tasks.hpp"
#include "chrome/address_bar.hpp"
#include "chrome/commands.hpp"
#include "chrome/find_bar.hpp"
#include "chrome/library_pane.hpp"
#include "chrome/menus.hpp"
#include "chrome/pieces.hpp"
#include "chrome/sign_in.hpp"
#include "chrome/suggestions.hpp"
#include "chrome/tab_content.hpp"
#include "chrome/tab_list.hpp"
#include "chrome/tab_sidebar.hpp"
#include "chrome/toolbar.hpp"
#include "chrome/webview_setup.hpp"
#include "qel_base/alive_flag.hpp"
#include "qel_base/ascii.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/urls.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/cover.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "settings/prefs.hpp"
#include "settings/surface.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace qelapp::chrome {

namespace {

using qel_pieces::FillAxes;

// The preference is read with tracking, so flipping it while a window is open moves the address
// bar: both build_page_frame and the key in build_bottom_bar depend on it.
bool address_at_top()
{
    return settings::address_top_pref.get();
}

// The bars give way to the mini bar while scrolling hid them, unless the address is being edited.
bool bars_collapsed(const Browser& browser)
{
    return browser.bars_hidden.get() && !browser.address_bar.editing.get();
}

// Tracks the selected tab, so callers inside a key or condition run again when the selection
// moves. Gives nullopt when no tab is selected or when the tab has no find state.
std::optional<FindState> selected_find(const Chrome& chrome)
{
    auto tab = browser::selected_tab(chrome.browser);
    if (!tab)
        return std::nullopt;
    return find_state_of(chrome, tab->id);
}

// A missing tab or find state counts as closed. In a compact window this value also takes the
// bottom bar away, so the find bar stands in its place.
bool find_bar_open(const Chrome& chrome)
{
    auto find = selected_find(chrome);
    return find && find->open.get();
}

// The full bar here is the same address bar piece the bottom position uses. The position itself is
// not part of the key, because build_page_frame puts this bar up only while the address is at the
// top.
PieceBox build_top_bar(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    return keyed([browser] { return bars_collapsed(browser); },
        [chrome](bool collapsed) { return collapsed ? build_mini_bar(chrome) : build_bottom_address_bar(chrome); });
}

// Complements build_top_bar, so that the mini bar and the address bar appear at one end of the
// window, not both.
PieceBox build_bottom_bar(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    // The key is (collapsed, at top). (true, true) gives nothing, since the mini bar is then at
    // the top; (true, false) gives the mini bar; (false, true) gives the toolbar alone; (false,
    // false) gives the address bar with the toolbar below it.
    return keyed([browser] { return std::pair(bars_collapsed(browser), address_at_top()); },
        [chrome, browser](const std::pair<bool, bool>& key) -> PieceBox {
            auto [collapsed, at_top] = key;
            if (collapsed)
                return at_top ? empty_piece() : build_mini_bar(chrome);
            if (at_top)
                return build_compact_toolbar(chrome);
            // The toolbar makes room while the address is edited. That condition sits in its own
            // when and not in the key: with the bars shown, starting an edit leaves the key at
            // (false, false), so the address bar being typed in is not rebuilt.
            return box_record(column(boxes(build_bottom_address_bar(chrome),
                                         when([editing = browser.address_bar.editing] { return !editing.get(); },
                                             [chrome] { return build_compact_toolbar(chrome); })),
                0)
                                  .fill(FillAxes::Horizontal));
        });
}

// The views do not own their characters, so they must point at string literals, as those from
// notice_ids do. text is the key of the localized message; message and dismiss are element ids.
struct NoticeIds {
    std::string_view message;
    std::string_view text;
    std::string_view dismiss;
};

// The two library kinds that share a notice id differ only in their words. The damaged library has
// ids of its own, so its row can be told apart from theirs.
NoticeIds notice_ids(browser::ProfileNoticeKind kind)
{
    switch (kind) {
    case browser::ProfileNoticeKind::LibraryRenewed:
        return { "library_notice", "library_renewed", "library_notice_dismiss" };
    case browser::ProfileNoticeKind::LibraryUnkept:
        return { "library_notice", "library_unkept", "library_notice_dismiss" };
    case browser::ProfileNoticeKind::LibraryDamaged:
        return { "library_damaged_notice", "library_damaged", "library_damaged_notice_dismiss" };
    case browser::ProfileNoticeKind::SettingsReset:
        return { "settings_reset_notice", "settings_reset", "settings_reset_notice_dismiss" };
    case browser::ProfileNoticeKind::SettingsUnkept:
        return { "settings_notice", "settings_unkept", "settings_notice_dismiss" };
    }
    // Reached only by a value outside the enumerators above; it then gets the words and ids of
    // LibraryUnkept, so the views are never left empty.
    return { "library_notice", "library_unkept", "library_notice_dismiss" };
}

// One notice above the page: its words, then its buttons, on the notices' own colour.
PieceBox notice_row(PieceBox words, std::vector<PieceBox> buttons)
{
    // The words go in first and are the only expanding part, which leaves the buttons after them
    // in the order the caller gave.
    std::vector<PieceBox> parts;
    parts.push_back(expand(std::move(words), true, false));
    for (PieceBox& button : buttons)
        parts.push_back(std::move(button));
    return box_record(qel_pieces::piece_record(row(std::move(parts), 12).padding(10).fill(FillAxes::Horizontal))
                          .wrap_in_container_reactive([] {
                              // Channels are fractions of 255, and the divisor must stay a
                              // floating-point number: 253 / 255.0 is about 0.992, while 253 / 255
                              // in integers would be 0. The choice is made inside the reactive
                              // function, so the row follows a change of appearance.
                              return by_appearance(Color { 253 / 255.0, 240 / 255.0, 196 / 255.0, 1 },
                                  Color { 82 / 255.0, 68 / 255.0, 24 / 255.0, 1 });
                          }));
}

PieceBox build_profile_notice(const browser::ProfileNotice& notice)
{
    NoticeIds ids = notice_ids(notice.kind);
    // Just these two kinds have words with a "file" argument, which is filled from the notice's
    // detail. A new kind whose message names a file has to be added here too.
    bool names_file = notice.kind == browser::ProfileNoticeKind::LibraryRenewed
        || notice.kind == browser::ProfileNoticeKind::SettingsReset;
    qel_localization_ui::LocalizedText words = names_file
        ? qel_localization_ui::localized_text_arg_text(message(ids.text), "file", notice.detail)
        : message(ids.text);
    auto label = qel_pieces::label(qel_pieces::localized(std::move(words))).wrap().element_id(element(ids.message));
    // The action runs long after this builder has returned, so it copies the kind instead of
    // holding the reference to a notice in a list that may have been replaced by then.
    auto dismiss = qel_pieces::button(text("notice_dismiss"))
                       .action([kind = notice.kind] { browser::dismiss_profile_notice(kind); })
                       .element_id(element(ids.dismiss));
    std::vector<PieceBox> buttons;
    buttons.push_back(box_record(std::move(dismiss)));
    return notice_row(box_record(std::move(label)), std::move(buttons));
}

// The new window the selected tab's page asked for and was refused, named, with the offer to open it in a tab after
// all: a page's download that goes through a new window long after the user's click is refused with it, and the
// user learns of it here.
PieceBox build_refused_window_notice(const Chrome& chrome)
{
    // The key is the tab's id, present only while that tab has a refused address. Switching to
    // another tab with a refusal builds a new notice; a second refusal in the same tab keeps the
    // key, and the label's own function picks up the new address.
    return keyed(
        [chrome]() -> std::optional<TabId> {
            auto tab = browser::selected_tab(chrome.browser);
            return tab && tab->refused_window.get() ? std::optional<TabId>(tab->id) : std::nullopt;
        },
        [chrome](const std::optional<TabId>& id) -> PieceBox {
            // The lookup is untracked, so the notice does not depend on the tab list beyond its
            // key. A tab that can no longer be found gives an empty piece.
            auto tab = id ? browser::tab_by_id_untracked(chrome.browser, *id) : std::nullopt;
            if (!tab)
                return empty_piece();
            TabState refused_in = *tab;
            auto label = qel_pieces::label(qel_core::text_from_fn([refused_in] {
                // Read with tracking so the words follow the signal. The signal may already be
                // empty when this runs, hence the empty string in place of a missing address.
                std::string address = refused_in.refused_window.get().value_or(std::string());
                return qel_localization_ui::localized_text_resolve(
                    qel_localization_ui::localized_text_arg_text(message("window_refused"), "address",
                        wayvane_model::address_display_text(address, wayvane_model::AddressForm::Full)));
            }))
                             .wrap()
                             .element_id(element("window_refused_notice"));
            auto open = qel_pieces::button(text("window_refused_open"))
                            .action([browser = chrome.browser, refused_in] {
                                // The address is taken at the click, not at build time, so the
                                // button opens the latest one refused. It is a copy, which stays
                                // valid when the signal is cleared below.
                                auto address = refused_in.refused_window.get_untracked();
                                if (!address)
                                    return;
                                // Cleared before the tab opens, so the notice is already withdrawn
                                // when the selection or the tab list changes. A second click finds
                                // no address and returns.
                                refused_in.refused_window.set(std::nullopt);
                                browser::open_link_in_new_tab(browser, refused_in, *address, false);
                            })
                            .element_id(element("window_refused_open"));
            auto dismiss = qel_pieces::button(text("notice_dismiss"))
                               .action([refused_in] { refused_in.refused_window.set(std::nullopt); })
                               .element_id(element("window_refused_dismiss"));
            std::vector<PieceBox> buttons;
            buttons.push_back(box_record(std::move(open)));
            buttons.push_back(box_record(std::move(dismiss)));
            return notice_row(box_record(std::move(label)), std::move(buttons));
        });
}

// What the window has to tell about the profile's files (a library that could not be read or kept, settings that
// could not be read or cannot be saved), above the page, each until dismissed.
PieceBox build_profile_notices()
{
    // The whole list is the key, so dismissing one notice rebuilds the remaining rows from the new
    // list.
    return keyed([] { return browser::profile_notices_signal().get(); },
        [](const std::vector<browser::ProfileNotice>& notices) -> PieceBox {
            if (notices.empty())
                return empty_piece();
            std::vector<PieceBox> rows;
            for (const browser::ProfileNotice& notice : notices)
                rows.push_back(build_profile_notice(notice));
            return box_record(column(std::move(rows), 0).fill(FillAxes::Horizontal));
        });
}

// The sign-in page, keyed by the prompt's number as well, so a prompt that replaces a waiting one gets a page of its
// own, and the page that goes always cancels the request that is still waiting.
PieceBox build_sign_in_content(const Chrome& chrome)
{
    // The number only forces a new page and is not used by the builder. Whether the page is shown
    // at all is decided by sign_in_open, in the cover that build_window_content makes.
    return keyed([number = chrome.sign_in_number] { return number.get(); },
        [chrome](uint64_t) -> PieceBox {
            return box_record(qel_pieces::piece_record(build_sign_in_dialog(chrome))
                                  .max_width(420)
                                  .padding(24)
                                  .alignment(qel_pieces::Alignment::Center)
                                  .fill(FillAxes::Both)
                                  .wrap_in_container_reactive([] { return palette(PaletteRole::Background); }));
        });
}

// A route that opens or closes the tab overview moves the tab list's flag and the window's together, so the two never
// disagree.
qel_pieces::CoverPresentation tabs_cover_presentation(const Browser& browser, Signal<bool> overlay)
{
    // The first function tells the cover which route is presented, the second takes a route
    // change. The tabs route sets both flags to true, no route sets both to false, and another
    // route is refused with false before either flag is touched.
    Signal<bool> overview = browser.overview_open;
    return { [overlay] { return overlay.get() ? std::optional<std::string>(tabs_route) : std::nullopt; },
        [overlay, overview](std::optional<std::string_view> text) {
            if (text && *text != tabs_route)
                return false;
            // Setting only on a real change keeps a route that merely confirms the present state
            // from waking what depends on the flags.
            overlay.set_if_changed(text.has_value());
            overview.set_if_changed(text.has_value());
            return true;
        } };
}

// The library cover presents the window's section under its route; closing it closes the pane.
qel_pieces::CoverPresentation library_cover_presentation(const Browser& browser)
{
    // The section's numeric value is the index into library_routes, so the enumerators and the
    // routes must keep the same order. A value at or past the end of the routes presents nothing,
    // which is what Closed needs to be.
    Signal<browser::LibrarySection> section = browser.library_section;
    return { [section]() -> std::optional<std::string> {
                auto at = size_t(section.get());
                return at < library_routes.size() ? std::optional<std::string>(library_routes[at]) : std::nullopt;
            },
        [section](std::optional<std::string_view> text) {
            // An unknown route makes find return the end, so the index equals the size and the
            // change is refused with the section untouched. Without a route the index 0 is only a
            // filler that passes this check; the section then becomes Closed.
            auto at = text ? std::ranges::find(library_routes, *text) - library_routes.begin() : 0;
            if (size_t(at) == library_routes.size())
                return false;
            section.set(text ? browser::LibrarySection(at) : browser::LibrarySection::Closed);
            return true;
        } };
}

// The flag starts out ended, so a thread that has built no window yet answers like one whose
// window is gone.
struct LatestWindow {
    std::optional<Chrome> chrome;
    qel::AliveFlag alive { false };
};

// Kept per thread, so a caller on another thread sees that thread's own slot and no locking is
// needed.
LatestWindow& latest_window()
{
    thread_local LatestWindow s_latest;
    return s_latest;
}

} // namespace

// The flag is checked first because the slot keeps its Chrome after the window has gone. There is
// one slot: once the latest window ends, the answer is nullopt until another root is built, even
// if an older window is still open.
std::optional<Chrome> latest_window_chrome()
{
    const LatestWindow& latest = latest_window();
    if (!latest.alive)
        return std::nullopt;
    return latest.chrome;
}

// Returns true when the key was used. The order decides who wins: window commands, then Escape for
// the find bar, then tab switching, then Escape for the overview, then F5. With both a find bar
// and the overview open, the first Escape closes the find bar and the next one the overview.
// Signals are read untracked, since this runs as an event handler.
bool window_shortcut(const Chrome& chrome, std::string_view key, KeyModifiers modifiers)
{
    Browser browser = chrome.browser;
    if (std::optional<Command> command = browser::window_command_for(key, modifiers)) {
        // An address being edited keeps the edit and only takes the focus back.
        if (*command == Command::OpenLocation && browser.address_bar.editing.get_untracked())
            browser::focus_address_bar(browser);
        else
            run_command(chrome, *command);
        // A key bound to a command counts as used whatever the command did, so it does not go on
        // to the checks below.
        return true;
    }
    // The find bar closes on Escape wherever the focus is (the page, the toolbar), not only in its field; an address
    // being edited keeps Escape for itself.
    if (key == "Escape" && !browser.address_bar.editing.get_untracked()) {
        // With no acting tab, or none with an open find bar, Escape falls through to the later
        // checks instead of being swallowed here.
        auto tab = acting_tab(chrome);
        auto find = tab ? find_state_of(chrome, tab->id) : std::nullopt;
        if (find && find->open.get_untracked()) {
            close_find_bar(*tab, *find);
            return true;
        }
    }
    if (tab_switch_shortcut(browser, key, modifiers))
        return true;
    // The overview lies over the whole window without being a sheet: Escape closes it as Done does (a sheet over it
    // takes Escape first).
    if (modifiers.none() && key == "Escape" && browser.overview_open.get_untracked()) {
        browser.overview_open.set(false);
        return true;
    }
    // F5 does what the window's reload key does.
    if (modifiers.none() && key == "F5") {
        run_command(chrome, Command::ReloadOrStop);
        return true;
    }
    return false;
}

// Unknown size classes count as not compact, so a window whose classes are not known yet gets the
// wide toolbar and neither compact bar. The read sits inside the conditions of build_page_frame,
// which choose the bars by it.
bool window_is_compact(const Chrome& chrome)
{
    qel_core::ambient::SizeClasses classes = browser::window_size_classes(chrome.window);
    return classes.known() && classes.width == 0;
}

// Accepts only http and https and returns false for the rest without opening a tab.
bool open_url_from_outside(const Chrome& chrome, std::string_view url)
{
    std::string lower = qel::ascii_lowercase(url.substr(0, std::min<size_t>(url.size(), 8)));
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        return false;
    browser::insert_new_tab(chrome.browser, browser::NewTab { std::nullopt, std::string(url), {}, false, false },
        browser::Select::Foreground);
    return true;
}

// Stacks the window from top to bottom: toolbar or top bar, notices, page, find bar, bottom bar.
// Only the page expands in both directions, so a bar that appears or goes takes its height from
// the page.
PieceBox build_page_frame(const Chrome& chrome, PieceBox tabs)
{
    Browser browser = chrome.browser;
    PieceBox toolbar
        = when([chrome] { return !window_is_compact(chrome); }, [chrome] { return build_toolbar(chrome); });
    PieceBox top_bar = when([chrome] { return window_is_compact(chrome) && address_at_top(); },
        [chrome] {
            return box_record(qel_pieces::piece_record(build_top_bar(chrome)).element_id(element("top_bar")));
        });
    // The outer condition is a single truth value: the address is being edited and there is
    // something to suggest. Typing that turns five suggestions into three leaves it true; an empty
    // list removes the panel.
    PieceBox suggestions = when(
        [bar = browser.address_bar] {
            return bar.editing.get() && bar.suggestions.with([](const auto& list) { return !list.empty(); });
        },
        [chrome] {
            return keyed([chrome] { return window_is_compact(chrome); },
                [chrome](bool compact) { return build_suggestions(chrome, compact); });
        });
    // The suggestions share a layer stack with the page instead of a place in the column, so
    // opening them does not push the page down.
    auto content
        = layers(boxes(with_tab_sidebar(chrome, std::move(tabs)), std::move(suggestions))).fill(FillAxes::Both);
    // The tab's id is in the key beside the open flag. Going from one tab with an open find bar to
    // another changes the key from (1, true) to (2, true), so the bar is built anew for the other
    // tab's find state.
    PieceBox find_bar = keyed(
        [chrome] {
            auto tab = browser::selected_tab(chrome.browser);
            return std::pair(tab ? std::optional<TabId>(tab->id) : std::nullopt, find_bar_open(chrome));
        },
        [chrome](const std::pair<std::optional<TabId>, bool>& key) {
            return key.second ? build_find_bar(chrome) : empty_piece();
        });
    PieceBox bottom_bar = when([chrome] { return window_is_compact(chrome) && !find_bar_open(chrome); },
        [chrome] {
            return box_record(qel_pieces::piece_record(build_bottom_bar(chrome)).element_id(element("bottom_bar")));
        });
    return box_record(column(
        boxes(std::move(toolbar), std::move(top_bar), build_profile_notices(), build_refused_window_notice(chrome),
            expand(std::move(content), true, true), std::move(find_bar), std::move(bottom_bar)),
        0)
                          .fill(FillAxes::Both));
}

// Gives the same background colour whatever the route, so the argument goes unused.
qel_core::tree::CoverFrame tabs_cover_colour(std::string_view)
{
    Color colour = palette(PaletteRole::Background);
    return { { colour.red, colour.green, colour.blue, colour.alpha } };
}

// The tab list is built first because it supplies two things: the overlay flag that drives the
// tabs cover, and the piece that becomes the page area of the frame.
PieceBox build_window_content(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    TabList tab_list = build_tab_list(chrome);
    Signal<bool> overlay = tab_list.overlay;

    qel_pieces::CoverPiece tabs;
    tabs.frame = qel::SharedFn<qel_core::tree::CoverFrame(std::string_view)>(tabs_cover_colour);
    tabs.presented = tabs_cover_presentation(browser, overlay);
    // The window id is read now, while this window is being built, and kept in the closure. The
    // content function runs later, when the cover opens, and the current window might then be
    // another.
    tabs.content = [chrome, window = qel_core::toolbar::current_window_id()](
                       std::string_view) { return build_tab_overview(chrome, window); };
    tabs.routed = 1;

    // The pane starts on the section the window's library page names, which is the one presented.
    qel_pieces::CoverPiece library;
    library.presented = library_cover_presentation(browser);
    library.content = [chrome](std::string_view) {
        return box_record(qel_pieces::piece_record(build_library_pane(chrome)).wrap_in_container_reactive([] {
            return palette(PaletteRole::Background);
        }));
    };
    library.sheet = 1;
    library.routed = 1;

    qel_pieces::CoverPiece sign_in;
    sign_in.presented = qel_pieces::cover_presentation(chrome.sign_in_open, std::string(sign_in_route));
    sign_in.content = [chrome](std::string_view) { return build_sign_in_content(chrome); };
    sign_in.sheet = 1;
    sign_in.routed = 1;

    auto cover = [](qel_pieces::CoverPiece piece) { return box_record(qel_pieces::piece_record(std::move(piece))); };
    return box_record(qel_pieces::overlay_container(
        boxes(box_record(
                  qel_pieces::piece_record(build_page_frame(chrome, std::move(tab_list.piece))).fill(FillAxes::Both)),
            cover(std::move(tabs)), cover(std::move(library)), cover(std::move(sign_in))),
        qel_pieces::Alignment::Center)
                          .fill(FillAxes::Both));
}

// Must run under the reactive owner of the window, since the context and the cleanup are attached
// to it. The steps depend on their order: services, browser, Chrome, bindings, shortcuts, content,
// menus.
qel_core::tree::NodeId browser_window_root(qel_core::tree::NodeId root, std::optional<browser::NewTab> first_tab)
{
    install_chrome_services();
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    Browser browser = browser::browser_start(std::move(first_tab));
    // The settings window ("Preferences", Ctrl+comma) from the browser's settings, once per interface thread.
    settings::SettingsHooks hooks;
    // The hook has to be in place before the hooks are moved on to the content blocker's wrapper
    // in the next statement.
    hooks.clear_site_data = [] { browser::clear_site_data_task(); };
    settings::install_settings_surface(adblock::blocking_settings_hooks(std::move(hooks)));
    Chrome chrome = chrome_new(browser);
    // Set before the Chrome is provided or captured below: those take copies, and a copy made
    // earlier would lack the root that window_is_compact asks about.
    chrome.window = root;
    qel_reactive::context_provide(owner, chrome);
    // Gives a tab its find state under the tab's id, which is what selected_find and the Escape
    // branch of window_shortcut look up.
    browser::bind_tab_views(browser, [chrome](const TabState& tab) { find_state_new(chrome, tab.id); });
    qel_core::urls::on_open_url([chrome](std::string_view url) { return open_url_from_outside(chrome, url); });
    // The shortcuts act on the window whose root was built last.
    qel::AliveFlag alive;
    // Ends the flag with the owner. The slot and the shortcut handler hold copies of the same
    // flag, and through it they learn that the window has gone.
    qel_reactive::add_owner_cleanup(owner, [alive] { alive.end(); });
    latest_window() = LatestWindow { chrome, alive };
    // The flag is tested before the window's signals are touched, so after the window ends a key
    // is reported as unused. The batch joins the writes of one key press, so that dependents see
    // them together and not one by one.
    install_window_shortcuts([chrome, alive](std::string_view key, KeyModifiers modifiers) {
        return alive && qel_reactive::batch([&] { return window_shortcut(chrome, key, modifiers); });
    });
    // The content first: its web view starts the page's processes, which then come up while the menus are built.
    qel_core::tree::NodeId built = std::move(*build_window_content(chrome)).build(root);
    install_window_menu_bar(chrome, root);
    return built;
}

} // namespace qelapp::chrome
