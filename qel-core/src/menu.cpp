/*
 * Builds the application and launcher menus and connects their items to handlers through numeric
 * action ids. Handlers live in one table keyed by id; the native side sends an id to
 * activate_menu_action, which looks the handler up and runs it in a batch. Declared menus go
 * through rebuild_model, which fills in registered actions and then either keeps the installed
 * native bar, if the structure is unchanged, or drops vanished handlers and installs a new one.
 * State is held in CoreState and its MenuState behind borrows, which are kept short so that
 * handlers and destructors run outside them.
 */
#include "qel_core/menu.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/urls.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <span>

namespace qel_core::menu {

namespace {

MenuState& menu_state()
{
    return core_state_app().services.menu;
}

struct StandardText {
    std::string_view key;
    std::string_view english;
};

// The rows must stay in the order of the StandardItem values, because standard_item_key uses the
// value as an index. The English text is the fallback when no localizer is installed.
constexpr StandardText standard_texts[] = {
    { "qel_cut", "Cut" },
    { "qel_copy", "Copy" },
    { "qel_paste", "Paste" },
    { "qel_select_all", "Select All" },
    { "qel_undo", "Undo" },
    { "qel_redo", "Redo" },
    { "qel_delete", "Delete" },
    { "qel_about", "About" },
    { "qel_quit", "Quit" },
    { "qel_preferences", "Preferences" },
    { "qel_minimize", "Minimize" },
    { "qel_close", "Close" },
    { "qel_fullscreen", "Enter Full Screen" },
    { "qel_new_window", "New Window" },
    { "qel_check_for_updates", "Check for Updates…" },
};

constexpr StandardText menu_titles[] = {
    { "qel_file", "File" },
    { "qel_edit", "Edit" },
    { "qel_view", "View" },
    { "qel_window", "Window" },
    { "qel_help", "Help" },
};

// Link-time launcher shortcuts: groups of (command, label key). This program declares none.
struct LauncherShortcut {
    std::string_view command;
    std::string_view label_key;
};
constexpr std::span<const std::span<const LauncherShortcut>> launcher_shortcuts {};

// Set per thread: a localizer installed on one thread does not affect localize on another.
thread_local std::optional<Localizer> t_localizer;

// Kinds without a title key give nullopt, and standard_menus then skips its search by title.
std::optional<std::string_view> title_key(MenuKind kind)
{
    switch (kind) {
    case MenuKind::File:
        return "qel_file";
    case MenuKind::Edit:
        return "qel_edit";
    case MenuKind::View:
        return "qel_view";
    case MenuKind::Window:
        return "qel_window";
    case MenuKind::Help:
        return "qel_help";
    default:
        return std::nullopt;
    }
}

// Labelled here in the current locale: the toolkit's own word for an unlabelled standard item is English.
MenuEntry standard_item(StandardItem kind, uint64_t action = 0)
{
    MenuItem item;
    item.standard_kind = kind;
    // Zero stands for no action. collect_actions passes over such items, and rebuild_model may
    // still fill the id in from the registered actions.
    item.action_id = action;
    item.label = localize(standard_item_key(kind));
    return { std::move(item) };
}

MenuEntry separator()
{
    return { tree::MenuSeparator {} };
}

// Makes titles comparable by dropping ampersands, trimming and lowercasing, so "&File" and " file
// " both become "file".
std::string normalized_title(std::string_view title)
{
    std::string without;
    for (char c : title) {
        if (c != '&')
            without.push_back(c);
    }
    return qel::utf8::to_lower(qel::utf8::trim(without));
}

bool same_entry(const MenuEntry& a, const MenuEntry& b);

// Compares what the user can see or trigger but leaves out action_id. A rebuilt menu gets fresh
// ids even when nothing else changed, and counting them would force a native install on each
// rebuild.
bool same_item(const MenuItem& a, const MenuItem& b)
{
    auto shortcut_equal = [](const std::optional<tree::MenuShortcut>& x, const std::optional<tree::MenuShortcut>& y) {
        if (x.has_value() != y.has_value())
            return false;
        if (!x)
            return true;
        return x->key == y->key && x->primary == y->primary && x->shift == y->shift && x->alt == y->alt
            && x->control == y->control;
    };
    return a.label == b.label && a.id == b.id && shortcut_equal(a.shortcut, b.shortcut) && a.icon == b.icon
        && a.enabled == b.enabled && a.checked == b.checked && a.standard_kind == b.standard_kind && a.extra == b.extra;
}

bool same_entry(const MenuEntry& a, const MenuEntry& b)
{
    // Both entries hold the same alternative past this check, so the std::get calls on b below
    // cannot throw. Two separators are equal without further comparison.
    if (a.value.index() != b.value.index())
        return false;
    if (auto* item = std::get_if<MenuItem>(&a.value))
        return same_item(*item, std::get<MenuItem>(b.value));
    if (auto* submenu = std::get_if<Submenu>(&a.value)) {
        const Submenu& other = std::get<Submenu>(b.value);
        return submenu->title == other.title && submenu->standard_kind == other.standard_kind
            && same_structure(submenu->entries, other.entries);
    }
    return true;
}

// Visits items depth first in menu order and hands each one over by reference, so a callback can
// edit it and carry state, such as "already assigned", from one item to the next.
template<typename F> void for_each_item(std::vector<MenuEntry>& entries, F&& each)
{
    for (MenuEntry& entry : entries) {
        if (auto* item = std::get_if<MenuItem>(&entry.value))
            each(*item);
        else if (auto* submenu = std::get_if<Submenu>(&entry.value))
            for_each_item(submenu->entries, each);
    }
}

void collect_actions(const std::vector<MenuEntry>& entries, std::vector<uint64_t>& out)
{
    for (const MenuEntry& entry : entries) {
        if (auto* item = std::get_if<MenuItem>(&entry.value)) {
            if (item->action_id)
                out.push_back(item->action_id);
        } else if (auto* submenu = std::get_if<Submenu>(&entry.value)) {
            collect_actions(submenu->entries, out);
        }
    }
}

// Moves the handlers of fresh ids onto the ids the native menu already sends.
void adopt_installed_ids(std::vector<MenuEntry>& model, const std::vector<MenuEntry>& installed)
{
    // Both lists must already have passed same_structure: the code indexes installed with model's
    // positions and takes the same alternative from it unchecked.
    for (size_t i = 0; i < model.size(); ++i) {
        if (auto* item = std::get_if<MenuItem>(&model[i].value)) {
            uint64_t fresh = item->action_id;
            uint64_t old = std::get<MenuItem>(installed[i].value).action_id;
            // With fresh id 42 and installed id 17, the handler moves from 42 to 17 and the model
            // records 17, so the untouched native item reaches the new handler. If either id is
            // zero there is nothing to move.
            if (fresh && old && fresh != old) {
                action_rekey(fresh, old);
                item->action_id = old;
            }
        } else if (auto* submenu = std::get_if<Submenu>(&model[i].value)) {
            adopt_installed_ids(submenu->entries, std::get<Submenu>(installed[i].value).entries);
        }
    }
}

void run_edit_handler(bool undo_redo, uint8_t command)
{
    // The handler is copied out and the borrow ended before it runs, so it may itself change the
    // edit actions. With no handler set the command does nothing.
    std::optional<EditHandler> handler;
    {
        auto actions = menu_state().edit_actions.borrow();
        handler = undo_redo ? actions->undo_redo_handler : actions->edit_handler;
    }
    if (handler)
        qel_reactive::batch([&] { (*handler)(command); });
}

// Gives each command one lasting id, registered on first use and cached. The registered closure
// looks up the current edit handler when it runs, so replacing that handler needs no new id and no
// menu rebuild.
uint64_t shared_edit_id(bool undo_redo, uint8_t command)
{
    {
        auto actions = menu_state().edit_actions.borrow();
        uint64_t cached = undo_redo ? actions->undo_redo_ids[command] : actions->edit_ids[command];
        if (cached)
            return cached;
    }
    // The read borrow above has ended by now, as the cache is borrowed for writing just below.
    uint64_t id = register_action_handler([undo_redo, command] { run_edit_handler(undo_redo, command); });
    auto actions = menu_state().edit_actions.borrow_mut();
    (undo_redo ? actions->undo_redo_ids[command] : actions->edit_ids[command]) = id;
    return id;
}

} // namespace

uint64_t next_shared_id()
{
    CoreState& state = core_state_app();
    uint64_t id = state.next_action_id;
    // After the largest value the counter goes on at 1, since 0 is kept to mean "no action".
    state.next_action_id = id == ~uint64_t(0) ? 1 : id + 1;
    return id;
}

// Ties the handler's life to the current reactive owner: when the owner is cleaned up, the id
// leaves the table. The cleanup checks core_state() first, because it may run when that state is
// no longer there.
uint64_t register_owned_action_handler(ActionHandler handler)
{
    uint64_t id = register_action_handler(std::move(handler));
    qel_reactive::add_owner_cleanup(qel_reactive::current_owner(), [id] {
        if (core_state())
            action_remove(id);
    });
    return id;
}

void activate_menu_action(uint64_t id)
{
    // The lookup returns a copy, so the handler can remove or replace its own table entry while it
    // runs.
    std::optional<ActionHandler> handler = action_lookup(id);
    if (!handler) {
        QEL_LOG_WARN(log_target,
            "menu action {} has no handler — the build that registered it was disposed and whatever is still wired "
            "to it (an app menu, a context menu, a nav-bar action) was not updated. The native side needs the NEW id.",
            id);
        return;
    }
    qel_reactive::batch([&] { (*handler)(); });
}

void install_menu_localizer(Localizer localizer)
{
    t_localizer = std::move(localizer);
}

// An installed localizer answers for every key, and its result is used as it is. Otherwise the two
// English tables are searched, and a key found in neither comes back unchanged as the text.
std::string localize(std::string_view key)
{
    if (t_localizer)
        return (*t_localizer)(key);
    for (const StandardText& text : standard_texts) {
        if (text.key == key)
            return std::string(text.english);
    }
    for (const StandardText& text : menu_titles) {
        if (text.key == key)
            return std::string(text.english);
    }
    return std::string(key);
}

std::string_view standard_item_key(StandardItem kind)
{
    uint8_t index = uint8_t(kind);
    return index < std::size(standard_texts) ? standard_texts[index].key : std::string_view();
}

// Builds the default content for Edit, View and Help. Other kinds, File and Window among them,
// give nullopt, so they appear in the bar only when the app supplies them.
std::optional<MenuEntry> standard_menu_items(MenuKind kind, uint8_t platform_index)
{
    Submenu submenu;
    switch (kind) {
    case MenuKind::Edit:
        submenu.title = localize("qel_edit");
        submenu.entries = { standard_item(StandardItem::Undo), standard_item(StandardItem::Redo), separator(),
            standard_item(StandardItem::Cut), standard_item(StandardItem::Copy), standard_item(StandardItem::Paste),
            standard_item(StandardItem::Delete), standard_item(StandardItem::SelectAll) };
        break;
    case MenuKind::View:
        submenu.title = localize("qel_view");
        submenu.entries = { standard_item(StandardItem::FullScreen) };
        break;
    case MenuKind::Help: {
        submenu.title = localize("qel_help");
        // Platform index 0 gets a Help menu with no entries here. On the others About is added
        // even when its action id is zero, while the update check needs a registered action.
        if (platform_index != 0) {
            RegisteredActions registered = registered_actions();
            submenu.entries.push_back(standard_item(StandardItem::About, registered.about));
            if (registered.update_check)
                submenu.entries.push_back(standard_item(StandardItem::CheckForUpdates, registered.update_check));
        }
        break;
    }
    default:
        return std::nullopt;
    }
    return MenuEntry { std::move(submenu) };
}

// Finds the menu for a kind in a fixed order: an override declared with that kind, then an app
// submenu with the matching localized title, then the built-in default. A match is moved out of
// its list, so the caller cannot place it twice. Each entry in overrides must hold a Submenu,
// which assemble_menu_bar sees to.
std::optional<MenuEntry> standard_menus(
    MenuKind kind, std::vector<MenuEntry>& overrides, std::vector<MenuEntry>& app_entries, uint8_t platform_index)
{
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (std::get<Submenu>(it->value).standard_kind == kind) {
            MenuEntry taken = std::move(*it);
            // Erasing invalidates the iterator, so the loop must be left at once; a second
            // override of the same kind stays in the list.
            overrides.erase(it);
            return taken;
        }
    }
    if (std::optional<std::string_view> key = title_key(kind)) {
        std::string title = normalized_title(localize(*key));
        for (auto it = app_entries.begin(); it != app_entries.end(); ++it) {
            auto* submenu = std::get_if<Submenu>(&it->value);
            if (submenu && normalized_title(submenu->title) == title) {
                MenuEntry taken = std::move(*it);
                app_entries.erase(it);
                return taken;
            }
        }
    }
    return standard_menu_items(kind, platform_index);
}

