// The framework's run function and the window-open sequence: installs the process-wide and per-thread hooks, runs
// the toolkit application through the backend interface, turns the toolkit's first window into a running
// application, and delivers WillLaunch, DidLaunch and DidExit around it. The toolkit is reached only through
// `AppBackend`, which the toolkit package implements, and through the node tree it hands over.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/native_tree.hpp"
#include "qel_spec/window_spec.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel_core::app {

using tree::NodeId;

inline constexpr std::string_view log_target = "qel_core";
inline constexpr uint32_t autodrive_delay_ms = 800;

// Receives every toolkit event, with the node it is addressed to.
using ToolkitEventHandler = qel::SharedFn<void(uint64_t target, tree::EventPayload payload)>;

// What the toolkit hands over when the application activates and its main window exists.
class ActivatedWindow {
public:
    virtual ~ActivatedWindow() = default;
    virtual void set_event_handler(ToolkitEventHandler handler) = 0;
    // The node tree of the main window, whose first root is the window's root node.
    virtual std::unique_ptr<tree::NativeTree> build_main_tree() = 0;
    virtual double content_width() const = 0;
    virtual double content_height() const = 0;
};

using ActivationCallback = void (*)(ActivatedWindow& window);

// The toolkit side of the run function.
class AppBackend {
public:
    virtual ~AppBackend() = default;
    // Any thread: runs the callback once on the interface thread's main loop, as an idle source at default priority.
    virtual void post_idle(std::move_only_function<void()> callback) = 0;
    // Any thread: the same after the delay.
    virtual void post_timeout(uint32_t delay_ms, std::move_only_function<void()> callback) = 0;
    // Runs the toolkit application until it quits, calling `activate` on the interface thread when the main window
    // exists.
    virtual void run(const qel_spec::WindowSpec& spec, ActivationCallback activate) = 0;
};

// Builds the main window's root view; called once with the content owner current.
using RootBuilder = std::move_only_function<void(NodeId root)>;
using RootViewFunction = std::move_only_function<RootBuilder()>;

// `QEL_WINDOW`'s text as a size: split at the first lower-case "x", each side trimmed and read as a decimal number;
// none unless both are above 0 and finite.
std::optional<std::pair<double, double>> parse_window_size(std::string_view text);
void apply_window_size_override(qel_spec::WindowSpec& spec);

// Size classes: width 0 to 4 (from 600, 840, 1200, 1600), height 0 to 2 (from 480, 900); a size that is not a
// number is class 0.
uint8_t width_class(double width);
uint8_t height_class(double height);

// The set-once backend and toolkit names. A cell that holds a value keeps it.
void install_backend_name(std::string_view name);
void install_toolkit_name(std::string_view name);
std::optional<std::string> registered_backend();

// Runs the application: returns when the toolkit application has quit and DidExit has been delivered.
void run_application(std::shared_ptr<AppBackend> backend, qel_spec::WindowSpec spec, RootViewFunction root_view);

// The activation callback handed to the backend.
void open_main_window(ActivatedWindow& window);
void on_main_window_event(NodeId root, const tree::NodeEventValue& event);
void publish_route_after_turn();
void sync_status_hold();

// Delivers DidExit once per process, from the end of the run or from the process-exit handler.
void deliver_did_exit();

} // namespace qel_core::app
