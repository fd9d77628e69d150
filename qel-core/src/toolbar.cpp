#include "qel_core/toolbar.hpp"

#include "qel_reactive/effect.hpp"

namespace qel_core::toolbar {

void push_toolbar_scope(ToolbarScope scope)
{
    core_state_app().toolbar_scopes.borrow_mut()->push_back(std::move(scope));
}

void pop_toolbar_scope()
{
    std::optional<ToolbarScope> popped;
    {
        auto scopes = core_state_app().toolbar_scopes.borrow_mut();
        if (scopes->empty())
            return;
        popped = std::move(scopes->back());
        scopes->pop_back();
    }
}

std::vector<ToolbarScope> toolbar_scopes_snapshot()
{
    return *core_state_app().toolbar_scopes.borrow();
}

bool defer_to_turn_end(std::move_only_function<void()> rebuild)
{
    // Handed back when no batch or turn is running: the caller rebuilds now, and the closure is dropped.
    return qel_reactive::defer_to_turn_end(std::move(rebuild)).has_value();
}

} // namespace qel_core::toolbar