// Orders the bar as File, Edit, View, the app's own entries, the platform's trailing menus, then
// overrides no slot has claimed. For platform 0 without a localizer, plain submenus "Tools" and
// "&Help" give Edit, View, Tools, &Help: File and Window have no default, and "&Help" matches by
// title and takes the Help slot.
std::vector<MenuEntry> assemble_menu_bar(uint8_t platform_index, std::vector<MenuEntry> entries)
{
    std::vector<MenuEntry> overrides;
    std::vector<MenuEntry> app_entries;
    for (MenuEntry& entry : entries) {
        auto* submenu = std::get_if<Submenu>(&entry.value);
        if (submenu && submenu->standard_kind != MenuKind::NotStandard)
            overrides.push_back(std::move(entry));
        else
            app_entries.push_back(std::move(entry));
    }
    std::vector<MenuEntry> leading;
    for (MenuKind kind : { MenuKind::File, MenuKind::Edit, MenuKind::View }) {
        if (auto menu = standard_menus(kind, overrides, app_entries, platform_index))
            leading.push_back(std::move(*menu));
    }
    std::vector<MenuKind> trailing_kinds;
    switch (platform_index) {
    case 0:
        trailing_kinds = { MenuKind::Window, MenuKind::Help };
        break;
    case 2:
        trailing_kinds = { MenuKind::Reserved, MenuKind::Help };
        break;
    default:
        trailing_kinds = { MenuKind::Help };
        break;
    }
    // The trailing menus must be picked before the app entries are appended, because
    // standard_menus may take one out of app_entries.
    std::vector<MenuEntry> trailing;
    for (MenuKind kind : trailing_kinds) {
        if (auto menu = standard_menus(kind, overrides, app_entries, platform_index))
            trailing.push_back(std::move(*menu));
    }
    std::vector<MenuEntry> bar = std::move(leading);
    for (MenuEntry& entry : app_entries)
        bar.push_back(std::move(entry));
    for (MenuEntry& entry : trailing)
        bar.push_back(std::move(entry));
    for (MenuEntry& entry : overrides)
        bar.push_back(std::move(entry));
    return bar;
}

