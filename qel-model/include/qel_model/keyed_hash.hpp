// The randomly keyed hash of the stores' key indexes and key sets, so that record keys from outside cannot be chosen to
// collide. Never used for anything stored or sent: its values change from run to run.
#pragma once

#include "qel_model/model_key.hpp"

#include <cstddef>
#include <cstdint>

namespace qel_model {

// Two random 64-bit hash keys; every map draws its own, so no caller can predict or force collisions.
struct HashKeys {
    std::uint64_t k0 { 0 };
    std::uint64_t k1 { 0 };
    static HashKeys random();
};

// The keyed hash of the stores' key indexes and key sets. A default-constructed hasher draws fresh keys.
class KeyedHash {
public:
    KeyedHash()
        : m_keys(HashKeys::random())
    { }
    std::size_t operator()(ModelKey key) const;

private:
    HashKeys m_keys;
};

} // namespace qel_model
