// The thread's window table: every open window with its kind (native, deferred or a cover over the main window),
// owner, mode, covers, close callbacks and remembered frame key; the About and Preferences windows; window events,
// closing and the quit rules. Records are changed in short borrows that are always released before the tree, a
// signal, an owner or a callback is reached; closes that the toolkit requests are posted, never run while the tree
// delivers the event.
//
// Native events handled here: on a window root, Pair27 (size changed: width, height), CloseRequest, WindowActive and
// Flag44 (mode changed: a WindowMode byte); on a cover, Resize (size changed), CloseRequest (dismiss requested) and
// Empty50 (dismissed).
#pragma once

#include "qel_base/scope_guard.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/app/window_frames.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_reactive/node_key.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_spec/window_spec.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_core {

enum class WindowMode : uint8_t {
    Normal = 0,
    Minimized = 1,
    Maximized = 2,
    FullScreen = 3,
};
// Builds a window's content piece with the window's owner current and answers its node.
using WindowContentBuilder = qel::SharedFn<NodeId()>;
// A window is realised natively, by the tree itself (deferred), or as a cover over the main window's content.
struct NativeWindowKind {
    bool closing { false };
};
struct DeferredWindowKind {
    std::string title;
    WindowContentBuilder content;
};
struct CoverWindowKind {
    NodeId cover {};
    std::shared_ptr<bool> dismissing;
};
using WindowKind = std::variant<NativeWindowKind, DeferredWindowKind, CoverWindowKind>;

// The window whose content is being built: `exchange_current_window` sets it and answers the one it replaced,
// `restore_current_window` puts a saved one back (nothing once the thread's core state is gone).
NodeId exchange_current_window(NodeId window);
void restore_current_window(NodeId saved);

// Sets the window whose content is being built for the duration of `build`.
template<typename F> decltype(auto) with_current_window(NodeId window, F&& build)
{
    qel::ScopeGuard restore([saved = exchange_current_window(window)] { restore_current_window(saved); });
    return std::forward<F>(build)();
}

} // namespace qel_core

