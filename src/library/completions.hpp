// The interface thread's side of library writes: every write job is followed by a task that awaits its reply,
// reports what the job's kind reports, and advances the library revision so the views read again. Also the
// clearing of history by range and the bookmark commands of the bookmark list. Interface thread only; the work
// itself runs on the library worker.
#pragma once

#include "library/database.hpp"
#include "library/jobs.hpp"
#include "qel_base/shared_fn.hpp"
#include "store/library_store.hpp"
#include "wayvane_model/visits.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qelapp::library {

// How a write's completion reports its reply before advancing the library revision.
enum class WriteReport : uint8_t {
    Silent = 0, // errors dropped
    BookmarkToggle = 1, // "changing a bookmark failed: " under qelapp::library
    ClearBookmarks = 2, // "clearing bookmarks failed: " under qelapp::settings
    RecordVisit = 3, // errors dropped, and the revision advances only on success
};

// Spawns the completion task of a write job on the interface thread's executor.
void complete_write(Reply<void> reply, WriteReport report);
void complete_write(Reply<int64_t> reply, WriteReport report);

// The worker the interface's library jobs go to (the process's library worker unless a test installed another).
DatabaseWorker& library_jobs_worker();
void install_library_worker_for_thread(std::shared_ptr<DatabaseWorker> worker);
// Told how the process's library opened once this thread's jobs first go to it (at once when they already have);
// installed by the browser, which tells the user when the library's file could not be used.
void set_library_opened_hook(qel::SharedFn<void(const store::LibraryOpening&)> hook);
// Told when a write fails because the library's file is damaged; installed by the browser, which tells the user. Every
// completion of a write hands its failure to `note_failed_write`, which tells the hook when the file is at fault.
void set_damaged_library_hook(qel::SharedFn<void()> hook);
void note_failed_write(const qel_persistence::PersistenceError& error);

// The first millisecond of the local calendar date `days_back` dates before the one that holds `now`, in the
// process's time zone.
int64_t local_day_start(int64_t now, int days_back);
// History clearing's cut-off: the last hour, since the start of today, since the start of yesterday (both local
// calendar days, so daylight-saving days count right), or none for all history. A value outside these is treated as
// the last hour.
std::optional<int64_t> history_range_cutoff(wayvane_model::ClearRange range, int64_t now);

// What clearing all history also resets outside the library (the recently closed tabs of the window's browser);
// installed by the browser.
void set_all_history_cleared_hook(qel::SharedFn<void()> hook);

// The buttons of the clear-history dialog in order, each with the range it clears (none: cancel).
inline constexpr std::optional<wayvane_model::ClearRange> clear_history_choices[]
    = { wayvane_model::ClearRange::LastHour, wayvane_model::ClearRange::Today,
          wayvane_model::ClearRange::TodayAndYesterday, wayvane_model::ClearRange::All, std::nullopt };

// Presents the clear-history dialog ("The Last Hour", "Today", "Today and Yesterday", "All History", "Cancel") and
// clears the chosen range; cancelling or dismissing deletes nothing.
void clear_history_dialog();

// Submits the deletion and spawns its completion ("cleared N history pages" or "clearing history failed: " under
// qelapp::settings, then the revision advances).
void clear_history_range(wayvane_model::ClearRange range);

// The bookmark list's commands. `shown` are the rows the list shows (the filtered bookmarks, in order); each command
// acts on the bookmark's id, so a filter never makes it touch another bookmark. An index past the end does nothing.
void delete_shown_bookmark(std::span<const BookmarkRecord> shown, size_t index);
// Moves the bookmark shown at `from` to the place of the bookmark shown at `to` in the whole list (past the end: last).
void move_shown_bookmark(
    std::span<const BookmarkRecord> shown, std::span<const BookmarkRecord> all, size_t from, size_t to);

} // namespace qelapp::library
