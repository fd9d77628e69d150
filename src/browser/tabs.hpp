// The tab operations of a window: opening, selecting, moving, closing, reopening, putting to sleep and waking. Each
// changes its signals inside one batch, so effects see its result once; ids that name no tab make an operation do
// nothing. Interface thread only.
#pragma once

#include "browser/state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelapp::browser {

// At most this many tabs of a window keep a live page; the least recently viewed others go to sleep.
inline constexpr size_t live_tab_limit = 32;
inline constexpr uint32_t snapshot_width = 480;
inline constexpr uint32_t overview_snapshot_wait_ms = 400;

enum class Select : uint8_t {
    Background,
    Foreground,
};

// Answers the new tab's id. Without a position the tab goes after its opener (and its opener's earlier background
// tabs), else at the end.
std::string insert_new_tab(const Browser& browser, NewTab tab, Select select, std::optional<size_t> position = {});
std::string insert_restored_tab(const Browser& browser, std::string url, std::string title, Select select,
    std::optional<size_t> position, bool lazy);
void close_tab_by_id(const Browser& browser, std::string_view id);
// Takes the tab out of the window as closing does, without remembering it among the closed tabs: for a tab that moves
// to another window.
void remove_tab_by_id(const Browser& browser, TabId id);
void tabs_close_others(const Browser& browser, std::string_view keep);
void select_tab(const Browser& browser, std::string_view id);
void select_adjacent_tab(const Browser& browser, bool backwards);
// Positions 0 to 7; anything larger selects the last tab.
void select_tab_number(const Browser& browser, size_t position);
void tabs_reopen_last_closed(const Browser& browser);
void tabs_reopen_closed_at(const Browser& browser, size_t n);
void tabs_clear_closed(const Browser& browser);
void tabs_duplicate(const Browser& browser, std::string_view id);
// Does not begin the address edit: the selection change ends the old tab's edit when its effect runs, and an edit begun
// before that would be ended with it, its focus request undone in the same turn.
void new_tab_from_strip(const Browser& browser);
// After the source tab (and the links it opened before in the background); selected unless `background` or the
// "wayvane.links.background" preference says otherwise.
void open_link_in_new_tab(const Browser& browser, const TabState& source, std::string_view url, bool background);
// Told when a download that a tab's load became has been answered. A tab opened from a page (a link into a new tab, a
// window the page asked for) whose view never showed a page and that has no history was opened for that download
// alone and would stay empty: it closes, not remembered among the closed tabs, and when it was the one shown, the tab
// that opened it is shown again. Any other tab stays.
void close_tab_left_by_download(const Browser& browser, TabId id);
void show_tab_overview(const Browser& browser);
void unload_tabs_beyond(const Browser& browser, size_t keep);
void ensure_tab_loaded(const TabState& tab);
// Starts the task that keeps a snapshot of the tab's page for the overview.
void tab_snapshot_task(const TabState& tab);

} // namespace qelapp::browser
