// The thread's stack of open toolbar scopes and the deferral of toolbar rebuilds to the end of a reactive turn.
#pragma once

#include "qel_core/core_state.hpp"

namespace qel_core::toolbar {

void push_toolbar_scope(ToolbarScope scope);
// An empty stack is left unchanged.
void pop_toolbar_scope();
std::vector<ToolbarScope> toolbar_scopes_snapshot();
// Inside a batch or a flush, queues `rebuild` to the turn's end and answers false; otherwise answers true and the
// caller rebuilds at once.
bool defer_to_turn_end(std::move_only_function<void()> rebuild);

} // namespace qel_core::toolbar
