// Scopes the core puts around handlers and builds: an event handler runs with its event context installed and is
// followed by a reactive turn; a build runs with a current tree node. Each scope puts the saved value back on every
// exit, unwinding included. The single-write batches are the bodies of the smallest such handlers.
#pragma once

#include "qel_base/scope_guard.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace qel_core {

// The context of the native event whose handler is running: five words whose meaning belongs to the code that
// dispatches the event. All bits set: none.
struct EventContext {
    std::array<uint64_t, 5> words { ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0) };
    bool is_none() const { return *this == EventContext {}; }
    friend bool operator==(const EventContext&, const EventContext&) = default;
};

} // namespace qel_core

namespace qel_core::tree {

// The scoped values of the thread's core state. Each `exchange_` sets the value and answers the one it replaced; each
// `restore_` puts a saved value back, and does nothing once the thread's state is gone.
EventContext exchange_event_context(EventContext context);
void restore_event_context(EventContext saved);
NodeId exchange_current_tree_node(NodeId node);
void restore_current_tree_node(NodeId saved);
std::optional<std::shared_ptr<const TransitionSpec>> exchange_ambient_animation(
    std::optional<std::shared_ptr<const TransitionSpec>> animation);
void restore_ambient_animation(std::optional<std::shared_ptr<const TransitionSpec>> saved);

// Installs the context, runs the handler with its arguments, then runs a reactive turn at once (also inside an open
// batch). The turn is skipped when the handler unwinds; the context is restored either way.
template<typename F, typename... Args>
void run_event_handler_then_flush(EventContext context, F&& handler, Args&&... args)
{
    qel::ScopeGuard restore([saved = exchange_event_context(context)] { restore_event_context(saved); });
    std::forward<F>(handler)(std::forward<Args>(args)...);
    qel_reactive::flush_now();
}

EventContext current_event_context();

// Makes the transition the thread's ambient animation while the body (a signal write, say) and the turn it causes run,
// so the toolkit animates the changes that follow from it; then puts the previous animation back. Inside a running
// turn the rest of that turn is the change's flush, so the previous animation comes back when the turn ends.
template<typename F> void run_animated_change(TransitionSpec transition, F&& body)
{
    auto previous = exchange_ambient_animation(std::make_shared<TransitionSpec>(transition));
    qel::ScopeGuard restore([&previous] { restore_ambient_animation(std::move(previous)); });
    std::forward<F>(body)();
    qel_reactive::flush_now();
    // Queued while a turn or batch is open, the turn's end puts it back; handed back, `restore` does at once.
    if (!qel_reactive::defer_to_turn_end([previous]() mutable { restore_ambient_animation(std::move(previous)); }))
        restore.dismiss();
}

// Runs the body with the node as the current tree node.
template<typename F> decltype(auto) with_current_tree_node(NodeId node, F&& body)
{
    qel::ScopeGuard restore([saved = exchange_current_tree_node(node)] { restore_current_tree_node(saved); });
    return std::forward<F>(body)();
}

NodeId current_tree_node();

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