// Order matters, and submenus are compared recursively. Action ids do not count, so equal lists
// may still carry different ids.
bool same_structure(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_entry(a[i], b[i]))
            return false;
    }
    return true;
}

namespace {
void rebuild_model(std::vector<MenuEntry> model, bool force_install);
}

void rebuild_menu_model(std::vector<MenuEntry> model)
{
    rebuild_model(std::move(model), false);
}

void install_app_menu()
{
    std::vector<MenuEntry> declared = *core_state_app().menu_declarations.borrow();
    // The first install is forced. Otherwise a model equal to the stored list, for example both
    // empty, would pass for one already installed and the native bar would not be set.
    rebuild_model(std::move(declared), !menu_state().bar_installed);
    build_launcher_menu();
}

namespace {

// Works in three steps: fill in or add the items for registered actions, compare the result with
// the current list, then either adopt the installed ids or replace the native bar. The first step
// must come before the comparison, because the stored list contains those added items too.
void rebuild_model(std::vector<MenuEntry> model, bool force_install)
{
    RegisteredActions registered = registered_actions();

    if (registered.preferences) {
        bool exists = false;
        bool assigned = false;
        for_each_item(model, [&](MenuItem& item) {
            if (item.standard_kind != StandardItem::Preferences)
                return;
            exists = true;
            // Only the first Preferences item without an id gets the registered action, and only
            // if no earlier one brought its own. Later items without an id stay as they are.
            if (!assigned && item.action_id == 0) {
                item.action_id = registered.preferences;
                assigned = true;
            } else if (item.action_id != 0) {
                assigned = true;
            }
        });
        if (!exists) {
            MenuItem item;
            item.standard_kind = StandardItem::Preferences;
            item.label = localize(standard_item_key(StandardItem::Preferences));
            item.shortcut = tree::MenuShortcut::of(",", tree::KeyModifier::Primary);
            item.action_id = registered.preferences;
            // A missing Preferences item goes to the end of the first submenu, behind a separator,
            // or to the top level when the model has no submenu.
            auto first = std::find_if(model.begin(), model.end(),
                [](const MenuEntry& entry) { return std::holds_alternative<Submenu>(entry.value); });
            if (first != model.end()) {
                auto& entries = std::get<Submenu>(first->value).entries;
                entries.push_back(separator());
                entries.push_back({ std::move(item) });
            } else {
                model.push_back({ std::move(item) });
            }
        }
    }

    std::vector<MenuEntry> prepared;
    for (auto [kind, id] : { std::pair { StandardItem::About, registered.about },
             std::pair { StandardItem::CheckForUpdates, registered.update_check } }) {
        if (!id)
            continue;
        bool exists = false;
        for_each_item(model, [&](MenuItem& item) {
            if (item.standard_kind != kind)
                return;
            exists = true;
            // Unlike Preferences, each matching item that lacks an id is filled in here, not just
            // the first.
            if (item.action_id == 0)
                item.action_id = id;
        });
        if (!exists)
            prepared.push_back(standard_item(kind, id));
    }
    if (!prepared.empty()) {
        std::string help_title = localize("qel_help");
        // The title is compared as well as the kind, because the Help submenu built by
        // standard_menu_items sets only a title. If the model has no Help submenu, the prepared
        // items are not added.
        auto help = std::find_if(model.begin(), model.end(), [&](const MenuEntry& entry) {
            auto* submenu = std::get_if<Submenu>(&entry.value);
            return submenu && (submenu->standard_kind == MenuKind::Help || submenu->title == help_title);
        });
        if (help != model.end()) {
            for (MenuEntry& entry : prepared)
                std::get<Submenu>(help->value).entries.push_back(std::move(entry));
        }
    }

    CoreState& state = core_state_app();
    std::vector<MenuEntry> installed = *state.menu_model_list.borrow();
    // The native bar stays as it is and goes on sending its old ids, so the new handlers must move
    // onto those ids before the model is stored.
    if (!force_install && same_structure(model, installed)) {
        adopt_installed_ids(model, installed);
        set_menu_model_list(std::move(model));
        return;
    }

    // Handlers used by the previous bar but not by this one are dropped. If the last bar used 5, 6
    // and 7 and the new one uses 6 and 9, then 5 and 7 go, unless one of them is a registered or
    // shared edit action.
    std::vector<uint64_t> actions;
    collect_actions(model, actions);
    std::set<uint64_t> keep(actions.begin(), actions.end());
    for (uint64_t id : { registered.preferences, registered.about, registered.update_check, registered.fourth })
        keep.insert(id);
    // These calls register the shared ids if they do not exist yet. Such ids are cached for good,
    // so removing their handlers would leave the cache pointing at nothing.
    for (UndoRedo which : { UndoRedo::Undo, UndoRedo::Redo })
        keep.insert(undo_redo_action_id(which));
    for (EditCommand command : { EditCommand::Cut, EditCommand::Copy, EditCommand::Paste, EditCommand::SelectAll })
        keep.insert(edit_command_action_id(command));
    std::vector<uint64_t> vanished;
    for (uint64_t id : *menu_state().menu_action_ids.borrow()) {
        if (!keep.contains(id))
            vanished.push_back(id);
    }
    action_remove_all(vanished);
    *menu_state().menu_action_ids.borrow_mut() = std::move(actions);
    // The list gets a copy and the native tree the original. The state is updated before the tree
    // is called, so code run during the install already sees the new model.
    set_menu_model_list(model);
    menu_state().bar_installed = true;
    tree::with_tree([&](tree::NativeTree& tree) { tree.install_menu_bar(std::move(model)); });
}

} // namespace

