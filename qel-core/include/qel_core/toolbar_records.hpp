// The records of the window toolbar: an item as the toolbar core keeps it (the item spec plus its handler, placement
// and presentation bytes), the key a contributor passes, the ops the build sends and the events the toolkit reports.
// Plain data; never calls the toolkit.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_spec/toolbar_item.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_core::toolbar {

using qel_spec::ToolbarItemSpec;
using qel_spec::ToolbarItemUpdate;
using tree::NodeId;

// Kept and compared with the item's shape; nothing here or in the toolkit reads them.
struct ToolbarPresentation {
    // The two flags of the piece that declares the item.
    uint8_t flag_a { 0 };
    uint8_t flag_b { 0 };
    // The innermost toolbar scope's flag when the item was made (`innermost_toolbar_scope_flag`).
    uint8_t scope_flag { 0 };
    friend bool operator==(const ToolbarPresentation&, const ToolbarPresentation&) = default;
};

// Where an item goes in its window's bar. The leading group holds the `LeadingFirst` items, then the `Leading` ones;
// the trailing group the `Trailing` items, then `TrailingLater`, then `TrailingLast`. Kept as the item's byte.
enum class ToolbarPlacement : uint8_t {
    Trailing = 0,
    LeadingFirst = 1,
    Leading = 2,
    TrailingLater = 3,
    TrailingLast = 4,
};

struct ToolbarItem {
    ToolbarItemSpec spec;
    // The handler or action id; in published copies, the item's native id.
    uint64_t handler { 0 };
    ToolbarPresentation presentation;
    ToolbarPlacement placement { ToolbarPlacement::Trailing };
    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};

struct ToolbarKey {
    uint32_t kind { 0 };
    NodeId node {};
    friend bool operator==(const ToolbarKey&, const ToolbarKey&) = default;
};

using Condition = qel::SharedFn<bool()>;
using TargetCell = std::shared_ptr<NodeId>;

struct ToolbarScope {
    NodeId scope {};
    NodeId host {};
    std::optional<Condition> condition;
    uint8_t flag { 0 };
};

struct ToolbarContribution {
    std::vector<ToolbarItem> items;
    NodeId target {};
    uint64_t sequence { 0 };
    TargetCell target_cell;
    std::optional<Condition> condition;
    ToolbarKey key;
};

struct ToolbarBar {
    ToolbarKey key;
    std::vector<ToolbarItem> items;
};

namespace op {
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct Insert {
    ToolbarItem item;
    size_t position { 0 };
    friend bool operator==(const Insert&, const Insert&) = default;
};
} // namespace op
using ToolbarOp = std::variant<op::Remove, op::Insert>;

namespace event {
struct Text {
    std::string text;
};
struct Activated { };
struct Toggled {
    bool on { false };
};
struct Selected {
    size_t index { 0 };
};
} // namespace event
using ToolbarEvent = std::variant<event::Text, event::Activated, event::Toggled, event::Selected>;
using ToolbarHandler = qel::SharedFn<void(const ToolbarEvent&)>;
// How a toolbar event travels in a native event's data.
struct ToolbarEventBox {
    ToolbarEvent event;
    static constexpr std::string_view qel_type_name = "ToolbarEvent";
};

} // namespace qel_core::toolbar

namespace qel_core::tree {

// What the build hands the toolkit for one bar.
struct HeaderItems {
    std::vector<toolbar::ToolbarOp> ops;
};

} // namespace qel_core::tree
