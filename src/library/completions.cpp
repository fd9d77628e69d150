/*
 * Submits changes to the library through a database worker and follows each one to its end on the
 * calling thread. The worker and the hooks live in per-thread state, and the worker is taken from
 * the process's library on first use unless one was installed before. A submitted write yields a
 * reply, which a local task awaits; it passes a failure to the damaged-library hook where that
 * applies, then raises the library revision. Clearing history first turns the chosen range into a
 * cutoff in local time, and list edits turn shown rows into record ids.
 */
#include "library/completions.hpp"

#include "library/revision.hpp"
#include "qel_base/log.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_reactive/thread_state.hpp"
#include "store/library_store.hpp"

#include <ctime>

namespace qelapp::library {

using namespace qel_persistence;

namespace {

constexpr int64_t s_day = 86'400'000;

// Held per thread, so a hook set on one thread is not seen by work started on another.
struct LibraryJobsState {
    std::shared_ptr<DatabaseWorker> worker;
    qel::SharedFn<void()> all_history_cleared;
    // Told once this thread has taken the process's library, or at once when it has already.
    qel::SharedFn<void(const store::LibraryOpening&)> library_opened;
    qel::SharedFn<void()> damaged_library;
    // Stays false while the thread uses an installed worker, which keeps `set_library_opened_hook`
    // from asking for the process's library in that case.
    bool took_process_library { false };
};

LibraryJobsState& jobs_state()
{
    return qel_reactive::thread_state<LibraryJobsState>();
}

// Takes the reply by value so that it lives in the coroutine's frame across the wait. The revision
// goes up after a failure as well, except for `RecordVisit`, which ends early without a log line;
// the damaged-file check comes before that exit and so covers every kind of report.
template<typename T> qel::Task<void> write_completion(Reply<T> reply, WriteReport report)
{
    Result<T> result = co_await reply;
    if (!result) {
        note_failed_write(result.error());
        if (report == WriteReport::BookmarkToggle)
            QEL_LOG_ERROR("qelapp::library", "changing a bookmark failed: {}", result.error().text());
        else if (report == WriteReport::ClearBookmarks)
            QEL_LOG_ERROR("qelapp::settings", "clearing bookmarks failed: {}", result.error().text());
        else if (report == WriteReport::RecordVisit)
            co_return;
    }
    counter_increment(library_revision());
}

qel::Task<void> clear_history_completion(Reply<uint64_t> reply)
{
    Result<uint64_t> result = co_await reply;
    if (result) {
        QEL_LOG_INFO("qelapp::settings", "cleared {} history pages", *result);
    } else {
        note_failed_write(result.error());
        QEL_LOG_ERROR("qelapp::settings", "clearing history failed: {}", result.error().text());
    }
    counter_increment(library_revision());
}

// Rounds towards negative infinity, where plain division rounds towards zero, so times before 1970
// fall in the right second or day: -1 by 1000 gives quotient 0 and remainder -1, the signs differ,
// and the result is -1. The divisor must not be zero.
int64_t floor_div(int64_t value, int64_t divisor)
{
    int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

} // namespace

void complete_write(Reply<void> reply, WriteReport report)
{
    qel_core::present::spawn_local_task(write_completion<void>(std::move(reply), report));
}

void complete_write(Reply<int64_t> reply, WriteReport report)
{
    qel_core::present::spawn_local_task(write_completion<int64_t>(std::move(reply), report));
}

// The worker is stored before the hook runs, so a hook that calls back in here gets the worker
// instead of opening again.
DatabaseWorker& library_jobs_worker()
{
    auto& state = jobs_state();
    if (!state.worker) {
        const store::LibraryOpening& opening = store::library_opening();
        state.worker = opening.worker;
        state.took_process_library = true;
        if (auto hook = state.library_opened)
            hook(opening);
    }
    return *state.worker;
}

// The hook may run inside this call, so whatever it uses must be ready beforehand.
void set_library_opened_hook(qel::SharedFn<void(const store::LibraryOpening&)> hook)
{
    auto& state = jobs_state();
    state.library_opened = hook;
    if (state.took_process_library && hook)
        hook(store::library_opening());
}

void set_damaged_library_hook(qel::SharedFn<void()> hook)
{
    jobs_state().damaged_library = std::move(hook);
}

void note_failed_write(const PersistenceError& error)
{
    if (!store::names_damaged_file(error))
        return;
    if (auto hook = jobs_state().damaged_library)
        hook();
}

// Call it before the thread's first `library_jobs_worker()` to keep that thread off the process's
// library; the opened hook then does not run from there. Installing null makes the next call take
// the process's library.
void install_library_worker_for_thread(std::shared_ptr<DatabaseWorker> worker)
{
    jobs_state().worker = std::move(worker);
}

// Takes and returns Unix milliseconds. If the local time can't be worked out, days are counted in
// UTC instead.
int64_t local_day_start(int64_t now, int days_back)
{
    time_t seconds = time_t(floor_div(now, 1000));
    std::tm local {};
    if (!localtime_r(&seconds, &local))
        return (floor_div(now, s_day) - days_back) * s_day;
    // The target date, normalised across month and year ends at noon, which every date has.
    std::tm noon {};
    noon.tm_year = local.tm_year;
    noon.tm_mon = local.tm_mon;
    // May be zero or negative: one day back from 1 March gives day 0, which `mktime` turns into
    // the last day of February.
    noon.tm_mday = local.tm_mday - days_back;
    noon.tm_hour = 12;
    // Lets `mktime` find whether daylight saving holds on the target date, which may differ from
    // today.
    noon.tm_isdst = -1;
    if (mktime(&noon) == time_t(-1))
        return (floor_div(now, s_day) - days_back) * s_day;
    std::tm midnight {};
    midnight.tm_year = noon.tm_year;
    midnight.tm_mon = noon.tm_mon;
    midnight.tm_mday = noon.tm_mday;
    midnight.tm_isdst = -1;
    time_t start = mktime(&midnight);
    // Where daylight saving skips midnight, mktime may answer an instant of the day before: the date begins at the
    // switch, which lies on a whole minute within a few hours.
    auto in_target_date = [&](time_t at) {
        std::tm check {};
        return localtime_r(&at, &check) && check.tm_mday == noon.tm_mday && check.tm_mon == noon.tm_mon;
    };
    // Steps to the next whole minute, at most 240 times. If midnight is skipped and `mktime`
    // answers 23:00 of the day before, 60 steps reach the date's first instant.
    for (int minute = 0; minute < 4 * 60 && !in_target_date(start); ++minute)
        start += 60 - start % 60;
    return int64_t(start) * 1000;
}

// No value means no lower limit. The last hour is a sliding span, not a calendar one: at 00:20 it
// reaches back to 23:20 of the day before, while `Today` starts at 00:00.
std::optional<int64_t> history_range_cutoff(wayvane_model::ClearRange range, int64_t now)
{
    switch (range) {
    case wayvane_model::ClearRange::Today:
        return local_day_start(now, 0);
    case wayvane_model::ClearRange::TodayAndYesterday:
        return local_day_start(now, 1);
    case wayvane_model::ClearRange::All:
        return std::nullopt;
    case wayvane_model::ClearRange::LastHour:
        break;
    }
    return now - 3'600'000;
}

void set_all_history_cleared_hook(qel::SharedFn<void()> hook)
{
    jobs_state().all_history_cleared = std::move(hook);
}

void clear_history_range(wayvane_model::ClearRange range)
{
    auto cutoff = history_range_cutoff(range, unix_millis_now());
    qel_core::present::spawn_local_task(
        clear_history_completion(submit_delete_history_range(library_jobs_worker(), cutoff)));
    // Runs once the delete is submitted, without waiting for its result, so the hook can't take
    // the rows as gone.
    if (range == wayvane_model::ClearRange::All) {
        if (auto hook = jobs_state().all_history_cleared)
            hook();
    }
}

namespace {

std::string localized(std::string_view key)
{
    return qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new(key));
}

qel::Task<void> clear_history_dialog_task()
{
    using namespace qel_core::present;
    dialog::Alert alert;
    alert.title = localized("clear_history_prompt");
    alert.message = localized("clear_history_message");
    // The answer comes back as an index into this list, so its order must match
    // `clear_history_choices`.
    alert.buttons = {
        DialogButton { localized("clear_last_hour"), ButtonRole::Default },
        DialogButton { localized("clear_today"), ButtonRole::Default },
        DialogButton { localized("clear_two_days"), ButtonRole::Default },
        DialogButton { localized("clear_all_history"), ButtonRole::Destructive },
        DialogButton { localized("cancel"), ButtonRole::Cancel },
    };
    DialogAnswer answer = co_await present_dialog(DialogSpec(std::move(alert)));
    // Null when the dialog ended in some other way than by a button; nothing is cleared then.
    auto* chosen = std::get_if<answer::ButtonChosen>(&answer);
    if (!chosen || chosen->index >= std::size(clear_history_choices))
        co_return;
    if (auto range = clear_history_choices[chosen->index])
        clear_history_range(*range);
}

} // namespace

void clear_history_dialog()
{
    qel_core::present::spawn_local_task(clear_history_dialog_task());
}

void delete_shown_bookmark(std::span<const BookmarkRecord> shown, size_t index)
{
    if (index >= shown.size())
        return;
    complete_write(submit_delete_bookmark(library_jobs_worker(), shown[index].id.value), WriteReport::Silent);
}

// Maps a move within the shown rows to a place in the full list. With ids 1 to 5 in `all` and 2,
// 4, 5 shown, moving from 2 to 0 submits id 5 with target 1. A `to` past the shown rows, or a row
// missing from `all`, gives the end of the full list.
void move_shown_bookmark(
    std::span<const BookmarkRecord> shown, std::span<const BookmarkRecord> all, size_t from, size_t to)
{
    if (from >= shown.size())
        return;
    size_t target = all.size();
    if (to < shown.size()) {
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].id == shown[to].id) {
                target = i;
                break;
            }
        }
    }
    complete_write(submit_move_bookmark(library_jobs_worker(), shown[from].id.value, target), WriteReport::Silent);
}

} // namespace qelapp::library
