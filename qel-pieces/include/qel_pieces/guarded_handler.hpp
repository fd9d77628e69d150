// Node event handlers that fall silent with the reactive scope that attached them: each handler is stored with the
// owner that was current when it was attached, does nothing once that owner is disposed, and otherwise runs its body
// on its own copy of the event with that owner current.
#pragma once

#include "qel_core/tree/access.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_reactive/owner.hpp"

#include <memory>
#include <type_traits>
#include <utility>

namespace qel_pieces {

using qel_core::tree::NodeEventValue;
using qel_core::tree::NodeId;
using qel_reactive::NodeKey;

template<typename Body> struct OwnerGuardedHandler {
    NodeKey owner;
    Body body;
};

// Makes `owner` current, runs the body on the event copy and puts the previous owner back, also when it unwinds.
template<typename Body> void run_handler_body_with_owner(NodeKey owner, Body& body, NodeEventValue& event)
{
    qel_reactive::with_owner(owner, [&] { body(event); });
}

// The shared invocation: nothing at all happens once the owner is disposed, not even the copy of the event.
template<typename Body>
void owner_guarded_handler_call(const std::shared_ptr<OwnerGuardedHandler<Body>>& handler, const NodeEventValue& event)
{
    if (!qel_reactive::owner_is_alive(handler->owner))
        return;
    NodeEventValue copy = event;
    run_handler_body_with_owner(handler->owner, handler->body, copy);
}

// The consuming invocation: as the shared one, then this reference to the captured data is released, whether or not
// the body ran.
template<typename Body>
void owner_guarded_handler_call_once(std::shared_ptr<OwnerGuardedHandler<Body>> handler, const NodeEventValue& event)
{
    struct Release {
        std::shared_ptr<OwnerGuardedHandler<Body>>& handler;
        ~Release() { handler.reset(); }
    } release { handler };
    owner_guarded_handler_call(handler, event);
}

// Attaches a handler to the node under the current owner, after the handlers attached before it, then pumps pending
// events and flushes deferred work. A handler attached to a node already removed is dropped at once: nothing is kept
// for an id that can never receive an event.
template<typename Body>
requires std::is_invocable_v<Body&, NodeEventValue&>
void attach_node_handler(NodeId node, Body body)
{
    auto handler = std::make_shared<OwnerGuardedHandler<Body>>(
        OwnerGuardedHandler<Body> { qel_reactive::current_owner(), std::move(body) });
    qel_core::tree::NodeHandler entry(
        [handler](const NodeEventValue& event) { owner_guarded_handler_call(handler, event); });
    qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) {
        if (tree.contains(node))
            tree.add_node_handler(node, std::move(entry));
    });
}

} // namespace qel_pieces
