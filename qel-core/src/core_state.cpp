#include "core_state.hpp"

#include "qel_base/panic.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_reactive/thread_state.hpp"

namespace qel_core {

namespace {
// The record is built in place: its cells can be neither copied nor moved.
using CoreStateBox = std::unique_ptr<CoreState>;
} // namespace

CoreState* core_state()
{
    CoreStateBox* box
        = qel_reactive::thread_slot<CoreStateBox>().get_or_init([] { return std::make_unique<CoreState>(); });
    return box ? box->get() : nullptr;
}

CoreState& core_state_app()
{
    if (CoreState* state = core_state()) [[likely]]
        return *state;
    qel::panic("qel: the thread's core state was used after it was destroyed");
}

bool core_state_available()
{
    return core_state() != nullptr;
}

void core_state_destroy()
{
    qel_reactive::thread_slot<CoreStateBox>().destroy();
}

} // namespace qel_core
