// The identifier of a node of the UI node tree, as the tree hands it out. Defined here, below the tree, so that the
// spec-layer registries can key by it; the tree (qel_core::tree::NodeId names this type) decides which ids are live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qel_spec {

// {version, index}; version 0 names no node. Travels as one 64-bit word with the version in the high 32 bits.
struct NodeId {
    uint32_t version { 0 };
    uint32_t index { 0 };

    static constexpr NodeId none() { return { 0, 0 }; }
    // The parent of a root.
    static constexpr NodeId null() { return { 1, 0xFFFFFFFFu }; }
    constexpr bool is_none() const { return version == 0; }
    constexpr bool is_some() const { return version != 0; }
    constexpr uint64_t word() const { return (uint64_t(version) << 32) | index; }
    // A node rebuilt from a word always has the lowest bit of its version set: live versions are odd.
    static constexpr NodeId from_word(uint64_t word) { return { uint32_t(word >> 32) | 1u, uint32_t(word) }; }
    friend constexpr bool operator==(NodeId, NodeId) = default;
};

} // namespace qel_spec

template<> struct std::hash<qel_spec::NodeId> {
    size_t operator()(const qel_spec::NodeId& id) const noexcept { return std::hash<uint64_t>()(id.word()); }
};
