// The web-view piece's tests run on a fresh interface thread over a recording tree that also keeps a copy of every
// `WebProps` it was built with, with queued posters so the tests decide when tasks and timers run.
#pragma once

#include "qel_core/tree/access.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_piece_webview/channels.hpp"
#include "qel_piece_webview/commands.hpp"
#include "qel_piece_webview/web_props.hpp"
#include "qel_reactive/effect.hpp"

#include <memory>
#include <vector>

namespace qel_piece_webview::testing {

using qel_core::testing::RecordingTree;
using qel_core::tree::NodeId;

class WebRecordingTree final : public RecordingTree {
public:
    NodeId build_piece(std::string_view kind, qel::ErasedRef props, qel_core::tree::NodeLayoutRef layout,
        const qel_core::tree::LayoutParams& params, bool realise, bool layout_boundary,
        qel_core::tree::NodeKey owner) override
    {
        NodeId node
            = RecordingTree::build_piece(kind, props, std::move(layout), params, realise, layout_boundary, owner);
        if (auto* web = qel_core::tree::kind_props<WebViewKind>(props))
            built.emplace_back(node, *web);
        return node;
    }

    // The commands the node was sent, in order.
    std::vector<WebCommand> commands(NodeId node)
    {
        std::vector<WebCommand> out;
        if (const auto* recorded = this->node(node))
            for (const WebCommand* command : recorded->kind_values<WebViewKind, WebCommand>())
                out.push_back(*command);
        return out;
    }
    const WebProps& props_of(NodeId node) const
    {
        for (const auto& [id, props] : built)
            if (id == node)
                return props;
        throw std::runtime_error("no web props for the node");
    }

    std::vector<std::pair<NodeId, WebProps>> built;
};

// Runs the body on a fresh thread with the web recording tree installed and a root node to build under.
template<typename F> void with_web_tree(F&& body)
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::clear_queues();
    qel_core::testing::run_fresh([&] {
        auto owned = std::make_unique<WebRecordingTree>();
        WebRecordingTree& tree = *owned;
        qel_core::tree::install_tree(std::move(owned));
        NodeId root = tree.add("test.root");
        body(tree, root);
    });
    qel_core::testing::clear_queues();
}

// Runs posted tasks and due timers until nothing is queued.
inline void settle()
{
    while (qel_core::testing::drain_delayed_queue() + qel_core::testing::drain_main_queue() > 0) { }
}

inline void post_event(NodeId node, std::string_view channel, double number, std::string text)
{
    qel_core::testing::inject_event(node, ChannelEvent { std::move(text), channel, number });
}

} // namespace qel_piece_webview::testing
