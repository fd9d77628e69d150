// The content blocker: the one shared object of content blocking. It owns the cache folder of downloaded lists, the
// state of every list, the configuration the browser hands over, the filter engines built for each level in use and
// the background refresh that keeps the lists current. Shared by reference counting between the interface thread
// and background work; every operation copies what it needs under short locks and holds no lock across a wait or
// while calling a listener. It never touches the toolkit: changes reach the interface through its listeners.
#pragma once

#include "wayvane_adblock/blocker_error.hpp"
#include "wayvane_adblock/catalog.hpp"
#include "wayvane_adblock/engines.hpp"
#include "wayvane_adblock/records.hpp"
#include "wayvane_adblock/update/state_file.hpp"

#include "qel_base/future.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_part_http/client/client.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wayvane_adblock {

// The wall clock the blocker reads its times from; tests give their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
};

std::shared_ptr<Clock> system_clock();

// Whole seconds since the Unix epoch; 0 before it.
uint64_t now_secs(Clock& clock);

struct BlockerOptions {
    BlockerConfig config; // level Light, nothing else
    std::optional<std::filesystem::path> cache_folder; // none: the application's cache directory joined with "adblock"
    std::shared_ptr<Clock> clock; // null: the system clock
    // None: a new client with default settings, built when the first list is fetched (building one loads the
    // transport library, which a start-up that fetches nothing need not pay for).
    std::optional<qel_part_http::client::HttpClient> http_client;
    uint64_t max_bytes = 16777216; // the largest list body accepted
    uint64_t max_rules = 150000; // the rule limit of content-rule compilation
    // What the engines keep: every filter where requests are checked against them, what element hiding needs where
    // the web view's content rules block every request.
    engine::EngineParts engine_parts = engine::EngineParts::All;

    static BlockerOptions defaults() { return {}; }
};

// What the blocker says of the default level: Off; WaitingForLists while none of its lists is stored and no download
// of one has failed yet; Loading while a build runs or stored lists await one; Ready with the installed set; Failed
// with the last build error, or with the last download error once no list of the level is stored.
namespace status {
struct Off {
    bool operator==(const Off&) const = default;
};
struct WaitingForLists {
    bool operator==(const WaitingForLists&) const = default;
};
struct Loading {
    bool operator==(const Loading&) const = default;
};
struct Ready {
    size_t lists = 0;
    std::vector<std::string> missing;
    bool operator==(const Ready&) const = default;
};
struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
};
} // namespace status
using BlockingStatus
    = std::variant<status::Off, status::WaitingForLists, status::Loading, status::Ready, status::Failed>;

// One row of the settings page's list section.
struct ListStatusEntry {
    ListState state;
    Source source;
    bool present = false; // the list file exists
};

using ListResults = std::vector<std::pair<std::string, UpdateOutcome>>;

struct UpdateReport {
    ListResults results; // one per list in effect, in source order
    bool recompiled = false; // the engine sets changed
    bool already_running = false; // another update was in progress; nothing was done
};

// The report's printed form, for the log only.
std::string describe(const UpdateReport& report);

class ContentBlocker : public std::enable_shared_from_this<ContentBlocker> {
public:
    using Listener = qel::SharedFn<void()>;
    struct Private;

    // Reads the state file; fails only without a cache folder ("no cache directory is available").
    [[nodiscard]] static std::expected<std::shared_ptr<ContentBlocker>, BlockerError> open(BlockerOptions options);

    ContentBlocker(Private, BlockerOptions options, std::filesystem::path folder, ListStates lists);
    ContentBlocker(const ContentBlocker&) = delete;
    ContentBlocker& operator=(const ContentBlocker&) = delete;
    ~ContentBlocker();

    const std::filesystem::path& cache_folder() const { return m_folder; }
    const qel_part_http::client::HttpClient& http_client() const;
    Clock& clock() const { return *m_clock; }
    uint64_t max_bytes() const { return m_max_bytes; }
    uint64_t max_rules() const { return m_max_rules; }
    engine::EngineParts engine_parts() const { return m_engine_parts; }

    BlockerConfig config() const;
    Level default_level() const;
    // The level of the host's site entry (or a parent domain's), else the default level.
    Level site_level(std::string_view host) const;

    // Listeners run on whichever thread makes a change, with no blocker lock held.
    void add_listener(Listener listener);
    void notify_listeners();

    // The stored state of one list, and the whole map.
    std::optional<ListState> list_state(std::string_view id) const;
    ListStates list_states() const;
    // Stores one list's state and answers a copy of the whole map.
    ListStates store_list_state(const std::string& id, ListState state);

