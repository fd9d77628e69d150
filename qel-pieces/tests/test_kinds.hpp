// Small kinds, decorators and modifiers for the piece layer's tests: each records what happened to it in a shared
// log, so tests can check order, targets and release.
#pragma once

#include "qel_core/tree/typed_ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/drop_spec.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <unordered_map>

#include <memory>
#include <string>
#include <vector>

namespace qel_pieces::testing {

using Log = std::shared_ptr<std::vector<std::string>>;

inline Log new_log()
{
    return std::make_shared<std::vector<std::string>>();
}

inline std::string word(NodeId node)
{
    return std::to_string(node.index);
}

// Notes its release in the log when it is destroyed still holding something.
struct Releases {
    Log log;
    std::string name;
    Releases(Log log, std::string name)
        : log(std::move(log))
        , name(std::move(name))
    { }
    Releases(Releases&& other) noexcept
        : log(std::move(other.log))
        , name(std::move(other.name))
    { }
    Releases& operator=(Releases&&) = delete;
    ~Releases()
    {
        if (log)
            log->push_back("release " + name);
    }
};

// A leaf of kind "test.leaf"; `fail` stops its build after the node exists.
struct TestLeaf {
    std::string name { "leaf" };
    bool fail { false };
    std::shared_ptr<Releases> releases;
    // A layout-only node, without a native view.
    bool layout_only { false };
    static constexpr std::string_view qel_type_name = "TestLeaf";
};

struct TestLeafKind : qel_core::tree::KindShape<TestLeaf> {
    static constexpr std::string_view name = "test.leaf";
};

inline NodeId kind_build(TestLeaf props, NodeId parent)
{
    NodeId node = props.layout_only ? qel_core::tree::with_tree_op_layout(
                      parent, qel_core::tree::plain_layout(), qel_core::tree::LayoutParams {}, 0)
                                    : qel_core::tree::build_kind_named<TestLeafKind>(parent, props, {});
    if (props.fail)
        qel::panic("kind build failed");
    return node;
}

inline PieceRecord<TestLeaf> leaf(std::string name = "leaf")
{
    return piece_record(TestLeaf { std::move(name), false, nullptr, false });
}

struct LogModifier final : Modifier {
    Log log;
    std::string name;
    bool fail { false };
    LogModifier(Log log, std::string name, bool fail = false)
        : log(std::move(log))
        , name(std::move(name))
        , fail(fail)
    { }
    ~LogModifier() override
    {
        if (log)
            log->push_back("drop " + name);
    }
    void apply(NodeId node) && override
    {
        Log taken = std::move(log);
        taken->push_back(name + " on " + word(node));
        if (fail)
            qel::panic("modifier failed");
    }
};

// Adds a layout-only node unless `skip_inner`, in which case it builds a node of its own and never the inner piece.
struct LogDecorator final : Decorator {
    Log log;
    std::string name;
    bool fail_wrap { false };
    bool skip_inner { false };
    LogDecorator(Log log, std::string name, bool fail_wrap = false, bool skip_inner = false)
        : log(std::move(log))
        , name(std::move(name))
        , fail_wrap(fail_wrap)
        , skip_inner(skip_inner)
    { }
    ~LogDecorator() override
    {
        if (log)
            log->push_back("drop " + name);
    }
    PieceBox wrap(PieceBox inner) && override;
};

struct LogDecorated final : Piece {
    Log log;
    std::string name;
    bool skip_inner;
    PieceBox inner;
    LogDecorated(Log log, std::string name, bool skip_inner, PieceBox inner)
        : log(std::move(log))
        , name(std::move(name))
        , skip_inner(skip_inner)
        , inner(std::move(inner))
    { }
    NodeId build(NodeId parent) && override
    {
        NodeId node = qel_core::tree::with_tree_op_layout(
            parent, qel_core::tree::plain_layout(), qel_core::tree::LayoutParams {}, 0);
        log->push_back(name + " node " + word(node));
        if (!skip_inner)
            build_piece(std::move(inner), node);
        log->push_back(name + " done");
        return node;
    }
};

inline PieceBox LogDecorator::wrap(PieceBox inner) &&
{
    Log taken = std::move(log);
    taken->push_back("wrap " + name);
    if (fail_wrap)
        qel::panic("wrap failed");
    return std::make_unique<LogDecorated>(taken, name, skip_inner, std::move(inner));
}

template<typename P>
PieceRecord<P> with_decorator(
    PieceRecord<P> record, Log log, std::string name, bool fail_wrap = false, bool skip_inner = false)
{
    record.decorators.push_back(std::make_unique<LogDecorator>(std::move(log), std::move(name), fail_wrap, skip_inner));
    return record;
}

template<typename P> PieceRecord<P> with_content(PieceRecord<P> record, Log log, std::string name, bool fail = false)
{
    record.content_modifiers.push_back(std::make_unique<LogModifier>(std::move(log), std::move(name), fail));
    return record;
}

template<typename P> PieceRecord<P> with_outer(PieceRecord<P> record, Log log, std::string name)
{
    return std::move(record).outer_modifier(std::make_unique<LogModifier>(std::move(log), std::move(name)));
}

// The recording tree, also keeping what the piece layer hands it that the recording tree does not: container props,
// fixed context menus, drag sources and drop targets; and answering a native view for realised nodes.
class CapturingTree final : public qel_core::testing::RecordingTree {
public:
    std::unordered_map<NodeId, qel_core::tree::ContainerProps> containers;
    std::unordered_map<NodeId, std::vector<qel_core::tree::MenuEntry>> fixed_menus;
    std::unordered_map<NodeId, qel_core::tree::ContentProvider> drag_sources;
    std::unordered_map<NodeId, std::shared_ptr<qel_core::tree::DropSpec>> drop_targets;

