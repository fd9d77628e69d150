// The change records that the stores announce: what changed (a record, a store's record set or one field), how, and
// the values captured with it. Plain data: building or copying a record never reaches a store or a listener.
#pragma once

#include "qel_model/shared_value.hpp"
#include "qel_model/static_text.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qel_model {

enum class ChangeKind : std::uint8_t {
    FieldSet = 0,
    Inserted = 1,
    Removed = 2,
    Moved = 3,
};

// One announced change. The path names what changed: [store id, record key] for a record, [store id, -1] for the
// store's record set as a whole, [store id, record key, field hash] for a field. What the two values hold depends on
// the kind (absent unless the thread captures values):
//   field set: old value, new value; inserted: position after, record copy after;
//   removed: record copy before, position before; moved: position before, position after.
// Copying a record copies its path and shares its values.
struct ChangeRecord {
    std::vector<std::int64_t> path;
    StaticText label;
    SharedValue first;
    SharedValue second;
    std::optional<StaticText> origin;
    ChangeKind kind { ChangeKind::FieldSet };
};

} // namespace qel_model
