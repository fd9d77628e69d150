/*
 * Keeps shared values by key under a size budget and evicts the oldest insertion first. The map
 * holds the values, the order queue holds one entry per stored key, and the running total is the
 * sum of the stored sizes, so each change must update all three. Reading does not refresh an
 * entry's age.
 */
#include "qel_persistence/value_cache.hpp"

#include <algorithm>
#include <vector>

namespace qel_persistence {

void SizedValueCache::remove(const CacheKey& key)
{
    auto found = m_map.find(key);
    if (found == m_map.end())
        return;
    auto value = std::move(found->second);
    m_map.erase(found);
    m_total -= value->size();
    if (auto at = std::find(m_order.begin(), m_order.end(), key); at != m_order.end())
        m_order.erase(at);
}

void SizedValueCache::insert(const CacheKey& key, std::shared_ptr<const SizedValue> value, uint64_t budget)
{
    // Dropping the old entry first stops its size being counted twice and gives the key a new
    // place at the back. A value larger than the budget therefore leaves the key absent.
    remove(key);
    uint64_t size = value->size();
    if (size > budget)
        return;
    m_total += size;
    m_map.emplace(key, std::move(value));
    m_order.push_back(key);
    // With a budget of 100 and entries of 60 and 30, adding 50 gives 140; dropping the 60 leaves
    // 80 and ends the loop.
    while (m_total > budget && !m_order.empty()) {
        CacheKey oldest = m_order.front();
        m_order.pop_front();
        if (auto found = m_map.find(oldest); found != m_map.end()) {
            m_total -= found->second->size();
            m_map.erase(found);
        }
    }
}

void SizedValueCache::remove_item(uint64_t owner, uint64_t item)
{
    // Erasing from the map inside the loop would invalidate its iterator, so the keys are copied
    // out first.
    std::vector<CacheKey> matching;
    for (auto& [key, value] : m_map) {
        if (key.owner == owner && key.item == item)
            matching.push_back(key);
    }
    for (auto& key : matching)
        remove(key);
}

void SizedValueCache::remove_owner(uint64_t owner)
{
    std::vector<CacheKey> matching;
    for (auto& [key, value] : m_map) {
        if (key.owner == owner)
            matching.push_back(key);
    }
    for (auto& key : matching)
        remove(key);
}

std::shared_ptr<const SizedValue> SizedValueCache::get(const CacheKey& key) const
{
    auto found = m_map.find(key);
    return found == m_map.end() ? nullptr : found->second;
}

} // namespace qel_persistence
