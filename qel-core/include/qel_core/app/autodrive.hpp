// The start-up script runner: `QEL_AUTODRIVE` holds commands separated by ";", each a screenshot ("shot:path") or a
// node command ("id:verb:value") that delivers the events real input would. Runs every command at once, in order,
// and schedules nothing.
#pragma once

#include <string_view>

namespace qel_core::app {

void run_autodrive_script(std::string_view script);

} // namespace qel_core::app
