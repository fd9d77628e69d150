// The filter-lists settings section as a model for the settings pieces: the header with the level, status, update
// button and restore-preset menu, the catalog's general and regional lists with their switches, adding a list by
// address, the added lists with their remove buttons, and the two blocking options. Every control reads its state
// tracked and changes it through the blocking edits; the section itself keeps only its address text. Also the
// content blocker's hooks of the browser's settings page. Interface thread only.
#pragma once

#include "adblock/lists_status.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_reactive/signal.hpp"
#include "settings/settings_page.hpp"

#include <string>
#include <vector>

namespace qelapp::adblock {

// One row with a switch: a list, or an option. `bind` makes the switch's pair of effects: one writes the state into
// the switch, the other hands a switch that differs from the state to `set`'s edit.
struct SwitchRowModel {
    std::string id; // "filter_list" rows carry the list id as their index
    std::string index;
    qel::SharedFn<std::string()> title; // tracked
    qel::SharedFn<std::string()> subtitle; // tracked; caption style
    qel::SharedFn<bool()> on; // tracked
    qel::SharedFn<void(bool)> set; // nothing when the value equals the state
    qel::SharedFn<void(qel_reactive::Signal<bool>)> bind;
    std::optional<std::string> remove_id; // an added list's "remove_list" button, indexed by its id
    qel::SharedFn<void()> remove;
};

struct PresetItemModel {
    std::string word; // the "restore_preset" index
    std::string label_key;
    qel::SharedFn<bool()> checked; // tracked
    qel::SharedFn<void()> choose;
};

struct FilterListsSection {
    qel::SharedFn<std::string()> level_label_key; // tracked
    qel::SharedFn<LocalizedText()> status; // "filter_lists_status", tracked
    qel::SharedFn<bool()> reload_offered; // tracked: the lists in effect changed since the page last loaded
    qel::SharedFn<void()> accept_reload; // "filter_lists_reload"
    qel::SharedFn<void()> update; // "filter_lists_update"
    std::vector<PresetItemModel> presets; // "filter_lists_restore"
    std::vector<SwitchRowModel> general; // "blocking_lists_general"
    std::vector<SwitchRowModel> regional; // "blocking_lists_regional"
    qel_reactive::Signal<std::string> address; // "add_list_url"
    qel::SharedFn<bool()> add_enabled; // "add_list", tracked
    qel::SharedFn<void()> add; // the button and the field's confirmation
    qel::SharedFn<std::vector<LocalizedText>()> add_status; // "add_list_status", tracked
    qel::SharedFn<std::vector<SwitchRowModel>()> added; // "blocking_lists_added", rebuilt from the custom lists
    std::vector<SwitchRowModel> options; // "document_blocking", "same_site_blocking"
};

// Built under the current owner; the address signal lives as long as it.
FilterListsSection build_filter_lists_section();

// The blocking rows of the browser's settings page, filled from this module.
settings::SettingsHooks blocking_settings_hooks(settings::SettingsHooks hooks);

} // namespace qelapp::adblock
