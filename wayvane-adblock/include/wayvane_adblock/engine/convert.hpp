// Conversion of a filter set into WebKit content rules, within WebKit's regular-expression subset (no
// alternation, no braces, ASCII only). A blocking rule never blocks more than its filter: a filter that cannot be
// expressed exactly is counted, and only the part of it that can is converted. An exception may let through a
// little more than its filter names, since WebKit cannot tell some request types apart.
#pragma once

#include "wayvane_adblock/engine/content_rule.hpp"
#include "wayvane_adblock/engine/filter_set.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock::engine {

struct ConversionError {
    std::string message;
};

// How a rule stands against exceptions. WebKit lets an exception cancel the rules before it in a list, so the
// rules of important filters must come after every exception.
enum class RulePrecedence : uint8_t {
    Normal,
    Important,
};

struct ConvertedRule {
    ContentRule rule;
    RulePrecedence precedence = RulePrecedence::Normal;
};

struct Conversion {
    std::vector<ConvertedRule> rules;
    uint64_t skipped = 0; // filters that have no exact content-rule form (a part of one may still be converted)
};

// Rules in filter order: network filters, then element-hiding filters, then (when any rule blocks) the
// first-party document exception, which keeps top-level pages loadable unless the caller drops it.
[[nodiscard]] std::expected<Conversion, ConversionError> convert_to_content_rules(const FilterSet& set);

// The same rules handed one at a time to `sink`, which answers false to stop the conversion (a failure). Answers
// the number of filters skipped. Nothing but the current rule is held.
[[nodiscard]] std::expected<uint64_t, ConversionError> convert_each_to_content_rule(
    const FilterSet& set, const std::function<bool(ConvertedRule&&)>& sink);

// The engine's own exception for first-party documents, as compilation compares against it.
const ContentRule& first_party_document_exception();

// A filter pattern as a WebKit "url-filter" expression; none when it cannot be expressed. With `scheme` ("wss?" or
// "https?") the expression matches only addresses of that scheme, and none is answered when that cannot be said
// exactly.
std::optional<std::string> url_filter_for(const NetworkFilter& filter, std::string_view scheme = {});

} // namespace wayvane_adblock::engine
