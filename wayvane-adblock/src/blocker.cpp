/*
 * Keeps the content blocker's shared state and runs its refresh cycle. A refresh first builds
 * engine sets from the lists already on disk, then runs a download pass, rebuilds if that pass
 * wrote something or a level has no set, and arms a timer for the next refresh. Configuration,
 * engine sets, list states, pins, listeners, timer and last error each have their own lock. Where
 * two are held together, the configuration's is taken before the engines'. Page queries read
 * finished sets through shared pointers, so a build never blocks them for longer than a pointer
 * swap.
 */
#include "wayvane_adblock/blocker.hpp"
#include "wayvane_adblock/stage.hpp"

#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/task_runner.hpp"
#include "wayvane_adblock/update/download.hpp"

#include "blocking_job.hpp"

#include "qel_async/timer.hpp"
#include "qel_base/debug_quote.hpp"
#include "qel_base/log.hpp"
#include "qel_spec/app_dirs.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace wayvane_adblock {

// Defined only here, so code elsewhere cannot make one to call the constructor; `open` is the way
// to get a blocker, and `std::make_shared` can still reach the constructor.
struct ContentBlocker::Private { };

namespace {

constexpr std::string_view log_target = "wayvane_adblock";

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

// The error-code overload does not throw: a path that cannot be examined counts as no file, and
// its list as missing.
bool names_regular_file(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string_view outcome_name(const UpdateOutcome& outcome)
{
    switch (outcome.kind) {
    case UpdateOutcome::Kind::Updated:
        return "Updated";
    case UpdateOutcome::Kind::NotModified:
        return "NotModified";
    case UpdateOutcome::Kind::NotDue:
        return "NotDue";
    case UpdateOutcome::Kind::Failed:
        return "Failed";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can still warn about a kind left out.
    return "Failed";
}

// Clears the running flag however the update ends, also when it is dropped while it waits.
class RunningGuard {
public:
    // Create it only after winning the flag: a caller that found the flag already set would
    // otherwise clear it under the update still running.
    explicit RunningGuard(std::atomic<bool>& flag)
        : m_flag(flag)
    { }
    ~RunningGuard() { m_flag.store(false); }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// Keeps the builds counter up while one engine build runs.
class BuildGuard {
public:
    // The count, unlike a flag, stays right when builds of several levels overlap: with two
    // running, the end of one leaves 1, still loading.
    explicit BuildGuard(std::atomic<uint32_t>& builds)
        : m_builds(builds)
    {
        ++m_builds;
    }
    ~BuildGuard() { --m_builds; }
    BuildGuard(const BuildGuard&) = delete;
    BuildGuard& operator=(const BuildGuard&) = delete;

private:
    std::atomic<uint32_t>& m_builds;
};

// One turn of the refresh cycle. Engines are built from stored lists first, so that blocking works
// before the network answers. The blocker is taken by value, which keeps it alive while the task
// is suspended.
qel::Task<void> refresh_run(std::shared_ptr<ContentBlocker> blocker)
{
    co_await apply_engines(blocker);
    co_await update(blocker, false);
    if (!blocker->started())
        co_return;
    auto [any, due] = blocker->next_due();
    // Armed even when the update did nothing because another was running; otherwise the cycle
    // would end here.
    arm_refresh_timer(blocker, refresh_delay(any, due, now_secs(blocker->clock())));
}

} // namespace

std::shared_ptr<Clock> system_clock()
{
    // Kept past the end of main: a list update still running on a worker at exit reads it.
    static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

// Whole seconds since the epoch, cut down: 1.9 s gives 1. A clock set before 1970 gives 0, because
// the cast to unsigned would turn a negative time into a huge one.
uint64_t now_secs(Clock& clock)
{
    auto since = clock.now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

namespace {

// Joins the outcomes as "(id, Updated), (id, Failed(error))", with id and error quoted; an empty
// result gives an empty string.
std::string describe_results(const ListResults& list)
{
    std::string results;
    for (const auto& [id, outcome] : list) {
        if (!results.empty())
            results += ", ";
        results += fmt::format("({}, {}", qel::debug_quote(id), outcome_name(outcome));
        if (outcome.kind == UpdateOutcome::Kind::Failed)
            results += fmt::format("({})", qel::debug_quote(outcome.error));
        results += ")";
    }
    return results;
}

} // namespace

std::string describe(const UpdateReport& report)
{
    return fmt::format("UpdateReport {{ results: [{}], recompiled: {}, already_running: {} }}",
        describe_results(report.results), report.recompiled, report.already_running);
}

std::string describe(const StageReport& report)
{
    std::string missing;
    for (const auto& id : report.missing) {
        if (!missing.empty())
            missing += ", ";
        missing += qel::debug_quote(id);
    }
    return fmt::format("StageReport {{ results: [{}], missing: [{}], error: {} }}", describe_results(report.results),
        missing, report.error ? fmt::format("Some({})", qel::debug_quote(*report.error)) : std::string("None"));
}

// An explicit folder wins over "adblock" in the application's cache folder; having neither is the
// one error returned here. A missing or damaged state file does not fail, since `load_state` then
// gives no records and the lists count as not downloaded.
std::expected<std::shared_ptr<ContentBlocker>, BlockerError> ContentBlocker::open(BlockerOptions options)
{
    std::filesystem::path folder;
    if (options.cache_folder) {
        folder = *options.cache_folder;
    } else if (auto cache = qel_spec::app_cache_dir()) {
        folder = *cache / "adblock";
    } else {
        return std::unexpected(BlockerError { BlockerError::Kind::NoCacheDir, {} });
    }
    auto lists = load_state(folder);
    return std::make_shared<ContentBlocker>(Private {}, std::move(options), std::move(folder), std::move(lists));
}

// A null clock is replaced at once, so `m_clock` can be dereferenced freely; a null HTTP client
// stays null until `http_client` first needs it.
ContentBlocker::ContentBlocker(Private, BlockerOptions options, std::filesystem::path folder, ListStates lists)
    : m_folder(std::move(folder))
    , m_client(std::move(options.http_client))
    , m_clock(options.clock ? options.clock : system_clock())
    , m_max_bytes(options.max_bytes)
    , m_max_rules(options.max_rules)
    , m_engine_parts(options.engine_parts)
    , m_config(std::move(options.config))
    , m_lists(std::move(lists))
{ }

ContentBlocker::~ContentBlocker() = default;

const qel_part_http::client::HttpClient& ContentBlocker::http_client() const
{
    // Makes the default client on first use. Concurrent first callers wait for the one that
    // creates it, so none sees a half-set pointer.
    std::call_once(m_client_once, [this] {
        if (!m_client)
            m_client = qel_part_http::client::default_client();
    });
    return *m_client;
}

BlockerConfig ContentBlocker::config() const
{
    std::shared_lock guard(m_config_lock);
    return m_config;
}

Level ContentBlocker::default_level() const
{
    std::shared_lock guard(m_config_lock);
    return m_config.level;
}

// The level of the matching site entry, or the default level when no entry matches. Returned by
// value because the configuration may be replaced once the lock is gone.
Level ContentBlocker::site_level(std::string_view host) const
{
    std::shared_lock guard(m_config_lock);
    if (auto level = site_level_for_host(m_config.sites, host))
        return *level;
    return m_config.level;
}

void ContentBlocker::add_listener(Listener listener)
{
    std::lock_guard guard(m_listeners_lock);
    m_listeners.push_back(std::move(listener));
}

void ContentBlocker::notify_listeners()
{
    std::vector<Listener> listeners;
    {
        std::lock_guard guard(m_listeners_lock);
        // Called from a copy, with the lock released, so that a listener may add another listener
        // or query the blocker without deadlocking.
        listeners = m_listeners;
    }
    for (const auto& listener : listeners)
        listener();
}

std::optional<ListState> ContentBlocker::list_state(std::string_view id) const
{
    std::lock_guard guard(m_lists_lock);
    if (auto found = m_lists.find(std::string(id)); found != m_lists.end())
        return found->second;
    return std::nullopt;
}

ListStates ContentBlocker::list_states() const
{
    std::lock_guard guard(m_lists_lock);
    return m_lists;
}

// Replaces the whole record of the list and returns a copy of all records taken under the same
// lock, so the copy is sure to hold this change.
ListStates ContentBlocker::store_list_state(const std::string& id, ListState state)
{
    std::lock_guard guard(m_lists_lock);
    m_lists.insert_or_assign(id, std::move(state));
    return m_lists;
}

// Adds to the pins already there. Duplicates do no harm, as `apply_engines` only asks whether a
// level is among them.
void ContentBlocker::pin_levels(const std::vector<Level>& levels)
{
    std::lock_guard guard(m_pinned_lock);
    m_pinned.insert(m_pinned.end(), levels.begin(), levels.end());
}

void ContentBlocker::set_pinned_levels(std::vector<Level> levels)
{
    std::lock_guard guard(m_pinned_lock);
    m_pinned = std::move(levels);
}

std::optional<std::string> ContentBlocker::last_engine_error() const
{
    std::lock_guard guard(m_error_lock);
    return m_last_error;
}

std::vector<Source> ContentBlocker::sources_in_effect() const
{
    return sources_for_config(config());
}

// Splits the level's list ids into those an engine can be built from and those it lacks, keeping
// the order of `ids_for_level`. Judged by the configuration passed in, which may be one that is
// only being staged.
std::pair<std::vector<StoredList>, std::vector<std::string>> ContentBlocker::stored_lists(
    const BlockerConfig& config, const Level& level) const
{
    std::vector<StoredList> stored;
    std::vector<std::string> missing;
    // The lock is held for the whole walk, so that a download pass cannot store a state halfway through it.
    std::lock_guard guard(m_lists_lock);
    for (const auto& id : ids_for_level(config, level)) {
        auto source = find_source(config, id);
        if (!source) {
            missing.push_back(id);
            continue;
        }
        auto path = list_file_path(m_folder, id);
        auto state = m_lists.find(id);
        // A record alone is not enough: a list that never arrived has no hash, and the file of one
        // that did may have been deleted since.
        if (state == m_lists.end() || !state->second.content_hash || !names_regular_file(path)) {
            missing.push_back(id);
            continue;
        }
        stored.push_back(StoredList { path, *state->second.content_hash, id, source->format, source->purpose });
    }
    return { std::move(stored), std::move(missing) };
}

// The order of the checks decides the answer. An installed set wins over a running build or an old
// error, so a rebuild in the background still shows Ready.
BlockingStatus ContentBlocker::blocking_status() const
{
    Level level = default_level();
    if (level.is_off())
        return status::Off {};
    if (auto set = engine_set(level))
        return status::Ready { set->engines.size(), set->missing };
    // Counts builds of every level, not just the default one.
    if (m_builds.load() > 0)
        return status::Loading {};
    if (auto error = last_engine_error())
        return status::Failed { *error };
    auto [stored, missing] = stored_lists(config(), level);
    // Lists are on disk but no set exists and no error is recorded: the build has yet to start or
    // to be installed.
    if (!stored.empty())
        return status::Loading {};
    // Nothing to build from: once a download of a needed list has failed, waiting for the lists would be a false
    // promise; the refresh keeps trying meanwhile.
    for (const auto& id : missing) {
        auto state = list_state(id);
        if (state && state->last_result && state->last_result->kind == UpdateOutcome::Kind::Failed)
            return status::Failed { state->last_result->error };
    }
    return status::WaitingForLists {};
}

// Lists needed by levels in use come first, in first-seen order, then the remaining lists with a
// stored record, in id order. Ids whose source the configuration no longer knows are left out, and
// a list never fetched gets an empty record.
std::vector<ListStatusEntry> ContentBlocker::list_statuses() const
{
    BlockerConfig current = config();
    ListStates lists = list_states();
    std::vector<std::string> ids;
    for (const auto& level : levels_in_use(current)) {
        for (auto& id : ids_for_level(current, level)) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(std::move(id));
        }
    }
    for (const auto& [id, state] : lists) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    std::vector<ListStatusEntry> out;
    for (const auto& id : ids) {
        auto source = find_source(current, id);
        if (!source)
            continue;
        auto found = lists.find(id);
        out.push_back(ListStatusEntry { found != lists.end() ? found->second : ListState {}, std::move(*source),
            names_regular_file(list_file_path(m_folder, id)) });
    }
    return out;
}

std::shared_ptr<const EngineSet> ContentBlocker::engine_set(const Level& level) const
{
    std::shared_lock guard(m_engines_lock);
    for (const auto& entry : m_engines) {
        if (entry.level == level)
            return entry.set;
    }
    return nullptr;
}

// Null when the host's level is Off or has no set yet. Both locks are held so that the level and
// its set are looked up against one configuration. The returned pointer keeps its set alive even
// if a rebuild replaces it meanwhile.
std::shared_ptr<const EngineSet> ContentBlocker::engine_for_host(std::string_view host) const
{
    // The configuration's read lock, then the engines' read lock: the blocker's only nesting.
    std::shared_lock config_guard(m_config_lock);
    const Level* level = &m_config.level;
    std::optional<Level> site = site_level_for_host(m_config.sites, host);
    if (site)
        level = &*site;
    if (level->is_off())
        return nullptr;
    std::shared_lock guard(m_engines_lock);
    for (const auto& entry : m_engines) {
        if (entry.level == *level)
            return entry.set;
    }
    return nullptr;
}

// One fingerprint per installed set, in installation order; `update` compares two such lists to
// tell whether anything changed.
std::vector<uint64_t> ContentBlocker::engine_fingerprints() const
{
    std::shared_lock guard(m_engines_lock);
    std::vector<uint64_t> out;
    for (const auto& entry : m_engines)
        out.push_back(entry.set->fingerprint);
    return out;
}

void ContentBlocker::set_config(BlockerConfig config)
{
    {
        std::unique_lock guard(m_config_lock);
        m_config = std::move(config);
    }
    {
        // The pins go after the new configuration is in place. Cleared before it, they would leave
        // staged levels neither in use nor pinned, and an `apply_engines` running then would drop
        // their sets.
        std::lock_guard guard(m_pinned_lock);
        m_pinned.clear();
    }
    // Both locks must be released by now: the refresh is polled at once on this thread and takes
    // them itself.
    if (m_started.load())
        spawn_refresh(shared_from_this());
    notify_listeners();
}

void ContentBlocker::start()
{
    // The exchange lets only the first call spawn a refresh; later calls do nothing.
    if (!m_started.exchange(true))
        spawn_refresh(shared_from_this());
}

// First whether there are any sources, then the time the earliest is due. Without sources the time
// is a meaningless 0, which `refresh_delay` ignores.
std::pair<bool, uint64_t> ContentBlocker::next_due() const
{
    // Fetched before the list lock is taken, so that the configuration lock is not nested inside
    // it.
    auto sources = sources_in_effect();
    if (sources.empty())
        return { false, 0 };
    uint64_t now = now_secs(*m_clock);
    std::lock_guard guard(m_lists_lock);
    return { true, earliest_next_fetch(sources, m_folder, m_lists, now).value_or(now) };
}

// The id of the timer armed last; it stays set after that timer has fired.
std::optional<uint64_t> ContentBlocker::refresh_timer() const
{
    std::lock_guard guard(m_timer_lock);
    return m_timer;
}

// Brings one level's engine set in line with its stored lists, and returns an error only if a
// build was tried and failed. The parameters are values because the caller's objects may change or
// go while the build is awaited.
qel::Task<std::optional<BlockerError>> build_level_engines(
    std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, Level level)
{
    // Read once before the build, so that success and failure are both judged against the same
    // default level; only that level's outcome touches `m_last_error`.
    Level current_default = blocker->default_level();
    auto [stored, missing] = blocker->stored_lists(config, level);
    // With nothing stored, an earlier set is removed, so that it does not go on answering for
    // lists that are gone.
    if (stored.empty()) {
        std::unique_lock guard(blocker->m_engines_lock);
        std::erase_if(blocker->m_engines, [&](const auto& entry) { return entry.level == level; });
        co_return std::nullopt;
    }
    uint64_t fingerprint = compile::input_fingerprint(level, stored);
    // Same level and same stored lists as the installed set: the costly build is skipped and
    // listeners are not disturbed.
    if (auto set = blocker->engine_set(level); set && set->fingerprint == fingerprint)
        co_return std::nullopt;

    // Two layers of failure: an empty optional means the job ended without an answer, an error
    // inside means the build itself failed.
    std::optional<std::expected<EngineSet, BlockerError>> built;
    {
        BuildGuard building(blocker->m_builds);
        // The counter is already up, so a listener that reads the status now sees this build.
        blocker->notify_listeners();
        // Everything is captured by value, since the job runs on another thread. The two vectors
        // are moved and must not be used after this.
        auto job = detail::run_blocking([folder = blocker->cache_folder(), level, stored = std::move(stored),
                                            missing = std::move(missing), parts = blocker->engine_parts()] {
            return build_filter_engines(folder, level, stored, missing, parts);
        });
        built = co_await job;
    }
    std::optional<BlockerError> error;
    if (!built)
        error = BlockerError { BlockerError::Kind::JobLost, {} };
    else if (!*built)
        error = (*built).error();
    if (!error) {
        auto set = std::make_shared<const EngineSet>(std::move(**built));
        {
            // The set is complete before the lock is taken, so page queries wait only for a
            // pointer to be swapped. Queries that already hold the old set finish with it.
            std::unique_lock guard(blocker->m_engines_lock);
            auto found = std::find_if(blocker->m_engines.begin(), blocker->m_engines.end(),
                [&](const auto& entry) { return entry.level == level; });
            if (found != blocker->m_engines.end())
                found->set = std::move(set);
            else
                blocker->m_engines.push_back({ level, std::move(set) });
        }
        if (level == current_default) {
            std::lock_guard guard(blocker->m_error_lock);
            blocker->m_last_error.reset();
        }
    } else {
        // The engines are left untouched on failure, so a set built earlier keeps answering.
        QEL_LOG_WARN(log_target, "the filter engines of level {} were not built: {}", level_key(level), error->text());
        if (level == current_default) {
            std::lock_guard guard(blocker->m_error_lock);
            blocker->m_last_error = error->text();
        }
    }
    blocker->notify_listeners();
    co_return error;
}

// Drops the sets no longer needed, then builds the levels in use one after another. A failure does
// not stop the remaining levels; the last error is the one returned.
qel::Task<std::optional<BlockerError>> apply_engines(std::shared_ptr<ContentBlocker> blocker)
{
    BlockerConfig config = blocker->config();
    std::vector<Level> levels = levels_in_use(config);
    std::vector<Level> pinned;
    {
        std::lock_guard guard(blocker->m_pinned_lock);
        pinned = blocker->m_pinned;
    }
    // Pinned levels are only spared from removal here, not built: their sets come from staging a
    // configuration that is not in effect yet.
    auto needed = [&](const Level& level) {
        return std::find(levels.begin(), levels.end(), level) != levels.end()
            || std::find(pinned.begin(), pinned.end(), level) != pinned.end();
    };
    {
        std::unique_lock guard(blocker->m_engines_lock);
        std::erase_if(blocker->m_engines, [&](const auto& entry) { return !needed(entry.level); });
    }
    std::optional<BlockerError> result;
    for (const auto& level : levels) {
        auto step = build_level_engines(blocker, config, level);
        if (auto error = co_await step)
            result = std::move(error);
    }
    co_return result;
}

// One download pass at a time: a second caller returns at once with `already_running` set and no
// results.
qel::Task<UpdateReport> update(std::shared_ptr<ContentBlocker> blocker, bool force)
{
    if (blocker->m_running.exchange(true))
        co_return UpdateReport { {}, false, true };
    DownloadPass pass;
    {
        // The flag covers the download alone. It is cleared before the rebuild, so another update
        // may start downloading while engines are still being built.
        RunningGuard running(blocker->m_running);
        auto download = update_lists(blocker, blocker->sources_in_effect(), force);
        pass = co_await download;
    }
    bool rebuild = pass.written;
    // Even when nothing was written, a level in use without a set asks for a rebuild; this retries
    // a build that failed earlier. Locks are taken in the same order as in `engine_for_host`.
    if (!rebuild) {
        std::shared_lock config_guard(blocker->m_config_lock);
        std::shared_lock guard(blocker->m_engines_lock);
        for (const auto& level : levels_in_use(blocker->m_config)) {
            bool installed = std::any_of(blocker->m_engines.begin(), blocker->m_engines.end(),
                [&](const auto& entry) { return entry.level == level; });
            rebuild = rebuild || !installed;
        }
    }
    bool recompiled = false;
    if (rebuild) {
        auto before = blocker->engine_fingerprints();
        co_await apply_engines(blocker);
        // True only if the installed sets differ, so a rebuild that failed or found its inputs
        // unchanged reports false.
        recompiled = blocker->engine_fingerprints() != before;
    }
    co_return UpdateReport { std::move(pass.results), recompiled, false };
}

// Seconds to wait, held to 60..86400. Due in 10 s gives 60, overdue gives 60 and due in 100000 s
// gives 86400; the lower bound keeps overdue lists from causing a tight loop.
uint64_t refresh_delay(bool any, uint64_t due, uint64_t now)
{
    if (!any)
        return 86400;
    // Compared first because the unsigned difference would wrap round for a time already past.
    uint64_t delay = due > now ? due - now : 0;
    delay = std::max<uint64_t>(delay, 60);
    return delay >= 86400 ? 86400 : delay;
}

void arm_refresh_timer(const std::shared_ptr<ContentBlocker>& blocker, uint64_t delay_secs)
{
    // A weak reference, so that a timer pending for up to a day does not keep a discarded blocker
    // alive.
    std::weak_ptr<ContentBlocker> weak = blocker;
    uint64_t id = qel_async::timer_schedule(
        std::chrono::seconds(delay_secs), [weak = std::move(weak)] { refresh_timer_fired(weak); });
    std::optional<uint64_t> replaced;
    {
        std::lock_guard guard(blocker->m_timer_lock);
        // Swapping under the lock gives each replaced id to exactly one caller, which cancels it
        // after unlocking; at most one refresh stays scheduled. The replaced timer may be the one
        // whose firing led here.
        replaced = std::exchange(blocker->m_timer, id);
    }
    if (replaced)
        qel_async::timer_cancel(*replaced);
}

// Does nothing when the blocker is already gone.
void refresh_timer_fired(const std::weak_ptr<ContentBlocker>& blocker)
{
    auto strong = blocker.lock();
    if (strong && strong->started())
        spawn_refresh(std::move(strong));
}

// Runs on the calling thread until the task first suspends, so callers must not hold any of the
// blocker's locks.
void spawn_refresh(std::shared_ptr<ContentBlocker> blocker)
{
    spawn_blocker_task(refresh_run(std::move(blocker)));
}

} // namespace wayvane_adblock
