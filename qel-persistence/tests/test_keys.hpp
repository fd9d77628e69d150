// Model keys written as plain numbers in tests.
#pragma once

#include "qel_persistence/vocabulary.hpp"
#include <initializer_list>
#include <vector>

namespace qel_persistence::test_support {

// Being constexpr, it also works in constant expressions.
constexpr ModelKey K(int64_t id)
{
    return ModelKey { id };
}

// Keeps the order and any duplicates, so results can be compared element by element.
inline std::vector<ModelKey> keys(std::initializer_list<int64_t> ids)
{
    std::vector<ModelKey> out;
    for (int64_t id : ids)
        out.push_back(ModelKey { id });
    return out;
}

inline std::vector<ModelKey> keys(const std::vector<int64_t>& ids)
{
    std::vector<ModelKey> out;
    for (int64_t id : ids)
        out.push_back(ModelKey { id });
    return out;
}

// The reverse of keys: unpacks model keys into plain numbers in the same order.
inline std::vector<int64_t> ids(const std::vector<ModelKey>& keys)
{
    std::vector<int64_t> out;
    for (ModelKey key : keys)
        out.push_back(key.id);
    return out;
}

} // namespace qel_persistence::test_support
