/*
 * Starts the application and wires the framework's modules to a toolkit backend. run_application
 * completes the window spec, installs the posters and hooks, parks the root-view function in a
 * thread-local slot and then enters the backend. The backend is given open_main_window, which
 * installs the node tree, builds the content and queues the launch work; later window events
 * arrive at on_main_window_event. The hooks have to be in place before the backend runs, and the
 * tree before anything that needs its root.
 */
#include "qel_core/app/run.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/app/autodrive.hpp"
#include "qel_core/app/image_results.hpp"
#include "qel_core/app/links.hpp"
#include "qel_core/app/open_requests.hpp"
#include "qel_core/frames.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/logger.hpp"
#include "qel_core/memory_profile.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/urls.hpp"
#include "qel_core/windows.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/process_hooks.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace qel_core::app {

namespace {

struct NameCells {
    std::mutex mutex;
    std::optional<std::string> backend;
    std::optional<std::string> toolkit;
};

NameCells& name_cells()
{
    static NameCells cells;
    return cells;
}

std::atomic<bool> did_exit_delivered { false };

// The root-view function of the run in progress on this thread.
std::optional<RootViewFunction>& root_view_slot()
{
    thread_local std::optional<RootViewFunction> slot;
    return slot;
}

// An unset variable and one that is not valid UTF-8 both give nullopt, while a variable set to
// nothing gives an empty string.
std::optional<std::string> env_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !qel::utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

void pump_and_flush()
{
    tree::finish_tree_access();
}

// The route text last passed to the tree's route hint.
std::optional<std::string>& route_hint_slot()
{
    thread_local std::optional<std::string> slot;
    return slot;
}

void run_layout_pass()
{
    tree::tree_run_layout();
}

} // namespace

// The first x splits the text and blanks around either number are trimmed, so `800 x 600` gives
// 800 and 600. The test !(value > 0) also turns away NaN, which value <= 0 would let through.
std::optional<std::pair<double, double>> parse_window_size(std::string_view text)
{
    size_t x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto width = qel::parse_double(qel::utf8::trim(text.substr(0, x)));
    auto height = qel::parse_double(qel::utf8::trim(text.substr(x + 1)));
    if (!width || !height)
        return std::nullopt;
    // An infinite size is refused as well: the toolkit accepts no such window.
    if (!(*width > 0) || !(*height > 0) || !std::isfinite(*width) || !std::isfinite(*height))
        return std::nullopt;
    return std::pair { *width, *height };
}

void apply_window_size_override(qel_spec::WindowSpec& spec)
{
    auto text = env_text("QEL_WINDOW");
    if (!text)
        return;
    if (auto size = parse_window_size(*text)) {
        spec.default_width = size->first;
        spec.default_height = size->second;
    }
}

uint8_t width_class(double width)
{
    // The height passed is a plain 0, since its class is dropped from the result.
    return ambient::size_classes_for_size(width, 0).width;
}

uint8_t height_class(double height)
{
    return ambient::size_classes_for_size(0, height).height;
}

// The first name wins: a later call leaves the cell alone, so a name set before run_application
// outlasts the default installed there.
void install_backend_name(std::string_view name)
{
    std::lock_guard lock(name_cells().mutex);
    if (!name_cells().backend)
        name_cells().backend = std::string(name);
}

void install_toolkit_name(std::string_view name)
{
    std::lock_guard lock(name_cells().mutex);
    if (!name_cells().toolkit)
        name_cells().toolkit = std::string(name);
}

// Answers from the toolkit cell, not the backend cell, and gives nullopt until a toolkit name is
// installed.
std::optional<std::string> registered_backend()
{
    std::lock_guard lock(name_cells().mutex);
    return name_cells().toolkit;
}

void deliver_did_exit()
{
    // The end of run_application and the exit handler both come here, and the exchange lets the
    // first one through. The flag is raised before the core state is checked, so a call that finds
    // the state destroyed still uses up the one delivery.
    if (did_exit_delivered.exchange(true))
        return;
    if (!core_state())
        return;
    lifecycle::lifecycle_dispatch(lifecycle::LifecyclePhase::DidExit);
}

