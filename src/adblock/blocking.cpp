/*
 * Ties one process-wide content blocker to the preferences, the status texts, the rule lists of
 * pages and the request checks. Creation opens the blocker from the preferences and puts it in a
 * mutex-guarded slot, from which the other functions copy a shared pointer. For a page, the
 * address gives a level, and the level is the key into a thread-local cache of rule lists; a miss
 * is filled from files compiled earlier or by a spawned task. Changes the blocker reports are
 * posted to the main thread, where they advance a signal that tracked readers subscribe to.
 */
#include "adblock/blocking.hpp"

#include "adblock/tasks.hpp"
#include "browser/app_signals.hpp"
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "fixtures/fixture_web.hpp"
#include "settings/prefs.hpp"
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/page_queries.hpp"
#include "wayvane_adblock/stage.hpp"
#include "wayvane_adblock/status_messages.hpp"
#include "wayvane_model/address.hpp"

#include "adblock/effects.hpp"
#include "qel_async/blocking.hpp"
#include "qel_base/block_on.hpp"
#include "qel_base/debug_quote.hpp"
#include "qel_base/log.hpp"
#include "qel_base/strict_json.hpp"
#include "qel_base/strict_json_nlohmann.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_spec/app_dirs.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>

namespace qelapp::adblock {

namespace {

struct BlockerSlot {
    // Held just long enough to copy or replace the pointer and the flag; calls into the blocker
    // itself are made without it.
    std::mutex lock;
    std::shared_ptr<ContentBlocker> blocker;
    // Tells "not created yet" from "creation failed", since the pointer is null in both cases.
    bool created { false };
};

BlockerSlot& blocker_slot()
{
    static BlockerSlot slot;
    return slot;
}

// The compiled rule files of the level in effect, found on a worker while the first window is built (their manifest
// read and every file checked), so the first view does not wait for the disk on the interface thread.
struct StartedRead {
    // What the read was started for. Level and configuration are both compared before the answer
    // is used, because either may have changed in the meantime.
    Level level;
    BlockerConfig config;
    qel_async::BlockingTask<std::optional<std::vector<WebRuleList>>> read;
};

struct LevelRulesCache {
    // Searched in order by level equality; cache_level_rules replaces an existing entry, so a
    // level appears at most once.
    std::vector<std::pair<Level, std::vector<WebRuleList>>> entries;
    // Levels whose rules task has been started, so that a second caller does not start another for
    // the same level.
    std::vector<Level> pending;
    std::vector<qel::Waker> waiting; // first loads held until an entry arrives
    std::optional<StartedRead> started_read;
};

// Each thread has a cache of its own. Storing rules from a worker would fill a copy that the
// interface thread does not see and wake nobody there.
LevelRulesCache& level_rules_cache()
{
    thread_local LevelRulesCache cache;
    return cache;
}

// Posted to the interface thread for every change the blocker reports.
void on_blocker_changed()
{
    qel_reactive::post_to_main([] {
        // The number itself carries no meaning; its change is what makes tracked readers run
        // again.
        browser::blocking_state_signal().update([](uint64_t& tick) { ++tick; });
        if (qel::log::enabled(qel::log::Level::Info)) {
            // Fetched when the posted function runs, not when the change was reported, so the log
            // shows the status at that later moment.
            auto blocker = content_blocker();
            std::optional<BlockingStatus> status;
            if (blocker)
                status = blocker->blocking_status();
            QEL_LOG_INFO(log_target, "content blocking: {}", describe_status(status));
        }
    });
}

// Descriptive members count too: a source that differs just in its title makes the configurations
// unequal and so leads to a new apply.
bool same_sources(const wayvane_adblock::Source& a, const wayvane_adblock::Source& b)
{
    return a.id == b.id && a.title == b.title && a.purpose == b.purpose && a.format == b.format && a.urls == b.urls
        && a.homepage == b.homepage && a.license == b.license && a.languages == b.languages;
}

} // namespace

// Returns a shared pointer of the caller's own, which keeps the blocker alive even if another one
// is installed meanwhile.
std::shared_ptr<ContentBlocker> content_blocker()
{
    auto& slot = blocker_slot();
    std::lock_guard guard(slot.lock);
    return slot.blocker;
}

// Accepts null, which records that creation was tried and failed. The listener is added before the
// blocker is published, and outside the lock.
void install_content_blocker(std::shared_ptr<ContentBlocker> blocker)
{
    if (blocker)
        blocker->add_listener(ContentBlocker::Listener([] { on_blocker_changed(); }));
    auto& slot = blocker_slot();
    std::lock_guard guard(slot.lock);
    slot.blocker = std::move(blocker);
    slot.created = true;
}

std::shared_ptr<ContentBlocker> start_content_blocker()
{
    {
        // This guard has to end with the inner block: install_content_blocker locks the same mutex
        // further down, and a std::mutex must not be locked twice by one thread.
        auto& slot = blocker_slot();
        std::lock_guard guard(slot.lock);
        if (slot.created)
            return slot.blocker;
    }
    wayvane_adblock::BlockerOptions options;
    options.config = blocker_config_from_prefs();
    // The fixture web's lists and state stay apart from those a real run downloaded. Only its requests are checked
    // against the engines (the web view's content rules block every other request), so elsewhere they keep only what
    // element hiding needs.
    if (fixtures::fixture_mode()) {
        // Without a cache directory the folder keeps the default of BlockerOptions.
        if (auto cache = qel_spec::app_cache_dir())
            options.cache_folder = *cache / "adblock-fixtures";
    } else {
        options.engine_parts = wayvane_adblock::engine::EngineParts::ElementHiding;
    }
    auto opened = ContentBlocker::open(std::move(options));
    if (!opened) {
        QEL_LOG_WARN(log_target, "content blocking unavailable: {}", opened.error().text());
        // Installing null sets the created flag, so later calls return null at once instead of
        // trying to open the blocker again.
        install_content_blocker(nullptr);
        return nullptr;
    }
    // Installed before it is started, so that the listener is in place for changes reported during
    // the start and content_blocker() already finds it.
    install_content_blocker(*opened);
    (*opened)->start();
    return *opened;
}

BlockerConfig blocker_config_from_prefs()
{
    BlockerConfig config;
    config.added = custom_lists_untracked().added;
    config.level = blocking_level_untracked();
    config.sites = site_levels_untracked();
    return config;
}

bool same_blocker_config(const BlockerConfig& a, const BlockerConfig& b)
{
    if (a.level != b.level || a.extra != b.extra)
        return false;
    // Has to come before the loop, which uses the indices of the first list on the second. Sources
    // are compared by position, so the same sources in another order count as a change.
    if (a.added.size() != b.added.size())
        return false;
    for (size_t i = 0; i < a.added.size(); ++i) {
        if (!same_sources(a.added[i], b.added[i]))
            return false;
    }
    return a.sites == b.sites;
}

std::string describe_status(const BlockingStatus& status)
{
    namespace s = wayvane_adblock::status;
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, s::Off>)
                return "Off";
            else if constexpr (std::is_same_v<T, s::WaitingForLists>)
                return "WaitingForLists";
            else if constexpr (std::is_same_v<T, s::Loading>)
                return "Loading";
            else if constexpr (std::is_same_v<T, s::Ready>) {
                std::string missing;
                // The separator goes before each id but the first: three lists with x and y
                // missing give Ready { lists: 3, missing: ["x", "y"] }.
                for (const auto& id : value.missing)
                    missing += (missing.empty() ? "" : ", ") + qel::debug_quote(id);
                return fmt::format("Ready {{ lists: {}, missing: [{}] }}", value.lists, missing);
            } else
                return fmt::format("Failed {{ error: {} }}", qel::debug_quote(value.error));
        },
        status);
}

