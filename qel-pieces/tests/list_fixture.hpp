// The tree the list and tree kinds' tests build on: the recording tree, also keeping the props of every list and
// tree node, with helpers for rows made of an id and a title.
#pragma once

#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_core_testing/recorded_hosts.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/row_model.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/runtime.hpp"
#include "qel_reactive/signal.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel_pieces::list_testing {

using qel_core::tree::NodeId;

class ListsTree final : public qel_core::testing::RecordingTree {
public:
    std::unordered_map<NodeId, qel_core::tree::ListNodeProps> list_props;
    std::unordered_map<NodeId, qel_core::tree::TreeNodeProps> tree_props;
    std::unordered_map<NodeId, std::string> label_texts;

    NodeId build_piece(std::string_view kind, qel::ErasedRef props, qel_core::tree::NodeLayoutRef layout,
        const qel_core::tree::LayoutParams& params, bool realise, bool layout_boundary,
        qel_core::tree::NodeKey owner) override
    {
        NodeId node
            = RecordingTree::build_piece(kind, props, std::move(layout), params, realise, layout_boundary, owner);
        namespace kinds = qel_core::tree::kinds;
        if (auto* list = qel_core::tree::kind_props<kinds::List>(props))
            list_props[node] = *list;
        if (auto* tree = qel_core::tree::kind_props<kinds::TreeView>(props))
            tree_props[node] = *tree;
        if (auto* label = qel_core::tree::kind_props<kinds::Label>(props))
            label_texts[node] = label->text;
        return node;
    }

    // The text a label shows now: the last text pushed, else the one it was built with.
    std::string label_text(NodeId label) const
    {
        std::string text = label_texts.contains(label) ? label_texts.at(label) : std::string();
        if (const auto* n = node(label)) {
            for (const auto* update : n->kind_values<qel_core::tree::kinds::Label, qel_core::tree::LabelValue>())
                if (const auto* pushed = std::get_if<qel_core::tree::LabelValue::Text>(&update->change))
                    text = pushed->text;
        }
        return text;
    }

    // The nodes of the subtree, depth first, the node itself first.
    std::vector<NodeId> subtree(NodeId top) const
    {
        std::vector<NodeId> found;
        std::vector<NodeId> stack { top };
        while (!stack.empty()) {
            NodeId id = stack.back();
            stack.pop_back();
            const auto* n = node(id);
            if (!n)
                continue;
            found.push_back(id);
            for (auto child = n->children.rbegin(); child != n->children.rend(); ++child)
                stack.push_back(*child);
        }
        return found;
    }

    std::vector<NodeId> kinds_under(NodeId top, std::string_view kind) const
    {
        std::vector<NodeId> found;
        for (NodeId id : subtree(top)) {
            if (node(id)->kind == kind)
                found.push_back(id);
        }
        return found;
    }

    std::optional<NodeId> gesture_under(NodeId top, qel_core::tree::GestureKind kind) const
    {
        for (NodeId id : subtree(top)) {
            if (node(id)->gestures.contains(kind))
                return id;
        }
        return std::nullopt;
    }

    // The list commands sent so far that start with the word.
    std::vector<std::string> commands(std::string_view word) const
    {
        std::vector<std::string> found;
        for (const std::string& command : services.list_commands) {
            if (command.starts_with(std::string(word) + " "))
                found.push_back(command);
        }
        return found;
    }
};

// Installs the tree with a root of 400 wide and the queue posters; answers the tree and the root.
inline std::pair<ListsTree&, NodeId> install_lists_tree()
{
    auto owned = std::make_unique<ListsTree>();
    ListsTree& tree = *owned;
    qel_core::tree::install_tree(std::move(owned));
    qel_core::testing::install_queue_posters();
    qel_core::testing::clear_queues();
    NodeId root = tree.add("qel.root");
    tree.set_frame(root, { 0, 0, 400, 600 });
    qel_core::tree::with_tree([&](qel_core::tree::NativeTree& t) { t.add_root(root, 400, 600); });
    tree.clear_calls();
    return { tree, root };
}

struct Item {
    std::string id;
    std::string title;
    friend bool operator==(const Item&, const Item&) = default;
};

inline std::vector<Item> items(std::initializer_list<const char*> ids)
{
    std::vector<Item> out;
    for (const char* id : ids)
        out.push_back({ id, std::string("title ") + id });
    return out;
}

// The row key of a row with this id, as the list and tree kinds derive it.
inline uint64_t key_of(std::string_view id)
{
    return row_key(std::string(id));
}

// The node's id word, as the recording tree writes it in its command lines.
inline std::string word_of(NodeId node)
{
    return std::to_string(node.word());
}

// The reactive owners alive on this thread.
inline uint32_t live_owners()
{
    return qel_reactive::runtime_tls_app().borrow()->owners.size();
}

// A row piece: a "test.row" node whose id follows the row's text ("row:" and the text) through an effect that logs
// every text it shows, so tests see which rows were built and which re-ran.
struct ProbeLog {
    std::vector<std::string> runs;
};

template<typename Row, typename Key> struct RowProbe {
    RowState<Row, Key> state;
    std::shared_ptr<ProbeLog> log;
    std::function<std::string(const Row&)> text;
};

struct TestRowKind : qel_core::tree::KindShape<qel_core::tree::EmptyProps> {
    static constexpr std::string_view name = "test.row";
};

template<typename Row, typename Key> NodeId kind_build(RowProbe<Row, Key> probe, NodeId parent)
{
    NodeId node = qel_core::tree::build_kind_named<TestRowKind>(parent, {}, {});
    qel_reactive::create_effect([probe, node] {
        std::string text = probe.text(probe.state.row.get());
        probe.log->runs.push_back(text);
        qel_reactive::untrack([&] { qel_core::tree::tree_set_node_id(node, "row:" + text); });
    });
    return node;
}

// A row builder of probes over `Item` rows, showing the row's title.
template<typename Key> auto item_probe_builder(std::shared_ptr<ProbeLog> log)
{
    return [log](const RowState<Item, Key>& state) -> PieceBox {
        return box_record(
            piece_record(RowProbe<Item, Key> { state, log, [](const Item& item) { return item.title; } }));
    };
}

} // namespace qel_pieces::list_testing
