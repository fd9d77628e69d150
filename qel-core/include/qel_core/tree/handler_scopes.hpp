// Scopes the core puts around handlers and builds: an event handler runs with its event context installed and is
// followed by a reactive turn; a build runs with a current tree node. Each scope puts the saved value back on every
// exit, unwinding included. The single-write batches are the bodies of the smallest such handlers.
#pragma once

#include "qel_core/core_state.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <memory>
#include <utility>

namespace qel_core::tree {

// Guards that write one saved field of the thread's core state back; nothing when the state is already gone.
struct TreeEventContextRestore {
    EventContext saved;
    ~TreeEventContextRestore()
    {
        if (CoreState* state = core_state())
            state->event_context = saved;
    }
};
struct RestoreCurrentTreeNode {
    NodeId saved;
    ~RestoreCurrentTreeNode()
    {
        if (CoreState* state = core_state())
            state->current_tree_node = saved;
    }
};

// Installs the context, runs the handler with its arguments, then runs a reactive turn at once (also inside an open
// batch). The turn is skipped when the handler unwinds; the context is restored either way.
template<typename F, typename... Args>
void run_event_handler_then_flush(EventContext context, F&& handler, Args&&... args)
{
    CoreState& state = core_state_app();
    TreeEventContextRestore restore { std::exchange(state.event_context, context) };
    std::forward<F>(handler)(std::forward<Args>(args)...);
    qel_reactive::flush_now();
}

inline EventContext current_event_context()
{
    return core_state_app().event_context;
}

// Makes the transition the thread's ambient animation while the body (a signal write, say) and the turn it causes run,
// so the toolkit animates the changes that follow from it; then puts the previous animation back. Inside a running
// turn the rest of that turn is the change's flush, so the previous animation comes back when the turn ends.
template<typename F> void run_animated_change(TransitionSpec transition, F&& body)
{
    struct Restore {
        std::optional<std::shared_ptr<void>> previous;
        bool deferred { false };
        ~Restore()
        {
            if (deferred)
                return;
            if (CoreState* state = core_state())
                state->ambient_animation = std::move(previous);
        }
    };
    CoreState& state = core_state_app();
    Restore restore { std::exchange(state.ambient_animation, std::make_shared<TransitionSpec>(transition)) };
    std::forward<F>(body)();
    qel_reactive::flush_now();
    auto put_back = [previous = restore.previous]() mutable {
        if (CoreState* state = core_state())
            state->ambient_animation = std::move(previous);
    };
    // Handed back when no turn or batch is open: then `restore` puts it back at once.
    if (!qel_reactive::defer_to_turn_end(std::move(put_back)))
        restore.deferred = true;
}

// Runs the body with the node as the current tree node.
template<typename F> decltype(auto) with_current_tree_node(NodeId node, F&& body)
{
    CoreState& state = core_state_app();
    RestoreCurrentTreeNode restore { std::exchange(state.current_tree_node, node) };
    return std::forward<F>(body)();
}

inline NodeId current_tree_node()
{
    return core_state_app().current_tree_node;
}

// One batch whose only content is one write of a flag.
inline void batch_clear_flag(qel_reactive::Signal<bool> flag)
{
    qel_reactive::batch([&] { flag.set(false); });
}
inline void batch_set_flag_value(qel_reactive::Signal<bool> flag, bool value)
{
    qel_reactive::batch([&] { flag.set(value); });
}

} // namespace qel_core::tree