std::string describe_status(const std::optional<BlockingStatus>& status)
{
    // The wrapper keeps an absent blocker apart from an idle one: "None" against "Some(Off)".
    return status ? fmt::format("Some({})", describe_status(*status)) : std::string("None");
}

// The order of the checks sets the priority: an apply under way hides the rest, then comes an
// error kept from the last apply, then a missing blocker, and last the blocker's own status.
qel_localization_ui::LocalizedText blocking_status_text()
{
    using qel_localization_ui::localized_text_new;
    // The value is dropped; the read subscribes the caller, which content_blocker() cannot do
    // because it reads a plain slot.
    browser::blocking_state_signal().get();
    // The two numbers differ while an apply is under way: with 4 requested and 3 finished the line
    // says that the lists are being prepared.
    if (browser::blocking_requested_generation().get() != browser::blocking_finished_generation().get())
        return localized_text_new("blocking_status_preparing");
    auto blocker = content_blocker();
    std::optional<BlockingStatus> status;
    if (blocker)
        status = blocker->blocking_status();
    namespace s = wayvane_adblock::status;
    if (auto kept = browser::blocking_kept_error().get()) {
        // Only while it is true: no longer once the lists came after all, nor once none of the level's lists is
        // left to stay in use.
        const auto* ready = status ? std::get_if<s::Ready>(&*status) : nullptr;
        // Ready alone is not enough. Ready with one id still missing keeps the message, and so
        // does a missing blocker, for which both flags are false.
        bool arrived = ready && ready->missing.empty();
        bool none_in_use = status && std::holds_alternative<s::Failed>(*status);
        if (!arrived && !none_in_use)
            return qel_localization_ui::localized_text_arg_text(
                localized_text_new("blocking_status_kept"), "lists", *kept);
    }
    if (!status)
        return localized_text_new("blocking_unavailable");
    return std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, s::Off>)
                return localized_text_new("blocking_status_off");
            else if constexpr (std::is_same_v<T, s::Ready>)
                return wayvane_adblock::blocking_status_ready_text(value.lists);
            else if constexpr (std::is_same_v<T, s::Failed>)
                return localized_text_new("blocking_status_failed");
            else
                return localized_text_new("blocking_status_waiting");
        },
        *status);
}

