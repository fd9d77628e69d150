// The engine's inside, shared by its matcher and its serialisation.
#pragma once

#include "wayvane_adblock/engine/engine.hpp"

#include "regex.hpp"

#include <unordered_map>

namespace wayvane_adblock::engine {

namespace detail {

// token → filter ids, in a flat open-addressing table over one id array.
class TokenIndex {
public:
    void build(std::vector<std::pair<uint32_t, uint32_t>> entries, std::vector<uint32_t> untokenized);

    template<typename F> bool any(const std::vector<uint32_t>& tokens, F&& test) const
    {
        for (uint32_t id : m_untokenized) {
            if (test(id))
                return true;
        }
        if (m_slots.empty())
            return false;
        for (uint32_t token : tokens) {
            // Most URL tokens name no filter: a small bit filter answers that without touching the table.
            uint32_t bit = (token * 0x9e3779b1u) >> m_bit_shift;
            if ((m_bits[bit >> 6] & (uint64_t(1) << (bit & 63))) == 0)
                continue;
            size_t slot = token & m_mask;
            while (true) {
                const Slot& s = m_slots[slot];
                if (s.token == 0)
                    break;
                if (s.token == token) {
                    for (uint32_t i = s.begin; i < s.begin + s.count; ++i) {
                        if (test(m_ids[i]))
                            return true;
                    }
                    break;
                }
                slot = (slot + 1) & m_mask;
            }
        }
        return false;
    }

private:
    struct Slot {
        uint32_t token = 0;
        uint32_t begin = 0;
        uint32_t count = 0;
    };
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    std::vector<uint64_t> m_bits;
    unsigned m_bit_shift = 26;
    std::vector<uint32_t> m_ids;
    std::vector<uint32_t> m_untokenized;
};

struct CompiledDomains {
    std::vector<uint64_t> include;
    std::vector<uint64_t> exclude;
};

} // namespace detail

struct Engine::Impl {
    std::vector<NetworkFilter> network;
    std::vector<CosmeticFilter> cosmetic;

    // Parallel to `network`.
    std::vector<detail::CompiledDomains> network_domains;
    std::vector<std::unique_ptr<detail::CompiledRegex>> regexes;

    // Filters of the form "||host^" are found by the request host and its parent domains; the others by token.
    detail::TokenIndex important;
    detail::TokenIndex blocking;
    detail::TokenIndex exceptions;
    detail::TokenIndex important_hosts;
    detail::TokenIndex blocking_hosts;
    detail::TokenIndex exception_hosts;
    std::vector<uint32_t> cosmetic_switches; // exceptions with generichide or elemhide

    // Element hiding.
    std::unordered_map<std::string, std::vector<uint32_t>> generic_by_class;
    std::unordered_map<std::string, std::vector<uint32_t>> generic_by_id;
    std::vector<uint32_t> generic_other; // generic selectors keyed by neither, and those with only "~" domains
    std::vector<uint32_t> generic_exceptions;
    std::unordered_map<uint64_t, std::vector<uint32_t>> specific_hide; // by domain entry hash
    std::unordered_map<uint64_t, std::vector<uint32_t>> specific_exceptions;
    std::vector<detail::CompiledDomains> cosmetic_domains; // parallel to `cosmetic`

    // Builds every index from `network` and `cosmetic`. Answers false when a stored expression does not compile.
    bool index();
    bool matches(uint32_t id, const Request& request) const;
    bool pattern_matches(uint32_t id, const Request& request) const;
};

} // namespace wayvane_adblock::engine