// Sends the current model through the rebuild again, which brings in actions stored since by
// set_registered_actions, as that call does not touch the menus itself.
void rebuild_menus_if_declared()
{
    std::vector<MenuEntry> model = menu_model_snapshot();
    if (!model.empty())
        rebuild_menu_model(std::move(model));
}

std::vector<MenuEntry> menu_model_snapshot()
{
    return *core_state_app().menu_model_list.borrow();
}

RegisteredActions registered_actions()
{
    return *menu_state().registered.borrow();
}

void set_registered_actions(RegisteredActions actions)
{
    *menu_state().registered.borrow_mut() = actions;
}

uint64_t edit_command_action_id(EditCommand command)
{
    // The value is used as an array index in shared_edit_id, so it is checked before the call.
    if (command > EditCommand::SelectAll)
        qel::panic("edit command out of range");
    return shared_edit_id(false, uint8_t(command));
}

uint64_t undo_redo_action_id(UndoRedo which)
{
    if (which > UndoRedo::Redo)
        qel::panic("undo/redo command out of range");
    return shared_edit_id(true, uint8_t(which));
}

void forward_edit_command(EditCommand command)
{
    run_edit_handler(false, uint8_t(command));
}

bool perform_undo_redo(UndoRedo which)
{
    // Read before the handler runs, since the handler may change it. The result tells that a
    // handler was there, not that anything was undone or redone.
    bool installed = menu_state().edit_actions.borrow()->undo_redo_handler.has_value();
    run_edit_handler(true, uint8_t(which));
    return installed;
}

