/*
 * Queues events from the native side and delivers them to node handlers, modules and waiting
 * tasks. Delivery appends to the queue, then starts the pump if the tree is free or marks the
 * state dirty if it is held. The pump empties the queue, runs a reactive turn and repeats until no
 * event is left. An exception ends the pass: most of the queue is dropped, the reactive runtime is
 * reset, and results that a task may be waiting for still go out. Borrows are kept short, since
 * handlers may deliver further events.
 */
#include "qel_core/tree/pump.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_reactive/effect.hpp"

#include <exception>

namespace qel_core::tree {

// The numbers are positions in the EventPayload variant, here as in route and
// deliver_backend_event. Inserting or moving an alternative shifts them without a compile error,
// so these places must change together.
std::optional<GestureKind> gesture_of(const EventPayload& payload)
{
    switch (payload.index()) {
    case 12:
        return GestureKind::Tap;
    case 14:
        return GestureKind::LongPress;
    case 16:
        return GestureKind::Drag;
    case 17:
        return GestureKind::Pinch;
    case 18:
        return GestureKind::Rotate;
    case 19:
        return GestureKind::Pan;
    case 20:
        return GestureKind::Hover;
    default:
        return std::nullopt;
    }
}

namespace {

constexpr size_t kind_dialog_result = 29;
constexpr size_t kind_pdf_exported = 33;

// Results that a module routes to a waiting task; they survive a contained panic so nobody waits forever.
bool is_routed_result(const NativeEvent& event)
{
    size_t kind = event.payload.index();
    // Both ends count, so 29 to 33 are kept: dialog answers, captures and exports. A menu action,
    // 35, is dropped after a failure.
    return kind >= kind_dialog_result && kind <= kind_pdf_exported;
}

void set_focus_and_dispatch(CoreState& state, uint64_t target, const EventPayload& payload)
{
    const auto& focus = std::get<event::Focus>(payload);
    NodeId node = NodeId::from_word(target);
    with_tree([&](NativeTree& tree) { tree.set_focused(node, focus.gained); });
    // A loss clears the record just when it names the losing node. If B has gained focus before A
    // reports its loss, B stays recorded. The record is updated before the handlers run, so they
    // see the new state.
    if (focus.gained)
        state.focused_node = node;
    else if (state.focused_node == node)
        state.focused_node = {};
    dispatch_node_event(target, payload);
}

void route_menu_action(CoreState& state, uint64_t id)
{
    // The lookup below uses the resolved id, and so does the warning.
    if (auto resolve = state.modules.resolve_action_id)
        id = resolve(id);
    std::optional<ActionHandler> handler = menu::action_lookup(id);
    if (!handler) {
        QEL_LOG_WARN("qel_core::menu",
            "menu action {} has no handler — the build that registered it was disposed and whatever is still wired "
            "to it (an app menu, a context menu, a nav-bar action) was not updated. The native side needs the NEW id.",
            id);
        return;
    }
    qel_reactive::batch([&] { (*handler)(); });
}

void route(CoreState& state, NativeEvent& queued)
{
    EventPayload& payload = queued.payload;
    switch (payload.index()) {
    case 29: {
        auto& result = std::get<event::DialogResult>(payload);
        // The entry is copied before the call, and without an installed entry the result is
        // dropped.
        if (auto entry = state.modules.dialog_result)
            entry(result.dialog_id, std::move(result.answer));
        return;
    }
    case 30: {
        auto& ready = std::get<event::CaptureReady>(payload);
        if (auto entry = state.modules.capture_ready)
            entry(ready.request_id, std::move(ready.image));
        return;
    }
    case 32: {
        auto& drawn = std::get<event::CaptureDrawn>(payload);
        if (auto entry = state.modules.capture_drawn)
            entry(drawn.request_id, std::move(drawn.drawing));
        return;
    }
    case 31: {
        auto& exported = std::get<event::ImageExported>(payload);
        std::move_only_function<void(event::ImageExported)> waiter;
        {
            // The waiter is taken out of the table, so it runs at most once. The borrow ends
            // before the call, because a waiter may start another export and register for it.
            auto table = state.image_exports.borrow_mut();
            if (auto node = table->extract(exported.request_id))
                waiter = std::move(node.mapped());
        }
        if (waiter)
            waiter(std::move(exported));
        return;
    }
    case 33: {
        auto& exported = std::get<event::PdfExported>(payload);
        std::move_only_function<void(event::PdfExported)> waiter;
        {
            auto table = state.pdf_exports.borrow_mut();
            if (auto node = table->extract(exported.request_id))
                waiter = std::move(node.mapped());
        }
        if (waiter)
            waiter(std::move(exported));
        return;
    }
    case 35:
        route_menu_action(state, std::get<event::MenuAction>(payload).action_id);
        return;
    case 36: {
        auto& item = std::get<event::ToolbarItem>(payload);
        if (auto entry = state.modules.toolbar_apply_update)
            entry(item.toolbar_id, std::move(item.update));
        return;
    }
    case 41:
        if (auto entry = state.modules.lifecycle_dispatch)
            entry(std::get<event::Lifecycle>(payload).phase);
        return;
    case 23:
        // A targeted event of this kind goes on to the node's handlers. An untargeted one goes to
        // the module entry, or nowhere if none is installed.
        if (queued.target == no_target) {
            if (auto entry = state.modules.system_back)
                entry();
            return;
        }
        break;
    default:
        break;
    }

    if (auto* focus = std::get_if<event::Focus>(&payload)) {
        if (!focus->gained) {
            // The gaining widget is always handled before the losing one, whatever order the toolkit reported.
            if (std::optional<NativeEvent> gained = take_queued_event(queued.target))
                set_focus_and_dispatch(state, gained->target, gained->payload);
        }
        set_focus_and_dispatch(state, queued.target, payload);
        return;
    }
    dispatch_node_event(queued.target, payload);
}

void run_module_step(const qel::SharedFn<void()>& step)
{
    if (step)
        step();
}

void pump_passes(CoreState& state)
{
    for (;;) {
        run_module_step(state.modules.image_pass_step);
        ++state.pump_pass;
        run_module_step(state.modules.nav_upkeep);
        for (;;) {
            std::optional<NativeEvent> next;
            {
                auto events = state.events.borrow_mut();
                if (events->empty())
                    break;
                // The event leaves the queue and the borrow ends before routing. Handlers can thus
                // append events, which this same loop picks up, and an event whose handler throws
                // is not tried again.
                next = std::move(events->front());
                events->pop_front();
            }
            route(state, *next);
        }
        qel_reactive::run_reactive_turn();
        run_module_step(state.modules.nav_upkeep);
        run_module_step(state.modules.sync_back_enabled);
        // The reactive turn or the module steps may have queued new events, which need another
        // full pass.
        if (state.events.borrow()->empty())
            return;
    }
}

} // namespace

void deliver_native_event(uint64_t target, EventPayload payload)
{
    CoreState& state = core_state_app();
    EventObserver observer;
    {
        // The observer is copied out so that it runs without the borrow. It sees the payload
        // before the move into the queue.
        auto installed = state.event_observer.borrow();
        if (*installed)
            observer = **installed;
    }
    if (observer)
        observer(target, payload);
    state.events.borrow_mut()->push_back({ target, std::move(payload) });
    // If a pump is already running, run_tree_pump returns at once and the running one finds the
    // event.
    if (!state.tree.is_borrowed())
        run_tree_pump();
    else
        state.dirty = true;
}

bool delivery_pumps_now()
{
    if (!core_state_available())
        return false;
    CoreState& state = core_state_app();
    return !state.tree.is_borrowed() && !state.pumping;
}

void deliver_backend_event(uint64_t target, EventPayload payload)
{
    size_t kind = payload.index();
    // These kinds first pass through the list module, which may replace the payload or swallow the
    // event by returning nullopt.
    if (kind == 6 || kind == 7 || kind == 10) {
        if (auto translate = core_state_app().modules.list_translate) {
            std::optional<EventPayload> translated = translate(NodeId::from_word(target), std::move(payload));
            if (!translated)
                return;
            payload = std::move(*translated);
        }
    }
    deliver_native_event(target, std::move(payload));
}

void install_window_keys(WindowKeys window_keys)
{
    core_state_app().modules.window_keys = std::move(window_keys);
}

void press_key(uint64_t target, event::Key key)
{
    // Window keys come first, and a true answer ends the key there. They get a copy, so the key is
    // still whole for the node.
    if (auto window_keys = core_state_app().modules.window_keys; window_keys && window_keys(target, key))
        return;
    deliver_backend_event(target, std::move(key));
}

void run_tree_pump()
{
    CoreState& state = core_state_app();
    if (state.pumping)
        return;
    state.pumping = true;
    qel::ScopeGuard clear([&state] { state.pumping = false; });

    for (;;) {
        std::optional<std::string> failure;
        try {
            pump_passes(state);
        } catch (...) {
            failure = qel::current_failure_text();
        }
        if (!failure)
            return;
        QEL_LOG_WARN(pump_log_target,
            "a native event handler panicked and was contained — the app continues, but reactive/UI state may be "
            "inconsistent until the next interaction. Cause: {}",
            *failure);
        bool results_left;
        {
            auto events = state.events.borrow_mut();
            // Other events were meant for a state that the failure may have left half changed. The
            // surviving results go out in another round, after the reset.
            std::erase_if(*events, [](const NativeEvent& event) { return !is_routed_result(event); });
            results_left = !events->empty();
        }
        state.dirty = false;
        qel_reactive::reset_runtime();
        // Dialog answers, captures and exports routed to waiting tasks are still delivered.
        if (!results_left)
            return;
    }
}

std::optional<NativeEvent> take_queued_event(uint64_t target)
{
    auto events = core_state_app().events.borrow_mut();
    for (auto it = events->begin(); it != events->end(); ++it) {
        // Skips events for the losing node itself, so a loss is not paired with a gain of the same
        // node.
        if (it->target == target)
            continue;
        if (auto* focus = std::get_if<event::Focus>(&it->payload); focus && focus->gained == 1) {
            NativeEvent taken = std::move(*it);
            events->erase(it);
            return taken;
        }
    }
    return std::nullopt;
}

void clear_native_events()
{
    core_state_app().events.borrow_mut()->clear();
}

void dispatch_node_event(uint64_t target, const EventPayload& payload)
{
    NodeId node = target == no_target ? with_tree([](NativeTree& tree) { return tree.main_root(); })
                                      : NodeId::from_word(target);
    if (std::optional<GestureKind> gesture = gesture_of(payload)) {
        if (auto retarget = with_tree([&](NativeTree& tree) { return tree.gesture_target(node, *gesture); }))
            node = *retarget;
    }
    // Handlers are gathered first and called after the tree is released, so they can use the tree
    // themselves. For keys and focus, the node's own handlers come before those of its chain.
    std::vector<NodeHandler> handlers = with_tree([&](NativeTree& tree) { return tree.node_handlers(node); });
    if (std::holds_alternative<event::Key>(payload) || std::holds_alternative<event::Focus>(payload)) {
        with_tree([&](NativeTree& tree) {
            for (NodeId wrapper : tree.handler_chain(node)) {
                for (NodeHandler& handler : tree.node_handlers(wrapper))
                    handlers.push_back(std::move(handler));
            }
        });
    }
    if (handlers.empty())
        return;
    qel_reactive::batch([&] {
        for (const NodeHandler& handler : handlers)
            handler(payload);
    });
}

void await_image_export(uint64_t request_id, std::move_only_function<void(event::ImageExported)> waiter)
{
    // A second waiter for the same id replaces the first. Register before the result can arrive,
    // because a result without a waiter is dropped.
    core_state_app().image_exports.borrow_mut()->insert_or_assign(request_id, std::move(waiter));
}

void await_pdf_export(uint64_t request_id, std::move_only_function<void(event::PdfExported)> waiter)
{
    core_state_app().pdf_exports.borrow_mut()->insert_or_assign(request_id, std::move(waiter));
}

} // namespace qel_core::tree
