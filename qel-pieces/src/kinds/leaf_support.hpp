// What the leaf builds share: colour conversion, layout options, and the one way an effect hands a value to its node
// (outside every tracking scope, so nothing the tree reads subscribes the effect). Private to the kinds' sources.
#pragma once

#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/watch.hpp"

#include <cstdint>
#include <utility>

namespace qel_pieces::leaf {

namespace tree = qel_core::tree;

inline tree::Rgba rgba_of(const Color& colour)
{
    return { colour.red, colour.green, colour.blue, colour.alpha };
}

inline constexpr uint8_t relayout_none = 0;
inline constexpr uint8_t relayout_node = 1;

struct Expand {
    bool horizontally { false };
    bool vertically { false };
};

inline tree::LayoutParams layout_options(Expand expand = {})
{
    tree::LayoutParams options;
    options.fills_width = expand.horizontally;
    options.fills_height = expand.vertically;
    return options;
}

template<tree::NodeKind K, tree::UpdateOf<K> V> void push(tree::KindNode<K> node, V value, uint8_t relayout)
{
    qel_reactive::untrack([&] { tree::send_value(node, std::move(value), relayout); });
}

// A constant flag needs no effect; a computed one gets an effect that pushes `make(flag)` at its first run and then
// on every change.
template<tree::NodeKind K, typename Make> void watch_flag(const FlagSource& source, tree::KindNode<K> node, Make make)
{
    auto* computed = std::get_if<1>(&source.value);
    if (!computed)
        return;
    qel_reactive::watch([fn = *computed] { return fn(); },
        [node, make = std::move(make)](bool flag) { push(node, make(flag), relayout_none); });
}

} // namespace qel_pieces::leaf
