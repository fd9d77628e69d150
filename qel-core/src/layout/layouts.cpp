/*
 * Computes sizes, child frames and baselines for the container kinds, asking a LayoutContext to
 * measure children, report their traits and accept their frames. In measure, an unset side of the
 * proposal means that no size is offered there; place and baseline work from sizes already
 * decided. No results are kept between these calls, so place and baseline measure the children
 * again, and a change to the sizing in one of them usually needs a matching change in the others.
 * Stack, flow and overlay first flatten transparent children, while many wrappers look at their
 * first child alone.
 */
#include "qel_core/layout/layouts.hpp"

#include "qel_base/saturating_cast.hpp"

#include <algorithm>
#include <cmath>

namespace qel_core::layout {

namespace {

// Largest of the values, NaN ignored, at least 0.
double largest(double acc, double value)
{
    return std::fmax(acc, value);
}

std::optional<NodeId> first_child(const std::vector<NodeId>& children)
{
    if (children.empty())
        return std::nullopt;
    return children.front();
}

// Main and cross sizes of a stack: the main axis is the width of a horizontal stack.
struct Axes {
    bool horizontal;
    double main(Size s) const { return horizontal ? s.width : s.height; }
    double cross(Size s) const { return horizontal ? s.height : s.width; }
    std::optional<double> main(ProposedSize p) const { return horizontal ? p.width : p.height; }
    std::optional<double> cross(ProposedSize p) const { return horizontal ? p.height : p.width; }
    // Turns main and cross back into width and height, keeping unset sides unset: in a vertical
    // stack, main 30 with no cross becomes a height of 30 and no width.
    ProposedSize proposal(const std::optional<double>& main, const std::optional<double>& cross) const
    {
        ProposedSize out;
        (horizontal ? out.width : out.height) = main;
        (horizontal ? out.height : out.width) = cross;
        return out;
    }
    Size size(double main, double cross) const { return horizontal ? Size { main, cross } : Size { cross, main }; }
    bool fills_main(const LayoutTraits& t) const { return horizontal ? t.fills_width : t.fills_height; }
    bool fills_cross(const LayoutTraits& t) const { return horizontal ? t.fills_height : t.fills_width; }
};

// Sizes the children in three passes: rigid ones at their natural length, then deferred ones from
// what is left, then spacers and filling ones, which share the rest equally. The result has one
// entry per kid, in the same order. Without a proposed main size nothing is squeezed, and spacers
// come out at zero.
std::vector<Size> measure_stack_children(
    LayoutContext& cx, const std::vector<NodeId>& kids, Axes axes, double spacing, ProposedSize proposal)
{
    size_t n = kids.size();
    std::vector<Size> sizes(n);
    if (n == 0)
        return sizes;
    std::vector<LayoutTraits> traits;
    traits.reserve(n);
    for (NodeId kid : kids)
        traits.push_back(cx.traits(kid));
    std::optional<double> proposed_main = axes.main(proposal);
    std::optional<double> cross = axes.cross(proposal);
    // Relies on the early return above, since n - 1 would wrap around for an empty list.
    double gaps = double(n - 1) * spacing;

    std::vector<size_t> rigid, deferred, flexible;
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
        // This test comes first, so a child that fills the main axis is flexible even if it also
        // takes the remaining height. The latter trait counts in vertical stacks only.
        if (traits[i].spacer || axes.fills_main(traits[i])) {
            flexible.push_back(i);
        } else if (!axes.horizontal && traits[i].takes_remaining_height) {
            deferred.push_back(i);
        } else {
            rigid.push_back(i);
            sizes[i] = cx.measure_child(kids[i], axes.proposal(std::nullopt, cross));
            total += axes.main(sizes[i]);
        }
    }

    if (proposed_main) {
        // Just the gaps are taken off here, as total holds the rigid children alone at this point;
        // deferred and flexible ones get what these leave, possibly 0.
        double available = std::max(*proposed_main - gaps, 0.0);
        if (total > available) {
            // Offered the room in order, each child keeps back the least the ones after it take: one that can give
            // way (an ellipsized title) does, rather than pushing a fixed one after it (an icon, a button) out of the
            // stack.
            std::vector<double> least(n, 0.0);
            double kept_back = 0;
            for (size_t i : rigid) {
                // A zero offer asks the child for its minimum, capped at its natural size. A child
                // with no length skips the extra measurement and keeps back nothing.
                if (axes.main(sizes[i]) > 0)
                    least[i] = std::fmin(
                        axes.main(cx.measure_child(kids[i], axes.proposal(0.0, cross))), axes.main(sizes[i]));
                kept_back += least[i];
            }
            // With 100 available and natural lengths 80 and 40 whose minimums are 20 and 40, the
            // first child may use 100 - 40 = 60 and is measured again at 60; the second then finds
            // exactly its 40.
            double budget = available;
            total = 0;
            for (size_t i : rigid) {
                // Dropping the child's own minimum first leaves kept_back covering just the
                // children after it.
                kept_back -= least[i];
                double room = std::max(budget - kept_back, 0.0);
                if (axes.main(sizes[i]) > room)
                    sizes[i] = cx.measure_child(kids[i], axes.proposal(room, cross));
                // The budget is charged with what the child really took, which may differ from the
                // room it was offered.
                double size = axes.main(sizes[i]);
                total += size;
                budget = std::max(budget - size, 0.0);
            }
        }
    }

