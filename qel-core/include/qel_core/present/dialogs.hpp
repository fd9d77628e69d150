// How dialogs are presented on this thread: natively, or recorded for automation.
#pragma once

#include "qel_core/core_state.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace qel_core::present {

// Read from QEL_TEST_DIALOGS once per thread: 1 exactly when it is "scripted", else 0.
uint8_t dialog_test_mode();

void dialog_insert(uint64_t id, std::shared_ptr<void> record);
// The unanswered dialog with the lowest id, if any.
std::optional<std::pair<uint64_t, std::shared_ptr<void>>> dialog_take_pending();
bool dialog_answered(uint64_t id);
void dialog_mark_answered(uint64_t id);
std::shared_ptr<void> dialog_remove(uint64_t id);

} // namespace qel_core::present
