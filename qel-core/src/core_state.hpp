// The per-thread record of the framework core: the installed node tree and the work queued around it, the tables of
// the core modules, the main-thread executor and the frame tables. Created on first use, destroyed at thread exit
// (or where the owner orders it), never reached from another thread. Each cell is a borrow cell held for one
// bookkeeping step: stored handlers and tasks are taken or cloned out before they are called.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/erased.hpp"
#include "qel_base/future.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/app/image_results.hpp"
#include "qel_core/frames.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/handler_scopes.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/native_tree.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/windows.hpp"
#include "qel_reactive/node_key.hpp"
#include "qel_spec/window_spec.hpp"
#include "services_state.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qel_core {

// The entries of the core modules that the pump routes to. The modules install them when they start; an entry that
// is not installed does nothing.
struct PumpModules {
    qel::SharedFn<void(uint64_t dialog_id, tree::DialogAnswer)> dialog_result;
    qel::SharedFn<void(uint64_t request_id, tree::EventData)> capture_ready;
    qel::SharedFn<void(uint64_t request_id, tree::EventData)> capture_drawn;
    qel::SharedFn<void()> image_pass_step;
    qel::SharedFn<void()> nav_upkeep;
    qel::SharedFn<void()> sync_back_enabled;
    qel::SharedFn<void()> system_back;
    qel::SharedFn<void(tree::LifecyclePhase phase)> lifecycle_dispatch;
    qel::SharedFn<uint64_t(uint64_t action_id)> resolve_action_id;
    qel::SharedFn<void(uint64_t toolbar_id, tree::EventData update)> toolbar_apply_update;
    // Translates row indexes of a list node into row keys; none drops the event.
    qel::SharedFn<std::optional<tree::EventPayload>(NodeId list, tree::EventPayload)> list_translate;
    // Resets the navigation state when a tree is installed.
    qel::SharedFn<void()> nav_reset;
    // The window's own key handling, installed by the toolkit.
    qel::SharedFn<bool(uint64_t target, const tree::event::Key& key)> window_keys;
};

// The main-thread executor's tasks (`LocalTaskBox`): an entry without a task is being polled right now.

struct ConformanceRecord {
    std::optional<std::vector<std::string>> opened_urls;
    std::optional<std::vector<std::string>> second_capture;
    std::shared_ptr<void> current_case;
    std::vector<std::pair<std::string, std::string>> entries;
};

struct PieceOpKey {
    std::string_view kind;
    std::string_view op;
    friend bool operator<(const PieceOpKey& a, const PieceOpKey& b)
    {
        return std::pair(a.kind, a.op) < std::pair(b.kind, b.op);
    }
};

struct FrameSubscription {
    uint64_t id { 0 };
    bool started { false };
    double previous { 0 };
    NodeId node {};
    FrameCallback callback;
    uint64_t generation { 0 };
    bool active { true };
};

struct TickRequest {
    NodeId node {};
    std::optional<TickHandle> handle;
    uint64_t token { 0 };
    bool requested { false };
    bool running { false };
};

struct OneShotFrameTable {
    uint64_t last_id { 0 };
    std::unordered_map<uint64_t, OneShotFrameCallback> callbacks;
};

struct FrameTickTable {
    // The id of the last subscription handed out; ids start at 1.
    uint64_t last_subscription { 0 };
    std::map<uint64_t, FrameSubscription> subscriptions;
    std::unordered_map<NodeId, TickRequest> ticks;
    std::optional<FrameClockHook> hook;
    uint8_t paused { 0 };
};

// A lazily created core signal: version 0 until its first read.
struct LazySignal {
    qel_reactive::NodeKey key { 0, 0 };
    bool creating { false };
};

// The main container's reactive record: its palette signal, under an owner of its own. Created once per thread
// (`tree::init_main_container_state`) and never disposed.
struct MainContainerState {
    qel_reactive::NodeKey owner { 0, 0 };
    qel_reactive::NodeKey palette { 0, 0 };
};

struct CapabilityCache {
    bool capture { false };
    bool draw_capture { false };
    bool png_export { false };
};

// The window table (module windows).
using WindowCloseCallbacks = std::shared_ptr<qel::BorrowCell<std::vector<std::move_only_function<void()>>>>;

struct WindowRecord {
    std::optional<std::string> key;
    std::optional<std::string> frame_key;
    WindowKind kind;
    NodeId root {};
    qel_reactive::NodeKey owner { 0, 0 };
    WindowCloseCallbacks close_callbacks;
    // The mode signal (a WindowMode byte) under the window's owner, and the mode the native window last reported.
    qel_reactive::NodeKey mode { 0, 0 };
    std::shared_ptr<uint8_t> native_mode;
    std::optional<qel_reactive::NodeKey> content_owner;
    bool auxiliary { false };
    bool active { false };
    uint8_t auxiliary_byte { 0 };
};

