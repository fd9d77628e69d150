// Where a scroll request asks a "qel.scroll" node to go, and the area of its content that the request reveals. Plain
// values: the tree's scroll operation takes a target, the realisation moves the viewport over the area.
#pragma once

#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/node_id.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

namespace qel_core::tree {

struct ScrollTarget {
    struct Top {
        friend bool operator==(const Top&, const Top&) = default;
    };
    struct Bottom {
        friend bool operator==(const Bottom&, const Bottom&) = default;
    };
    struct Leading {
        friend bool operator==(const Leading&, const Leading&) = default;
    };
    struct Trailing {
        friend bool operator==(const Trailing&, const Trailing&) = default;
    };
    // In content coordinates.
    struct Point {
        double x { 0 };
        double y { 0 };
        friend bool operator==(const Point&, const Point&) = default;
    };
    // The identifier of a node inside the scroll area, searched in the current window.
    struct Id {
        std::string text;
        friend bool operator==(const Id&, const Id&) = default;
    };

    std::variant<Top, Bottom, Leading, Trailing, Point, Id> value;
    friend bool operator==(const ScrollTarget&, const ScrollTarget&) = default;
    static constexpr std::string_view qel_type_name = "ScrollTarget";
};

// The content area an edge or point target reveals: edges a 1 by 1 area at the content's matching edge (never before
// the origin), a point the viewport's own size from that point. None for an identifier, which reveals a node's frame.
inline std::optional<Rect> scroll_target_area(const ScrollTarget& target, layout::Size content, layout::Size viewport)
{
    return std::visit(
        [&](const auto& t) -> std::optional<Rect> {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ScrollTarget::Top> || std::is_same_v<T, ScrollTarget::Leading>)
                return Rect { 0, 0, 1, 1 };
            else if constexpr (std::is_same_v<T, ScrollTarget::Bottom>)
                return Rect { 0, std::max(content.height - 1, 0.0), 1, 1 };
            else if constexpr (std::is_same_v<T, ScrollTarget::Trailing>)
                return Rect { std::max(content.width - 1, 0.0), 0, 1, 1 };
            else if constexpr (std::is_same_v<T, ScrollTarget::Point>)
                return Rect { t.x, t.y, viewport.width, viewport.height };
            else
                return std::nullopt;
        },
        target.value);
}

} // namespace qel_core::tree
