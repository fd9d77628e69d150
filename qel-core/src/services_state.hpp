// The framework services' part of the per-thread core state: route registries and back handlers, pending dialogs,
// the menu model, toolbar tables, list sections, lifecycle handlers, URL handlers and search targets. Only the
// modules named in each block touch its fields.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/list.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/toolbar_records.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_core/urls.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qel_core {

using tree::NodeId;

namespace nav {
struct NavPage;
struct BackHandler;
class NavHook;
} // namespace nav
namespace present {
struct PendingDialog;
}
namespace list {
struct SectionMap;
}

// Module nav.
struct NavState {
    qel::BorrowCell<std::vector<std::pair<uint64_t, std::shared_ptr<nav::NavPage>>>> pages;
    qel::BorrowCell<std::vector<std::pair<uint64_t, std::shared_ptr<nav::NavPage>>>> fallback_pages;
    qel::BorrowCell<std::vector<std::pair<uint64_t, std::shared_ptr<nav::BackHandler>>>> back_handlers;
    qel::BorrowCell<std::vector<std::string>> pending_segments;
    qel::BorrowCell<std::shared_ptr<const QueryPairs>> current_query;
    uint64_t next_entry_id { 1 };
    qel::BorrowCell<std::shared_ptr<nav::NavHook>> nav_hook;
    qel::BorrowCell<std::optional<RouteObserver>> route_observer;
    qel::BorrowCell<std::string> published_route;
    bool back_enabled_sent { false };
};

// Module menu.
using EditHandler = qel::SharedFn<void(uint8_t command)>;
struct EditActions {
    // Cut, copy, paste, select all; then undo, redo. 0 until first asked for.
    std::array<uint64_t, 4> edit_ids {};
    std::array<uint64_t, 2> undo_redo_ids {};
    std::optional<EditHandler> edit_handler;
    std::optional<EditHandler> undo_redo_handler;
};
struct MenuState {
    qel::BorrowCell<std::vector<uint64_t>> menu_action_ids;
    qel::BorrowCell<std::vector<tree::MenuEntry>> launcher_entries;
    bool has_launcher_menu { false };
    qel::BorrowCell<RegisteredActions> registered;
    qel::BorrowCell<EditActions> edit_actions;
    qel::BorrowCell<std::vector<ShortcutSpec>> shortcut_specs;
    // Whether a menu bar was handed to the tree: the first installation does so even for an empty model, so that
    // the standard menus appear.
    bool bar_installed { false };
};

// Modules toolbar and toolbar_build.
struct ToolbarTables {
    std::unordered_map<uint64_t, toolbar::ToolbarHandler> handlers;
    std::map<uint64_t, toolbar::ToolbarContribution> contributions;
    // (target node word, path id) to native id; never shrinks but for closed windows.
    std::map<std::pair<uint64_t, std::string>, uint64_t> native_ids;
    std::unordered_map<uint64_t, uint64_t> aliases;
    std::unordered_map<NodeId, std::vector<toolbar::ToolbarItem>> published;
    uint64_t next_contribution { 1 };
};
struct ToolbarFlags {
    bool build_requested { false };
    bool build_running { false };
    bool rebuild_requested { false };
};
struct ToolbarState {
    qel::BorrowCell<std::vector<toolbar::ToolbarBar>> bars;
    qel::BorrowCell<std::vector<toolbar::ToolbarScope>> scopes;
    qel::BorrowCell<ToolbarTables> tables;
    ToolbarFlags flags;
};

// Module list.
struct ListState {
    // Each list node's shared sections, held weakly: the native list's adapter owns them, so a list that is gone
    // leaves only a stale entry, dropped at the next registration.
    qel::BorrowCell<std::unordered_map<NodeId, std::weak_ptr<list::SectionMap>>> list_states;
    qel::BorrowCell<std::unordered_map<NodeId, ReorderOverride>> reorder_overrides;
};

// Module lifecycle.
struct LifecycleState {
    qel::BorrowCell<std::map<uint8_t, std::vector<LifecycleHandler>>> handlers;
    qel::BorrowCell<std::set<uint8_t>> warned;
};

// Module windows: the observers of the main window's two one-byte notifications.
struct WindowNotifications {
    qel::BorrowCell<std::optional<qel::SharedFn<void(uint8_t)>>> flag;
    qel::BorrowCell<std::optional<qel::SharedFn<void(uint8_t)>>> value;
};

struct ServicesState {
    NavState nav;
    // Module present: pending dialogs by id.
    qel::BorrowCell<std::map<uint64_t, std::shared_ptr<present::PendingDialog>>> dialogs;
    MenuState menu;
    ToolbarState toolbar;
    ListState list;
    LifecycleState lifecycle;
    WindowNotifications window_notifications;
    // Module ambient.
    std::optional<std::array<double, 4>> pending_safe_area;
    bool reduce_motion { false };
    // Module urls: oldest first.
    qel::BorrowCell<std::vector<UrlHandler>> url_handlers;
    // Module conformance: (host window, target), newest last.
    qel::BorrowCell<std::vector<std::pair<NodeId, NodeId>>> search_targets;
};

} // namespace qel_core
