/*
 * Imitates a recycling native view by assigning a window of consecutive rows to a fixed set of
 * hosts. Showing a list or tree first collects the row keys from the top row on, up to the number
 * of hosts, then the shared placement step unbinds and binds host by host. Unbinding goes through
 * the tree, while binding goes to the list's adapter or the tree's driver. Reloading repeats this
 * from the stored top row.
 */
#include "qel_core_testing/recorded_hosts.hpp"

#include "qel_core/list.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree_driver.hpp"

#include <functional>

namespace qel_core::testing {

RecordedRowHosts::RecordedRowHosts(RecordingTree& tree, NodeId node, size_t hosts)
    : m_tree(tree)
    , m_node(node)
{
    for (size_t i = 0; i < hosts; ++i)
        m_hosts.push_back({ tree::NativeHandle(std::make_shared<int>(int(i))), std::nullopt });
}

void RecordedRowHosts::place(const std::vector<uint64_t>& keys, const std::function<void(uint64_t key)>& unbind,
    const std::function<void(size_t index, uint64_t key, const tree::NativeHandle& widget)>& bind)
{
    // With two hosts showing 1 and 2, placing only 5 unbinds 1 and binds 5 on the first host, then
    // unbinds 2 and leaves the second empty. A host keeping its key is bound again without an
    // unbind.
    for (size_t i = 0; i < m_hosts.size(); ++i) {
        Host& host = m_hosts[i];
        std::optional<uint64_t> key = i < keys.size() ? std::optional<uint64_t>(keys[i]) : std::nullopt;
        if (host.key && host.key != key)
            unbind(*host.key);
        host.key = key;
        if (key) {
            ++m_binds;
            bind(i, *key, host.widget);
        }
    }
}

std::vector<uint64_t> RecordedRowHosts::shown_keys() const
{
    std::vector<uint64_t> keys;
    for (const Host& host : m_hosts) {
        if (host.key)
            keys.push_back(*host.key);
    }
    return keys;
}

void RecordedListHosts::show(uint64_t top)
{
    m_top = top;
    std::shared_ptr<tree::ListSpec> spec = m_tree.list_spec(m_node);
    if (!spec || !spec->adapter)
        return;
    std::shared_ptr<list::ListAdapter> adapter = spec->adapter;
    uint64_t count = adapter->count();
    std::vector<uint64_t> keys;
    // With 10 rows, 4 hosts and top 8, this collects positions 8 and 9; the other two hosts end up
    // empty.
    for (uint64_t position = top; position < count && keys.size() < capacity(); ++position)
        keys.push_back(adapter->item_id(position));
    // Keys are consecutive from the top, so host i shows position top + i, which is what the
    // adapter binds by.
    place(
        keys,
        [&](uint64_t old) { tree::try_tree_access([&](tree::NativeTree& t) { t.list_unbind_cell(m_node, old); }); },
        [&](size_t i, uint64_t, const tree::NativeHandle& widget) { adapter->bind(top + i, widget); });
    if (adapter->first_visible && !keys.empty())
        (*adapter->first_visible)(top);
}

std::vector<uint64_t> RecordedTreeHosts::visible_keys() const
{
    std::vector<uint64_t> keys;
    std::shared_ptr<tree::TreeSpec> spec = m_tree.tree_spec(m_node);
    const RecordedTreeWidget* widget = m_tree.tree_widget(m_node);
    if (!spec || !spec->driver || !widget)
        return keys;
    const tree_driver::TreeDriver& driver = *spec->driver;
    // Bounded by the rows seen, so a parent cycle in the model cannot make the walk endless.
    std::function<void(tree_driver::ParentId, size_t)> walk = [&](tree_driver::ParentId parent, size_t depth) {
        uint64_t count = driver.child_count(parent);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t key = driver.child_id(parent, i);
            keys.push_back(key);
            // A key is listed before its children are walked: roots A and B, with A expanded over
            // C, give A, C, B. Expanded keys under a collapsed row stay hidden because the walk
            // never reaches them.
            if (widget->expanded.contains(key) && depth < 64)
                walk(key, depth + 1);
        }
    };
    walk(std::nullopt, 0);
    return keys;
}

void RecordedTreeHosts::show(uint64_t top)
{
    m_top = top;
    std::shared_ptr<tree::TreeSpec> spec = m_tree.tree_spec(m_node);
    if (!spec || !spec->driver)
        return;
    std::shared_ptr<tree_driver::TreeDriver> driver = spec->driver;
    // The outline is flattened anew on each call, so top indexes the rows visible under the
    // current expansion.
    std::vector<uint64_t> all = visible_keys();
    std::vector<uint64_t> keys;
    for (uint64_t i = top; i < all.size() && keys.size() < capacity(); ++i)
        keys.push_back(all[i]);
    place(
        keys,
        [&](uint64_t old) {
            tree::try_tree_access([&](tree::NativeTree& t) { t.tree_view_unbind_cell(m_node, old); });
        },
        [&](size_t, uint64_t key, const tree::NativeHandle& widget) { driver->bind(key, widget); });
}

} // namespace qel_core::testing
