// The tree the leaf kinds' tests build on: the recording tree, also keeping a copy of each node's props record (for
// the kinds listed here), the relayout byte of every value pushed, the text entry settings, the drawings, and the drag
// sources and drop targets. Props and values are read back by kind, so a read of a node as another kind fails.
#pragma once

#include "qel_base/panic.hpp"
#include "qel_core/tree/drop_spec.hpp"
#include "qel_core/tree/node_kinds.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_pieces::leaf_testing {

using qel_core::tree::NodeId;

// A kind's one value type, for the kinds that take one.
template<typename Updates> struct SoleUpdate { };
template<typename V> struct SoleUpdate<qel_core::tree::TypeList<V>> {
    using type = V;
};

class LeafTree : public qel_core::testing::RecordingTree {
public:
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

    // Keeps a copy of the props of every node built as the kind.
    template<qel_core::tree::NodeKind K> void keep_props()
    {
        m_keepers[K::name] = [](qel::ErasedRef erased) -> std::optional<qel::ErasedBox> {
            if (const auto* typed = qel_core::tree::kind_props<K>(erased))
                return qel::ErasedBox::of<typename K::Props>(*typed);
            return std::nullopt;
        };
    }

    // The props the node was built with. A node of another kind, or of a kind whose props are not kept, fails the
    // test rather than reading as absent.
    template<qel_core::tree::NodeKind K> const typename K::Props* props_of(NodeId node) const
    {
        expect_kind(node, K::name);
        auto it = m_props.find(node);
        if (it == m_props.end())
            fail("the props of " + describe(node) + " are not kept");
        return it->second.template downcast<typename K::Props>();
    }

    // The values of one of the kind's value types the node was sent, in order; the type may be left out for a kind
    // that takes one. A node of another kind fails the test.
    template<qel_core::tree::NodeKind K, qel_core::tree::UpdateOf<K> V = typename SoleUpdate<typename K::Updates>::type>
    std::vector<V> values_of(NodeId node) const
    {
        expect_kind(node, K::name);
        std::vector<V> out;
        for (const V* value : this->node(node)->template kind_values<K, V>())
            out.push_back(*value);
        return out;
    }

    // The flags a flagged content's node was sent, in order. The content's kind is the caller's, whichever takes the
    // flag as a plain bool, so this one read is by type.
    std::vector<bool> flags_of(NodeId node) const
    {
        std::vector<bool> out;
        if (const auto* n = this->node(node))
            for (const qel::ErasedBox& value : n->values)
                if (const bool* flag = value.downcast<bool>())
                    out.push_back(*flag);
        return out;
    }

    // For walks over nodes of mixed kinds.
    template<qel_core::tree::NodeKind K> bool is_kind(NodeId node) const
    {
        const auto* n = this->node(node);
        return n && n->kind == K::name;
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
        if (auto keeper = m_keepers.find(kind); keeper != m_keepers.end()) {
            if (auto kept = keeper->second(erased))
                m_props[node] = std::move(*kept);
            else
                report(std::string(kind) + " built with props of another type");
        }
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
    std::string describe(NodeId node) const
    {
        const auto* n = this->node(node);
        return "node " + std::to_string(node.index) + (n ? " (" + std::string(n->kind) + ")" : " (gone)");
    }
    void expect_kind(NodeId node, std::string_view kind) const
    {
        const auto* n = this->node(node);
        if (!n || n->kind != kind)
            fail(describe(node) + " read as " + std::string(kind));
    }
    static void report(const std::string& text) { ADD_FAILURE() << "leaf tree: " << text; }
    // Reported as well as thrown, so a caller that contains the stop still fails.
    [[noreturn]] static void fail(const std::string& text)
    {
        report(text);
        qel::panic("leaf tree: " + text);
    }

    std::map<std::string_view, std::function<std::optional<qel::ErasedBox>(qel::ErasedRef)>> m_keepers;
    std::unordered_map<NodeId, qel::ErasedBox> m_props;
};

// Runs the body on a fresh interface thread with a leaf tree (keeping the props of the built-in leaf records) and a
// root node.
template<typename F> void with_leaf_tree(F&& body)
{
    qel_core::testing::run_fresh([&] {
        auto owned = std::make_unique<LeafTree>();
        LeafTree& tree = *owned;
        namespace t = qel_core::tree;
        tree.keep_props<t::kinds::Label>();
        tree.keep_props<t::kinds::Button>();
        tree.keep_props<t::kinds::Toggle>();
        tree.keep_props<t::kinds::Slider>();
        tree.keep_props<t::kinds::TextField>();
        tree.keep_props<t::kinds::Progress>();
        tree.keep_props<t::kinds::Picker>();
        tree.keep_props<t::kinds::Divider>();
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
