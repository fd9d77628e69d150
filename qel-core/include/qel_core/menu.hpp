// Action ids and menus: the thread's action table (ids that menus, toolbars, context menus and shortcuts send back),
// the standard menus and items around the application's own, the installed menu model kept in step with its handlers
// across rebuilds, the shared editing actions and the launcher menu. Handlers are cloned out of the table before
// they run, so a handler may register, activate or rebuild.
#pragma once

#include "qel_core/tree/access.hpp"
#include "qel_core/tree/records.hpp"

#include <set>
#include <string>
#include <vector>

namespace qel_core {

// The registered actions are the window table's; 0 when not registered.
struct RegisteredActions {
    uint64_t preferences { 0 };
    uint64_t about { 0 };
    uint64_t update_check { 0 };
    uint64_t fourth { 0 };
};
struct ShortcutSpec {
    std::string command;
    std::string label;
};

} // namespace qel_core

namespace qel_core::menu {

inline constexpr std::string_view log_target = "qel_core::menu";

using tree::MenuEntry;
using tree::MenuItem;
using tree::Submenu;

using tree::MenuKind;
using tree::StandardItem;

// The action table.
std::optional<ActionHandler> action_lookup(uint64_t id);
// Answers the handler it replaced; the caller releases it.
std::optional<ActionHandler> action_insert(uint64_t id, ActionHandler handler);
void action_remove(uint64_t id);
void action_remove_all(const std::vector<uint64_t>& ids);
void action_rekey(uint64_t old_id, uint64_t new_id);
// The next id of the thread's counter, which action ids, toolbar handler ids and native ids share: 0 is never handed
// out (after the all-ones value the counter goes on at 1).
uint64_t next_shared_id();
uint64_t register_action_handler(ActionHandler handler);
// As register_action_handler; disposing the current owner removes the handler.
uint64_t register_owned_action_handler(ActionHandler handler);
// Runs the handler inside a reactive batch; an id without a handler logs a warning and runs nothing.
void activate_menu_action(uint64_t id);

// Message texts of the standard menus. Without an installed localizer the framework's English words answer.
using Localizer = qel::SharedFn<std::string(std::string_view key)>;
void install_menu_localizer(Localizer localizer);
std::string localize(std::string_view key);
std::string_view standard_item_key(StandardItem kind);

// Standard menus.
std::optional<MenuEntry> standard_menu_items(MenuKind kind, uint8_t platform_index);
std::optional<MenuEntry> standard_menus(
    MenuKind kind, std::vector<MenuEntry>& overrides, std::vector<MenuEntry>& app_entries, uint8_t platform_index);
std::vector<MenuEntry> assemble_menu_bar(uint8_t platform_index, std::vector<MenuEntry> entries);

// The installed model.
void rebuild_menu_model(std::vector<MenuEntry> model);
void rebuild_menus_if_declared();
// At window open: installs the application's declared menus (the first time also when none are declared, so that the
// standard menus appear), then the launcher menu with the application's shortcuts.
void install_app_menu();
std::vector<MenuEntry> menu_model_snapshot();
// Equal apart from action ids.
bool same_structure(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);

// The window table's registered actions (Preferences, About, update check, a fourth); 0 when not registered.
RegisteredActions registered_actions();
void set_registered_actions(RegisteredActions actions);

// The shared editing actions; each value is the byte the application's edit handlers receive.
enum class EditCommand : uint8_t {
    Cut = 0,
    Copy = 1,
    Paste = 2,
    SelectAll = 3,
};
enum class UndoRedo : uint8_t {
    Undo = 0,
    Redo = 1,
};
uint64_t edit_command_action_id(EditCommand command);
uint64_t undo_redo_action_id(UndoRedo which);
void forward_edit_command(EditCommand command);
bool perform_undo_redo(UndoRedo which);

// The launcher menu.
void set_launcher_entries(std::vector<MenuEntry> entries);
void add_shortcut_spec(ShortcutSpec spec);
// The action of a command name; the first use registers one that delivers the name as a URL opened from outside.
uint64_t command_action_id(std::string_view command);
void push_shortcut_entry(std::vector<MenuEntry>& entries, ShortcutSpec spec);
std::vector<MenuEntry> launcher_shortcut_entries();
void build_launcher_menu();

void set_menu_declarations(std::vector<tree::MenuEntry> menus);
void set_menu_model_list(std::vector<tree::MenuEntry> menus);
// Every qualified key's part before its first "::", walking the menu depth-first.
void collect_menu_key_prefixes(const std::vector<tree::MenuEntry>& entries, std::set<std::string>& prefixes);
// The ids of the entries' items, those of submenus included, depth-first: what a tree declares when it shows the menu.
std::vector<std::string> menu_item_ids(const std::vector<tree::MenuEntry>& entries);

void shortcut_append(std::string_view text, uint64_t value);

} // namespace qel_core::menu