struct PreferencesRegistration {
    qel_spec::WindowSpec spec;
    WindowContentBuilder content;
};

struct WindowsState {
    std::optional<NodeId> main_window;
    bool quitting { false };
    qel::BorrowCell<std::optional<qel_spec::WindowSpec>> app_spec;
    qel::BorrowCell<std::vector<std::pair<std::string, qel::SharedFn<void()>>>> named_handlers;
    qel::BorrowCell<std::optional<qel::SharedFn<void()>>> about;
    qel::BorrowCell<std::optional<PreferencesRegistration>> preferences;
    // 0: quit after the last window unless a status item is registered; 1: keep running; other: always quit.
    uint8_t keep_running { 0 };
    qel::BorrowCell<std::vector<std::shared_ptr<void>>> status_items;
    // The hold last passed to the tree: 0 released, 1 held, 2 not yet passed.
    uint8_t last_hold { 2 };
    // Takes one open request (module app::open_requests).
    qel::BorrowCell<std::optional<qel::SharedFn<void(std::vector<std::string>)>>> open_handler;
};

struct CoreState {
    // Node tree.
    qel::BorrowCell<std::unique_ptr<tree::NativeTree>> tree;
    qel::BorrowCell<std::vector<Deferred>> deferred;
    qel::BorrowCell<std::deque<tree::NativeEvent>> events;
    qel::BorrowCell<std::optional<EventObserver>> event_observer;
    qel::BorrowCell<std::vector<uint64_t>> release_pending;
    uint64_t pump_pass { 0 };
    NodeId focused_node {};
    bool dirty { false };
    bool pumping { false };
    NodeId current_window {};
    // The node that pieces being built treat as theirs (`with_current_tree_node`).
    NodeId current_tree_node {};
    // Installed while an event handler runs (`run_event_handler_then_flush`).
    EventContext event_context;
    PumpModules modules;
    // The image module's waiting requests for exported images and PDF documents, by request id.
    qel::BorrowCell<std::unordered_map<uint64_t, std::move_only_function<void(tree::event::ImageExported)>>>
        image_exports;
    qel::BorrowCell<std::unordered_map<uint64_t, std::move_only_function<void(tree::event::PdfExported)>>> pdf_exports;

    // Menus and shortcuts.
    qel::BorrowCell<std::unordered_map<uint64_t, ActionHandler>> action_table;
    uint64_t next_action_id { 1 };
    qel::BorrowCell<std::vector<tree::MenuEntry>> menu_declarations;
    qel::BorrowCell<std::vector<tree::MenuEntry>> menu_model_list;
    qel::BorrowCell<std::vector<std::pair<std::string, uint64_t>>> shortcut_list;

    // Windows.
    qel::BorrowCell<std::vector<WindowRecord>> window_table;
    WindowsState windows;
    app::ImageRequestTables image_requests;
    qel::BorrowCell<std::vector<std::pair<NodeId, AmbientRecord>>> ambient_table;

    // Presentation: the main-thread executor and dialogs.
    qel::BorrowCell<std::unordered_map<uint64_t, LocalTaskBox>> tasks;
    qel::BorrowCell<std::vector<uint64_t>> rewoken;
    uint64_t next_task_id { 1 };
    bool tasks_shut_down { false };
    uint64_t next_dialog_id { 1 };
    uint8_t dialog_test_mode_cache { 2 };

    // Ambient values, node numbers, conformance and piece operations.
    uint8_t locale_rtl_cache { 2 };
    qel::BorrowCell<std::vector<std::pair<double, NodeId>>> node_numbers;
    qel::BorrowCell<ConformanceRecord> conformance;
    qel::BorrowCell<std::map<PieceOpKey, PieceOpHandler>> piece_ops;

    // The framework services' tables.
    ServicesState services;

    // Frames.
    qel::BorrowCell<OneShotFrameTable> one_shot_frames;
    qel::BorrowCell<FrameTickTable> frame_ticks;
    std::optional<std::pair<double, double>> frame_times;

    // Lazily created core signals and cached capabilities.
    LazySignal dark_appearance;
    std::optional<MainContainerState> main_container;
    bool main_container_creating { false };
    LazySignal window_list;
    LazySignal shield_trigger;
    qel::BorrowCell<std::vector<std::shared_ptr<void>>> shields;
    std::optional<std::shared_ptr<const tree::TransitionSpec>> ambient_animation;
    std::optional<CapabilityCache> capabilities;
};

// The calling thread's record, built on first use; null once it was destroyed at thread exit.
CoreState* core_state();
// The record, or a stop when the thread's record was destroyed.
CoreState& core_state_app();

} // namespace qel_core
