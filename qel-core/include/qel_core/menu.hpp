// The thread's action table, menu declarations and shortcut list. Ids are what the native side reports back in menu
// action events. Handlers are copied out before anyone calls them; nothing here calls a handler.
#pragma once

#include "qel_core/core_state.hpp"

#include <set>
#include <string>
#include <vector>

namespace qel_core::menu {

std::optional<ActionHandler> action_lookup(uint64_t id);
// Answers the handler it replaced; the caller releases it.
std::optional<ActionHandler> action_insert(uint64_t id, ActionHandler handler);
void action_remove(uint64_t id);
void action_remove_all(const std::vector<uint64_t>& ids);
void action_rekey(uint64_t old_id, uint64_t new_id);
// A fresh id from the thread's counter (never 0; after the all-ones value the counter goes on at 1).
uint64_t register_action_handler(ActionHandler handler);
void set_menu_declarations(std::vector<tree::MenuEntry> menus);
void set_menu_model_list(std::vector<tree::MenuEntry> menus);
// Every qualified key's part before its first "::", walking the menu depth-first.
void collect_menu_key_prefixes(const std::vector<tree::MenuEntry>& entries, std::set<std::string>& prefixes);

void shortcut_append(std::string_view text, uint64_t value);

} // namespace qel_core::menu
