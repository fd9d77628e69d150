// Row hosts that drive a list node's adapter or a tree node's driver as a recycling native view does: a fixed number
// of hosts (row widgets) shows consecutive rows from a top row; a host moved to another row is unbound from the old
// one first, and every shown host is bound again when the view reloads. For tests and benchmarks over the recording
// tree; never linked into the application.
#pragma once

#include "qel_core_testing/recording_tree.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qel_core::testing {

// The hosts of one view: a fixed number of row widgets, each showing one row key or none.
class RecordedRowHosts {
public:
    // The row keys (item ids) the hosts show, in display order.
    std::vector<uint64_t> shown_keys() const;
    uint64_t top() const { return m_top; }
    // Bind calls made so far.
    uint64_t binds() const { return m_binds; }

protected:
    RecordedRowHosts(RecordingTree& tree, NodeId node, size_t hosts);
    // Shows `keys` from the first host on: a host moved off its row is unbound from that row first (`unbind` with the
    // old key), then every host given a row is bound to it (`bind` with the host's index, the key and its widget).
    void place(const std::vector<uint64_t>& keys, const std::function<void(uint64_t key)>& unbind,
        const std::function<void(size_t index, uint64_t key, const tree::NativeHandle& widget)>& bind);
    // How many rows the hosts can show.
    size_t capacity() const { return m_hosts.size(); }

    RecordingTree& m_tree;
    NodeId m_node;
    uint64_t m_top { 0 };

private:
    struct Host {
        tree::NativeHandle widget;
        std::optional<uint64_t> key;
    };
    std::vector<Host> m_hosts;
    uint64_t m_binds { 0 };
};

class RecordedListHosts : public RecordedRowHosts {
public:
    RecordedListHosts(RecordingTree& tree, NodeId list, size_t hosts)
        : RecordedRowHosts(tree, list, hosts)
    { }
    // Shows the display positions from `top` on (fewer when the list is shorter); reports the first visible row when
    // the list asks for it.
    void show(uint64_t top = 0);
    // What the native list does on rows changed: every host shows its position again.
    void reload() { show(m_top); }
};

class RecordedTreeHosts : public RecordedRowHosts {
public:
    RecordedTreeHosts(RecordingTree& tree, NodeId tree_node, size_t hosts)
        : RecordedRowHosts(tree, tree_node, hosts)
    { }
    // Shows the visible rows from `top` on: the roots and, below each row the widget keeps expanded, its children,
    // depth first.
    void show(uint64_t top = 0);
    void reload() { show(m_top); }
    // All visible rows of the outline, depth first, as the widget lists them.
    std::vector<uint64_t> visible_keys() const;
};

} // namespace qel_core::testing
