// The contract between the node tree's layout pass and the layout objects that size and place a node's children.
// Layout objects are pure functions of their fields and of what the context answers; they never reach the toolkit.
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qel_core::layout {

using tree::NodeId;

// An absent axis asks for the node's ideal size along it.
struct ProposedSize {
    std::optional<double> width;
    std::optional<double> height;
    friend bool operator==(const ProposedSize&, const ProposedSize&) = default;
};

struct Size {
    double width { 0 };
    double height { 0 };
    friend bool operator==(const Size&, const Size&) = default;
};

// Relative to the parent layout node.
struct NodeFrame {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    friend bool operator==(const NodeFrame&, const NodeFrame&) = default;
};

// The twelve one-byte layout fields every node carries from its creation, in their stored order. The tree calls the
// record `LayoutParams`.
struct LayoutTraits {
    // Set only by `merge_packed`; no layout object reads them.
    uint8_t word_low { 0 };
    uint8_t word_high { 0 };
    // 255: unset.
    uint8_t first_option { 255 };
    uint8_t second_option { 255 };
    uint8_t flag { 0 };
    uint8_t unused { 0 };
    // Read by the layout objects.
    bool fills_width { false };
    bool fills_height { false };
    // In a vertical stack, measured after the fixed-size children with what is left.
    bool takes_remaining_height { false };
    // An empty flexible gap along a stack's axis.
    bool spacer { false };
    // No layout of its own: its children are laid out as the parent's.
    bool transparent { false };
    // A list row's content that gets no vertical insets and no minimum height; the wrappers of a popup menu or a
    // context menu copy it from what they wrap.
    bool full_bleed_row { false };

    // Packed: bits 0-15, when not zero, the 16-bit word; bits 16-23 and 24-31, unless 255, the two options; bit 32,
    // when set, sets the flag (never clears it).
    void merge_packed(uint64_t packed)
    {
        if (uint16_t word = uint16_t(packed & 0xFFFF)) {
            word_low = uint8_t(word);
            word_high = uint8_t(word >> 8);
        }
        if (uint8_t first = uint8_t(packed >> 16); first != 255)
            first_option = first;
        if (uint8_t second = uint8_t(packed >> 24); second != 255)
            second_option = second;
        if (packed & (uint64_t(1) << 32))
            flag = 1;
    }
    friend bool operator==(const LayoutTraits&, const LayoutTraits&) = default;
};
static_assert(sizeof(LayoutTraits) == 12);

class LayoutContext {
public:
    virtual ~LayoutContext() = default;
    virtual Size measure_child(NodeId child, ProposedSize proposal) = 0;
    // Mirrored horizontally by the context in right-to-left mode.
    virtual void place_child(NodeId child, NodeFrame frame) = 0;
    virtual void place_child_unmirrored(NodeId child, NodeFrame frame) = 0;
    virtual LayoutTraits traits(NodeId node) = 0;
    virtual std::vector<NodeId> children(NodeId node) = 0;
    virtual Size measure_self(ProposedSize proposal) = 0;
    virtual std::optional<double> child_baseline(NodeId child, double width, double height) = 0;
    virtual void set_content_size(double width, double height) = 0;
    virtual double scroll_bar_thickness(bool vertical) = 0;
    virtual void report_overflow(double needed) = 0;
};

class LayoutObject {
public:
    virtual ~LayoutObject() = default;
    virtual Size measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const = 0;
    // `bounds` is at (0, 0) with the node's final size.
    virtual void place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const = 0;
    virtual std::optional<double> baseline(
        LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const = 0;
};

} // namespace qel_core::layout
