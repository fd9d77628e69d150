/*
 * Builds the native picker node from labels, a selected index, an enabled flag and a style, then
 * changes it afterwards by node id. New options, a new selection and a new enabled state each
 * travel as their own PickerValue alternative, so a change touches one aspect of the node. In the
 * other direction, reported_position reads the chosen index out of a node event.
 */
#include "qel_pieces/kinds/picker.hpp"

#include "leaf_support.hpp"
#include "qel_core/tree/node_records.hpp"

namespace qel_pieces::picker_detail {

namespace tree = qel_core::tree;

namespace {
// The picker template keeps the node it built as a plain id.
tree::KindNode<tree::kinds::Picker> picker_node(NodeId node)
{
    return tree::kind_node<tree::kinds::Picker>(node);
}
} // namespace

NodeId create_node(NodeId parent, std::vector<std::string> labels, uint64_t selected, bool enabled, PickerStyle style)
{
    tree::PickerProps props { std::move(labels), selected, uint8_t(enabled ? 1 : 0), style };
    return tree::build_kind_named<tree::kinds::Picker>(parent, props, leaf::layout_options());
}

void push_options(NodeId node, std::vector<std::string> labels)
{
    leaf::push(
        picker_node(node), tree::PickerValue { tree::PickerValue::Options { std::move(labels) } }, leaf::relayout_node);
}

void push_selected(NodeId node, uint64_t index, uint8_t relayout)
{
    leaf::push(picker_node(node), tree::PickerValue { tree::PickerValue::Selected { index } }, relayout);
}

// Passes relayout_none, where push_options passes relayout_node and push_selected leaves the
// choice to its caller.
void push_enabled(NodeId node, bool enabled)
{
    leaf::push(picker_node(node), tree::PickerValue { tree::PickerValue::Enabled { enabled } }, leaf::relayout_none);
}

std::optional<int64_t> reported_position(const tree::NodeEventValue& event)
{
    if (auto* selected = std::get_if<tree::event::SelectIndex>(&event))
        return int64_t(selected->index);
    // Other event kinds give nullopt, which keeps them distinct from a selection of index 0.
    return std::nullopt;
}

} // namespace qel_pieces::picker_detail
