// The engine's inside, shared by its matcher and its serialisation.
#pragma once

#include "wayvane_adblock/engine/engine.hpp"

#include "regex.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The compiled domain lists of the filters that have one, by filter id. Most filters have none, and a pair of empty
// vectors for each of tens of thousands of filters would cost megabytes for nothing.
class DomainTable {
public:
    void reset(size_t filters)
    {
        m_slots.assign(filters, s_none);
        m_lists.clear();
    }
    void set(uint32_t id, CompiledDomains domains)
    {
        m_slots[id] = uint32_t(m_lists.size());
        m_lists.push_back(std::move(domains));
    }
    bool has(uint32_t id) const { return m_slots[id] != s_none; }
    // A filter without domains has empty lists.
    const CompiledDomains& operator[](uint32_t id) const
    {
        uint32_t slot = m_slots[id];
        return slot == s_none ? s_empty : m_lists[slot];
    }

private:
    static constexpr uint32_t s_none = UINT32_MAX;
    static inline const CompiledDomains s_empty {};
    std::vector<uint32_t> m_slots;
    std::vector<CompiledDomains> m_lists;
};

// Where a filter's text lies in the engine's one text buffer: tens of thousands of short strings, each in its own
// allocation, cost more than the text itself.
struct TextRef {
    uint32_t begin = 0;
    uint32_t size = 0;
};

struct StoredNetwork {
    TextRef pattern;
    uint16_t flags = 0;
    TypeMask types = default_types_mask;
    Party party = Party::Any;

    bool has(NetworkFlag flag) const { return (flags & flag) != 0; }
};

struct StoredCosmetic {
    TextRef selector;
    bool exception = false;
};

// A value only some filters have (domain lists, list lines), by ascending filter id.
template<typename T> class Sparse {
public:
    void add(uint32_t id, T value) { m_items.emplace_back(id, std::move(value)); }
    const T* find(uint32_t id) const
    {
        auto it = std::lower_bound(
            m_items.begin(), m_items.end(), id, [](const auto& item, uint32_t key) { return item.first < key; });
        return it != m_items.end() && it->first == id ? &it->second : nullptr;
    }
    void shrink() { m_items.shrink_to_fit(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::pair<uint32_t, T>> m_items;
};

} // namespace detail

struct Engine::Impl {
    std::string text; // every pattern and selector
    std::vector<detail::StoredNetwork> network;
    std::vector<detail::StoredCosmetic> cosmetic;
    detail::Sparse<DomainList> network_domain_lists;
    detail::Sparse<DomainList> cosmetic_domain_lists;
    detail::Sparse<std::string> network_lines;
    detail::Sparse<std::string> cosmetic_lines;

    std::string_view text_of(detail::TextRef ref) const { return std::string_view(text).substr(ref.begin, ref.size); }
    std::string_view pattern(uint32_t id) const { return text_of(network[id].pattern); }
    std::string_view selector(uint32_t id) const { return text_of(cosmetic[id].selector); }
    void add(NetworkFilter&& filter);
    void add(CosmeticFilter&& filter);
    // Gives back what adding reserved beyond the need.
    void shrink();

    // By id in `network`.
    detail::DomainTable network_domains;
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
    detail::DomainTable cosmetic_domains; // by id in `cosmetic`

    // Builds every index from `network` and `cosmetic`. Answers false when a stored expression does not compile.
    bool index();
    bool matches(uint32_t id, const Request& request) const;
    bool pattern_matches(uint32_t id, const Request& request) const;
};

} // namespace wayvane_adblock::engine
