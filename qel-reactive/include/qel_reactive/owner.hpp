// Owners: the scopes that own nodes, child owners, cleanups and typed context values. Disposing an owner tears down
// its subtree (child owners first, depth first), then runs the node cleanups and its own cleanups outside the
// runtime's borrow.
#pragma once

#include "qel_base/scope_guard.hpp"
#include "qel_reactive/runtime.hpp"

#include <optional>
#include <type_traits>
#include <utility>

namespace qel_reactive {

NodeKey root_owner();
NodeKey current_owner();
void restore_current_owner(NodeKey owner);

NodeKey create_root_owner();
NodeKey create_child_owner();
NodeKey create_owner_under(NodeKey parent);
NodeKey insert_child_owner(NodeKey parent);
// A child of `owner`, created as `create_child_owner` run under that owner.
NodeKey create_child_owner_of(NodeKey owner);
bool owner_is_alive(NodeKey owner);
// Appended to a live owner's cleanups; on a stale owner the callback is dropped unrun.
void add_owner_cleanup(NodeKey owner, Callback cleanup);
void dispose_owner(NodeKey owner);

// Context values keyed by a type identity. The erased forms are the ones the typed forms below rest on: a stored
// value whose own type differs from the key it sits under ends a lookup with none.
void context_provide_erased(NodeKey owner, qel::TypeId key, qel::ErasedBox value);
std::optional<qel::ErasedBox> context_lookup_erased(
    NodeKey start, qel::TypeId key, qel::ErasedBox (*clone)(const qel::ErasedBox&));

template<typename T> void context_provide(NodeKey owner, T value)
{
    context_provide_erased(owner, qel::type_id<T>(), qel::ErasedBox::of<T>(std::move(value)));
}

// The nearest value of type T from `start` up the owner chain, copied out (a shared handle gives a new reference).
template<typename T> std::optional<T> context_lookup(NodeKey start)
{
    auto found = context_lookup_erased(
        start, qel::type_id<T>(), [](const qel::ErasedBox& box) { return qel::ErasedBox::of<T>(*box.downcast<T>()); });
    if (!found)
        return std::nullopt;
    return std::move(*found->template downcast<T>());
}

template<typename T> std::optional<T> use_context()
{
    return context_lookup<T>(current_owner());
}

// Runs `body` with `owner` current, putting the previous owner back also when it unwinds.
template<typename F> decltype(auto) with_owner(NodeKey owner, F&& body)
{
    NodeKey saved = current_owner();
    restore_current_owner(owner);
    qel::ScopeGuard restore([saved] { restore_current_owner(saved); });
    return std::forward<F>(body)();
}

} // namespace qel_reactive
