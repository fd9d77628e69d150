// Numbers written into messages: digit options applied on the exact decimal (never on scaled floats), then the
// locale's digits and separators from ICU (below 1000, from a table of the same digits), and a percent sign placed by a
// per-language table.
#pragma once

#include "qel_localization/fluent/bundle.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qel_localization {

struct PercentAffixes {
    std::string prefix;
    std::string suffix;
    friend bool operator==(const PercentAffixes&, const PercentAffixes&) = default;
};

// The percent sign's place for a locale (written "language-Script-REGION") and the digits already formatted.
PercentAffixes percent_affixes(std::string_view locale_text, std::string_view formatted);

// The bundle's value formatter for numbers: declines every value that is not a number.
std::optional<std::string> format_number_value(const fluent::Value& value, fluent::Bundle& bundle);

// The bundle's locale identifier as text: language, then script, region and variants, joined by "-".
const std::string& bundle_locale_text(fluent::Bundle& bundle);

} // namespace qel_localization