    // Levels whose engine sets `apply_engines` keeps even when the configuration no longer uses them.
    void set_pinned_levels(std::vector<Level> levels);
    // Appends to the pinned levels (repeats kept); only `set_config` empties them again.
    void pin_levels(const std::vector<Level>& levels);
    std::optional<std::string> last_engine_error() const;

    std::vector<Source> sources_in_effect() const;
    // The downloaded lists of a level (state with a content hash and a list file) and the ids that are missing.
    std::pair<std::vector<StoredList>, std::vector<std::string>> stored_lists(
        const BlockerConfig& config, const Level& level) const;

    BlockingStatus blocking_status() const;
    std::vector<ListStatusEntry> list_statuses() const;

    // The installed engine set of a level, or of the level that applies to a page host; null when none.
    std::shared_ptr<const EngineSet> engine_set(const Level& level) const;
    std::shared_ptr<const EngineSet> engine_for_host(std::string_view host) const;
    // The input fingerprints of the installed sets, in the map's order.
    std::vector<uint64_t> engine_fingerprints() const;

    // Replaces the configuration, forgets pinned levels and, once started, refreshes at once.
    void set_config(BlockerConfig config);
    // Starts the background refresh; later calls do nothing.
    void start();
    bool started() const { return m_started.load(); }
    // Whether any list is in effect, and the earliest time one of them is due.
    std::pair<bool, uint64_t> next_due() const;
    // The pending refresh timer, if any.
    std::optional<uint64_t> refresh_timer() const;

private:
    friend qel::Task<std::optional<BlockerError>> apply_engines(std::shared_ptr<ContentBlocker> blocker);
    friend qel::Task<std::optional<BlockerError>> build_level_engines(
        std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, Level level);
    friend qel::Task<UpdateReport> update(std::shared_ptr<ContentBlocker> blocker, bool force);
    friend void arm_refresh_timer(const std::shared_ptr<ContentBlocker>& blocker, uint64_t delay_secs);

    struct EngineEntry {
        Level level;
        std::shared_ptr<const EngineSet> set;
    };

    std::filesystem::path m_folder;
    mutable std::once_flag m_client_once;
    mutable std::optional<qel_part_http::client::HttpClient> m_client;
    std::shared_ptr<Clock> m_clock;
    uint64_t m_max_bytes;
    uint64_t m_max_rules;
    engine::EngineParts m_engine_parts;

    mutable std::shared_mutex m_config_lock;
    BlockerConfig m_config;
    mutable std::mutex m_lists_lock;
    ListStates m_lists;
    mutable std::mutex m_pinned_lock;
    std::vector<Level> m_pinned;
    mutable std::mutex m_error_lock;
    std::optional<std::string> m_last_error;
    mutable std::shared_mutex m_engines_lock;
    std::vector<EngineEntry> m_engines;
    std::atomic<uint32_t> m_builds { 0 };
    mutable std::mutex m_listeners_lock;
    std::vector<Listener> m_listeners;
    mutable std::mutex m_timer_lock;
    std::optional<uint64_t> m_timer;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_started { false };
};

// Builds the engine sets of every level in use from the stored lists, on the blocking-work pool, one level at a
// time; answers the last build error of this call.
qel::Task<std::optional<BlockerError>> apply_engines(std::shared_ptr<ContentBlocker> blocker);

// The per-level step of `apply_engines` against the given configuration's lists (the default level it compares
// with is still the blocker's): builds or drops the level's engine set; answers the build error, if any.
qel::Task<std::optional<BlockerError>> build_level_engines(
    std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, Level level);

// Downloads what is due (everything with `force`) and rebuilds the engine sets when a list changed or a level in
// use has none. A second call while one runs answers at once with `already_running`.
qel::Task<UpdateReport> update(std::shared_ptr<ContentBlocker> blocker, bool force);

// The delay before the next background refresh: until the earliest due time, at least 60 seconds, at most 86400
// (86400 when nothing is in effect).
uint64_t refresh_delay(bool any, uint64_t due, uint64_t now);

// The refresh timer's callback: starts a refresh when the blocker still exists and was started.
void refresh_timer_fired(const std::weak_ptr<ContentBlocker>& blocker);

// Starts one background refresh run: build engines, update, arm the next timer.
void spawn_refresh(std::shared_ptr<ContentBlocker> blocker);

} // namespace wayvane_adblock