    // Deferred children are served in order, each seeing the total that includes the ones before
    // it, so a first child that takes everything leaves 0 for the next.
    for (size_t i : deferred) {
        std::optional<double> main
            = proposed_main ? std::optional<double>(std::max(*proposed_main - total - gaps, 0.0)) : std::nullopt;
        sizes[i] = cx.measure_child(kids[i], axes.proposal(main, cross));
        total += axes.main(sizes[i]);
    }

    if (!flexible.empty()) {
        // Three children in 300 with gaps of 10 and one rigid child of 100 leave 300 - 100 - 20 =
        // 180, so two flexible children are offered 90 each. Room that one of them does not use is
        // not passed on to the other.
        std::optional<double> share = proposed_main
            ? std::optional<double>(std::max(*proposed_main - total - gaps, 0.0) / double(flexible.size()))
            : std::nullopt;
        for (size_t i : flexible) {
            // A spacer is not measured and has a cross size of 0, so it cannot make the stack
            // thicker.
            if (traits[i].spacer)
                sizes[i] = share ? axes.size(*share, 0) : Size {};
            else
                sizes[i] = cx.measure_child(kids[i], axes.proposal(share, cross));
        }
    }
    return sizes;
}

std::vector<std::optional<double>> baselines(
    LayoutContext& cx, const std::vector<NodeId>& kids, const std::vector<Size>& sizes)
{
    std::vector<std::optional<double>> out;
    out.reserve(kids.size());
    for (size_t i = 0; i < kids.size(); ++i)
        out.push_back(cx.child_baseline(kids[i], sizes[i].width, sizes[i].height));
    return out;
}

// Children without a baseline are skipped; the result is unset when none has one.
std::optional<double> largest_baseline(const std::vector<std::optional<double>>& values)
{
    std::optional<double> best;
    for (auto& value : values) {
        if (value && (!best || *value > *best))
            best = value;
    }
    return best;
}

// One line of a flow as a half-open range of child indices, first included and end excluded, with
// the height of its tallest item.
struct Line {
    size_t first;
    size_t end;
    double height;
};

// The sizes are indexed by child across the whole flow, and the lines point into that same order.
struct FlowBreak {
    std::vector<Size> sizes;
    std::vector<Line> lines;
};

// Measures every child without a proposal, then either lays them out in columns of equal width or
// fills lines one item after another. The gap between items is s. An empty list gives no lines at
// all, so callers must handle it before they subtract one from the line count.
FlowBreak break_lines(
    LayoutContext& cx, const std::vector<NodeId>& kids, bool uniform, double s, std::optional<double> available)
{
    FlowBreak out;
    size_t n = kids.size();
    out.sizes.reserve(n);
    for (NodeId kid : kids)
        out.sizes.push_back(cx.measure_child(kid, {}));
    if (n == 0)
        return out;

    if (uniform) {
        double widest = 0;
        bool any_fills = false;
        for (size_t i = 0; i < n; ++i) {
            widest = largest(widest, out.sizes[i].width);
            any_fills = any_fills || cx.traits(kids[i]).fills_width;
        }
        // Without an available width, or with items of no width, all items stay on a single line.
        size_t columns = n;
        double column_width = widest;
        if (available) {
            double w = *available;
            // A number of columns fits when their widths plus the gaps between them stay within w;
            // adding one more gap to both sides gives this division. For w 320, s 10 and widest
            // 100 it is 330 / 110 = 3. The lower bound of 1 covers items wider than the flow.
            if (widest > 0)
                columns = std::max<size_t>(qel::saturating_cast<uint64_t>(std::floor((w + s) / (widest + s))), 1);
            // One filling item stretches all columns: for w 350, s 10 and three columns each
            // becomes (350 - 20) / 3 = 110. The column count is not limited to the number of
            // items, so a short flow keeps the column width of a full line.
            if (any_fills)
                column_width = std::max(widest, (w - s * double(columns - 1)) / double(columns));
            // A single item wider than the flow is cut down to its width.
            column_width = std::fmin(column_width, w);
        }
        for (size_t i = 0; i < n; ++i) {
            // The height may depend on the width, so each item is measured again at the column
            // width, and that width is recorded whatever the child answers.
            Size measured = cx.measure_child(kids[i], { column_width, std::nullopt });
            out.sizes[i] = { column_width, measured.height };
        }
        // There is at least one column, so the loop moves on each time. Seven items in three
        // columns give the ranges 0 to 3, 3 to 6 and 6 to 7.
        for (size_t first = 0; first < n; first += columns) {
            size_t end = std::min(first + columns, n);
            double height = 0;
            for (size_t i = first; i < end; ++i)
                height = largest(height, out.sizes[i].height);
            out.lines.push_back({ first, end, height });
        }
        return out;
    }

    if (!available) {
        double height = 0;
        for (auto& size : out.sizes)
            height = largest(height, size.height);
        out.lines.push_back({ 0, n, height });
        return out;
    }
    // Half a unit of slack keeps rounding from breaking a line: two items of 50.2 with no gap
    // still share a line of 100.
    double limit = *available + 0.5;
    Line line { 0, 0, 0 };
    double running = 0;
    for (size_t i = 0; i < n; ++i) {
        const Size& size = out.sizes[i];
        // True for the very first item only, because a break below already takes in the item that
        // opens the next line.
        if (i == line.first) {
            // The first line's height starts at 0 and takes in its first item like the others, so the next line
            // cannot overlap an item that is taller than its line-mates.
            running = size.width;
            line.height = largest(line.height, size.height);
            continue;
        }
        double next = running + s + size.width;
        if (next > limit) {
            line.end = i;
            out.lines.push_back(line);
            // The item that did not fit opens the new line whatever its width, so no line is empty
            // and the breaking ends even when items are too wide.
            line = { i, i, largest(0, size.height) };
            running = size.width;
        } else {
            running = next;
            line.height = largest(line.height, size.height);
        }
    }
    // The loop stores a line only when a later item breaks it, so the last one is closed here.
    line.end = n;
    out.lines.push_back(line);
    return out;
}

} // namespace

