// The tree the settings tests run on: the leaf kinds' recording tree that also opens windows when asked, and a
// preference store in memory, on a fresh interface thread per test.
#pragma once

#include "leaf_fixture.hpp"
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

// The leaf kinds' recording tree (props kept by kind, pushed values), which also opens windows when asked, logging
// the opens and raises.
class SettingsTree : public qel_pieces::leaf_testing::LeafTree {
public:
    std::vector<std::string> log;

    qel_core::tree::WindowOpened open_window(
        const qel_core::tree::WindowSpec& spec, qel_core::tree::WindowStyle style) override
    {
        log.push_back("open " + spec.title + " style " + std::to_string(uint8_t(style)));
        NodeId root = add("qel.window");
        add_root(root, 480, 640);
        return { qel_core::tree::WindowOpened::Kind::Opened, root };
    }
    // Realised nodes have a widget, so requests to it (the destructive style) reach them as values.
    qel_core::tree::NativeHandle native_view(NodeId node) override
    {
        const auto* n = this->node(node);
        return n && n->realised ? qel_core::tree::NativeHandle(std::make_shared<int>(0)) : nullptr;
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
    // Whether the node or one below it carries the id.
    bool holds_id(NodeId from, std::string_view id) const
    {
        const auto* n = this->node(from);
        if (!n)
            return false;
        if (n->id == id)
            return true;
        for (NodeId child : n->children)
            if (holds_id(child, id))
                return true;
        return false;
    }
    // Every node of the kind, in creation order.
    std::vector<NodeId> nodes_of(std::string_view kind, NodeId from) const
    {
        std::vector<NodeId> out;
        collect(kind, from, out);
        return out;
    }

private:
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
