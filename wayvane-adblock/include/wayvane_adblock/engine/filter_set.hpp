// The Adblock Plus list parser. Lines are parsed one at a time; anything the engine cannot honour exactly
// (unknown options, procedural and scriptlet rules, unsafe selectors) is counted and skipped, never half-applied.
#pragma once

#include "wayvane_adblock/engine/filter.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wayvane_adblock::engine {

// Bounds on one filter. Real lists stay far below them (EasyList's longest address pattern has about 200 bytes and
// four wildcards, its deepest selector five levels); past them WebKit's rule compiler spends seconds to minutes on a
// single rule or overflows its stack, and one such line would cost the whole list. A filter beyond a bound is skipped
// and counted.
constexpr size_t max_pattern_length = 1024;
constexpr size_t max_pattern_wildcards = 16; // "*" and "^" of a pattern; "*", "+" and "?" of an expression
constexpr size_t max_selector_length = 4096;
constexpr size_t max_selector_nesting = 32; // open parentheses and brackets
constexpr size_t max_domain_length = 253; // a domain entry: the longest name DNS allows

enum class ParseFormat : uint8_t {
    Standard = 0, // Adblock Plus syntax
    Hosts = 1, // hosts-file lines
};

enum class RawLines : uint8_t {
    Drop,
    Keep,
};

struct ParseCounts {
    uint64_t lines = 0;
    uint64_t network = 0;
    uint64_t cosmetic = 0;
    uint64_t skipped = 0;
};

class FilterSet {
public:
    explicit FilterSet(RawLines raw = RawLines::Drop)
        : m_keep_raw(raw == RawLines::Keep)
    { }

    void add_list(std::string_view text, ParseFormat format);
    // Parses one line (already split, surrounding white space allowed).
    void add_line(std::string_view line, ParseFormat format);

    const std::vector<NetworkFilter>& network() const { return m_network; }
    const std::vector<CosmeticFilter>& cosmetic() const { return m_cosmetic; }
    const ParseCounts& counts() const { return m_counts; }
    bool keeps_raw_lines() const { return m_keep_raw; }

    // Hands the filters over to an engine; the set is left without them.
    std::vector<NetworkFilter> take_network() && { return std::move(m_network); }
    std::vector<CosmeticFilter> take_cosmetic() && { return std::move(m_cosmetic); }

private:
    void add_standard_line(std::string_view line);
    void add_hosts_line(std::string_view line);

    bool m_keep_raw;
    std::vector<NetworkFilter> m_network;
    std::vector<CosmeticFilter> m_cosmetic;
    ParseCounts m_counts;
};

// Whether an element-hiding selector is safe to place in a style sheet: no "{" or "}", escaped or not, which
// could close the rule and inject others, and within the length and nesting bounds.
bool is_safe_selector(std::string_view selector);

// Whether a selector uses a procedural (script-evaluated) operator that no style sheet can express.
bool has_procedural_operator(std::string_view selector);

} // namespace wayvane_adblock::engine
