// The message functions every bundle registers, NUMBER and DATETIME, and the parsers behind DATETIME.
#pragma once

#include "qel_localization/fluent/value.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace qel_localization {

fluent::Value number_function(std::span<const fluent::Value> positional, const fluent::NamedValues& named);
fluent::Value datetime_function(std::span<const fluent::Value> positional, const fluent::NamedValues& named);

// "full" and "long" give 0, "medium" 1, "short" 2, "none" 255; anything else counts as not given.
std::optional<uint8_t> parse_style_option(const fluent::Value* value);
// "YYYY-MM-DD", ASCII digits, month 1 to 12 and day 1 to 31.
std::optional<FluentDateTime::Date> parse_date_text(std::string_view text);
// "HH:mm" or "HH:mm:SS", two ASCII digits each.
std::optional<FluentDateTime::Time> parse_time_text(std::string_view text);

} // namespace qel_localization
