/*
 * Creates either a determinate bar, driven by a fraction, or an activity indicator, driven by an
 * animating flag. progress_build sets up the node from untracked reads, then watches the one
 * source that matters for the chosen form and pushes its changes to the node. Both forms share one
 * props type, told apart by `determinate`.
 */
#include "qel_pieces/kinds/progress.hpp"

#include "leaf_support.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/typed_ops.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;
using leaf::relayout_none;

// Limits the value to 0 through 1, so 1.2 becomes 1. NaN fails both comparisons and is returned
// unchanged.
double clamp_fraction(double value)
{
    if (value < 0.0)
        return 0.0;
    if (value > 1.0)
        return 1.0;
    return value;
}

PieceRecord<ProgressProps> progress_bar(ValueSource<double> fraction)
{
    ProgressProps props;
    props.fraction = std::move(fraction);
    return piece_record(std::move(props));
}

PieceRecord<ProgressProps> activity_indicator(FlagSource animating, bool large)
{
    ProgressProps props;
    props.determinate = false;
    props.animating = std::move(animating);
    props.large = large;
    return piece_record(std::move(props));
}

NodeId progress_build(ProgressProps props, NodeId parent)
{
    tree::ProgressProps node_props;
    if (props.determinate)
        node_props.fraction = clamp_fraction(props.fraction.get_untracked());
    node_props.large = props.large;
    node_props.animating = props.animating.get_untracked();
    // Only the determinate bar asks for the horizontal layout option.
    auto node = tree::build_kind_named<tree::kinds::Progress>(
        parent, node_props, leaf::layout_options({ .horizontally = props.determinate }));

    if (!props.determinate) {
        // Index 1 holds the computed form of a source. A fixed value cannot change, so it gets no
        // watcher.
        if (auto* computed = std::get_if<1>(&props.animating.value)) {
            qel_reactive::watch_from(
                std::optional<bool>(props.animating.get_untracked()), [fn = *computed] { return fn(); },
                [node](bool animating) {
                    leaf::push(
                        node, tree::ProgressValue { tree::ProgressValue::Animating { animating } }, relayout_none);
                });
        }
    } else if (auto* computed = std::get_if<1>(&props.fraction.value)) {
        // Both the starting value and later ones are clamped, as for the node's first fraction.
        qel_reactive::watch_from(
            std::optional<double>(clamp_fraction(props.fraction.get_untracked())),
            [fn = *computed] { return clamp_fraction(fn()); },
            [node](double fraction) {
                leaf::push(node, tree::ProgressValue { tree::ProgressValue::Fraction { fraction } }, relayout_none);
            });
    }
    return node;
}

// Returns a getter and a setter over the same signal, so a write through the second is seen by the
// first.
std::pair<qel::SharedFn<bool()>, qel::SharedFn<void(bool)>> flag_source_from_signal(qel_reactive::Signal<bool> signal)
{
    return { [signal] { return signal.get(); }, [signal](bool flag) { signal.set(flag); } };
}

} // namespace qel_pieces
