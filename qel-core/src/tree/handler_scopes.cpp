/*
 * Replaces the event context, the current tree node or the ambient animation for the length of a
 * scope. An exchange function installs the new value and returns the old one, which the caller
 * keeps and passes to the matching restore function at the end. Nested scopes must restore in
 * reverse order, or an outer value is lost.
 */
#include "qel_core/tree/handler_scopes.hpp"

#include "core_state.hpp"

namespace qel_core::tree {

namespace {

template<typename T> T exchange_field(T CoreState::*field, T value)
{
    return std::exchange(core_state_app().*field, std::move(value));
}

// Scopes end also while the thread's state is torn down: then there is nothing left to restore.
template<typename T> void restore_field(T CoreState::*field, T saved)
{
    if (CoreState* state = core_state())
        state->*field = std::move(saved);
}

} // namespace

EventContext exchange_event_context(EventContext context)
{
    return exchange_field(&CoreState::event_context, context);
}

void restore_event_context(EventContext saved)
{
    restore_field(&CoreState::event_context, saved);
}

EventContext current_event_context()
{
    return core_state_app().event_context;
}

NodeId exchange_current_tree_node(NodeId node)
{
    return exchange_field(&CoreState::current_tree_node, node);
}

void restore_current_tree_node(NodeId saved)
{
    restore_field(&CoreState::current_tree_node, saved);
}

NodeId current_tree_node()
{
    return core_state_app().current_tree_node;
}

// An empty optional and one that holds a null pointer are distinct values; both pass through
// unchanged.
std::optional<std::shared_ptr<const TransitionSpec>> exchange_ambient_animation(
    std::optional<std::shared_ptr<const TransitionSpec>> animation)
{
    return exchange_field(&CoreState::ambient_animation, std::move(animation));
}

void restore_ambient_animation(std::optional<std::shared_ptr<const TransitionSpec>> saved)
{
    restore_field(&CoreState::ambient_animation, std::move(saved));
}

} // namespace qel_core::tree