namespace qel_core::windows {

inline constexpr std::string_view log_target = "qel_core::windows";
inline constexpr std::string_view preferences_window_key = "qel.preferences";
inline constexpr std::string_view cover_kind = "qel.cover";

// A window cover's presentation: 0 shown with the window background behind its content, 1 shown without a background
// of its own, 3 dismissed; sent to the cover as the cover kind's update.
struct CoverPresentation {
    uint8_t tag { 0 };
};

// What a window is told to do natively.
struct SetMode {
    WindowMode mode { WindowMode::Normal };
};
struct SetFrame {
    std::optional<std::pair<double, double>> position;
    std::optional<std::pair<double, double>> size;
    friend bool operator==(const SetFrame&, const SetFrame&) = default;
};
struct SetVisible {
    bool visible { true };
};
using WindowCommand = std::variant<SetMode, SetFrame, SetVisible>;
// Hands the command to the tree. The tree has no operation that moves a window, so a position is not applied (the
// GTK backend ignores positions anyway).
void present_window_command(NodeId root, const WindowCommand& command);

// Registration.
void windows_register(
    NodeId root, std::optional<std::string> key, uint8_t auxiliary, qel_reactive::NodeKey owner, WindowKind kind);
void windows_install_event_handler(NodeId root);
void register_main_window(NodeId root, qel_reactive::NodeKey owner);
// Appends a callback run once when the window closes.
void windows_add_close_callback(NodeId root, std::move_only_function<void()> callback);

// Lookups.
std::optional<NodeId> windows_find_by_key(std::string_view key);
std::optional<NodeId> windows_native_root_for_key(std::string_view key);
std::optional<NodeId> active_window();
NodeId active_window_or_root();
std::optional<NodeId> current_window();
std::optional<NodeId> main_window();
std::vector<NodeId> window_roots();
// The window-list signal (tracked by whoever reads it).
qel_reactive::Signal<uint64_t> windows_list_signal();
// Tracked: the owners in which the current window's context values are looked up.
std::vector<qel_reactive::NodeKey> window_context_owners();
// Tracked: the owner in which each open window's context values are looked up, in the window table's order; a window
// on its way out is left out. For a value that some window provides whichever window is in front (the preferences).
std::vector<qel_reactive::NodeKey> every_window_context_owner();
std::optional<tree::Rect> windows_native_frame(NodeId root);
// The window's mode signal (WindowMode bytes); writing it changes a native window's mode.
std::optional<qel_reactive::Signal<uint8_t>> window_mode_signal(NodeId root);
std::optional<std::string> window_frame_key(NodeId root);

// Changes to one window.
void windows_present(NodeId root);
// For a window still waiting for its native side: clears the waiting state and applies what was kept for it (its
// title and its content, mounted with the window's owner). Nothing for any other window.
void windows_finish_pending(NodeId root);
void windows_close(NodeId root);
void windows_cancel_dismissal(NodeId root);
void windows_set_visible(NodeId root, bool visible);
void windows_set_content_owner(NodeId root, qel_reactive::NodeKey owner);
void windows_set_title(NodeId root, std::string_view title);

// Other state.
void store_app_spec(qel_spec::WindowSpec spec);
std::optional<qel_spec::WindowSpec> stored_app_spec();
void windows_register_named(std::string name, qel::SharedFn<void()> handler);
std::vector<NodeId> windows_forward_query(NodeId root);
void windows_forward_list(const std::vector<NodeId>& roots);

// Covers and frame restore.
NodeId windows_open(
    std::optional<std::string> key, uint8_t auxiliary, qel_reactive::NodeKey owner, WindowContentBuilder content);
// Whether a remembered frame overlaps some monitor's usable area by at least 64 wide and 32 high.
bool remembered_position_valid(const frames::WindowFrame& frame, const std::vector<tree::Rect>& usable_areas);
void windows_restore_frame(NodeId root, std::string_view frame_key);

// Window events, close and quit.
void on_window_native_event(NodeId root, const tree::NodeEventValue& event);
void close_window_by_id(NodeId root);
void quit_application();
// True while `quit_application` closes the windows: what a window does as it closes for good can tell it apart from
// a window closed on its own.
bool application_quitting();
void save_window_frames();
// The keep-running mode and the status items that the quit rule and the application hold read.
void set_keep_running(uint8_t mode);
uint8_t keep_running();
void register_status_item(std::shared_ptr<void> item);

// The observers of the main window's two one-byte notifications, whose meaning the toolkit side fixes. Each runs
// inside a reactive batch; without an observer a notification does nothing.
using WindowNotificationObserver = qel::SharedFn<void(uint8_t value)>;
void set_window_flag_observer(std::optional<WindowNotificationObserver> observer);
void set_window_value_observer(std::optional<WindowNotificationObserver> observer);
void notify_window_flag(uint8_t value);
void notify_window_value(uint8_t value);

// Mounts a window's content under its root with the owner current and the window as the current window.
void mount_window_content(qel_reactive::NodeKey owner, NodeId root, const WindowContentBuilder& content);

// About and Preferences.
void register_about(qel::SharedFn<void()> opener);
void register_preferences(qel_spec::WindowSpec spec, WindowContentBuilder content);
bool open_about();
bool open_preferences();
// Opens a window for the spec, or brings forward the open one with the spec's window key; answers its root.
NodeId open_window_from_spec(const qel_spec::WindowSpec& spec, WindowContentBuilder content, uint8_t auxiliary);
// Opens a new window for the spec under a fresh content owner, whatever its key: natively (registered, its remembered
// frame restored, the content mounted with the window current, laid out and, when the spec sizes to content, made as
// tall as its content where that is less than the spec's height), registered to be filled once the toolkit has it
// ready, or as a cover when the toolkit opens no native windows. Answers its root.
NodeId windows_open_for_spec(const qel_spec::WindowSpec& spec, uint8_t auxiliary, WindowContentBuilder content);
uint64_t preferences_action_id();
uint64_t about_action_id();
uint64_t check_for_updates_action_id();
uint64_t new_window_action_id();

} // namespace qel_core::windows
