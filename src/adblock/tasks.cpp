#include "adblock/tasks.hpp"

#include "browser/app_signals.hpp"

#include "qel_base/log.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_reactive/effect.hpp"
#include "wayvane_adblock/stage.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace qelapp::adblock {

namespace {

void bump_blocking_tick()
{
    browser::blocking_state_signal().update([](uint64_t& tick) { ++tick; });
}

bool requested_is(uint64_t generation)
{
    return browser::blocking_requested_generation().get_untracked() == generation;
}

// Whether a page must reload for the new lists: a first entry, one side empty, or a new first version.
bool rules_changed(const std::optional<std::vector<WebRuleList>>& old, const std::vector<WebRuleList>& rules)
{
    if (!old)
        return true;
    if (old->empty() != rules.empty())
        return true;
    return !rules.empty() && old->front().version != rules.front().version;
}

// The rule lists a page gets under a configuration, for every other site first and then for each site that either
// configuration names, as the cache holds them now.
std::vector<std::vector<WebRuleList>> page_rules(const BlockerConfig& config, const BlockerConfig& other)
{
    auto rules_of = [](const Level& level) {
        return level.is_off() ? std::vector<WebRuleList> {}
                              : cached_level_rules(level).value_or(std::vector<WebRuleList> {});
    };
    std::set<std::string> sites;
    for (const auto* named : { &config.sites, &other.sites }) {
        for (const auto& [site, level] : *named)
            sites.insert(site);
    }
    std::vector<std::vector<WebRuleList>> rules { rules_of(config.level) };
    for (const auto& site : sites)
        rules.push_back(rules_of(wayvane_adblock::site_level_for_host(config.sites, site).value_or(config.level)));
    return rules;
}

} // namespace

std::string_view level_log_word(const Level& level)
{
    return wayvane_adblock::level_word(level);
}

std::vector<WebRuleList> web_rule_lists(const wayvane_adblock::ContentRules& rules)
{
    // The texts stay in their files: the view reads one only when the engine's store has no compiled list of this
    // version, so neither start-up nor any tab holds megabytes of rules the engine already has.
    std::vector<WebRuleList> lists;
    for (const auto& list : rules.lists)
        lists.push_back(WebRuleList { list.identifier, rules.version, nullptr, list.path.string() });
    return lists;
}

qel::Task<std::optional<std::vector<WebRuleList>>> load_level_rules(
    std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, Level level)
{
    auto compiled = wayvane_adblock::content_rules_for_level(blocker, std::move(config), level);
    auto result = co_await compiled;
    if (!result) {
        QEL_LOG_WARN(log_target, "content rules for {} unavailable: {}", level_log_word(level), result.error().text());
        co_return std::nullopt;
    }
    std::vector<WebRuleList> lists = web_rule_lists(*result);
    QEL_LOG_INFO(log_target, "content rules for {}: version {}, {} lists", level_log_word(level), result->version,
        result->lists.size());
    co_return lists;
}

qel::Task<void> update_now_task(std::shared_ptr<ContentBlocker> blocker)
{
    auto update = wayvane_adblock::update(blocker, true);
    auto report = co_await update;
    QEL_LOG_INFO(log_target, "filter lists updated: {}", wayvane_adblock::describe(report));
    bump_blocking_tick();
}

qel::Task<void> apply_task(std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, uint64_t generation)
{
    auto stage = wayvane_adblock::prepare_config(blocker, config);
    auto report = co_await stage;
    if (!requested_is(generation))
        co_return;

    // A list the configuration in effect already needed never stops a change, even when it is missing.
    BlockerConfig old = blocker->config();
    std::vector<std::string> needed;
    for (const auto& level : wayvane_adblock::levels_in_use(old)) {
        for (auto& id : wayvane_adblock::ids_for_level(old, level))
            needed.push_back(std::move(id));
    }
    std::vector<std::string> blocking;
    for (const auto& id : report.missing) {
        if (std::find(needed.begin(), needed.end(), id) == needed.end())
            blocking.push_back(id);
    }

    std::string titles;
    for (const auto& id : blocking) {
        if (auto source = wayvane_adblock::find_source(config, id)) {
            if (!titles.empty())
                titles += ", ";
            titles += source->title;
        }
    }

    // A list that could not be downloaded does not undo the user's choice: the configuration goes into effect with
    // the lists it has (the ones in use before among them), the status names what is missing, and the blocker's
    // refresh keeps fetching it. Only a failed build keeps the configuration in effect.
    if (!report.error) {
        if (!blocking.empty())
            QEL_LOG_WARN(log_target, "filter lists missing: {}", wayvane_adblock::describe(report));
        // A reload is offered only when some page would get other rules: a change whose lists all failed to download
        // leaves every page as it was.
        auto rules_before = page_rules(old, config);
        for (const auto& level : wayvane_adblock::levels_in_use(config)) {
            auto load = load_level_rules(blocker, config, level);
            auto rules = co_await load;
            if (rules)
                cache_level_rules(level, std::move(*rules));
            if (!requested_is(generation))
                co_return;
        }
        blocker->set_config(config);
        bool rules_differ = page_rules(config, old) != rules_before;
        qel_reactive::batch([&] {
            if (!blocking.empty())
                browser::blocking_kept_error().set(std::move(titles));
            if (rules_differ)
                browser::reload_offer_signal().set(true);
            browser::blocking_finished_generation().set(generation);
            bump_blocking_tick();
        });
        co_return;
    }

    QEL_LOG_WARN(log_target, "filter lists not applied: {}", wayvane_adblock::describe(report));
    qel_reactive::batch([&] {
        browser::blocking_kept_error().set(std::move(titles));
        store_blocker_config(blocker->config());
        browser::blocking_finished_generation().set(generation);
    });
}