void set_launcher_entries(std::vector<MenuEntry> entries)
{
    std::vector<MenuEntry> old;
    // The old entries are kept until the function returns, so they are destroyed after the borrow
    // has ended. The native menu changes only at the next build_launcher_menu.
    old = std::exchange(*menu_state().launcher_entries.borrow_mut(), std::move(entries));
}

void add_shortcut_spec(ShortcutSpec spec)
{
    menu_state().shortcut_specs.borrow_mut()->push_back(std::move(spec));
}

// Returns the same id each time for one command, registering a handler only on the first request.
// Launcher menus can thus be rebuilt without piling up handlers.
uint64_t command_action_id(std::string_view command)
{
    CoreState& state = core_state_app();
    {
        auto list = state.shortcut_list.borrow();
        for (const auto& [name, id] : *list) {
            if (name == command)
                return id;
        }
    }
    // The closure outlives the caller's string view and needs its own copy of the text.
    std::string name(command);
    uint64_t id = register_action_handler([name] { urls::open_url_from_outside(name); });
    shortcut_append(command, id);
    return id;
}

namespace {
void append_shortcut(std::vector<MenuEntry>& entries, std::string_view command, std::string label)
{
    MenuItem item;
    item.label = std::move(label);
    item.id = "shortcut:" + std::string(command);
    item.action_id = command_action_id(command);
    entries.push_back({ std::move(item) });
}
} // namespace

