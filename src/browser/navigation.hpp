// Navigation of the selected tab and the address bar's editing state: submitting typed text (a highlighted
// suggestion, an inline completion, or text classified as an address or a search), home, reload and stop, back and
// forward, retrying a failed load, page zoom, and the tab's reactions to a finished load, a failed load and a crashed
// page process. Each change of several signals is one batch. Interface thread only.
#pragma once

#include "browser/state.hpp"
#include "qel_piece_webview/records.hpp"
#include "wayvane_model/address.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelapp::browser {

inline constexpr int64_t min_zoom_percent = 50;
inline constexpr int64_t max_zoom_percent = 300;
// A second crash of a tab's page process this soon after the first shows the crash page instead of reloading.
inline constexpr int64_t crash_repeat_window_ms = 14'999;
inline constexpr wayvane_model::SuggestionLimits suggestion_limits { 4, 5 };

void navigate_selected(const Browser& browser, std::string_view url, bool typed);
void start_tab_load(const TabState& tab, std::string_view url);
void navigate_input(const Browser& browser, const wayvane_model::AddressInput& input, bool typed);
void submit_address(const Browser& browser);
void activate_suggestion(const Browser& browser, const wayvane_model::Suggestion& suggestion);
void request_suggestions(const Browser& browser, std::string_view text);
void rebuild_suggestions(const Browser& browser);
void focus_address_bar(const Browser& browser);
// Answers whether there were suggestions to move through.
bool move_highlight(const Browser& browser, bool down);
// Escape: with suggestions shown they go and the typed text comes back; without, the edit ends.
void cancel_address_edit(const Browser& browser);
// Ends the edit: queries abandoned, the field shows the selected tab's address again.
void end_address_edit(const Browser& browser);

void go_home(const Browser& browser);
void reload_or_stop(const TabState& tab);
void tab_go_back(const TabState& tab);
void tab_history_navigate(const TabState& tab);
void try_again(const TabState& tab);
void set_page_zoom(const TabState& tab, int64_t percent);
void store_site_zoom(std::string_view host, int64_t percent);

void on_load_finished(const Browser& browser, const TabState& tab);
// `certificate` is the certificate the engine refused, when the failure is a certificate error and the view has it.
void on_load_failed(const Browser& browser, const TabState& tab,
    const qel_piece_webview::content::notice::LoadError& notice, std::optional<std::string> certificate = std::nullopt);
void on_renderer_gone(const Browser& browser, const TabState& tab);
// The view reported the address it shows after a load ended (already written into the tab's address).
void on_view_address(const TabState& tab);
// The view committed the main frame's new page: a new count of blocked requests begins.
void on_page_committed(const TabState& tab);
// The page asked whether to let the user leave it and the user stayed: the tab shows that page again, at `page` (the
// view's address), with no load under way.
void on_leave_refused(const TabState& tab, std::string_view page);
// Empties the favicon cache and clears the ordinary tabs' website data (`clear_site_data_task`).
void clear_website_data();

} // namespace qelapp::browser