qel::Task<void> level_rules_task(std::shared_ptr<ContentBlocker> blocker, Level level)
{
    auto load = load_level_rules(blocker, blocker->config(), level);
    auto rules = co_await load;
    if (rules) {
        bool changed = rules_changed(cached_level_rules(level), *rules);
        cache_level_rules(level, std::move(*rules));
        if (changed)
            bump_blocking_tick();
    }
    set_level_rules_pending(level, false);
}

qel::Task<void> add_list_task(std::shared_ptr<ContentBlocker> blocker, std::string address)
{
    auto fetch = wayvane_adblock::fetch_added_list(blocker, std::move(address));
    auto result = co_await fetch;
    if (!result) {
        browser::add_list_state_signal().set(browser::add_list::Failed { result.error() });
        co_return;
    }
    auto& [source, state] = *result;
    qel_reactive::batch([&] {
        CustomLists lists = custom_lists_untracked();
        bool known = std::any_of(lists.added.begin(), lists.added.end(),
            [&](const wayvane_adblock::Source& added) { return added.id == source.id; });
        if (!known)
            lists.added.push_back(source);
        store_custom_lists(lists);
        set_list_enabled(source.id, true);
        browser::add_list_state_signal().set(browser::add_list::Done {
            source.title, state.rules.network + state.rules.cosmetic, state.rules.unsupported });
    });
}

void spawn_update_now(std::shared_ptr<ContentBlocker> blocker)
{
    qel_core::present::spawn_local_task(update_now_task(std::move(blocker)));
}

void spawn_apply(std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, uint64_t generation)
{
    qel_core::present::spawn_local_task(apply_task(std::move(blocker), std::move(config), generation));
}

void spawn_level_rules(std::shared_ptr<ContentBlocker> blocker, Level level)
{
    qel_core::present::spawn_local_task(level_rules_task(std::move(blocker), std::move(level)));
}

void spawn_add_list(std::shared_ptr<ContentBlocker> blocker, std::string address)
{
    qel_core::present::spawn_local_task(add_list_task(std::move(blocker), std::move(address)));
}

void blocking_update_now()
{
    if (auto blocker = content_blocker())
        spawn_update_now(std::move(blocker));
}

void add_filter_list(std::string_view address)
{
    auto blocker = content_blocker();
    if (!blocker)
        return;
    std::string trimmed(qel::utf8::trim(address));
    browser::add_list_state_signal().set(browser::add_list::Checking {});
    spawn_add_list(std::move(blocker), std::move(trimmed));
}

std::vector<qel_localization_ui::LocalizedText> add_list_status_text()
{
    using qel_localization_ui::localized_text_arg_number;
    using qel_localization_ui::localized_text_arg_text;
    using qel_localization_ui::localized_text_new;
    namespace a = browser::add_list;
    using Parts = std::vector<qel_localization_ui::LocalizedText>;
    return std::visit(
        [](const auto& state) -> Parts {
            using T = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<T, a::Idle>)
                return { localized_text_new("blocking_add_list_caption") };
            else if constexpr (std::is_same_v<T, a::Checking>)
                return { localized_text_new("blocking_add_checking") };
            else if constexpr (std::is_same_v<T, a::Failed>)
                return { localized_text_arg_text(localized_text_new("blocking_add_failed"), "error", state.error) };
            else {
                Parts parts { localized_text_arg_text(
                    localized_text_arg_number(localized_text_new("blocking_add_done"), "rules", state.rules), "title",
                    state.title) };
                if (state.unsupported != 0)
                    parts.push_back(localized_text_arg_number(
                        localized_text_new("blocking_add_unsupported"), "n", state.unsupported));
                return parts;
            }
        },
        browser::add_list_state_signal().get());
}

} // namespace qelapp::adblock