// Replaces each transparent child with its own children, at any depth and in place, so they take
// part in the layout directly. A list of 1, 2 and 3 where 2 is transparent and holds 4 and 5
// becomes 1, 4, 5, 3; a transparent child without children disappears.
std::vector<NodeId> collect_children(LayoutContext& cx, const std::vector<NodeId>& children)
{
    std::vector<NodeId> out;
    out.reserve(children.size());
    auto visit = [&](auto& self, const std::vector<NodeId>& list) -> void {
        for (NodeId child : list) {
            if (cx.traits(child).transparent)
                self(self, cx.children(child));
            else
                out.push_back(child);
        }
    };
    visit(visit, children);
    return out;
}

// Stack.

Size StackLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    std::vector<NodeId> kids = collect_children(cx, children);
    if (kids.empty())
        return {};
    Axes axes { axis == Axis::Horizontal };
    std::vector<Size> sizes = measure_stack_children(cx, kids, axes, spacing, proposal);
    double main = double(kids.size() - 1) * spacing;
    bool flexible = false;
    bool fills_cross = false;
    double cross = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        main += axes.main(sizes[i]);
        cross = largest(cross, axes.cross(sizes[i]));
        LayoutTraits traits = cx.traits(kids[i]);
        flexible = flexible || traits.spacer || axes.fills_main(traits);
        fills_cross = fills_cross || axes.fills_cross(traits);
    }
    // A stack with a flexible child claims the whole proposed length but never less than its
    // content; without one it stays as long as its children.
    if (flexible && axes.main(proposal))
        main = std::fmax(*axes.main(proposal), main);
    if (axes.horizontal && alignment == CrossAlignment::Baseline) {
        auto lines = baselines(cx, kids, sizes);
        // Aligned children can need more than the tallest one. Heights 20 and 30 with baselines 15
        // and 10 give an ascent of 15 and a descent of 20, so the stack is 35 thick.
        if (std::optional<double> ascent = largest_baseline(lines)) {
            double descent = 0;
            for (size_t i = 0; i < kids.size(); ++i) {
                if (lines[i])
                    descent = largest(descent, sizes[i].height - *lines[i]);
            }
            cross = std::max(cross, *ascent + descent);
        }
    }
    // One child that fills the cross axis makes the stack take the proposed cross size exactly,
    // even when the content is thicker.
    if (fills_cross && axes.cross(proposal))
        cross = *axes.cross(proposal);
    return axes.size(main, cross);
}

void StackLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    std::vector<NodeId> kids = collect_children(cx, children);
    if (kids.empty())
        return;
    Axes axes { axis == Axis::Horizontal };
    // The final bounds serve as the proposal, so flexible children now share the length the stack
    // really got.
    std::vector<Size> sizes = measure_stack_children(cx, kids, axes, spacing, { bounds.width, bounds.height });
    double bounds_main = axes.horizontal ? bounds.width : bounds.height;
    double bounds_cross = axes.horizontal ? bounds.height : bounds.width;
    double needed = double(kids.size() - 1) * spacing;
    for (auto& size : sizes)
        needed += axes.main(size);
    // Overflow is reported with half a unit of slack for rounding, and not for a stack with almost
    // no length. Placement goes on afterwards, with the later children running past the end.
    if (bounds_main > 0.5 && needed > bounds_main + 0.5)
        cx.report_overflow(needed);

    // Filled for horizontal baseline alignment only, which is why the default case below checks
    // the axis before it indexes the list.
    std::vector<std::optional<double>> lines;
    std::optional<double> top_baseline;
    if (alignment == CrossAlignment::Baseline && axes.horizontal) {
        lines = baselines(cx, kids, sizes);
        top_baseline = largest_baseline(lines);
    }
    double offset = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        double c = axes.cross(sizes[i]);
        // The clamp keeps a child thicker than the stack at the near edge instead of giving it a
        // negative position.
        double centre = std::max((bounds_cross - c) * 0.5, 0.0);
        double position = 0;
        switch (alignment) {
        case CrossAlignment::Start:
            position = 0;
            break;
        case CrossAlignment::Center:
            position = centre;
            break;
        case CrossAlignment::End:
            position = std::max(bounds_cross - c, 0.0);
            break;
        default:
            // If this child has a baseline, the largest one is set as well. Baselines 15 and 10
            // give positions 0 and 5, so both sit at 15; children without a baseline are centred.
            if (axes.horizontal && lines[i])
                position = *top_baseline - *lines[i];
            else
                position = centre;
            break;
        }
        NodeFrame frame = axes.horizontal ? NodeFrame { offset, position, sizes[i].width, sizes[i].height }
                                          : NodeFrame { position, offset, sizes[i].width, sizes[i].height };
        cx.place_child(kids[i], frame);
        offset += axes.main(sizes[i]) + spacing;
    }
}

std::optional<double> StackLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    std::vector<NodeId> kids = collect_children(cx, children);
    if (kids.empty())
        return std::nullopt;
    Axes axes { axis == Axis::Horizontal };
    std::vector<Size> sizes = measure_stack_children(cx, kids, axes, spacing, { width, height });
    // A horizontal stack answers with the largest child baseline, the line that place moves the
    // others down to under baseline alignment.
    if (axes.horizontal)
        return largest_baseline(baselines(cx, kids, sizes));
    // A vertical stack uses the first child that has a baseline, counted from the stack's top:
    // after a child of height 20 and spacing 8, a baseline of 12 becomes 40.
    double y = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        if (auto line = cx.child_baseline(kids[i], sizes[i].width, sizes[i].height))
            return y + *line;
        y += sizes[i].height + spacing;
    }
    return std::nullopt;
}

// Flow.

Size FlowLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    std::vector<NodeId> kids = collect_children(cx, children);
    if (kids.empty())
        return {};
    FlowBreak broken = break_lines(cx, kids, uniform, item_spacing, proposal.width);
    // There is at least one line here, since the empty case has returned.
    double height = double(broken.lines.size() - 1) * line_spacing;
    for (auto& line : broken.lines)
        height += line.height;
    double width;
    // A proposed width is claimed in full, even when the lines are shorter. Without one, all items
    // are on one line and their widths and gaps are added up.
    if (proposal.width) {
        width = *proposal.width;
    } else {
        width = double(kids.size() - 1) * item_spacing;
        for (auto& size : broken.sizes)
            width += size.width;
    }
    return { width, height };
}

void FlowLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    std::vector<NodeId> kids = collect_children(cx, children);
    if (kids.empty())
        return;
    // Lines are broken again at the final width, so they can differ from those in measure if the
    // width changed.
    FlowBreak broken = break_lines(cx, kids, uniform, item_spacing, bounds.width);
    static constexpr double factors[4] = { 0, 0.5, 1, 0.5 };
    // Clamping the index makes every value from 3 up use the last entry, which centres an item in
    // its line as the second one does.
    double f = factors[std::min<uint8_t>(uint8_t(line_alignment), 3)];
    double y = 0;
    for (auto& line : broken.lines) {
        double x = 0;
        for (size_t i = line.first; i < line.end; ++i) {
            Size size = broken.sizes[i];
            // The factor shares out the free height in the line: an item of 20 in a line of 30
            // with factor 0.5 sits 5 below the line's top.
            cx.place_child(kids[i], { x, y + std::max((line.height - size.height) * f, 0.0), size.width, size.height });
            x += size.width + item_spacing;
        }
        y += line.height + line_spacing;
    }
}

std::optional<double> FlowLayout::baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const
{
    return std::nullopt;
}

// Scroll.

Size ScrollLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    Axes axes { axis == Axis::Horizontal };
    Size child {};
    // The child gets no proposal along the scrolling axis, so it answers with its full length. Its
    // size matters only for sides the proposal leaves unset.
    if (auto first = first_child(children))
        child = cx.measure_child(*first, axes.proposal(std::nullopt, axes.cross(proposal)));
    return { proposal.width.value_or(child.width), proposal.height.value_or(child.height) };
}

void ScrollLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    Axes axes { axis == Axis::Horizontal };
    double viewport_main = axes.horizontal ? bounds.width : bounds.height;
    double viewport_cross = axes.horizontal ? bounds.height : bounds.width;
    double cross = viewport_cross;
    Size child = cx.measure_child(*first, axes.proposal(std::nullopt, cross));
    bool adjusted = false;
    // The child is first measured as if there were no bar. If it is too long and the bar takes up
    // room, it is measured again in the narrower space, as its length may change: a viewport 200
    // wide with a bar of 15 leaves 185. The narrower size stays even if the second answer would
    // fit.
    if (axes.main(child) > viewport_main) {
        double thickness = cx.scroll_bar_thickness(!axes.horizontal);
        if (thickness > 0) {
            cross = std::max(cross - thickness, 0.0);
            adjusted = true;
            child = cx.measure_child(*first, axes.proposal(std::nullopt, cross));
        }
    }
    // The content is at least as long as the viewport, so a short child is stretched to fill it.
    Size content = axes.size(std::fmax(axes.main(child), viewport_main), adjusted ? cross : viewport_cross);
    cx.place_child(*first, { 0, 0, content.width, content.height });
    // The content size must match the child's frame above, so both come from the same value.
    cx.set_content_size(content.width, content.height);
}

std::optional<double> ScrollLayout::baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const
{
    return std::nullopt;
}

// Alignment.

double horizontal_factor(Alignment position)
{
    // Positions count across three columns and then down three rows, so the remainder picks the
    // column: 5 is column 2, with factor 1. Values above 8 are read as 8, which keeps the index
    // within the table.
    static constexpr double factors[3] = { 0, 0.5, 1 };
    return factors[std::min<uint8_t>(uint8_t(position), 8) % 3];
}

double vertical_factor(Alignment position)
{
    // The quotient picks the row, so position 5 is in row 1, with factor 0.5.
    static constexpr double factors[3] = { 0, 0.5, 1 };
    return factors[std::min<uint8_t>(uint8_t(position), 8) / 3];
}

Size AlignmentLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    auto first = first_child(children);
    return first ? cx.measure_child(*first, proposal) : Size {};
}

void AlignmentLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    Size size = cx.measure_child(*first, { bounds.width, bounds.height });
    // The factors divide the room the child leaves free: a child of 40 in 100 at factor 0.5 starts
    // at 30. A child larger than the bounds starts at 0.
    cx.place_child(*first,
        { std::max(bounds.width - size.width, 0.0) * horizontal_factor(position),
            std::max(bounds.height - size.height, 0.0) * vertical_factor(position), size.width, size.height });
}

std::optional<double> AlignmentLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    if (!first)
        return std::nullopt;
    Size size = cx.measure_child(*first, { width, height });
    auto line = cx.child_baseline(*first, size.width, size.height);
    if (!line)
        return std::nullopt;
    // Adds the same vertical offset that place uses, so the answer is counted from the container's
    // top.
    return *line + std::max(height - size.height, 0.0) * vertical_factor(position);
}

// Padding.

Size PaddingLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    double across = leading + trailing;
    double down = top + bottom;
    Size child {};
    if (auto first = first_child(children)) {
        // Sides without a proposal stay unset for the child. With a width of 100 and side padding
        // of 10 and 20, the child is offered 70.
        ProposedSize inner;
        if (proposal.width)
            inner.width = std::max(*proposal.width - across, 0.0);
        if (proposal.height)
            inner.height = std::max(*proposal.height - down, 0.0);
        child = cx.measure_child(*first, inner);
    }
    // The padding is added back in full, so the result can exceed a proposal that is smaller than
    // the padding; with no child, the padding alone is the size.
    return { child.width + across, child.height + down };
}

void PaddingLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    Size size = cx.measure_child(
        *first, { std::max(bounds.width - leading - trailing, 0.0), std::max(bounds.height - top - bottom, 0.0) });
    // The child keeps the size it answered with and is not stretched to the padded area.
    cx.place_child(*first, { bounds.x + leading, bounds.y + top, size.width, size.height });
}

std::optional<double> PaddingLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    if (!first)
        return std::nullopt;
    auto line
        = cx.child_baseline(*first, std::max(width - leading - trailing, 0.0), std::max(height - top - bottom, 0.0));
    if (!line)
        return std::nullopt;
    // The child's baseline is counted from its own top, which lies below the container's by the
    // top padding.
    return *line + top;
}

// Fill.

Size FillLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    Size size {};
    if (auto first = first_child(children))
        size = cx.measure_child(*first, proposal);
    // Filling only enlarges: a child wider than the proposal keeps its width, and without a
    // proposal the side follows the child.
    if (fill_width && proposal.width)
        size.width = std::fmax(size.width, *proposal.width);
    if (fill_height && proposal.height)
        size.height = std::fmax(size.height, *proposal.height);
    return size;
}

void FillLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    Size size = cx.measure_child(*first, { bounds.width, bounds.height });
    // On a filled axis the child gets the bounds exactly, even if it measured larger; the other
    // axis keeps the measured size.
    cx.place_child(*first, { 0, 0, fill_width ? bounds.width : size.width, fill_height ? bounds.height : size.height });
}

