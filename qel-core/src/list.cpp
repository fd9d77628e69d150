#include "qel_core/list.hpp"

namespace qel_core::list {

std::shared_ptr<void> list_guard_register(NodeId node, std::shared_ptr<void> guard)
{
    auto guards = core_state_app().list_guards.borrow_mut();
    auto& slot = (*guards)[node];
    return std::exchange(slot, std::move(guard));
}

std::shared_ptr<void> list_guard_lookup(NodeId node)
{
    auto guards = core_state_app().list_guards.borrow();
    auto it = guards->find(node);
    return it == guards->end() ? nullptr : it->second;
}

} // namespace qel_core::list