void apply_blocking_changes()
{
    auto blocker = content_blocker();
    if (!blocker)
        return;
    BlockerConfig config = qel_reactive::untrack([] { return blocker_config_from_prefs(); });
    // Compared with what the blocker runs on now, so setting a preference to the value it already
    // had starts no generation and does not flash the "preparing" text.
    if (same_blocker_config(config, blocker->config()))
        return;
    auto requested = browser::blocking_requested_generation();
    // Read untracked because the next line writes the same signal; a tracked read would make the
    // calling effect depend on its own write.
    uint64_t generation = requested.get_untracked() + 1;
    requested.set(generation);
    // Cleared before the task starts, so an error from the previous generation is not shown for
    // this one and one from this generation is not wiped.
    browser::blocking_kept_error().set(std::nullopt);
    spawn_apply(std::move(blocker), std::move(config), generation);
}

// The order matters: the preset is written first because creating the blocker reads the
// preferences, and the effect comes last because apply_blocking_changes does nothing without a
// blocker.
qel_reactive::NodeKey apply_blocking_env()
{
    if (fixtures::fixture_mode()) {
        if (const char* value = std::getenv("WAYVANE_BLOCKING")) {
            // A preset only: a custom level needs lists the variable cannot give.
            if (auto kind = wayvane_adblock::level_kind_of_word(value); kind && *kind != BlockingLevel::Custom)
                qel_reactive::batch([&] { set_blocking_level_kind(*kind); });
        }
    }
    // The fixture web answers the blocker's list downloads only once it is set up; a download that went out before
    // would reach the real network and leave its list missing.
    if (fixtures::fixture_mode())
        fixtures::fixture_state();
    // The blocker may be null here when creation failed; start_compiled_read then returns without
    // doing anything.
    start_compiled_read(start_content_blocker());
    return blocking_apply_effect();
}

