// The recording tree for the kind tests, also keeping what the recording tree does not: the props records of the
// nodes the kinds create, each value pushed with its relayout byte, opacities, scroll requests and context-menu
// providers; realised nodes answer a native view.
#pragma once

#include "test_kinds.hpp"

#include "qel_base/panic.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/scroll_target.hpp"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_pieces::testing {

struct PushedValue {
    NodeId node;
    qel::ErasedBox value;
    uint8_t relayout { 0 };
};

class KindsTree final : public qel_core::testing::RecordingTree {
public:
    std::unordered_map<NodeId, qel_core::tree::ContainerProps> containers;
    std::unordered_map<NodeId, qel_core::tree::ImageProps> images;
    std::unordered_map<NodeId, qel_core::tree::ScrollProps> scrolls;
    std::unordered_map<NodeId, qel_core::tree::LabelProps> labels;
    std::vector<PushedValue> pushed;
    std::vector<std::pair<NodeId, double>> opacities;
    std::vector<std::pair<NodeId, qel_core::tree::ScrollTarget>> scrolled;
    std::vector<NodeId> tweaked;

    NodeId build_piece(std::string_view kind, qel::ErasedRef props, qel_core::tree::NodeLayoutRef layout,
        const qel_core::tree::LayoutParams& params, bool realise, bool layout_boundary,
        qel_core::tree::NodeKey owner) override
    {
        NodeId node
            = RecordingTree::build_piece(kind, props, std::move(layout), params, realise, layout_boundary, owner);
        namespace kinds = qel_core::tree::kinds;
        if (auto* container = qel_core::tree::kind_props<kinds::Container>(props))
            containers[node] = *container;
        if (auto* image = qel_core::tree::kind_props<kinds::Image>(props))
            images[node] = *image;
        if (auto* scroll = qel_core::tree::kind_props<kinds::Scroll>(props))
            scrolls[node] = *scroll;
        if (auto* label = qel_core::tree::kind_props<kinds::Label>(props))
            labels[node] = *label;
        return node;
    }
    void set_value(NodeId node, qel::ErasedBox value, uint8_t relayout) override
    {
        pushed.push_back({ node, std::move(value), relayout });
    }
    void animate_opacity(NodeId node, double opacity) override { opacities.emplace_back(node, opacity); }
    bool scroll_to(NodeId node, const qel_core::tree::ScrollTarget& target, bool) override
    {
        scrolled.emplace_back(node, target);
        return true;
    }
    void mark_tweaked(NodeId node) override { tweaked.push_back(node); }
    qel_core::tree::NativeHandle native_view(NodeId node) override
    {
        auto* n = this->node(node);
        return n && n->realised ? qel_core::tree::NativeHandle(std::make_shared<int>(0)) : nullptr;
    }

    // The values of one of the kind's value types pushed to a node, in order. A node of another kind fails the test
    // rather than reading as having none.
    template<qel_core::tree::NodeKind K, qel_core::tree::UpdateOf<K> T>
    std::vector<std::pair<T, uint8_t>> pushed_to(NodeId node) const
    {
        if (const auto* n = this->node(node); !n || n->kind != K::name) {
            std::string text = "kinds tree: node " + std::to_string(node.index) + " ("
                + (n ? std::string(n->kind) : std::string("gone")) + ") read as " + std::string(K::name);
            ADD_FAILURE() << text;
            qel::panic(text);
        }
        std::vector<std::pair<T, uint8_t>> out;
        for (const PushedValue& push : pushed) {
            if (push.node == node)
                if (const T* value = push.value.downcast<T>())
                    out.emplace_back(*value, push.relayout);
        }
        return out;
    }
};

// Runs the body on a fresh thread with the kinds tree installed, its root registered as the main window.
template<typename F> void with_kinds_tree(F&& body)
{
    qel_core::testing::run_fresh([&] {
        auto owned = std::make_unique<KindsTree>();
        KindsTree& tree = *owned;
        qel_core::tree::install_tree(std::move(owned));
        NodeId root = tree.add("test.root");
        tree.add_root(root, 800, 600);
        body(tree, root);
    });
}

template<typename L> const L* layout_as(const qel_core::testing::RecordedNode* node)
{
    return node ? dynamic_cast<const L*>(node->layout.get()) : nullptr;
}

// The kinds of the node's children, in order.
inline std::vector<std::string> child_kinds(qel_core::testing::RecordingTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (NodeId child : tree.node(node)->children)
        out.emplace_back(tree.node(child)->kind);
    return out;
}

// A piece whose build records the leaf's name and how many children its parent has at that moment.
struct WitnessPiece final : Piece {
    Log log;
    std::string name;
    WitnessPiece(Log log, std::string name)
        : log(std::move(log))
        , name(std::move(name))
    { }
    ~WitnessPiece() override
    {
        if (log)
            log->push_back("release " + name);
    }
    NodeId build(NodeId parent) && override
    {
        Log taken = std::move(log);
        taken->push_back(
            name + " under a parent with " + std::to_string(qel_core::tree::tree_child_count(parent)) + " children");
        TestLeaf props;
        props.name = name;
        return qel_core::tree::build_kind_named<TestLeafKind>(parent, props, {});
    }
};

inline PieceBox witness(Log log, std::string name)
{
    return std::make_unique<WitnessPiece>(std::move(log), std::move(name));
}

} // namespace qel_pieces::testing
