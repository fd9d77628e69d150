// Content rules as JSON values and the exact text of a rule file: compact, members in byte order of their keys.
// The compiler writes rule files through `append_content_rule`, which produces that text without building values.
#pragma once

#include "wayvane_adblock/engine/content_rule.hpp"

#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

namespace wayvane_adblock::compile {

struct JsonError {
    std::string message;
};

// JSON objects here keep their members sorted by key (nlohmann::json's std::map).
[[nodiscard]] std::expected<nlohmann::json, JsonError> encode_rule_trigger(const engine::RuleTrigger& trigger);
[[nodiscard]] std::expected<nlohmann::json, JsonError> encode_rule_action(const engine::RuleAction& action);
[[nodiscard]] std::expected<nlohmann::json, JsonError> encode_content_rule(const engine::ContentRule& rule);

// Appends one compact JSON array of the values to `buffer`. The values are referenced, so an encoded rule can
// go into several files without being encoded again.
[[nodiscard]] std::expected<void, JsonError> write_rule_array(
    std::span<const std::reference_wrapper<nlohmann::json const>> values, std::string& buffer);

// Appends the text that `write_rule_array` writes for `encode_content_rule(rule)`. Fails, appending nothing, when a
// text of the rule is not UTF-8.
[[nodiscard]] std::expected<void, JsonError> append_content_rule(const engine::ContentRule& rule, std::string& buffer);

} // namespace wayvane_adblock::compile
