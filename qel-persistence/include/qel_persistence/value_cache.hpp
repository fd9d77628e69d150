// A cache of shared values bounded by the total size of what it holds, evicting by insertion order (oldest first).
// Lives in a connection's state on its worker thread; takes no lock of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace qel_persistence {

// A cached value states its own size.
class SizedValue {
public:
    virtual ~SizedValue() = default;
    virtual uint64_t size() const = 0;
};

struct CacheKey {
    uint64_t owner { 0 };
    uint64_t item { 0 };
    // A constant of the program; the cache refers to it and never copies it.
    std::string_view name;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

struct CacheKeyHash {
    size_t operator()(const CacheKey& key) const noexcept
    {
        return (key.owner * 0x9e3779b97f4a7c15ULL) ^ (key.item * 0xc2b2ae3d27d4eb4fULL)
            ^ std::hash<std::string_view>()(key.name);
    }
};

// The connection's budget: 32 MiB.
inline constexpr uint64_t value_cache_budget = 33554432;

class SizedValueCache {
public:
    // Replaces any entry of the key; a value larger than the budget is not cached.
    void insert(const CacheKey& key, std::shared_ptr<const SizedValue> value, uint64_t budget);
    void remove(const CacheKey& key);
    void remove_item(uint64_t owner, uint64_t item);
    void remove_owner(uint64_t owner);

    std::shared_ptr<const SizedValue> get(const CacheKey& key) const;
    uint64_t total() const { return m_total; }
    size_t size() const { return m_map.size(); }
    // Keys oldest first.
    const std::deque<CacheKey>& order() const { return m_order; }

private:
    std::unordered_map<CacheKey, std::shared_ptr<const SizedValue>, CacheKeyHash> m_map;
    std::deque<CacheKey> m_order;
    uint64_t m_total { 0 };
};

} // namespace qel_persistence
