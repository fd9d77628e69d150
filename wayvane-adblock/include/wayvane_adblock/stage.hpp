// The blocker operations behind the browser's apply, per-level rules and add-list tasks: staging a configuration
// before it is handed over, preparing one level's content rules for the web views, and fetching a list the user adds
// by address.
#pragma once

#include "wayvane_adblock/blocker.hpp"

#include "qel_base/future.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wayvane_adblock {

struct StageReport {
    ListResults results; // what the stage downloaded
    std::vector<std::string> missing; // ids some level needs that are still not stored, first-seen order
    std::optional<std::string> error; // the last engine-build failure of the stage
};

// The report's printed form, for the log only.
std::string describe(const StageReport& report);

// Pins the configuration's levels, downloads the lists it needs that are not stored yet and builds each level's
// engine sets against it, without handing it to the blocker.
qel::Task<StageReport> prepare_config(std::shared_ptr<ContentBlocker> blocker, BlockerConfig config);

// The level's compiled content rules ("empty" with no lists for Off or without stored lists), compiled on the
// blocking-work pool.
qel::Task<std::expected<ContentRules, BlockerError>> content_rules_for_level(
    std::shared_ptr<ContentBlocker> blocker, BlockerConfig config, Level level);

// The same answer without waiting, when it needs no compilation: the rules compiled earlier and complete on disk, or
// "empty" as above; none when they must be compiled first.
std::optional<ContentRules> compiled_content_rules_for_level(
    const ContentBlocker& blocker, const BlockerConfig& config, const Level& level);

inline constexpr std::string_view bad_list_address = "a filter list address must start with https://";

// The address trimmed when it is an https address with a host part and no white space inside.
std::optional<std::string> checked_list_address(std::string_view address);

// The source of a list added by address: id "custom-" and the FNV-1a 64 hash of the address in 16 hexadecimal
// digits, titled by the address, an adblock list of ads.
Source source_for_address(std::string_view address);

// Downloads a list by address and answers its source (titled by the list's "! Title:" header when it has one) with
// its stored state, or the reason it was not added.
qel::Task<std::expected<std::pair<Source, ListState>, std::string>> fetch_added_list(
    std::shared_ptr<ContentBlocker> blocker, std::string address);

} // namespace wayvane_adblock
