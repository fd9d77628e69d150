// The browser's four tasks on the content blocker, each started on the interface thread's task table and publishing
// only there: update the lists now, apply a handed-over configuration, prepare one level's rule lists for pages, and
// add a list by address. A task dropped while it waits publishes nothing.
#pragma once

#include "adblock/blocking.hpp"
#include "qel_base/future.hpp"
#include "wayvane_adblock/records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelapp::adblock {

// "off", "light", "strong", "aggressive" or "custom", for the log.
std::string_view level_log_word(const Level& level);

// Compiled rule files as the web view takes them: each names its file, read only when the view must compile it.
std::vector<WebRuleList> web_rule_lists(const wayvane_adblock::ContentRules& rules);

// The level's compiled rule files as the web view takes them; none when its rules are unavailable.
qel::Task<std::optional<std::vector<WebRuleList>>> load_level_rules(
    std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, Level level);

qel::Task<void> update_now_task(std::shared_ptr<ContentBlocker> blocker);
qel::Task<void> apply_task(std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, uint64_t generation);
qel::Task<void> level_rules_task(std::shared_ptr<ContentBlocker> blocker, Level level);
qel::Task<void> add_list_task(std::shared_ptr<ContentBlocker> blocker, std::string address);

// Each starts its task on the interface thread's table (dropped when the table is shut down).
void spawn_update_now(std::shared_ptr<ContentBlocker> blocker);
void spawn_apply(std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, uint64_t generation);
void spawn_level_rules(std::shared_ptr<ContentBlocker> blocker, Level level);
void spawn_add_list(std::shared_ptr<ContentBlocker> blocker, std::string address);

// The settings' actions: update now, and add a list by address (Checking until the task answers); both do nothing
// without a blocker.
void blocking_update_now();
void add_filter_list(std::string_view address);
// The add-list status line, tracked: its messages, shown joined by a space (a done add with rules that cannot be
// applied says so in a second message).
std::vector<qel_localization_ui::LocalizedText> add_list_status_text();

} // namespace qelapp::adblock
