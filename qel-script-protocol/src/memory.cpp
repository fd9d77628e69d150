/*
 * Turns a memory size such as `1.5 GiB` into an exact byte count. The text is split into a decimal
 * number and an optional unit, the unit becomes a factor, and the product is computed in 128-bit
 * integers without rounding. Text that is malformed, not a whole number of bytes or above the
 * 64-bit range gives an empty result.
 */
#include "qel_script_protocol/memory.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/utf8.hpp"

#include <array>
#include <string>
#include <utility>

namespace qel_script_protocol {

namespace {

std::optional<unsigned __int128> unit_factor(std::string_view unit)
{
    static constexpr auto units = std::to_array<std::pair<std::string_view, uint64_t>>({
        { "", 1 },
        { "b", 1 },
        { "k", 1000ULL },
        { "kb", 1000ULL },
        { "m", 1000000ULL },
        { "mb", 1000000ULL },
        { "g", 1000000000ULL },
        { "gb", 1000000000ULL },
        { "t", 1000000000000ULL },
        { "tb", 1000000000000ULL },
        { "kib", 1ULL << 10 },
        { "mib", 1ULL << 20 },
        { "gib", 1ULL << 30 },
        { "tib", 1ULL << 40 },
    });
    // Units match in either letter case; `k` means 1000 and only the `ib` forms are binary.
    std::string lower = qel::ascii_lowercase(unit);
    for (auto& [name, factor] : units) {
        if (name == lower)
            return factor;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint64_t> parse_memory_size(std::string_view text)
{
    text = qel::utf8::trim(text);
    size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
        ++end;
    std::string_view number = text.substr(0, end);
    // Space between number and unit is trimmed, and no unit at all counts as bytes.
    auto factor = unit_factor(qel::utf8::trim(text.substr(end)));
    if (!factor)
        return std::nullopt;
    size_t point = number.find('.');
    std::string_view whole = number.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view {} : number.substr(point + 1);
    // Both sides of a point need digits, so `.5`, `1.` and `1.2.3` are refused.
    if (whole.empty() || (point != std::string_view::npos && fraction.empty())
        || fraction.find('.') != std::string_view::npos)
        return std::nullopt;
    // Exact arithmetic: whole * factor plus fraction * factor, the latter a whole number only when 10^digits divided
    // by its common part with the factor divides the fraction's digits.
    constexpr unsigned __int128 limit = ~uint64_t(0);
    unsigned __int128 whole_value = 0;
    // Checking after each digit stops long input well before 128 bits could overflow.
    for (char c : whole) {
        whole_value = whole_value * 10 + unsigned(c - '0');
        if (whole_value > limit)
            return std::nullopt;
    }
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    // A factor of at most 2^40 cannot make a longer fraction whole.
    if (fraction.size() > 38)
        return std::nullopt;
    unsigned __int128 fraction_value = 0;
    unsigned __int128 denominator = 1;
    for (char c : fraction) {
        fraction_value = fraction_value * 10 + unsigned(c - '0');
        denominator *= 10;
    }
    // Euclid's algorithm leaves the greatest common divisor in `a`.
    unsigned __int128 a = *factor;
    unsigned __int128 b = denominator;
    while (b != 0) {
        unsigned __int128 t = a % b;
        a = b;
        b = t;
    }
    unsigned __int128 common = a;
    unsigned __int128 step = denominator / common;
    // For `1.5kib` the divisor is 2 and the step 5; 5 divides evenly, giving 1024 + 1 * 512 =
    // 1536. For `0.3b` the step is 10, which does not divide 3.
    if (fraction_value % step != 0)
        return std::nullopt;
    unsigned __int128 bytes = whole_value * *factor + (fraction_value / step) * (*factor / common);
    if (bytes > limit)
        return std::nullopt;
    return uint64_t(bytes);
}

} // namespace qel_script_protocol
