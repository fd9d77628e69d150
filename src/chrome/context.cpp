/*
 * Holds what the rest of the window chrome builds on: the per-window Chrome value, the find state
 * of each tab, the element declarations, and small helpers for text, colours and icons. Element
 * ids go through a process-wide table that declares a family the first time it is asked for and
 * returns the same declaration afterwards. Find states live in a map shared by the copies of a
 * Chrome and are removed when their reactive owner is cleaned up. The shortcut installer and frame
 * remover are hooks kept per thread, to be installed before the functions that use them have an
 * effect.
 */
#include "chrome/context.hpp"

#include "browser/state.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_reactive/owner.hpp"

#include <deque>
#include <mutex>
#include <vector>

namespace qelapp::chrome {

namespace {

inline constexpr std::string_view package_name = "wayvane";
inline constexpr std::string_view package_version = "2.0.0";

// Deques are used because adding at the end leaves references to existing elements valid, which a
// vector would not promise. The order list and callers hold such addresses, so entries must never
// be removed or moved.
struct DeclarationTable {
    std::mutex lock;
    std::deque<std::string> names;
    std::deque<qel_core::conformance::Declaration> declarations;
    std::vector<const qel_core::conformance::Declaration*> order;
};

// Allocated once and never freed, so declarations stay valid even while other static objects are
// being destroyed at exit.
DeclarationTable& declaration_table()
{
    static DeclarationTable* s_table = new DeclarationTable();
    return *s_table;
}

} // namespace

Chrome chrome_new(const Browser& browser)
{
    // The counter is per thread and incremented before use, so the first Chrome on a thread gets 1
    // and the next 2. Numbers are distinct within a thread, not across threads.
    thread_local uint64_t s_next_strip = 0;
    return Chrome { browser, std::make_shared<FindStates>(), qel_reactive::create_signal(false),
        qel_reactive::create_signal<std::optional<SignInRequest>>(std::nullopt),
        qel_reactive::create_signal<uint64_t>(0), ++s_next_strip };
}

// Replaces a state already stored for the tab, and ties the new one to the reactive owner current
// at the call, so call it inside the scope that should own the state.
FindState find_state_new(const Chrome& chrome, browser::TabId tab)
{
    FindState state { qel_reactive::create_signal(false), qel_reactive::create_signal(std::string()),
        qel_reactive::create_signal(std::pair<uint32_t, uint32_t>(0, 0)) };
    chrome.finds->insert_or_assign(tab, state);
    // The weak pointer keeps this cleanup from holding the map alive. The signal key tells states
    // apart: if tab 3 gets state A and then B, A's cleanup finds B's key in the map and leaves the
    // entry alone.
    qel_reactive::add_owner_cleanup(
        qel_reactive::current_owner(), [finds = std::weak_ptr<FindStates>(chrome.finds), tab, key = state.open.key()] {
            auto held = finds.lock();
            if (!held)
                return;
            // A newer state of the same tab number stays.
            if (auto it = held->find(tab); it != held->end() && it->second.open.key() == key)
                held->erase(it);
        });
    return state;
}

std::optional<FindState> find_state_of(const Chrome& chrome, browser::TabId tab)
{
    auto it = chrome.finds->find(tab);
    if (it == chrome.finds->end())
        return std::nullopt;
    return it->second;
}

// The lock covers both the search and the insertion, so two threads asking for a new family can't
// both add it. The returned reference outlives the lock because entries stay in place.
const qel_core::conformance::Declaration& declared_id(std::string_view family)
{
    DeclarationTable& table = declaration_table();
    std::lock_guard guard(table.lock);
    for (const auto* declaration : table.order) {
        if (declaration->key == family)
            return *declaration;
    }
    // The family is copied into the table first, so the declaration is built from text that lasts
    // rather than from the caller's view.
    const std::string& name = table.names.emplace_back(family);
    auto& declaration = table.declarations.emplace_back(qel_core::conformance::Declaration {
        name, package_name, package_version, qel_core::conformance::DeclarationKind::Static, std::nullopt });
    table.order.push_back(&declaration);
    return declaration;
}

qel_pieces::ElementId element(std::string_view family)
{
    return qel_pieces::element_id_of(declared_id(family));
}

qel_pieces::ElementId keyed_element(std::string_view family, uint64_t key)
{
    return qel_pieces::keyed_id(declared_id(family), key);
}

qel_pieces::ElementId keyed_element(std::string_view family, browser::TabId tab)
{
    return keyed_element(family, tab.number);
}

// Returns a copy of the pointer list in order of first use; families declared later don't appear
// in it, but its pointers remain valid.
std::vector<const qel_core::conformance::Declaration*> chrome_declarations()
{
    DeclarationTable& table = declaration_table();
    std::lock_guard guard(table.lock);
    return table.order;
}

qel_localization_ui::LocalizedText message(std::string_view key)
{
    return qel_localization_ui::localized_text_new(key);
}

qel_pieces::TextValue text(std::string_view key)
{
    return qel_pieces::localized(message(key));
}

std::string resolve(std::string_view key)
{
    return qel_localization_ui::localized_text_resolve(message(key));
}

Color palette(PaletteRole role)
{
    qel_core::tree::Rgba rgba = qel_core::ambient::palette_color(role);
    return Color { rgba.r, rgba.g, rgba.b, rgba.a };
}

// The appearance is read at the call, so a stored result doesn't follow a later switch between
// light and dark.
Color by_appearance(Color light, Color dark)
{
    return qel_core::tree::is_dark_appearance() ? dark : light;
}

std::string theme_icon(qel_spec::Symbol symbol)
{
    switch (symbol) {
    case qel_spec::Symbol::Add:
        return "list-add-symbolic";
    case qel_spec::Symbol::Edit:
        return "edit-symbolic";
    case qel_spec::Symbol::Refresh:
        return "view-refresh-symbolic";
    case qel_spec::Symbol::Share:
        return "emblem-shared-symbolic";
    case qel_spec::Symbol::Star:
        return "starred-symbolic";
    case qel_spec::Symbol::Bookmark:
        return "non-starred-symbolic";
    case qel_spec::Symbol::Back:
        return "go-previous-symbolic";
    case qel_spec::Symbol::Forward:
        return "go-next-symbolic";
    case qel_spec::Symbol::Up:
        return "go-up-symbolic";
    case qel_spec::Symbol::Down:
        return "go-down-symbolic";
    case qel_spec::Symbol::Home:
        return "go-home-symbolic";
    // Three dots, as a page's own menu (a secondary menu) has in GNOME; the window's main menu has its own symbol.
    case qel_spec::Symbol::More:
        return "view-more-symbolic";
    case qel_spec::Symbol::Close:
        return "window-close-symbolic";
    case qel_spec::Symbol::Tabs:
        return "view-paged-symbolic";
    case qel_spec::Symbol::Book:
        return "user-bookmarks-symbolic";
    // Symbols without a case get the missing-image icon, so a new symbol needs its own case to
    // show properly.
    default:
        return "image-missing-symbolic";
    }
}

namespace {

// Empty until installed, and separate for each thread: install the hook on the thread that will
// use it.
ShortcutInstaller& shortcut_installer()
{
    thread_local ShortcutInstaller s_installer;
    return s_installer;
}

FrameRemover& frame_remover()
{
    thread_local FrameRemover s_remover;
    return s_remover;
}

} // namespace

void install_shortcut_installer(ShortcutInstaller installer)
{
    shortcut_installer() = std::move(installer);
}

// Calls a local copy of the installer, so replacing the hook during the call doesn't disturb it.
// With none installed the handler is dropped silently.
void install_window_shortcuts(ShortcutHandler handler)
{
    if (ShortcutInstaller installer = shortcut_installer())
        installer(std::move(handler));
}

void install_frame_remover(FrameRemover remover)
{
    frame_remover() = std::move(remover);
}

// False also means that no remover is installed on this thread, not just that the remover itself
// returned false.
bool remove_frame(qel_core::tree::NodeId node)
{
    if (FrameRemover remover = frame_remover())
        return remover(node);
    return false;
}

std::optional<TabState> acting_tab(const Chrome& chrome)
{
    return browser::selected_tab_untracked(chrome.browser);
}

} // namespace qelapp::chrome
