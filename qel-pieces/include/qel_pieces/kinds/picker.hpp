// The picker ("qel.picker"): one of a list of options, each a key and a label, bound both ways to a signal holding
// the selected key. The widget knows only labels and positions; the piece keeps the keys of the latest options beside
// the node and translates in both directions. A key that is not among the options never moves the widget's
// selection, and a reported position outside the options is ignored. Options may be fixed or computed; a change of
// labels is pushed (with layout) and the selection pushed again, a change of keys alone only replaces the keys. The
// picker is enabled while its enabled source holds and it has at least one option.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_reactive/watch.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_pieces {

template<typename K> struct PickerOption {
    K key;
    std::string label;
};

template<typename K> using PickerOptions = std::vector<PickerOption<K>>;
template<typename K> using PickerOptionSource = std::variant<PickerOptions<K>, qel::SharedFn<PickerOptions<K>()>>;

using qel_core::tree::PickerStyle;

template<typename K> struct PickerProps {
    PickerOptionSource<K> options;
    qel_reactive::Signal<K> selection;
    FlagSource enabled = FlagSource::fixed(true);
    PickerStyle style { PickerStyle::DropDown };
};

template<typename K>
PieceRecord<PickerProps<K>> picker(
    PickerOptionSource<K> options, qel_reactive::Signal<K> selection, PickerStyle style = PickerStyle::DropDown)
{
    return piece_record(PickerProps<K> { std::move(options), selection, FlagSource::fixed(true), style });
}

namespace picker_detail {

// The node side, shared by every key type.
NodeId create_node(NodeId parent, std::vector<std::string> labels, uint64_t selected, bool enabled, PickerStyle style);
void push_options(NodeId node, std::vector<std::string> labels);
void push_selected(NodeId node, uint64_t index, uint8_t relayout);
void push_enabled(NodeId node, bool enabled);
// The reported position, when the event is a selection.
std::optional<int64_t> reported_position(const qel_core::tree::NodeEventValue& event);

template<typename K> struct Evaluated {
    std::vector<K> keys;
    std::vector<std::string> labels;
};

// In the caller's tracking scope.
template<typename K> Evaluated<K> evaluate(const PickerOptionSource<K>& source)
{
    Evaluated<K> out;
    auto split = [&](const PickerOptions<K>& options) {
        for (const PickerOption<K>& option : options) {
            out.keys.push_back(option.key);
            out.labels.push_back(option.label);
        }
    };
    if (auto* fixed = std::get_if<0>(&source))
        split(*fixed);
    else
        split(std::get<1>(source)());
    return out;
}

template<typename K> std::optional<uint64_t> position_of(const std::vector<K>& keys, const K& key)
{
    auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end())
        return std::nullopt;
    return uint64_t(found - keys.begin());
}

} // namespace picker_detail

template<typename K> NodeId picker_build(PickerProps<K> props, NodeId parent)
{
    using namespace picker_detail;
    using Keys = std::shared_ptr<qel::BorrowCell<std::vector<K>>>;
    Evaluated<K> now = qel_reactive::untrack([&] { return evaluate(props.options); });
    Keys keys = std::make_shared<qel::BorrowCell<std::vector<K>>>(now.keys);
    uint64_t index = position_of(now.keys, props.selection.get_untracked()).value_or(0);
    bool enabled = props.enabled.get_untracked() && !now.labels.empty();
    NodeId node = create_node(parent, now.labels, index, enabled, props.style);
    // Picking from a drop-down changes the label it shows, and with it the widget's width.
    uint8_t selection_relayout = props.style == PickerStyle::DropDown ? 1 : 0;

    // Only the enabled source subscribes: a change of the options alone does not run it.
    qel_reactive::watch_from(
        std::optional<bool>(enabled),
        [keys, source = props.enabled] { return source.get() && !keys->borrow()->empty(); },
        [node](bool next) { push_enabled(node, next); });

    // The position the widget shows as far as the effects know: what they pushed last, or what the user picked
    // there, so that the user's own choice is not pushed back.
    auto shown = std::make_shared<qel::BorrowCell<std::optional<uint64_t>>>(index);
    // The keys are replaced on every run, also when the labels are equal and nothing is pushed.
    qel_reactive::watch_from(
        std::optional<std::vector<std::string>>(now.labels),
        [keys, source = std::move(props.options)] {
            Evaluated<K> next = evaluate(source);
            *keys->borrow_mut() = std::move(next.keys);
            return std::move(next.labels);
        },
        [node, keys, shown, selection = props.selection, selection_relayout](const std::vector<std::string>& labels) {
            push_options(node, labels);
            if (std::optional<uint64_t> at = position_of(*keys->borrow(), selection.get_untracked())) {
                push_selected(node, *at, selection_relayout);
                *shown->borrow_mut() = at;
            }
        });

    qel_reactive::create_effect(
        [node, keys, shown, selection = props.selection, selection_relayout] {
            K key = selection.get();
            std::optional<uint64_t> at = position_of(*keys->borrow(), key);
            if (*shown->borrow() == at)
                return;
            if (at)
                qel_reactive::untrack([&] { push_selected(node, *at, selection_relayout); });
            *shown->borrow_mut() = at;
        },
        0);

    attach_node_handler(node, [keys, shown, selection = props.selection](qel_core::tree::NodeEventValue& payload) {
        std::optional<int64_t> position = reported_position(payload);
        if (!position || *position < 0)
            return;
        std::optional<K> key;
        {
            auto current = keys->borrow();
            if (uint64_t(*position) < current->size())
                key = (*current)[size_t(*position)];
        }
        if (!key)
            return;
        *shown->borrow_mut() = uint64_t(*position);
        selection.set(std::move(*key));
    });
    return node;
}

template<typename K> NodeId kind_build(PickerProps<K> props, NodeId parent)
{
    return picker_build(std::move(props), parent);
}

} // namespace qel_pieces
