// The localized texts of content-blocking status: the number of ready lists and a list's update age. Each is a
// message key with one numeric argument, resolved by whoever shows it.
#pragma once

#include "qel_localization/localized_text.hpp"

#include <cstdint>

namespace wayvane_adblock {

// "blocking_status_ready" with "lists".
qel_localization::LocalizedText blocking_status_ready_text(uint64_t lists);
// "blocking_list_updated_days", "…_hours" and "…_minutes", each with "n".
qel_localization::LocalizedText list_updated_days_text(uint64_t days);
qel_localization::LocalizedText list_updated_hours_text(uint64_t hours);
qel_localization::LocalizedText list_updated_minutes_text(uint64_t minutes);

} // namespace wayvane_adblock