void run_application(std::shared_ptr<AppBackend> backend, qel_spec::WindowSpec spec, RootViewFunction root_view)
{
    install_logger();
    install_backend_name("linux-gtk");
    install_toolkit_name("gtk");
    if (!spec.app_name && !spec.title.empty())
        spec.app_name = spec.title;
    // The override has to come before the spec is stored and passed on, so that the window module
    // and the backend get the same size.
    apply_window_size_override(spec);
    windows::store_app_spec(spec);
    qel_spec::set_panic_reset_hook([] { qel_reactive::reset_runtime(); });

    qel_reactive::install_main_poster([backend](qel_reactive::Callback callback) {
        backend->post_idle([callback = std::move(callback)]() mutable { tree::run_or_defer(std::move(callback)); });
    });
    qel_reactive::install_delayed_poster([backend](uint32_t delay_ms, qel_reactive::Callback callback) {
        backend->post_timeout(
            delay_ms, [callback = std::move(callback)]() mutable { tree::run_or_defer(std::move(callback)); });
    });
    // A flush requested from anywhere on this thread runs on a later main-loop iteration, never inside the writer.
    qel_reactive::install_flush_hook(qel_reactive::FlushHook(
        [backend] { backend->post_idle([] { tree::run_or_defer([] { qel_reactive::run_reactive_turn(); }); }); }));
    present::install_executor_spawner();
    frames::set_frame_clock_hook(FrameClockHook([](NodeId node, uint64_t, TickCallback callback) -> TickHandle {
        // The tick reports the monotonic clock, the clock the toolkit's frame clock runs on, in seconds.
        auto registration = tree::with_tree([&](tree::NativeTree& tree) {
            return tree.add_tick_callback(node, [callback = std::move(callback)]() mutable {
                auto now = std::chrono::steady_clock::now().time_since_epoch();
                callback(std::chrono::duration<double>(now).count());
            });
        });
        if (!registration)
            return [] {};
        return std::move(*registration);
    }));
    lifecycle::install_window_frames_saver(qel::SharedFn<void()>([] { windows::save_window_frames(); }));

    // A process that ends through std::exit inside the backend never reaches the call after
    // backend->run, so an exit handler covers that path. The once flag keeps repeated runs from
    // registering it again.
    if (registered_backend() != "mock") {
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit([] { deliver_did_exit(); }); });
    }
    memory_profile::start_memory_profiler(spec.app_name.value_or(std::string()), spec.version);

    // open_main_window receives just the window, so the root view travels through this slot, which
    // must be filled before the backend runs.
    root_view_slot() = std::move(root_view);
    lifecycle::lifecycle_dispatch(lifecycle::LifecyclePhase::WillLaunch);
    backend->run(spec, &open_main_window);
    deliver_did_exit();
}