void push_shortcut_entry(std::vector<MenuEntry>& entries, ShortcutSpec spec)
{
    append_shortcut(entries, spec.command, std::move(spec.label));
}

std::vector<MenuEntry> launcher_shortcut_entries()
{
    // Works on a copy, so no borrow of the specs is held while the entries below register actions.
    std::vector<ShortcutSpec> specs = *menu_state().shortcut_specs.borrow();
    size_t link_time = 0;
    for (auto group : launcher_shortcuts)
        link_time += group.size();
    std::vector<MenuEntry> entries;
    entries.reserve(specs.size() + link_time);
    for (ShortcutSpec& spec : specs)
        push_shortcut_entry(entries, std::move(spec));
    for (auto group : launcher_shortcuts) {
        for (const LauncherShortcut& shortcut : group)
            append_shortcut(entries, shortcut.command, localize(shortcut.label_key));
    }
    return entries;
}

void build_launcher_menu()
{
    std::vector<MenuEntry> entries = launcher_shortcut_entries();
    std::vector<MenuEntry> further = *menu_state().launcher_entries.borrow();
    if (!entries.empty() && !further.empty())
        entries.push_back(separator());
    for (MenuEntry& entry : further)
        entries.push_back(std::move(entry));
    MenuState& state = menu_state();
    // An empty menu is sent only if the last one had entries, so the platform menu is cleared once
    // and a program without launcher entries makes no native call.
    if (entries.empty() && !state.has_launcher_menu)
        return;
    state.has_launcher_menu = !entries.empty();
    tree::with_tree([&](tree::NativeTree& tree) { tree.set_platform_menu(entries); });
}

std::optional<ActionHandler> action_lookup(uint64_t id)
{
    auto table = core_state_app().action_table.borrow();
    auto it = table->find(id);
    if (it == table->end())
        return std::nullopt;
    return it->second;
}

