/*
 * Builds a switch node from untracked reads of its signals, after which one watch pushes later
 * signal values to the node, another follows the enabled state, and switch events set the signal.
 */
#include "qel_pieces/kinds/toggle.hpp"

#include "leaf_support.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/guarded_handler.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;
using leaf::relayout_none;

PieceRecord<ToggleProps> toggle(qel_reactive::Signal<bool> value)
{
    ToggleProps props;
    props.value = value;
    return piece_record(std::move(props));
}

NodeId toggle_build(ToggleProps props, NodeId parent)
{
    bool on = props.value.get_untracked();
    tree::ToggleProps node_props { uint8_t(on ? 1 : 0), uint8_t(props.enabled.get_untracked() ? 1 : 0) };
    auto node = tree::build_kind_named<tree::kinds::Toggle>(parent, node_props, leaf::layout_options());

    // Starts from the value the node was built with, so the watch can tell a later change from the
    // state already shown.
    qel_reactive::watch_from(
        std::optional<bool>(on), [value = props.value] { return value.get(); },
        [node](bool next) {
            leaf::push(node, tree::ToggleValue { tree::ValueField::Value, next }, relayout_none);
        });
    leaf::watch_flag(props.enabled, node, [](bool enabled) {
        return tree::ToggleValue { tree::ValueField::Enabled, enabled };
    });
    attach_node_handler(node, [value = props.value](tree::NodeEventValue& payload) {
        // Any nonzero flag counts as on, and payloads of other types are ignored.
        if (auto* changed = std::get_if<event::SwitchChanged>(&payload))
            value.set(changed->flag != 0);
    });
    return node;
}

} // namespace qel_pieces