    NodeId build_piece(std::string_view kind, qel::ErasedRef props, qel_core::tree::NodeLayoutRef layout,
        const qel_core::tree::LayoutParams& params, bool realise, bool layout_boundary,
        qel_core::tree::NodeKey owner) override
    {
        NodeId node
            = RecordingTree::build_piece(kind, props, std::move(layout), params, realise, layout_boundary, owner);
        if (auto* container = qel_core::tree::kind_props<qel_core::tree::kinds::Container>(props))
            containers[node] = *container;
        return node;
    }
    void set_context_menu(NodeId node, std::vector<qel_core::tree::MenuEntry> entries) override
    {
        fixed_menus[node] = std::move(entries);
    }
    void set_drag_source(NodeId node, qel_core::tree::ContentProvider provider) override
    {
        drag_sources[node] = std::move(provider);
    }
    void set_drop_target(NodeId node, std::shared_ptr<qel_core::tree::DropSpec> spec) override
    {
        drop_targets[node] = std::move(spec);
    }
    qel_core::tree::NativeHandle native_view(NodeId node) override
    {
        auto* n = this->node(node);
        return n && n->realised ? qel_core::tree::NativeHandle(std::make_shared<int>(0)) : nullptr;
    }
};

template<typename F> void with_capturing_tree(F&& body)
{
    qel_core::testing::run_fresh([&] {
        auto owned = std::make_unique<CapturingTree>();
        CapturingTree& tree = *owned;
        qel_core::tree::install_tree(std::move(owned));
        NodeId root = tree.add("test.root");
        body(tree, root);
    });
}

// Runs the body on a fresh thread with a recording tree and a root node; answers nothing, fails the test on a
// failure that escaped.
template<typename F> void with_recording_tree(F&& body)
{
    qel_core::testing::run_fresh([&] {
        qel_core::testing::RecordingTree& tree = qel_core::testing::install_recording_tree();
        NodeId root = tree.add("test.root");
        body(tree, root);
    });
}

// Sets the signal and runs the reactive turn the backend would run afterwards.
template<typename T, typename V> void set_and_flush(const qel_reactive::Signal<T>& signal, V value)
{
    signal.set(T(std::move(value)));
    qel_reactive::run_reactive_turn();
}

inline std::string panic_text(const std::function<void()>& body)
{
    try {
        body();
    } catch (const qel::Panic& panic) {
        return std::string(panic.text());
    }
    return "no panic";
}

} // namespace qel_pieces::testing
