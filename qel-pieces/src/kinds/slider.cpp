/*
 * Ties a slider node to a numeric signal in both directions. slider_build creates the node from
 * untracked reads and watches the signal to push later values into it. Values reported by the
 * widget go the other way, through snap_slider_value, before they are set on the signal.
 */
#include "qel_pieces/kinds/slider.hpp"

#include "leaf_support.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/guarded_handler.hpp"

#include <cmath>

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;
using leaf::relayout_none;

PieceRecord<SliderProps> slider(qel_reactive::Signal<double> value, double minimum, double maximum)
{
    SliderProps props;
    props.value = value;
    props.minimum = minimum;
    props.maximum = maximum;
    return piece_record(std::move(props));
}

// With minimum 0, maximum 10 and step 4, a value of 9 gives round(2.25) * 4 = 8, while 10 gives
// round(2.5) * 4 = 12, which is brought back to 10, off the step grid. Without a positive step the
// value is returned as it is, not even clamped.
double snap_slider_value(double value, std::optional<double> step, double minimum, double maximum)
{
    if (!step || !(*step > 0))
        return value;
    // std::round takes halves away from zero.
    double snapped = std::round((value - minimum) / *step) * *step + minimum;
    if (snapped < minimum)
        return minimum;
    if (snapped > maximum)
        return maximum;
    return snapped;
}

NodeId slider_build(SliderProps props, NodeId parent)
{
    // The negated comparison also refuses a NaN bound.
    if (props.step && *props.step > 0 && !(props.minimum <= props.maximum))
        qel::panic(std::string(slider_range_refused));
    // One read serves both the node and the watch, so they start from the same value.
    double value = props.value.get_untracked();
    tree::SliderProps node_props { value, props.minimum, props.maximum,
        uint8_t(props.enabled.get_untracked() ? 1 : 0) };
    auto node = tree::build_kind_named<tree::kinds::Slider>(
        parent, node_props, leaf::layout_options({ .horizontally = true }));

    leaf::watch_flag(props.enabled, node, [](bool enabled) {
        return tree::SliderValue { tree::ValueField::Enabled, enabled, 0 };
    });
    // Numeric equality: 0 and -0 are one value, a NaN is pushed on every run.
    qel_reactive::watch_from(
        std::optional<double>(value), [signal = props.value] { return signal.get(); },
        [node](double next) {
            leaf::push(node, tree::SliderValue { tree::ValueField::Value, true, next }, relayout_none);
        });
    attach_node_handler(node,
        [signal = props.value, step = props.step, minimum = props.minimum, maximum = props.maximum](
            tree::NodeEventValue& payload) {
            std::optional<double> reported;
            if (auto* changing = std::get_if<event::RangeValue>(&payload))
                reported = changing->value;
            else if (auto* committed = std::get_if<event::RangeValueAlt>(&payload))
                reported = committed->value;
            // Other payload types leave the signal untouched.
            if (reported)
                signal.set(snap_slider_value(*reported, step, minimum, maximum));
        });
    return node;
}

} // namespace qel_pieces
