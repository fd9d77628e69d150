// The tree the settings tests run on: the recording tree that opens windows when asked (logging the opens and
// raises) and a preference store in memory, on a fresh interface thread per test.
#pragma once

#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_part_preferences/typed.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_piece_settings::testing {

using qel_core::tree::NodeId;

class SettingsTree : public qel_core::testing::RecordingTree {
public:
    std::vector<std::string> log;
    std::unordered_map<NodeId, qel::ErasedBox> props;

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

    qel_core::tree::WindowOpened open_window(const qel_core::tree::WindowSpec& spec, uint8_t style) override
    {
        log.push_back("open " + spec.title + " style " + std::to_string(style));
        NodeId root = add("qel.window");
        add_root(root, 480, 640);
        return { qel_core::tree::WindowOpened::Kind::Opened, root };
    }
    void raise_window(NodeId) override { log.push_back("raise"); }
    void close_window(NodeId) override { log.push_back("close"); }
    size_t count(std::string_view prefix) const
    {
        size_t n = 0;
        for (const std::string& line : log)
            n += line.starts_with(prefix);
        return n;
    }
    // Every node of the kind, in creation order.
    std::vector<NodeId> nodes_of(std::string_view kind, NodeId from) const
    {
        std::vector<NodeId> out;
        collect(kind, from, out);
        return out;
    }

private:
    std::vector<std::function<void(NodeId, qel::ErasedRef)>> m_keepers;
    void collect(std::string_view kind, NodeId at, std::vector<NodeId>& out) const
    {
        const auto* n = node(at);
        if (!n)
            return;
        if (n->kind == kind)
            out.push_back(at);
        for (NodeId child : n->children)
            collect(kind, child, out);
    }
};

class MemoryStore final : public qel_part_preferences::PreferenceStore {
public:
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<std::string> get(std::string_view key) override
    {
        auto it = entries.find(key);
        return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool set(std::string_view key, std::string_view value) override
    {
        entries[std::string(key)] = std::string(value);
        return true;
    }
    void remove(std::string_view key) override { entries.erase(std::string(key)); }
};

struct SettingsWorld {
    SettingsTree* tree { nullptr };
    std::shared_ptr<MemoryStore> store;
    NodeId root {};
};

template<typename F> void run_settings(F&& body, std::map<std::string, std::string> stored = {})
{
    qel_core::testing::install_queue_posters();
    qel_core::testing::clear_queues();
    qel_core::testing::run_fresh([&] {
        auto owned = std::make_unique<SettingsTree>();
        SettingsWorld world;
        world.tree = owned.get();
        world.root = owned->add("qel.window");
        owned->add_root(world.root, 480, 640);
        qel_core::tree::install_tree(std::move(owned));
        world.store = std::make_shared<MemoryStore>();
        for (auto& [key, value] : stored)
            world.store->entries[key] = value;
        qel_part_preferences::install_preference_store(world.store);
        body(world);
        qel_part_preferences::install_preference_store(nullptr);
    });
}

// Runs the reactive turn the backend would run next.
inline void settle()
{
    qel_reactive::run_reactive_turn();
}

inline void send_named(NodeId node, std::string_view name, std::string value)
{
    qel_core::tree::deliver_native_event(node.word(), qel_core::tree::event::Named { std::move(value), name, 0 });
}

} // namespace qel_piece_settings::testing
