// The one Debug-style quoting of required texts, as Rust's `{:?}` writes strings and options: "x" in double quotes
// with \" \\ \n \r \t \0 escaped and every other non-printable or combining character as \u{hex}; options as None or
// Some("x"). Usable directly or through fmt: fmt::format("{}", qel::quoted(text)).
#pragma once

#include <fmt/core.h>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

std::string debug_quote(std::string_view text);
void append_debug_quote(std::string& out, std::string_view text);

std::string debug_option(const std::optional<std::string>& value);
std::string debug_option(const std::optional<std::string_view>& value);

// Wrappers that format through fmt as debug_quote / debug_option do.
struct Quoted {
    std::string_view text;
};
inline Quoted quoted(std::string_view text)
{
    return Quoted { text };
}

struct QuotedOption {
    std::optional<std::string_view> value;
};
inline QuotedOption quoted_option(const std::optional<std::string>& value)
{
    return QuotedOption { value ? std::optional<std::string_view>(*value) : std::nullopt };
}

} // namespace qel

template<> struct fmt::formatter<qel::Quoted> : fmt::formatter<std::string_view> {
    template<typename Context> auto format(const qel::Quoted& quoted, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(qel::debug_quote(quoted.text), context);
    }
};

template<> struct fmt::formatter<qel::QuotedOption> : fmt::formatter<std::string_view> {
    template<typename Context> auto format(const qel::QuotedOption& option, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(qel::debug_option(option.value), context);
    }
};
