// The whole browser for display tests: a fresh home on the offline fixture web, the program's own window, and shell
// commands (xdotool, import) run while the main loop keeps turning. The browser runs once per process, as the program
// does; a test that runs it more than once runs each run in a process of its own (qel::testing::run_in_own_process).
#pragma once

#include "browser/app_entry.hpp"
#include "chrome/window_root.hpp"
#include "main_loop.hpp"
#include "native/backend.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_base_testing/own_process.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qelapp::native::display_testing {

// The browser's mapped application window other than `first` (the one Ctrl+N opened), if there is one yet.
inline GtkWindow* other_mapped_browser_window(GtkWindow* first)
{
    GtkWindow* other = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
        if (GTK_IS_APPLICATION_WINDOW(l->data) && l->data != first && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            other = GTK_WINDOW(l->data);
    g_list_free(windows);
    return other;
}

// Runs a shell command off the main thread while the main loop turns as the program's own does, asleep in its poll
// until a source is ready and woken when the command ends; answers its exit status. A loop that napped between turns
// would hold back every frame and posted task that the command's input sets off.
inline int run_while_spinning(const std::string& command)
{
    std::atomic<bool> done { false };
    int status = -1;
    GMainContext* context = g_main_context_default();
    std::thread runner([&] {
        status = std::system(command.c_str());
        done = true;
        g_main_context_wakeup(context);
    });
    while (!done.load())
        g_main_context_iteration(context, TRUE);
    runner.join();
    return status;
}

// Resizes the browser's window as a window manager would, and waits until the X server has done it; answers the
// command's exit status.
inline int resize_browser_window(int width, int height)
{
    return run_while_spinning("xdotool search --onlyvisible --limit 1 --name '^Wayvane' windowsize --sync "
        + std::to_string(width) + " " + std::to_string(height));
}

// Points the browser at an empty home of its own named after `name` and the test's process, on the fixture web with the
// library in memory and content blocking at `blocking`; answers the home. The phases a test runs in processes of their
// own keep the home the test made before it started them (a run after another finds what the first left).
inline std::filesystem::path prepare_browser_home(std::string_view name, const char* blocking = "off")
{
    namespace fs = std::filesystem;
    std::string pid = std::to_string(qel::testing::test_process_id());
    fs::path home = fs::temp_directory_path() / ("wayvane-" + std::string(name) + "-" + pid);
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!qel::testing::in_own_process() || !data || fs::path(data) != home / "data")
        fs::remove_all(home);
    fs::create_directories(home / "prefs");
    setenv("QEL_APP_ID", ("dev.wayvane." + std::string(name) + pid).c_str(), 1);
    setenv("WAYVANE_FIXTURES", "1", 1);
    setenv("WAYVANE_MEMORY_LIBRARY", "1", 1);
    setenv("WAYVANE_BLOCKING", blocking, 1);
    unsetenv("WAYVANE_START_URL");
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("QEL_PREFS_DIR", (home / "prefs").c_str(), 1);
    return home;
}

// Takes the browser prepared by prepare_browser_home off the fixture web, for a test whose pages are its own (data:
// addresses, loopback servers). There the blocking level is the stored one, whose filter lists come from their real
// hosts: the home's preference store is given level Off unless it holds a level already (a run before this one's, in a
// phase of the same test), so that no list is asked of a host beyond the machine.
inline void leave_fixture_web()
{
    unsetenv("WAYVANE_FIXTURES");
    const char* prefs = std::getenv("QEL_PREFS_DIR");
    const char* app_id = std::getenv("QEL_APP_ID");
    if (!prefs || !app_id) {
        std::fprintf(stderr, "leave_fixture_web: prepare_browser_home comes first\n");
        std::abort();
    }
    std::filesystem::path store = std::filesystem::path(prefs) / (std::string(app_id) + ".store");
    std::ifstream existing(store);
    std::string text { std::istreambuf_iterator<char>(existing), std::istreambuf_iterator<char>() };
    constexpr std::string_view level_key = "wayvane.blocking.level=";
    if (text.starts_with(level_key) || text.find("\n" + std::string(level_key)) != std::string::npos)
        return;
    std::ofstream(store, std::ios::app) << (text.empty() || text.ends_with('\n') ? "" : "\n") << level_key << "off\n";
}

// Runs the browser in a window of width × height, calls `body` once the window is up, then quits.
inline void run_browser_window(double width, double height, std::function<void()> body)
{
    // A second run would meet the first one's state: a task executor stopped for good, its exit delivered, its
    // launch handler (which holds the first `body`).
    static bool s_ran = false;
    if (std::exchange(s_ran, true)) {
        std::fprintf(stderr, "run_browser_window: the browser has run in this process already\n");
        std::abort();
    }
    qel_core::lifecycle::on_lifecycle(qel_core::lifecycle::LifecyclePhase::DidLaunch, qel::SharedFn<void()>([&] {
        qel_toolkit_gtk::post_idle([&] {
            body();
            g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr);
        });
    }));
    qel_spec::WindowSpec spec = browser::browser_app_spec();
    spec.default_width = width;
    spec.default_height = height;
    auto backend = make_wayvane_backend();
    browser::prepare_application(spec);
    qel_core::app::run_application(std::move(backend), std::move(spec), [] {
        return qel_core::app::RootBuilder([](qel_core::app::NodeId root) { chrome::browser_window_root(root); });
    });
}

} // namespace qelapp::native::display_testing