// Hands a displaced handler back to the caller, so it is destroyed after the table's borrow has
// ended. try_emplace gets a copy, which leaves handler intact for the exchange when the id is
// already taken.
std::optional<ActionHandler> action_insert(uint64_t id, ActionHandler handler)
{
    auto table = core_state_app().action_table.borrow_mut();
    auto [it, inserted] = table->try_emplace(id, handler);
    if (inserted)
        return std::nullopt;
    return std::exchange(it->second, std::move(handler));
}

void action_remove(uint64_t id)
{
    // Declared outside the block so that the handler dies after the borrow: destroying what it
    // captured may run code that uses the table again.
    std::optional<ActionHandler> removed;
    {
        auto table = core_state_app().action_table.borrow_mut();
        if (auto node = table->extract(id))
            removed = std::move(node.mapped());
    }
}

void action_remove_all(const std::vector<uint64_t>& ids)
{
    std::vector<ActionHandler> removed;
    {
        auto table = core_state_app().action_table.borrow_mut();
        for (uint64_t id : ids) {
            // An id that is unknown or listed twice yields an empty node and is skipped.
            if (auto node = table->extract(id))
                removed.push_back(std::move(node.mapped()));
        }
    }
}

// Moves a handler from one id to another. If the old id is absent nothing changes; if the new id
// is occupied, its handler is replaced and destroyed once the borrow has ended.
void action_rekey(uint64_t old_id, uint64_t new_id)
{
    std::optional<ActionHandler> replaced;
    {
        auto table = core_state_app().action_table.borrow_mut();
        auto node = table->extract(old_id);
        if (!node)
            return;
        ActionHandler handler = std::move(node.mapped());
        auto [it, inserted] = table->try_emplace(new_id, handler);
        if (!inserted)
            replaced = std::exchange(it->second, std::move(handler));
    }
}

uint64_t register_action_handler(ActionHandler handler)
{
    // The counter moves before the handler is stored, so a handler registered meanwhile cannot get the same id.
    uint64_t id = next_shared_id();
    auto replaced = action_insert(id, std::move(handler));
    return id;
}

// Stores the declarations without building anything; install_app_menu reads them later. The old
// list is destroyed after the borrow ends.
void set_menu_declarations(std::vector<tree::MenuEntry> menus)
{
    std::vector<tree::MenuEntry> old;
    {
        auto guard = core_state_app().menu_declarations.borrow_mut();
        old = std::exchange(*guard, std::move(menus));
    }
}

void set_menu_model_list(std::vector<tree::MenuEntry> menus)
{
    std::vector<tree::MenuEntry> old;
    {
        auto guard = core_state_app().menu_model_list.borrow_mut();
        old = std::exchange(*guard, std::move(menus));
    }
}

// Gathers the part of each item id before the first "::", submenus included: "editor::save" gives
// "editor", and an id without "::" is taken whole. Items without an id are skipped.
void collect_menu_key_prefixes(const std::vector<tree::MenuEntry>& entries, std::set<std::string>& prefixes)
{
    for (const tree::MenuEntry& entry : entries) {
        if (auto* item = std::get_if<tree::MenuItem>(&entry.value)) {
            if (item->id) {
                std::string_view key = *item->id;
                prefixes.insert(std::string(key.substr(0, key.find("::"))));
            }
        } else if (auto* submenu = std::get_if<tree::Submenu>(&entry.value)) {
            collect_menu_key_prefixes(submenu->entries, prefixes);
        }
    }
}

std::vector<std::string> menu_item_ids(const std::vector<tree::MenuEntry>& entries)
{
    std::vector<std::string> ids;
    // A lambda cannot name itself, so it is passed in as self to recurse. Ids come out in menu
    // order, with duplicates kept.
    auto walk = [&](const auto& self, const std::vector<tree::MenuEntry>& level) -> void {
        for (const tree::MenuEntry& entry : level) {
            if (auto* item = std::get_if<tree::MenuItem>(&entry.value); item && item->id)
                ids.push_back(*item->id);
            else if (auto* submenu = std::get_if<tree::Submenu>(&entry.value))
                self(self, submenu->entries);
        }
    };
    walk(walk, entries);
    return ids;
}

// Does not check for an existing entry; command_action_id searches the list before calling this,
// and the first match wins there.
void shortcut_append(std::string_view text, uint64_t value)
{
    core_state_app().shortcut_list.borrow_mut()->emplace_back(std::string(text), value);
}

} // namespace qel_core::menu