std::optional<double> FillLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    if (!first)
        return std::nullopt;
    Size size = cx.measure_child(*first, { width, height });
    // Uses the same mix of given and measured sizes as place, so the baseline belongs to the frame
    // the child receives.
    return cx.child_baseline(*first, fill_width ? width : size.width, fill_height ? height : size.height);
}

// Maximum and minimum sizes.

Size MaxWidthLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    auto first = first_child(children);
    if (!first)
        return {};
    // Without a proposed width the child is offered the limit itself, not an unlimited width.
    double width = proposal.width ? std::fmin(*proposal.width, limit) : limit;
    Size child = cx.measure_child(*first, { width, proposal.height });
    // The child may answer wider than it was offered, so its width is capped here too; a limit of
    // NaN means no cap. The height is passed on as it is.
    return { std::isnan(limit) ? child.width : std::min(child.width, limit), child.height };
}

void MaxWidthLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    double offered = std::isnan(limit) ? bounds.width : std::min(bounds.width, limit);
    Size child = cx.measure_child(*first, { offered, bounds.height });
    // The child may be narrower than the space offered but not wider; its height is not limited by
    // the bounds.
    cx.place_child(*first, { 0, 0, std::min(offered, child.width), child.height });
}

std::optional<double> MaxWidthLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    if (!first)
        return std::nullopt;
    Size child = cx.measure_child(*first, { width, height });
    return cx.child_baseline(*first, child.width, child.height);
}

Size MinWidthLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    auto first = first_child(children);
    // Even without a child the minimum width is kept, with no height.
    if (!first)
        return { limit, 0 };
    ProposedSize inner = proposal;
    // The child is told about the larger width so that its height fits it: with a limit of 120 and
    // a proposal of 80 it is measured at 120. An unset width stays unset, and the result is raised
    // below.
    if (inner.width && !std::isnan(limit))
        inner.width = std::max(*inner.width, limit);
    Size child = cx.measure_child(*first, inner);
    return { std::isnan(limit) ? child.width : std::max(child.width, limit), child.height };
}

void MinWidthLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    double width = std::isnan(limit) ? bounds.width : std::max(bounds.width, limit);
    Size child = cx.measure_child(*first, { width, bounds.height });
    // The child is stretched to the full width, which passes the bounds when they are narrower
    // than the limit.
    cx.place_child(*first, { 0, 0, width, child.height });
}

std::optional<double> MinWidthLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    if (!first)
        return std::nullopt;
    Size child = cx.measure_child(*first, { width, height });
    return cx.child_baseline(*first, child.width, child.height);
}

Size MinHeightLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    auto first = first_child(children);
    if (!first)
        return { 0, limit };
    ProposedSize inner = proposal;
    // A proposed height below the limit is raised before the child sees it; an unset one is left
    // to the final maximum below.
    if (inner.height && !std::isnan(limit))
        inner.height = std::max(*inner.height, limit);
    Size child = cx.measure_child(*first, inner);
    return { child.width, std::isnan(limit) ? child.height : std::max(child.height, limit) };
}

void MinHeightLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    double height = std::isnan(limit) ? bounds.height : std::max(bounds.height, limit);
    Size child = cx.measure_child(*first, { bounds.width, height });
    cx.place_child(*first, { 0, 0, child.width, height });
}

std::optional<double> MinHeightLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    if (!first)
        return std::nullopt;
    // Repeats the height that place gives the child, so a child whose baseline depends on its
    // height answers for the frame it really has.
    double tall = std::isnan(limit) ? height : std::max(height, limit);
    Size child = cx.measure_child(*first, { width, tall });
    return cx.child_baseline(*first, child.width, tall);
}

// Aspect ratio.

Size AspectLayout::measure(LayoutContext& cx, const std::vector<NodeId>&, ProposedSize proposal) const
{
    if (proposal.width && proposal.height) {
        double w = *proposal.width;
        double h = *proposal.height;
        // Picks the largest box of the given ratio, width over height, that fits. At ratio 1.5,
        // 400 by 200 is too wide and gives 300 by 200, while 300 by 300 is too tall and gives 300
        // by 200 as well.
        if (w / h > ratio)
            return { ratio * h, h };
        return { w, w / ratio };
    }
    // With one side known the other follows from the ratio; with neither, the node's own
    // measurement decides.
    if (proposal.width)
        return { *proposal.width, *proposal.width / ratio };
    if (proposal.height)
        return { ratio * *proposal.height, *proposal.height };
    return cx.measure_self(proposal);
}

void AspectLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    // The ratio shapes measure alone; here every child simply gets the whole bounds.
    for (NodeId child : children)
        cx.place_child(child, { 0, 0, bounds.width, bounds.height });
}

std::optional<double> AspectLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    return first ? cx.child_baseline(*first, width, height) : std::nullopt;
}

// Fixed frame.

