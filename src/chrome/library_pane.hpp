// The library pane: the window's bookmarks, history and downloads, one section at a time, with a search field that
// filters the shown section. Each section is a keyed list whose rows live under owners of their own (a removed row
// takes its signals and effects with it); history and bookmarks come from loads on the library worker, downloads
// from the thread's download list. Rows act by record id, never by position. Builds pieces only; never calls the
// toolkit.
#pragma once

#include "chrome/context.hpp"
#include "library/database.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/signal.hpp"
#include "wayvane_model/visits.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qelapp::chrome {

using qel_pieces::PieceBox;
using qel_reactive::Signal;

inline constexpr uint64_t bookmarks_section = 0;
inline constexpr uint64_t history_section = 1;
inline constexpr uint64_t downloads_section = 2;

// What the pane's pieces share: the section picker's value (0 bookmarks, 1 history, anything else downloads), the
// search text shared by the three lists and whether the search field is open.
struct LibraryPane {
    Signal<uint64_t> section;
    Signal<std::string> search;
    Signal<bool> search_open;
};

// Signals under the current owner; the section starts from the window's library page.
LibraryPane library_pane_new(const Chrome& chrome);

// The pane with its section picker, search field, done button, section buttons and the shown section's list.
PieceBox build_library_pane(const Chrome& chrome);
PieceBox build_library_pane(const Chrome& chrome, const LibraryPane& pane);

PieceBox build_history_list(const Chrome& chrome, Signal<std::string> search);
PieceBox build_bookmarks_list(const Chrome& chrome, Signal<std::string> search);
PieceBox build_downloads_list(const Chrome& chrome, Signal<std::string> search);

// A date group as the history list's section key: today 0, yesterday 1, weekdays 2 to 8, dates from 16 on.
uint64_t date_group_key(const wayvane_model::DateGroup& group);
wayvane_model::DateGroup date_group_of_key(uint64_t key);
// "Today", "Yesterday", the weekday's name, or the date in the locale's numeric form (tracked read of the locale).
std::string history_date_label(const wayvane_model::DateGroup& group);

// A row's title: the stored title unless it is blank, else the address's short form; its subtitle: the full form.
std::string library_row_title(std::string_view title, std::string_view url);
std::string library_row_subtitle(std::string_view url);

// Removes the history entry with this id on the library worker; the list reloads when the write completes.
void delete_history_entry(int64_t id);

} // namespace qelapp::chrome
