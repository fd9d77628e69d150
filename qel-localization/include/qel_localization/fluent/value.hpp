// Values that flow through message formatting: texts, numbers with their formatting options, date-time values, and
// the error value that a failing placeable resolves to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qel_localization {

// The value of the message function DATETIME.
struct FluentDateTime {
    struct Date {
        int32_t year;
        uint8_t month;
        uint8_t day;
        friend bool operator==(const Date&, const Date&) = default;
    };
    struct Time {
        uint8_t hour;
        uint8_t minute;
        uint8_t second;
        friend bool operator==(const Time&, const Time&) = default;
    };
    static constexpr uint8_t style_long = 0;
    static constexpr uint8_t style_medium = 1;
    static constexpr uint8_t style_short = 2;
    static constexpr uint8_t style_none = 255;

    std::optional<Date> date;
    std::optional<Time> time;
    uint8_t date_style { style_none };
    uint8_t time_style { style_none };
    friend bool operator==(const FluentDateTime&, const FluentDateTime&) = default;
};

} // namespace qel_localization

namespace qel_localization::fluent {

enum class NumberStyle : uint8_t { Decimal, Currency, Percent };
enum class PluralType : uint8_t { Cardinal, Ordinal };

struct NumberOptions {
    NumberStyle style { NumberStyle::Decimal };
    bool use_grouping { true };
    std::optional<uint32_t> minimum_integer_digits;
    std::optional<uint32_t> minimum_fraction_digits;
    std::optional<uint32_t> maximum_fraction_digits;
    std::optional<uint32_t> minimum_significant_digits;
    std::optional<uint32_t> maximum_significant_digits;
    std::optional<std::string> currency;
    std::optional<std::string> currency_display;
    PluralType type { PluralType::Cardinal };
    friend bool operator==(const NumberOptions&, const NumberOptions&) = default;
};

struct Number {
    double value { 0 };
    NumberOptions options;
    friend bool operator==(const Number&, const Number&) = default;
};

struct ErrorValue {
    friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};

using Value = std::variant<ErrorValue, std::string, Number, FluentDateTime>;
using NamedValues = std::vector<std::pair<std::string, Value>>;

// Reads a number literal as written in a message ("-1.50"): the fraction digits written become the minimum.
std::optional<Number> number_from_literal(std::string_view literal);

// Merges named call arguments into number options, as NUMBER() and numeric variables take them.
void merge_number_options(NumberOptions& options, const NamedValues& named);

// The text a number gets when no locale-aware formatter writes it: the shortest round-trip decimal (never an
// exponent), padded to the minimum fraction digits; "NaN", "inf" and "-inf" for the non-finite values.
std::string default_number_text(const Number& number);

} // namespace qel_localization::fluent
