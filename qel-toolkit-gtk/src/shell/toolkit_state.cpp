#include "qel_toolkit_gtk/toolkit_state.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <atomic>
#include <string>

namespace qel_toolkit_gtk {

namespace {

thread_local qel::ThreadSlot<ToolkitState> t_state;
thread_local qel::BorrowCell<std::vector<std::shared_ptr<RegistryHandle>>> t_registries;
thread_local bool t_text_write = false;

} // namespace

ToolkitState::ToolkitState() = default;

ToolkitState& toolkit_state_init()
{
    return t_state.expect("qel toolkit state");
}

ToolkitState& toolkit_state()
{
    return toolkit_state_init();
}

void toolkit_state_destroy()
{
    t_state.destroy();
}

void enrol_registry(std::shared_ptr<RegistryHandle> handle)
{
    t_registries.borrow_mut()->push_back(std::move(handle));
}

void notify_widget_released(WidgetKey widget)
{
    std::vector<std::shared_ptr<RegistryHandle>> snapshot = *t_registries.borrow();
    for (auto& handle : snapshot)
        handle->forget(widget);
}

size_t enrolled_registry_count()
{
    return t_registries.borrow()->size();
}

GQuark fresh_registry_quark()
{
    static std::atomic<uint64_t> s_next { 0 };
    std::string name = "qel-widget-registry-" + qel::format_integer(s_next.fetch_add(1));
    return g_quark_from_string(name.c_str());
}

void toolkit_set_event_handler(EventHandler handler)
{
    auto shared = std::make_shared<EventHandler>(std::move(handler));
    std::optional<SharedEventHandler> previous;
    {
        auto slot = toolkit_state().event_handler.borrow_mut();
        previous = std::exchange(*slot, std::move(shared));
    }
    // The previous handler is released here, outside the borrow; a dispatch in progress keeps its own reference.
}

void toolkit_clear_event_handler()
{
    std::optional<SharedEventHandler> previous;
    {
        auto slot = toolkit_state().event_handler.borrow_mut();
        previous = std::exchange(*slot, std::nullopt);
    }
}

bool toolkit_has_event_handler()
{
    return toolkit_state().event_handler.borrow()->has_value();
}

void toolkit_dispatch_event(uint64_t node, qel_core::tree::EventPayload event)
{
    SharedEventHandler handler;
    {
        auto slot = toolkit_state().event_handler.borrow();
        if (!*slot)
            return;
        handler = **slot;
    }
    (*handler)(node, std::move(event));
}

void toolkit_dispatch_after_focus_change(
    uint64_t node, qel_core::tree::EventPayload event, std::move_only_function<void()> before)
{
    // Inside a tree access (the framework moving the focus itself) or a pump, the report only queues, and is handled
    // where that access or pump ends, when GTK is done: in time for whatever the framework does next.
    if (!qel_core::tree::delivery_pumps_now()) {
        if (before)
            before();
        toolkit_dispatch_event(node, std::move(event));
        return;
    }
    // Tasks of one priority run in the order posted, so the reports keep GTK's order among themselves.
    post_idle_once(
        [node, event = std::move(event), before = std::move(before)]() mutable {
            if (before)
                before();
            toolkit_dispatch_event(node, std::move(event));
        },
        high_priority);
}

bool text_write_in_progress()
{
    return t_text_write;
}

TextWriteScope::TextWriteScope()
{
    t_text_write = true;
}

TextWriteScope::~TextWriteScope()
{
    t_text_write = false;
}

} // namespace qel_toolkit_gtk
