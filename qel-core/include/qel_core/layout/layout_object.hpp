// The contract between the node tree's layout pass and the layout objects that size and place a node's children.
// Layout objects are pure functions of their fields and of what the context answers; they never reach the toolkit.
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <array>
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

// The twelve layout bytes every node carries from its creation. The tree calls the record `LayoutParams`.
struct LayoutTraits {
    std::array<uint8_t, 12> bytes { 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0 };

    bool fills_width() const { return bytes[6] != 0; }
    bool fills_height() const { return bytes[7] != 0; }
    bool takes_remaining_height() const { return bytes[8] != 0; }
    bool spacer() const { return bytes[9] != 0; }
    bool transparent() const { return bytes[10] != 0; }
    bool full_bleed_row() const { return bytes[11] != 0; }
    friend bool operator==(const LayoutTraits&, const LayoutTraits&) = default;
};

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
