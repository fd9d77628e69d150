// The tree the leaf kinds' tests build on: the recording tree, also keeping a copy of each node's props record (for
// the record types listed here), the relayout byte of every value pushed, the text entry settings, the drawings, and
// the drag sources and drop targets.
#pragma once

#include "qel_core/tree/drop_spec.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_pieces::leaf_testing {

using qel_core::tree::NodeId;

class LeafTree : public qel_core::testing::RecordingTree {
public:
    std::unordered_map<NodeId, qel::ErasedBox> props;
    // Every value pushed, with its relayout byte, in order.
    std::vector<std::pair<NodeId, uint8_t>> pushes;
    std::unordered_map<NodeId, std::vector<qel_core::tree::TextEntrySettings>> entry_settings;
    std::unordered_map<NodeId, std::vector<std::shared_ptr<qel_core::tree::DrawingCommands>>> drawings;
    std::vector<std::pair<NodeId, qel_core::tree::MenuFn>> button_menus;
    std::vector<NodeId> invalidated;
    std::unordered_map<NodeId, std::vector<double>> opacities;
    // Option sheets presented, in order; each answers its position counted from 1.
    std::vector<qel_core::tree::ShareSheet> sheets;
    std::unordered_map<NodeId, qel_core::tree::ContentProvider> drag_sources;
    std::unordered_map<NodeId, std::shared_ptr<qel_core::tree::DropSpec>> drop_targets;
    // The last visibility each node was given.
    std::unordered_map<NodeId, bool> visibility;

    // Keeps a copy of the props of nodes whose props have this type.
    template<typename T> void keep_props()
    {
        m_keepers.push_back([this](NodeId node, qel::ErasedRef erased) {
            if (T* typed = erased.downcast<T>())
                props[node] = qel::ErasedBox::of<T>(*typed);
        });
    }

    template<typename T> const T* props_of(NodeId node) const
    {
        auto it = props.find(node);
        return it == props.end() ? nullptr : it->second.downcast<T>();
    }

    // The values of type T pushed onto the node, in order.
    template<typename T> std::vector<T> values_of(NodeId node) const
    {
        std::vector<T> out;
        if (const auto* n = this->node(node))
            for (const qel::ErasedBox& value : n->values)
                if (const T* typed = value.downcast<T>())
                    out.push_back(*typed);
        return out;
    }

    std::vector<uint8_t> relayouts_of(NodeId node) const
    {
        std::vector<uint8_t> out;
        for (const auto& [target, relayout] : pushes)
            if (target == node)
                out.push_back(relayout);
        return out;
    }

    NodeId build_piece(std::string_view kind, qel::ErasedRef erased, qel_core::tree::NodeLayoutRef layout,
        const qel_core::tree::LayoutParams& params, bool realise, bool layout_boundary,
        qel_core::tree::NodeKey owner) override
    {
        NodeId node
            = RecordingTree::build_piece(kind, erased, std::move(layout), params, realise, layout_boundary, owner);
        for (auto& keep : m_keepers)
            keep(node, erased);
        return node;
    }
    void set_value(NodeId node, qel::ErasedBox value, uint8_t relayout) override
    {
        if (contains(node))
            pushes.emplace_back(node, relayout);
        RecordingTree::set_value(node, std::move(value), relayout);
    }
    void configure_text_entry(NodeId node, const qel_core::tree::TextEntrySettings& settings) override
    {
        entry_settings[node].push_back(settings);
    }
    void set_drawing(NodeId node, std::shared_ptr<qel_core::tree::DrawingCommands> drawing) override
    {
        drawings[node].push_back(std::move(drawing));
    }
    void set_button_menu(NodeId node, qel_core::tree::MenuFn menu) override
    {
        button_menus.emplace_back(node, menu);
        RecordingTree::set_button_menu(node, std::move(menu));
    }
    void set_drag_source(NodeId node, qel_core::tree::ContentProvider provider) override
    {
        drag_sources[node] = std::move(provider);
    }
    void set_drop_target(NodeId node, std::shared_ptr<qel_core::tree::DropSpec> spec) override
    {
        drop_targets[node] = std::move(spec);
    }
    void animate_opacity(NodeId node, double opacity) override { opacities[node].push_back(opacity); }
    void set_visible(NodeId node, bool visible) override { visibility[node] = visible; }
    uint32_t present_share_sheet(qel_core::tree::ShareSheet sheet, NodeId) override
    {
        sheets.push_back(std::move(sheet));
        return uint32_t(sheets.size());
    }
    void invalidate(NodeId node) override
    {
        invalidated.push_back(node);
        RecordingTree::invalidate(node);
    }

private:
    std::vector<std::function<void(NodeId, qel::ErasedRef)>> m_keepers;
};

// Runs the body on a fresh interface thread with a leaf tree (keeping the props of the built-in leaf records) and a
// root node.
template<typename F> void with_leaf_tree(F&& body)
{
    qel_core::testing::run_fresh([&] {
        auto owned = std::make_unique<LeafTree>();
        LeafTree& tree = *owned;
        namespace t = qel_core::tree;
        tree.keep_props<t::LabelProps>();
        tree.keep_props<t::ButtonProps>();
        tree.keep_props<t::ToggleProps>();
        tree.keep_props<t::SliderProps>();
        tree.keep_props<t::TextFieldProps>();
        tree.keep_props<t::ProgressProps>();
        tree.keep_props<t::PickerProps>();
        tree.keep_props<t::DividerProps>();
        t::install_tree(std::move(owned));
        NodeId root = tree.add("test.root");
        body(tree, root);
    });
}

// The text of the stop the body ran into, or "no panic".
inline std::string stop_text(const std::function<void()>& body)
{
    try {
        body();
    } catch (const qel::Panic& panic) {
        return std::string(panic.text());
    }
    return "no panic";
}

// Writes the signal and runs the turn the backend would run next.
template<typename T, typename V> void write_and_flush(const qel_reactive::Signal<T>& signal, V value)
{
    signal.set(T(std::move(value)));
    qel_reactive::run_reactive_turn();
}

} // namespace qel_pieces::leaf_testing
