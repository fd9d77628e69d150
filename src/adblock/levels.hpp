// The user's content-blocking choices as three preferences: the global level, the custom configuration and the
// per-site levels, with the fallbacks for stored texts that do not read and the edits of the settings and menus.
// An edit of lists or options always makes the level Custom, starting from the lists of the level in effect; the
// custom configuration is written before the level, so the apply effect sees both at its next run. Interface
// thread only.
#pragma once

#include "settings/prefs.hpp"
#include "store/stored_forms.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qelapp::adblock {

using settings::BlockingLevel;
using store::CustomLists;
using wayvane_adblock::Level;
using wayvane_adblock::SiteLevels;
using wayvane_adblock::SourceId;

// Tracked: the stored level, and for Custom the custom configuration as well.
Level current_blocking_level();
Level blocking_level_untracked();
CustomLists custom_lists();
CustomLists custom_lists_untracked();
// The per-site levels, untracked; an unreadable text reads as none.
SiteLevels site_levels_untracked();

bool level_document_blocking();
bool level_same_site_blocking();
// Whether the id is one of the current level's lists; tracked as `current_blocking_level` is.
bool blocking_preset_includes(std::string_view id);
bool blocking_preset_includes_untracked(std::string_view id);
// "blocking_off", "blocking_light", "blocking_strong", "blocking_aggressive" or "blocking_custom".
std::string_view blocking_level_label(BlockingLevel kind);
// The label key of the stored level, tracked.
std::string_view current_blocking_level_label();
// The stored level, tracked.
BlockingLevel blocking_level_kind();

void store_custom_lists(const CustomLists& lists);
// The level menus and Restore Preset: writes the level; the custom configuration stays for a later return.
void set_blocking_level_kind(BlockingLevel kind);
// Each option absent keeps the current level's flag.
void set_blocking_options(std::optional<bool> document_blocking, std::optional<bool> same_site_blocking);
void set_list_enabled(std::string_view id, bool on);
void remove_added_list(std::string_view id);
// A level for the site of the page, or none to let it follow the global level again.
void set_site_level(std::string_view url, std::optional<Level> level);
void store_site_levels(const SiteLevels& sites);

} // namespace qelapp::adblock
