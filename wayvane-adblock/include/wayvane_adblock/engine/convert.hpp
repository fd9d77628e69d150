// Conversion of a filter set into WebKit content rules, within WebKit's regular-expression subset (no
// alternation, no braces, ASCII only). A filter that cannot be expressed exactly is counted and left out.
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

struct Conversion {
    std::vector<ContentRule> rules;
    uint64_t skipped = 0; // filters that have no exact content-rule form
};

// Rules in filter order: network filters, then element-hiding filters, then (when any rule blocks) the
// first-party document exception, which keeps top-level pages loadable unless the caller drops it.
std::expected<Conversion, ConversionError> convert_to_content_rules(FilterSet const& set);

// The same rules handed one at a time to `sink`, which answers false to stop the conversion (a failure). Answers
// the number of filters skipped. Nothing but the current rule is held.
std::expected<uint64_t, ConversionError> convert_each_to_content_rule(
    FilterSet const& set, std::function<bool(ContentRule&&)> const& sink);

// The engine's own exception for first-party documents, as compilation compares against it.
ContentRule const& first_party_document_exception();

// A filter pattern as a WebKit "url-filter" expression; none when it cannot be expressed.
std::optional<std::string> url_filter_for(NetworkFilter const& filter);

} // namespace wayvane_adblock::engine
