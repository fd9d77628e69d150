// Pure checks of a downloaded filter-list text: is it a list at all, its rule counts, and the refresh interval
// and title from its comment header. No state, no files; any thread.
#pragma once

#include "wayvane_adblock/engine/filter_set.hpp"
#include "wayvane_adblock/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wayvane_adblock {

enum class DeclaredFormat : uint8_t {
    Adblock,
    Hosts,
};

// The rule counts, or a refusal: "the response is an HTML page, not a filter list" or "the list has no rules".
[[nodiscard]] std::expected<RuleCounts, std::string> validate_list(std::string_view text, DeclaredFormat declared);
bool is_hosts_list(std::string_view text, DeclaredFormat declared);
bool is_cosmetic_rule(std::string_view line);
std::optional<uint64_t> list_expires(std::string_view text);
std::optional<std::string> list_title(std::string_view text);

// The format to give the filter engine: hosts whenever the text reads as a hosts file.
engine::ParseFormat detect_list_format(std::string_view text, DeclaredFormat declared);

} // namespace wayvane_adblock
