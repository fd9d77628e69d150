#include "library/resources.hpp"

#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "library/revision.hpp"
#include "qel_async/blocking.hpp"
#include "qel_base/borrow_cell.hpp"
#include "qel_base/log.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace qelapp::library {

using namespace qel_persistence;
using qel_reactive::Signal;

namespace {

struct LoadTicket {
    uint64_t generation { 0 };
    std::optional<qel_reactive::TaskHandle> cancel;
};

using SharedTicket = std::shared_ptr<qel::BorrowCell<LoadTicket>>;

struct LoadKey {
    uint64_t trigger { 0 };
    uint64_t revision { 0 };
    std::string filter;
    friend bool operator==(const LoadKey&, const LoadKey&) = default;
};

// Starts a new generation and cancels the load it supersedes; answers the new generation.
uint64_t next_generation(const SharedTicket& ticket)
{
    std::optional<qel_reactive::TaskHandle> superseded;
    uint64_t generation;
    {
        auto held = ticket->borrow_mut();
        generation = ++held->generation;
        superseded = std::exchange(held->cancel, std::nullopt);
    }
    if (superseded && superseded->cancel)
        superseded->cancel();
    return generation;
}

// The answer's rows as the list's signal holds them: as they came, or moved into a shared block.
template<typename Row> void store_rows(const Signal<std::vector<Row>>& rows, std::vector<Row> answer)
{
    rows.set(std::move(answer));
}

// A shared block's last reader often lets it go in the frame that shows the next answer: its thousand records and their
// texts are freed on a blocking worker, not on the interface thread.
template<typename Row> void release_rows(const std::vector<Row>* rows) noexcept
{
    try {
        qel_async::blocking_enqueue([rows] { delete rows; });
    } catch (...) {
        delete rows;
    }
}

template<typename Row>
void store_rows(const Signal<std::shared_ptr<const std::vector<Row>>>& rows, std::vector<Row> answer)
{
    auto block = std::make_unique<const std::vector<Row>>(std::move(answer));
    rows.set(std::shared_ptr<const std::vector<Row>>(block.release(), &release_rows<Row>));
}

template<typename Row, typename Stored>
qel::Task<void> complete_load(SharedTicket ticket, Reply<std::vector<Row>> reply, uint64_t generation,
    Signal<LoadState> state, Signal<Stored> rows, std::string_view name)
{
    Result<std::vector<Row>> result = co_await reply;
    // A newer load owns the list and its state: nothing of this one is written.
    if (ticket->borrow()->generation != generation)
        co_return;
    // The moment the list's rows are known, which the window benches time the frame showing them from.
    QEL_LOG_DEBUG("qelapp::library", "{} read answered", name);
    if (result)
        store_rows(rows, std::move(*result));
    else
        QEL_LOG_WARN("qelapp::library", "library read failed: {}", result.error().text());
    {
        auto held = ticket->borrow_mut();
        held->cancel.reset();
    }
    state.set(LoadState::Ready);
}

template<typename Row>
using Submit = std::function<Reply<std::vector<Row>>(DatabaseWorker&, const std::string& filter)>;

template<typename Row, typename Stored>
ResourceHandles make_resource(
    std::string_view name, std::optional<Signal<std::string>> filter, Signal<Stored> rows, Submit<Row> submit)
{
    ResourceHandles handles { qel_reactive::create_signal<uint64_t>(0),
        qel_reactive::create_signal<LoadState>(LoadState::Loading) };
    auto ticket = std::make_shared<qel::BorrowCell<LoadTicket>>();
    auto memo = std::make_shared<qel::BorrowCell<std::optional<LoadKey>>>();
    Signal<uint64_t> trigger = handles.trigger;
    Signal<LoadState> state = handles.state;
    qel_reactive::create_effect([=] {
        LoadKey key { trigger.get(), counter_get(library_revision()), filter ? filter->get() : std::string() };
        qel_reactive::untrack([&] {
            {
                auto last = memo->borrow_mut();
                if (*last == key)
                    return;
                *last = key;
            }
            uint64_t generation = next_generation(ticket);
            state.set(LoadState::Loading);
            auto reply = submit(library_jobs_worker(), key.filter);
            auto task = std::make_unique<qel::Task<void>>(
                complete_load<Row, Stored>(ticket, std::move(reply), generation, state, rows, name));
            qel_reactive::TaskHandle handle = qel_reactive::spawn_task(std::move(task));
            auto held = ticket->borrow_mut();
            // A load that settled within its first poll has nothing left to cancel.
            if (held->generation == generation && !qel_core::present::is_task_finished(handle.id))
                held->cancel = std::move(handle);
        });
    });
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [ticket] { next_generation(ticket); });
    return handles;
}

} // namespace

ResourceHandles recent_history_resource(Signal<std::string> filter, Signal<SharedHistory> rows)
{
    return make_resource<HistoryRecord, SharedHistory>("history", filter, rows,
        [](DatabaseWorker& worker, const std::string& text) { return submit_recent_history(worker, text); });
}

ResourceHandles bookmarks_resource(Signal<std::vector<BookmarkRecord>> rows)
{
    return make_resource<BookmarkRecord, std::vector<BookmarkRecord>>("bookmarks", std::nullopt, rows,
        [](DatabaseWorker& worker, const std::string&) { return submit_bookmarks_in_order(worker); });
}

ResourceHandles recent_entries_resource(Signal<std::vector<LibraryEntry>> rows)
{
    return make_resource<LibraryEntry, std::vector<LibraryEntry>>("recent entries", std::nullopt, rows,
        [](DatabaseWorker& worker, const std::string&) { return submit_recent_library_entries(worker); });
}

} // namespace qelapp::library