Level effective_blocking_level(std::string_view url)
{
    // Both values are dropped; these reads make the caller run again when the blocker reports a
    // change or the level preference is set.
    browser::blocking_state_signal().get();
    settings::blocking_level_pref.get();
    auto blocker = content_blocker();
    auto host = wayvane_model::normalized_host(url);
    // Without a blocker or a host there is no site to look up, so the general level from the
    // preferences applies.
    if (!blocker || !host || host->empty())
        return blocking_level_untracked();
    return blocker->site_level(*host);
}

std::vector<WebRuleList> page_content_rules(std::string_view url)
{
    Level level = effective_blocking_level(url);
    auto blocker = content_blocker();
    if (!blocker || level.is_off())
        return {};
    // Copied before a task is started. A hit does not prevent the task: the cached lists are
    // returned now, and the task runs whenever none is pending for the level.
    auto cached = cached_level_rules(level);
    if (!level_rules_pending(level)) {
        // Marked before spawning, so a repeated call for the same level finds the mark and starts
        // nothing.
        set_level_rules_pending(level, true);
        spawn_level_rules(std::move(blocker), level);
    }
    return cached.value_or(std::vector<WebRuleList> {});
}

void store_blocker_config(const BlockerConfig& config)
{
    // The writes are batched so that readers do not see new custom sources together with the old
    // level or old site levels.
    qel_reactive::batch([&] {
        // Starts from the stored value, so members not overwritten below, such as the added
        // sources, survive the write.
        CustomLists custom = custom_lists_untracked();
        // Null for a preset level, in which case the stored custom lists are left untouched for a
        // later switch back.
        if (const auto* chosen = config.level.custom()) {
            custom.sources = chosen->sources;
            custom.document_blocking = chosen->document_blocking;
            custom.same_site_blocking = chosen->same_site_blocking;
            store_custom_lists(custom);
        }
        set_blocking_level_kind(config.level.kind());
        store_site_levels(config.sites);
    });
}

void accept_blocking_reload_offer()
{
    // The offer is withdrawn first, so it goes away even when there is no browser or no selected
    // tab to reload.
    browser::reload_offer_signal().set(false);
    if (auto browser = browser::find_browser()) {
        if (auto tab = browser::selected_tab_untracked(*browser))
            browser::reload_or_stop(*tab);
    }
}

std::optional<RequestClassifier> request_classifier()
{
    auto blocker = content_blocker();
    if (!blocker)
        return std::nullopt;
    // The classifier owns a reference: the blocker lives at least as long as it does, and it goes
    // on asking this blocker even after another is installed.
    return RequestClassifier([blocker = std::move(blocker)](const ClassifiedRequest& request) {
        // The lists know real addresses, not the fixture web's.
        bool fixtures = fixtures::fixture_mode();
        wayvane_adblock::RequestInfo info;
        info.url = fixtures ? browser::public_url(request.url) : request.url;
        info.page_url = request.page_url ? (fixtures ? browser::public_url(*request.page_url) : *request.page_url)
                                         : std::string();
        // Loading a page overrides the given kind, so such a request is judged as a document
        // whatever the caller put in.
        info.kind = request.loads_page ? wayvane_adblock::RequestKind::Document : request.kind;
        info.top_level = request.loads_page;
        return wayvane_adblock::classify_request(*blocker, info);
    });
}

namespace {

struct FixturePage {
    // Guards the address, which is written when a page is served and read when a later request is
    // checked.
    std::mutex lock;
    std::string url;
};

FixturePage& fixture_page()
{
    static FixturePage s_page;
    return s_page;
}

} // namespace

bool fixture_request_blocked(std::string_view internal_url)
{
    auto classifier = request_classifier();
    if (!classifier)
        return false;
    ClassifiedRequest request;
    request.url = std::string(internal_url);
    {
        // The lock is confined to this block, so the classification below runs without it.
        auto& page = fixture_page();
        std::lock_guard guard(page.lock);
        if (!page.url.empty())
            request.page_url = page.url;
    }
    // The kind is derived from the extension of the public address. It reaches the lists
    // unchanged, because loads_page stays false here.
    request.kind = wayvane_adblock::kind_from_extension(browser::public_url(request.url));
    return (*classifier)(request).blocked;
}

