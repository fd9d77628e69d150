// The browser core's slow and delayed page work, as tasks on the interface thread's executor: waiting a turn or a
// delay, asking a tab's web view for a script value or a snapshot, recording visits, fetching search suggestions and
// the confirmation dialogs of the interstitials. A task holds copies of handles, never values, and checks its
// preconditions again after every wait; results that may have gone stale carry the query serial they were started
// with and are dropped when it moved on. Every function here starts its task and returns at once.
#pragma once

#include "browser/state.hpp"
#include "qel_base/future.hpp"
#include "qel_persistence/database_worker.hpp"
#include "wayvane_model/search_engines.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelapp::library {
struct LibraryEntry;
}

namespace qelapp::browser {

inline constexpr uint32_t snapshot_after_load_ms = 700;
inline constexpr uint32_t engine_suggestion_delay_ms = 160;
inline constexpr size_t engine_suggestion_limit = 6;

// The page script that lists a page's icon links and theme colour as {"icons": [...], "theme": "..."}.
extern const std::string_view favicon_collector_script;

// Whether the tab is awake (not asleep) and shows a page (not the new-tab page): what has a snapshot to take.
bool tab_shows_page(const TabState& tab);
// Asks the tab's web view for a snapshot and keeps it in the tab's `snapshot`; any failure leaves the old one.
qel::Task<void> tab_snapshot(TabState tab);

void deferred_load_task(const TabState& tab);
void deferred_navigate_task(const Browser& browser, std::string url, bool typed);
// Records the visit, reads the page's icons and, a moment later, takes the snapshot of the page if it is still in
// sight.
void page_loaded_task(const Browser& browser, const TabState& tab, bool typed);
void scroll_restore_task(const TabState& tab, double y);
// Clears the cookies, caches and site data of the ordinary tabs' profile, whatever the windows show (no view of it
// need be open; a private session is left alone). A failure is logged and told in an alert.
void clear_site_data_task();
void library_suggestions_task(const Browser& browser, std::string query, uint64_t generation, bool complete,
    qel_persistence::Reply<std::vector<library::LibraryEntry>> reply);
void engine_suggestions_task(const Browser& browser, wayvane_model::SuggestionRequest request, uint64_t generation);
// Offered on a certificate error that carries the refused certificate; accepting trusts exactly that certificate for
// the host and loads the page again.
void visit_anyway_task(const TabState& tab, std::string host);
bool visit_anyway_offered(const TabState& tab);
// Asks the tab's web view whether the host of the failed address (as the view named it) told it to be reached over
// verified connections only, and settles whether the error, while it is still the tab's, may be passed.
void certificate_bypass_task(const TabState& tab, std::string engine_url, TabLoadError error);
// Bookmarks the tab's page (or removes its bookmark) under the page's own `document.title`, or under the tab's title
// when the page gives none that is more than white space or does not answer.
void bookmark_title_task(const TabState& tab);
// Asks before handing an address to another application.
void open_externally_task(std::string url);
void back_to_new_tab_page_task(const TabState& tab);
void find_clear_task(const TabState& tab, std::string find_script);
void find_command_task(const TabState& tab, std::string command_script, Signal<std::pair<uint32_t, uint32_t>> state);
// The members "current" and "total" of a find command's JSON result; 0 when missing or not unsigned numbers.
std::pair<uint32_t, uint32_t> parse_find_state(std::string_view json);
// The snapshot reply (the JSON string of a Base64 PNG) as bytes; none when it is anything else or empty.
std::optional<SharedBytes> snapshot_bytes(std::string_view reply);

} // namespace qelapp::browser
