/*
 * Gathers page titles in a map and hands them to the library in batches, timed by a pace that
 * starts with the first title. A new title goes into the map first, then the pace is told, which
 * either writes the map out at once or marks it for the end of the running wait. Each write
 * empties the map, so the timed, full-map and final writes never send the same entry twice.
 */
#include "browser/title_writes.hpp"

#include "library/completions.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/thread_state.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qelapp::browser {

struct TitlePace::State {
    std::function<void()> write;
    uint32_t wait { title_first_wait_ms };
    bool waiting { false };
    bool held { false };
};

TitlePace::TitlePace(std::function<void()> write)
    : m_state(std::make_shared<State>())
{
    m_state->write = std::move(write);
}

void TitlePace::note_change()
{
    if (m_state->waiting) {
        m_state->held = true;
        return;
    }
    m_state->write();
    start_wait(m_state);
}

void TitlePace::forget_held()
{
    // The running timer is left alone; finding nothing held, it also resets the wait to its first
    // length.
    m_state->held = false;
}

void TitlePace::start_wait(const std::shared_ptr<State>& state)
{
    state->waiting = true;
    // The timer holds the state weakly, so a wait that outlives its `TitlePace` does nothing.
    qel_reactive::run_after_delay(state->wait, [weak = std::weak_ptr<State>(state)] {
        auto state = weak.lock();
        if (!state)
            return;
        state->waiting = false;
        if (!std::exchange(state->held, false)) {
            state->wait = title_first_wait_ms;
            return;
        }
        // With changes in every wait, the waits run 2, 4, 8, 16, 32 and then 60 seconds, since 64
        // is capped.
        state->wait = std::min(state->wait * 2, title_longest_wait_ms);
        state->write();
        start_wait(state);
    });
}

namespace {

// Past this many pages held at once (a page moving through addresses as fast as it renames itself), they are written
// at once rather than gathered without end.
constexpr size_t held_pages_limit = 256;

struct HistoryTitles {
    std::map<std::string, std::string, std::less<>> held;
    std::optional<TitlePace> pace;
};

HistoryTitles& history_titles()
{
    return qel_reactive::thread_state<HistoryTitles>();
}

std::vector<library::PageTitle> take_held_titles()
{
    auto held = std::exchange(history_titles().held, {});
    std::vector<library::PageTitle> titles;
    titles.reserve(held.size());
    // Map keys are const, so the page is copied while the title can be moved.
    for (auto& [page, title] : held)
        titles.push_back(library::PageTitle { page, std::move(title) });
    return titles;
}

void write_held_titles()
{
    std::vector<library::PageTitle> titles = take_held_titles();
    // The map may already be empty when the pace calls, as after a write forced by the limit.
    if (titles.empty())
        return;
    library::complete_write(library::submit_set_history_titles(library::library_jobs_worker(), std::move(titles)),
        library::WriteReport::RecordVisit);
}

} // namespace

void write_history_title(std::string page, std::string title)
{
    auto& titles = history_titles();
    if (!titles.pace)
        titles.pace.emplace([] { write_held_titles(); });
    // Must come before `note_change`, which may write the map immediately.
    titles.held.insert_or_assign(std::move(page), std::move(title));
    if (titles.held.size() >= held_pages_limit)
        write_held_titles();
    titles.pace->note_change();
}

void write_held_history_titles_now()
{
    std::vector<library::PageTitle> titles = take_held_titles();
    if (titles.empty())
        return;
    if (history_titles().pace)
        history_titles().pace->forget_held();
    // Errors are dropped, as for every title write; the window that would tell of them is gone.
    (void)library::submit_set_history_titles(library::library_jobs_worker(), std::move(titles)).wait();
}

} // namespace qelapp::browser
