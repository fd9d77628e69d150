/*
 * Builds two lists of menu entries that act through the browser core, the library's worker and the
 * chrome's own operations. The entries hold copies of the browser, chrome, address or record id
 * they need, so they do not depend on the caller's arguments once the list is returned.
 */
#include "chrome/library_actions.hpp"

#include "browser/tabs.hpp"
#include "chrome/toolbar.hpp"
#include "library/completions.hpp"
#include "library/resources.hpp"
#include "qel_reactive/effect.hpp"

namespace qelapp::chrome {

std::vector<qel_pieces::MenuItem> favourite_tile_menu(const Chrome& chrome, std::string url, int64_t bookmark_id)
{
    Browser browser = chrome.browser;
    std::vector<qel_pieces::MenuItem> items;
    items.push_back(qel_pieces::menu_item(message("open_in_new_tab")).on_activate([browser, url] {
        browser::insert_new_tab(
            browser, browser::NewTab { std::nullopt, url, {}, false, false }, browser::Select::Foreground);
    }));
    items.push_back(qel_pieces::menu_separator());
    items.push_back(qel_pieces::menu_item(message("remove_bookmark")).on_activate([bookmark_id] {
        library::complete_write(
            library::submit_delete_bookmark(library::library_jobs_worker(), bookmark_id), library::WriteReport::Silent);
    }));
    return items;
}

std::vector<qel_pieces::MenuItem> bookmark_actions(const Chrome& chrome)
{
    auto tab = acting_tab(chrome);
    // Without a selected tab, or on an address that is not a page, the group is empty and the
    // bookmarks are not asked for.
    if (!tab || !browser::is_page_address(browser::tab_url_untracked(*tab)))
        return {};
    using Bookmarks = std::vector<qel_model::BookmarkRecord>;
    Signal<Bookmarks> bookmarks = qel_reactive::create_signal(Bookmarks());
    library::bookmarks_resource(bookmarks);
    std::string url = browser::tab_url_untracked(*tab);
    // This answer only picks the entry's text. The action is handed the chrome and neither this
    // address nor this answer.
    bool bookmarked = bookmarks.with([&](const Bookmarks& list) { return page_is_bookmarked(url, list); });
    std::vector<qel_pieces::MenuItem> items;
    items.push_back(qel_pieces::menu_item(message(bookmarked ? "remove_bookmark" : "add_bookmark"))
                        .symbol_icon(qel_spec::Symbol::Bookmark)
                        .on_activate([chrome] { toggle_bookmark_of_selected_tab(chrome); }));
    items.push_back(
        qel_pieces::menu_item(message("find_on_page")).symbol_icon(qel_spec::Symbol::Search).on_activate([chrome] {
            open_find_bar(chrome);
        }));
    return items;
}

} // namespace qelapp::chrome