void open_main_window(ActivatedWindow& window)
{
    window.set_event_handler(ToolkitEventHandler(
        [](uint64_t target, tree::EventPayload payload) { tree::deliver_backend_event(target, std::move(payload)); }));
    std::unique_ptr<tree::NativeTree> built = window.build_main_tree();
    tree::install_tree(std::move(built));
    install_image_results();
    ambient::refresh_reduce_motion();

    NodeId root = tree::tree_main_root();
    if (root.is_none())
        qel::panic("qel: the main tree has no root window");
    // The size classes are set before the root view is built, so content that reads them while
    // building finds those of the actual window.
    ambient::set_window_size_classes(root, width_class(window.content_width()), height_class(window.content_height()));
    lifecycle::warn_unsupported_lifecycle_phases();
    tree::tree_add_node_handler(
        root, tree::NodeHandler([root](const tree::NodeEventValue& event) { on_main_window_event(root, event); }));
    pump_and_flush();

    qel_reactive::NodeKey content_owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
    windows::register_main_window(root, content_owner);

    if (auto& root_view = root_view_slot()) {
        RootViewFunction view = std::move(*root_view);
        // Moving the function out leaves the optional engaged, so the reset is what empties the
        // slot; opening another window in the same run then builds no second content from it.
        root_view.reset();
        RootBuilder builder = view();
        qel_reactive::with_owner(content_owner, [&] { with_current_window(root, [&] { builder(root); }); });
    }

    run_layout_pass();
    qel_reactive::on_turn_end(qel::SharedFn<void()>([] {
        if (tree::is_tree_installed())
            run_layout_pass();
    }));
    if (auto menu = app_links().install_app_menu)
        menu();
    sync_status_hold();

    push_open_requests(take_command_line_documents());
    // push_open_requests posts a drain just when it has queued documents itself, so this one also
    // covers requests queued before the poster was installed.
    qel_reactive::post_to_main([] { drain_open_requests(); });
    if (auto url = env_text("QEL_OPEN_URL"); url && !url->empty())
        urls::open_url_from_outside(*url);
    qel_reactive::post_to_main([] { urls::drain_opened_urls(); });
    nav::install_pending_url_waker();

    lifecycle::lifecycle_dispatch(lifecycle::LifecyclePhase::DidLaunch);

    // The hint slot starts with the route in effect after the launch step, so the turn-end
    // callback stays silent until the route changes. After a launch on route a, a turn that ends
    // on a sends nothing, and one that ends on b sends b.
    qel_reactive::post_to_main([] {
        nav::run_launch_step();
        route_hint_slot() = nav::current_route().value_or(std::string());
        qel_reactive::on_turn_end(qel::SharedFn<void()>([] { publish_route_after_turn(); }));
    });

    if (auto script = env_text("QEL_AUTODRIVE"))
        qel_reactive::run_after_delay(
            autodrive_delay_ms, [script = std::move(*script)] { run_autodrive_script(script); });
}

void on_main_window_event(NodeId root, const tree::NodeEventValue& event)
{
    if (auto* size = std::get_if<tree::event::Pair27>(&event)) {
        tree::with_tree([&](tree::NativeTree& tree) { tree.set_main_root_size(size->a, size->b); });
        ambient::set_window_size_classes(root, width_class(size->a), height_class(size->b));
    } else if (auto* route = std::get_if<tree::event::Text40>(&event)) {
        nav::open_route(route->text);
    } else if (auto* flag = std::get_if<tree::event::Flag8>(&event)) {
        // The link is copied out first, so replacing it from inside the call does not destroy the
        // callable that is running.
        if (auto notify = app_links().notify_window_flag)
            notify(flag->flag);
    } else if (auto* value = std::get_if<tree::event::Flag9>(&event)) {
        if (auto notify = app_links().notify_window_value)
            notify(value->flag);
    }
}

void publish_route_after_turn()
{
    std::optional<std::string>& last = route_hint_slot();
    // Returning before the slot is written leaves the route unrecorded, so a later turn that has a
    // tree still sends it.
    if (!tree::is_tree_installed())
        return;
    std::string route = nav::current_route().value_or(std::string());
    if (last == route)
        return;
    last = route;
    tree::with_tree([&](tree::NativeTree& tree) { tree.backend_hint(route); });
}

// last_hold is set to 2 up front, so an early return leaves it there and the next call that wants
// a hold passes it again. With a tree and one status item, the first call goes from 2 to 1 and
// passes 1; a second call finds 1 already there and passes nothing.
void sync_status_hold()
{
    WindowsState& state = core_state_app().windows;
    uint8_t previous = std::exchange(state.last_hold, 2);
    uint8_t wanted;
    if (state.keep_running == 0) {
        if (state.status_items.borrow()->empty())
            return;
        wanted = 1;
    } else if (state.keep_running == 1) {
        wanted = 1;
    } else {
        return;
    }
    state.last_hold = wanted;
    if (wanted != previous && tree::is_tree_installed())
        tree::tree_hold_application(wanted);
}

} // namespace qel_core::app
