#include "qel_core_testing/recorded_hosts.hpp"

#include "qel_core/list.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree_driver.hpp"

#include <functional>

namespace qel_core::testing {

namespace {

template<typename Host, typename Unbind, typename Bind>
void place_hosts(std::vector<Host>& hosts, const std::vector<uint64_t>& keys, Unbind unbind, Bind bind)
{
    for (size_t i = 0; i < hosts.size(); ++i) {
        Host& host = hosts[i];
        std::optional<uint64_t> key = i < keys.size() ? std::optional<uint64_t>(keys[i]) : std::nullopt;
        if (host.key && host.key != key)
            unbind(*host.key);
        host.key = key;
        if (key)
            bind(i, *key, host.widget);
    }
}

} // namespace

RecordedListHosts::RecordedListHosts(RecordingTree& tree, NodeId list, size_t hosts)
    : m_tree(tree)
    , m_list(list)
{
    for (size_t i = 0; i < hosts; ++i)
        m_hosts.push_back({ std::make_shared<int>(int(i)), std::nullopt });
}

void RecordedListHosts::show(uint64_t top)
{
    m_top = top;
    std::shared_ptr<tree::ListSpec> spec = m_tree.list_spec(m_list);
    if (!spec || !spec->adapter)
        return;
    std::shared_ptr<list::ListAdapter> adapter = spec->adapter;
    uint64_t count = adapter->count();
    std::vector<uint64_t> keys;
    for (uint64_t position = top; position < count && keys.size() < m_hosts.size(); ++position)
        keys.push_back(adapter->item_id(position));
    place_hosts(
        m_hosts, keys,
        [&](uint64_t old) {
            tree::try_tree_access([&](tree::NativeTree& t) { t.list_unbind_cell(m_list, old); });
        },
        [&](size_t i, uint64_t, const std::shared_ptr<int>& widget) {
            ++m_binds;
            adapter->bind(top + i, widget);
        });
    if (adapter->first_visible && !keys.empty())
        (*adapter->first_visible)(top);
}

std::vector<uint64_t> RecordedListHosts::shown_keys() const
{
    std::vector<uint64_t> keys;
    for (const Host& host : m_hosts) {
        if (host.key)
            keys.push_back(*host.key);
    }
    return keys;
}

RecordedTreeHosts::RecordedTreeHosts(RecordingTree& tree, NodeId tree_node, size_t hosts)
    : m_tree(tree)
    , m_node(tree_node)
{
    for (size_t i = 0; i < hosts; ++i)
        m_hosts.push_back({ std::make_shared<int>(int(i)), std::nullopt });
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
    std::vector<uint64_t> all = visible_keys();
    std::vector<uint64_t> keys;
    for (uint64_t i = top; i < all.size() && keys.size() < m_hosts.size(); ++i)
        keys.push_back(all[i]);
    place_hosts(
        m_hosts, keys,
        [&](uint64_t old) {
            tree::try_tree_access([&](tree::NativeTree& t) { t.tree_view_unbind_cell(m_node, old); });
        },
        [&](size_t, uint64_t key, const std::shared_ptr<int>& widget) {
            ++m_binds;
            driver->bind(key, widget);
        });
}

std::vector<uint64_t> RecordedTreeHosts::shown_keys() const
{
    std::vector<uint64_t> keys;
    for (const Host& host : m_hosts) {
        if (host.key)
            keys.push_back(*host.key);
    }
    return keys;
}

} // namespace qel_core::testing
