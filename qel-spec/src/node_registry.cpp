/*
 * Keeps per-thread records of which nodes take navigation keys, which are text inputs, and which
 * hooks run at window teardown. A node marked on one thread is unknown on the others. Marks last
 * until forget_node is called with the id, so an id that is reused without that call still counts
 * as marked.
 */
#include "qel_spec/node_registry.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/thread_slot.hpp"

#include <cstdlib>
#include <memory>
#include <unordered_set>
#include <vector>

namespace qel_spec {

namespace {

struct NodeRegistries {
    qel::BorrowCell<std::unordered_set<NodeId>> key_nodes;
    qel::BorrowCell<std::unordered_set<NodeId>> text_input_nodes;
    qel::BorrowCell<std::vector<WindowTeardownHook>> teardown_hooks;
};

thread_local qel::ThreadSlot<std::unique_ptr<NodeRegistries>> t_registries;

NodeRegistries& registries()
{
    // get_or_init gives null once the thread's slot is gone, and the panic stops a late caller
    // from dereferencing it.
    auto* slot = t_registries.get_or_init([] { return std::make_unique<NodeRegistries>(); });
    if (!slot)
        qel::panic("qel_spec node registries: accessed after this thread's state was destroyed");
    return **slot;
}

} // namespace

void mark_key_node(NodeId id)
{
    registries().key_nodes.borrow_mut()->insert(id);
}

bool is_key_node(NodeId id)
{
    return registries().key_nodes.borrow()->contains(id);
}

void mark_text_input_node(NodeId id)
{
    registries().text_input_nodes.borrow_mut()->insert(id);
}

// Accepts the three keys only without modifiers, and only for a node marked as a key node.
bool accepts_navigation_key(NodeId id, std::string_view key, uint32_t modifiers)
{
    if (modifiers != 0)
        return false;
    if (key == "Escape" || key == "ArrowDown" || key == "ArrowUp")
        return is_key_node(id);
    return false;
}

// True only when the id is in both sets.
bool spec_sets_contain(NodeId id)
{
    return registries().text_input_nodes.borrow()->contains(id) && is_key_node(id);
}

void forget_node(NodeId id)
{
    registries().key_nodes.borrow_mut()->erase(id);
    registries().text_input_nodes.borrow_mut()->erase(id);
}

void add_window_teardown_hook(WindowTeardownHook hook)
{
    registries().teardown_hooks.borrow_mut()->push_back(std::move(hook));
}

void run_window_teardown_hooks(NativeWindow window)
{
    // Working on a copy means no borrow is held while hooks run; a hook added meanwhile waits for
    // the next teardown.
    std::vector<WindowTeardownHook> hooks = *registries().teardown_hooks.borrow();
    for (auto& hook : hooks) {
        hook(window);
        // Clears the local copy alone, so the registered hook runs again for the next window.
        hook = {};
    }
}

std::string output_base_dir()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir ? std::string(tmpdir) : std::string("/tmp");
}

} // namespace qel_spec
