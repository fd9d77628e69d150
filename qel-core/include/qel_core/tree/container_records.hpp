// The props and value records of the node kinds whose widgets hold other nodes' widgets, beside the navigation node's
// own (`NavNodeProps`, `NavNodeValue`): the labels of its pages and the pages themselves, the inspector and split
// layouts with their panes, and the cover laid over the window. The pieces fill them, the toolkit realises them; plain
// data, nothing here reaches the toolkit.
#pragma once

#include "qel_core/tree/node_records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_core::tree {

// The labels of a navigation node's pages, by position from the first page after the accessory (native index 1):
// titles and icons of stack pages and tabs, and each tab's key, which the tab strip's events carry.
struct NavPageLabels {
    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> icons;
    std::vector<std::string> keys;
    static constexpr std::string_view qel_type_name = "NavPageLabels";
};

// "qel.inspector": a side pane next to the content, at the end unless `at_start`.
struct InspectorProps {
    double width { 280 };
    bool shown { false };
    bool at_start { false };
    static constexpr std::string_view qel_type_name = "InspectorProps";
};
struct InspectorShown {
    bool shown { false };
    static constexpr std::string_view qel_type_name = "InspectorShown";
};

// "qel.split": two panes with a divider at a fraction of the extent; each pane at least `minimum_size` along it.
struct SplitProps {
    double fraction { 0.5 };
    double minimum_size { 80 };
    bool vertical { false };
    static constexpr std::string_view qel_type_name = "SplitProps";
};
struct SplitChange {
    struct Fraction {
        double fraction { 0.5 };
    };
    struct Orientation {
        bool vertical { false };
    };
    std::variant<Fraction, Orientation> change;
    static constexpr std::string_view qel_type_name = "SplitChange";
};

// Which pane of a split or inspector layout a pane node's children go into; an inspector's second pane is the
// inspector.
enum class PaneSide : uint8_t {
    First = 0,
    Second = 1,
};

// "qel.inspector_pane" and "qel.split_pane".
struct PaneProps {
    PaneSide side { PaneSide::First };
    static constexpr std::string_view qel_type_name = "PaneProps";
};

// Four words handed unchanged to the toolkit with a cover's presentation; the navigation's covers pass a colour in
// them. The menus and the emulated sheet use the all-zero frame.
struct CoverFrame {
    std::array<double, 4> words {};
    friend bool operator==(const CoverFrame&, const CoverFrame&) = default;
};

// The props of a "qel.cover" node as the cover piece builds it.
struct CoverProps {
    uint8_t sheet { 0 };
    uint8_t bottom_half { 0 };
    uint8_t large { 0 };
    static constexpr std::string_view qel_type_name = "CoverProps";
};

// What a cover piece's node receives. The flag is the thread's shield flag at the time of sending.
namespace cover_update {
struct Present {
    std::optional<CoverFrame> frame;
    bool core_flag { false };
};
struct SetFlag {
    bool core_flag { false };
};
struct Dismiss { };
} // namespace cover_update

struct CoverUpdate {
    std::variant<cover_update::Present, cover_update::SetFlag, cover_update::Dismiss> change;
    static constexpr std::string_view qel_type_name = "CoverUpdate";
};

} // namespace qel_core::tree
