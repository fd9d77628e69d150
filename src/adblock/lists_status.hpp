// The texts of the filter-lists settings: one list's status line (what it blocks, where it comes from, how fresh it
// is), and the rules of the section's controls that need no widget: when the add button is enabled and when a
// toggle's change is an edit. Interface thread only.
#pragma once

#include "adblock/levels.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "wayvane_adblock/blocker.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::adblock {

using qel_localization_ui::LocalizedText;

// "blocking_purpose_privacy", "blocking_purpose_ads", ….
std::string_view purpose_label(wayvane_adblock::SourcePurpose purpose);

// The update state of a list from its status entry (none: never downloaded) and the current time in seconds since
// the epoch (none: before the epoch).
LocalizedText list_update_state(
    const std::optional<wayvane_adblock::ListStatusEntry>& entry, std::optional<uint64_t> now_secs);

struct ListStatusLine {
    LocalizedText purpose;
    std::string host; // the first download address's host; empty without one
    LocalizedText state;
};

// Tracked (the blocking tick): the parts of the list's status line, asked of the blocker.
ListStatusLine list_status_parts(const wayvane_adblock::Source& source);
// The parts resolved and joined by " · ", the empty host left out.
std::string list_status_line(const wayvane_adblock::Source& source);

// The add button: enabled while no check runs and the trimmed field is not empty.
bool add_list_enabled(std::string_view field_text);

} // namespace qelapp::adblock
