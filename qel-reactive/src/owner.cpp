#include "qel_reactive/owner.hpp"

#include <algorithm>

namespace qel_reactive {

NodeKey root_owner()
{
    RuntimeCell& cell = runtime_tls_app();
    if (cell.is_borrowed())
        qel::panic("already borrowed");
    return cell.unguarded().root_owner;
}

NodeKey current_owner()
{
    RuntimeCell& cell = runtime_tls_app();
    if (cell.is_borrowed())
        qel::panic("already borrowed");
    return cell.unguarded().current_owner;
}

void restore_current_owner(NodeKey owner)
{
    auto rt = runtime_tls_app().borrow_mut();
    rt->current_owner = owner;
}

namespace {

NodeKey insert_owner(Runtime& rt, NodeKey parent)
{
    Owner owner;
    owner.parent = parent;
    Owner* live_parent = rt.owners.get(parent);
    owner.depth = live_parent ? live_parent->depth + 1 : 1;
    if (live_parent)
        owner.child_index = uint32_t(live_parent->children.size());
    NodeKey key = rt.owners.insert(std::move(owner));
    if (Owner* p = rt.owners.get(parent))
        p->children.push_back(key);
    return key;
}

// Takes the owner out of its parent's children by moving the last child into its place.
void unlink_from_parent(Runtime& rt, NodeKey key, const Owner& owner)
{
    Owner* parent = rt.owners.get(owner.parent);
    if (!parent)
        return;
    std::vector<NodeKey>& children = parent->children;
    uint32_t at = owner.child_index;
    // Not listed there when the parent has already let go of its list (it is being disposed itself).
    if (at >= children.size() || children[at] != key)
        return;
    NodeKey moved = children.back();
    children[at] = moved;
    children.pop_back();
    if (Owner* shifted = rt.owners.get(moved))
        shifted->child_index = at;
}

// Whether a disposed owner leaves its parent's children list: only the top of a disposed subtree does, since its
// descendants go together with the lists that hold them.
enum class ParentList : uint8_t {
    Leave,
    GoesToo,
};

struct Disposed {
    std::vector<Callback> node_cleanups;
    std::vector<Callback> owner_cleanups;
    std::vector<ValueCellRef> values;
    std::vector<EffectBodyRef> bodies;
};

// Removes one owner whose children are already gone: its slot, then its nodes with their links.
void remove_owner_locked(Runtime& rt, NodeKey key, ParentList parent_list, Disposed& out)
{
    std::optional<Owner> removed = rt.owners.remove(key);
    if (parent_list == ParentList::Leave)
        unlink_from_parent(rt, key, *removed);
    for (NodeKey node_key : removed->nodes) {
        ReactiveNode* node = rt.nodes.get(node_key);
        if (!node)
            continue;
        for (const NodeLink& link : node->sources) {
            if (ReactiveNode* source = rt.nodes.get(link.key))
                remove_subscriber_at(rt, *source, link.back);
        }
        node->sources.clear();
        if (node->cleanups) {
            for (Callback& cleanup : *node->cleanups)
                out.node_cleanups.push_back(std::move(cleanup));
            node->cleanups->clear();
        }
        for (const NodeLink& link : node->subscribers) {
            if (ReactiveNode* reader = rt.nodes.get(link.key))
                remove_source_entry(rt, *reader, link.back);
        }
        node->subscribers.clear();
        std::optional<ReactiveNode> gone = rt.nodes.remove(node_key);
        refresh_tracking_node(rt);
        if (gone->value)
            out.values.push_back(std::move(gone->value));
        if (gone->effect)
            out.bodies.push_back(std::move(gone->effect));
    }
    removed->contexts.clear();
    out.owner_cleanups = std::move(removed->cleanups);
}

// Disposes the owner's subtree, children first (deepest first), then the owner itself. The children leave with
// their parent, so the parent hands over its whole list instead of unlinking them one by one; only the top of the
// subtree is unlinked from its own parent.
void dispose_subtree(RuntimeCell& cell, NodeKey owner, ParentList parent_list)
{
    // Children that cleanups create meanwhile are taken in a further round.
    for (;;) {
        std::vector<NodeKey> children;
        {
            auto rt = cell.borrow_mut();
            Owner* target = rt->owners.get(owner);
            if (!target)
                return;
            if (target->children.empty())
                break;
            children.swap(target->children);
        }
        for (NodeKey child : children)
            dispose_subtree(cell, child, ParentList::GoesToo);
    }

    Disposed disposed;
    {
        auto rt = cell.borrow_mut();
        // A child's cleanup may already have disposed this owner.
        if (!rt->owners.contains(owner))
            return;
        remove_owner_locked(*rt, owner, parent_list, disposed);
    }
    // Values and bodies go after the borrow ends, so a destructor that reaches the runtime does not meet it held.
    disposed.values.clear();
    disposed.bodies.clear();
    for (Callback& cleanup : disposed.node_cleanups)
        cleanup();
    for (Callback& cleanup : disposed.owner_cleanups)
        cleanup();
}

} // namespace

NodeKey create_root_owner()
{
    auto rt = runtime_tls_app().borrow_mut();
    Owner owner;
    owner.parent = null_key;
    return rt->owners.insert(std::move(owner));
}

NodeKey insert_child_owner(NodeKey parent)
{
    auto rt = runtime_tls_app().borrow_mut();
    return insert_owner(*rt, parent);
}

NodeKey create_child_owner()
{
    auto rt = runtime_tls_app().borrow_mut();
    return insert_owner(*rt, rt->current_owner);
}

NodeKey create_owner_under(NodeKey parent)
{
    return insert_child_owner(parent);
}

NodeKey create_child_owner_of(NodeKey owner)
{
    return with_owner(owner, [] { return create_child_owner(); });
}

bool owner_is_alive(NodeKey owner)
{
    auto rt = runtime_tls_app().borrow_mut();
    return rt->owners.contains(owner);
}

void add_owner_cleanup(NodeKey owner, Callback cleanup)
{
    auto rt = runtime_tls_app().borrow_mut();
    if (Owner* target = rt->owners.get(owner))
        target->cleanups.push_back(std::move(cleanup));
}

void context_provide_erased(NodeKey owner, qel::TypeId key, qel::ErasedBox value)
{
    auto rt = runtime_tls_app().borrow_mut();
    Owner* target = rt->owners.get(owner);
    if (!target)
        return;
    for (ContextEntry& entry : target->contexts) {
        if (entry.type == key) {
            entry.value = std::move(value);
            return;
        }
    }
    target->contexts.push_back({ key, std::move(value) });
}

std::optional<qel::ErasedBox> context_lookup_erased(
    NodeKey start, qel::TypeId key, qel::ErasedBox (*clone)(const qel::ErasedBox&))
{
    auto rt = runtime_tls_app().borrow_mut();
    NodeKey at = start;
    while (const Owner* owner = rt->owners.get(at)) {
        for (const ContextEntry& entry : owner->contexts) {
            if (entry.type != key)
                continue;
            if (entry.value.type() != key)
                return std::nullopt;
            return clone(entry.value);
        }
        at = owner->parent;
    }
    return std::nullopt;
}

void dispose_owner(NodeKey owner)
{
    dispose_subtree(runtime_tls_app(), owner, ParentList::Leave);
}

} // namespace qel_reactive
