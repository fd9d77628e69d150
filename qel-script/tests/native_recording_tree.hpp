// A recording tree whose nodes' native widgets report the states a test gives them.
#pragma once

#include "qel_core_testing/fixture.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace qel_script::testing {

class NativeRecordingTree : public qel_core::testing::RecordingTree {
public:
    // By node word; a node missing here has no widget.
    std::map<uint64_t, qel_core::tree::NativeState> natives;
    std::optional<qel_core::tree::NativeState> native_state(qel_core::tree::NodeId node) override
    {
        auto it = natives.find(node.word());
        if (it == natives.end())
            return std::nullopt;
        return it->second;
    }
};

} // namespace qel_script::testing
