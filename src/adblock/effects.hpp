// The content-blocking effects: the blocker follows the three blocking preferences, the switches of the filter-lists
// section follow the level in effect and edit it, and the add-a-list field empties once a list was added. Every one
// is a watch effect: its run at creation only records its value; each later run acts on the new value, untracked.
// Created under the current owner; interface thread only.
#pragma once

#include "qel_reactive/signal.hpp"
#include "qel_reactive/watch.hpp"

#include <string>

namespace qelapp::adblock {

using qel_reactive::Effect;
using qel_reactive::Signal;

// Re-applies the configuration when "wayvane.blocking.level", ".custom" or ".sites" is written.
Effect blocking_apply_effect();
// Write the flag of the level in effect into the option's switch.
Effect document_switch_sync_effect(Signal<bool> switch_on);
Effect same_site_switch_sync_effect(Signal<bool> switch_on);
// A switch that differs from the level's flag makes the level Custom with the switch's flag.
Effect document_switch_effect(Signal<bool> switch_on);
Effect same_site_switch_effect(Signal<bool> switch_on);
// Writes whether the list is in effect into its row's switch.
Effect list_switch_sync_effect(Signal<bool> switch_on, std::string list_id);
// A switch that differs makes the level Custom with the list added (at the end) or removed (every occurrence).
Effect list_switch_effect(Signal<bool> switch_on, std::string list_id);
// Empties the address field once a list was added; a failure leaves the address for correction.
Effect add_list_clear_effect(Signal<std::string> address);

// The edits the switch effects make, for a switch value read elsewhere: nothing when it equals the level in effect.
void document_switch_changed(bool on);
void same_site_switch_changed(bool on);
void list_switch_changed(const std::string& list_id, bool on);

} // namespace qelapp::adblock
