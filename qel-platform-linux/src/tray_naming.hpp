// The process-wide numbering of tray items' well-known names ("org.kde.StatusNotifierItem-" pid "-" n).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qel_platform_linux {

// The next n to hand out; the first item of a process gets 1.
std::atomic<uint32_t>& status_notifier_counter();
std::string status_notifier_item_name(uint32_t number);

} // namespace qel_platform_linux