void fixture_page_served(std::string_view internal_url)
{
    auto& page = fixture_page();
    std::lock_guard guard(page.lock);
    page.url = std::string(internal_url);
}

std::optional<std::string> blocking_hiding_answer(std::string_view origin, std::string_view message)
{
    auto blocker = content_blocker();
    if (!blocker)
        return std::nullopt;
    std::string payload(message);
    std::string frame_origin(origin);
    if (fixtures::fixture_mode()) {
        // The lists know the public address, not the fixture one the frame reports.
        if (auto value = qel::parse_strict_json(payload); value && value->is_object()) {
            if (const auto* address = value->find("url"); address && address->as_string()) {
                std::string public_address = browser::public_url(*address->as_string());
                auto root = fixtures::fixture_root();
                // The slash check stops an origin that is just the beginning of a longer name.
                // With the root "app/web", the origin "app" matches because a slash follows, while
                // "ap" does not because "p" follows.
                if (root && root->starts_with(origin) && root->size() > origin.size() && (*root)[origin.size()] == '/')
                    frame_origin = public_address;
                auto json = qel::to_ordered_json(*value);
                json["url"] = std::move(public_address);
                // By default dump throws on invalid UTF-8; the replace handler writes replacement
                // characters instead, so a malformed message cannot raise an exception here.
                payload = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            }
        }
    }
    return wayvane_adblock::answer_page_message(
        blocker, wayvane_adblock::PageMessage { std::move(payload), std::move(frame_origin) }, {});
}

// Hands out a copy, so the caller's lists stay valid when the entry is replaced. A cached empty
// vector is still a hit, distinct from nullopt.
std::optional<std::vector<WebRuleList>> cached_level_rules(const Level& level)
{
    for (const auto& [key, rules] : level_rules_cache().entries) {
        if (key == level)
            return rules;
    }
    return std::nullopt;
}

void cache_level_rules(const Level& level, std::vector<WebRuleList> rules)
{
    auto& entries = level_rules_cache().entries;
    for (auto& [key, cached] : entries) {
        if (key == level) {
            cached = std::move(rules);
            // The list is taken out before waking, so a waiter that registers again goes into a
            // fresh vector and not the one being walked. Waiters for other levels are woken too;
            // they check the cache, find nothing and register again.
            for (auto& waker : std::exchange(level_rules_cache().waiting, {}))
                waker.wake();
            return;
        }
    }
    entries.emplace_back(level, std::move(rules));
    for (auto& waker : std::exchange(level_rules_cache().waiting, {}))
        waker.wake();
}

namespace {

// Ready when the level's entry is cached or the bound has passed.
class LevelRulesWait final : public qel::Future<void> {
public:
    LevelRulesWait(Level level, uint32_t bound_ms)
        : m_level(std::move(level))
        , m_bound(bound_ms)
    { }
    qel::Poll<void> poll(qel::Context& cx) override
    {
        // Checked before the timer, and again at each poll, because a wake may have been for
        // another level's entry.
        if (cached_level_rules(m_level))
            return qel::ready;
        // Polling the sleep also hands it the waker, which is how the wait ends when no rules
        // arrive.
        if (m_bound.poll(cx).is_ready())
            return qel::ready;
        // The check above and this registration happen on the thread that owns the cache, so no
        // entry can slip in between them unnoticed.
        level_rules_cache().waiting.push_back(cx.waker());
        return qel::pending;
    }

private:
    Level m_level;
    qel_core::present::Sleep m_bound;
};

} // namespace

