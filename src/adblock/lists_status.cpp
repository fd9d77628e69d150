/*
 * Turns a filter list's purpose, host and download state into one line of text, and decides when
 * the add button is enabled. The line is joined from parts that are looked up in the blocker, and
 * the freshness part is worked out from the list's entry and the clock's time alone. Signal reads
 * are tracked, so an effect that calls in here runs again when they change.
 */
#include "adblock/lists_status.hpp"

#include "adblock/blocking.hpp"
#include "browser/app_signals.hpp"
#include "wayvane_adblock/page_queries.hpp"
#include "wayvane_adblock/status_messages.hpp"

#include "qel_base/utf8.hpp"

#include <chrono>
#include <system_error>

namespace qelapp::adblock {

using qel_localization_ui::localized_text_new;

std::string_view purpose_label(wayvane_adblock::SourcePurpose purpose)
{
    using P = wayvane_adblock::SourcePurpose;
    switch (purpose) {
    case P::Privacy:
        return "blocking_purpose_privacy";
    case P::Ads:
        return "blocking_purpose_ads";
    case P::Cookies:
        return "blocking_purpose_cookies";
    case P::Annoyances:
        return "blocking_purpose_annoyances";
    case P::Social:
        return "blocking_purpose_social";
    case P::Regional:
        return "blocking_purpose_regional";
    case P::Security:
        return "blocking_purpose_security";
    }
    // Reached by a value with no case above, so the caller still gets a usable key.
    return "blocking_purpose_ads";
}

// The failure test comes before the age, so a list whose last update failed is not shown as fresh.
LocalizedText list_update_state(
    const std::optional<wayvane_adblock::ListStatusEntry>& entry, std::optional<uint64_t> now_secs)
{
    if (!entry)
        return localized_text_new("blocking_list_not_downloaded");
    const auto& state = entry->state;
    bool failed = state.last_result && state.last_result->kind == wayvane_adblock::UpdateOutcome::Kind::Failed;
    // An older copy may still be there after a failure: present gives stale, absent gives failed.
    if (failed)
        return localized_text_new(entry->present ? "blocking_list_stale" : "blocking_list_failed");
    if (!entry->present || !state.fetched_at)
        return localized_text_new("blocking_list_not_downloaded");
    if (!now_secs)
        return localized_text_new("blocking_list_updated_now");
    // A fetch time later than now counts as age 0; with now 100 and fetched 160 the unsigned
    // subtraction would wrap to a huge age.
    uint64_t age = *now_secs > *state.fetched_at ? *now_secs - *state.fetched_at : 0;
    if (age < 60)
        return localized_text_new("blocking_list_updated_now");
    // Divisions round down: 3599 seconds is 59 minutes, 7199 is 1 hour, 86400 is 1 day.
    if (age < 3600)
        return wayvane_adblock::list_updated_minutes_text(age / 60);
    if (age < 86400)
        return wayvane_adblock::list_updated_hours_text(age / 3600);
    return wayvane_adblock::list_updated_days_text(age / 86400);
}

ListStatusLine list_status_parts(const wayvane_adblock::Source& source)
{
    // The value is dropped; the read subscribes the caller to the tick, which an update bumps when
    // it ends.
    browser::blocking_state_signal().get();
    ListStatusLine line;
    line.purpose = localized_text_new(purpose_label(source.purpose));
    if (!source.urls.empty())
        line.host = std::string(wayvane_adblock::host_of(source.urls.front()));
    // Without a blocker both stay empty, and the list reads as not downloaded.
    std::optional<wayvane_adblock::ListStatusEntry> entry;
    std::optional<uint64_t> now;
    if (auto blocker = content_blocker()) {
        for (auto& candidate : blocker->list_statuses()) {
            if (candidate.source.id == source.id) {
                entry = std::move(candidate);
                break;
            }
        }
        auto since = blocker->clock().now().time_since_epoch();
        // A negative count would turn into a huge unsigned time, so it is left as none.
        if (since.count() >= 0)
            now = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    }
    line.state = list_update_state(entry, now);
    return line;
}

std::string list_status_line(const wayvane_adblock::Source& source)
{
    ListStatusLine parts = list_status_parts(source);
    std::string line;
    for (std::string part : { qel_localization_ui::localized_text_resolve(parts.purpose), parts.host,
             qel_localization_ui::localized_text_resolve(parts.state) }) {
        if (part.empty())
            continue;
        // The separator goes in only after earlier text, so a missing host gives purpose and state
        // with one dot between them.
        if (!line.empty())
            line += " \u00b7 ";
        line += part;
    }
    return line;
}

bool add_list_enabled(std::string_view field_text)
{
    // Read before the field is tested, so the caller follows the check even while the field is
    // empty.
    bool checking = std::holds_alternative<browser::add_list::Checking>(browser::add_list_state_signal().get());
    return !checking && !qel::utf8::trim(field_text).empty();
}

} // namespace qelapp::adblock
