// The identifier of a node of the UI node tree, {version, index}, as the tree hands it out (the same identity as the
// tree's own node id, which travels as the same 64-bit word). Defined here, below the tree, so that the spec-layer
// registries can key by it; the tree decides which ids are live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qel_spec {

struct NodeId {
    uint32_t version { 0 };
    uint32_t index { 0 };
    // The version in the high 32 bits, the index in the low ones.
    constexpr uint64_t word() const { return (uint64_t(version) << 32) | index; }
    friend constexpr bool operator==(NodeId, NodeId) = default;
};

} // namespace qel_spec

template<> struct std::hash<qel_spec::NodeId> {
    size_t operator()(const qel_spec::NodeId& id) const noexcept { return std::hash<uint64_t>()(id.word()); }
};
