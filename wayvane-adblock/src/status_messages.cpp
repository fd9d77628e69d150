/*
 * Builds localized texts for the blocking status and for a list's age, each from a message key and
 * one named number.
 */
#include "wayvane_adblock/status_messages.hpp"

#include "qel_base/saturating_cast.hpp"

namespace wayvane_adblock {

namespace {

// The argument name must match the placeholder in the message for that key. The cast saturates, so
// a count beyond the int64_t range does not turn negative.
qel_localization::LocalizedText counted(std::string_view key, std::string_view name, uint64_t count)
{
    return qel_localization::localized_text_arg_number(
        qel_localization::localized_text_new(key), name, qel::saturating_cast<int64_t>(count));
}

} // namespace

qel_localization::LocalizedText blocking_status_ready_text(uint64_t lists)
{
    return counted("blocking_status_ready", "lists", lists);
}

qel_localization::LocalizedText list_updated_days_text(uint64_t days)
{
    return counted("blocking_list_updated_days", "n", days);
}

qel_localization::LocalizedText list_updated_hours_text(uint64_t hours)
{
    return counted("blocking_list_updated_hours", "n", hours);
}

qel_localization::LocalizedText list_updated_minutes_text(uint64_t minutes)
{
    return counted("blocking_list_updated_minutes", "n", minutes);
}

} // namespace wayvane_adblock