void start_compiled_read(const std::shared_ptr<ContentBlocker>& blocker)
{
    // A read that has not been claimed yet stays in place; a second one is not started beside it.
    if (!blocker || level_rules_cache().started_read)
        return;
    // One snapshot serves both to choose the files and, later, to decide whether the answer still
    // applies.
    BlockerConfig config = blocker->config();
    Level level = config.level;
    if (level.is_off() || cached_level_rules(level))
        return;
    auto [stored, missing] = blocker->stored_lists(config, level);
    if (stored.empty())
        return;
    // The job gets its own folder, level, lists and limit, and touches neither the blocker nor the
    // thread-local cache.
    auto read
        = qel_async::spawn_blocking([folder = blocker->cache_folder(), level, stored = std::move(stored),
                                        limit = blocker->max_rules()]() -> std::optional<std::vector<WebRuleList>> {
              if (auto compiled = wayvane_adblock::compile::cached_content_rules(folder, level, stored, limit))
                  return web_rule_lists(*compiled);
              // Says that no usable compiled rules were found; load_compiled_level_rules then
              // tries for itself.
              return std::nullopt;
          });
    // The answer waits in the task; it enters the cache when load_compiled_level_rules claims it
    // on the interface thread.
    level_rules_cache().started_read.emplace(StartedRead { level, std::move(config), std::move(read) });
}

bool load_compiled_level_rules(std::string_view url)
{
    // Untracked, since the level lookup would otherwise subscribe whatever reactive code calls
    // this.
    Level level = qel_reactive::untrack([&] { return effective_blocking_level(url); });
    auto blocker = content_blocker();
    if (!blocker || level.is_off())
        return false;
    if (cached_level_rules(level))
        return true;
    // The read started with the blocker answers when it was for this level and configuration; it has usually
    // finished by the time the first view asks.
    if (auto started = std::exchange(level_rules_cache().started_read, std::nullopt)) {
        if (started->level == level && same_blocker_config(started->config, blocker->config())) {
            // As long as the disk takes; a job that ends without an answer leaves the read to this view.
            auto answer = qel::block_on(started->read, std::chrono::minutes(1));
            // Three things can be absent: the answer within the minute, a result from the job, and
            // compiled rules in that result. In each case the direct read below takes over.
            if (answer.is_ready() && answer.value() && *answer.value()) {
                cache_level_rules(level, std::move(**answer.value()));
                return true;
            }
        }
    }
    auto compiled = wayvane_adblock::compiled_content_rules_for_level(*blocker, blocker->config(), level);
    if (!compiled)
        return false;
    cache_level_rules(level, web_rule_lists(*compiled));
    return true;
}

bool first_load_waits(std::string_view url)
{
    Level level = qel_reactive::untrack([&] { return effective_blocking_level(url); });
    return content_blocker() && !level.is_off() && !cached_level_rules(level);
}

// The address is taken by value because a coroutine may outlive the caller's string once it has
// suspended.
qel::Task<void> hold_first_load(std::string url, uint32_t bound_ms)
{
    // The result can be ignored: first_load_waits looks in the cache again and also covers Off and
    // a missing blocker.
    load_compiled_level_rules(url);
    if (!first_load_waits(url))
        co_return;
    Level level = qel_reactive::untrack([&] { return effective_blocking_level(url); });
    // page_content_rules may have started the task already; the shared pending mark keeps this
    // from starting a second one.
    if (!level_rules_pending(level)) {
        set_level_rules_pending(level, true);
        spawn_level_rules(content_blocker(), level);
    }
    // The wait starts no work itself, so the task has to be running or pending by now. If the
    // bound passes first, say after 1500 ms, the load goes ahead and the task is not cancelled
    // here.
    LevelRulesWait wait(std::move(level), bound_ms);
    co_await wait;
}

bool level_rules_pending(const Level& level)
{
    auto& pending = level_rules_cache().pending;
    return std::find(pending.begin(), pending.end(), level) != pending.end();
}

void set_level_rules_pending(const Level& level, bool on)
{
    auto& pending = level_rules_cache().pending;
    // Erasing first makes the call repeatable: setting a level twice leaves one mark, and clearing
    // one that is not marked changes nothing.
    std::erase(pending, level);
    if (on)
        pending.push_back(level);
}

} // namespace qelapp::adblock