Size FrameLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    // A fixed side replaces the proposal, and a side that is not fixed passes it through.
    ProposedSize inner { width ? width : proposal.width, height ? height : proposal.height };
    Size child {};
    if (auto first = first_child(children))
        child = cx.measure_child(*first, inner);
    // Fixed sides are reported whatever the child answers; the others follow the child, or are 0
    // without one.
    return { width.value_or(child.width), height.value_or(child.height) };
}

void FrameLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    if (auto first = first_child(children))
        cx.place_child(*first, bounds);
}

std::optional<double> FrameLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    return first ? cx.child_baseline(*first, width, height) : std::nullopt;
}

// Overlay.

Size OverlayLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    std::vector<NodeId> kids = collect_children(cx, children);
    if (kids.empty())
        return {};
    // Later children do not affect the size in this mode, and they are not measured here.
    if (size_from_first_child)
        return cx.measure_child(kids.front(), proposal);
    Size out {};
    for (NodeId kid : kids) {
        Size size = cx.measure_child(kid, proposal);
        out.width = largest(out.width, size.width);
        out.height = largest(out.height, size.height);
    }
    return out;
}

void OverlayLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    for (NodeId kid : collect_children(cx, children)) {
        Size size = cx.measure_child(kid, { bounds.width, bounds.height });
        // The free room is not clamped at 0, so a child larger than the bounds hangs over: one of
        // 140 centred in 100 starts at -20 and sticks out by 20 on both sides.
        cx.place_child(kid,
            { (bounds.width - size.width) * horizontal_factor(position),
                (bounds.height - size.height) * vertical_factor(position), size.width, size.height });
    }
}

std::optional<double> OverlayLayout::baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const
{
    return std::nullopt;
}

// Row content.

RowContentLayout RowContentLayout::effective(LayoutContext& cx, const std::vector<NodeId>& children) const
{
    // Searches down from the first child, at most eight nodes deep, for one marked full_bleed_row,
    // and stops at a node that does not have exactly one child. If one is found, the copy returned
    // keeps only the leading and trailing insets and has zero for the rest; otherwise the settings
    // stay as they are.
    auto first = first_child(children);
    if (first) {
        NodeId node = *first;
        for (int looked = 1; looked <= 8; ++looked) {
            if (cx.traits(node).full_bleed_row)
                return RowContentLayout(0, leading, 0, trailing, 0);
            std::vector<NodeId> below = cx.children(node);
            if (below.size() != 1)
                break;
            node = below.front();
        }
    }
    return *this;
}

Size RowContentLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    // Both measure and place go through effective, so the same insets apply in each.
    RowContentLayout e = effective(cx, children);
    Size child {};
    if (auto first = first_child(children)) {
        ProposedSize inner;
        if (proposal.width)
            inner.width = std::max(*proposal.width - e.leading - e.trailing, 0.0);
        if (proposal.height)
            inner.height = std::max(*proposal.height - e.top - e.bottom, 0.0);
        child = cx.measure_child(*first, inner);
    }
    // The minimum applies to the whole row with its insets: a child of 20 with 6 above and below
    // makes 32, which a minimum of 44 raises to 44.
    return { child.width + e.leading + e.trailing, std::fmax(child.height + e.top + e.bottom, e.min_height) };
}

void RowContentLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    RowContentLayout e = effective(cx, children);
    double aw = std::max(bounds.width - e.leading - e.trailing, 0.0);
    double ah = std::max(bounds.height - e.top - e.bottom, 0.0);
    // No height is offered, so the child gives its natural height at the final width.
    double h = cx.measure_child(*first, { aw, std::nullopt }).height;
    double y;
    if (h <= ah) {
        // The child is centred between the insets: in a row of 44 with 6 above and below, 32 is
        // free, and a child of 20 starts at 6 + 6 = 12.
        y = e.top + (ah - h) * 0.5;
    } else {
        // A child too tall for the inset area uses the insets' room before it is cut: in the same
        // row a child of 40 keeps its height and starts at 2.
        h = std::min(h, bounds.height);
        y = std::max((bounds.height - h) * 0.5, 0.0);
    }
    cx.place_child(*first, { e.leading, y, aw, h });
}

std::optional<double> RowContentLayout::baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const
{
    return std::nullopt;
}

// Split view and cover.

std::shared_ptr<SplitViewLayout> split_view_layout_new(std::unordered_map<NodeId, Size> explicit_sizes)
{
    auto state = std::make_shared<SplitViewState>();
    state->explicit_sizes = std::move(explicit_sizes);
    return std::make_shared<SplitViewLayout>(std::move(state), 300.0);
}

Size SplitViewLayout::measure(LayoutContext& cx, const std::vector<NodeId>&, ProposedSize proposal) const
{
    return cx.measure_self(proposal);
}

void SplitViewLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    // The state is read anew on each call, so a changed mode or pane shows at the next placement.
    // An index of 0 means that the pane is absent.
    const SplitViewState& s = *state;
    bool has_detail = s.detail.index != 0;
    double extra = (s.mode == SplitViewMode::SideBySide && has_detail && s.detail_shown) ? detail_width : 0.0;
    // The detail pane takes room from the content only when side by side, present and shown. A
    // width of 1000 with a sidebar of 240 and a detail of 300 leaves 459.
    double content_width = std::max(bounds.width - sidebar_width - extra - 1, 0.0);
    for (NodeId child : children) {
        // An explicit size wins over the mode and the pane's role, so this check comes first.
        if (auto found = s.explicit_sizes.find(child); found != s.explicit_sizes.end()) {
            cx.place_child_unmirrored(child, { 0, 0, found->second.width, found->second.height });
            continue;
        }
        bool is_sidebar = s.sidebar.index != 0 && child == s.sidebar;
        bool is_detail = has_detail && child == s.detail;
        double width;
        // With one pane, each child gets the full width, sidebar and detail included. Otherwise
        // the two keep their own widths, and other children get the reduced content width only
        // when side by side.
        if (s.mode == SplitViewMode::OnePane)
            width = bounds.width;
        else if (is_sidebar)
            width = sidebar_width;
        else if (is_detail)
            width = detail_width;
        else
            width = s.mode == SplitViewMode::SideBySide ? content_width : bounds.width;
        cx.place_child_unmirrored(child, { 0, 0, width, bounds.height });
    }
}

std::optional<double> SplitViewLayout::baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const
{
    return std::nullopt;
}

Size CoverLayout::measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const
{
    // A cover asks for no room in its parent; its children are sized from the recorded size in
    // place.
    return {};
}

void CoverLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame) const
{
    // Until there is a recorded size the children are not placed at all, and the bounds passed in
    // are not used as a substitute.
    if (!recorded || !*recorded)
        return;
    Size size = **recorded;
    for (NodeId child : children)
        cx.place_child_unmirrored(child, { 0, 0, size.width, size.height });
}

std::optional<double> CoverLayout::baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const
{
    return std::nullopt;
}

// Pass-through wrappers.

Size PassThroughLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    auto first = first_child(children);
    return first ? cx.measure_child(*first, proposal) : Size {};
}

void PassThroughLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    auto first = first_child(children);
    if (!first)
        return;
    // The child gets the whole bounds here, so measuring it would serve no purpose.
    if (kind == PassThrough::FullSize) {
        cx.place_child(*first, { 0, 0, bounds.width, bounds.height });
        return;
    }
    Size size = cx.measure_child(*first, { bounds.width, bounds.height });
    if (kind == PassThrough::Plain)
        cx.place_child(*first, { 0, 0, size.width, size.height });
    else
        cx.place_child(*first,
            { 0, std::max((bounds.height - size.height) * 0.5, 0.0), size.width,
                std::min(size.height, bounds.height) });
}

std::optional<double> PassThroughLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    auto first = first_child(children);
    // The plain kind has no baseline of its own, even when its child has one.
    if (!first || kind == PassThrough::Plain)
        return std::nullopt;
    if (kind == PassThrough::FullSize)
        return cx.child_baseline(*first, width, height);
    Size size = cx.measure_child(*first, { width, height });
    return cx.child_baseline(*first, size.width, size.height);
}

Size SelfMeasuredLayout::measure(LayoutContext& cx, const std::vector<NodeId>&, ProposedSize proposal) const
{
    return cx.measure_self(proposal);
}

// Sheet.

Size SheetLayout::measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize proposal) const
{
    // Claims whatever is offered without asking the children; a side with no proposal counts as 0.
    return { proposal.width.value_or(0), proposal.height.value_or(0) };
}

void SheetLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    if (children.empty())
        return;
    double w = bounds.width;
    double h = bounds.height;
    // The first child covers the whole area and the second is centred over it; further children
    // are not placed.
    cx.place_child(children[0], { 0, 0, w, h });
    if (children.size() < 2)
        return;
    double max_w = wide ? 1040 : 640;
    double max_h = wide ? 880 : 620;
    // Leaves a margin of 40 in all, within a lower and an upper limit, and never exceeds the area.
    // When not wide, 1200 gives 640, 500 gives 460, and 330 gives 320; at 300 the area itself is
    // the limit.
    double cw = std::min(w, std::min(max_w, std::max(320.0, w - 40)));
    double ch = std::min(h, std::min(max_h, std::max(300.0, h - 80)));
    // Rounding down keeps the position on whole units: 640 in 1001 leaves 180.5 on each side and
    // starts at 180.
    cx.place_child(children[1], { std::floor((w - cw) / 2), std::floor((h - ch) / 2), cw, ch });
}

Size SheetFillLayout::measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize proposal) const
{
    return { proposal.width.value_or(0), proposal.height.value_or(0) };
}

void SheetFillLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    for (NodeId child : children)
        cx.place_child(child, { 0, 0, bounds.width, bounds.height });
}

} // namespace qel_core::layout
